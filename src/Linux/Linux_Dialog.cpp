#include "Linux/Linux_Dialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Linux/Linux_Window.h"

namespace {
struct DialogState {
    Window window = 0;
    GC gc = nullptr;
    int32_t width = 0, height = 0;
    std::vector<std::string> lines;
    struct Button {
        std::string label;
        int32_t x;
        int32_t id;
    };
    std::vector<Button> buttons;
    int32_t result = -1;
    Atom deleteAtom = 0;
};
DialogState s_dialog;

constexpr int32_t kButtonWidth = 100;
constexpr int32_t kButtonHeight = 40;
constexpr int32_t kButtonBottom = 50;
constexpr int32_t kLineHeight = 14;
constexpr int32_t kMargin = 12;
constexpr size_t kLineChars = 120;

std::vector<std::string> SplitLines(const char* text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r') continue;
        if (*p == '\n' || line.size() >= kLineChars) {
            lines.push_back(line);
            line.clear();
            if (*p == '\n') continue;
        }
        line.push_back(*p == '\t' ? ' ' : *p);
    }
    lines.push_back(line);
    return lines;
}
} // namespace

bool Dialog_IsOpen() { return s_dialog.window != 0; }
unsigned long Dialog_Window() { return s_dialog.window; }
int32_t Dialog_Result() { return s_dialog.result; }

bool Dialog_Open(const char* title, const char* text, int32_t width, int32_t height, const DialogButton* buttons,
                 int32_t buttonCount)
{
    Display* d = static_cast<Display*>(Window_Display());
    if (!d) return false;
    Dialog_Close();
    const int screen = DefaultScreen(d);
    s_dialog.window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height), 0, BlackPixel(d, screen), WhitePixel(d, screen));
    if (!s_dialog.window) return false;
    XStoreName(d, s_dialog.window, title);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, s_dialog.window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSetTransientForHint(d, s_dialog.window, static_cast<Window>(Window_Handle()));
    XSelectInput(d, s_dialog.window, ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
    s_dialog.deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, s_dialog.window, &s_dialog.deleteAtom, 1);
    s_dialog.gc = XCreateGC(d, s_dialog.window, 0, nullptr);
    XSetForeground(d, s_dialog.gc, BlackPixel(d, screen));
    s_dialog.width = width;
    s_dialog.height = height;
    s_dialog.lines = SplitLines(text);
    s_dialog.buttons.clear();
    for (int32_t i = 0; i < buttonCount; ++i) s_dialog.buttons.push_back({buttons[i].label, buttons[i].x, buttons[i].id});
    s_dialog.result = -1;
    XMapRaised(d, s_dialog.window);
    XFlush(d);
    return true;
}

void Dialog_Close()
{
    Display* d = static_cast<Display*>(Window_Display());
    if (s_dialog.window && d) {
        if (s_dialog.gc) XFreeGC(d, s_dialog.gc);
        XDestroyWindow(d, s_dialog.window);
        XFlush(d);
    }
    s_dialog.window = 0;
    s_dialog.gc = nullptr;
}

void DialogRedraw()
{
    Display* d = static_cast<Display*>(Window_Display());
    if (!s_dialog.window || !d) return;
    XClearWindow(d, s_dialog.window);
    int32_t y = kMargin + kLineHeight;
    const int32_t textBottom = s_dialog.height - kButtonBottom - kButtonHeight - kMargin;
    for (const std::string& line : s_dialog.lines) {
        if (y > textBottom) break;
        XDrawString(d, s_dialog.window, s_dialog.gc, kMargin, y, line.c_str(), static_cast<int>(line.size()));
        y += kLineHeight;
    }
    const int32_t top = s_dialog.height - kButtonBottom - kButtonHeight;
    for (const DialogState::Button& b : s_dialog.buttons) {
        XDrawRectangle(d, s_dialog.window, s_dialog.gc, b.x, top, kButtonWidth, kButtonHeight);
        XDrawString(d, s_dialog.window, s_dialog.gc, b.x + 10, top + kButtonHeight / 2 + 5, b.label.c_str(),
                    static_cast<int>(b.label.size()));
    }
    XFlush(d);
}

void DialogHandleEvent(_XEvent* event)
{
    XEvent* e = reinterpret_cast<XEvent*>(event);
    switch (e->type) {
    case Expose:
        if (e->xexpose.count == 0) DialogRedraw();
        break;
    case ButtonPress: {
        const int32_t top = s_dialog.height - kButtonBottom - kButtonHeight;
        for (const DialogState::Button& b : s_dialog.buttons) {
            if (e->xbutton.x >= b.x && e->xbutton.x < b.x + kButtonWidth && e->xbutton.y >= top &&
                e->xbutton.y < top + kButtonHeight) {
                s_dialog.result = b.id;
                Dialog_Close();
                return;
            }
        }
        break;
    }
    case ClientMessage:
        if (static_cast<Atom>(e->xclient.data.l[0]) == s_dialog.deleteAtom) {
            s_dialog.result = -1;
            Dialog_Close();
        }
        break;
    default:
        break;
    }
}
