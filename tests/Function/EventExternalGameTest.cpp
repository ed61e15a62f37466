// Games on the real runner that call functions of a native library from the
// bundle area, and that perform events by type and subtype, by user number
// and of another object, with numbers that name no event.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"
#include "support/BuildPaths.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Print;
using runtest::Real;
using runtest::Say;
using runtest::Set;
using runtest::Str;
using runtest::Var;

class EventExternalGame : public runtest::DisplayTest {};

TEST_F(EventExternalGame, NativeFunctionsAreDefinedCalledAndFreed)
{
    const std::string lib = Str("testext.so");
    std::string code;
    // After the library and function names come the calling convention, the result type, the
    // argument count and one type per argument. Type 0 is a real and 1 a text, so add takes two
    // reals and name below takes nothing and returns a text.
    code += Set("add", Call("external_define", {lib, Str("testext_add"), Real("0"), Real("0"), Real("2"), Real("0"),
                                                Real("0")}));
    code += Set("name", Call("external_define", {lib, Str("testext_name"), Real("0"), Real("1"), Real("0")}));
    code += Say("<add>") + Print(Call("external_call", {Var("add"), Real("2"), Real("3.5")}));
    code += Say("<name>") + Print(Call("external_call", {Var("name")}));
    // A call with too few arguments gives 0 and the game goes on; a negative id gives -1 instead.
    code += Say("<wrong count>") + Print(Call("external_call", {Var("add"), Real("2")}));
    code += Say("<negative id>") + Print(Call("external_call", {Real("-1")}));
    code += Do(Call("external_free", {lib}));
    code += Say("<freed>") + Print(Call("external_call", {Var("add"), Real("2"), Real("3.5")}));
    // The new definition's result is dropped and the call uses the id kept in add before the free,
    // so defining the same function again must make the old id work.
    code += Say("<again>") + Do(Call("external_define", {lib, Str("testext_add"), Real("0"), Real("0"), Real("2"),
                                                         Real("0"), Real("0")})) +
            Print(Call("external_call", {Var("add"), Real("1"), Real("1")}));
    // Has to be the last step, because a library that cannot be found raises an error that ends
    // the game.
    code += Do(Call("external_define", {Str("missing.so"), Str("f"), Real("0"), Real("0"), Real("0")}));
    code += Say("not reached");
    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    // The library must be in the bundle folder before the game starts, under the name the script
    // passes to external_define.
    std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, install.dir() + "/assets/testext.so");
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, {"<add>\n5.50\n", "<name>\ntestext\n", "<wrong count>\n0\n", "<negative id>\n-1\n",
                                   "<freed>\n0\n", "<again>\n2\n", "Error defining an external function."});
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

TEST_F(EventExternalGame, EventsArePerformedByTypeUserNumberAndObject)
{
    toolkit::PackageBuilder b;
    const int a = b.AddObject("obj_a");
    const int other = b.AddObject("obj_b");
    b.AddCode("a_user0", Say("a user 0"));
    b.AddCode("a_user15", Say("a user 15"));
    b.AddCode("b_user1", Say("b user 1"));
    std::string create;
    // User event n is subtype 10 + n of type 7, so 15 runs the code added below as subtype 25, and
    // subtype 10 in the next call is user event 0.
    create += Do(Call("event_user", {Real("15")}));
    create += Do(Call("event_perform", {Real("7"), Real("10")}));
    // Runs obj_b's subtype 11 from an instance of obj_a; the room holds no instance of obj_b.
    create += Do(Call("event_perform_object", {Real(std::to_string(other)), Real("7"), Real("11")}));
    // This is the largest 32-bit integer, so adding 10 to it would overflow. Like the unknown type
    // and the unknown object that follow, it must perform nothing and raise nothing.
    create += Do(Call("event_user", {Real("2147483647")}));
    create += Do(Call("event_perform", {Real("999"), Real("-5")}));
    create += Do(Call("event_perform_object", {Real("-77"), Real("7"), Real("10")}));
    create += Say("odd numbers performed nothing");
    // The missing subtype is an error, not a number that names no event, so it ends the game and
    // stands last.
    create += Do(Call("event_perform", {Real("7")})) + Say("not reached");
    b.AddCode("a_create", create);
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(a, EventType::Other, 10, "a_user0");
    b.AddEvent(a, EventType::Other, 25, "a_user15");
    b.AddEvent(other, EventType::Other, 11, "b_user1");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    // Only obj_a is placed. Its create event runs the whole script when the room starts.
    b.AddRoomInstance(b.AddRoom(room), a, 0, 0);
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, {"a user 15\n", "a user 0\n", "b user 1\n", "odd numbers performed nothing\n",
                                   "event_perform argument 2 missing"});
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

} // namespace
