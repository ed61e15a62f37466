#include "Linux/Linux_Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <epoxy/glx.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "Linux/Linux_Dialog.h"
#include "Platform/Console.h"
#include "Runner/Runner_GEN8.h"
#include "Steam/Steam_Services.h"
#include "Support/Linux/Timing.h"

namespace {
Display* s_display = nullptr;
Window s_window = 0;
Colormap s_colormap = 0;
GLXContext s_context = nullptr;
Atom s_deleteAtom = 0;
bool s_doubleBuffered = false;
bool s_fullscreen = false;
bool s_fullscreenChangePending = false;
bool s_hasFocus = false;
int32_t s_width = 0, s_height = 0;
std::string s_displayName;

constexpr uint32_t kKeyF11 = 0xFFC8;
constexpr int32_t kMaxWindowSide = 16384;

// A failed request (a window that went away, a refused size) is reported and
// the game goes on; the library's default would end the process.
int ReportXError(Display* display, XErrorEvent* e)
{
    char text[256] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    g_LogConsole.Output("Error: X request %d failed: %s\n", e->request_code, text);
    return 0;
}

void QueryPointer()
{
    Window rootW, childW;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(s_display, s_window, &rootW, &childW, &rx, &ry, &wx, &wy, &mask)) IO_SetMousePosition(wx, wy);
}

void LookUpKey(XKeyEvent* e, KeySym* sym, uint32_t* character)
{
    char text[8] = {};
    *sym = NoSymbol;
    const int n = XLookupString(e, text, sizeof text, sym, nullptr);
    *character = n > 0 ? static_cast<unsigned char>(text[0]) : 0;
}

int MapButton(unsigned xbutton)
{
    switch (xbutton) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    case 4: return 4;
    case 5: return 5;
    case 8: return 8;
    case 9: return 9;
    default: return 0;  // 6 and 7 only move the pointer
    }
}
} // namespace

bool CreateDesktopWindow(int32_t width, int32_t height, const char* title)
{
    if (width <= 0) width = 800;
    if (height <= 0) height = 480;
    if (width > kMaxWindowSide || height > kMaxWindowSide) {
        g_LogConsole.Output("Error: window size %dx%d is too large; using 800x480\n", width, height);
        width = 800;
        height = 480;
    }
    XSetErrorHandler(ReportXError);
    const char* name = s_displayName.empty() ? nullptr : s_displayName.c_str();
    // A virtual server that just lost its last client resets and refuses
    // connections for a moment.
    s_display = XOpenDisplay(name);
    for (int attempt = 0; !s_display && attempt < 5; ++attempt) {
        Timing_Sleep(100000, false);
        s_display = XOpenDisplay(name);
    }
    if (!s_display) {
        g_LogConsole.Output("Error: cannot open the X display %s\n", name ? name : (getenv("DISPLAY") ? getenv("DISPLAY") : ""));
        return false;
    }
    const int screen = DefaultScreen(s_display);
    int doubleAttrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
    int singleAttrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo* visual = glXChooseVisual(s_display, screen, doubleAttrs);
    s_doubleBuffered = visual != nullptr;
    if (!visual) visual = glXChooseVisual(s_display, screen, singleAttrs);
    if (!visual) {
        g_LogConsole.Output("Error: the X display offers no GL visual\n");
        KillGLWindow();
        return false;
    }
    const Window root = RootWindow(s_display, screen);
    s_colormap = XCreateColormap(s_display, root, visual->visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = s_colormap;
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       FocusChangeMask | ExposureMask | StructureNotifyMask;
    s_window = XCreateWindow(s_display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel | CWEventMask, &attrs);
    s_context = glXCreateContext(s_display, visual, nullptr, True);
    XFree(visual);
    if (!s_window || !s_context) {
        g_LogConsole.Output("Error: cannot create the GL window\n");
        KillGLWindow();
        return false;
    }
    XStoreName(s_display, s_window, title ? title : "");
    // The process id lets tools find the window of a given runner.
    const long pid = static_cast<long>(getpid());
    const Atom pidAtom = XInternAtom(s_display, "_NET_WM_PID", False);
    XChangeProperty(s_display, s_window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    s_deleteAtom = XInternAtom(s_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(s_display, s_window, &s_deleteAtom, 1);
    XMapWindow(s_display, s_window);
    if (!glXMakeCurrent(s_display, s_window, s_context)) {
        g_LogConsole.Output("Error: cannot make the GL context current\n");
        KillGLWindow();
        return false;
    }
    s_width = width;
    s_height = height;
    XFlush(s_display);
    return true;
}

void KillGLWindow()
{
    if (!s_display) return;
    Dialog_Close();
    if (s_context) {
        glXMakeCurrent(s_display, None, nullptr);
        glXDestroyContext(s_display, s_context);
    }
    if (s_window) XDestroyWindow(s_display, s_window);
    if (s_colormap) XFreeColormap(s_display, s_colormap);
    XCloseDisplay(s_display);
    s_display = nullptr;
    s_window = 0;
    s_colormap = 0;
    s_context = nullptr;
}

bool Window_Exists() { return s_display && s_window; }
bool Window_IsDoubleBuffered() { return s_doubleBuffered; }
void Window_SwapBuffers()
{
    if (Window_Exists() && s_doubleBuffered) glXSwapBuffers(s_display, s_window);
}
int32_t Window_Width() { return s_width; }
int32_t Window_Height() { return s_height; }

void Window_PumpEvents(const WindowEventSink& sink)
{
    if (!s_display) return;
    while (s_display && XPending(s_display)) {
        XEvent e;
        XNextEvent(s_display, &e);
        if (Dialog_IsOpen() && e.xany.window == Dialog_Window()) {
            DialogHandleEvent(&e);
            continue;
        }
        switch (e.type) {
        case KeyPress: {
            KeySym sym;
            uint32_t ch;
            LookUpKey(&e.xkey, &sym, &ch);
            IO_KeyDown(static_cast<uint32_t>(sym), 0, ch);
            IO_CharInput(static_cast<uint32_t>(sym), ch);
            if (sym == kKeyF11 && (g_GameHeader.infoFlags & 0x80)) SetFullscreen(!GetFullscreen());
            break;
        }
        case KeyRelease: {
            if (XEventsQueued(s_display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(s_display, &next);
                if (next.type == KeyPress && next.xkey.time == e.xkey.time && next.xkey.keycode == e.xkey.keycode) {
                    XNextEvent(s_display, &next);  // auto-repeat: drop both
                    break;
                }
            }
            KeySym sym;
            uint32_t ch;
            LookUpKey(&e.xkey, &sym, &ch);
            IO_KeyUp(static_cast<uint32_t>(sym), 0, ch);
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            IO_SetMousePosition(e.xbutton.x, e.xbutton.y);
            const int b = MapButton(e.xbutton.button);
            if (b) {
                if (e.type == ButtonPress) IO_MouseButtonDown(b);
                else IO_MouseButtonUp(b);
            }
            break;
        }
        case MotionNotify:
            IO_SetMousePosition(e.xmotion.x, e.xmotion.y);
            break;
        case FocusIn:
            s_hasFocus = true;
            break;
        case FocusOut: {
            s_hasFocus = false;
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(s_display, &focus, &revert);
            if (focus != s_window) RegisterPauseEvent();
            break;
        }
        case Expose:
            if (e.xexpose.count == 0) {
                QueryPointer();
                if (sink.exposed) sink.exposed();
                Window_SwapBuffers();
            }
            break;
        case ConfigureNotify:
            if (e.xconfigure.window == s_window && (e.xconfigure.width != s_width || e.xconfigure.height != s_height)) {
                s_width = e.xconfigure.width;
                s_height = e.xconfigure.height;
                Graphics_SetWindowSize(s_width, s_height);
                g_LogConsole.Output("Window Size w=%d h=%d\n", s_width, s_height);
                s_fullscreenChangePending = false;
            }
            break;
        case ClientMessage:
            if (static_cast<Atom>(e.xclient.data.l[0]) == s_deleteAtom) {
                g_LogConsole.Output("Window closed\n");
                if (sink.closed) sink.closed();
            }
            break;
        default:
            break;
        }
    }
}

void Window_PumpModalEvents(const WindowEventSink& sink)
{
    while (s_display && XPending(s_display)) {
        XEvent e;
        XNextEvent(s_display, &e);
        if (Dialog_IsOpen() && e.xany.window == Dialog_Window()) {
            DialogHandleEvent(&e);
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == s_deleteAtom) {
            g_LogConsole.Output("Window closed\n");
            if (sink.closed) sink.closed();
        } else if (e.type == Expose && e.xexpose.count == 0) {
            QueryPointer();
            Window_SwapBuffers();
        }
    }
}

void* Window_Display() { return s_display; }
unsigned long Window_Handle() { return s_window; }

bool Window_HasFocus() { return s_hasFocus; }
bool GetFullscreen() { return s_fullscreen; }

void SetFullscreen(bool on)
{
    s_fullscreen = on;
    s_fullscreenChangePending = true;
    if (!Window_Exists()) return;
    const Atom state = XInternAtom(s_display, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(s_display, "_NET_WM_STATE_FULLSCREEN", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s_window;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(full);
    XSendEvent(s_display, DefaultRootWindow(s_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(s_display);
}

void SetWindowCursor(int32_t) {}

void Window_SetDisplayName(const char* name)
{
    s_displayName = name ? name : "";
    g_LogConsole.Output("INI DisplayName=%s\n", s_displayName.c_str());
}

void SetAllowedOrientations(bool, bool, bool, bool) {}
void SetPowerSaveEnabled(bool) {}
