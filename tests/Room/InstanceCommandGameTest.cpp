// Instance commands and activation in a game made with the toolkit and run by
// the real runner: a deactivated instance misses the steps until it is
// reactivated, destruction runs its events, and game_end runs the game-end
// code before the statement after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::CountOf;
using runtest::Do;
using runtest::ExpectInOrder;
using runtest::Int;
using runtest::Say;
using runtest::Str;
using toolkit::PackageBuilder;

// if (self.n == k) { body }
std::string When(int k, const std::string& body)
{
    const std::string label = "skip" + std::to_string(k);
    return "push.v self.$n$\npush.i.e " + std::to_string(k) + "\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
}

// Plays the package in a fresh install of the runner (status -1 when it
// did not build).
runtest::RunResult Play(PackageBuilder& b, const std::vector<std::string>& args = {})
{
    const std::vector<uint8_t> package = b.Build();
    EXPECT_FALSE(package.empty()) << b.error();
    if (package.empty()) return {};
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    runtest::RunOptions o;
    o.timeoutMs = 15000;
    return install.Run(args, o);
}

class InstanceCommandGame : public runtest::DisplayTest {};

TEST_F(InstanceCommandGame, DeactivatedInstancesMissTheirStepsAndGameEndRunsItsCodeAtOnce)
{
    PackageBuilder b;
    b.header.gameSpeed = 120;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int w = b.AddObject("obj_worker");
    b.AddCode("w_create", Say("worker create"));
    b.AddCode("w_step", Say("worker step"));
    b.AddCode("w_destroy", Say("worker destroy"));
    b.AddEvent(w, EventType::Create, 0, "w_create");
    b.AddEvent(w, EventType::Step, kStepNormal, "w_step");
    b.AddEvent(w, EventType::Destroy, 0, "w_destroy");
    const int c = b.AddObject("obj_ctrl");
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n" +
                              Do(Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(w)})));
    b.AddCode("c_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(1, Say("off") + Do(Call("instance_deactivate_object", {Int(w)}))) +
                            When(3, Say("on") + Do(Call("instance_activate_object", {Int(w)}))) +
                            When(5, Do(Call("instance_destroy", {Int(w)})) + Do(Call("game_end", {})) +
                                        Say("after game_end")));
    b.AddCode("c_gameend", Say("game end event"));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepNormal, "c_step");
    b.AddEvent(c, EventType::Other, kOtherGameEnd, "c_gameend");
    b.AddRoomInstance(r, c, 0, 0);
    b.AddCode("end_code", Say("game end code"));
    b.AddGameEnd("end_code");

    const runtest::RunResult out = Play(b);
    EXPECT_EQ(out.status, 0) << out.out;
    // The worker's steps run before the controller's (object order): in
    // step 1, then none while it is off (steps 2 and 3), then in steps 4 and 5.
    ExpectInOrder(out.out, {"worker create\n", "worker step\n", "off\n", "on\n", "worker step\n", "worker step\n",
                            "worker destroy\n", "game end code\n", "after game_end\n", "game end event\n"});
    const size_t off = out.out.find("off\n"), on = out.out.find("on\n", off);
    EXPECT_EQ(out.out.substr(off, on - off).find("worker step"), std::string::npos) << out.out;
    EXPECT_EQ(CountOf(out.out, "worker step\n"), 3) << out.out;
    EXPECT_EQ(CountOf(out.out, "game end code\n"), 1) << out.out;
}

// Instances deactivated when the game ends are reactivated first, so they see
// the game-end event too.
TEST_F(InstanceCommandGame, DeactivatedInstancesSeeTheGameEnd)
{
    PackageBuilder b;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int z = b.AddObject("obj_sleeper");
    b.AddCode("z_gameend", Say("sleeper game end"));
    b.AddEvent(z, EventType::Other, kOtherGameEnd, "z_gameend");
    const int c = b.AddObject("obj_ctrl");
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    b.AddCode("c_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(1, Do(Call("instance_deactivate_object", {Int(z)}))) +
                            When(2, Say("ending") + Do(Call("game_end", {}))));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepNormal, "c_step");
    b.AddRoomInstance(r, z, 0, 0);
    b.AddRoomInstance(r, c, 0, 0);
    const runtest::RunResult out = Play(b);
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"ending\n", "sleeper game end\n"});
}

// A persistent room left with a deactivated instance: another room cannot
// reach it by id, it is still deactivated on return until activated there,
// and a saved game keeps it deactivated.
TEST_F(InstanceCommandGame, APersistentRoomKeepsItsDeactivatedInstanceThroughVisitsAndSaves)
{
    PackageBuilder b;
    b.header.gameSpeed = 120;
    const int ra = b.AddRoom({"rm_a", "", true, 640, 480, 60});
    const int rb = b.AddRoom({"rm_b", "", false, 640, 480, 60});
    const int w = b.AddObject("obj_worker");
    const int workerId = 100001;
    b.DeclareBuiltin("instance_count");
    const std::string count = runtest::SayVar("builtin.$instance_count$");
    const int a = b.AddObject("obj_ctrl_a");
    b.AddCode("a_create", "push.i.e 0\npop.v.i self.$n$\n");
    const std::string again = "push.i 1\nconv.i.v\ncall.i highscore_value 1\npush.i.e 0\nset.i.v eq\nbf no_load\n" +
                              Do(Call("highscore_add", {Str("mark"), Int(1)})) +
                              Do(Call("game_load", {Str("p.sav")})) + "b done\nno_load:\n" + Say("end") +
                              Do(Call("game_end", {})) + "done:\n";
    b.AddCode("a_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(1, Say("off") + Do(Call("instance_deactivate_object", {Int(w)}))) +
                            When(2, Do(Call("game_save", {Str("p.sav")})) + Say("saved") +
                                        Do(Call("room_goto", {Int(rb)}))) +
                            When(3, Say("back") + count + Do(Call("instance_activate_all", {}))) +
                            When(4, count + again));
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    const int c = b.AddObject("obj_ctrl_b");
    b.AddCode("b_create", Say("in b") + Do(Call("instance_activate_object", {Int(workerId)})) + count +
                              Do(Call("room_goto", {Int(ra)})));
    b.AddEvent(c, EventType::Create, 0, "b_create");
    b.AddRoomInstance(ra, w, 0, 0, "", "", workerId);
    b.AddRoomInstance(ra, a, 0, 0);
    b.AddRoomInstance(rb, c, 0, 0);

    const runtest::RunResult out = Play(b);
    EXPECT_EQ(out.status, 0) << out.out;
    // Steps 3 and 4 run twice: after the visit to rm_b and after the load.
    ExpectInOrder(out.out, {"off\n", "saved\n", "in b\n", "1\n", "back\n", "1\n", "2\n", "back\n", "1\n", "2\n", "end\n"});
    EXPECT_EQ(CountOf(out.out, "in b\n"), 1) << out.out;
}


// A game saved in the destroy event of an instance holds that instance as it
// was, alive; loaded, it is one like any other, which a later destroy ends
// with its events, not one whose destroy is still under way and can never
// be destroyed again. The controller's change of object, waiting for the
// phase's end as the game was saved, is done after the load as well: it
// counts as one of its new object's.
TEST_F(InstanceCommandGame, WhatWasUnderWayInTheEventThatSavedIsDoneAfterTheLoad)
{
    PackageBuilder b;
    b.header.gameSpeed = 120;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int t = b.AddObject("obj_target");
    const int targetId = b.AddRoomInstance(r, t, 0, 0);
    b.AddCode("t_destroy", Say("target destroy") + Do(Call("game_save", {Str("d.sav")})));
    b.AddEvent(t, EventType::Destroy, 0, "t_destroy");
    const int k = b.AddObject("obj_ctrl");
    const int k2 = b.AddObject("obj_ctrl_changed");
    // Step 2 loads the game saved in step 1 once (the mark outlives the
    // load), so step 2 comes again and destroys the loaded target.
    const std::string loadOnce = "push.i 1\nconv.i.v\ncall.i highscore_value 1\npush.i.e 0\nset.i.v eq\nbf loaded\n" +
                                 Do(Call("highscore_add", {Str("mark"), Int(1)})) +
                                 Do(Call("game_load", {Str("d.sav")})) + "b step_done\nloaded:\n" + Say("loaded") +
                                 Do(Call("instance_destroy", {Int(targetId)})) + "step_done:\n";
    b.AddCode("k_create", "push.i.e 0\npop.v.i self.$n$\n");
    b.AddCode("k_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(1, Do(Call("instance_change", {Int(k2), Int(0)})) +
                                        Do(Call("instance_destroy", {Int(targetId)}))) +
                            When(2, loadOnce) +
                            When(3, Say("exists") + runtest::Print(Call("instance_exists", {Int(targetId)})) +
                                        Say("controllers") + runtest::Print(Call("instance_number", {Int(k2)})) +
                                        Do(Call("game_end", {}))));
    b.AddEvent(k, EventType::Create, 0, "k_create");
    b.AddEvent(k, EventType::Step, kStepNormal, "k_step");
    b.AddEvent(k2, EventType::Step, kStepNormal, "k_step");
    b.AddRoomInstance(r, k, 0, 0);
    const runtest::RunResult out = Play(b);
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"target destroy\n", "loaded\n", "target destroy\n", "exists\n0\n", "controllers\n1\n"});
}

// Destruction that walks instances while their events run: what the events
// make is left out of the walk (a destroy event that makes another of its
// object would otherwise keep the walk going for ever), and an instance whose
// clean-up destroys it again runs neither its destroy event nor a second
// clean-up. Step 1 acts; step 2 counts the spawners left.
struct DestroyWalkCase {
    const char* name;
    std::string (*action)(int spawner);
    int destroyEvents, cleanUps, left;
};

const DestroyWalkCase kDestroyWalkCases[] = {
    {"an object", [](int s) { return Do(Call("instance_destroy", {Int(s)})); }, 2, 2, 2},
    {"a position", [](int) { return Do(Call("position_destroy", {Int(4), Int(4)})); }, 2, 2, 2},
    {"without events", [](int s) { return Do(Call("instance_destroy", {Int(s), Int(0)})); }, 0, 2, 0},
};

class DestroyWalkGame : public runtest::DisplayTest, public ::testing::WithParamInterface<DestroyWalkCase> {};

TEST_P(DestroyWalkGame, LeavesOutWhatItsEventsMakeAndDestroysEachOnce)
{
    const DestroyWalkCase& c = GetParam();
    PackageBuilder b;
    b.header.gameSpeed = 120;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    PackageBuilder::TexturePageDef page;
    page.sourceWidth = page.sourceHeight = 16;
    b.AddTexturePage(page);
    PackageBuilder::SpriteDef sprite;
    sprite.name = "spr_box";
    sprite.width = sprite.height = 16;
    sprite.bboxRight = sprite.bboxBottom = 15;
    sprite.frames = {0};
    sprite.masks = {std::vector<uint8_t>(256, 1)};
    PackageBuilder::ObjectDef def;
    def.name = "obj_spawner";
    def.sprite = b.AddSprite(sprite);
    const int s = b.AddObject(def);
    // The destroy event makes another spawner where it stood; the clean-up
    // destroys its instance (again).
    b.AddCode("s_destroy", Say("spawner destroy") + Do(Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(s)})));
    b.AddCode("s_cleanup", Say("spawner clean-up") + Do(Call("instance_destroy", {})));
    b.AddEvent(s, EventType::Destroy, 0, "s_destroy");
    b.AddEvent(s, EventType::CleanUp, 0, "s_cleanup");
    b.AddRoomInstance(r, s, 0, 0);
    b.AddRoomInstance(r, s, 0, 0);
    const int k = b.AddObject("obj_ctrl");
    b.AddCode("k_create", "push.i.e 0\npop.v.i self.$n$\n");
    b.AddCode("k_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" + When(1, c.action(s)) +
                            When(2, Say("left") + runtest::Print(Call("instance_number", {Int(s)})) +
                                        Do(Call("game_end", {}))));
    b.AddEvent(k, EventType::Create, 0, "k_create");
    b.AddEvent(k, EventType::Step, kStepNormal, "k_step");
    b.AddRoomInstance(r, k, 100, 100);
    const runtest::RunResult out = Play(b);
    ASSERT_FALSE(out.timedOut) << c.name;
    EXPECT_EQ(out.status, 0) << c.name << "\n" << out.out;
    ExpectInOrder(out.out, {"left\n" + std::to_string(c.left) + "\n"});
    EXPECT_EQ(CountOf(out.out, "spawner destroy\n"), c.destroyEvents) << c.name;
    // Every instance destroyed (and each one the destroy events made, at the end).
    EXPECT_EQ(CountOf(out.out, "spawner clean-up\n"), c.cleanUps + c.left) << c.name;
}
INSTANTIATE_TEST_SUITE_P(Walks, DestroyWalkGame, ::testing::ValuesIn(kDestroyWalkCases));

} // namespace

namespace {

using runtest::SayVar;
using runtest::Var;

// if (global.<flag> == 1) { body }
std::string IfGlobal(const std::string& flag, const std::string& body)
{
    const std::string label = "no_" + flag;
    return "push.v global.$" + flag + "$\npush.i.e 1\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
}

std::string SetGlobal(const std::string& name, int value)
{
    return "push.i.e " + std::to_string(value) + "\npop.v.i global.$" + name + "$\n";
}

std::string Throw(const std::string& text) { return Str(text) + "call.i @@throw@@ 1\npopz.v\n"; }

// Headless: an unhandled error ends the game without waiting on a dialog.
runtest::RunResult PlayHeadless(PackageBuilder& b) { return Play(b, {"-headless"}); }

// A throw out of the create or destroy event that instance_create_depth or
// instance_destroy runs reaches the calling script's catch, and leaves the
// instance as a completed run would: made (it steps, draws and is destroyed
// later with its events once), or destroyed (a second destroy runs nothing).
TEST_F(InstanceCommandGame, AThrowOutOfACreateOrDestroyEventReachesTheCallersCatch)
{
    PackageBuilder b;
    b.header.infoFlags = 1u << 15;  // script-object mode: a throw can be caught
    b.DeclareBuiltin("id");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int t = b.AddObject("obj_thing");
    b.AddCode("t_create", "push.v builtin.$id$\npop.v.v global.$made$\n" + Say("thing create") +
                              IfGlobal("tc", Throw("create thrown")));
    b.AddCode("t_destroy", Say("thing destroy") + IfGlobal("td", Throw("destroy thrown")));
    b.AddCode("t_cleanup", Say("thing cleanup"));
    b.AddCode("t_step", Say("thing step"));
    b.AddCode("t_draw", Say("thing draw"));
    b.AddEvent(t, EventType::Create, 0, "t_create");
    b.AddEvent(t, EventType::Destroy, 0, "t_destroy");
    b.AddEvent(t, EventType::CleanUp, 0, "t_cleanup");
    b.AddEvent(t, EventType::Step, kStepNormal, "t_step");
    b.AddEvent(t, EventType::Draw, kDrawNormal, "t_draw");
    const std::string create = Do(Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(t)}));
    const std::string destroy = Do(Call("instance_destroy", {Var("made")}));
    const std::string exists = runtest::Print(Call("instance_exists", {Var("made")}));
    const int c = b.AddObject("obj_ctrl");
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n" + SetGlobal("tc", 1) +
                              runtest::Caught("mk", create, Say("caught create") + SayVar("global.$e$")) +
                              SetGlobal("tc", 0) + exists);
    b.AddCode("c_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(2, Say("destroy made") + destroy + create + SetGlobal("td", 1) +
                                        runtest::Caught("rm", destroy, Say("caught destroy") + SayVar("global.$e$")) +
                                        SetGlobal("td", 0) + exists + destroy + Say("destroyed again")) +
                            When(4, Do(Call("game_end", {}))));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepNormal, "c_step");
    b.AddCode("init", SetGlobal("tc", 0) + SetGlobal("td", 0));
    b.AddGlobalInit("init");
    b.AddRoomInstance(r, c, 0, 0);
    const runtest::RunResult out = PlayHeadless(b);
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(out.out.find("Unable to find a handler"), std::string::npos) << out.out;
    ExpectInOrder(out.out, {"thing create\n", "caught create\n", "create thrown\n", "1\n", "thing step\n", "thing draw\n",
                            "destroy made\n", "thing destroy\n", "thing cleanup\n", "thing create\n", "thing destroy\n",
                            "thing cleanup\n", "caught destroy\n", "destroy thrown\n", "0\n", "destroyed again\n"});
    // The first instance's destroy ran once; the second's throw still ran
    // its clean-up before the catch, and the destroy after it ran none.
    EXPECT_EQ(CountOf(out.out, "thing destroy\n"), 2) << out.out;
    EXPECT_EQ(CountOf(out.out, "thing cleanup\n"), 2) << out.out;
}

// A throw out of the old object's destroy event that instance_change runs
// reaches the caller's catch and leaves the instance its old object, and
// destroyable: a later instance_destroy runs its events.
TEST_F(InstanceCommandGame, AThrowOutOfAChangesDestroyEventLeavesTheInstanceDestroyable)
{
    PackageBuilder b;
    b.header.infoFlags = 1u << 15;
    b.DeclareBuiltin("object_index");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int t = b.AddObject("obj_thing");
    const int o = b.AddObject("obj_other");
    b.AddCode("t_create", SetGlobal("td", 1) +
                              runtest::Caught("ch", Do(Call("instance_change", {Int(o), Int(1)})),
                                              Say("caught change") + SayVar("global.$e$")) +
                              SetGlobal("td", 0) + SayVar("builtin.$object_index$") + Do(Call("instance_destroy", {})) +
                              Do(Call("game_end", {})));
    b.AddCode("t_destroy", Say("thing destroy") + IfGlobal("td", Throw("destroy thrown")));
    b.AddCode("t_cleanup", Say("thing cleanup"));
    b.AddCode("o_create", Say("other create"));
    b.AddEvent(t, EventType::Create, 0, "t_create");
    b.AddEvent(t, EventType::Destroy, 0, "t_destroy");
    b.AddEvent(t, EventType::CleanUp, 0, "t_cleanup");
    b.AddEvent(o, EventType::Create, 0, "o_create");
    b.AddCode("init", SetGlobal("td", 0));
    b.AddGlobalInit("init");
    b.AddRoomInstance(r, t, 0, 0);
    const runtest::RunResult out = PlayHeadless(b);
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"thing destroy\n", "caught change\n", "destroy thrown\n", std::to_string(t) + "\n",
                            "thing destroy\n", "thing cleanup\n"});
    EXPECT_EQ(CountOf(out.out, "other create\n"), 0) << out.out;
    EXPECT_EQ(CountOf(out.out, "thing cleanup\n"), 1) << out.out;
}

// With no catch, the throw is reported as unhandled and ends the game before
// the caller's next statement.
TEST_F(InstanceCommandGame, AnUncaughtThrowOutOfACreateEventEndsTheGame)
{
    PackageBuilder b;
    b.header.infoFlags = 1u << 15;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int t = b.AddObject("obj_thing");
    b.AddCode("t_create", Throw("create thrown"));
    b.AddEvent(t, EventType::Create, 0, "t_create");
    const int c = b.AddObject("obj_ctrl");
    b.AddCode("c_create", Do(Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(t)})) + Say("after create"));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddRoomInstance(r, c, 0, 0);
    const runtest::RunResult out = PlayHeadless(b);
    EXPECT_NE(out.status, 0) << out.out;
    EXPECT_NE(out.out.find("create thrown"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("after create"), std::string::npos) << out.out;
}

} // namespace
