// Games made with the toolkit and run by the real runner: the event order at
// game start, inherited events, with-block visits, scripts, built-in
// variables with their events, and broken object records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/VM_Format.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CountOf;
using runtest::ExpectInOrder;
using runtest::Say;
using runtest::SayVar;
using runtest::Install;
using runtest::RunOptions;
using runtest::RunResult;
using toolkit::PackageBuilder;



// Builds small games as bytecode text, runs them in the real runner and judges them by the printed
// output and, in many tests, the exit status. A test fills the shared builder b with objects,
// code, events and rooms; Run then turns b into a package, writes it into install and starts the
// runner, so all additions to b must come before Run. Objects are numbered from 0 in the order
// they are added, and the bytecode text uses those numbers directly: "push.i.e 0" ahead of a
// pushenv means the first AddObject. Reordering AddObject calls therefore changes what the code
// text refers to.
class ObjectGame : public runtest::DisplayTest {
protected:
    // The declarations are stored in b, not in the fixture, so a test that replaces b with a new
    // builder has to call SetUp again before it adds code.
    void SetUp() override
    {
        DisplayTest::SetUp();
        b.DeclareBuiltin("lives");
        b.DeclareBuiltin("health");
        b.DeclareBuiltin("event_object");
        b.DeclareBuiltin("x");
        b.DeclareBuiltin("argument3");
        b.DeclareBuiltin("argument0");
        for (const char* n : {"caption_score", "room", "instance_count", "event_type", "event_number", "working_directory"})
            b.DeclareBuiltin(n);
    }

    // Errors end these games: headless runs report them without a dialog.
    RunResult Run(bool headless = false)
    {
        // An empty package means the build failed, and error() then holds the reason. EXPECT only
        // records the failure; the run still goes ahead.
        const std::vector<uint8_t> package = b.Build();
        EXPECT_FALSE(package.empty()) << b.error();
        install.WriteAsset("game.unx", package);
        RunOptions o;
        // Create, Game Start and Room Start code prints its output before this line appears, so a
        // game closed after it has already shown what the tests look for.
        o.closeAfter = "Entering main loop.";
        o.closeDelayMs = 50;
        // Headless runs get a limit of ten seconds; other runs keep the default timeout of
        // RunOptions.
        if (headless) o.timeoutMs = 10000;
        return install.Run(headless ? std::vector<std::string>{"-headless"} : std::vector<std::string>{}, o);
    }

    PackageBuilder b;
    // One install serves the whole test. A test that calls Run in a loop writes its next game.unx
    // into the same place.
    Install install;
};

// Gives every step at game start its own line of output, so that the printed order is the order of
// execution. Global init, instance creation code and room creation code are not object events;
// they are attached to the game, the placed instance and the room.
TEST_F(ObjectGame, GameStartRunsTheEventsInTheirOrder)
{
    const int a = b.AddObject("obj_a");
    b.AddCode("a_pre", Say("pre-create"));
    b.AddCode("a_create", Say("create"));
    b.AddCode("a_gamestart", Say("game start"));
    b.AddCode("a_roomstart", Say("room start"));
    b.AddCode("inst_code", Say("instance creation code"));
    b.AddCode("room_code", Say("room creation code"));
    b.AddCode("glob", Say("global init"));
    b.AddGlobalInit("glob");
    b.AddEvent(a, EventType::PreCreate, 0, "a_pre");
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(a, EventType::Other, kOtherGameStart, "a_gamestart");
    b.AddEvent(a, EventType::Other, kOtherRoomStart, "a_roomstart");
    PackageBuilder::RoomDef room;
    room.name = "rm_first";
    room.creationCode = "room_code";
    const int r = b.AddRoom(room);
    // The creation code belongs to this one placed instance. It runs after the object's Create
    // event and before Game Start, so it can rely on what Create has set.
    b.AddRoomInstance(r, a, 10, 20, "inst_code");
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // The room's creation code falls between Game Start and Room Start, when the instance already
    // exists and has finished its own creation code.
    ExpectInOrder(out.out, {"global init\n", "pre-create\n", "create\n", "instance creation code\n", "game start\n",
                            "room creation code\n", "room start\n", "Entering main loop."});
}

TEST_F(ObjectGame, EventsAreInheritedThroughTheParentChain)
{
    const int parent = b.AddObject("obj_parent");
    const int child = b.AddObject("obj_child", parent);
    const int grandchild = b.AddObject("obj_grandchild", child);
    // event_object gives the object that owns the running event, not the object of the instance:
    // it prints 0 for obj_parent although the instance is an obj_grandchild, index 2.
    b.AddCode("parent_create", Say("parent create") + SayVar("builtin.$event_object$"));
    // "child after" shows that control returns to the child's code once the inherited event is
    // done; popz.v drops the call's result from the stack.
    b.AddCode("child_create", Say("child create") + "call.i event_inherited 0\npopz.v\n" + Say("child after"));
    b.AddCode("parent_start", Say("parent room start"));
    b.AddEvent(parent, EventType::Create, 0, "parent_create");
    b.AddEvent(child, EventType::Create, 0, "child_create");
    // Neither the child nor the grandchild has a Room Start event, so this lookup has to climb two
    // levels to find one.
    b.AddEvent(parent, EventType::Other, kOtherRoomStart, "parent_start");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, grandchild, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // The grandchild has no events of its own: the child's create is the
    // nearest, and event_inherited runs the parent's as owner 0.
    ExpectInOrder(out.out, {"child create\n", "parent create\n", "0\n", "child after\n", "parent room start\n"});
    // The parent's Create must run through event_inherited alone, not a second time as an event of
    // its own.
    EXPECT_EQ(CountOf(out.out, "parent create"), 1);
}

// Checks the order of a with-block and what self and other mean inside it, over three targets: -3
// for all instances, 0 for obj_base and 2 for obj_ctrl. In the code text pushenv enters the block
// and popenv jumps back to its start for the next instance.
TEST_F(ObjectGame, WithVisitsInstancesInItsOrderWithSelfAndOther)
{
    const int base = b.AddObject("obj_base");
    const int a = b.AddObject("obj_a", base);
    const int ctrl = b.AddObject("obj_ctrl");
    for (const char* tag : {"A", "B", "C"}) {
        // The tag is an instance variable set by the instance's creation code, so a printed tag
        // tells which instance was self during a visit.
        b.AddCode(std::string("tag_") + tag, "push.s \"" + std::string(tag) + "\"\npop.v.s self.$tag$\n");
    }
    b.AddCode("ctrl_tag", "push.s \"ctrl\"\npop.v.s self.$tag$\n");
    // with (obj_base): instances of the child object too, each once; then
    // with (other) inside it names the controller.
    b.AddCode("ctrl_start", Say("all:") +
                                "push.i.e -3\npushenv L1\nL0:\n" + SayVar("self.$tag$") + "L1:\npopenv L0\n" +
                                Say("base:") +
                                "push.i.e 0\npushenv L3\nL2:\n" + SayVar("self.$tag$") + SayVar("other.$tag$") +
                                "L3:\npopenv L2\n" + Say("ctrl object:") +
                                "push.i.e 2\npushenv L5\nL4:\n" + Say("just the controller") + "L5:\npopenv L4\n" + Say("done"));
    b.AddEvent(ctrl, EventType::Create, 0, "ctrl_tag");
    // Room Start is late enough that all four instances exist and have their tags: the
    // controller's comes from Create, the others' from creation code, and both run earlier.
    b.AddEvent(ctrl, EventType::Other, kOtherRoomStart, "ctrl_start");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, base, 0, 0, "tag_A");
    b.AddRoomInstance(r, a, 0, 0, "tag_B");
    b.AddRoomInstance(r, base, 0, 0, "tag_C");
    // Placed last, the controller comes first in the backward visit over all instances, which is
    // why "ctrl" leads the expected output.
    b.AddRoomInstance(r, ctrl, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // A, B, C and the controller in list order are visited from the last
    // collected back; B (a child of obj_base) is taken once.
    ExpectInOrder(out.out, {"all:\n", "ctrl\n", "C\n", "B\n", "A\n", "base:\n", "C\nctrl\n", "B\nctrl\n", "A\nctrl\n",
                            "ctrl object:\n", "just the controller\n", "done\n"});
    EXPECT_EQ(CountOf(out.out, "just the controller"), 1);
}

// Two instances are visited in the order they were placed, unlike the three in the test above,
// which come last first. For the break, "popenv exit" leaves the with-block and restores self, and
// "b L4" then skips the loop's own popenv L2, which would belong to a block already left.
TEST_F(ObjectGame, WithOverTwoKeepsTheirOrderAndBreakRestoresSelf)
{
    const int two = b.AddObject("obj_two");
    const int five = b.AddObject("obj_five");
    const int ctrl = b.AddObject("obj_ctrl");
    b.AddCode("tag_A", "push.s \"A\"\npop.v.s self.$tag$\n");
    b.AddCode("tag_B", "push.s \"B\"\npop.v.s self.$tag$\n");
    b.AddCode("tag_five", "push.s \"five\"\npop.v.s self.$tag$\n");
    b.AddCode("tag_ctrl", "push.s \"ctrl\"\npop.v.s self.$tag$\n");
    // with (obj_two) visits A then B; with (obj_five) breaks out at once and
    // the controller is self again.
    b.AddCode("ctrl_start", "push.i.e 0\npushenv L1\nL0:\n" + SayVar("self.$tag$") + "L1:\npopenv L0\n" +
                                "push.i.e 1\npushenv L3\nL2:\n" + Say("visit") + "popenv exit\nb L4\nL3:\npopenv L2\nL4:\n" +
                                Say("after") + SayVar("self.$tag$"));
    b.AddEvent(ctrl, EventType::Create, 0, "tag_ctrl");
    b.AddEvent(ctrl, EventType::Other, kOtherRoomStart, "ctrl_start");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, two, 0, 0, "tag_A");
    b.AddRoomInstance(r, two, 0, 0, "tag_B");
    // With five instances, a break that failed to end the loop would print "visit" more than once,
    // which the count below catches.
    for (int k = 0; k < 5; ++k) b.AddRoomInstance(r, five, 0, 0, "tag_five");
    b.AddRoomInstance(r, ctrl, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"A\n", "B\n", "visit\n", "after\n", "ctrl\n"});
    EXPECT_EQ(CountOf(out.out, "visit"), 1);
}

// The target -5 stands for global, which has no instances to visit. The error is raised on
// entering the block, so its body never prints.
TEST_F(ObjectGame, WithGlobalIsARunTimeError)
{
    const int a = b.AddObject("obj_a");
    b.AddCode("a_create", "push.i.e -5\npushenv L1\nL0:\n" + Say("inside") + "L1:\npopenv L0\n");
    b.AddEvent(a, EventType::Create, 0, "a_create");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run(true);
    EXPECT_NE(out.out.find("Cannot use global in with statement"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("inside"), std::string::npos);
}

TEST_F(ObjectGame, NestedEventsStopAtTheRecursionLimit)
{
    const int a = b.AddObject("obj_a");
    // This code is itself the handler of user event 0, so it performs its own event without end;
    // the Create event below only sets it going. The runner has to stop the nesting with its own
    // error and a failing exit status.
    b.AddCode("a_user", "push.i.e 0\nconv.i.v\ncall.i event_user 1\npopz.v\n");
    b.AddCode("a_create", "push.i.e 0\nconv.i.v\ncall.i event_user 1\npopz.v\n");
    b.AddEvent(a, EventType::Other, kOtherUser0, "a_user");
    b.AddEvent(a, EventType::Create, 0, "a_create");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run(true);
    EXPECT_NE(out.out.find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
              std::string::npos)
        << out.out;
    EXPECT_NE(out.status, 0);
}

TEST_F(ObjectGame, ScriptsRunByNameAndById)
{
    b.AddCode("scr_hello_body", Say("hello from script"));
    // Prints its first argument, so the output shows both that the script ran and that the value
    // pushed by the caller reached it.
    b.AddCode("scr_args_body", SayVar("arg.$argument0$"), 0, 1);
    b.AddScript("scr_hello", "scr_hello_body");
    b.AddScript("scr_args", "scr_args_body");
    const int a = b.AddObject("obj_a");
    // Calls the first script by name and the second by number. Function numbers from
    // kScriptFunctionBase upward stand for scripts in the order they were added, so base + 1 is
    // scr_args, which prints the "by id" it is given.
    b.AddCode("a_create", "call.i scr_hello 0\npopz.v\npush.s \"by id\"\nconv.s.v\ncall.i " +
                              std::to_string(kScriptFunctionBase + 1) + " 1\npopz.v\n");
    b.AddEvent(a, EventType::Create, 0, "a_create");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"hello from script\n", "by id\n"});
}

TEST_F(ObjectGame, LivesAndHealthPerformTheirEventsWhenTheyRunOut)
{
    const int a = b.AddObject("obj_a");
    // The event belongs to the step from above zero to zero or below, not to the value itself.
    // Lives go 1, 0, -1: the write of 0 performs it, the write of -1 does not, as lives had
    // already run out. Health goes 0.5, 0 and performs its event once, since 0.5 still counts as
    // above zero.
    b.AddCode("a_start",
              "push.i.e 1\npop.v.i builtin.$lives$\npush.i.e 0\npop.v.i builtin.$lives$\n"
              "push.i.e -1\npop.v.i builtin.$lives$\n"
              "push.d 0.5\npop.v.d builtin.$health$\npush.i.e 0\npop.v.i builtin.$health$\n");
    b.AddCode("a_nolives", Say("no more lives"));
    b.AddCode("a_nohealth", Say("no more health"));
    b.AddEvent(a, EventType::Other, kOtherRoomStart, "a_start");
    b.AddEvent(a, EventType::Other, kOtherNoMoreLives, "a_nolives");
    b.AddEvent(a, EventType::Other, kOtherNoMoreHealth, "a_nohealth");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // Exactly one is the point here: performing the event on every write of zero or less would
    // give two for lives.
    EXPECT_EQ(CountOf(out.out, "no more lives"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "no more health"), 1) << out.out;
}

TEST_F(ObjectGame, InstanceVariablesAndBuiltInsLiveOnTheInstance)
{
    const int a = b.AddObject("obj_a");
    // hp is 7 + 5 = 12. Then x, which the room placed at 3, is set to 40 through self and read
    // back through both self and builtin, because the two spellings reach the same field of the
    // instance.
    b.AddCode("a_create", "push.i.e 7\npop.v.i self.$hp$\npush.v self.$hp$\npush.i.e 5\nadd.i.v\npop.v.v self.$hp$\n" +
                              SayVar("self.$hp$") + "push.i.e 40\npop.v.i self.$x$\n" + SayVar("self.$x$") +
                              SayVar("builtin.$x$"));
    b.AddEvent(a, EventType::Create, 0, "a_create");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 3, 4);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"12\n", "40\n", "40\n"});
}

TEST_F(ObjectGame, WritingThroughAnObjectWritesEveryInstance)
{
    const int a = b.AddObject("obj_a");
    const int ctrl = b.AddObject("obj_ctrl");
    // Gives each instance the value 1 first, so that one missed by the later write would still
    // print 1.
    b.AddCode("a_create", "push.i.e 1\npop.v.i self.$v$\n");
    // Scope 0 is the object index of obj_a. A write through it reaches all three instances, while
    // a read through it yields a single value: one 5 comes from the read and three more from the
    // with-block.
    b.AddCode("ctrl_start", "push.i.e 5\npop.v.i 0.$v$\n" + SayVar("0.$v$") +
                                "push.i.e 0\npushenv L1\nL0:\n" + SayVar("self.$v$") + "L1:\npopenv L0\n" + Say("done"));
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(ctrl, EventType::Other, kOtherRoomStart, "ctrl_start");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(r, a, 0, 0);
    b.AddRoomInstance(r, ctrl, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"5\n", "5\n5\n5\ndone\n"});
    // Whole lines only: timing lines such as "...=71" end in 1 too.
    EXPECT_EQ(CountOf(out.out, "\n1\n"), 0) << out.out;
}

// With no instance to receive it, the value is not silently dropped: the write ends the game, so
// "after" is never printed.
TEST_F(ObjectGame, WritingThroughAnObjectWithoutInstancesIsAnError)
{
    b.AddObject("obj_none");
    const int ctrl = b.AddObject("obj_ctrl");
    b.AddCode("ctrl_start", "push.i.e 5\npop.v.i 0.$v$\n" + Say("after"));
    b.AddEvent(ctrl, EventType::Other, kOtherRoomStart, "ctrl_start");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, ctrl, 0, 0);
    const RunResult out = Run(true);
    EXPECT_NE(out.out.find("Unable to find any instance for object index '0' name 'obj_none'"), std::string::npos)
        << out.out;
    EXPECT_EQ(out.out.find("after"), std::string::npos);
}

// The object part of a variable message is the object the instance number
// names, not the kind of scope; "<unknown_object>" when it names nothing.
TEST_F(ObjectGame, VariableReportsNameTheObjectTheReadReached)
{
    struct Case {
        const char* name;
        std::string code;  // %id%: the obj_other instance, as its id less 100,000 with "base"
        const char* report;
    };
    // The numbers in the code follow the order of AddObject in the loop: obj_err is 0, obj_other 1
    // and obj_none 2. Outside a with-block other is the same instance as self, so both report
    // obj_err. An instance id and an object index take different routes to the same obj_other.
    const Case cases[] = {
        {"self", "push.v self.$missing$\npopz.v\n", "Variable obj_err.missing("},
        {"other", "push.v other.$missing$\npopz.v\n", "Variable obj_err.missing("},
        {"an instance id", "push.v %id%.$zz$ base\npopz.v\n", "Variable obj_other.zz("},
        {"an object index", "push.v 1.$zz$\npopz.v\n", "Variable obj_other.zz("},
        {"noone", "push.v noone.$missing$\npopz.v\n", "Variable <unknown_object>.missing("},
        {"an object without instances", "push.v 2.$zz$\npopz.v\n",
         "Unable to find any instance for object index '2' name 'obj_none'"},
    };
    // An error ends the game, so every case needs a game and a run of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty builder. Objects left from the previous case would shift the
        // indexes that the code text relies on.
        b = PackageBuilder();
        SetUp();
        const int err = b.AddObject("obj_err");
        const int other = b.AddObject("obj_other");
        b.AddObject("obj_none");
        const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
        const int id = b.AddRoomInstance(r, other, 0, 0);
        b.AddRoomInstance(r, err, 0, 0);
        std::string code = c.code;
        // The "base" form of the instruction holds the id less kInstanceIdBase: an id of 100001
        // would be written as 1, and the trailing "base" is what tells it from object index 1.
        const std::string base = std::to_string(id - vm::kInstanceIdBase);
        // Only the instance id case contains the placeholder; the others keep their text. The 4 is
        // the length of "%id%".
        if (const size_t at = code.find("%id%"); at != std::string::npos) code.replace(at, 4, base);
        b.AddCode("err_start", code + Say("after"));
        // Never run: references through self give the variables their names.
        b.AddCode("names", "push.v self.$missing$\npopz.v\npush.v self.$zz$\npopz.v\n");
        b.AddEvent(err, EventType::Other, kOtherRoomStart, "err_start");
        const RunResult out = Run(true);
        EXPECT_NE(out.out.find(c.report), std::string::npos) << out.out;
        EXPECT_EQ(out.out.find("after"), std::string::npos) << out.out;
    }
}

TEST_F(ObjectGame, GlobalBuiltInsReadTheGameState)
{
    const int a = b.AddObject("obj_a");
    // Performed through event_user with 3, this prints 7 for the Other event type and 13 for the
    // event number, since user events start at 10 and 10 + 3 = 13.
    b.AddCode("a_user", SayVar("builtin.$event_type$") + SayVar("builtin.$event_number$"));
    // Reads caption_score before and after writing it, which shows both its default "Score: " and
    // that it can be changed.
    b.AddCode("a_start", SayVar("builtin.$caption_score$") + "push.s \"Points: \"\nconv.s.v\npop.v.v builtin.$caption_score$\n" +
                             SayVar("builtin.$caption_score$") + SayVar("builtin.$room$") +
                             SayVar("builtin.$instance_count$") + SayVar("builtin.$working_directory$") +
                             "push.i.e 3\nconv.i.v\ncall.i event_user 1\npopz.v\n");
    b.AddEvent(a, EventType::Other, kOtherRoomStart, "a_start");
    b.AddEvent(a, EventType::Other, kOtherUser0 + 3, "a_user");
    const int r0 = b.AddRoom({"rm_unused", "", false, 640, 480, 30});
    const int r1 = b.AddRoom({"rm_start", "", false, 640, 480, 30});
    // Puts the second room first in the order of play. The game then starts in rm_start, and the
    // room variable reads 1, the room's index, rather than 0, its place in the order.
    b.header.roomOrder = {static_cast<uint32_t>(r1), static_cast<uint32_t>(r0)};
    b.AddRoomInstance(r1, a, 0, 0);
    // The second instance makes instance_count read 2.
    b.AddRoomInstance(r1, a, 0, 0);
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"Score: \n", "Points: \n", "1\n", "2\n", "assets/\n", "7\n13\n"});
}

TEST_F(ObjectGame, AnUnsetLocalIsReportedByName)
{
    const int a = b.AddObject("obj_a");
    // Reads the local before anything has been stored in it; the read itself must raise the error,
    // not yield some default value.
    b.AddCode("a_create", "push.l.v local.$never_set$\npopz.v\n", 1);
    b.AddEvent(a, EventType::Create, 0, "a_create");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run(true);
    EXPECT_NE(out.out.find("local variable "), std::string::npos) << out.out;
    EXPECT_NE(out.out.find(") not set before reading it."), std::string::npos) << out.out;
    // The report names the event and the object it ran in.
    EXPECT_NE(out.out.find("of Create Event\nfor object obj_a:"), std::string::npos) << out.out;
}

TEST_F(ObjectGame, WritingAnArgumentThatWasNotPassedIsAnError)
{
    // The caller passes one argument, so only argument0 exists and argument3 has no slot to write
    // to. The error has to come before "written" is printed.
    b.AddCode("scr_body", "push.i.e 9\npop.v.i builtin.$argument3$\n" + Say("written"), 0, 1);
    b.AddScript("scr_write", "scr_body");
    const int a = b.AddObject("obj_a");
    b.AddCode("a_create", "push.i.e 1\nconv.i.v\ncall.i scr_write 1\npopz.v\n");
    b.AddEvent(a, EventType::Create, 0, "a_create");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run(true);
    EXPECT_EQ(out.out.find("written"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("ERROR"), std::string::npos) << out.out;
}

TEST_F(ObjectGame, AParentCycleIsALoadError)
{
    PackageBuilder::ObjectDef first;
    first.name = "obj_a";
    // Refers to obj_b by the index it will get from the next AddObject call, which then names
    // obj_a, index 0, as its own parent and closes the circle.
    first.parent = 1;
    b.AddObject(first);
    b.AddObject("obj_b", 0);
    // The cycle is found while the package loads, before any game code runs, so no room or event
    // is needed. The runner exits with status 1 and never reaches the main loop.
    const RunResult out = Run();
    EXPECT_NE(out.out.find("Error: chunk OBJT: object 0 (obj_a) has a parent cycle"), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("Entering main loop."), std::string::npos);
    EXPECT_EQ(out.status, 1);
}

} // namespace

namespace {

// A throw out of an event that a script runs itself (event_user,
// event_perform, event_perform_object, a lives count run out) reaches that
// script's catch, as a throw out of a script it calls does; the game goes on.
TEST_F(ObjectGame, AThrowOutOfAnEventAScriptRunsReachesItsCatch)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Real;
    b.header.infoFlags = 1u << 15;  // script-object mode: a throw can be caught
    const int a = b.AddObject("obj_a");
    const std::string user0 = std::to_string(kOtherUser0);
    // Each row makes an event throw by a different route. The three calls all perform user event
    // 0, which event_perform and event_perform_object name as type 7 with number kOtherUser0; the
    // last row lets lives fall from 1 to 0.
    const struct {
        const char* tag;
        std::string code;
    } rows[] = {
        {"event_user", Do(Call("event_user", {Real("0")}))},
        {"event_perform", Do(Call("event_perform", {Real("7"), Real(user0)}))},
        {"event_perform_object", Do(Call("event_perform_object", {Real(std::to_string(a)), Real("7"), Real(user0)}))},
        {"lives", "push.i.e 1\npop.v.i builtin.$lives$\npush.i.e 0\npop.v.i builtin.$lives$\n"},
    };
    std::string code;
    std::vector<std::string> expected;
    // All rows go into one script, one guarded block after another, so a later row runs only if
    // the catch before it let the script carry on.
    for (const auto& row : rows) {
        code += runtest::Caught(row.tag, row.code, Say(std::string("caught ") + row.tag) + SayVar("global.$e$"));
        // The second line is the thrown value itself, read back from global.e, which shows that it
        // reached the catch unchanged.
        expected.push_back(std::string("caught ") + row.tag + "\nthrown\n");
    }
    code += Say("went on");
    expected.push_back("went on\n");
    const std::string thrower = runtest::Str("thrown") + "call.i @@throw@@ 1\npopz.v\n";
    b.AddCode("a_start", code);
    b.AddCode("a_throws", thrower);
    // The same instance catches and throws: its Room Start code performs the events below on
    // itself.
    b.AddEvent(a, EventType::Other, kOtherRoomStart, "a_start");
    b.AddEvent(a, EventType::Other, kOtherUser0, "a_throws");
    b.AddEvent(a, EventType::Other, kOtherNoMoreLives, "a_throws");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    const RunResult out = Run(true);
    ExpectInOrder(out.out, expected);
    // This text would mean that a throw had passed the script's catch and reached the runner
    // unhandled.
    EXPECT_EQ(out.out.find("Unable to find a handler"), std::string::npos) << out.out;
    EXPECT_EQ(out.status, 0) << out.out;
}

} // namespace
