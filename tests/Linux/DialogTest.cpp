// The dialog box driven by X events of the kind the server sends it (keys,
// presses and releases, the window manager's close), and the asynchronous
// dialog requests: their order on screen and the maps their events carry.
// Label wrapping is checked without a display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <string>

#include "IO/LoadSaveFOpen.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_InputQuery.h"
#include "Linux/Linux_Window.h"
#include "Object/Object_EventType.h"
#include "Platform/Mutex.h"
#include "Support/Support_DsMap.h"
#include "support/RunnerInstall.h"

namespace {

// Every key of a delivered map as text; reals print without a fraction.
using MapText = std::map<std::string, std::string>;
std::vector<MapText> s_events;

MapText ReadMap(int32_t handle)
{
    MapText out;
    CDS_Map* m = GetDsMap(handle);
    if (!m) return out;
    for (const char* key : {"id", "status", "result", "value", "username", "password"}) {
        RValue k;
        k.pRefString = RefString::Create(key);
        k.flags = 0;
        k.kind = VALUE_STRING;
        if (CDS_MapEntry* e = m->Find(&k)) {
            out[key] = e->value.Kind() == VALUE_STRING ? std::string(e->value.pRefString->text)
                                                       : std::to_string(static_cast<long long>(e->value.val));
        }
        FreeValue(&k);
    }
    return out;
}

class DialogBox : public testing::Test {
protected:
    void SetUp() override
    {
        m_hooks = g_AsyncRequestHooks;
        g_AsyncRequestHooks.deliverEvent = [](int32_t subtype) {
            EXPECT_EQ(subtype, kAsyncDialog);
            s_events.push_back(ReadMap(g_AsyncLoadMap));
        };
        s_events.clear();
    }
    void TearDown() override
    {
        DropAsyncRequests();
        g_AsyncRequestHooks = m_hooks;
        if (Window_Exists()) KillGLWindow();
        if (m_peer) XCloseDisplay(m_peer);
    }
    // A game window for the dialogs to open beside.
    bool OpenWindow()
    {
        m_peer = runtest::OpenDisplay();
        return m_peer && CreateDesktopWindow(320, 240, "dialogs");
    }
    XEvent Event(int type)
    {
        XEvent e{};
        e.type = type;
        e.xany.display = static_cast<Display*>(Window_Display());
        e.xany.window = Dialog_Window();
        return e;
    }
    void Press(int type, int x, int y)
    {
        XEvent e = Event(type);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = 1;
        DialogHandleEvent(&e);
    }
    void Click(int x, int y)
    {
        Press(ButtonPress, x, y);
        Press(ButtonRelease, x, y);
    }
    void Type(const std::string& keys)
    {
        for (char c : keys) Key(c == '\b' ? XK_BackSpace : static_cast<KeySym>(c));
    }
    void Key(KeySym sym)
    {
        XEvent e = Event(KeyPress);
        e.xkey.keycode = XKeysymToKeycode(static_cast<Display*>(Window_Display()), sym);
        DialogHandleEvent(&e);
    }
    void CloseByWindowManager()
    {
        Display* d = static_cast<Display*>(Window_Display());
        XEvent e = Event(ClientMessage);
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        DialogHandleEvent(&e);
    }

    AsyncRequestHooks m_hooks;
    Display* m_peer = nullptr;
};

// The question's buttons: "YES" (or "OK") left, "NO" (or "Cancel") right.
constexpr int kLeftX = 120 - 50 + 10, kRightX = 360 - 50 + 10, kAnswerY = 240 - 60 + 10;
constexpr int kMessageOkX = 240, kMessageOkY = 240 - 50 + 10;

TEST_F(DialogBox, MessagesQueuedTogetherAreShownOneAfterAnother)
{
    if (!OpenWindow()) GTEST_SKIP() << "no X display";
    const int32_t a = DialogRequest_Message("cap", "first");
    const int32_t b = DialogRequest_Message("cap", "second");
    const int32_t c = DialogRequest_Message("cap", "third");
    for (int32_t id : {a, b, c}) {
        ASSERT_TRUE(Dialog_IsOpen());
        EXPECT_EQ(DialogQueue_ShownId(), id);
        Click(kMessageOkX, kMessageOkY);
        EXPECT_FALSE(Dialog_IsOpen());
        ProcessHTTPRequests();  // delivers, then opens the next
    }
    ASSERT_EQ(s_events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s_events[i], (MapText{{"id", std::to_string(a + static_cast<int32_t>(i))}, {"status", "1"}}));
    }
    EXPECT_EQ(DialogQueue_Count(), 0);
}

TEST_F(DialogBox, AnswersReachTheEventMapAsTheirKindGivesThem)
{
    if (!OpenWindow()) GTEST_SKIP() << "no X display";
    // A question closed by the window manager.
    const int32_t q = DialogRequest_Question("cap", "sure?");
    CloseByWindowManager();
    ProcessHTTPRequests();
    // Digits then letters typed after the default: the number of the digits.
    const int32_t n = DialogRequest_Input("cap", "how many?", "1");
    Type("2ab");
    Click(kLeftX, kAnswerY);
    ProcessHTTPRequests();
    // Letters only, with a BackSpace on the way.
    const int32_t l = DialogRequest_Input("cap", "how many?", "");
    Type("\bxy\bz");
    Click(kLeftX, kAnswerY);
    ProcessHTTPRequests();
    // Cancel hands back nothing of the text.
    const int32_t c = DialogRequest_Input("cap", "name?", "kept");
    Click(kRightX, kAnswerY);
    ProcessHTTPRequests();
    // A login: the user name's length plus one as the status.
    const int32_t g = DialogRequest_Login("bob", "pw");
    Type("1");  // into the user name, the first field
    Click(kLeftX, kAnswerY);
    ProcessHTTPRequests();
    const int32_t x = DialogRequest_Login("bob", "pw");
    Click(kRightX, kAnswerY);
    ProcessHTTPRequests();
    ASSERT_EQ(s_events.size(), 6u);
    const auto id = [](int32_t v) { return std::to_string(v); };
    EXPECT_EQ(s_events[0], (MapText{{"id", id(q)}, {"result", ""}, {"value", "0"}, {"status", "0"}}));
    EXPECT_EQ(s_events[1], (MapText{{"id", id(n)}, {"result", "12ab"}, {"value", "12"}, {"status", "1"}}));
    EXPECT_EQ(s_events[2], (MapText{{"id", id(l)}, {"result", "xz"}, {"value", "0"}, {"status", "1"}}));
    EXPECT_EQ(s_events[3], (MapText{{"id", id(c)}, {"result", ""}, {"value", "0"}, {"status", "0"}}));
    EXPECT_EQ(s_events[4], (MapText{{"id", id(g)}, {"username", "bob1"}, {"password", "pw"}, {"status", "5"}}));
    EXPECT_EQ(s_events[5], (MapText{{"id", id(x)}, {"username", ""}, {"password", ""}, {"status", "0"}}));
}

TEST_F(DialogBox, ButtonsAnswerOnlyWhenPressedAndReleasedOnThem)
{
    if (!OpenWindow()) GTEST_SKIP() << "no X display";
    DialogRequest_Question("cap", "sure?");
    Press(ButtonPress, kLeftX, kAnswerY);
    Press(ButtonRelease, 5, 5);  // released away from every widget
    XEvent away = Event(MotionNotify);
    away.xmotion.x = 5;
    away.xmotion.y = 5;
    DialogHandleEvent(&away);  // leaving the button lets it go
    Press(ButtonRelease, kLeftX, kAnswerY);
    EXPECT_TRUE(Dialog_IsOpen());
    Click(kLeftX, kAnswerY);
    EXPECT_FALSE(Dialog_IsOpen());
    ProcessHTTPRequests();
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0]["result"], "1");
}

TEST_F(DialogBox, AFullTextFieldTakesNoMoreAndAnEmptyOneIgnoresBackSpace)
{
    if (!OpenWindow()) GTEST_SKIP() << "no X display";
    const std::string full(kDialogFieldLimit, 'a');
    DialogRequest_Input("cap", "text", full.c_str());
    Type("b");
    EXPECT_EQ(std::string(Dialog_TextBuffer()), full);
    Type("\b");
    EXPECT_EQ(strlen(Dialog_TextBuffer()), static_cast<size_t>(kDialogFieldLimit - 1));
    Click(kRightX, kAnswerY);
    ProcessHTTPRequests();
    DialogRequest_Input("cap", "text", "");
    Type("\b\b");
    EXPECT_EQ(std::string(Dialog_TextBuffer()), "");
    // A default longer than the buffer keeps its first 8,193 characters.
    Dialog_SetTextBuffer(std::string(9000, 'c').c_str());
    EXPECT_EQ(strlen(Dialog_TextBuffer()), 8193u);
}

// A blocking dialog a script asks for while an asynchronous request's dialog
// waits for its answer borrows the box: once it is answered (here at once, the
// game not running), the waiting dialog is back with what was typed into it,
// and its answer still reaches the game.
TEST_F(DialogBox, ABlockingDialogGivesBackTheWaitingOneAsItWas)
{
    if (!OpenWindow()) GTEST_SKIP() << "no X display";
    // Each blocking dialog gives the text it answers with ("" for none).
    struct Case {
        const char* name;
        std::string (*block)();
        const char* answer;
    } cases[] = {
        {"message", [] { return std::string(DialogShowMessage("cap", "blocking", nullptr, true) ? "" : "-"); }, ""},
        {"question", [] { return std::to_string(DialogQuestion("cap", "blocking?")); }, "0"},
        {"string", [] {
             std::string out;
             DialogGetString("cap", "blocking", "other", &out);
             return out;
         }, "other"},
        {"error", [] { return std::string(DialogShowCodeError("blocking", nullptr, true) ? "" : "-"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_events.clear();
        const int32_t id = DialogRequest_Input("cap", "name?", "ab");
        Type("c");
        EXPECT_EQ(c.block(), c.answer);
        ASSERT_TRUE(Dialog_IsOpen());
        EXPECT_EQ(DialogQueue_ShownId(), id);
        Type("d");
        Click(kLeftX, kAnswerY);
        EXPECT_FALSE(Dialog_IsOpen());
        ProcessHTTPRequests();
        ASSERT_EQ(s_events.size(), 1u);
        EXPECT_EQ(s_events[0],
                  (MapText{{"id", std::to_string(id)}, {"result", "abcd"}, {"value", "0"}, {"status", "1"}}));
    }
}

TEST(DialogWithoutWindow, AsynchronousRequestsAreAnsweredAsCancelled)
{
    ASSERT_FALSE(Window_Exists());
    const AsyncRequestHooks saved = g_AsyncRequestHooks;
    s_events.clear();
    g_AsyncRequestHooks.deliverEvent = [](int32_t) { s_events.push_back(ReadMap(g_AsyncLoadMap)); };
    testing::internal::CaptureStdout();
    const int32_t q = DialogRequest_Question("cap", "sure?");
    const int32_t m = DialogRequest_Message("cap", "hello");
    ProcessHTTPRequests();
    ProcessHTTPRequests();
    const std::string out = testing::internal::GetCapturedStdout();
    g_AsyncRequestHooks = saved;
    EXPECT_NE(out.find("show_question_async: no window to show the dialog; answered as cancelled\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(s_events.size(), 2u);
    EXPECT_EQ(s_events[0], (MapText{{"id", std::to_string(q)}, {"result", ""}, {"value", "0"}, {"status", "0"}}));
    EXPECT_EQ(s_events[1], (MapText{{"id", std::to_string(m)}, {"status", "0"}}));
}

// Lines as "x:text|" for a label at x on a dialog of the given width.
TEST(DialogLabels, LongTextsWrapAtSpacesCommasAndFullStops)
{
    struct Case {
        const char* text;
        int x;
        bool centred;
        int width;
        const char* lines;
    } cases[] = {
        // 480 - 40 = 440 pixels: 48 characters a line.
        {"short", 20, false, 480, "20:short|"},
        {"a line\nthat fits", 20, false, 480, "20:a line\nthat fits|"},
        {"one two three", 20, false, 134, "20:one two |20:three|"},  // 10 characters
        {"a,b.c d", 20, false, 80, "20:a,b.|20:c d|"},               // 4 characters
        {"abcdefghij", 20, false, 80, "20:abcd|20:efgh|20:ij|"},
        {"ab\r\n\ncdefgh", 20, false, 80, "20:ab|20:cdef|20:gh|"},
        // Centred lines each centred on their own in (W - n x 9) / 2.
        {"one two three", 240, true, 130, "29:one two |42:three|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dialog_WrapForTest(c.text, c.x, 9 * static_cast<int32_t>(strlen(c.text)), c.centred, c.width),
                  c.lines)
            << c.text;
    }
}

} // namespace
