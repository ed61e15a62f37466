// A game on the real runner that reads, writes, tests, lists and removes
// variables by name on the global object and on a struct, and steers the
// collector from script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Real;
using runtest::Str;

// Writes small scripts as VM assembly text, packs them into a game, plays it headless on the
// runner and compares what it printed. Each value is printed under its own tag line, so equal
// numbers from different steps cannot be mistaken for one another. The first test runs its script
// as global init code, without a room. The second needs a room with an instance, whose Create
// event makes the resources that are then counted.
std::string Show(const std::string& tag, const std::string& call)
{
    // The call leaves its result on the stack, show_debug_message takes it as its one argument,
    // and popz drops what that returns.
    return runtest::Say("<" + tag + ">") + call + "call.i show_debug_message 1\npopz.v\n";
}

class VariableGame : public runtest::DisplayTest {};

TEST_F(VariableGame, VariablesByNameAndCollectorControlsWorkInAGame)
{
    // This is script text that reads the global again wherever it is inserted, not a value. It
    // works only after the line below that stores a new struct in s.
    const std::string s = Call("variable_global_get", {Str("s")});
    std::string code;
    code += Do(Call("variable_global_set", {Str("g1"), Real("7")}));
    code += Show("g1", Call("variable_global_get", {Str("g1")}));
    code += Show("g1 exists", Call("variable_global_exists", {Str("g1")}));
    code += Show("never exists", Call("variable_global_exists", {Str("never_assigned")}));
    code += Show("never get", Call("variable_global_get", {Str("never_assigned")}));
    // No global called abs: the built-in answers, as a function that can be called.
    code += Do(Call("variable_global_set", {Str("f"), Call("variable_global_get", {Str("abs")})}));
    code += Show("builtin", Call("typeof", {Call("variable_global_get", {Str("f")})}));
    // The stack gets the argument -3 first, then the instance -1, then the function held in f.
    // call.v 1 uses all three and leaves 3.
    code += Show("called", Real("-3") + "push.i.e -1\nconv.i.v\npush.v global.$f$\ncall.v 1\n");
    // x is a name that instances have, but the global object does not, so the read gives
    // undefined.
    code += Show("instance variable", Call("variable_global_get", {Str("x")}));
    code += Do(Call("variable_global_set", {Str("s"), "call.i @@NewObject@@ 0\n"}));
    code += Do(Call("variable_struct_set", {s, Str("a"), Real("3")}));
    // The post form answers with the old value 3 and stores 5, which the later read of a shows.
    // The pre form answers with the new value 9.
    code += Show("post", Call("variable_struct_set_post", {s, Str("a"), Real("5")}));
    code += Show("pre", Call("variable_struct_set_pre", {s, Str("b"), Real("9")}));
    code += Show("a", Call("variable_struct_get", {s, Str("a")}));
    code += Show("count", Call("variable_struct_names_count", {s}));
    code += Do(Call("variable_struct_remove", {s, Str("a")}));
    code += Show("a removed", Call("variable_struct_exists", {s, Str("a")}));
    code += Show("b kept", Call("variable_struct_exists", {s, Str("b")}));
    code += Show("names", Call("variable_struct_get_names", {s}));
    // No instance has this id, and the count says so with -1 instead of 0.
    code += Show("no target", Call("variable_instance_names_count", {Real("123456")}));
    // A negative budget is stored as 0, as the next read shows.
    code += Do(Call("gc_target_frame_time", {Real("-5")}));
    code += Show("budget", Call("gc_get_target_frame_time", {}));
    code += Do(Call("gc_enable", {Real("0")}));
    code += Show("disabled", Call("gc_is_enabled", {}));
    // The collector is switched on again before a collection is asked for.
    code += Do(Call("gc_enable", {Real("1")}));
    code += Do(Call("gc_collect", {}));
    code += Show("generations", Call("variable_struct_get", {Call("gc_get_stats", {}), Str("num_generations")}));
    code += Show("stat members", Call("variable_struct_names_count", {Call("gc_get_stats", {})}));
    code += runtest::Say("done");

    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);

    // Every expected text holds its tag and its value together. The closing done shows that the
    // script ran to its end.
    runtest::ExpectInOrder(r.out, {"<g1>\n7\n", "<g1 exists>\n1\n", "<never exists>\n0\n",
                                   "<never get>\nundefined\n", "<builtin>\nmethod\n", "<called>\n3\n",
                                   "<instance variable>\nundefined\n", "<post>\n3\n", "<pre>\n9\n", "<a>\n5\n",
                                   "<count>\n2\n", "<a removed>\n0\n", "<b kept>\n1\n",
                                   "<names>\n[ \"b\" ]\n", "<no target>\n-1\n", "<budget>\n0\n",
                                   "<disabled>\n0\n", "<generations>\n5\n", "<stat members>\n8\n", "done\n"});
}

// Counts of what exists: a destroyed list is not counted, and the instance
// line appears because a room runs.
TEST_F(VariableGame, ResourceCountsListWhatExists)
{
    std::string create;
    // Lists l0, l1 and l2 are made and l1 is destroyed, so the report must say 2.
    for (int i = 0; i < 3; ++i) create += "call.i ds_list_create 0\npop.v.v global.$l" + std::to_string(i) + "$\n";
    create += Do(Call("ds_list_destroy", {"push.v global.$l1$\n"}));
    create += Do(Call("ds_map_create", {}));
    create += Do(Call("buffer_create", {Real("16"), Real("0"), Real("1")}));
    create += Do(Call("debug_event", {Str("ResourceCounts")}));
    toolkit::PackageBuilder b;
    b.AddCode("a_create", create);
    const int obj = b.AddObject("obj_a");
    b.AddEvent(obj, EventType::Create, 0, "a_create");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    // The placed instance runs the Create code and is itself the one instance in the report.
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    // The report is searched for as one block, which also fixes the order of its lines and the
    // zeros of unused kinds.
    EXPECT_NE(r.out.find("Resource Counts\nDS Lists: 2\nDS Maps: 1\nDS Queues: 0\nDS Grids: 0\nDS Priority: 0\n"
                         "DS Stacks: 0\nMP Grids: 0\nInstances: 1\nSprites: 0\nSurfaces: 0\nPaths: 0\n"
                         "Buffers: 1\nFonts: 0\nRooms: 1\nTimelines: 0\nAudio Emitters: 0\n"
                         "Particle Systems: 0\nParticle Types: 0\nParticle Emitters: 0\n"),
              std::string::npos)
        << r.out;
}

} // namespace
