// Movers and planners in a game made with the toolkit and run by the real
// runner, with 16 x 16 box sprites: the positions, speeds and directions they
// leave behind, as single-precision arithmetic gives them (expected values
// worked out apart from the runner), and the error of a missing path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::CheckReal;
using runtest::CountOf;
using runtest::Do;
using runtest::Int;
using runtest::Num;
using runtest::Real;
using runtest::Say;
using runtest::SayVar;
using toolkit::PackageBuilder;

// Says "ok <tag>" when the built-in variable holds exactly expected.
std::string CheckVar(const std::string& tag, const std::string& var, double expected)
{
    return "push.v self.$" + var + "$\npush.d " + Num(expected) +
           "\nsub.d.v\npush.d 1e15\nmul.d.v\npush.d 0\nset.d.v eq\nbf bad_" + tag + "\n" + Say("ok " + tag) +
           "b end_" + tag + "\nbad_" + tag + ":\n" + Say("bad " + tag) + SayVar("self.$" + var + "$") + "end_" +
           tag + ":\n";
}

std::string SetPos(double x, double y)
{
    return "push.d " + Num(x) + "\npop.v.d self.$x$\npush.d " + Num(y) + "\npop.v.d self.$y$\n";
}

class MotionGame : public runtest::DisplayTest {
protected:
    // A 16 x 16 sprite with a full box; a solid wall at (100, 200) and the
    // mover, whose first step runs code and ends the game.
    runtest::RunResult Play(const std::string& code, bool headless = false)
    {
        b.header.gameSpeed = 120;
        PackageBuilder::TexturePageDef e;
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 16;
        e.untrimmedWidth = e.untrimmedHeight = 16;
        b.AddTexturePage(e);
        PackageBuilder::SpriteDef s;
        s.name = "spr_box";
        s.width = s.height = 16;
        s.bboxRight = s.bboxBottom = 15;
        s.bboxMode = 2;
        s.frames = {0};
        const int sprite = b.AddSprite(s);
        for (const char* v : {"x", "y", "hspeed", "vspeed", "direction", "speed"}) b.DeclareBuiltin(v);
        PackageBuilder::ObjectDef w;
        w.name = "obj_wall";
        w.solid = true;
        w.sprite = sprite;
        wall = b.AddObject(w);
        PackageBuilder::ObjectDef m;
        m.name = "obj_mover";
        m.sprite = sprite;
        const int mover = b.AddObject(m);
        b.AddCode("m_step", code + Do(Call("game_end", {})));
        b.AddEvent(mover, EventType::Step, kStepNormal, "m_step");
        const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
        b.AddRoomInstance(r, wall, 100, 200);
        b.AddRoomInstance(r, mover, 10, 10);
        const std::vector<uint8_t> package = b.Build();
        EXPECT_FALSE(package.empty()) << b.error();
        runtest::Install install;
        install.WriteAsset("game.unx", package);
        runtest::RunOptions o;
        o.timeoutMs = 15000;
        return install.Run(headless ? std::vector<std::string>{"-headless"} : std::vector<std::string>{}, o);
    }

    PackageBuilder b;
    int wall = 0;
};

TEST_F(MotionGame, MoversLeaveSinglePrecisionPositionsSpeedsAndDirections)
{
    // The wall's object index is 0 (the first object).
    std::string code;
    code += Do(Call("move_towards_point", {Int(100), Int(50), Int(3)}));
    code += CheckVar("tp_h", "hspeed", 2.7414348125457764) + CheckVar("tp_v", "vspeed", 1.2184149026870728) +
            CheckVar("tp_d", "direction", 336.0375061035156);
    code += Do(Call("motion_set", {Int(0), Int(1)})) + Do(Call("motion_add", {Int(45), Int(2)}));
    code += CheckVar("ma_h", "hspeed", 2.4142136573791504) + CheckVar("ma_v", "vspeed", -1.4142135381698608) +
            CheckVar("ma_d", "direction", 30.36119270324707) + CheckVar("ma_s", "speed", 2.7979328632354736);
    code += Do(Call("motion_set", {Int(0), Int(0)}));
    // Up and right at 30 degrees until the next unit step would meet the
    // wall: 97 steps.
    code += SetPos(0, 250) + Do(Call("move_contact_solid", {Int(30), Int(0)}));
    code += CheckVar("mc_x", "x", 84.00447845458984) + CheckVar("mc_y", "y", 201.5);
    // Out of the wall at 200 degrees: 22 unit steps.
    code += SetPos(105, 205) + Do(Call("move_outside_all", {Int(200), Int(0)}));
    code += CheckVar("mo_x", "x", 84.32682800292969) + CheckVar("mo_y", "y", 212.52456665039062);
    code += SetPos(-11.5, 5) + Do(Call("move_wrap", {Int(1), Int(1), Int(10)}));
    code += CheckVar("mw_x", "x", 648.5) + CheckVar("mw_y", "y", 5);
    code += SetPos(0, 0) + CheckReal("dp", "distance_to_point", {30.5, 17}, 15.628499608087784) +
            CheckReal("do", "distance_to_object", {0}, 203.5927276611328);
    code += SetPos(32.0004, 0) + CheckReal("ps1", "place_snapped", {16, 0}, 1);
    code += SetPos(32.01, 0) + CheckReal("ps0", "place_snapped", {16, 0}, 0);
    code += SetPos(0, 400) + CheckReal("ls", "mp_linear_step", {50, 440, 7.3, 0}, 0);
    code += CheckVar("ls_x", "x", 5.700342178344727) + CheckVar("ls_y", "y", 404.5602722167969) +
            CheckVar("ls_d", "direction", 321.3402099609375);
    code += SetPos(0, 400) + CheckReal("pst", "mp_potential_step", {50, 440, 7.3, 0}, 0);
    code += CheckVar("pst_x", "x", 5.700341701507568) + CheckVar("pst_y", "y", 404.5602722167969) +
            CheckVar("pst_d", "direction", 321.3401794433594);
    code += Say("done");
    const runtest::RunResult out = Play(code);
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_NE(out.out.find("done\n"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("bad "), std::string::npos) << out.out;
    EXPECT_EQ(CountOf(out.out, "ok "), 25) << out.out;
}

TEST_F(MotionGame, GridsAnswerForTheirCellsAndAMissingPathIsAnError)
{
    std::string code;
    code += Do(Call("mp_grid_create", {Int(0), Int(0), Int(10), Int(10), Int(32), Int(32)}));
    code += Do(Call("mp_grid_add_instances", {Int(0), Int(0), Int(0)}));
    // The wall's box 100..115 x 200..215 lies in cell (3, 6).
    code += CheckReal("c36", "mp_grid_get_cell", {0, 3, 6}, -1) + CheckReal("c35", "mp_grid_get_cell", {0, 3, 5}, 0) +
            CheckReal("out", "mp_grid_get_cell", {0, 10, 0}, -1) + CheckReal("badid", "mp_grid_get_cell", {4, 0, 0}, -1);
    code += Say("searching");
    code += Do(Call("mp_grid_path", {Int(0), Int(3), Int(0), Int(0), Int(300), Int(300), Int(1)}));
    code += Say("after the error");
    // Headless: the error is reported on the output and ends the game.
    const runtest::RunResult out = Play(code, true);
    EXPECT_EQ(CountOf(out.out, "ok "), 4) << out.out;
    EXPECT_NE(out.out.find("Trying to assign to a non-existing path."), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("after the error"), std::string::npos) << out.out;
}

} // namespace
