// The display and window built-ins that keep settings, answer this
// platform's fixed values or forward to the window layer. None raises an
// error of its own; integer answers are reals.
#include "Graphics/Display_Builtins.h"

#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_DisplaySettings.h"
#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "Option/Options.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"

// The handlers below call these hooks without testing them first, so the window layer's functions
// must be in place before a script can run.
DisplayWindowHooks g_DisplayWindowHooks;


void F_DisplayGetWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_DisplayWindowHooks.displayWidth()); }
void F_DisplayGetHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_DisplayWindowHooks.displayHeight()); }

void F_DisplayMouseGetX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t x, y;
    // The hook delivers both coordinates in one call and has to write both, as neither is preset.
    // Each getter keeps the one it needs.
    g_DisplayWindowHooks.pointerOnScreen(&x, &y);
    SetReal(&result, x);
}
void F_DisplayMouseGetY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t x, y;
    g_DisplayWindowHooks.pointerOnScreen(&x, &y);
    SetReal(&result, y);
}
// The final false is all that separates this from F_WindowMouseSet, which passes true: the first
// places the pointer on the display, the second within the window.
void F_DisplayMouseSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.warpPointer(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1), false); }
void F_WindowMouseSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.warpPointer(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1), true); }

void F_WindowSetPosition(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.setPosition(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1)); }
void F_WindowSetSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.setSize(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1)); }
void F_WindowSetRectangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // All four arguments are converted before the window is touched; then the move goes first and
    // the resize second.
    const int32_t x = BRGetInt32(args, argc, 0), y = BRGetInt32(args, argc, 1);
    const int32_t w = BRGetInt32(args, argc, 2), h = BRGetInt32(args, argc, 3);
    g_DisplayWindowHooks.setPosition(x, y);
    g_DisplayWindowHooks.setSize(w, h);
}
void F_WindowCentre(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.centre(); }

void F_WindowGetX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t x, y;
    // X and Y are asked for separately, so a script that reads both makes two calls, and a window
    // moved in between gives values from two moments.
    g_DisplayWindowHooks.clientOrigin(&x, &y);
    SetReal(&result, x);
}
void F_WindowGetY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t x, y;
    g_DisplayWindowHooks.clientOrigin(&x, &y);
    SetReal(&result, y);
}

void F_DisplayGetColourDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 32); }
void F_DisplayGetFrequency(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 60); }
void F_DisplayGetOrientation(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 0); }  // landscape

// The display set-ups read their arguments, reset the display and report success.
void F_DisplaySetSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The converted numbers are dropped, so the requested size has no effect. The display is reset
    // all the same and the answer is 1 for every request.
    BRGetInt32(args, argc, 0);
    BRGetInt32(args, argc, 1);
    ResetDisplay();
    SetReal(&result, 1);
}
void F_DisplaySetColourDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetInt32(args, argc, 0);
    ResetDisplay();
    SetReal(&result, 1);
}
void F_DisplaySetFrequency(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetInt32(args, argc, 0);
    ResetDisplay();
    SetReal(&result, 1);
}
void F_DisplaySetAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Reads indices 0 to 3 whatever argc is; the reader is given argc so that it can deal with
    // those beyond the end.
    for (int32_t i = 0; i < 4; ++i) BRGetInt32(args, argc, i);
    ResetDisplay();
    SetReal(&result, 1);
}
void F_DisplayTestAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Differs from F_DisplaySetAll in leaving the display alone: a test must not cause a reset.
    // Every combination is reported as possible.
    for (int32_t i = 0; i < 4; ++i) BRGetInt32(args, argc, i);
    SetReal(&result, 1);
}

void F_DisplayReset(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRGetInt32(args, argc, 0);  // the anti-alias level is not used here
    // Stored before the reset is requested, so that the reset finds the new setting.
    SetDisplayVSync(BRGetBool(args, argc, 1) ? 1 : 0);
    // The reset is not done here, unlike in the display set-ups above, which call ResetDisplay
    // directly. The countdown leaves it to the frame code, and a second call before then merely
    // sets it to 1 again.
    g_Frame.displayResetCountdown = 1;
}

void F_DisplayAnswerZero(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 0); }
// Leaves even the result untouched, so the script sees whatever the caller had put there.
void F_DisplayDoNothing(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) {}

void F_DisplaySetTimingMethod(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t method = BRGetInt32(args, argc, 0);
    // Only 0 and 1 are accepted. Another number, such as 2, is dropped silently and the previous
    // method stays.
    if (method == 0 || method == 1) Display_Settings().timingMethod = method;
}
void F_DisplayGetTimingMethod(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, Display_Settings().timingMethod); }
// Kept with the launch settings and not in Display_Settings, so code that wants the margin must
// look there.
void F_DisplaySetSleepMargin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_Launch.sleepMargin = BRGetInt32(args, argc, 0); }
void F_DisplayGetSleepMargin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_Launch.sleepMargin); }

void F_WindowGetVisible(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 1); }
void F_WindowSetFullscreen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.setFullscreen(BRGetBool(args, argc, 0)); }
void F_WindowGetFullscreen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_DisplayWindowHooks.getFullscreen() ? 1 : 0); }

void F_WindowSetCaption(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    // A null string becomes an empty caption. The text is stored first and the hook is given the
    // stored copy, whose characters stay valid until the caption is next changed.
    Display_Settings().caption = text ? text : "";
    g_DisplayWindowHooks.setCaption(Display_Settings().caption.c_str());
}
void F_WindowGetCaption(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Answers from the stored caption without asking the window, so a title changed by other means
    // does not show up here. The value is put together by hand as a new string with its flags
    // cleared.
    result.pRefString = RefString::Create(Display_Settings().caption.c_str());
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void F_WindowSetCursor(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_DisplayWindowHooks.setCursor(BRGetInt32(args, argc, 0)); }
void F_WindowGetCursor(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_DisplayWindowHooks.getCursor()); }

void F_WindowSetColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The top byte is forced to 0xFF, making the stored colour opaque whatever the script passed,
    // and the getter masks it off again. 0xFF8040 is stored as 0xFFFF8040 and reads back as
    // 0xFF8040. Without the mask the script would not get back the number it set.
    g_Options.windowColour = static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(BRGetInt32(args, argc, 0)));
}
void F_WindowGetColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, static_cast<uint32_t>(g_Options.windowColour) & 0xFFFFFFu); }

// The four limits are only recorded, as given and independently of each other; setting one does
// not resize the window here.
void F_WindowSetMinWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Display_Settings().minWidth = BRGetInt32(args, argc, 0); }
void F_WindowSetMaxWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Display_Settings().maxWidth = BRGetInt32(args, argc, 0); }
void F_WindowSetMinHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Display_Settings().minHeight = BRGetInt32(args, argc, 0); }
void F_WindowSetMaxHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Display_Settings().maxHeight = BRGetInt32(args, argc, 0); }

void F_WindowGetWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, Graphics_WindowWidth()); }
void F_WindowGetHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, Graphics_WindowHeight()); }

// This platform reports no visible parts: always an empty array.
void F_WindowGetVisibleRects(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The rectangle is read and then unused, because the answer does not depend on it.
    for (int32_t i = 0; i < 4; ++i) BRGetReal(args, argc, i);
    SetResultArrayOfReals(&result, 0);
}

// Taken from the input layer, whereas F_DisplayMouseGetX asks the window hook for the position on
// the screen.
void F_WindowMouseGetX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, IO_MouseX()); }
void F_WindowMouseGetY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, IO_MouseY()); }

void F_DrawEnableSwfAa(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Display_Settings().swfAntiAlias = BRGetBool(args, argc, 0); }
void F_DrawSetSwfAaLevel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float level = static_cast<float>(BRGetReal(args, argc, 0));
    // Clamped to the range 0 to 1: 1.5 is stored as 1, -0.2 as 0, and 0.25 stays as it is. The
    // getter returns the stored level, so a script may read back a different number from the one
    // it set.
    Display_Settings().swfAntiAliasLevel = level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
}
void F_DrawGetSwfAaLevel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, Display_Settings().swfAntiAliasLevel); }
