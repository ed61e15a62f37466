// The dialog built-ins on the real runner, answered by a player played by
// xdotool: a blocking question and text input, then an asynchronous message
// whose answer arrives as the dialog event with its map.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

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
using runtest::Var;

// The process's shown dialog of that name (the game names each dialog
// through its caption, which names the game window too: the dialog is the
// one that stands for another); 0 when none came within the time limit.
Window WaitForDialog(Display* d, int pid, const char* name)
{
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
    while (std::chrono::steady_clock::now() < giveUpAt) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                   &data) != Success || !data)
                continue;
            const bool ours = count && *reinterpret_cast<long*>(data) == pid;
            XFree(data);
            XWindowAttributes a;
            Window owner = 0;
            char* title = nullptr;
            if (ours && XGetTransientForHint(d, children[i], &owner) && XGetWindowAttributes(d, children[i], &a) &&
                a.map_state == IsViewable &&
                XFetchName(d, children[i], &title) && title) {
                if (strcmp(title, name) == 0) found = children[i];
                XFree(title);
            }
        }
        if (children) XFree(children);
        if (found) return found;
        usleep(20000);
    }
    return 0;
}

// Answers the dialog of that name: keys typed into it, then a click at x, y.
void Answer(Display* d, const std::string& display, int pid, const char* name, const std::string& keys, int x, int y)
{
    const Window w = WaitForDialog(d, pid, name);
    ASSERT_NE(w, 0u) << name;
    const std::string win = std::to_string(w);
    // Keys go to the dialog's window itself: without a window manager the
    // input focus is nothing to rely on.
    const std::string cmd = "DISPLAY=" + display + " xdotool " +
                            (keys.empty() ? "" : "key --window " + win + " " + keys + " ") + "mousemove --window " +
                            win + " " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::vector<uint8_t> DialogGame()
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("async_load");
    const int obj = b.AddObject("obj_ask");
    b.AddCode("c_create", "push.i.e 0\nconv.i.v\npop.v.v global.$n$\n");
    std::string step = "push.v global.$n$\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v global.$n$\n";
    step += "push.v global.$n$\npush.i.e 5\nconv.i.v\nset.v.v eq\nbf later\n" + Say("ready") +
            Do(Call("window_set_caption", {Str("first")})) + Print(Call("show_question", {Str("Proceed?")})) +
            Do(Call("window_set_caption", {Str("second")})) + Print(Call("get_string", {Str("Name?"), Str("x")})) +
            Do(Call("window_set_caption", {Str("third")})) + Print(Call("show_message_async", {Str("done")})) +
            "later:\n";
    b.AddCode("c_step", step);
    const std::string m = Var("m");
    b.AddCode("c_dialog", "push.v builtin.$async_load$\npop.v.v global.$m$\n" + Say("answered") +
                              Print(Call("ds_map_find_value", {m, Str("id")})) +
                              Print(Call("ds_map_find_value", {m, Str("status")})) + Do(Call("game_end", {})));
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    b.AddEvent(obj, EventType::Step, 0, "c_step");
    b.AddEvent(obj, EventType::Other, 63, "c_dialog");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 320, 240, 60}), obj, 0, 0);
    return b.Build();
}

TEST(DialogGame, BlockingAndAsynchronousDialogsAnsweredByThePlayer)
{
    if (!runtest::HaveXdotool()) GTEST_SKIP() << "no xdotool";
    const std::vector<uint8_t> package = DialogGame();
    ASSERT_FALSE(package.empty());
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    const runtest::OwnDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
    runtest::RunOptions o;
    o.timeoutMs = 40000;
    o.environment.push_back({"DISPLAY", display.name()});
    o.actAfter = "ready\n";
    o.action = [&display](int pid) {
        Display* d = XOpenDisplay(display.name().c_str());
        ASSERT_NE(d, nullptr);
        Answer(d, display.name(), pid, "first", "", 120, 200);     // "YES"
        Answer(d, display.name(), pid, "second", "h i", 120, 200);  // typed after the default, then "OK"
        Answer(d, display.name(), pid, "third", "", 240, 210);     // the message's "OK"
        XCloseDisplay(d);
    };
    const runtest::RunResult r = install.Run({"-headless"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    runtest::ExpectInOrder(r.out, {"ready\n", "1\n", "xhi\n", "answered\n", "1\n"});
}

// A blocking message asked for while an asynchronous one waits on screen:
// once the player answers it, the waiting one is shown again, and its answer
// reaches the dialog event.
TEST(DialogGame, ABlockingDialogOverAWaitingOneGivesItBack)
{
    if (!runtest::HaveXdotool()) GTEST_SKIP() << "no xdotool";
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("async_load");
    const int obj = b.AddObject("obj_ask");
    b.AddCode("c_create", "push.i.e 0\nconv.i.v\npop.v.v global.$n$\n");
    b.AddCode("c_step", "push.v global.$n$\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v global.$n$\n"
                        "push.v global.$n$\npush.i.e 5\nconv.i.v\nset.v.v eq\nbf later\n" +
                            Say("ready") + Do(Call("window_set_caption", {Str("waiting")})) +
                            Do(Call("show_message_async", {Str("later")})) +
                            Do(Call("window_set_caption", {Str("blocking")})) +
                            Do(Call("show_message", {Str("now")})) + Say("blocking answered") + "later:\n");
    const std::string m = Var("m");
    b.AddCode("c_dialog", "push.v builtin.$async_load$\npop.v.v global.$m$\n" + Say("waiting answered") +
                              Print(Call("ds_map_find_value", {m, Str("status")})) + Do(Call("game_end", {})));
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    b.AddEvent(obj, EventType::Step, 0, "c_step");
    b.AddEvent(obj, EventType::Other, 63, "c_dialog");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 320, 240, 60}), obj, 0, 0);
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
    o.action = [&display](int pid) {
        Display* d = XOpenDisplay(display.name().c_str());
        ASSERT_NE(d, nullptr);
        Answer(d, display.name(), pid, "blocking", "", 240, 210);
        Answer(d, display.name(), pid, "waiting", "", 240, 210);
        XCloseDisplay(d);
    };
    const runtest::RunResult r = install.Run({"-headless"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    runtest::ExpectInOrder(r.out, {"ready\n", "blocking answered\n", "waiting answered\n", "1\n"});
}

} // namespace
