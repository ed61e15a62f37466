// The window device: the one window the runner draws into, behind a narrow
// interface. Back-ends: X11 with a GLX context (the runner's) and a null
// window for tests and machines without a display.
#pragma once
#include <cstdint>

struct WindowEventSink;

class WindowDevice {
public:
    virtual ~WindowDevice() = default;
    // The size is already checked. Leaves the window's GL context current;
    // false with an "Error: " line.
    virtual bool Create(int32_t width, int32_t height, const char* title) = 0;
    virtual void Destroy() = 0;
    virtual bool Exists() const = 0;
    virtual bool IsDoubleBuffered() const = 0;
    virtual void SwapBuffers() = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual bool HasFocus() const = 0;
    virtual void PumpEvents(const WindowEventSink& sink) = 0;
    virtual void PumpModalEvents(const WindowEventSink& sink) = 0;
    // Asked of the window manager; also before the window exists.
    virtual void RequestFullscreen(bool on) = 0;
    // The swap interval; only the low 8 bits count.
    virtual void SetVSync(int32_t on) {}
    // Placement, caption and pointer, for the window built-ins; nothing
    // happens (and false or 0 is answered) without a window.
    virtual int32_t ScreenWidth() const { return 0; }
    virtual int32_t ScreenHeight() const { return 0; }
    virtual void SetCaption(const char* text) {}
    virtual void SetPosition(int32_t x, int32_t y) {}
    virtual void SetSize(int32_t width, int32_t height) {}
    virtual void Centre() {}
    // The client area's top-left corner on the screen.
    virtual bool ClientOrigin(int32_t* x, int32_t* y) const { return false; }
    virtual bool PointerOnScreen(int32_t* x, int32_t* y) const { return false; }
    // Moves the pointer to a screen position, or a window one when inWindow.
    virtual void WarpPointer(int32_t x, int32_t y, bool inWindow) {}
    // The pointer's shape over the window: a cursor value 0 .. -22 already
    // checked, -1 the invisible cursor. Nothing without a window.
    virtual void SetCursor(int32_t cursor) {}
    // The invisible cursor made ahead of use (the screen's creation), and
    // every cursor freed with the pointer's shape undone.
    virtual void CreateInvisibleCursor() {}
    virtual void FreeCursors() {}
    // The display's dots per inch, computed when the window was created; 0
    // without one.
    virtual float DpiX() const { return 0; }
    virtual float DpiY() const { return 0; }
    // The native display and window, for the dialogs; null / 0 when none.
    // The whole display's size in pixels; 0 by 0 when there is none.
    virtual void DisplaySize(int32_t* width, int32_t* height) const
    {
        *width = 0;
        *height = 0;
    }
    virtual void* NativeDisplay() const = 0;
    virtual unsigned long NativeHandle() const = 0;
};

WindowDevice* Window_X11Device();
WindowDevice* Window_NullDevice();
// Test seam: the device behind the window functions of Linux_Window.h; null
// restores the X11 window. Switch only while no window exists.
void Window_SetDevice(WindowDevice* device);
