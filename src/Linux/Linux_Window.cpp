// The game window as the runner reaches it: the size checks, fullscreen and
// the caption override from the options, and the calls that go on to the
// window device (X11 unless a test installed another).
#include "Linux/Linux_Window.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Graphics/Graphics_Services.h"
#include "Linux/Window_Device.h"
#include "Option/Options.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"

namespace {
WindowDevice* s_device = nullptr;
bool s_fullscreen = false;
int32_t s_cursor = 0;  // the value last applied
// The size the window was asked for, and one asked for since that waits for
// the next graphics reset (-1: none).
int32_t s_windowWidth = 0, s_windowHeight = 0;
int32_t s_newWindowWidth = -1, s_newWindowHeight = -1;
constexpr int32_t kCursorLowest = -22;
constexpr int32_t kCursorNone = -1;
// "DisplayName" of the options names the window, not the X display: the
// display always comes from the environment.
std::string s_captionOverride;
bool s_hasCaptionOverride = false;
std::string s_caption;  // what the window was last named

constexpr int32_t kMaxWindowSide = 16384;

WindowDevice& Device() { return s_device ? *s_device : *Window_X11Device(); }
} // namespace

void Window_SetDevice(WindowDevice* device) { s_device = device; }

bool CreateDesktopWindow(int32_t width, int32_t height, const char* title)
{
    if (width <= 0) width = 800;
    if (height <= 0) height = 480;
    if (width > kMaxWindowSide || height > kMaxWindowSide) {
        g_LogConsole.Output("Error: window size %dx%d is too large; using 800x480\n", width, height);
        width = 800;
        height = 480;
    }
    const char* caption = s_hasCaptionOverride ? s_captionOverride.c_str() : title;
    if (!Device().Create(width, height, caption)) return false;
    s_caption = caption ? caption : "";
    s_windowWidth = Device().Width();
    s_windowHeight = Device().Height();
    s_newWindowWidth = s_newWindowHeight = -1;
    s_cursor = 0;
    if (g_GameHeader.infoFlags & kInfoFullscreen) {
        SetFullscreen(true);
        g_LogConsole.Output("DeviceWidth/h %d by %d\n", Device().Width(), Device().Height());
        g_LogConsole.Output("ClientWidth/h %d by %d\n", Device().Width(), Device().Height());
        g_LogConsole.Output("RealDeviceWidth/h %d by %d\n", Device().Width(), Device().Height());
        g_LogConsole.Output("WindowWidth/h %d by %d\n", Device().Width(), Device().Height());
    }
    return true;
}

void KillGLWindow()
{
    Device().FreeCursors();
    Device().Destroy();
    s_fullscreen = false;
    s_cursor = 0;
    s_windowWidth = s_windowHeight = 0;
    s_newWindowWidth = s_newWindowHeight = -1;
}
bool Window_Exists() { return Device().Exists(); }
bool Window_IsDoubleBuffered() { return Device().IsDoubleBuffered(); }
void Window_SwapBuffers() { Device().SwapBuffers(); }
int32_t Window_Width() { return Device().Width(); }
int32_t Window_Height() { return Device().Height(); }
bool Window_HasFocus() { return Device().HasFocus(); }
void Window_PumpEvents(const WindowEventSink& sink) { Device().PumpEvents(sink); }
void Window_PumpModalEvents(const WindowEventSink& sink) { Device().PumpModalEvents(sink); }
void* Window_Display() { return Device().NativeDisplay(); }
void Window_DisplaySize(int32_t* width, int32_t* height) { Device().DisplaySize(width, height); }
unsigned long Window_Handle() { return Device().NativeHandle(); }

bool GetFullscreen() { return s_fullscreen; }

void SetFullscreen(bool on)
{
    if (on == s_fullscreen) return;
    g_LogConsole.Output("Set Fullscreen %d\n", on ? 1 : 0);
    s_fullscreen = on;
    Device().RequestFullscreen(on);
}

void SetVSync(int32_t on) { Device().SetVSync(on); }

void SetWindowCursor(int32_t cursor)
{
    if (!Device().Exists()) return;
    if (!g_OptionFlags.showCursor) cursor = kCursorNone;
    if (cursor > 0 || cursor < kCursorLowest || cursor == s_cursor) return;
    Device().SetCursor(cursor);
    s_cursor = cursor;
}

int32_t GetWindowCursor() { return s_cursor; }
float Window_DpiX() { return Device().DpiX(); }
float Window_DpiY() { return Device().DpiY(); }

void CreateScreen(int32_t width, int32_t height)
{
    if (!Graphics_ScreenSizeSupported(width, height)) {
        // Nothing could be drawn: the game ends here with the size it asked for.
        g_LogConsole.Output("Unable to create a screen that is %d x %d - please ensure settings are correct\n", width,
                            height);
        fflush(stdout);
        _Exit(255);
    }
    Device().CreateInvisibleCursor();
    int32_t screenWidth = width, screenHeight = height;
    if (s_fullscreen) {
        screenWidth = Device().ScreenWidth();
        screenHeight = Device().ScreenHeight();
    }
    g_LogConsole.Output("This is where it would have set them fullscreen= %d, they are %d,%d    displaywidth/h %d,%d\n",
                        s_fullscreen ? 1 : 0, screenWidth, screenHeight, Device().ScreenWidth(),
                        Device().ScreenHeight());
    // The back buffer is the window's own: the screen is its size.
    if (screenWidth > 0 && screenHeight > 0) Graphics_SetWindowSize(screenWidth, screenHeight);
}

void GraphicsResetM()
{
    g_LogConsole.Output("GraphicsResetM called with g_NewWindowWidth=%d g_NewWindowHeight=%d g_WindowWidth=%d "
                        "g_WindowHeight=%d g_ClientWidth=%d g_ClientHeight=%d\n",
                        s_newWindowWidth, s_newWindowHeight, s_windowWidth, s_windowHeight, Device().Width(),
                        Device().Height());
    if (s_newWindowWidth != -1 && s_newWindowHeight != -1) {
        s_windowWidth = s_newWindowWidth;
        s_windowHeight = s_newWindowHeight;
        s_newWindowWidth = s_newWindowHeight = -1;
        CreateScreen(s_windowWidth, s_windowHeight);
    }
    // The window goes back to the middle of the display at its size.
    if (Device().Exists() && !s_fullscreen && s_windowWidth > 0 && s_windowHeight > 0) {
        Device().SetSize(s_windowWidth, s_windowHeight);
        Device().Centre();
    }
}

int32_t Window_DisplayWidth() { return Device().ScreenWidth(); }
int32_t Window_DisplayHeight() { return Device().ScreenHeight(); }
void SetWindowCaption(const char* text)
{
    s_caption = text ? text : "";
    Device().SetCaption(text);
}
const char* Window_Caption() { return s_caption.c_str(); }

void SetWindowPosition(int32_t x, int32_t y)
{
    if (!s_fullscreen) Device().SetPosition(x, y);
}

void SetWindowSize(int32_t width, int32_t height)
{
    if (s_fullscreen) return;
    // The next frame's display reset makes it the window's size: the screen,
    // and with it the views and the application surface's place, follow.
    if (width != s_windowWidth || height != s_windowHeight) {
        s_newWindowWidth = width;
        s_newWindowHeight = height;
        g_Frame.displayResetCountdown = 1;
    }
    Device().SetSize(width, height);
}

void Window_FollowBackBuffer(int32_t width, int32_t height)
{
    if (s_fullscreen) return;
    // The back buffer has its size already; a size still waiting for a reset
    // was asked for before this one.
    s_windowWidth = width;
    s_windowHeight = height;
    s_newWindowWidth = s_newWindowHeight = -1;
    Device().SetSize(width, height);
}
void CentreWindow() { Device().Centre(); }

void Window_ClientOrigin(int32_t* x, int32_t* y)
{
    *x = *y = 0;
    Device().ClientOrigin(x, y);
}

void Window_PointerOnScreen(int32_t* x, int32_t* y)
{
    *x = *y = 0;
    Device().PointerOnScreen(x, y);
}

void Window_WarpPointer(int32_t x, int32_t y, bool inWindow) { Device().WarpPointer(x, y, inWindow); }

void Window_SetDisplayName(const char* name)
{
    s_hasCaptionOverride = name != nullptr;
    s_captionOverride = name ? name : "";
    g_LogConsole.Output("INI DisplayName=%s\n", s_captionOverride.c_str());
}

void SetAllowedOrientations(bool, bool, bool, bool) {}
void SetPowerSaveEnabled(bool) {}
