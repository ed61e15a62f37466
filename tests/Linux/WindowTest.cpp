// The game window's event pump on a real X display: key auto-repeat, button
// numbering, pointer position, resizing and the close message; and the null
// window, which needs no display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IO/IO_Input.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_Startup.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Option/Options.h"
#include "Platform/Thread.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Steam/Steam_Services.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"

namespace {

class GameWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // Connected first, so the server does not reset between the two.
        m_peer = runtest::OpenDisplay();
        if (!m_peer) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(CreateDesktopWindow(320, 240, "test"));
        m_window = FindOwnWindow();
        ASSERT_NE(m_window, 0u);
        // Until the window is shown: its exposure reads the pointer position.
        s_exposed = false;
        for (const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(5000);
             !s_exposed && std::chrono::steady_clock::now() < giveUpAt;)
            Pump();
        ASSERT_TRUE(s_exposed);
        IO_Clear();
        IO_Start_Step();
    }
    void TearDown() override
    {
        if (m_peer) XCloseDisplay(m_peer);
        KillGLWindow();
    }
    Window FindOwnWindow()
    {
        // The window carries this process's id; the test tool finds it so.
        Window found = 0;
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(m_peer, DefaultRootWindow(m_peer), &root, &parent, &children, &n);
        const Atom pidAtom = XInternAtom(m_peer, "_NET_WM_PID", False);
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_peer, children[i], pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success && data) {
                if (count && *reinterpret_cast<long*>(data) == static_cast<long>(getpid())) found = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }
    void Key(int type, KeySym sym, Time time)
    {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = m_peer;
        e.xkey.window = m_window;
        e.xkey.root = DefaultRootWindow(m_peer);
        e.xkey.time = time;
        e.xkey.keycode = XKeysymToKeycode(m_peer, sym);
        e.xkey.same_screen = True;
        XSendEvent(m_peer, m_window, False, 0, &e);
    }
    void Button(int type, unsigned button, int x, int y)
    {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.window = m_window;
        e.xbutton.button = button;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.same_screen = True;
        XSendEvent(m_peer, m_window, False, 0, &e);
    }
    static inline int s_closed = 0;
    static inline bool s_exposed = false;
    void Pump()
    {
        XSync(m_peer, False);
        WindowEventSink sink;
        sink.closed = [] { ++s_closed; };
        sink.exposed = [] { s_exposed = true; };
        for (int i = 0; i < 5; ++i) {
            usleep(5000);
            Window_PumpEvents(sink);
        }
    }
    Display* m_peer = nullptr;
    Window m_window = 0;
};

TEST_F(GameWindow, AHeldKeyIsOnePressAndOneRelease)
{
    Key(KeyPress, XK_a, 100);
    Key(KeyRelease, XK_a, 200);  // auto-repeat pairs: same time, same key
    Key(KeyPress, XK_a, 200);
    Key(KeyRelease, XK_a, 300);
    Key(KeyPress, XK_a, 300);
    Pump();
    IO_Start_Step();
    // A repeat pair that got through would show as a release in this step.
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_FALSE(IO_KeyReleased('A'));
    EXPECT_TRUE(IO_KeyHeld('A'));
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    Key(KeyRelease, XK_a, 400);
    Pump();
    IO_Start_Step();
    EXPECT_FALSE(IO_KeyHeld('A'));
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyReleased('A'));
}

TEST_F(GameWindow, ButtonsTwoAndThreeSwapAndSixMovesOnly)
{
    // Exposures (other windows come and go) read the real pointer: keep it
    // where the events say it is.
    XWarpPointer(m_peer, None, m_window, 0, 0, 0, 0, 10, 20);
    Button(ButtonPress, 3, 10, 20);
    Pump();
    IO_Start_Step();
    EXPECT_TRUE(IO_ButtonHeld(2));
    EXPECT_FALSE(IO_ButtonHeld(3));
    EXPECT_EQ(IO_MouseX(), 10);
    EXPECT_EQ(IO_MouseY(), 20);
    Button(ButtonPress, 2, 11, 21);
    Button(ButtonRelease, 3, 12, 22);
    XWarpPointer(m_peer, None, m_window, 0, 0, 0, 0, 30, 40);
    Button(ButtonPress, 6, 30, 40);
    Pump();
    IO_Start_Step();
    EXPECT_TRUE(IO_ButtonHeld(3));
    EXPECT_FALSE(IO_ButtonHeld(2));
    EXPECT_EQ(IO_GetLastButton(0), 3);
    EXPECT_EQ(IO_MouseX(), 30);
    EXPECT_EQ(IO_MouseY(), 40);
}

TEST_F(GameWindow, ResizeIsTrackedAndTheCloseMessageIsPassedOn)
{
    XResizeWindow(m_peer, m_window, 400, 300);
    Pump();
    EXPECT_EQ(Window_Width(), 400);
    EXPECT_EQ(Window_Height(), 300);

    const int before = s_closed;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_window;
    e.xclient.message_type = XInternAtom(m_peer, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_peer, "WM_DELETE_WINDOW", False));
    XSendEvent(m_peer, m_window, False, 0, &e);
    // Another client message is not the close message.
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_peer, "WM_TAKE_FOCUS", False));
    XSendEvent(m_peer, m_window, False, 0, &e);
    Pump();
    EXPECT_EQ(s_closed, before + 1);
}

// The pointer over the window shows the shape of the cursor value: nothing
// for -1 (and for every value while the options hide the pointer), the
// cross for -3. XFixes reads the server's cursor image; it is loaded here
// because the runner has no use for it.
TEST_F(GameWindow, CursorValuesShapeThePointerOverTheWindow)
{
    void* fixes = dlopen("libXfixes.so.3", RTLD_NOW);
    if (!fixes) GTEST_SKIP() << "no XFixes library";
    using Query = Bool (*)(Display*, int*, int*);
    using GetImage = XFixesCursorImage* (*)(Display*);
    auto queryVersion = reinterpret_cast<Query>(dlsym(fixes, "XFixesQueryVersion"));
    auto getImage = reinterpret_cast<GetImage>(dlsym(fixes, "XFixesGetCursorImage"));
    int major = 4, minor = 0;
    if (!queryVersion || !getImage || !queryVersion(m_peer, &major, &minor)) GTEST_SKIP() << "no XFixes";
    // Whether the cursor the server shows has opaque pixels (or not), with
    // the pointer over our window. Other tests share the display and move the
    // pointer or put windows over ours, so it is warped, raised and asked
    // again until the answer comes or a few seconds pass.
    const auto shows = [&](bool wantOpaque) {
        const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(3000);
        while (std::chrono::steady_clock::now() < giveUpAt) {
            XRaiseWindow(m_peer, m_window);
            XWarpPointer(m_peer, None, m_window, 0, 0, 0, 0, 100, 100);
            XSync(static_cast<Display*>(Window_Display()), False);
            XSync(m_peer, False);
            if (XFixesCursorImage* image = getImage(m_peer)) {
                int n = 0;
                for (int i = 0; i < image->width * image->height; ++i) n += (image->pixels[i] >> 24) != 0;
                XFree(image);
                if ((n > 0) == wantOpaque) return true;
            }
            usleep(50000);
        }
        return false;
    };
    EXPECT_EQ(GetWindowCursor(), 0);
    SetWindowCursor(-1);
    EXPECT_EQ(GetWindowCursor(), -1);
    EXPECT_TRUE(shows(false));
    SetWindowCursor(-3);
    EXPECT_TRUE(shows(true));
    SetWindowCursor(1);
    SetWindowCursor(-23);
    EXPECT_EQ(GetWindowCursor(), -3);
    g_OptionFlags.showCursor = false;
    SetWindowCursor(-4);
    g_OptionFlags.showCursor = true;
    EXPECT_EQ(GetWindowCursor(), -1);
    EXPECT_TRUE(shows(false));
    // Never closed: the display keeps the extension's hooks until it closes.
}

TEST_F(GameWindow, F11TogglesFullscreenWhenTheGameAllowsIt)
{
    g_GameHeader = GameHeader();
    g_GameHeader.infoFlags = 0;
    Key(KeyPress, XK_F11, 10);
    Key(KeyRelease, XK_F11, 11);
    Pump();
    EXPECT_FALSE(GetFullscreen());
    g_GameHeader.infoFlags = 0x80;
    Key(KeyPress, XK_F11, 20);
    Key(KeyRelease, XK_F11, 21);
    Pump();
    EXPECT_TRUE(GetFullscreen());
    Key(KeyPress, XK_F11, 30);
    Key(KeyRelease, XK_F11, 31);
    Pump();
    EXPECT_FALSE(GetFullscreen());
    g_GameHeader = GameHeader();
}

TEST_F(GameWindow, LosingTheFocusToAnotherWindowRegistersAPauseForOneFrame)
{
    // No window holds the focus meanwhile: with the focus following the
    // pointer, windows of other tests coming and going under it would send
    // this window focus events of the server's own between the sent ones.
    XSetInputFocus(m_peer, None, RevertToNone, CurrentTime);
    XSync(m_peer, False);
    for (int i = 0; i < 5; ++i) Pump();
    XEvent e{};
    e.xfocus.type = FocusIn;
    e.xfocus.window = m_window;
    XSendEvent(m_peer, m_window, False, 0, &e);
    Pump();
    EXPECT_TRUE(Window_HasFocus());
    // The input focus itself stays elsewhere: no window of this test has it.
    e.xfocus.type = FocusOut;
    XSendEvent(m_peer, m_window, False, 0, &e);
    Pump();
    EXPECT_FALSE(Window_HasFocus());
    testing::internal::CaptureStdout();
    PerFrameUpdate();
    PerFrameUpdate();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(runtest::CountOf(out, "Pause event has been registered for this frame\n"), 1) << out;
    XSetInputFocus(m_peer, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(m_peer, False);
}

// A second client that plays the player: waits for a window of the given
// title and clicks into it.
struct Clicker {
    const char* title;
    int x, y;
    bool closeGameWindow = false;
    std::atomic<bool> clicked{false};

    static Window FindByName(Display* d, const char* title)
    {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
        for (unsigned i = 0; i < n && !found; ++i) {
            // Windows of other test processes may carry the same title.
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            bool ours = false;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success && data) {
                ours = count && *reinterpret_cast<long*>(data) == static_cast<long>(getpid());
                XFree(data);
            }
            char* name = nullptr;
            if (ours && XFetchName(d, children[i], &name) && name) {
                if (strcmp(name, title) == 0) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }
    static void* Run(Thread* t)
    {
        Clicker* c = static_cast<Clicker*>(t->argument);
        Display* d = runtest::OpenDisplay();
        const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(5000);
        while (d && !c->clicked && std::chrono::steady_clock::now() < giveUpAt) {
            if (Window w = FindByName(d, c->title)) {
                XEvent e{};
                if (c->closeGameWindow) {
                    e.xclient.type = ClientMessage;
                    e.xclient.window = static_cast<Window>(Window_Handle());
                    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
                    XSendEvent(d, e.xclient.window, False, 0, &e);
                } else {
                    // A dialog button answers on its release.
                    e.xbutton.window = w;
                    e.xbutton.button = 1;
                    e.xbutton.x = c->x;
                    e.xbutton.y = c->y;
                    for (int type : {ButtonPress, ButtonRelease}) {
                        e.xbutton.type = type;
                        XSendEvent(d, w, False, 0, &e);
                    }
                }
                XFlush(d);
                c->clicked = true;
            }
            SleepMs(20);
        }
        if (d) XCloseDisplay(d);
        return nullptr;
    }
};

class Dialogs : public GameWindow {
protected:
    // Runs show() while a clicker answers the dialog.
    template <typename Show>
    void Answer(Clicker& clicker, Show show)
    {
        Thread t;
        ASSERT_TRUE(Thread::Start(&t, Clicker::Run, &clicker, "clicker", 0));
        show();
        Thread::Join(&t);
        EXPECT_TRUE(clicker.clicked);
        EXPECT_FALSE(Dialog_IsOpen());
    }
};

TEST_F(Dialogs, CodeErrorDialogAbortsOrIgnores)
{
    g_RunningFlag = true;
    // Abort: 100 x 40 at 30 from the left, 50 from the bottom of 800 x 640;
    // Ignore beside it at 150.
    Clicker abort{"Code Error...", 40, 600};
    Answer(abort, [] { EXPECT_TRUE(ShowCodeErrorDialog("Oops\nsecond line", true)); });
    Clicker ignore{"Code Error...", 160, 600};
    Answer(ignore, [] { EXPECT_FALSE(ShowCodeErrorDialog("Oops", true)); });
    // Without can-ignore there is no Ignore button: a click there does nothing
    // and closing the game window ends the wait with abort.
    Clicker close{"Code Error...", 160, 600, true};
    Answer(close, [] { EXPECT_TRUE(ShowCodeErrorDialog("Fatal", false)); });
    EXPECT_FALSE(g_RunningFlag);
}

TEST_F(Dialogs, MessageDialogWaitsForOk)
{
    g_GameHeader = GameHeader();
    // OK: 100 x 40, centred, 50 from the bottom of 480 x 240.
    Clicker ok{g_GameHeader.displayName, 240, 210};
    testing::internal::CaptureStdout();
    Answer(ok, [] { ShowMessage("Failed to define the constants."); });
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("ShowMessage:"), std::string::npos);
}

TEST(MessageWithoutWindow, IsLogged)
{
    testing::internal::CaptureStdout();
    ShowMessage("Unable to find game!!: x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ShowMessage: Unable to find game!!: x\n");
}

TEST(GameWindowSize, AnOversizedWindowFallsBackToTheDefaultSize)
{
    Display* keep = runtest::OpenDisplay();
    if (!keep) GTEST_SKIP() << "no X display";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(CreateDesktopWindow(100000, 70000, "big"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Window_Width(), 800);
    EXPECT_EQ(Window_Height(), 480);
    EXPECT_NE(out.find("Error: window size 100000x70000 is too large"), std::string::npos) << out;
    KillGLWindow();
    XCloseDisplay(keep);
}

// "DisplayName" of the options is the caption, whatever it looks like; the
// window always opens on the display of the environment.
TEST(GameWindowCaption, TheOptionsDisplayNameNamesTheWindowNotTheDisplay)
{
    Display* peer = runtest::OpenDisplay();
    if (!peer) GTEST_SKIP() << "no X display";
    const char* environment = getenv("DISPLAY");
    ASSERT_NE(environment, nullptr);
    struct Case {
        const char* option;  // null: no "DisplayName" in the options
        const char* caption;
    };
    const Case cases[] = {{"My Game", "My Game"}, {"127.0.0.1:37", "127.0.0.1:37"}, {":5", ":5"}, {nullptr, "header"}};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        Window_SetDisplayName(c.option);
        const bool created = CreateDesktopWindow(320, 240, "header");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(created) << out;
        // Null when an earlier test left another window device selected.
        ASSERT_NE(Window_Display(), nullptr);
        EXPECT_STREQ(DisplayString(static_cast<Display*>(Window_Display())), environment);
        char* name = nullptr;
        ASSERT_TRUE(XFetchName(peer, static_cast<Window>(Window_Handle()), &name) && name);
        EXPECT_STREQ(name, c.caption);
        XFree(name);
        KillGLWindow();
    }
    XCloseDisplay(peer);
}

// The size checks are the runner's, whichever window device is in use.
TEST(NullWindow, TakesTheCheckedSizeAndNeverDeliversAnEvent)
{
    Window_SetDevice(Window_NullDevice());
    struct Case {
        int32_t width, height;
        int32_t expectWidth, expectHeight;
        bool tooLarge;
    };
    const Case cases[] = {
        {320, 240, 320, 240, false}, {0, -5, 800, 480, false}, {100000, 70000, 800, 480, true}, {16384, 1, 16384, 1, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(CreateDesktopWindow(c.width, c.height, "null"));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Window_Exists());
        EXPECT_EQ(Window_Width(), c.expectWidth) << c.width;
        EXPECT_EQ(Window_Height(), c.expectHeight) << c.height;
        EXPECT_EQ(out.find("is too large") != std::string::npos, c.tooLarge) << out;
        KillGLWindow();
        EXPECT_FALSE(Window_Exists());
    }
    ASSERT_TRUE(CreateDesktopWindow(320, 240, "null"));
    static int s_events = 0;
    WindowEventSink sink;
    sink.exposed = [] { ++s_events; };
    sink.closed = [] { ++s_events; };
    Window_PumpEvents(sink);
    Window_PumpModalEvents(sink);
    Window_SwapBuffers();
    EXPECT_EQ(s_events, 0);
    EXPECT_EQ(Window_Display(), nullptr);
    // No display for a dialog: the message goes to the log.
    testing::internal::CaptureStdout();
    ShowMessage("no dialog here");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ShowMessage: no dialog here\n");
    KillGLWindow();
    Window_SetDevice(nullptr);
}

} // namespace
