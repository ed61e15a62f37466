// The gamepad built-in group, in the order that fixes its ids, and the
// mapping database's sources read when the group is registered.
#include <cstdlib>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Function/Function_Services.h"
#include "IO/GamePad.h"
#include "IO/Gamepad_Device.h"
#include "IO/Gamepad_Mapping.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {
// The script constants of the standard layout: gp_face1 .. gp_padr are
// buttons 0..15, gp_axislh .. gp_axisrv axes 0..3.
constexpr int32_t kFirstButtonConstant = 32769, kLastButtonConstant = 32784;
// The axis range begins right after the last button constant: 16 button values, then 4 axis
// values, with no overlap. The translators below depend on both ranges being contiguous.
constexpr int32_t kFirstAxisConstant = 32785, kLastAxisConstant = 32788;

// Maps a layout constant to its button index and lets other numbers through: 32769 becomes 0,
// 32784 becomes 15, and a raw index such as 3 stays 3. An axis constant such as 32785 is also
// passed on unchanged, so range checking is left to the pad.
int32_t TranslateButton(int32_t b)
{
    return b >= kFirstButtonConstant && b <= kLastButtonConstant ? b - kFirstButtonConstant : b;
}
// The same for axes: 32786 becomes 1, while a raw index or a button constant is returned as it
// came.
int32_t TranslateAxis(int32_t a) { return a >= kFirstAxisConstant && a <= kLastAxisConstant ? a - kFirstAxisConstant : a; }

// The pad of the first argument; null (and nothing more read) for a bad one.
GamePad* Pad(RValue* args, int32_t argc)
{
    // The functions below test this pointer before they use it, and most give a neutral answer
    // such as 0 for a missing pad instead of raising an error.
    return GamePad_Get(BRGetInt32(args, argc, 0));
}

// Read from the save area when it is there, else from the bundle.
char* ReadGameFile(const char* name, int32_t* size)
{
    if (!name) return nullptr;
    // Existence alone decides the area: if the file is in the save area but its read fails, the
    // bundle is not tried. The caller owns the returned buffer and releases it with
    // MemoryManager::Free.
    if (SaveFileExists(name)) return ReadSaveFile(name, size);
    return BundleFileExists(name) ? ReadBundleFile(name, size) : nullptr;
}

// Answers 1 whether or not a pad is attached; F_GamepadIsConnected tells about a given one.
void F_GamepadIsSupported(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 1); }
void F_GamepadGetDeviceCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, GamePad_Count()); }

void F_GamepadIsConnected(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    // A pad object can exist for a slot with nothing connected, so the pointer and the flag are
    // both tested.
    SetReal(&result, p && p->connected ? 1 : 0);
}

void F_GamepadGetDescription(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetValueString(&result, p ? p->description.c_str() : "");
}

void F_GamepadGetButtonThreshold(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p ? p->buttonThreshold : 0);
}

void F_GamepadSetButtonThreshold(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GamePad* p = Pad(args, argc);
    // The answer is 0 on every path, including success; a script reads the stored value back
    // through the getter.
    SetReal(&result, 0);
    if (!p) return;
    const float v = BRGetFloat(args, 1);
    // Both ends are allowed, so 0 and 1 pass and 1.5 raises the error. The old threshold stays in
    // force after a refusal because the store comes last.
    if (v < 0 || v > 1) return RaiseErrorText("Button threshold is outside the accepted range");
    p->buttonThreshold = v;
}

void F_GamepadGetAxisDeadzone(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p ? p->axisDeadZone : 0);
}

void F_GamepadSetAxisDeadzone(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GamePad* p = Pad(args, argc);
    SetReal(&result, 0);
    if (!p) return;
    // BRGetFloat is not given argc, so this read relies on a second argument being there; the
    // table below declares two for this function.
    const float v = BRGetFloat(args, 1);
    // Same inclusive 0 to 1 range as the button threshold, again checked before the pad is
    // changed.
    if (v < 0 || v > 1) return RaiseErrorText("Axis dead zone is outside the accepted range");
    p->axisDeadZone = v;
}

void F_GamepadButtonCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p ? p->ButtonCount() : 0);
}

void F_GamepadButtonCheck(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    // The && keeps the second argument unread when there is no pad. Layout constants and raw
    // indexes both work here, through TranslateButton.
    SetReal(&result, p && p->ButtonDown(TranslateButton(BRGetInt32(args, argc, 1))) ? 1 : 0);
}

void F_GamepadButtonCheckPressed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p && p->ButtonPressed(TranslateButton(BRGetInt32(args, argc, 1))) ? 1 : 0);
}

void F_GamepadButtonCheckReleased(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p && p->ButtonReleased(TranslateButton(BRGetInt32(args, argc, 1))) ? 1 : 0);
}

void F_GamepadButtonValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    // Gives the pad's value for the button rather than a yes or no, with 0 for a missing pad.
    SetReal(&result, p ? p->ButtonValue(TranslateButton(BRGetInt32(args, argc, 1))) : 0);
}

void F_GamepadAxisCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p ? p->AxisCount() : 0);
}

void F_GamepadAxisValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    // Uses the axis translation, not the button one: 32785 reads axis 0, as does a plain 0.
    SetReal(&result, p ? p->AxisValue(TranslateAxis(BRGetInt32(args, argc, 1))) : 0);
}

void F_GamepadHatValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    // Hats have no script constants to translate here, so the index goes to the pad as given.
    SetReal(&result, p ? p->HatValue(BRGetInt32(args, argc, 1)) : 0);
}

void F_GamepadHatCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    SetReal(&result, p ? p->HatCount() : 0);
}

void F_GamepadRemoveMapping(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A missing pad is ignored, and result is not written in either case.
    if (GamePad* p = Pad(args, argc)) p->RemoveMapping();
}

void F_GamepadTestMapping(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The mapping text is read only once the pad is known to exist, and it is applied to this pad
    // object; the shared database is changed by the add functions further down.
    if (GamePad* p = Pad(args, argc)) p->TestMapping(BRGetString(args, argc, 1));
}

void F_GamepadGetMapping(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    // Problems are reported as text in the result, not as script errors, so a script has to
    // compare against these strings.
    if (!p) return SetValueString(&result, "device index out of range");
    // The mapping pointer is tested before MappingText is asked for. A string returned by value
    // lives until the end of the full expression, so c_str() stays valid for the SetValueString
    // call.
    SetValueString(&result, p->mapping ? p->MappingText().c_str() : "no mapping");
}

void F_GamepadGetGuid(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const GamePad* p = Pad(args, argc);
    if (!p) return SetValueString(&result, "device index out of range");
    // An existing pad without an identifier gives "none", which keeps it apart from a bad index.
    SetValueString(&result, p->guidText.empty() ? "none" : p->guidText.c_str());
}

void F_GamepadSetVibration(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    // Strengths come from the second and third arguments and are passed on without a range check
    // here; a missing pad is skipped and the answer is 0 regardless.
    if (GamePad* p = Pad(args, argc)) p->SetVibration(BRGetFloat(args, 1), BRGetFloat(args, 2));
}

void F_GamepadAddMappingFromString(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    // ParseMappingLine returns null for a line it cannot use. A parsed entry is handed to
    // AddMappingEntry and not freed here; a failed one is only logged.
    if (ControllerMapping* m = ParseMappingLine(text)) AddMappingEntry(m);
    else g_LogConsole.Output("Unable to parse mapping string - %s\n", text ? text : "");
}

void F_GamepadAddMappingFromFile(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t size = 0;
    char* bytes = ReadGameFile(BRGetString(args, argc, 0), &size);
    // Answers with what AddMappingsFromText returns, or 0 when the file could not be read.
    SetReal(&result, bytes ? AddMappingsFromText(bytes, size) : 0);
    // The buffer goes away as soon as the text has been taken in, so database entries must not
    // keep pointers into it.
    if (bytes) MemoryManager::Free(bytes);
}

void F_GamepadGetHardwareMappings(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // The text must be used within this one statement, since a temporary string would be gone
    // after it.
    SetValueString(&result, MappingDatabaseText().c_str());
}

// Pads here have no light to colour.
void F_GamepadSetColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 0); }

// No back-end on this platform declares options, so none is ever found.
void F_GamepadSetOption(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t pad = BRGetInt32(args, argc, 0);
    // The count is checked before args[1] is touched, and the kind before pRefString, which only
    // means a string when the value is one. The name serves the log line alone.
    const char* name = argc > 1 && args[1].Kind() == VALUE_STRING ? args[1].pRefString->text : "";
    g_LogConsole.Output("Failed to set option '%s' for gamepad %d.\n", name, pad);
    SetBool(&result, false);
}

void F_GamepadGetOption(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t pad = BRGetInt32(args, argc, 0);
    const char* name = argc > 1 && args[1].Kind() == VALUE_STRING ? args[1].pRefString->text : "";
    // Only logs: unlike the setter, which answers false, this leaves result as the caller prepared
    // it.
    g_LogConsole.Output("Could not get option '%s' for gamepad %d.\n", name, pad);
}

// Each row pairs a script name with its function and argument count. Since the order fixes the
// ids, inserting or moving a row would shift those after it. Both spellings of the colour setter
// are separate rows on one function.
const BuiltinBinding kGamepadBuiltins[] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0},
    {"gamepad_is_connected", F_GamepadIsConnected, 1},
    {"gamepad_get_description", F_GamepadGetDescription, 1},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2},
    {"gamepad_button_count", F_GamepadButtonCount, 1},
    {"gamepad_button_check", F_GamepadButtonCheck, 2},
    {"gamepad_button_check_pressed", F_GamepadButtonCheckPressed, 2},
    {"gamepad_button_check_released", F_GamepadButtonCheckReleased, 2},
    {"gamepad_button_value", F_GamepadButtonValue, 2},
    {"gamepad_axis_count", F_GamepadAxisCount, 1},
    {"gamepad_axis_value", F_GamepadAxisValue, 2},
    {"gamepad_hat_value", F_GamepadHatValue, 2},
    {"gamepad_hat_count", F_GamepadHatCount, 1},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1},
    {"gamepad_get_guid", F_GamepadGetGuid, 1},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0},
    {"gamepad_set_color", F_GamepadSetColour, 2},
    {"gamepad_set_colour", F_GamepadSetColour, 2},
    {"gamepad_set_option", F_GamepadSetOption, 3},
    {"gamepad_get_option", F_GamepadGetOption, 2},
};
} // namespace

// The database gets the compiled-in text, then "gamecontrollerdb.txt", then
// the environment's line: each pushed in front, so the last source wins.
void RegisterGamepadFunctions()
{
    RegisterBuiltinTable(kGamepadBuiltins);
    const char* builtin = BuiltinMappingText();
    // The length leaves out the terminating NUL, matching the byte counts that file contents are
    // passed with.
    AddMappingsFromText(builtin, static_cast<int64_t>(strlen(builtin)));
    int32_t size = 0;
    // The file is optional: when it is in neither area the pointer is null and the built-in
    // entries stand alone.
    if (char* bytes = ReadGameFile("gamecontrollerdb.txt", &size)) {
        AddMappingsFromText(bytes, size);
        MemoryManager::Free(bytes);
    }
    // getenv gives null when the variable is unset. The whole value is parsed as one mapping line,
    // and one that does not parse is dropped without the log message F_GamepadAddMappingFromString
    // writes.
    if (const char* line = getenv("SDL_GAMECONTROLLERCONFIG")) {
        if (ControllerMapping* m = ParseMappingLine(line)) AddMappingEntry(m);
    }
    // Runs last, when the mapping sources above have already been read into the database.
    GamepadInit();
}
