// Games on the real runner (Xvfb, Mesa) that change the display: the GUI
// layer drawn at the size a game sets, a display reset that deletes every
// surface while drawing goes on, a window size no screen can have, and the
// window's cursor values.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;
using toolkit::PackageBuilder;

// One instance of an object with the given events (type, subtype, code),
// played until the game ends.
RunResult PlayUntilItEnds(PackageBuilder& b, const std::vector<std::tuple<EventType, int, std::string>>& events)
{
    RoomPlay play;
    play.object = "obj";
    play.until = "";
    for (const auto& [type, subtype, code] : events) {
        const std::string name = "obj_" + std::to_string(play.events.size());
        b.AddCode(name, code);
        play.events.push_back({type, subtype, name});
    }
    Install install;
    return PlayRoom(install, b, play);
}

// Runs code when the instance's step count (self.n, counted by Step) is n.
std::string AtStep(int n, const std::string& code, const std::string& label)
{
    return "push.v self.$n$\npush.i " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + code + label +
           ":\n";
}
const std::string kCountSteps = "push.v self.$n$\npush.i 1\nadd.i.v\npop.v.v self.$n$\n";
const std::string kStartCount = "push.i.e 0\npop.v.i self.$n$\n";

std::string Square(int colour, int x, int y)
{
    return Do(Call("draw_set_colour", {Int(colour)})) +
           Do(Call("draw_rectangle", {Int(x), Int(y), Int(x + 9), Int(y + 9), Int(0)}));
}

class DisplayGame : public runtest::DisplayTest {};

// The window is 640 x 480: a GUI of 320 x 240 draws everything twice as
// large. Set outside the GUI events it takes effect at the next GUI pass;
// maximising hands the size back to the application surface.
TEST_F(DisplayGame, TheGuiIsDrawnAtTheSizeTheGameSets)
{
    PackageBuilder b;
    const auto pixel = [](int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); };
    const RunResult r = PlayUntilItEnds(
        b, {{EventType::Create, 0,
             Do(Call("display_set_gui_size", {Int(320), Int(240)})) + Print(Call("display_get_gui_width", {})) +
                 Print(Call("display_get_gui_height", {}))},
            {EventType::Draw, kDrawGui, Square(0x0000FF, 20, 20)},
            {EventType::Draw, kDrawGuiEnd,
             Say("pixels") + pixel(41, 41) + pixel(58, 58) + pixel(61, 45) + pixel(45, 61) +
                 Do(Call("display_set_gui_maximise", {})) + Print(Call("display_get_gui_width", {})) +
                 Do(Call("game_end", {}))}});
    ExpectInOrder(r.out, {"320\n", "240\n", "pixels\n", "255\n", "255\n"});
    const size_t at = r.out.find("pixels\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        size_t from = at + 7;
        for (int i = 0; i < 5; ++i) {
            const size_t end = r.out.find('\n', from);
            v.push_back(r.out.substr(from, end - from));
            from = end + 1;
        }
        return v;
    }();
    EXPECT_NE(lines[2], "255") << "just right of the doubled square";
    EXPECT_NE(lines[3], "255") << "just below the doubled square";
    EXPECT_EQ(lines[4], "640");
    EXPECT_EQ(r.status, 0) << r.out;
}

// window_set_size resets the display at the next frame, as display_reset
// does: every surface is freed and the window has the size asked for; the
// room drawing makes its application surface again, new surfaces work and
// the frame still reaches the window (the 640 x 480 room at half size).
TEST_F(DisplayGame, ANewWindowSizeResetsTheDisplayAndDrawingGoesOn)
{
    for (const bool alsoReset : {false, true}) {
        SCOPED_TRACE(alsoReset ? "with display_reset" : "window_set_size alone");
        PackageBuilder b;
        b.DeclareBuiltin("application_surface");
        const auto fill = [](const std::string& s, int colour) {
            return Do(Call("surface_set_target", {Var(s)})) + Do(Call("draw_clear", {Int(colour)})) +
                   Do(Call("surface_reset_target", {}));
        };
        const RunResult r = PlayUntilItEnds(
            b, {{EventType::Create, 0,
                 kStartCount + Set("a", Call("surface_create", {Int(8), Int(8)})) + fill("a", 0x0000FF) +
                     Print(Call("surface_getpixel", {Var("a"), Int(1), Int(1)})) +
                     Do(Call("window_set_size", {Int(320), Int(240)})) +
                     (alsoReset ? Do(Call("display_reset", {Int(0), Int(0)})) : "")},
                {EventType::Step, kStepNormal,
                 kCountSteps + AtStep(4,
                                      Say("after reset") + Print(Call("surface_exists", {Var("a")})) +
                                          Set("c", Call("surface_create", {Int(8), Int(8)})) + fill("c", 0x00FF00) +
                                          Print(Call("surface_getpixel", {Var("c"), Int(1), Int(1)})) +
                                          Print(Call("surface_exists", {"push.v builtin.$application_surface$\n"})) +
                                          Print(Call("window_get_width", {})),
                                      "step_done")},
                {EventType::Draw, kDrawNormal, AtStep(4, Square(0xFF0000, 10, 10), "draw_done")},
                {EventType::Draw, kDrawGuiEnd,
                 AtStep(4, Print(Call("draw_getpixel", {Int(7), Int(7)})) + Do(Call("game_end", {})),
                        "gui_done")}});
        ExpectInOrder(r.out, {"255\n",
                              "GraphicsResetM called with g_NewWindowWidth=320 g_NewWindowHeight=240 g_WindowWidth=640 "
                              "g_WindowHeight=480",
                              "after reset\n", "0\n", "65280\n", "1\n", "320\n", "16711680\n"});
        EXPECT_EQ(CountOf(r.out, "GraphicsResetM called"), 1) << r.out;
        EXPECT_EQ(r.out.find("Unbalanced"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

// A window size the graphics device cannot show as a screen ends the game
// at the reset with status 255; the largest it can show is taken.
TEST_F(DisplayGame, AScreenTheDeviceCannotShowEndsTheGame)
{
    const struct {
        int width;
        bool shown;
    } rows[] = {{16384, true}, {16385, false}, {0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        PackageBuilder b;
        const RunResult r = PlayUntilItEnds(
            b, {{EventType::Create, 0, kStartCount + Do(Call("window_set_size", {Int(row.width), Int(240)}))},
                {EventType::Step, kStepNormal,
                 kCountSteps + AtStep(3, Say("shown") + Print(Call("window_get_width", {})) + Do(Call("game_end", {})),
                                      "step_done")}});
        const std::string refused =
            "Unable to create a screen that is " + std::to_string(row.width) + " x 240 - please ensure settings are correct\n";
        if (row.shown) {
            ExpectInOrder(r.out, {"shown\n" + std::to_string(row.width) + "\n"});
            EXPECT_EQ(r.out.find("Unable to create a screen"), std::string::npos) << r.out;
            EXPECT_EQ(r.status, 0) << r.out;
        } else {
            EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("shown\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.status, 255) << r.out;
        }
    }
}

// A room that draws nothing puts its colour on the window however its
// surface reaches it; a square drawn in one frame only shows in that frame,
// and is gone when the room's clear of the next frame is made again.
TEST_F(DisplayGame, TheWindowShowsTheRoomAsDrawnFrameByFrame)
{
    PackageBuilder b;
    const auto pixels = [](int x, int y) {
        return Print(Call("draw_getpixel", {Int(x), Int(y)})) + Print(Call("draw_getpixel", {Int(300), Int(300)}));
    };
    std::string gui;
    for (int n = 1; n <= 4; ++n) gui += AtStep(n, Say("frame " + std::to_string(n)) + pixels(14, 14), "gui" + std::to_string(n));
    gui += AtStep(4, Do(Call("game_end", {})), "gui_end");
    const RunResult r = PlayUntilItEnds(b, {{EventType::Create, 0, kStartCount},
                                             {EventType::Step, kStepNormal, kCountSteps},
                                             {EventType::Draw, kDrawNormal, AtStep(2, Square(0xFF0000, 10, 10), "d")},
                                             {EventType::Draw, kDrawGuiEnd, gui}});
    const std::string room = std::to_string(0xC0C0C0) + "\n", blue = std::to_string(0xFF0000) + "\n";
    ExpectInOrder(r.out, {"frame 1", room, room, "frame 2", blue, room, "frame 3", room, room, "frame 4", room, room});
    EXPECT_EQ(r.status, 0) << r.out;
}

// Values outside 0 .. -22 leave the cursor as it was.
TEST_F(DisplayGame, TheCursorKeepsTheLastValidValue)
{
    PackageBuilder b;
    std::string c = Print(Call("window_get_cursor", {}));
    for (int value : {-1, -3, 5, -23, 0, -22}) {
        c += Do(Call("window_set_cursor", {Int(value)})) + Print(Call("window_get_cursor", {}));
    }
    const RunResult r = PlayUntilItEnds(
        b, {{EventType::Create, 0, Say("cursors") + c + Do(Call("game_end", {}))}});
    ExpectInOrder(r.out, {"cursors\n0\n-1\n-3\n-3\n-3\n0\n-22\n"});
    EXPECT_EQ(r.out.find("Error: X request"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// display_set_size resets the display; from a draw event, while the frame
// draws into the application surface, the reset waits for the next frame.
TEST_F(DisplayGame, AResetFromADrawEventLeavesTheFrameWhole)
{
    PackageBuilder b;
    const RunResult r = PlayUntilItEnds(
        b, {{EventType::Create, 0, kStartCount + Set("a", Call("surface_create", {Int(8), Int(8)}))},
            {EventType::Step, kStepNormal, kCountSteps},
            {EventType::Draw, kDrawNormal,
             AtStep(2,
                    Print(Call("display_set_size", {Int(640), Int(480)})) +
                        Print(Call("surface_exists", {Var("a")})),
                    "reset_done") +
                 AtStep(3, Print(Call("surface_exists", {Var("a")})) + Do(Call("game_end", {})), "end_done")}});
    ExpectInOrder(r.out, {"1\n1\n", "GraphicsResetM called", "0\n"});
    EXPECT_EQ(r.out.find("Unbalanced"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
