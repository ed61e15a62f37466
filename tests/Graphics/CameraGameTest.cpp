// Cameras and views in games on the real runner: the default and room view
// cameras of a package with views, the camera and view built-ins, the
// device matrices, and the window built-ins on the X server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Real;
using runtest::Say;
using runtest::Set;
using runtest::Var;

// obj_camera's room, played until "finished".
runtest::RoomPlay CameraRoom()
{
    runtest::RoomPlay play;
    play.object = "obj_camera";
    play.timeoutMs = 15000;
    return play;
}

runtest::RunResult Play(const std::string& create, int views)
{
    runtest::Install install;
    toolkit::PackageBuilder b;
    b.AddCode("c_create", create + Say("finished"));
    runtest::RoomPlay play = CameraRoom();
    play.events = {{EventType::Create, 0, "c_create"}};
    play.room.flags = views ? 1 : 0;  // views enabled
    play.room.views.resize(static_cast<size_t>(views));
    if (views) play.room.views[0].x = 40;
    return runtest::PlayRoom(install, b, play);
}

class CameraGame : public runtest::DisplayTest {};

TEST_F(CameraGame, RoomViewsGetCamerasAndScriptsSteerThem)
{
    std::string c;
    // Default camera 0, the template of view 0 is 1, the running room's clone 2.
    c += Print(Call("camera_get_default", {}));
    c += Print(Call("view_get_camera", {Int(0)}));
    c += Print(Call("camera_get_view_x", {Call("view_get_camera", {Int(0)})}));
    c += Print(Call("view_get_wport", {Int(0)}));
    c += Set("c", Call("camera_create_view", {Int(0), Int(0), Int(2), Int(4)}));
    c += Print(Var("c"));
    c += Print(Call("camera_get_proj_mat", {Var("c")}));
    c += Print(Call("camera_get_view_speed_x", {Var("c")}));
    c += Do(Call("camera_set_view_pos", {Var("c"), Int(10), Int(20)}));
    c += Print(Call("camera_get_view_mat", {Var("c")}));
    c += Do(Call("camera_apply", {Var("c")}));
    c += Do(Call("camera_destroy", {Var("c")}));
    c += Print(Call("camera_get_view_x", {Var("c")}));
    const runtest::RunResult r = Play(c, 1);
    // The projection of a 2 x 4 view, flipped for the back buffer; the view
    // matrix of the moved camera looks at its new centre (11, 22).
    runtest::ExpectInOrder(r.out, {"0\n", "2\n", "40\n", "640\n", "3\n",
                                   "[ 1,0,0,0,0,-0.50,0,0,0,0,0.00,0,0,0,0,1 ]\n", "-1\n",
                                   "[ 1,0,0,0,0,1,0,0,0,0,1,0,-11,-22,16000,1 ]\n", "-1\n", "finished\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// A view camera's update, begin or end script that destroys the camera: the
// room goes on drawing without it, and nothing touches the freed camera. A
// camera moved in the step is brought up to date by the view events first.
TEST_F(CameraGame, ACameraItsOwnScriptDestroysIsLeftAlone)
{
    const struct {
        const char* setter;
        bool moved;
    } cases[] = {{"camera_set_update_script", false},
                 {"camera_set_update_script", true},
                 {"camera_set_begin_script", false},
                 {"camera_set_end_script", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setter << (c.moved ? " moved" : ""));
        runtest::Install install;
        toolkit::PackageBuilder b;
        b.AddCode("kill_body", Do(Call("camera_destroy", {Var("cam")})) + Say("destroyed") + "push.i 0\nconv.i.v\nret.v\n");
        const int script = b.AddScript("scr_kill", "kill_body");
        std::string create = Set("cam", Call("view_get_camera", {Int(0)}));
        create += Do(Call(c.setter, {Var("cam"), Int(script)}));
        b.AddCode("c_create", create);
        b.AddCode("c_step", c.moved ? Do(Call("camera_set_view_pos", {Var("cam"), Int(1), Int(1)})) : "");
        // Drawn after the views were updated and set up.
        b.AddCode("c_draw", Print(Call("camera_get_view_x", {Var("cam")})) + Say("finished"));
        runtest::RoomPlay play = CameraRoom();
        play.events = {{EventType::Create, 0, "c_create"},
                       {EventType::Step, kStepNormal, "c_step"},
                       {EventType::Draw, 0, "c_draw"}};
        play.room.flags = 1;  // views enabled
        play.room.views.resize(1);
        const runtest::RunResult r = runtest::PlayRoom(install, b, play);
        runtest::ExpectInOrder(r.out, {"destroyed\n", "-1\n", "finished\n"});
        EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST_F(CameraGame, DeviceMatricesGoOutAndComeBack)
{
    std::string c;
    c += Set("m", Call("matrix_build", {Int(1), Int(2), Int(3), Int(0), Int(0), Int(0), Int(1), Int(1), Int(1)}));
    c += Do(Call("matrix_set", {Int(2), Var("m")}));
    c += Print(Call("matrix_get", {Int(2)}));
    c += Set("v", Call("matrix_build_lookat", {Int(0), Int(0), Int(-5), Int(0), Int(0), Int(0), Int(0), Int(1), Int(0)}));
    c += Do(Call("matrix_set", {Int(0), Var("v")}));
    c += Print(Call("matrix_get", {Int(0)}));
    c += Do(Call("matrix_get", {Int(3)}));
    const runtest::RunResult r = Play(c, 0);
    runtest::ExpectInOrder(r.out, {"[ 1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1 ]\n", "[ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1 ]\n",
                                   "Illegal matrix type"});
    EXPECT_EQ(r.out.find("finished\n"), std::string::npos) << r.out;
}

TEST_F(CameraGame, TheWindowMovesAndTakesItsCaption)
{
    std::string c;
    c += Do(Call("window_set_caption", {runtest::Str("Camera test")}));
    c += Print(Call("window_get_caption", {}));
    c += Do(Call("window_set_position", {Int(30), Int(40)}));
    c += Print(Call("window_get_x", {}));
    c += Print(Call("window_get_y", {}));
    c += Do(Call("window_set_colour", {Int(0x123456)}));
    c += Print(Call("window_get_colour", {}));
    c += Say("screen") + Print(Call("display_get_width", {}));
    const runtest::RunResult r = Play(c, 0);
    runtest::ExpectInOrder(r.out, {"Camera test\n", "30\n", "40\n", "1193046\n", "screen\n", "finished\n"});
    // The first output's width, whatever the server's size.
    const size_t at = r.out.find("screen\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(r.out.substr(at + 7)), 0) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// Camera 1 is made and saved; after a change and a new camera 2 the load
// (carried out at the next step) brings camera 1 back and removes camera 2.
TEST_F(CameraGame, ASavedGameBringsBackItsCameras)
{
    runtest::Install install;
    toolkit::PackageBuilder b;
    std::string create;
    create += Do(Call("camera_create_view", {Int(5), Int(6), Int(7), Int(8)}));
    create += Do(Call("game_save", {runtest::Str("cameras.sav")}));
    create += Do(Call("camera_set_view_pos", {Int(1), Int(50), Int(60)}));
    create += Print(Call("camera_create", {}));
    create += Do(Call("game_load", {runtest::Str("cameras.sav")}));
    b.AddCode("c_create", create);
    std::string step = Print(Call("camera_get_view_x", {Int(1)}));
    step += Print(Call("camera_get_view_height", {Int(1)}));
    step += Print(Call("camera_get_view_x", {Int(2)}));
    b.AddCode("c_step", step + Say("finished"));
    runtest::RoomPlay play = CameraRoom();
    play.events = {{EventType::Create, 0, "c_create"}, {EventType::Step, 0, "c_step"}};
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    runtest::ExpectInOrder(r.out, {"2\n", "5\n", "8\n", "-1\n", "finished\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
