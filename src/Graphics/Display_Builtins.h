// The display and window built-ins, the settings they keep (timing method,
// vector-sprite anti-aliasing) and what they ask of the window layer, which
// installs it (until then nothing happens and the window is not fullscreen).
#pragma once
#include <cstdint>

// Lets script code drive the screen and the window without knowing the window layer. Each built-in
// has the same signature, taking argc values in args and handing an answer back through result, so
// that all of them fit one function-pointer type. Requests to the window layer go through
// g_DisplayWindowHooks, a shared table of function pointers that starts out filled with harmless
// defaults. The window layer overwrites those pointers when it starts, and calls made after that
// reach the real window.
struct RValue;
class BRObjectBase;

// Each member is initialised with a lambda that captures nothing, which C++ converts to a plain
// function pointer. No hook is therefore null at the start, and one that is never replaced keeps
// its default answer. As a plain pointer carries no context, an installed function has to find its
// window or display in its own state. A replacement must not be null, or that starting guarantee
// is lost.
struct DisplayWindowHooks {
    bool (*getFullscreen)() = [] { return false; };
    void (*setFullscreen)(bool on) = [](bool) {};
    // The parameter is an int32_t, unlike the bool of setFullscreen, so values other than 0 and 1
    // can reach the window layer unchanged.
    void (*setVSync)(int32_t on) = [](int32_t) {};
    // Write side of the cursor pair: getCursor is expected to report what was applied here, so an
    // installer should replace both hooks together.
    void (*setCursor)(int32_t cursor) = [](int32_t) {};
    // The cursor value last applied (0 until one is).
    int32_t (*getCursor)() = [] { return 0; };
    // The display's dots per inch, from its size in pixels and millimetres.
    float (*dpiX)() = [] { return 0.0f; };
    // The f suffix is needed in these defaults. A lambda returning 0.0 would have the return type
    // double, and that does not convert to a pointer to a function returning float.
    float (*dpiY)() = [] { return 0.0f; };
    void (*setCaption)(const char* caption) = [](const char*) {};
    // Until a window layer is installed both display sizes are 0, so code that divides by them or
    // centres something with them must allow for zero.
    int32_t (*displayWidth)() = [] { return 0; };
    int32_t (*displayHeight)() = [] { return 0; };
    // Position and size are separate hooks and the table has no combined one, so changing a whole
    // rectangle takes a call to each.
    void (*setPosition)(int32_t x, int32_t y) = [](int32_t, int32_t) {};
    void (*setSize)(int32_t width, int32_t height) = [](int32_t, int32_t) {};
    // Takes no sizes or position, so the installed function must work out the centre from its own
    // knowledge of the window and display.
    void (*centre)() = [] {};
    // (0, 0) without a display or window.
    void (*clientOrigin)(int32_t* x, int32_t* y) = [](int32_t* x, int32_t* y) { *x = *y = 0; };
    // Both outputs are written even by the default, so a caller may pass uninitialised variables
    // and read them afterwards. A replacement has to keep that promise. Neither pointer may be
    // null, since the default writes through both.
    void (*pointerOnScreen)(int32_t* x, int32_t* y) = [](int32_t* x, int32_t* y) { *x = *y = 0; };
    void (*warpPointer)(int32_t x, int32_t y, bool inWindow) = [](int32_t, int32_t, bool) {};
};
// Only declared here; a single definition elsewhere serves everyone who includes this header, so
// installing a hook changes it for all callers at once. The pointers are plain and not atomic, so
// they need to be in place before another thread can call through them.
extern DisplayWindowHooks g_DisplayWindowHooks;

// The built-ins below return nothing directly. A caller supplies result, and args must hold at
// least argc values, since argc is the only statement of how many there are.
void F_DisplayGetWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayGetHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayMouseGetX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayMouseGetY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayMouseSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetPosition(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetSize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetRectangle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowCentre(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowMouseSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayGetColourDepth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayGetFrequency(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayGetOrientation(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplaySetSize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplaySetColourDepth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplaySetFrequency(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplaySetAll(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayTestAll(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayReset(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayAnswerZero(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplaySetTimingMethod(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayGetTimingMethod(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplaySetSleepMargin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayGetSleepMargin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DisplayDoNothing(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetVisible(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetFullscreen(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetFullscreen(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetCaption(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetCaption(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetCursor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetCursor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetMinWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetMaxWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetMinHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowSetMaxHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowGetVisibleRects(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowMouseGetX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowMouseGetY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawEnableSwfAa(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSetSwfAaLevel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawGetSwfAaLevel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
