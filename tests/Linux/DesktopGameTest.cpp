// The desktop built-ins on the real runner: the clipboard travels through
// the X selection both ways with another X client, the device id that the
// game reads is not the machine id, and a URL that looks like an option never
// reaches the opener; the OS variables read as this platform's.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/GameText.h"
#include "support/OwnDisplay.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Say;
using runtest::Str;

// Builds assembly text that runs body when the call's result is not 0: the result is compared with
// 0 and bf jumps to the label behind body when they are equal.
std::string If(const std::string& call, const std::string& body)
{
    // The counter gives each block its own label, if0, if1 and so on, so that several blocks can
    // be joined into one code entry, as the step code does.
    static int n = 0;
    const std::string label = "if" + std::to_string(n++);
    return call + "push.i.e 0\nset.i.v ne\nbf " + label + "\n" + body + label + ":\n";
}

// Asks the CLIPBOARD owner for UTF-8 text as a separate client would.
std::string ReadClipboard(Display* d, Window w)
{
    // The owner of the selection is asked to write its text, converted to UTF-8, into the property
    // TEST_CLIP on w, and then to report with a SelectionNotify event.
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom prop = XInternAtom(d, "TEST_CLIP", False);
    XConvertSelection(d, clipboard, utf8, prop, w, CurrentTime);
    XFlush(d);
    XEvent e;
    const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(4000);
    while (std::chrono::steady_clock::now() < giveUpAt) {
        // This check returns at once when no such event is queued, so an owner that never answers
        // cannot hold the loop beyond its time limit.
        if (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
            // None for the property is how an owner declines the conversion; the marker keeps that
            // apart from an empty text and from no answer at all.
            if (e.xselection.property == None) return "<refused>";
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // The length is counted in units of four bytes, so up to 16384 bytes are read; True
            // deletes the property once it has been read to its end.
            XGetWindowProperty(d, w, prop, 0, 4096, True, AnyPropertyType, &type, &format, &count, &after, &data);
            std::string text = data ? std::string(reinterpret_cast<char*>(data), count) : "";
            if (data) XFree(data);
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<no answer>";
}

// Owns CLIPBOARD with text and answers requests until one was served.
bool ServeClipboard(Display* d, Window w, const std::string& text, const std::string& whileRunning)
{
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // Ownership is taken before the command starts, so that the paste it triggers is directed to
    // this client.
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XFlush(d);
    // The command runs in the background because the game's request has to be answered by the loop
    // below while the keys are still being sent. The status is therefore that of starting it, not
    // of xdotool itself.
    if (std::system((whileRunning + " &").c_str()) != 0) return false;
    const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(5000);
    while (std::chrono::steady_clock::now() < giveUpAt) {
        XEvent e;
        while (XPending(d)) {
            XNextEvent(d, &e);
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = r.requestor;
            reply.selection = r.selection;
            reply.target = r.target;
            reply.time = r.time;
            // The reply begins as a refusal and gets a property only for UTF-8. A request for
            // another target is answered with None and the loop goes on waiting.
            reply.property = None;
            if (r.target == utf8) {
                // The text has to be in the requestor's property before the notification goes out,
                // since the requestor reads it on that event.
                XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
                reply.property = r.property;
            }
            XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(d);
            if (r.target == utf8) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DesktopGame, ClipboardDeviceIdAndUrlsBehaveSafelyOnTheRealRunner)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    toolkit::PackageBuilder b;
    for (const char* name : {"os_type", "os_device", "os_browser", "browser_width", "browser_height"})
        b.DeclareBuiltin(name);
    const int room = b.AddRoom({"rm", "", false, 320, 240, 60});
    const int obj = b.AddObject("obj_desk");
    const std::string info = "info";
    // The order of these prints is what the checks at the end rely on: the udid comes directly
    // after the clipboard text, and "ready" comes last, so the other client starts only when the
    // clipboard has been set.
    b.AddCode("c_create",
              Do(Call("clipboard_set_text", {Str("from the game")})) + Print(Call("clipboard_has_text", {})) +
                  Print(Call("clipboard_get_text", {})) +
                  runtest::Set(info, Call("os_get_info", {})) +
                  Print(Call("ds_map_find_value", {runtest::Var(info), Str("udid")})) +
                  Print(Call("ds_map_find_value", {runtest::Var(info), Str("is64bit")})) +
                  Print(Call("url_open", {Str("-x:--help")})) + runtest::SayVar("builtin.$os_type$") +
                  runtest::SayVar("builtin.$os_device$") + runtest::SayVar("builtin.$os_browser$") + Say("ready"));
    std::string step;
    // 'G' is the key code for the g that xdotool presses later. The clipboard is read again only
    // on that press, when the test's client owns the selection.
    step += If(Call("keyboard_check_pressed", {Int('G')}),
               Say("<clip>") + Print(Call("clipboard_get_text", {})) +
                   runtest::SayVar("builtin.$browser_width$") + runtest::SayVar("builtin.$browser_height$"));
    step += If(Call("keyboard_check_pressed", {Int(27)}), Say("bye") + Do(Call("game_end", {})));
    b.AddCode("c_step", step);
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    b.AddEvent(obj, EventType::Step, 0, "c_step");
    b.AddRoomInstance(room, obj, 0, 0);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);

    const runtest::OwnDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
    runtest::RunOptions o;
    o.timeoutMs = 40000;
    o.environment.push_back({"DISPLAY", display.name()});
    o.actAfter = "ready\n";
    // Filled by the action while the game runs and compared after Run has returned, so it must
    // outlive the lambda that holds a reference to it.
    std::string served;
    o.action = [&display, &served](int pid) {
        Display* d = XOpenDisplay(display.name().c_str());
        // A failed ASSERT inside the lambda leaves only the lambda; the checks after Run are still
        // carried out.
        ASSERT_NE(d, nullptr);
        const unsigned long game = runtest::WindowOfProcess(d, pid);
        ASSERT_NE(game, 0u);
        // The window is never mapped. It only serves as the requestor that receives the property
        // and later as the owner of the selection.
        const Window mine = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        // The game's text must be read first, because ServeClipboard takes the selection away from
        // the game.
        served = ReadClipboard(d, mine);
        // The key is held for half a second to give the game's step event time to see the press.
        const std::string xdo = "DISPLAY=" + display.name() + " xdotool windowfocus " + std::to_string(game) +
                                " sleep 0.2 keydown g sleep 0.5 keyup g";
        EXPECT_TRUE(ServeClipboard(d, mine, "from the test", xdo));
        XDestroyWindow(d, mine);
        XCloseDisplay(d);
    };
    // Escape once the game has read the clipboard.
    o.then.push_back({"<clip>\n", [&display](int pid) {
                          // A connection of its own is opened here, as the first action closes the
                          // one it used.
                          Display* d = XOpenDisplay(display.name().c_str());
                          ASSERT_NE(d, nullptr);
                          const unsigned long game = runtest::WindowOfProcess(d, pid);
                          XCloseDisplay(d);
                          const std::string quit = "DISPLAY=" + display.name() + " xdotool windowfocus " +
                                                   std::to_string(game) + " sleep 0.2 keydown Escape sleep 0.5 keyup Escape";
                          EXPECT_EQ(std::system(quit.c_str()), 0);
                      }});
    const runtest::RunResult r = install.Run({"-headless"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(served, "from the game");
    // In the third and fourth entries, 0 is the result of url_open, 6 is os_type and the two -1
    // are os_device and os_browser. The lone "1" before them is is64bit, and 320 and 240 are the
    // browser size, equal to the room's.
    runtest::ExpectInOrder(r.out, {"1\nfrom the game\n", "1\n", "url_open: refused", "0\n6\n-1\n-1\nready\n",
                                   "<clip>\nfrom the test\n320\n240\n", "bye\n"});
    // The game sees a 40-digit keyed hash, never the machine id itself.
    std::string machineId;
    // Without the file there is nothing to compare with, and the checks on the id are left out.
    if (runtest::FileBytes("/etc/machine-id") != "<missing>") machineId = runtest::FileBytes("/etc/machine-id");
    if (!machineId.empty()) {
        const size_t at = r.out.find("from the game\n");
        ASSERT_NE(at, std::string::npos);
        // "from the game" and its line break are 14 characters, so the udid's 40 digits start
        // right behind them.
        const std::string udid = r.out.substr(at + 14, 40);
        EXPECT_EQ(udid.find_first_not_of("0123456789abcdef"), std::string::npos) << r.out;
        // Cutting to 32 characters drops the file's line break, which would otherwise keep the
        // search from finding the id inside a longer line.
        EXPECT_EQ(r.out.find(machineId.substr(0, 32)), std::string::npos) << r.out;
    }
}

} // namespace
