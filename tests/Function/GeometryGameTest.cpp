// Games made with the toolkit and run by the real runner: the vector helpers
// against values computed independently (Python, in single precision where
// the helpers work in it), alarms on a real instance, game speed in both
// units, extension options from the configuration file, and the errors that
// stop a game.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CheckReal;
using runtest::ExpectInOrder;
using runtest::Num;
using runtest::Say;

// One row of a check table. The tag becomes the text of an "ok" line in the game's output, so it
// must differ from the other tags for a missing line to be told apart.
struct Case {
    const char* tag;
    const char* name;
    std::vector<double> args;
    double expected;
};

class GeometryGame : public runtest::DisplayTest {
protected:
    // Turns whatever b holds at this moment into a played game, so a test adds its code, events
    // and rooms before it calls this.
    runtest::RunResult Run() { return runtest::PlayHeadless(install, b, runtest::MainLoopOptions(300)); }

    toolkit::PackageBuilder b;
    runtest::Install install;
};

TEST_F(GeometryGame, VectorHelpersGiveTheSinglePrecisionResults)
{
    // The long decimals are float results widened to double: lengthdir_x(10, 60) is
    // 4.999999523162842 and not 5. The y axis points down, so a step to y = -1 has direction 90
    // and (0,0) to (-3,5) gives about 239.04. Equal points give 0. angle_difference stays in the
    // half-open range from -180 up to but not including 180: 180 against 0 gives -180, and 725.5
    // against -3 is 728.5, less two turns 8.5.
    const Case cases[] = {
        {"dist", "point_distance", {0, 0, 3, 4}, 5.0},
        {"dist_frac", "point_distance", {1.5, -2, -4, 7.25}, 10.761621475219727},
        {"dist3", "point_distance_3d", {1, 2, 3, 4, 6, 15}, 13.0},
        {"dot", "dot_product", {2.5, 4, -1.5, 3}, 8.25},
        {"dot3", "dot_product_3d", {1, 2, 3, 4, 5, 6}, 32.0},
        {"dotn", "dot_product_normalised", {1, 2, 3, 4}, 0.9838699102401733},
        {"dotn_z", "dot_product_normalized", {1, 2, 3, 4}, 0.9838699102401733},
        {"dotn3", "dot_product_3d_normalised", {1, 2, 3, -4, 5, 0.5}, 0.3120938837528229},
        {"dotn3_z", "dot_product_3d_normalized", {1, 2, 3, -4, 5, 0.5}, 0.3120938837528229},
        {"dir_e", "point_direction", {0, 0, 1, 0}, 0.0},
        {"dir_n", "point_direction", {0, 0, 0, -1}, 90.0},
        {"dir_w", "point_direction", {0, 0, -1, 0}, 180.0},
        {"dir_s", "point_direction", {0, 0, 0, 1}, 270.0},
        {"dir_same", "point_direction", {0, 0, 0, 0}, 0.0},
        {"dir_ne", "point_direction", {1, 2, 4, -2}, 53.13010025024414},
        {"dir_sw", "point_direction", {0, 0, -3, 5}, 239.03623962402344},
        {"ldx_90", "lengthdir_x", {10, 90}, 0.0},
        {"ldy_90", "lengthdir_y", {10, 90}, -10.0},
        {"ldx_60", "lengthdir_x", {10, 60}, 4.999999523162842},
        {"ldy_30", "lengthdir_y", {7.5, 30}, -3.75},
        {"ldy_m45", "lengthdir_y", {100, -45}, 70.71067810058594},
        {"angle_a", "angle_difference", {10, 350}, 20.0},
        {"angle_b", "angle_difference", {350, 10}, -20.0},
        {"angle_c", "angle_difference", {180, 0}, -180.0},
        {"angle_d", "angle_difference", {725.5, -3}, 8.5},
    };
    std::string code;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // The code and the expected lines grow in the same order, which the ordered search below
        // relies on.
        code += CheckReal(c.tag, c.name, c.args, c.expected);
        expected.push_back(std::string("ok ") + c.tag + "\n");
    }
    // This line comes after the last check, so seeing it shows that the script ran to its end.
    b.AddCode("glob", code + Say("checks done"));
    b.AddGlobalInit("glob");
    const runtest::RunResult r = Run();
    // The absence of "bad " alone would also hold for a game that printed nothing. The ordered
    // list of "ok" lines after it rules that out.
    EXPECT_EQ(r.out.find("bad "), std::string::npos) << r.out;
    ExpectInOrder(r.out, expected);
    ExpectInOrder(r.out, {"checks done\n"});
}

TEST_F(GeometryGame, GameSpeedAndExtensionOptions)
{
    // The section [myext] has one option, mode. The script asks for that one, for an option the
    // section lacks (colour) and for an extension with no section (other).
    install.WriteAssetText("options.ini", "[Linux]\n[myext]\nmode=fast\n");
    // Arguments are pushed last first, so 0 and then 60 means game_set_speed(60, 0). Type 0 counts
    // frames per second and type 1 microseconds per frame: 60 reads back as 1000000 / 60, and
    // 20000 microseconds read back as 50. Type 7 is neither unit, so its 30 must leave the speed
    // at 50.
    b.AddCode("glob",
              "push.d 0\nconv.d.v\npush.d 60\nconv.d.v\ncall.i game_set_speed 2\npopz.v\n" +
                  CheckReal("fps", "game_get_speed", {0}, 60) + CheckReal("us", "game_get_speed", {1}, 1000000.0 / 60) +
                  "push.d 1\nconv.d.v\npush.d 20000\nconv.d.v\ncall.i game_set_speed 2\npopz.v\n" +
                  CheckReal("fps_from_us", "game_get_speed", {0}, 50) +
                  "push.d 7\nconv.d.v\npush.d 30\nconv.d.v\ncall.i game_set_speed 2\npopz.v\n" +
                  CheckReal("other_type", "game_get_speed", {0}, 50) +
                  "push.s \"mode\"\nconv.s.v\npush.s \"myext\"\nconv.s.v\ncall.i extension_get_string 2\n"
                  "call.i show_debug_message 1\npopz.v\n"
                  "push.s \"colour\"\nconv.s.v\npush.s \"myext\"\nconv.s.v\ncall.i extension_get_string 2\n"
                  "call.i show_debug_message 1\npopz.v\n"
                  "push.s \"mode\"\nconv.s.v\npush.s \"other\"\nconv.s.v\ncall.i extension_get_string 2\n"
                  "call.i show_debug_message 1\npopz.v\n");
    b.AddGlobalInit("glob");
    const runtest::RunResult r = Run();
    EXPECT_EQ(r.out.find("bad "), std::string::npos) << r.out;
    ExpectInOrder(r.out, {"ok fps\n", "ok us\n", "ok fps_from_us\n", "ok other_type\n", "fast\n", "<none>\n",
                          "extension_get_string() - Extension not found, extension name not listed with options"});
}

TEST_F(GeometryGame, AlarmsRunOnTheInstance)
{
    const int obj = b.AddObject("obj_clock");
    // With the last argument pushed first, these are alarm_set(0, 2) and alarm_set(12, 9). Index
    // 12 lies past the last alarm, 11, so the write has no effect and reading it gives -1.
    b.AddCode("c_create",
              "push.i.e 2\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i alarm_set 2\npopz.v\n"
              "push.i.e 9\nconv.i.v\npush.i.e 12\nconv.i.v\ncall.i alarm_set 2\npopz.v\n" +
                  CheckReal("alarm0", "alarm_get", {0}, 2) + CheckReal("alarm12", "alarm_get", {12}, -1));
    // The alarm ends the run itself: game_set_speed(-5, 0) asks for a negative speed, which raises
    // the error expected at the end of the output.
    b.AddCode("c_alarm", Say("alarm fired") +
                             "push.d 0\nconv.d.v\npush.d -5\nconv.d.v\ncall.i game_set_speed 2\npopz.v\n");
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    b.AddEvent(obj, EventType::Alarm, 0, "c_alarm");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    const int rm = b.AddRoom(room);
    // The events belong to the object, so they need an instance in a room to run on. No global
    // script is used here.
    b.AddRoomInstance(rm, obj, 0, 0);
    const runtest::RunResult r = Run();
    EXPECT_EQ(r.out.find("bad "), std::string::npos) << r.out;
    ExpectInOrder(r.out, {"ok alarm0\n", "ok alarm12\n", "alarm fired\n",
                          "game_set_speed() - game time can't run backwards"});
}

TEST_F(GeometryGame, WeakReferenceOfANumberIsRefused)
{
    // The argument is the plain number 5, where a weak reference needs a struct. "after" follows
    // in the same script to show whether execution went on.
    b.AddCode("glob", "push.i.e 5\nconv.i.v\ncall.i weak_ref_create 1\npopz.v\n" + Say("after"));
    b.AddGlobalInit("glob");
    const runtest::RunResult r = Run();
    ExpectInOrder(r.out, {"invalid argument passed to weak_ref_create"});
    // The error must end the script at the call, not just be printed before the next instruction
    // runs.
    EXPECT_EQ(r.out.find("after\n"), std::string::npos) << r.out;
}

} // namespace
