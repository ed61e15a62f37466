// Games made with the toolkit and run by the real runner over several steps:
// the order of a step's phases, a room change that cuts a step short,
// alarms, instances created and destroyed during a step, persistent rooms
// and instances across room changes, game end and restart, and keyboard and
// mouse events from input sent to the game's window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"
#include "toolkit/PackageBuilder.h"

// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using runtest::CountOf;
using runtest::ExpectInOrder;
using runtest::Say;
using runtest::SayVar;
using runtest::Install;
using runtest::RunOptions;
using runtest::RunResult;
using toolkit::PackageBuilder;

// var += 1
std::string Count(const std::string& var) { return "push.v " + var + "\npush.i.e 1\nadd.i.v\npop.v.v " + var + "\n"; }
// if (var == n) { body }
std::string When(const std::string& var, int n, const std::string& body, const std::string& label)
{
    return "push.v " + var + "\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body + label +
           ":\n";
}
std::string Call(const std::string& fn, const std::vector<int>& args = {})
{
    std::string s;
    for (size_t k = args.size(); k-- > 0;) s += "push.i " + std::to_string(args[k]) + "\nconv.i.v\n";
    return s + "call.i " + fn + " " + std::to_string(args.size()) + "\npopz.v\n";
}
// alarm[n] = value
std::string SetAlarm(int n, int value)
{
    return "push.i " + std::to_string(value) + "\nconv.i.v\npush.i " + std::to_string(n) + "\npop.v.v builtin.$alarm$ array\n";
}


class StepGame : public runtest::DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        b.DeclareBuiltin("alarm");
        b.header.gameSpeed = 120;
    }

    RunResult Run()
    {
        RunOptions o;
        o.timeoutMs = 15000;
        return Run(o);
    }

    RunResult Run(const RunOptions& o)
    {
        const std::vector<uint8_t> package = b.Build();
        EXPECT_FALSE(package.empty()) << b.error();
        install.WriteAsset("game.unx", package);
        return install.Run({}, o);
    }

    // The controller: names its events, ends the game at the end of step n.
    int AddController(int room, int steps)
    {
        const int c = b.AddObject("obj_ctrl");
        b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
        b.AddCode("c_begin", Say("begin step"));
        b.AddCode("c_kbd", Say("keyboard none"));
        b.AddCode("c_step", Say("step"));
        b.AddCode("c_end", Say("end step") + Count("self.$n$") + When("self.$n$", steps, Call("game_end"), "done"));
        b.AddCode("c_roomend", Say("room end"));
        b.AddCode("c_gameend", Say("game end"));
        b.AddEvent(c, EventType::Create, 0, "c_create");
        b.AddEvent(c, EventType::Step, kStepBegin, "c_begin");
        b.AddEvent(c, EventType::Keyboard, 0, "c_kbd");
        b.AddEvent(c, EventType::Step, kStepNormal, "c_step");
        b.AddEvent(c, EventType::Step, kStepEnd, "c_end");
        b.AddEvent(c, EventType::Other, kOtherRoomEnd, "c_roomend");
        b.AddEvent(c, EventType::Other, kOtherGameEnd, "c_gameend");
        b.AddRoomInstance(room, c, 10, 10);
        return c;
    }

    PackageBuilder b;
    Install install;
};

TEST_F(StepGame, PhasesRunInTheirOrderOnEveryStepUntilGameEnd)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    for (const char* n : {"x", "hspeed", "timeline_index", "timeline_running"}) b.DeclareBuiltin(n);
    // The walker sees every other phase: a timeline moment, an alarm, the
    // motion (x read in step, then in end step) and the room boundary.
    const int w = b.AddObject("obj_walker");
    b.AddCode("w_moment", Say("timeline"));
    const int t = b.AddTimeline("tl_walk", {{0, "w_moment"}, {1, "w_moment"}, {2, "w_moment"}});
    b.AddCode("w_create", "push.d 1\npop.v.d builtin.$hspeed$\npush.d " + std::to_string(t) +
                              "\npop.v.d builtin.$timeline_index$\npush.d 1\npop.v.d builtin.$timeline_running$\n" +
                              SetAlarm(0, 1));
    b.AddCode("w_alarm", Say("alarm") + SetAlarm(0, 1));
    b.AddCode("w_step", Say("step x") + SayVar("builtin.$x$"));
    b.AddCode("w_boundary", Say("boundary x") + SayVar("builtin.$x$"));
    b.AddCode("w_end", Say("end step x") + SayVar("builtin.$x$"));
    b.AddEvent(w, EventType::Create, 0, "w_create");
    b.AddEvent(w, EventType::Alarm, 0, "w_alarm");
    b.AddEvent(w, EventType::Step, kStepNormal, "w_step");
    b.AddEvent(w, EventType::Other, kOtherBoundary, "w_boundary");
    b.AddEvent(w, EventType::Step, kStepEnd, "w_end");
    AddController(r, 3);
    b.AddRoomInstance(r, w, -100, 10);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    std::vector<std::string> order;
    for (int k = 0; k < 3; ++k) {
        const std::string before = std::to_string(-100 + k) + "\n", after = std::to_string(-99 + k) + "\n";
        for (const std::string& l : {std::string("begin step\n"), std::string("timeline\n"), std::string("alarm\n"),
                                     std::string("keyboard none\n"), "step x\n" + before, std::string("step\n"),
                                     "boundary x\n" + after, "end step x\n" + after, std::string("end step\n")}) {
            order.push_back(l);
        }
    }
    order.push_back("room end\n");
    order.push_back("game end\n");
    ExpectInOrder(out.out, order);
    EXPECT_EQ(CountOf(out.out, "begin step\n"), 3) << out.out;
    EXPECT_EQ(CountOf(out.out, "game end\n"), 1);
}

TEST_F(StepGame, RoomGotoInBeginStepEndsTheStepThere)
{
    const int r0 = b.AddRoom({"rm_a", "", false, 640, 480, 60});
    const int r1 = b.AddRoom({"rm_b", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_leaver");
    b.AddCode("l_begin", Say("leaver begin") + Call("room_goto", {r1}));
    b.AddCode("l_alarm", Say("leaver alarm"));
    b.AddCode("l_kbd", Say("leaver keyboard"));
    b.AddCode("l_step", Say("leaver step"));
    b.AddCode("l_create", SetAlarm(0, 1));
    b.AddEvent(a, EventType::Create, 0, "l_create");
    b.AddEvent(a, EventType::Step, kStepBegin, "l_begin");
    b.AddEvent(a, EventType::Alarm, 0, "l_alarm");
    b.AddEvent(a, EventType::Keyboard, 0, "l_kbd");
    b.AddEvent(a, EventType::Step, kStepNormal, "l_step");
    b.AddRoomInstance(r0, a, 0, 0);
    AddController(r1, 1);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(CountOf(out.out, "leaver begin"), 1) << out.out;
    EXPECT_EQ(out.out.find("leaver alarm"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("leaver keyboard"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("leaver step"), std::string::npos) << out.out;
    ExpectInOrder(out.out, {"leaver begin\n", "begin step\n", "step\n", "end step\n", "game end\n"});
}

TEST_F(StepGame, AlarmsCountDownAndFireOnce)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_alarms");
    b.AddCode("a_create", SetAlarm(0, 1) + SetAlarm(1, 0) + SetAlarm(2, 3));
    b.AddCode("a_0", Say("alarm 0"));
    b.AddCode("a_1", Say("alarm 1"));
    b.AddCode("a_2", Say("alarm 2") + SayVar("builtin.$alarm$"));
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(a, EventType::Alarm, 0, "a_0");
    b.AddEvent(a, EventType::Alarm, 1, "a_1");
    b.AddEvent(a, EventType::Alarm, 2, "a_2");
    b.AddRoomInstance(r, a, 0, 0);
    AddController(r, 4);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // Set to 1: fires in the first step, after its begin step and before its
    // step; set to 0: never; set to 3: in the third step.
    ExpectInOrder(out.out, {"begin step\n", "alarm 0\n", "step\n", "begin step\n", "step\n", "begin step\n",
                            "alarm 2\n", "step\n"});
    EXPECT_EQ(CountOf(out.out, "alarm 0\n"), 1);
    EXPECT_EQ(CountOf(out.out, "alarm 2\n"), 1);
    EXPECT_EQ(out.out.find("alarm 1\n"), std::string::npos) << out.out;
}

TEST_F(StepGame, InstancesCreatedOrDestroyedInAStepMissThatStepsLaterPasses)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int child = b.AddObject("obj_child");
    b.AddCode("ch_create", Say("child create"));
    b.AddCode("ch_step", Say("child step"));
    b.AddCode("ch_end", Say("child end step"));
    b.AddEvent(child, EventType::Create, 0, "ch_create");
    b.AddEvent(child, EventType::Step, kStepNormal, "ch_step");
    b.AddEvent(child, EventType::Step, kStepEnd, "ch_end");
    const int victim = b.AddObject("obj_victim");
    b.AddCode("v_destroy", Say("victim destroy"));
    b.AddCode("v_end", Say("victim end step"));
    b.AddEvent(victim, EventType::Destroy, 0, "v_destroy");
    b.AddEvent(victim, EventType::Step, kStepEnd, "v_end");
    const int maker = b.AddObject("obj_maker");
    // First step: make a child and destroy the victim.
    b.AddCode("m_step", "push.v self.$made$\npush.i.e 0\nset.i.v eq\nbf skip\n" +
                            Call("instance_create_depth", {0, 0, 0, child}) + Call("instance_destroy", {victim}) +
                            "push.i.e 1\npop.v.i self.$made$\nskip:\n" + Say("maker step"));
    b.AddCode("m_create", "push.i.e 0\npop.v.i self.$made$\n");
    b.AddEvent(maker, EventType::Create, 0, "m_create");
    b.AddEvent(maker, EventType::Step, kStepNormal, "m_step");
    b.AddRoomInstance(r, victim, 0, 0);
    b.AddRoomInstance(r, maker, 0, 0);
    AddController(r, 2);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // The child's first step event is in the second step; its end step comes
    // in the first. The victim's destroy event runs once and it is gone.
    ExpectInOrder(out.out, {"child create\n", "victim destroy\n", "maker step\n", "child end step\n", "end step\n",
                            "begin step\n", "child step\n", "child end step\n"});
    EXPECT_EQ(CountOf(out.out, "child step\n"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "victim destroy\n"), 1);
    EXPECT_EQ(out.out.find("victim end step"), std::string::npos) << out.out;
}

// The previous position is where the instance stood when its step began, and
// a sprite-less index moves by its speed in every step, one float addition
// at a time, however the runner spreads that work.
TEST_F(StepGame, PreviousPositionsAndASpritelessIndexFollowEveryStep)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    for (const char* n : {"x", "xprevious", "image_speed", "image_index"}) b.DeclareBuiltin(n);
    const int w = b.AddObject("obj_walker");
    b.AddCode("w_create", "push.d 0.1\npop.v.d builtin.$image_speed$\npush.i.e 0\npop.v.i self.$n$\n");
    b.AddCode("w_step", Count("self.$n$") + When("self.$n$", 20, "push.d 5\npop.v.d builtin.$x$\n", "moved"));
    float index = 0;
    for (int k = 0; k < 40; ++k) index += 0.1f;
    // Off by one rounding in the last place would print some hundred thousand.
    const std::string off = "push.v builtin.$image_index$\npush.d " + runtest::Num(index) +
                            "\nsub.d.v\npush.d 1e12\nmul.d.v\ncall.i show_debug_message 1\npopz.v\n";
    b.AddCode("w_end", When("self.$n$", 20, Say("xprevious at 20") + SayVar("builtin.$xprevious$"), "at20") +
                           When("self.$n$", 21, Say("xprevious at 21") + SayVar("builtin.$xprevious$"), "at21") +
                           When("self.$n$", 40, Say("image index off by") + off, "at40"));
    b.AddEvent(w, EventType::Create, 0, "w_create");
    b.AddEvent(w, EventType::Step, kStepNormal, "w_step");
    b.AddEvent(w, EventType::Step, kStepEnd, "w_end");
    b.AddRoomInstance(r, w, 100, 10);
    AddController(r, 40);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"xprevious at 20\n100\n", "xprevious at 21\n5\n", "image index off by\n0\n"});
}

// A one-image sprite whose object has no animation end event animates while
// the runner may leave its step's walk out: what a script reads of the index
// after a speed set from a script, a change to a four-frame sprite and back,
// and the end event of the object it is changed into later, fired at the
// wraps.
TEST_F(StepGame, AOneImageSpriteAnimatesThroughScriptChangesAndEndsAtItsWraps)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    for (const char* n : {"image_speed", "image_index", "sprite_index"}) b.DeclareBuiltin(n);
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 16;
    e.untrimmedWidth = e.untrimmedHeight = 16;
    const int page = b.AddTexturePage(e);
    PackageBuilder::SpriteDef sd;
    sd.width = sd.height = 16;
    sd.bboxRight = sd.bboxBottom = 15;
    // Per game frame at its playback speed of 1: a step adds image_speed.
    sd.playbackSpeed = 1;
    sd.playbackSpeedType = 1;
    sd.extended = true;
    sd.name = "spr_one";
    sd.frames = {page};
    const int one = b.AddSprite(sd);
    sd.name = "spr_four";
    sd.frames = {page, page, page, page};
    const int four = b.AddSprite(sd);
    PackageBuilder::ObjectDef q;
    q.name = "obj_ender";
    q.sprite = one;
    const int ender = b.AddObject(q);
    b.AddCode("e_end", Say("ended") + SayVar("self.$n$"));
    b.AddEvent(ender, EventType::Other, kOtherAnimationEnd, "e_end");
    q.name = "obj_quiet";
    const int quiet = b.AddObject(q);
    // image_index - expected, times 1e15: 0 unless it is off in its last bits.
    const auto is = [](double expected, const std::string& tag) {
        return Say("index at " + tag) + "push.v builtin.$image_index$\npush.d " + runtest::Num(expected) +
               "\nsub.d.v\npush.d 1e15\nmul.d.v\ncall.i show_debug_message 1\npopz.v\n";
    };
    b.AddCode("q_create", "push.d 0.5\npop.v.d builtin.$image_speed$\npush.i.e 0\npop.v.i self.$n$\n");
    b.AddCode("q_end", Count("self.$n$") + When("self.$n$", 3, is(0.5, "3"), "at3") +
                           When("self.$n$", 4, "push.d -0.25\npop.v.d builtin.$image_speed$\n", "at4") +
                           When("self.$n$", 7, is(0.25, "7"), "at7") +
                           When("self.$n$", 8, "push.d " + std::to_string(four) + "\npop.v.d builtin.$sprite_index$\n",
                                "at8") +
                           When("self.$n$", 11, is(3.25, "11") + "push.d " + std::to_string(one) +
                                                    "\npop.v.d builtin.$sprite_index$\n", "at11") +
                           When("self.$n$", 12, Call("instance_change", {ender, 0}), "at12") +
                           When("self.$n$", 15, is(0, "15"), "at15"));
    b.AddEvent(quiet, EventType::Create, 0, "q_create");
    b.AddEvent(quiet, EventType::Step, kStepEnd, "q_end");
    b.AddEvent(ender, EventType::Step, kStepEnd, "q_end");
    b.AddRoomInstance(r, quiet, 100, 10);
    AddController(r, 20);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // 0.5, 0 (a wrap), 0.5, 0; then -0.25 a step: 0.75, 0.5, 0.25, 0; four
    // frames: 3.75, 3.5, 3.25; one again from 0: 0.75, 0.5, 0.25, 0, and the
    // new object's event at the wraps of the steps after the 15th and the 19th.
    ExpectInOrder(out.out, {"index at 3\n0\n", "index at 7\n0\n", "index at 11\n0\n", "index at 15\n0\n",
                            "ended\n15\n", "ended\n19\n"});
    EXPECT_EQ(CountOf(out.out, "ended\n"), 2) << out.out;
}

TEST_F(StepGame, PersistentRoomsAndInstancesSurviveRoomChanges)
{
    PackageBuilder::RoomDef a{"rm_a", "room_a_code", true, 640, 480, 60};
    const int ra = b.AddRoom(a);
    const int rb = b.AddRoom({"rm_b", "", false, 640, 480, 60});
    b.AddCode("room_a_code", Say("room a creation code"));
    // A plain instance of the persistent room keeps its variable.
    const int keeper = b.AddObject("obj_keeper");
    b.AddCode("k_create", Say("keeper create") + "push.i.e 0\npop.v.i self.$visits$\n");
    b.AddCode("k_start", Count("self.$visits$") + SayVar("self.$visits$") +
                             When("self.$visits$", 1, Call("room_goto", {rb}), "first") +
                             When("self.$visits$", 2, Call("game_end"), "second"));
    b.AddEvent(keeper, EventType::Create, 0, "k_create");
    b.AddEvent(keeper, EventType::Other, kOtherRoomStart, "k_start");
    b.AddRoomInstance(ra, keeper, 0, 0);
    // A persistent instance placed in both rooms under one id.
    PackageBuilder::ObjectDef p;
    p.name = "obj_traveller";
    p.persistent = true;
    const int traveller = b.AddObject(p);
    b.AddCode("t_create", Say("traveller create"));
    b.AddCode("t_start", Say("traveller room start"));
    b.AddEvent(traveller, EventType::Create, 0, "t_create");
    b.AddEvent(traveller, EventType::Other, kOtherRoomStart, "t_start");
    b.AddRoomInstance(ra, traveller, 0, 0, "", "", 100500);
    b.AddRoomInstance(rb, traveller, 0, 0, "", "", 100500);
    // Room b sends the game back.
    const int back = b.AddObject("obj_back");
    b.AddCode("b_start", Say("in room b") + "push.i " + std::to_string(traveller) +
                             "\npushenv L1\nL0:\n" + Say("a traveller") + "L1:\npopenv L0\n" + Call("room_goto", {ra}));
    b.AddEvent(back, EventType::Other, kOtherRoomStart, "b_start");
    b.AddRoomInstance(rb, back, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"keeper create\n", "traveller create\n", "room a creation code\n", "1\n", "in room b\n",
                            "a traveller\n", "2\n"});
    EXPECT_EQ(CountOf(out.out, "keeper create"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "traveller create"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "room a creation code"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "a traveller"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "traveller room start"), 3) << out.out;
}

TEST_F(StepGame, GameEndAskedForWhileStartingRunsNoStep)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_a");
    b.AddCode("a_create", Say("create") + Call("game_end"));
    b.AddCode("a_begin", Say("begin step"));
    b.AddCode("a_roomstart", Say("room start"));
    b.AddCode("a_gameend", Say("game end"));
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(a, EventType::Step, kStepBegin, "a_begin");
    b.AddEvent(a, EventType::Other, kOtherRoomStart, "a_roomstart");
    b.AddEvent(a, EventType::Other, kOtherGameEnd, "a_gameend");
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // With the end pending, events of the room start and the step are held
    // back; the game-end events still run.
    ExpectInOrder(out.out, {"create\n", "game end\n"});
    EXPECT_EQ(out.out.find("begin step"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("room start"), std::string::npos) << out.out;
}

TEST_F(StepGame, RestartEndsTheGameAndStartsItAgain)
{
    b.AddCode("glob", "push.i.e 0\npop.v.i global.$runs$\n");
    b.AddGlobalInit("glob");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_a");
    b.AddCode("a_gamestart", Say("game start") + Count("global.$runs$"));
    b.AddCode("a_step", When("global.$runs$", 1, Call("game_restart"), "once") +
                            When("global.$runs$", 2, Call("game_end"), "twice"));
    b.AddCode("a_roomend", Say("room end"));
    b.AddCode("a_gameend", Say("game end"));
    b.AddEvent(a, EventType::Other, kOtherGameStart, "a_gamestart");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    b.AddEvent(a, EventType::Other, kOtherRoomEnd, "a_roomend");
    b.AddEvent(a, EventType::Other, kOtherGameEnd, "a_gameend");
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"game start\n", "room end\n", "game end\n", "game start\n", "room end\n", "game end\n"});
    EXPECT_EQ(CountOf(out.out, "game start\n"), 2) << out.out;
}

// A room change that a clean-up asks for as the restart ends the game is
// dropped, as one asked for in a room end event is: the restart goes on.
TEST_F(StepGame, ARoomChangeAskedForInACleanUpAtARestartLeavesTheRestart)
{
    b.AddCode("glob", "push.i.e 0\npop.v.i global.$runs$\n");
    b.AddGlobalInit("glob");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int other = b.AddRoom({"rm_other", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_a");
    b.AddCode("a_gamestart", Say("game start") + Count("global.$runs$"));
    b.AddCode("a_step", When("global.$runs$", 1, Call("game_restart"), "once") +
                            When("global.$runs$", 2, Call("game_end"), "twice"));
    b.AddCode("a_cleanup", Say("clean-up") + Call("room_goto", {other}));
    b.AddEvent(a, EventType::Other, kOtherGameStart, "a_gamestart");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    b.AddEvent(a, EventType::CleanUp, 0, "a_cleanup");
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"game start\n", "clean-up\n", "game start\n", "clean-up\n"});
    EXPECT_EQ(CountOf(out.out, "game start\n"), 2) << out.out;
}

TEST_F(StepGame, ARestartedGameStartsWithTheDefaultTextAlignment)
{
    b.AddCode("glob", "push.i.e 0\npop.v.i global.$runs$\n");
    b.AddGlobalInit("glob");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_a");
    const std::string report = "call.i draw_get_halign 0\npop.v.v global.$h$\ncall.i draw_get_valign 0\npop.v.v global.$v$\n" +
                               Say("aligns") + SayVar("global.$h$") + SayVar("global.$v$");
    b.AddCode("a_gamestart", Count("global.$runs$") + report);
    b.AddCode("a_step", When("global.$runs$", 1,
                             Call("draw_set_halign", {1}) + Call("draw_set_valign", {2}) + report + Call("game_restart"),
                             "once") +
                            When("global.$runs$", 2, Call("game_end"), "twice"));
    b.AddEvent(a, EventType::Other, kOtherGameStart, "a_gamestart");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"aligns\n0\n0\n", "aligns\n1\n2\n", "aligns\n0\n0\n"});
}

} // namespace

namespace {

// Sends key and button events straight to the window of the game process pid
// (found within the time limit).
class WindowInput {
public:
    explicit WindowInput(int pid) : m_d(runtest::OpenDisplay())
    {
        if (!m_d) return;
        const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(15000);
        m_w = runtest::WindowOfProcess(m_d, pid);
        while (!m_w && std::chrono::steady_clock::now() < giveUpAt) {
            usleep(20000);
            m_w = runtest::WindowOfProcess(m_d, pid);
        }
    }
    ~WindowInput()
    {
        if (m_d) XCloseDisplay(m_d);
    }
    bool found() const { return m_w != 0; }
    void Key(int type, Time time)
    {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = m_d;
        e.xkey.window = m_w;
        e.xkey.root = DefaultRootWindow(m_d);
        e.xkey.time = time;
        e.xkey.keycode = XKeysymToKeycode(m_d, XK_a);
        e.xkey.same_screen = True;
        XSendEvent(m_d, m_w, False, 0, &e);
        XFlush(m_d);
    }
    void Button(int type)
    {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.window = m_w;
        e.xbutton.button = 1;
        e.xbutton.x = 5;
        e.xbutton.y = 5;
        e.xbutton.same_screen = True;
        XSendEvent(m_d, m_w, False, 0, &e);
        XFlush(m_d);
    }

private:
    Display* m_d = nullptr;
    Window m_w = 0;
};

TEST_F(StepGame, KeyboardAndMouseEventsComeFromTheWindowsInput)
{
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int a = b.AddObject("obj_input");
    b.AddCode("i_held", Say("held A"));
    b.AddCode("i_pressed", Say("pressed A"));
    b.AddCode("i_released", Say("released A"));
    b.AddCode("i_mdown", Say("mouse pressed"));
    b.AddCode("i_mheld", Say("mouse held"));
    b.AddCode("i_mup", Say("mouse released") + Call("game_end"));
    b.AddEvent(a, EventType::Keyboard, 65, "i_held");
    b.AddEvent(a, EventType::KeyPressed, 65, "i_pressed");
    b.AddEvent(a, EventType::KeyReleased, 65, "i_released");
    b.AddEvent(a, EventType::Mouse, kMouseGlobalLeftPress, "i_mdown");
    b.AddEvent(a, EventType::Mouse, kMouseGlobalLeftButton, "i_mheld");
    b.AddEvent(a, EventType::Mouse, kMouseGlobalLeftRelease, "i_mup");
    b.AddRoomInstance(r, a, 0, 0);
    // Each event once the game has shown the one before: a step of a loaded
    // machine with software GL can take long, and a press and release inside
    // one step are seen as a release only.
    RunOptions o;
    o.timeoutMs = 30000;
    o.actAfter = "Entering main loop.";
    o.action = [](int pid) {
        WindowInput input(pid);
        ASSERT_TRUE(input.found());
        input.Key(KeyPress, 100);
    };
    o.then.push_back({"pressed A\n", [](int pid) { WindowInput(pid).Key(KeyRelease, 300); }});
    o.then.push_back({"released A\n", [](int pid) { WindowInput(pid).Button(ButtonPress); }});
    o.then.push_back({"mouse held\n", [](int pid) { WindowInput(pid).Button(ButtonRelease); }});
    const RunResult out = Run(o);
    EXPECT_EQ(out.status, 0) << out.out;
    // The press comes with the first held step; newer packages perform the
    // pressed mouse events before the held ones.
    ExpectInOrder(out.out, {"held A\npressed A\n", "released A\n", "mouse pressed\nmouse held\n", "mouse released\n"});
    EXPECT_EQ(CountOf(out.out, "pressed A"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "released A"), 1);
    const size_t released = out.out.find("released A");
    EXPECT_EQ(out.out.find("held A", released), std::string::npos) << out.out;
}

} // namespace

// However an instance ends (its room left or kept until the game ends, the
// game ending under a persistent one, its destroy with or without events),
// a destroy that its clean-up or destroy event asks for runs no second
// clean-up, nor a clean-up of that clean-up without end.
TEST_F(StepGame, AnInstanceThatDestroysItselfAsItEndsRunsItsCleanUpOnce)
{
    const std::string destroySelf = Call("instance_destroy");
    const std::string destroySelfQuietly = Call("instance_destroy", {-1, 0});
    const struct {
        const char* name;
        bool persistentRoom, persistentInstance;
        std::string ending;  // the alarm's code: leaves the room or the game
        std::string onDestroy, onCleanUp;
    } rows[] = {
        {"room left", false, false, Call("room_goto", {1}), "", destroySelf},
        {"room left, no events", false, false, Call("room_goto", {1}), "", destroySelfQuietly},
        {"kept room at game end", true, false, Call("room_goto", {1}), "", destroySelf},
        {"persistent at game end", false, true, Call("game_end"), "", destroySelf},
        {"destroyed", false, false, Call("instance_destroy") + Call("game_end"), destroySelfQuietly, ""},
        {"destroyed, no events", false, false, destroySelfQuietly + Call("game_end"), "", destroySelfQuietly},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        b = PackageBuilder();
        b.DeclareBuiltin("alarm");
        b.header.gameSpeed = 120;
        const int ra = b.AddRoom({"rm_a", "", row.persistentRoom, 640, 480, 60});
        const int rb = b.AddRoom({"rm_b", "", false, 640, 480, 60});
        PackageBuilder::ObjectDef d;
        d.name = "obj_ending";
        d.persistent = row.persistentInstance;
        const int o = b.AddObject(d);
        b.AddCode("o_create", SetAlarm(0, 1));
        b.AddCode("o_alarm", row.ending);
        b.AddCode("o_destroy", Say("destroy") + row.onDestroy);
        b.AddCode("o_cleanup", Say("cleanup") + row.onCleanUp);
        b.AddEvent(o, EventType::Create, 0, "o_create");
        b.AddEvent(o, EventType::Alarm, 0, "o_alarm");
        b.AddEvent(o, EventType::Destroy, 0, "o_destroy");
        b.AddEvent(o, EventType::CleanUp, 0, "o_cleanup");
        b.AddRoomInstance(ra, o, 0, 0);
        const int ender = b.AddObject("obj_ender");
        b.AddCode("e_step", Call("game_end"));
        b.AddEvent(ender, EventType::Step, kStepNormal, "e_step");
        b.AddRoomInstance(rb, ender, 0, 0);
        const RunResult out = Run();
        EXPECT_EQ(out.status, 0) << out.out;
        EXPECT_EQ(CountOf(out.out, "cleanup\n"), 1) << out.out;
        EXPECT_LE(CountOf(out.out, "destroy\n"), 1) << out.out;
    }
}

// Room creation code runs with a stand-in self; a method value it binds to
// that self keeps it, through collections, for as long as the value lives.
TEST_F(StepGame, AMethodThatRoomCreationCodeBindsToItsSelfKeepsThatSelf)
{
    using runtest::Real;
    b.AddCode("tally_body", Count("self.$calls$") + "push.v self.$calls$\nret.v\n");
    const std::string tally = Real(std::to_string(100000 + b.AddScript("scr_tally", "tally_body")));
    b.AddCode("room_code", "push.i.e 0\npop.v.i self.$calls$\n" +
                               runtest::Set("tally", runtest::Call("method", {Real("-1"), tally})));
    const int r = b.AddRoom({"rm", "room_code", false, 640, 480, 60});
    const int caller = b.AddObject("obj_caller");
    const int plain = b.AddObject("obj_plain");
    // Each step makes an instance (where a freed self would be reused) and
    // collects before the call.
    b.AddCode("c_step", runtest::Do(runtest::Call("instance_create_depth", {Real("0"), Real("0"), Real("0"),
                                                                              Real(std::to_string(plain))})) +
                            runtest::Do(runtest::Call("gc_collect", {})) + Say("call") +
                            runtest::Print("push.i.e -1\nconv.i.v\n" + runtest::Var("tally") + "call.v 0\n") +
                            Count("self.$n$") + When("self.$n$", 20, Call("game_end"), "done"));
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    b.AddEvent(caller, EventType::Create, 0, "c_create");
    b.AddEvent(caller, EventType::Step, kStepNormal, "c_step");
    b.AddRoomInstance(r, caller, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(CountOf(out.out, "call\n"), 20) << out.out;
    ExpectInOrder(out.out, {"call\n1\n", "call\n2\n", "call\n19\n", "call\n20\n"});
}

TEST_F(StepGame, ADepthThatRoomCreationCodeGivesItsSelfLeavesTheRoomsInstancesAlone)
{
    using runtest::Real;
    // The depth change is applied at the phase's end, after the code's
    // stand-in self is gone: it must not file the stand-in into the room,
    // where the walks would reach it after the collector frees it.
    b.DeclareBuiltin("depth");
    b.AddCode("room_code", "push.i.e -3\npop.v.i builtin.$depth$\n");
    const int r = b.AddRoom({"rm", "room_code", false, 640, 480, 60});
    const int caller = b.AddObject("obj_caller");
    b.AddCode("c_step", runtest::Do(runtest::Call("gc_collect", {})) + Say("step") + Count("self.$n$") +
                            When("self.$n$", 10, Call("game_end"), "done"));
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    b.AddEvent(caller, EventType::Create, 0, "c_create");
    b.AddEvent(caller, EventType::Step, kStepNormal, "c_step");
    b.AddRoomInstance(r, caller, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(CountOf(out.out, "step\n"), 10) << out.out;
}
