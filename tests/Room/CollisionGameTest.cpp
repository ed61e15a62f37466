// Games made with the toolkit and run by the real runner: collision events
// with the right other in the order of the pass, the solid response that
// stops a mover at a wall, and the collision and instance query built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CallCase;
using runtest::CountOf;
using runtest::ExpectInOrder;
using runtest::Install;
using runtest::RunResult;
using runtest::Say;
using runtest::SayVar;
using toolkit::PackageBuilder;

class CollisionGame : public runtest::DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        b.header.gameSpeed = 120;
        for (const char* n : {"x", "hspeed"}) b.DeclareBuiltin(n);
        PackageBuilder::TexturePageDef page;
        page.sourceWidth = 16;
        page.sourceHeight = 16;
        b.AddTexturePage(page);
        PackageBuilder::SpriteDef s;
        s.name = "spr_box";
        s.width = s.height = 16;
        s.bboxRight = s.bboxBottom = 15;
        s.frames = {0};
        s.masks = {std::vector<uint8_t>(256, 1)};
        box = b.AddSprite(s);
        room = b.AddRoom({"rm", "", false, 640, 480, 60});
    }

    int Object(const std::string& name, bool solid = false)
    {
        PackageBuilder::ObjectDef o;
        o.name = name;
        o.sprite = box;
        o.solid = solid;
        return b.AddObject(o);
    }

    // Ends the game at the end of step n, saying "end step" each step.
    void Controller(int steps)
    {
        const int c = b.AddObject("obj_ctrl");
        b.AddCode("c_end", Say("end step") + "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n" +
                               "push.v global.$n$\npush.i.e " + std::to_string(steps) +
                               "\nset.i.v eq\nbf done\ncall.i game_end 0\npopz.v\ndone:\n");
        b.AddCode("g_init", "push.i.e 0\npop.v.i global.$n$\nexit.i\n");
        b.AddGlobalInit("g_init");
        b.AddEvent(c, EventType::Step, kStepEnd, "c_end");
        b.AddRoomInstance(room, c, 0, 0);
    }

    RunResult Run()
    {
        runtest::RunOptions o;
        o.timeoutMs = 15000;
        return runtest::PlayHeadless(install, b, o);
    }

    PackageBuilder b;
    Install install;
    int box = -1, room = -1;
};

TEST_F(CollisionGame, EventsFireOnBothInstancesEveryStepAndASolidWallStopsTheMover)
{
    Controller(9);
    const int wall = Object("obj_wall", true);
    const int mover = Object("obj_mover");
    const int p = Object("obj_p"), q = Object("obj_q");
    b.AddCode("m_create", "push.i.e 4\nconv.i.v\npop.v.v builtin.$hspeed$\n");
    b.AddCode("m_hit", Say("mover hits") + SayVar("other.$tag$") + SayVar("builtin.$x$"));
    b.AddCode("m_end", Say("mover at") + SayVar("builtin.$x$"));
    b.AddCode("p_hit", Say("p hits") + SayVar("other.$tag$"));
    b.AddCode("q_hit", Say("q hits") + SayVar("other.$tag$"));
    b.AddEvent(mover, EventType::Create, 0, "m_create");
    b.AddEvent(mover, EventType::Collision, wall, "m_hit");
    b.AddEvent(mover, EventType::Step, kStepEnd, "m_end");
    b.AddEvent(p, EventType::Collision, q, "p_hit");
    b.AddEvent(q, EventType::Collision, p, "q_hit");
    auto tagged = [&](int object, int x, int y, const std::string& tag) {
        b.AddCode("set_" + tag, "push.s \"" + tag + "\"\nconv.s.v\npop.v.v self.$tag$\n");
        b.AddRoomInstance(room, object, x, y, "set_" + tag);
    };
    tagged(wall, 40, 100, "wall");
    tagged(mover, 0, 100, "mover");
    tagged(p, 200, 200, "p");
    tagged(q, 205, 205, "q");
    const RunResult r = Run();
    ASSERT_FALSE(r.timedOut) << r.out;
    // 16-pixel boxes: at x = 28 the mover would overlap the wall at 40; it
    // goes back to 24 before its event and stays there, every step after.
    ExpectInOrder(r.out, {"mover at\n4\n", "mover at\n24\n", "mover hits\nwall\n24\n", "mover at\n24\n",
                          "mover hits\nwall\n24\n", "mover at\n24\n", "mover hits\nwall\n24\n"});
    EXPECT_EQ(CountOf(r.out, "mover hits"), 3) << r.out;
    EXPECT_EQ(CountOf(r.out, "mover at\n28"), 0) << r.out;
    // Neither p nor q moves: the pair meets every step, searcher first. The
    // hit of one pass searches in the next, so the order alternates.
    ExpectInOrder(r.out, {"q hits\np\n", "p hits\nq\n", "end step", "p hits\nq\n", "q hits\np\n", "end step",
                          "q hits\np\n", "p hits\nq\n", "end step"});
    EXPECT_EQ(CountOf(r.out, "p hits"), 9) << r.out;
    EXPECT_EQ(CountOf(r.out, "q hits"), 9) << r.out;
}

// An instance marked moved goes to the front of the pass, also when it is on
// the list already: the one marked last searches first, and its event runs
// before its partner's. p's step marks both, in turn p then q and q then p;
// the hit of a pass is on the list when it is marked in the next step.
TEST_F(CollisionGame, TheInstanceMarkedLastSearchesFirst)
{
    Controller(4);
    b.DeclareBuiltin("image_xscale");
    const int p = Object("obj_p"), q = Object("obj_q");
    const std::string mark = "push.i.e 1\nconv.i.v\npop.v.v builtin.$image_xscale$\n";
    auto markQ = [&](const std::string& at) {
        return "push.i.e " + std::to_string(q) + "\npushenv " + at + "_done\n" + at + "_body:\n" + mark + at +
               "_done:\npopenv " + at + "_body\n";
    };
    auto setTurn = [](int t) { return "push.i.e " + std::to_string(t) + "\nconv.i.v\npop.v.v global.$t$\n"; };
    b.AddCode("t_init", setTurn(1) + "exit.i\n");
    b.AddGlobalInit("t_init");
    b.AddCode("p_step", "push.v global.$t$\npush.i.e 1\nset.i.v eq\nbf q_first\n" + mark + markQ("second") +
                            setTurn(0) + "b marked\nq_first:\n" + markQ("first") + mark + setTurn(1) + "marked:\n");
    b.AddCode("p_hit", Say("p hits"));
    b.AddCode("q_hit", Say("q hits"));
    b.AddEvent(p, EventType::Step, kStepNormal, "p_step");
    b.AddEvent(p, EventType::Collision, q, "p_hit");
    b.AddEvent(q, EventType::Collision, p, "q_hit");
    b.AddRoomInstance(room, p, 200, 200);
    b.AddRoomInstance(room, q, 205, 205);
    const RunResult r = Run();
    ASSERT_FALSE(r.timedOut) << r.out;
    ExpectInOrder(r.out, {"q hits", "p hits", "end step", "p hits", "q hits", "end step", "q hits", "p hits",
                          "end step", "p hits", "q hits", "end step"});
    EXPECT_EQ(CountOf(r.out, "p hits"), 4) << r.out;
}

TEST_F(CollisionGame, ALoadedGameStillStopsTheMoverAtTheWall)
{
    // Saved at the end of step 1, loaded once at step 3 (the high score
    // table, which a load keeps, remembers that it happened).
    const int c = b.AddObject("obj_ctrl");
    auto when = [](int n, const std::string& body, const std::string& label) {
        return "push.v self.$n$\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
    };
    using runtest::Call;
    using runtest::Do;
    using runtest::Int;
    using runtest::Str;
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    b.AddCode("c_end", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                           when(1, Do(Call("game_save", {Str("c.sav")})), "s1") +
                           when(3, "push.i 1\nconv.i.v\ncall.i highscore_value 1\npush.i.e 0\nset.i.v eq\nbf s3\n" +
                                       Do(Call("highscore_add", {Str("mark"), Int(1)})) + Say("loading") +
                                       Do(Call("game_load", {Str("c.sav")})), "s3") +
                           when(14, Do(Call("game_end", {})), "s14"));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepEnd, "c_end");
    b.AddRoomInstance(room, c, 0, 0);
    const int wall = Object("obj_wall", true);
    const int mover = Object("obj_mover");
    b.AddCode("m_create", "push.i.e 4\nconv.i.v\npop.v.v builtin.$hspeed$\n");
    b.AddCode("m_hit", Say("mover hits"));
    b.AddCode("m_end", Say("mover at") + SayVar("builtin.$x$"));
    b.AddEvent(mover, EventType::Create, 0, "m_create");
    b.AddEvent(mover, EventType::Collision, wall, "m_hit");
    b.AddEvent(mover, EventType::Step, kStepEnd, "m_end");
    b.AddRoomInstance(room, wall, 40, 100);
    b.AddRoomInstance(room, mover, 0, 100);
    const RunResult r = Run();
    ASSERT_FALSE(r.timedOut) << r.out;
    ExpectInOrder(r.out, {"loading\n", "mover at\n8\n", "mover at\n24\n", "mover hits\n", "mover at\n24\n"});
    EXPECT_EQ(CountOf(r.out, "mover at\n28"), 0) << r.out;
}

TEST_F(CollisionGame, QueriesFindInstancesByPointShapeLinePlaceAndDistance)
{
    const int a = Object("obj_a"), bb = Object("obj_b"), wall = Object("obj_wall", true), probe = Object("obj_probe");
    b.AddRoomInstance(room, a, 100, 100, "", "", 100001);
    b.AddRoomInstance(room, a, 200, 100, "", "", 100002);
    b.AddRoomInstance(room, bb, 105, 100, "", "", 100003);
    b.AddRoomInstance(room, wall, 300, 300, "", "", 100004);
    b.AddRoomInstance(room, probe, 500, 500, "", "", 100005);
    const std::string sA = std::to_string(a), sB = std::to_string(bb), sW = std::to_string(wall);
    auto d = [](const std::string& v) { return "d:" + v; };
    const std::vector<CallCase> cases = {
        {"instance_number", {d(sA)}, "2"},
        {"instance_number", {"d:-3"}, "5"},
        {"instance_exists", {d(sB)}, "1"},
        {"instance_exists", {"d:100099"}, "0"},
        {"instance_find", {d(sA), "d:1"}, "100002"},
        {"instance_find", {d(sA), "d:2"}, "-4"},
        // Both a1 and b1 hold the point: the first in the room's list wins.
        {"collision_point", {"d:110", "d:105", "d:-3", "d:0", "d:0"}, "100001"},
        {"collision_rectangle", {"d:210", "d:110", "d:195", "d:95", d(sA), "d:0", "d:0"}, "100002"},
        {"collision_line", {"d:400", "d:108", "d:0", "d:108", d(sB), "d:0", "d:0"}, "100003"},
        {"collision_line", {"d:400", "d:108", "d:0", "d:108", d(sW), "d:0", "d:0"}, "-4"},
        {"collision_circle", {"d:212", "d:98", "d:5", d(sA), "d:0", "d:0"}, "100002"},
        {"collision_ellipse", {"d:0", "d:0", "d:90", "d:90", "d:-3", "d:0", "d:0"}, "-4"},
        {"collision_point", {"d:505", "d:505", "d:100005", "d:0", "d:1"}, "-4"},
        {"collision_point", {"d:505", "d:505", "d:100005", "d:0", "d:0"}, "100005"},
        // a1 and a2 are both 50 away: the first in the list is nearest.
        {"instance_nearest", {"d:150", "d:100", d(sA)}, "100001"},
        {"instance_furthest", {"d:0", "d:0", "d:-3"}, "100005"},
        {"instance_place", {"d:210", "d:100", d(sA)}, "100002"},
        {"place_meeting", {"d:300", "d:300", d(sW)}, "1"},
        {"place_meeting", {"d:500", "d:500", d(sW)}, "0"},
        {"place_meeting", {"d:300", "d:300", "d:-4"}, "0"},
        {"place_free", {"d:295", "d:290"}, "0"},
        {"place_free", {"d:0", "d:400"}, "1"},
        {"place_free", {"d:102", "d:100"}, "1"},
        {"place_empty", {"d:102", "d:100"}, "0"},
        {"place_empty", {"d:102", "d:100", d(sW)}, "1"},
        {"place_empty", {"d:102", "d:100", d(sB)}, "0"},
        {"position_empty", {"d:50", "d:50"}, "1"},
        {"position_empty", {"d:110", "d:105"}, "0"},
        {"instance_position", {"d:118", "d:105", "d:-3"}, "100003"},
        {"instance_id_get", {"d:0"}, "100001"},
        {"instance_id_get", {"d:5"}, "-4"},
        // Sorted from the rectangle's centre (320, 240): a2 is nearer than a1.
        {"collision_rectangle_list", {"d:0", "d:0", "d:640", "d:480", d(sA), "d:0", "d:0", "d:0", "d:1"}, "2"},
        {"ds_list_find_value", {"d:0", "d:0"}, "100002"},
        {"ds_list_find_value", {"d:0", "d:1"}, "100001"},
        {"instance_place_list", {"d:102", "d:100", "d:-3", "d:1", "d:1"}, "2"},
        {"ds_list_find_value", {"d:1", "d:0"}, "100001"},
        {"ds_list_find_value", {"d:1", "d:1"}, "100003"},
        {"typeof", {}, ""},  // replaced below: position_meeting gives a boolean
        // A copy of the probe stands on it: it is filed as an instance of its own.
        {"place_meeting", {"d:500", "d:500", "d:" + std::to_string(probe)}, "0"},
        {"instance_copy", {"d:0"}, ""},
        {"place_meeting", {"d:500", "d:500", "d:" + std::to_string(probe)}, "1"},
        // Declared with four arguments, it reads a fifth.
        {"instance_position_list", {"d:118", "d:105", "d:-3", "d:1"}, "instance_position_list argument 5 missing"},
    };
    std::string code = runtest::Do(runtest::Call("ds_list_create", {})) + runtest::Do(runtest::Call("ds_list_create", {}));
    for (size_t k = 0; k < cases.size(); ++k) {
        if (cases[k].function == "typeof") {
            code += runtest::Say("<<" + std::to_string(k) + ">>") +
                    runtest::Print(runtest::Call(
                        "typeof", {runtest::Call("position_meeting", {runtest::Int(106), runtest::Int(101), runtest::Int(-3)})}));
            continue;
        }
        if (cases[k].function == "instance_copy") {
            code += runtest::Say("<<" + std::to_string(k) + ">>") + runtest::Do(runtest::Call("instance_copy", {runtest::Int(0)}));
            continue;
        }
        code += runtest::CallAndSay(cases[k], static_cast<int>(k));
    }
    b.AddCode("probe_start", code + runtest::Do(runtest::Call("game_end", {})));
    b.AddEvent(probe, EventType::Other, kOtherRoomStart, "probe_start");
    const RunResult r = Run();
    ASSERT_FALSE(r.timedOut) << r.out;
    for (size_t k = 0; k < cases.size(); ++k) {
        if (cases[k].function == "instance_copy") continue;
        const std::string expected = cases[k].function == "typeof" ? "bool" : cases[k].expected;
        const std::string mark = "<<" + std::to_string(k) + ">>\n";
        const size_t at = r.out.find(mark);
        ASSERT_NE(at, std::string::npos) << cases[k].function << "\n" << r.out;
        if (k + 1 == cases.size()) {
            EXPECT_NE(r.out.find(expected, at), std::string::npos) << r.out.substr(at, 400);
            continue;
        }
        EXPECT_EQ(r.out.compare(at + mark.size(), expected.size() + 1, expected + "\n"), 0)
            << k << " " << cases[k].function << "\n" << r.out.substr(at, 200);
    }
}

} // namespace
