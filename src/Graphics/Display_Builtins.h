// The display and window built-ins, the settings they keep (timing method,
// vector-sprite anti-aliasing) and what they ask of the window layer, which
// installs it (until then nothing happens and the window is not fullscreen).
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

struct DisplayWindowHooks {
    bool (*getFullscreen)() = [] { return false; };
    void (*setFullscreen)(bool on) = [](bool) {};
    void (*setVSync)(int32_t on) = [](int32_t) {};
    void (*setCursor)(int32_t cursor) = [](int32_t) {};
    // The cursor value last applied (0 until one is).
    int32_t (*getCursor)() = [] { return 0; };
    // The display's dots per inch, from its size in pixels and millimetres.
    float (*dpiX)() = [] { return 0.0f; };
    float (*dpiY)() = [] { return 0.0f; };
    void (*setCaption)(const char* caption) = [](const char*) {};
    int32_t (*displayWidth)() = [] { return 0; };
    int32_t (*displayHeight)() = [] { return 0; };
    void (*setPosition)(int32_t x, int32_t y) = [](int32_t, int32_t) {};
    void (*setSize)(int32_t width, int32_t height) = [](int32_t, int32_t) {};
    void (*centre)() = [] {};
    // (0, 0) without a display or window.
    void (*clientOrigin)(int32_t* x, int32_t* y) = [](int32_t* x, int32_t* y) { *x = *y = 0; };
    void (*pointerOnScreen)(int32_t* x, int32_t* y) = [](int32_t* x, int32_t* y) { *x = *y = 0; };
    void (*warpPointer)(int32_t x, int32_t y, bool inWindow) = [](int32_t, int32_t, bool) {};
};
extern DisplayWindowHooks g_DisplayWindowHooks;

bool Display_SwfAntiAlias();
float Display_SwfAntiAliasLevel();

#define DISPLAY_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
DISPLAY_BUILTIN(F_DisplayGetWidth);
DISPLAY_BUILTIN(F_DisplayGetHeight);
DISPLAY_BUILTIN(F_DisplayMouseGetX);
DISPLAY_BUILTIN(F_DisplayMouseGetY);
DISPLAY_BUILTIN(F_DisplayMouseSet);
DISPLAY_BUILTIN(F_WindowSetPosition);
DISPLAY_BUILTIN(F_WindowSetSize);
DISPLAY_BUILTIN(F_WindowSetRectangle);
DISPLAY_BUILTIN(F_WindowCentre);
DISPLAY_BUILTIN(F_WindowGetX);
DISPLAY_BUILTIN(F_WindowGetY);
DISPLAY_BUILTIN(F_WindowMouseSet);
DISPLAY_BUILTIN(F_DisplayGetColourDepth);
DISPLAY_BUILTIN(F_DisplayGetFrequency);
DISPLAY_BUILTIN(F_DisplayGetOrientation);
DISPLAY_BUILTIN(F_DisplaySetSize);
DISPLAY_BUILTIN(F_DisplaySetColourDepth);
DISPLAY_BUILTIN(F_DisplaySetFrequency);
DISPLAY_BUILTIN(F_DisplaySetAll);
DISPLAY_BUILTIN(F_DisplayTestAll);
DISPLAY_BUILTIN(F_DisplayReset);
DISPLAY_BUILTIN(F_DisplayAnswerZero);
DISPLAY_BUILTIN(F_DisplaySetTimingMethod);
DISPLAY_BUILTIN(F_DisplayGetTimingMethod);
DISPLAY_BUILTIN(F_DisplaySetSleepMargin);
DISPLAY_BUILTIN(F_DisplayGetSleepMargin);
DISPLAY_BUILTIN(F_DisplayDoNothing);
DISPLAY_BUILTIN(F_WindowGetVisible);
DISPLAY_BUILTIN(F_WindowSetFullscreen);
DISPLAY_BUILTIN(F_WindowGetFullscreen);
DISPLAY_BUILTIN(F_WindowSetCaption);
DISPLAY_BUILTIN(F_WindowGetCaption);
DISPLAY_BUILTIN(F_WindowSetCursor);
DISPLAY_BUILTIN(F_WindowGetCursor);
DISPLAY_BUILTIN(F_WindowSetColour);
DISPLAY_BUILTIN(F_WindowGetColour);
DISPLAY_BUILTIN(F_WindowSetMinWidth);
DISPLAY_BUILTIN(F_WindowSetMaxWidth);
DISPLAY_BUILTIN(F_WindowSetMinHeight);
DISPLAY_BUILTIN(F_WindowSetMaxHeight);
DISPLAY_BUILTIN(F_WindowGetWidth);
DISPLAY_BUILTIN(F_WindowGetHeight);
DISPLAY_BUILTIN(F_WindowGetVisibleRects);
DISPLAY_BUILTIN(F_WindowMouseGetX);
DISPLAY_BUILTIN(F_WindowMouseGetY);
DISPLAY_BUILTIN(F_DrawEnableSwfAa);
DISPLAY_BUILTIN(F_DrawSetSwfAaLevel);
DISPLAY_BUILTIN(F_DrawGetSwfAaLevel);
#undef DISPLAY_BUILTIN
