// The X11 window device: the display connection, the game window with its
// GLX context, the event pump of the frame loop (keys, buttons, pointer,
// focus, exposure, resizing and the window manager's close message) and swaps.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <epoxy/glx.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(RUNNER_SANITIZE)
#include <dlfcn.h>
#include <link.h>
#endif

#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Platform/Console.h"
#include "Runner/Runner_GEN8.h"
#include "Steam/Steam_Services.h"
#include "Support/Linux/Timing.h"

namespace {
#if defined(RUNNER_SANITIZE)
// The leak checker runs at exit, after the display closed and the GL driver
// was unloaded; the driver's one-time allocations then have no module to be
// named by, and the driver suppressions of the tests cannot match them.
// Sanitizer builds keep the driver libraries mapped for the process's life.
void KeepGLDriversMapped()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && (strstr(name, "_dri.so") || strstr(name, "libgallium") || strstr(name, "libGLX_mesa") ||
                         strstr(name, "libLLVM")))
                static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            return 0;
        },
        &names);
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void KeepGLDriversMapped() {}
#endif

constexpr uint32_t kKeyF11 = 0xFFC8;

// A failed request (a window that went away, a refused size) is reported and
// the game goes on; the library's default would end the process.
int ReportXError(Display* display, XErrorEvent* e)
{
    char text[256] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    g_LogConsole.Output("Error: X request %d failed: %s\n", e->request_code, text);
    return 0;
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

class X11Window final : public WindowDevice {
public:
    bool Create(int32_t width, int32_t height, const char* title) override;
    void Destroy() override;
    bool Exists() const override { return m_display && m_window; }
    bool IsDoubleBuffered() const override { return m_doubleBuffered; }
    void SwapBuffers() override
    {
        if (Exists() && m_doubleBuffered) glXSwapBuffers(m_display, m_window);
    }
    int32_t Width() const override { return m_width; }
    int32_t Height() const override { return m_height; }
    bool HasFocus() const override { return m_hasFocus; }
    void PumpEvents(const WindowEventSink& sink) override;
    void PumpModalEvents(const WindowEventSink& sink) override;
    void RequestFullscreen(bool on) override;
    void* NativeDisplay() const override { return m_display; }
    unsigned long NativeHandle() const override { return m_window; }

private:
    void QueryPointer();

    Display* m_display = nullptr;
    Window m_window = 0;
    Colormap m_colormap = 0;
    GLXContext m_context = nullptr;
    Atom m_deleteAtom = 0;
    bool m_doubleBuffered = false;
    bool m_fullscreenChangePending = false;
    bool m_hasFocus = false;
    int32_t m_width = 0, m_height = 0;
};

void X11Window::QueryPointer()
{
    Window rootW, childW;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(m_display, m_window, &rootW, &childW, &rx, &ry, &wx, &wy, &mask)) IO_SetMousePosition(wx, wy);
}

bool X11Window::Create(int32_t width, int32_t height, const char* title)
{
    XSetErrorHandler(ReportXError);
    // The display comes from the environment only. A virtual server that just
    // lost its last client resets and refuses connections for a moment.
    m_display = XOpenDisplay(nullptr);
    for (int attempt = 0; !m_display && attempt < 5; ++attempt) {
        Timing_Sleep(100000, false);
        m_display = XOpenDisplay(nullptr);
    }
    if (!m_display) {
        const char* name = getenv("DISPLAY");
        g_LogConsole.Output("Error: cannot open the X display %s\n", name ? name : "");
        return false;
    }
    const int screen = DefaultScreen(m_display);
    int doubleAttrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
    int singleAttrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo* visual = glXChooseVisual(m_display, screen, doubleAttrs);
    m_doubleBuffered = visual != nullptr;
    if (!visual) visual = glXChooseVisual(m_display, screen, singleAttrs);
    if (!visual) {
        g_LogConsole.Output("Error: the X display offers no GL visual\n");
        Destroy();
        return false;
    }
    const Window root = RootWindow(m_display, screen);
    m_colormap = XCreateColormap(m_display, root, visual->visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = m_colormap;
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       FocusChangeMask | ExposureMask | StructureNotifyMask;
    m_window = XCreateWindow(m_display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel | CWEventMask, &attrs);
    m_context = glXCreateContext(m_display, visual, nullptr, True);
    XFree(visual);
    if (!m_window || !m_context) {
        g_LogConsole.Output("Error: cannot create the GL window\n");
        Destroy();
        return false;
    }
    XStoreName(m_display, m_window, title ? title : "");
    // The process id lets tools find the window of a given runner.
    const long pid = static_cast<long>(getpid());
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    XChangeProperty(m_display, m_window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(m_display, m_window, &m_deleteAtom, 1);
    XMapWindow(m_display, m_window);
    if (!glXMakeCurrent(m_display, m_window, m_context)) {
        g_LogConsole.Output("Error: cannot make the GL context current\n");
        Destroy();
        return false;
    }
    KeepGLDriversMapped();
    m_width = width;
    m_height = height;
    XFlush(m_display);
    return true;
}

void X11Window::Destroy()
{
    if (!m_display) return;
    Dialog_Close();
    if (m_context) {
        glXMakeCurrent(m_display, None, nullptr);
        glXDestroyContext(m_display, m_context);
    }
    if (m_window) XDestroyWindow(m_display, m_window);
    if (m_colormap) XFreeColormap(m_display, m_colormap);
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_window = 0;
    m_colormap = 0;
    m_context = nullptr;
}

void X11Window::PumpEvents(const WindowEventSink& sink)
{
    if (!m_display) return;
    while (m_display && XPending(m_display)) {
        XEvent e;
        XNextEvent(m_display, &e);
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
            if (XEventsQueued(m_display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(m_display, &next);
                if (next.type == KeyPress && next.xkey.time == e.xkey.time && next.xkey.keycode == e.xkey.keycode) {
                    XNextEvent(m_display, &next);  // auto-repeat: drop both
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
            m_hasFocus = true;
            break;
        case FocusOut: {
            m_hasFocus = false;
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(m_display, &focus, &revert);
            if (focus != m_window) RegisterPauseEvent();
            break;
        }
        case Expose:
            if (e.xexpose.count == 0) {
                QueryPointer();
                if (sink.exposed) sink.exposed();
                SwapBuffers();
            }
            break;
        case ConfigureNotify:
            if (e.xconfigure.window == m_window && (e.xconfigure.width != m_width || e.xconfigure.height != m_height)) {
                m_width = e.xconfigure.width;
                m_height = e.xconfigure.height;
                Graphics_SetWindowSize(m_width, m_height);
                g_LogConsole.Output("Window Size w=%d h=%d\n", m_width, m_height);
                m_fullscreenChangePending = false;
            }
            break;
        case ClientMessage:
            if (static_cast<Atom>(e.xclient.data.l[0]) == m_deleteAtom) {
                g_LogConsole.Output("Window closed\n");
                if (sink.closed) sink.closed();
            }
            break;
        default:
            break;
        }
    }
}

void X11Window::PumpModalEvents(const WindowEventSink& sink)
{
    while (m_display && XPending(m_display)) {
        XEvent e;
        XNextEvent(m_display, &e);
        if (Dialog_IsOpen() && e.xany.window == Dialog_Window()) {
            DialogHandleEvent(&e);
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == m_deleteAtom) {
            g_LogConsole.Output("Window closed\n");
            if (sink.closed) sink.closed();
        } else if (e.type == Expose && e.xexpose.count == 0) {
            QueryPointer();
            SwapBuffers();
        }
    }
}

void X11Window::RequestFullscreen(bool on)
{
    m_fullscreenChangePending = true;
    if (!Exists()) return;
    const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_window;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(full);
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(m_display);
}

} // namespace

WindowDevice* Window_X11Device()
{
    static X11Window s_window;
    return &s_window;
}
