// Alarms of the calling instance, the game speed as frames per second or
// microseconds per frame over the frame timer, and extension options read
// from the runner configuration file.
#include "Function/GameSpeed_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "IO/IniFile.h"
#include "Object/Instance.h"
#include "Option/Options.h"
#include "Run/Run_Timing.h"

namespace {
// Alarms belong to instances; a struct or no self has none.
CInstance* AlarmOwner(BRObjectBase* self)
{
    // The null test and the kind test must both come before the static_cast, which checks nothing
    // at run time. Callers have to handle the null answer.
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}
} // namespace

void F_AlarmSet(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t n = BRGetInt32(args, argc, 0);
    const int32_t steps = BRGetInt32(args, argc, 1);
    // Without an owning instance the call does nothing and raises no error, though both arguments
    // have been converted by then.
    if (CInstance* inst = AlarmOwner(self)) inst->SetAlarm(n, steps);
}

void F_AlarmGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t n = BRGetInt32(args, argc, 0);
    const CInstance* inst = AlarmOwner(self);
    // -1 is the answer when the caller is not an instance.
    SetReal(&result, inst ? inst->GetAlarm(n) : -1.0);
}

void F_GameSetSpeed(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const double speed = BRGetReal(args, argc, 0);
    const int32_t type = BRGetInt32(args, argc, 1);
    if (speed < 0) {
        RaiseErrorText("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the type is looked at, so it sets 0 frames per second in either unit
    // and never reaches the division below.
    if (speed == 0) {
        Timing_SetFPS(&g_FrameTimer, 0.0);
    } else if (type == 0) {
        Timing_SetFPS(&g_FrameTimer, speed);
    } else if (type == 1) {
        // Microseconds per frame become frames per second: 20000 gives 1000000 / 20000 = 50. A
        // type other than 0 or 1 leaves the timer as it was.
        Timing_SetFPS(&g_FrameTimer, 1000000.0 / speed);
    }
}

void F_GameGetSpeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // Leaves the answer at 0 for a timer without a positive rate, which also keeps the division
    // below from dividing by zero.
    if (!(g_FrameTimer.fps > 0)) return;
    const double fps = Timing_GetFPS(&g_FrameTimer);
    const int32_t type = BRGetInt32(args, argc, 0);
    // Any type other than 0 reads as microseconds per frame, so 50 fps gives 20000; the setter, in
    // contrast, accepts only 1 for that unit.
    SetReal(&result, type == 0 ? fps : 1000000.0 / fps);
}

void F_ExtensionGetString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc != 2) {
        RaiseErrorText("extension_get_string() - should be passed two parameters");
        return;
    }
    const char* extension = BRGetString(args, argc, 0);
    const char* option = BRGetString(args, argc, 1);
    // Covers both a configuration that is not loaded and a section that is not in it; the null
    // test has to come first. The error paths of this function leave result unwritten.
    if (!g_OptionsIni || !g_OptionsIni->FindSection(extension)) {
        RaiseErrorText("extension_get_string() - Extension not found, extension name not listed with options");
        return;
    }
    const IniKey* key = g_OptionsIni->FindKey(extension, option);
    // Stays the answer when the section exists but has no such key, so a script gets this text
    // rather than an error.
    const char* text = "<none>";
    if (key) {
        if (!key->value) {
            RaiseErrorText("extension_get_string() - Option name not found, option name not listed with options");
            return;
        }
        text = key->value;
    }
    // The result gets a string object made from text, not the ini key's own pointer.
    result.pRefString = RefString::Create(text);
    result.flags = 0;
    result.kind = VALUE_STRING;
}
