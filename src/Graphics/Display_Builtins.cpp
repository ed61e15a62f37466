// The display and window built-ins that keep settings, answer this
// platform's fixed values or forward to the window layer. None raises an
// error of its own; integer answers are reals.
#include "Graphics/Display_Builtins.h"

#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "Option/Options.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_Timing.h"

DisplayWindowHooks g_DisplayWindowHooks;

namespace {
int32_t s_timingMethod = 1;
bool s_swfAntiAlias = false;
float s_swfAntiAliasLevel = 1.0f;
std::string s_caption;
int32_t s_minWidth = 0, s_maxWidth = 0, s_minHeight = 0, s_maxHeight = 0;
} // namespace

bool Display_SwfAntiAlias() { return s_swfAntiAlias; }
float Display_SwfAntiAliasLevel() { return s_swfAntiAliasLevel; }

#define BODY(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)

BODY(F_DisplayGetWidth) { SetReal(&result, g_DisplayWindowHooks.displayWidth()); }
BODY(F_DisplayGetHeight) { SetReal(&result, g_DisplayWindowHooks.displayHeight()); }

BODY(F_DisplayMouseGetX)
{
    int32_t x, y;
    g_DisplayWindowHooks.pointerOnScreen(&x, &y);
    SetReal(&result, x);
}
BODY(F_DisplayMouseGetY)
{
    int32_t x, y;
    g_DisplayWindowHooks.pointerOnScreen(&x, &y);
    SetReal(&result, y);
}
BODY(F_DisplayMouseSet) { g_DisplayWindowHooks.warpPointer(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1), false); }
BODY(F_WindowMouseSet) { g_DisplayWindowHooks.warpPointer(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1), true); }

BODY(F_WindowSetPosition) { g_DisplayWindowHooks.setPosition(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1)); }
BODY(F_WindowSetSize) { g_DisplayWindowHooks.setSize(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1)); }
BODY(F_WindowSetRectangle)
{
    const int32_t x = BRGetInt32(args, argc, 0), y = BRGetInt32(args, argc, 1);
    const int32_t w = BRGetInt32(args, argc, 2), h = BRGetInt32(args, argc, 3);
    g_DisplayWindowHooks.setPosition(x, y);
    g_DisplayWindowHooks.setSize(w, h);
}
BODY(F_WindowCentre) { g_DisplayWindowHooks.centre(); }

BODY(F_WindowGetX)
{
    int32_t x, y;
    g_DisplayWindowHooks.clientOrigin(&x, &y);
    SetReal(&result, x);
}
BODY(F_WindowGetY)
{
    int32_t x, y;
    g_DisplayWindowHooks.clientOrigin(&x, &y);
    SetReal(&result, y);
}

BODY(F_DisplayGetColourDepth) { SetReal(&result, 32); }
BODY(F_DisplayGetFrequency) { SetReal(&result, 60); }
BODY(F_DisplayGetOrientation) { SetReal(&result, 0); }  // landscape

// The display set-ups read their arguments, reset the display and report success.
BODY(F_DisplaySetSize)
{
    BRGetInt32(args, argc, 0);
    BRGetInt32(args, argc, 1);
    ResetDisplay();
    SetReal(&result, 1);
}
BODY(F_DisplaySetColourDepth)
{
    BRGetInt32(args, argc, 0);
    ResetDisplay();
    SetReal(&result, 1);
}
BODY(F_DisplaySetFrequency)
{
    BRGetInt32(args, argc, 0);
    ResetDisplay();
    SetReal(&result, 1);
}
BODY(F_DisplaySetAll)
{
    for (int32_t i = 0; i < 4; ++i) BRGetInt32(args, argc, i);
    ResetDisplay();
    SetReal(&result, 1);
}
BODY(F_DisplayTestAll)
{
    for (int32_t i = 0; i < 4; ++i) BRGetInt32(args, argc, i);
    SetReal(&result, 1);
}

BODY(F_DisplayReset)
{
    BRGetInt32(args, argc, 0);  // the anti-alias level is not used here
    SetDisplayVSync(BRGetBool(args, argc, 1) ? 1 : 0);
    g_Frame.displayResetCountdown = 1;
}

BODY(F_DisplayAnswerZero) { SetReal(&result, 0); }
BODY(F_DisplayDoNothing) {}

BODY(F_DisplaySetTimingMethod)
{
    const int32_t method = BRGetInt32(args, argc, 0);
    if (method == 0 || method == 1) s_timingMethod = method;
}
BODY(F_DisplayGetTimingMethod) { SetReal(&result, s_timingMethod); }
BODY(F_DisplaySetSleepMargin) { g_Launch.sleepMargin = BRGetInt32(args, argc, 0); }
BODY(F_DisplayGetSleepMargin) { SetReal(&result, g_Launch.sleepMargin); }

BODY(F_WindowGetVisible) { SetReal(&result, 1); }
BODY(F_WindowSetFullscreen) { g_DisplayWindowHooks.setFullscreen(BRGetBool(args, argc, 0)); }
BODY(F_WindowGetFullscreen) { SetReal(&result, g_DisplayWindowHooks.getFullscreen() ? 1 : 0); }

BODY(F_WindowSetCaption)
{
    const char* text = BRGetString(args, argc, 0);
    s_caption = text ? text : "";
    g_DisplayWindowHooks.setCaption(s_caption.c_str());
}
BODY(F_WindowGetCaption)
{
    result.pRefString = RefString::Create(s_caption.c_str());
    result.flags = 0;
    result.kind = VALUE_STRING;
}

BODY(F_WindowSetCursor) { g_DisplayWindowHooks.setCursor(BRGetInt32(args, argc, 0)); }
BODY(F_WindowGetCursor) { SetReal(&result, g_DisplayWindowHooks.getCursor()); }

BODY(F_WindowSetColour)
{
    g_Options.windowColour = static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(BRGetInt32(args, argc, 0)));
}
BODY(F_WindowGetColour) { SetReal(&result, static_cast<uint32_t>(g_Options.windowColour) & 0xFFFFFFu); }

BODY(F_WindowSetMinWidth) { s_minWidth = BRGetInt32(args, argc, 0); }
BODY(F_WindowSetMaxWidth) { s_maxWidth = BRGetInt32(args, argc, 0); }
BODY(F_WindowSetMinHeight) { s_minHeight = BRGetInt32(args, argc, 0); }
BODY(F_WindowSetMaxHeight) { s_maxHeight = BRGetInt32(args, argc, 0); }

BODY(F_WindowGetWidth) { SetReal(&result, Graphics_WindowWidth()); }
BODY(F_WindowGetHeight) { SetReal(&result, Graphics_WindowHeight()); }

// This platform reports no visible parts: always an empty array.
BODY(F_WindowGetVisibleRects)
{
    for (int32_t i = 0; i < 4; ++i) BRGetReal(args, argc, i);
    SetResultArrayOfReals(&result, 0);
}

BODY(F_WindowMouseGetX) { SetReal(&result, IO_MouseX()); }
BODY(F_WindowMouseGetY) { SetReal(&result, IO_MouseY()); }

BODY(F_DrawEnableSwfAa) { s_swfAntiAlias = BRGetBool(args, argc, 0); }
BODY(F_DrawSetSwfAaLevel)
{
    const float level = static_cast<float>(BRGetReal(args, argc, 0));
    s_swfAntiAliasLevel = level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
}
BODY(F_DrawGetSwfAaLevel) { SetReal(&result, s_swfAntiAliasLevel); }
