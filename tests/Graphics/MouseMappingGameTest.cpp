// The mouse through the room's views on the real runner: the pointer is
// moved and clicked by the X test extension (xdotool) over a window twice
// the application surface's size, with two views side by side.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "support/GameText.h"
#include "support/OwnDisplay.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Say;
using runtest::SayVar;

// Builds a one-room game whose step code prints mouse positions on each click, runs it on a
// private X display and clicks at two window points. The window is 640 x 480 over a 320 x 240
// surface, so a window point is halved before a view's port is looked up. The step code prints
// "ready", the host side then sends the clicks and an Escape, and the Escape ends the game. The
// output is compared in order, one block for each click.
TEST(MouseMappingGame, ClicksMapThroughTheViewUnderThePointerInAScaledWindow)
{
    if (!runtest::HaveXdotool()) GTEST_SKIP() << "no xdotool";
    toolkit::PackageBuilder b;
    for (const char* name : {"mouse_x", "mouse_y"}) b.DeclareBuiltin(name);
    b.header.windowWidth = 320, b.header.windowHeight = 240;
    toolkit::PackageBuilder::RoomDef def{"rm", "", false, 1000, 800, 60};
    def.flags = 0x1;  // views enabled
    toolkit::PackageBuilder::RoomViewDef left, right;
    left.x = 0, left.y = 0, left.width = 160, left.height = 240;
    left.portX = 0, left.portY = 0, left.portWidth = 160, left.portHeight = 240;
    // The right view shows 80 x 120 room units in a 160 x 240 port, so a port distance counts half
    // in the room, while the left view maps one to one.
    right.x = 400, right.y = 300, right.width = 80, right.height = 120;
    right.portX = 160, right.portY = 0, right.portWidth = 160, right.portHeight = 240;
    def.views = {left, right};
    const int room = b.AddRoom(def);
    const int obj = b.AddObject("obj_mouse");
    // The window doubles; the application surface keeps the package's size.
    b.AddCode("c_create", Do(Call("window_set_size", {Int(640), Int(480)})) +
                              "push.i.e 0\nconv.i.v\npop.v.v global.$n$\n");
    // The order of these values is the order of the numbers expected at the end: room x and y,
    // view 0's x and y, x through the views, devices 0 and 10, then the unscaled window x and raw
    // y. Device 10 is expected to answer 0.
    const std::string report =
        Say("click") + SayVar("builtin.$mouse_x$") + SayVar("builtin.$mouse_y$") +
        Print(Call("window_view_mouse_get_x", {Int(0)})) + Print(Call("window_view_mouse_get_y", {Int(0)})) +
        Print(Call("window_views_mouse_get_x", {})) + Print(Call("device_mouse_x", {Int(0)})) +
        Print(Call("device_mouse_x", {Int(10)})) + Print(Call("window_mouse_get_x", {})) +
        Print(Call("device_mouse_raw_y", {Int(0)}));
    std::string step = "push.v global.$n$\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v global.$n$\n";
    // Ready once the resized window has been drawn through.
    step += "push.v global.$n$\npush.i.e 20\nconv.i.v\nset.v.v eq\nbf notready\n" + Say("ready") + "notready:\n";
    // The pressed check is meant to hold for one step of a held button, so each click gives one
    // report.
    step += Call("mouse_check_button_pressed", {Int(1)}) + "push.i.e 0\nset.i.v ne\nbf noclick\n" + report +
            "noclick:\n";
    step += Call("keyboard_check_pressed", {Int(27)}) + "push.i.e 0\nset.i.v ne\nbf stay\n" +
            Do(Call("game_end", {})) + "stay:\n";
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
    // The display is captured by reference, so it has to outlive the Run call below. A failed
    // ASSERT in here leaves the lambda and not the test.
    o.action = [&display](int pid) {
        Display* d = XOpenDisplay(display.name().c_str());
        const unsigned long w = d ? runtest::WindowOfProcess(d, pid) : 0;
        if (d) XCloseDisplay(d);
        ASSERT_NE(w, 0u);
        const std::string win = std::to_string(w);
        // The button stays down for 0.4 seconds so that the game's steps have time to see the
        // press, and the pause after the release keeps the two clicks apart.
        const auto clickAt = [&win](int x, int y) {
            return " mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
                   " sleep 0.2 mousedown 1 sleep 0.4 mouseup 1 sleep 0.15";
        };
        // Focus comes first, since the Escape key goes to the focused window; without that key the
        // game would not end by itself.
        const std::string cmd = "DISPLAY=" + display.name() + " xdotool windowfocus " + win + " sleep 0.2" +
                                clickAt(100, 100) + clickAt(400, 200) +
                                " keydown Escape sleep 0.5 keyup Escape";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    const runtest::RunResult r = install.Run({"-headless"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    // Window (100, 100) is port (50, 50) of the left view; window (400, 200)
    // is port (200, 100): the right view's (40, 100), which shows room
    // (400 + 40 / 2, 300 + 100 / 2). Through view 0 alone the same point is
    // room (200, 100).
    runtest::ExpectInOrder(r.out, {"ready\n", "click\n50\n50\n50\n50\n50\n50\n0\n100\n100\n",
                                   "click\n420\n350\n200\n100\n420\n420\n0\n400\n200\n"});
}

} // namespace
