// The X11 window device: the display connection, the game window with its
// GLX context, the event pump of the frame loop (keys, buttons, pointer,
// focus, exposure, resizing and the window manager's close message) and swaps.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>
#include <epoxy/glx.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(RUNNER_SANITIZE)
#include <dlfcn.h>
#include <link.h>
#endif

#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Splash.h"
#include "IO/Linux/FileAreas.h"
#include "IO/IO_Input.h"
#include "Linux/Linux_Clipboard.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_GameHeader.h"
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
    // The names are gathered during the walk and reopened after it, so the loader's list does not
    // change while it is being read.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && (strstr(name, "_dri.so") || strstr(name, "libgallium") || strstr(name, "libGLX_mesa") ||
                         strstr(name, "libLLVM")))
                static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            // Zero lets the walk go on to the next library; another value would end it at the
            // first.
            return 0;
        },
        &names);
    // RTLD_NOLOAD finds a library only when it is already loaded, and RTLD_NODELETE marks it to
    // stay mapped. The handles are dropped on purpose: closing one no longer unmaps anything.
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void KeepGLDriversMapped() {}
#endif

// An X keysym, as LookUpKey returns it, not a keycode; PumpEvents compares it after the keyboard
// layout has been applied.
constexpr uint32_t kKeyF11 = 0xFFC8;

// Shapes of the X cursor font by minus the cursor value (0 .. -22); -1 is the
// invisible cursor and never looked up here.
constexpr unsigned kCursorShapes[23] = {
    XC_left_ptr,    XC_left_ptr, XC_left_ptr, XC_cross,   XC_xterm,    XC_left_ptr,          XC_sizing,
    XC_sb_v_double_arrow, XC_sizing, XC_sb_h_double_arrow, XC_sb_up_arrow, XC_watch, XC_hand1, XC_X_cursor,
    XC_X_cursor,    XC_X_cursor, XC_X_cursor, XC_X_cursor, XC_X_cursor, XC_watch, XC_question_arrow, XC_hand1,
    XC_sizing,
};

// A failed request (a window that went away, a refused size) is reported and
// the game goes on; the library's default would end the process.
int ReportXError(Display* display, XErrorEvent* e)
{
    // Xlib forbids an error handler to send requests on the display. XGetErrorText keeps to that,
    // as it takes its text from local tables.
    char text[256] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    g_LogConsole.Output("Error: X request %d failed: %s\n", e->request_code, text);
    // Xlib ignores this value; it is the return itself that lets the program continue.
    return 0;
}

// Turns a key event into the pair the input calls take: the keysym and one character, 0 when the
// key produces none, as an arrow key does. The modifiers in the event count, so A with Shift held
// gives keysym 0x41 and character 65 on a Latin layout.
void LookUpKey(XKeyEvent* e, KeySym* sym, uint32_t* character)
{
    // One byte: the character handed on is the first X produced, or none.
    char text[1] = {};
    *sym = NoSymbol;
    // The cast through unsigned char keeps bytes above 127 positive: 0xE9 is handed on as 233, not
    // as a sign-extended value.
    const int n = XLookupString(e, text, sizeof text, sym, nullptr);
    *character = n > 0 ? static_cast<unsigned char>(text[0]) : 0;
}

// X counts the middle button as 2 and the right one as 3, and the input calls get these two
// swapped. 0 means no button, and PumpEvents then passes on the pointer position alone.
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

// Holds the connection and what was made on it. Create opens the display first and the window
// later, so a failure in between leaves a partly filled object, which Destroy can take down. Size
// and focus are kept up to date by the events PumpEvents reads, not by the calls that ask for a
// change.
class X11Window final : public WindowDevice {
public:
    bool Create(int32_t width, int32_t height, const char* title) override;
    void Destroy() override;
    // Both are needed: during Create the display is open for a while before there is a window.
    // SetVSync relies on this turning true before Create has returned.
    bool Exists() const override { return m_display && m_window; }
    bool IsDoubleBuffered() const override { return m_doubleBuffered; }
    void SwapBuffers() override
    {
        // The Expose handling calls this without a test of its own, so a single-buffered window is
        // passed over here.
        if (Exists() && m_doubleBuffered) glXSwapBuffers(m_display, m_window);
    }
    int32_t Width() const override { return m_width; }
    int32_t Height() const override { return m_height; }
    bool HasFocus() const override { return m_hasFocus; }
    void PumpEvents(const WindowEventSink& sink) override;
    void PumpModalEvents(const WindowEventSink& sink) override;
    void RequestFullscreen(bool on) override;
    void SetVSync(int32_t on) override;
    // The whole X screen, which may span several monitors. With two 1920x1080 outputs side by side
    // this gives 3840x1080, while ScreenWidth and ScreenHeight give the 1920x1080 of the first
    // CRTC.
    void DisplaySize(int32_t* width, int32_t* height) const override
    {
        *width = m_display ? XDisplayWidth(m_display, 0) : 0;
        *height = m_display ? XDisplayHeight(m_display, 0) : 0;
    }
    void* NativeDisplay() const override { return m_display; }
    unsigned long NativeHandle() const override { return m_window; }
    int32_t ScreenWidth() const override { return m_displayWidth; }
    int32_t ScreenHeight() const override { return m_displayHeight; }
    void SetCaption(const char* text) override;
    void SetPosition(int32_t x, int32_t y) override;
    void SetSize(int32_t width, int32_t height) override;
    void Centre() override
    {
        // CentreWindow uses the display and window unchecked, so the test has to come first.
        if (Exists()) CentreWindow();
    }
    bool ClientOrigin(int32_t* x, int32_t* y) const override;
    bool PointerOnScreen(int32_t* x, int32_t* y) const override;
    void WarpPointer(int32_t x, int32_t y, bool inWindow) override;
    void SetCursor(int32_t cursor) override;
    void CreateInvisibleCursor() override;
    void FreeCursors() override;
    float DpiX() const override { return m_dpiX; }
    float DpiY() const override { return m_dpiY; }

private:
    void QueryPointer();
    void ReadDisplaySize();
    void CentreWindow();
    void FixSize(int32_t width, int32_t height);
    void SetIcon();

    // Null means closed: Destroy and the event loops test this, and Destroy clears it so that
    // Create can run again.
    Display* m_display = nullptr;
    Window m_window = 0;
    Colormap m_colormap = 0;
    GLXContext m_context = nullptr;
    // The atom the window manager's close message carries; both event pumps compare against it.
    Atom m_deleteAtom = 0;
    // Set from the visual that Create obtained, since not every display offers a double-buffered
    // one.
    bool m_doubleBuffered = false;
    bool m_fullscreenChangePending = false;
    // Follows FocusIn and FocusOut; WarpPointer leaves the pointer alone while it is false.
    bool m_hasFocus = false;
    // The server sends held keys' repeats as presses alone; the keys down,
    // by keycode, tell a repeat from a new press.
    bool m_detectableRepeat = false;
    // X keycodes fit in 8 bits, so 256 entries cover them, and the users mask the index with 255.
    std::bitset<256> m_keycodesDown;
    // The size as the server last reported it. Create fills in the size it asked for, and
    // ConfigureNotify corrects it.
    int32_t m_width = 0, m_height = 0;
    // SetSize replaces these too, so they hold the size last asked for, which may differ from
    // m_width and m_height while fullscreen or until the server answers.
    int32_t m_requestedWidth = 0, m_requestedHeight = 0;  // as created
    int32_t m_displayWidth = 0, m_displayHeight = 0;      // the first CRTC
    float m_dpiX = 0, m_dpiY = 0;
    Pixmap m_invisiblePixmap = 0;
    // The invisible cursor is kept until FreeCursors, while the font cursor is replaced at each
    // change of shape.
    Cursor m_invisibleCursor = 0, m_fontCursor = 0;
};

// Hands the pointer's place within the window to the input state. XQueryPointer answers false when
// the pointer is on another X screen, and the old position then stays.
void X11Window::QueryPointer()
{
    Window rootW, childW;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(m_display, m_window, &rootW, &childW, &rx, &ry, &wx, &wy, &mask)) IO_SetMousePosition(wx, wy);
}

// The window manager may not resize a window the game did not make resizable.
void X11Window::FixSize(int32_t width, int32_t height)
{
    // An equal minimum and maximum leave the window manager a single size. A later change of size
    // therefore has to renew the hints, and fullscreen has to loosen them first.
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(m_display, m_window, &hints);
}

void X11Window::ReadDisplaySize()
{
    // XRandR describes the monitors one by one, where XDisplayWidth knows only the whole X screen.
    // The request needs a window, so Create calls this after making it. When the server gives no
    // resources the stored size is left as it was.
    XRRScreenResources* res = XRRGetScreenResources(m_display, m_window);
    if (!res) return;
    if (res->ncrtc > 0) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, res, res->crtcs[0])) {
            m_displayWidth = static_cast<int32_t>(crtc->width);
            m_displayHeight = static_cast<int32_t>(crtc->height);
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeScreenResources(res);
    g_LogConsole.Output("sw=%d wh=%d\n", m_displayWidth, m_displayHeight);
}

void X11Window::CentreWindow()
{
    // Asked anew on each call, so a monitor that changed its mode or place since the last centring
    // is taken into account.
    XRRScreenResources* res = XRRGetScreenResources(m_display, m_window);
    if (!res) return;
    if (res->ncrtc > 0) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, res, res->crtcs[0])) {
            // Halves rounded down, also when the window is wider than the CRTC.
            const auto half = [](int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
            // The CRTC's own offset turns the result into root coordinates: an 800 wide window on
            // a 1920 wide CRTC at x 1920 goes to 1920 + 560 = 2480. For a window 5 pixels too
            // wide, half(-5) is -(6 / 2) = -3, where a plain division would give -2.
            const int32_t x = crtc->x + half(static_cast<int32_t>(crtc->width) - m_requestedWidth);
            const int32_t y = crtc->y + half(static_cast<int32_t>(crtc->height) - m_requestedHeight);
            g_LogConsole.Output("WindowCentre: %d,%d\n", x, y);
            XMoveWindow(m_display, m_window, x, y);
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeScreenResources(res);
}

// "icon.png" of the bundle as _NET_WM_ICON: width, height, then 0xAARRGGBB.
void X11Window::SetIcon()
{
    // The icon is optional: a file that is missing or does not decode leaves the window without
    // one, and Create goes on.
    int32_t size = 0;
    char* file = ReadBundleFile("icon.png", &size);
    if (!file) return;
    uint8_t* rgba = nullptr;
    int32_t w = 0, h = 0;
    const bool ok = DecodePngRGBA(reinterpret_cast<uint8_t*>(file), size, &rgba, &w, &h);
    // Freed before the result is looked at, so the success and failure paths both release the
    // file.
    MemoryManager::Free(file);
    if (!ok) return;
    g_LogConsole.Output("Icon: w=%d h=%d\n", w, h);
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so a
    // uint32_t array would be misread. The two extra entries hold the width and height: a 16x16
    // icon takes 258.
    std::vector<unsigned long> data(static_cast<size_t>(w) * h + 2);
    data[0] = static_cast<unsigned long>(w);
    data[1] = static_cast<unsigned long>(h);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        const uint8_t* p = rgba + i * 4;
        // The decoder's byte order is R, G, B, A, and alpha moves to the top: 10 20 30 FF becomes
        // 0xFF102030. Widening before the shift keeps an alpha of 128 or more out of the sign bit
        // of an int.
        data[i + 2] = static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                      static_cast<unsigned long>(p[1]) << 8 | p[2];
    }
    MemoryManager::Free(rgba);
    const Atom icon = XInternAtom(m_display, "_NET_WM_ICON", False);
    const Atom cardinal = XInternAtom(m_display, "CARDINAL", False);
    // The length is counted in 32-bit items, not in bytes.
    XChangeProperty(m_display, m_window, icon, cardinal, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

// Works in a fixed order: display, visual, context, window, properties, mapping, then the context
// made current. Once the display is open, each failure goes through Destroy, so nothing of the
// attempt is left behind when false is returned.
bool X11Window::Create(int32_t width, int32_t height, const char* title)
{
    // Installed before the first connection, because the handler belongs to the process and not to
    // one display.
    XSetErrorHandler(ReportXError);
    // The display comes from the environment only. A virtual server that just
    // lost its last client resets and refuses connections for a moment.
    m_display = XOpenDisplay(nullptr);
    // Up to five more tries after the first, with a pause before each, so a display that is really
    // absent still ends in the error below.
    for (int attempt = 0; !m_display && attempt < 5; ++attempt) {
        Timing_Sleep(100000, false);
        m_display = XOpenDisplay(nullptr);
    }
    if (!m_display) {
        fputs("Cannot open X Display\n", stderr);
        // getenv gives null for an unset variable, which must not reach a %s; the log shows an
        // empty name instead.
        const char* name = getenv("DISPLAY");
        g_LogConsole.Output("Error: cannot open the X display %s\n", name ? name : "");
        return false;
    }
    printf("display=%p\n", static_cast<void*>(m_display));
    // Otherwise a repeat is a release and a press with one time stamp, and a
    // release read before its press has arrived would pass as a real one.
    Bool repeatSupported = False;
    // The call has to succeed and the server has to report support. Otherwise PumpEvents
    // recognises repeats by looking at the event that follows a release.
    m_detectableRepeat = XkbSetDetectableAutoRepeat(m_display, True, &repeatSupported) && repeatSupported;
    m_keycodesDown.reset();
    const int screen = DefaultScreen(m_display);
    const int pixelW = XDisplayWidth(m_display, 0), pixelH = XDisplayHeight(m_display, 0);
    g_LogConsole.Output("Display Size(Pixels): %d,%d\n", pixelW, pixelH);
    // A server that reports no physical size gives no dots per inch.
    const int mmW = XDisplayWidthMM(m_display, 0), mmH = XDisplayHeightMM(m_display, 0);
    // Millimetres times the factor give inches: 1920 pixels over 508 mm are 1920 / 20, about 96
    // dots per inch.
    m_dpiX = mmW > 0 ? static_cast<float>(pixelW) / (static_cast<float>(mmW) * 0.03937008f) : 0.0f;
    m_dpiY = mmH > 0 ? static_cast<float>(pixelH) / (static_cast<float>(mmH) * 0.03937008f) : 0.0f;
    // Larger than the display is cut to it.
    width = std::min(width, static_cast<int32_t>(pixelW));
    height = std::min(height, static_cast<int32_t>(pixelH));
    // Stored after the cut and before CentreWindow reads them. The sides are cut separately, so
    // 2560x600 on a 1920x1080 display becomes 1920x600.
    m_requestedWidth = width;
    m_requestedHeight = height;
    g_LogConsole.Output("CreateDesktopWindow %d,%d\n", width, height);
    printf("Win #1");
    fflush(stdout);
    // Asked only of a server that has the extension: the version request
    // alone would be an X error on one without it.
    int vidModeEvent = 0, vidModeError = 0, vidModeMajor = 0, vidModeMinor = 0;
    // The version goes to the log and nothing below depends on it; a server without the extension
    // just skips the line.
    if (XF86VidModeQueryExtension(m_display, &vidModeEvent, &vidModeError) &&
        XF86VidModeQueryVersion(m_display, &vidModeMajor, &vidModeMinor)) {
        g_LogConsole.Output("XF86VidModeExtension-Version %d.%d\n", vidModeMajor, vidModeMinor);
    }
    // GLX_RGBA and GLX_DOUBLEBUFFER stand alone, while the other names are followed by a minimum,
    // not an exact size. None ends the list.
    int doubleAttrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 24, None};
    int singleAttrs[] = {GLX_RGBA, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 16, None};
    // Clip masks (vector sprites, sequences) draw into the stencil buffer:
    // a visual with one is preferred, one without taken when there is none.
    int stencilAttrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4,
                          GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None};
    // Tried from the most to the least wanted: double-buffered with stencil, double-buffered
    // without, then single-buffered with a smaller depth buffer.
    XVisualInfo* visual = glXChooseVisual(m_display, screen, stencilAttrs);
    if (!visual) visual = glXChooseVisual(m_display, screen, doubleAttrs);
    // Has to be settled before the single-buffered attempt, after which a visual that was found no
    // longer says which kind it is.
    m_doubleBuffered = visual != nullptr;
    if (visual) {
        g_LogConsole.Output("Got Doublebuffered Visual!\n");
    } else {
        visual = glXChooseVisual(m_display, screen, singleAttrs);
        g_LogConsole.Output("Only Singlebuffered Visual!\n");
    }
    if (!visual) {
        g_LogConsole.Output("Error: the X display offers no GL visual\n");
        Destroy();
        return false;
    }
    int major = 0, minor = 0;
    glXQueryVersion(m_display, &major, &minor);
    g_LogConsole.Output("glX-Version %d.%d\n", major, minor);
    // True asks for direct rendering, which the server may not grant; glXIsDirect reports further
    // down what was obtained.
    m_context = glXCreateContext(m_display, visual, nullptr, True);
    const Window root = RootWindow(m_display, visual->screen);
    // The chosen visual may differ from the root window's. A window of another visual or depth
    // needs its own colormap and border pixel, or the server refuses it with a BadMatch error.
    m_colormap = XCreateColormap(m_display, root, visual->visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = m_colormap;
    attrs.background_pixel = WhitePixel(m_display, 0);
    attrs.border_pixel = 0;
    // The server sends just the kinds of event selected here, so a new case in PumpEvents may need
    // its mask added. StructureNotifyMask brings ConfigureNotify; the close message arrives
    // without a mask.
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       FocusChangeMask | ExposureMask | StructureNotifyMask;
    XSync(m_display, False);
    m_window = XCreateWindow(m_display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel | CWEventMask, &attrs);
    // The visual's depth and class were last needed for the window, and the list from
    // glXChooseVisual belongs to the caller.
    XFree(visual);
    if (!m_window || !m_context) {
        g_LogConsole.Output("Error: cannot create the GL window\n");
        Destroy();
        return false;
    }
    XSync(m_display, False);
    // Taking part in this protocol turns the close button into a ClientMessage. Without it the
    // window manager would cut the connection and the game could not shut down in order.
    m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(m_display, m_window, &m_deleteAtom, 1);
    XSync(m_display, False);
    g_LogConsole.Output("Creating window of width %d, height %d\n", width, height);
    XSetStandardProperties(m_display, m_window, title ? title : "", title ? title : "", None, nullptr, 0, nullptr);
    XSync(m_display, False);
    // Set before the window is mapped, so the window manager finds the icon when it first shows
    // the window.
    SetIcon();
    // The process id lets tools find the window of a given runner.
    const long pid = static_cast<long>(getpid());
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    // Format 32 again means an array of long, which is why the process id is held in one.
    XChangeProperty(m_display, m_window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(m_display, m_window);
    ReadDisplaySize();
    CentreWindow();
    // From here on GL calls reach this window, which the device's contract promises when Create
    // returns true.
    if (!glXMakeCurrent(m_display, m_window, m_context)) {
        g_LogConsole.Output("Error: cannot make the GL context current\n");
        Destroy();
        return false;
    }
    // Placed after the context is current because only libraries already loaded can be found, and
    // the GL driver is among them by now.
    KeepGLDriversMapped();
    Window geometryRoot;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    // Asked for the depth printed below; the position and size it returns are not used.
    XGetGeometry(m_display, m_window, &geometryRoot, &gx, &gy, &gw, &gh, &border, &depth);
    printf("Depth %u\n", depth);
    fflush(stdout);
    g_LogConsole.Output(glXIsDirect(m_display, m_context) ? "Congrats, you have Direct Rendering!\n"
                                                          : "Sorry, no Direct Rendering possible!\n");
    // Filled in at once so that callers have a size before the first event. A ConfigureNotify with
    // the same numbers then changes nothing.
    m_width = width;
    m_height = height;
    const uint32_t flags = g_GameHeader.infoFlags;
    // A window meant for fullscreen gets no fixed size here, as the hints would keep the window
    // manager from enlarging it. CreateDesktopWindow sends the fullscreen request once this has
    // returned.
    if (flags & kInfoFullscreen) {
        g_LogConsole.Output("Setting dimensions to %d by %d\n", m_displayWidth, m_displayHeight);
    } else if (!(flags & kInfoResizable)) {
        FixSize(width, height);
    }
    // Comes after glXMakeCurrent, because the SGI and MESA calls act on the current context.
    SetVSync((flags & kInfoVSync) ? 1 : 0);
    if (m_doubleBuffered) g_LogConsole.Output("DOUBLE BUFFERED\n");
    XFlush(m_display);
    return true;
}

// Tries three GLX extensions in turn and stops at the first that is both listed and has an entry
// point. With none of them the swap interval stays as it is and the log says so.
void X11Window::SetVSync(int32_t on)
{
    if (!Exists()) return;
    // Keeps the low 8 bits: 256 becomes 0, 257 becomes 1 and -1 becomes 255.
    const int n = on & 0xFF;
    const char* ext = glXQueryExtensionsString(m_display, DefaultScreen(m_display));
    if (!ext) ext = "";
    g_LogConsole.Output("sync = %d\n", n);
    g_LogConsole.Output("**** GLX Extensions ***\n%s\n", ext);
    g_LogConsole.Output("Checking for GLX_EXT_swap_control\n");
    using SwapEXT = void (*)(Display*, GLXDrawable, int);
    using SwapInt = int (*)(int);
    // The extension string is consulted first because glXGetProcAddressARB may return a pointer
    // even for a function the display does not support.
    if (strstr(ext, "GLX_EXT_swap_control")) {
        if (auto f = reinterpret_cast<SwapEXT>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")))) {
            g_LogConsole.Output("Vsync: GLX_EXT\n");
            // This variant names the display and drawable; the two below take the interval alone.
            f(m_display, m_window, n);
            return;
        }
    }
    g_LogConsole.Output("Checking for GLX_SGI_swap_control\n");
    if (strstr(ext, "GLX_SGI_swap_control")) {
        if (auto f = reinterpret_cast<SwapInt>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalSGI")))) {
            g_LogConsole.Output("Vsync: GLX_SGI\n");
            if (n != 0) f(n);  // this extension refuses an interval of 0
            return;
        }
    }
    g_LogConsole.Output("Checking for GLX_MESA_swap_control\n");
    if (strstr(ext, "GLX_MESA_swap_control")) {
        if (auto f = reinterpret_cast<SwapInt>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")))) {
            g_LogConsole.Output("Vsync: GLX_MESA\n");
            f(n);
            return;
        }
    }
    g_LogConsole.Output("Sync to vblank: Unable to switch on\n");
}

void X11Window::CreateInvisibleCursor()
{
    // Repeated calls cost nothing: CreateScreen asks for the cursor ahead of use, and SetCursor
    // asks again when it needs it.
    if (!Exists() || m_invisibleCursor) return;
    // An empty mask: the colours never show.
    static const char kEmpty[8] = {};
    // 8 by 8 pixels at one bit each are the 8 bytes of kEmpty. The same bitmap serves as shape and
    // mask, and a zero mask bit leaves the pixel undrawn.
    m_invisiblePixmap = XCreateBitmapFromData(m_display, m_window, kEmpty, 8, 8);
    XColor black{};
    m_invisibleCursor = XCreatePixmapCursor(m_display, m_invisiblePixmap, m_invisiblePixmap, &black, &black, 0, 0);
}

void X11Window::SetCursor(int32_t cursor)
{
    // The range keeps the table lookup below in bounds: -22 is index 22, the last of the 23
    // shapes.
    if (!Exists() || cursor > 0 || cursor < -22) return;
    // The old cursor can be freed while the window still shows it, since the server keeps it until
    // nothing refers to it.
    if (m_fontCursor) {
        XFreeCursor(m_display, m_fontCursor);
        m_fontCursor = 0;
    }
    if (cursor == -1) {
        CreateInvisibleCursor();
        XDefineCursor(m_display, m_window, m_invisibleCursor);
    } else {
        // The sign is turned for the index: -4 picks entry 4, XC_xterm.
        m_fontCursor = XCreateFontCursor(m_display, kCursorShapes[-cursor]);
        XDefineCursor(m_display, m_window, m_fontCursor);
    }
    // No reply is awaited, so without the flush the new shape would sit in Xlib's output buffer
    // until a later call sent it.
    XFlush(m_display);
}

void X11Window::FreeCursors()
{
    if (!m_display) return;
    if (m_invisiblePixmap) XFreePixmap(m_display, m_invisiblePixmap);
    if (m_invisibleCursor) XFreeCursor(m_display, m_invisibleCursor);
    if (m_fontCursor) XFreeCursor(m_display, m_fontCursor);
    // Cleared so that a second call frees nothing twice: KillGLWindow calls this, and then Destroy
    // does so again.
    m_invisiblePixmap = 0;
    m_invisibleCursor = m_fontCursor = 0;
    // Without a cursor of its own the window shows its parent's.
    if (m_window) XUndefineCursor(m_display, m_window);
}

// Releases in the reverse direction of Create and copes with parts that were not made. A second
// call ends at the first test.
void X11Window::Destroy()
{
    if (!m_display) return;
    // Cursors, dialog and clipboard are dealt with while the connection is still open.
    FreeCursors();
    Dialog_Close();
    Clipboard_Reset();
    if (m_context) {
        // The context is released first because GLX puts off destroying one that is still current.
        if (!glXMakeCurrent(m_display, None, nullptr)) g_LogConsole.Output("Could not release drawing context.\n");
        glXDestroyContext(m_display, m_context);
    }
    // True throws away the events still queued, so none for the old window is left to dispatch.
    XSync(m_display, True);
    if (m_window) XDestroyWindow(m_display, m_window);
    if (m_colormap) XFreeColormap(m_display, m_colormap);
    XCloseDisplay(m_display);
    // Also ends an event loop that is still running when a callback leads here.
    m_display = nullptr;
    m_window = 0;
    m_colormap = 0;
    m_context = nullptr;
    m_dpiX = m_dpiY = 0;
}

// Offers each event to the dialog first, then to the clipboard, and only then treats it as the
// game's. Input goes straight to the IO calls, while frames and closing go through the sink.
void X11Window::PumpEvents(const WindowEventSink& sink)
{
    if (!m_display) return;
    // The display is tested again on each round, as the sink's functions may close the window.
    // XPending also sends buffered requests before it looks for events.
    while (m_display && XPending(m_display)) {
        XEvent e;
        XNextEvent(m_display, &e);
        if (Dialog_Window() && e.xany.window == Dialog_Window()) {
            DialogHandleEvent(&e);
            continue;
        }
        if (Clipboard_HandleEvent(&e)) continue;
        switch (e.type) {
        case KeyPress: {
            if (m_detectableRepeat) {
                // A press for a key that is already down can only be a repeat, since its release
                // would have cleared the bit.
                if (m_keycodesDown.test(e.xkey.keycode & 255)) break;  // auto-repeat
                m_keycodesDown.set(e.xkey.keycode & 255);
            }
            KeySym sym;
            uint32_t ch;
            LookUpKey(&e.xkey, &sym, &ch);
            IO_KeyDown(static_cast<uint32_t>(sym), 0, ch);
            IO_CharInput(static_cast<uint32_t>(sym), ch);
            // Where the server marks repeats, the test above lets one press through, so holding
            // F11 switches once.
            if (sym == kKeyF11 && (g_GameHeader.infoFlags & kInfoFullscreenSwitch)) SetFullscreen(!GetFullscreen());
            break;
        }
        case KeyRelease: {
            // XPeekEvent would wait on an empty queue, hence the count first. QueuedAfterReading
            // also fetches what has already arrived on the connection.
            if (XEventsQueued(m_display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(m_display, &next);
                // The same key and the same time stamp mark a repeat made of a release and a
                // press. Dropping the pair leaves the key held as far as the input state knows.
                if (next.type == KeyPress && next.xkey.time == e.xkey.time && next.xkey.keycode == e.xkey.keycode) {
                    XNextEvent(m_display, &next);  // auto-repeat: drop both
                    break;
                }
            }
            // A real release, so the next press of this keycode counts as new.
            m_keycodesDown.reset(e.xkey.keycode & 255);
            KeySym sym;
            uint32_t ch;
            LookUpKey(&e.xkey, &sym, &ch);
            IO_KeyUp(static_cast<uint32_t>(sym), 0, ch);
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            // The position is set before the button, so the click is registered where it happened
            // and not at the last motion.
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
            // A key let go in another window sends us no release.
            m_keycodesDown.reset();
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(m_display, &focus, &revert);
            // FocusOut can arrive although this window still holds the focus, for instance around
            // a keyboard grab; then no pause is registered.
            if (focus != m_window) RegisterPauseEvent();
            break;
        }
        case Expose:
            // The count tells how many Expose events follow for the same damage, so one frame is
            // drawn at the last of them.
            if (e.xexpose.count == 0) {
                QueryPointer();
                if (sink.exposed) sink.exposed();
                SwapBuffers();
            }
            break;
        case ConfigureNotify:
            // This event also reports moves, which the comparison filters out; the graphics side
            // hears of real changes of size alone.
            if (e.xconfigure.window == m_window && (e.xconfigure.width != m_width || e.xconfigure.height != m_height)) {
                m_width = e.xconfigure.width;
                m_height = e.xconfigure.height;
                Graphics_SetWindowSize(m_width, m_height);
                g_LogConsole.Output("Window Size w=%d h=%d\n", m_width, m_height);
                m_fullscreenChangePending = false;
            }
            break;
        case ClientMessage:
            // The first data word names the protocol. The message is a request: the window stays
            // until the runner tears it down.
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
        // The same precedence as in PumpEvents. The clipboard branch is empty because the call in
        // its condition has already handled the event.
        if (Dialog_Window() && e.xany.window == Dialog_Window()) {
            DialogHandleEvent(&e);
        } else if (Clipboard_HandleEvent(&e)) {
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == m_deleteAtom) {
            g_LogConsole.Output("Window closed\n");
            if (sink.closed) sink.closed();
        } else if (e.type == Expose && e.xexpose.count == 0) {
            // The game stands still behind the dialog, so the buffers are swapped without running
            // a frame.
            QueryPointer();
            SwapBuffers();
        }
    }
}

void X11Window::RequestFullscreen(bool on)
{
    m_fullscreenChangePending = true;
    if (!Exists()) return;
    // Only a window with fixed hints needs them loosened before the request and put back after
    // leaving.
    const bool fixed = !(g_GameHeader.infoFlags & kInfoResizable);
    if (fixed && on) {
        // Let the window manager enlarge it.
        XWindowAttributes rootAttrs{};
        XGetWindowAttributes(m_display, DefaultRootWindow(m_display), &rootAttrs);
        XSizeHints hints{};
        // Naming the maximum alone drops the minimum as well, and the root window's size becomes
        // the upper limit.
        hints.flags = PMaxSize;
        hints.max_width = rootAttrs.width;
        hints.max_height = rootAttrs.height;
        XSetWMNormalHints(m_display, m_window, &hints);
    }
    const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
    XEvent e{};
    // The state of a mapped window belongs to the window manager, so it is asked by a message to
    // the root window. The first word is 1 to add the state and 0 to remove it, and the second
    // names the state. The new size comes back later as a ConfigureNotify.
    e.xclient.type = ClientMessage;
    e.xclient.send_event = True;
    e.xclient.window = m_window;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(full);
    e.xclient.data.l[2] = 0;
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(m_display, False);
    // Sent after the request to leave, so the window manager is held to the window's own size
    // again and not the display's.
    if (fixed && !on) FixSize(m_requestedWidth, m_requestedHeight);
}

void X11Window::SetCaption(const char* text)
{
    if (!Exists()) return;
    XStoreName(m_display, m_window, text ? text : "");
    XFlush(m_display);
}

void X11Window::SetPosition(int32_t x, int32_t y)
{
    if (!Exists()) return;
    XMoveWindow(m_display, m_window, x, y);
    // Waits until the server has handled the move, so a refusal reaches ReportXError before this
    // returns.
    XSync(m_display, False);
}

void X11Window::SetSize(int32_t width, int32_t height)
{
    // Refused before anything is stored, so a bad size cannot reach centring or the size hints.
    // Sides from 1 to 16384 pass.
    if (!Exists() || width < 1 || height < 1 || width > 16384 || height > 16384) return;
    // Centring and leaving fullscreen go by the size last asked for.
    m_requestedWidth = width;
    m_requestedHeight = height;
    // A fixed-size window keeps its hints at the new size.
    if (!(g_GameHeader.infoFlags & (kInfoFullscreen | kInfoResizable))) FixSize(width, height);
    // m_width and m_height are left alone: the window manager may decide otherwise, and PumpEvents
    // takes the size it settles on.
    XResizeWindow(m_display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_display, False);
}

bool X11Window::ClientOrigin(int32_t* x, int32_t* y) const
{
    if (!Exists()) return false;
    Window child;
    int rx = 0, ry = 0;
    // Maps the window's own (0, 0) to root coordinates. On failure x and y are untouched, and
    // Window_ClientOrigin has set them to 0 beforehand.
    if (!XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &rx, &ry, &child)) return false;
    *x = rx, *y = ry;
    return true;
}

bool X11Window::PointerOnScreen(int32_t* x, int32_t* y) const
{
    if (!Exists()) return false;
    Window rootW, childW;
    int rx, ry, wx, wy;
    unsigned mask;
    // False when the pointer is on another X screen; the outputs then keep the caller's values.
    if (!XQueryPointer(m_display, m_window, &rootW, &childW, &rx, &ry, &wx, &wy, &mask)) return false;
    *x = rx, *y = ry;
    return true;
}

void X11Window::WarpPointer(int32_t x, int32_t y, bool inWindow)
{
    // Without the focus the pointer belongs to another program and is not moved.
    if (!Exists() || !m_hasFocus) return;
    // A source window of None makes the move unconditional, and the destination window decides
    // what x and y are measured from.
    XWarpPointer(m_display, None, inWindow ? m_window : DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
    XFlush(m_display);
}

} // namespace

WindowDevice* Window_X11Device()
{
    // Made on first use and without contact to the X server, so Exists can be asked before Create
    // opens the display.
    static X11Window s_window;
    return &s_window;
}
