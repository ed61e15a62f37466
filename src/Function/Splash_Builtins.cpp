// Splash settings and the show built-ins. The platform's show operations
// succeed without showing anything here, so their "not found" errors never
// arise; every show still clears the input as the player's wait would.
#include "Function/Splash_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Splash.h"
#include "IO/IO_Input.h"
#include "Platform/Console.h"

namespace {
// Keeps the splash settings that scripts choose and answers the show and dialog calls. The setters
// and show calls write to the one settings object reached through Splash_Edit(), so a value stays
// until another call changes it. SetFlag takes a pointer to a member, which lets one helper serve
// every on-off setting with argument 0. Most functions leave the result untouched; only F_LoadInfo
// and F_GetFilenameNone write one.
void SetFlag(bool SplashSettings::*field, int32_t argc, RValue* args) { Splash_Edit().*field = BRGetBool(args, argc, 0); }
} // namespace

void F_SplashSetCaption(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    // A null text is stored as an empty caption, since a string cannot be assigned from a null
    // pointer.
    Splash_Edit().caption = text ? text : "";
}
void F_SplashSetFullscreen(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Changes this flag alone. The F_Show functions below also set main to its opposite.
    SetFlag(&SplashSettings::fullscreen, argc, args);
}
void F_SplashSetSize(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Width is argument 0 and height argument 1, each stored as read.
    Splash_Edit().width = BRGetInt32(args, argc, 0);
    Splash_Edit().height = BRGetInt32(args, argc, 1);
}
void F_SplashSetAdapt(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::adapt, argc, args);
}
void F_SplashSetBorder(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::border, argc, args);
}
void F_SplashSetTop(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::top, argc, args);
}
void F_SplashSetMain(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::main, argc, args);
}
void F_SplashSetCursor(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::cursor, argc, args);
}
void F_SplashSetInterrupt(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::interrupt, argc, args);
}
void F_SplashSetStopKey(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::stopKey, argc, args);
}
void F_SplashSetStopMouse(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(&SplashSettings::stopMouse, argc, args);
}
void F_SplashSetColor(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The same field is written by F_ShowText from its third argument, so the later call decides.
    Splash_Edit().colour = BRGetInt32(args, argc, 0);
}
void F_SplashSetScale(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Read as a real and not as an integer, so a fractional scale such as 1.5 is kept.
    Splash_Edit().scale = BRGetReal(args, argc, 0);
}

// The show operations read their arguments (so bad ones are reported) and
// then clear the input; nothing is shown.
void F_SplashShowVideo(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetString(args, argc, 0);
    BRGetBool(args, argc, 1);
    IO_Clear();
}
void F_SplashShowImage(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetString(args, argc, 0);
    BRGetInt32(args, argc, 1);
    IO_Clear();
}
void F_SplashShowText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Text takes the same arguments as an image, a string and then an integer, so one body serves
    // both.
    F_SplashShowImage(result, self, other, argc, args);
}
void F_ShowImage(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetString(args, argc, 0);
    // The setting outlasts this call and replaces what F_SplashSetFullscreen stored.
    Splash_Edit().fullscreen = BRGetBool(args, argc, 1);
    // Reads back the flag just written, so the order matters: fullscreen true gives main false,
    // and false gives true.
    Splash_Edit().main = !Splash_Edit().fullscreen;
    BRGetInt32(args, argc, 2);
    IO_Clear();
}
void F_ShowVideo(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetString(args, argc, 0);
    Splash_Edit().fullscreen = BRGetBool(args, argc, 1);
    Splash_Edit().main = !Splash_Edit().fullscreen;
    // The last argument is a boolean here, where F_ShowImage reads an integer.
    BRGetBool(args, argc, 2);
    IO_Clear();
}
void F_ShowText(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetString(args, argc, 0);
    Splash_Edit().fullscreen = BRGetBool(args, argc, 1);
    Splash_Edit().main = !Splash_Edit().fullscreen;
    // Unlike the image and video calls, this one also stores its colour in the shared settings.
    Splash_Edit().colour = BRGetInt32(args, argc, 2);
    BRGetInt32(args, argc, 3);
    IO_Clear();
}

void F_ShowInfo(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("show_info(str) not supported\n");
    IO_Clear();
}
void F_LoadInfo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("load_info(str) not supported\n");
    // The script always gets 0, whatever arguments it passed, as they are not read.
    SetReal(&result, 0);
}
// This desktop has no file dialog: no name is ever chosen.
void F_GetFilenameNone(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetValueString(&result, "");
    IO_Clear();
}
