// The game window as the runner core reaches it: creation with its GL
// context, the event pump of the frame loop, buffer swaps and teardown. The
// calls go to the window device (Window_Device.h): X11, or null in tests.
#pragma once
#include <cstdint>

// Opens a double-buffered GL window of the size (a side of 0 or less takes
// 800 or 480; a side above 16384 makes it 800x480); false with an "Error: "
// line when there is no display or no GL visual.
bool CreateDesktopWindow(int32_t width, int32_t height, const char* title);
void KillGLWindow();
bool Window_Exists();
bool Window_IsDoubleBuffered();
void Window_SwapBuffers();
int32_t Window_Width();
int32_t Window_Height();
// The display's size in pixels; 0 by 0 without a window.
void Window_DisplaySize(int32_t* width, int32_t* height);
bool Window_HasFocus();

// What the frame loop does per event that needs the runner core.
struct WindowEventSink {
    void (*exposed)() = nullptr;   // run a frame and swap at once
    void (*closed)() = nullptr;    // the close message
};
// Takes and dispatches every pending event; the dialog's events go to it.
void Window_PumpEvents(const WindowEventSink& sink);
// While a modal dialog is shown: the dialog's events, the close message and
// exposure (a buffer swap without a frame); everything else is dropped.
void Window_PumpModalEvents(const WindowEventSink& sink);
// The X display (Display*) and game window, for the dialogs; null / 0 when
// there is no window.
void* Window_Display();
unsigned long Window_Handle();

bool GetFullscreen();
// A change of state only; the new size arrives from the window manager.
void SetFullscreen(bool on);
// Vertical sync on or off (only the low 8 bits count).
void SetVSync(int32_t on);
// A cursor value 0 (default) .. -22; -1 hides the pointer, as every value
// does while the options' show-cursor flag is off. Other values and calls
// without a window are ignored.
void SetWindowCursor(int32_t cursor);
int32_t GetWindowCursor();
float Window_DpiX();
float Window_DpiY();
// The screen for a back buffer of width x height (the display's size while
// fullscreen), with the invisible cursor made ahead of use. A size the
// graphics device cannot show ends the process with status 255.
void CreateScreen(int32_t width, int32_t height);
// The graphics device's reset: a size asked for since the last one becomes
// the window's (and a new screen), and the window is placed again.
void GraphicsResetM();
// The caption for windows created from now on, in place of the title the
// start-up gives (the options' "DisplayName"); null: no override.
void Window_SetDisplayName(const char* name);
void SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
void SetPowerSaveEnabled(bool on);

// The window built-ins' operations: the first screen output's size, the
// caption, placement (position is left alone while fullscreen) and pointer.
int32_t Window_DisplayWidth();
int32_t Window_DisplayHeight();
void SetWindowCaption(const char* text);
// The caption the window was created with or last given.
const char* Window_Caption();
void SetWindowPosition(int32_t x, int32_t y);
// A size other than the window's is applied by the next frame's display
// reset (which frees every surface).
void SetWindowSize(int32_t width, int32_t height);
// The window takes the size the back buffer was just given (a room's),
// without a reset.
void Window_FollowBackBuffer(int32_t width, int32_t height);
void CentreWindow();
// The client origin and the pointer on the screen; (0, 0) without a window.
void Window_ClientOrigin(int32_t* x, int32_t* y);
void Window_PointerOnScreen(int32_t* x, int32_t* y);
// Moves the pointer while the window has the focus.
void Window_WarpPointer(int32_t x, int32_t y, bool inWindow);
