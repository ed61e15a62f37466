// A saved game in a running game: saved in one step, changed and loaded in
// the next, the loaded state seen in the steps after; a second load in the
// same step is refused with its warning.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::ExpectInOrder;
using runtest::Say;
using runtest::SayVar;

// Plays whole games made from byte-code text and checks saving and loading by the lines they
// print. The string functions each return a piece of assembly. Three of the four tests join them
// into one step event, in which Count first raises self.n and When then runs a block for one value
// of it, so n decides what each step does. As n is part of the saved state, a load sets it back
// and the steps after it are counted again. The fourth test does its work in the create event.
std::string Count(const std::string& var) { return "push.v " + var + "\npush.i.e 1\nadd.i.v\npop.v.v " + var + "\n"; }
// Compares var with n and jumps over body when they differ. The label must be new within the code
// entry, and body must end in a newline, since the label is put straight after it.
std::string When(const std::string& var, int n, const std::string& body, const std::string& label)
{
    return "push.v " + var + "\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
}
// Passes one string and drops the result with popz.v, so the stack is level again for the next
// piece.
std::string CallText(const std::string& fn, const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i " + fn + " 1\npopz.v\n";
}
// SetInt("self.$hp$", 5) gives push.i 5, conv.i.v and pop.v.v self.$hp$; the conversion is there
// because the pop takes a v.
std::string SetInt(const std::string& var, int value)
{
    return "push.i " + std::to_string(value) + "\nconv.i.v\npop.v.v " + var + "\n";
}

class SaveGameRun : public runtest::DisplayTest {};

TEST_F(SaveGameRun, SaveChangeLoadInARunningGame)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("score");
    b.header.gameSpeed = 120;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int c = b.AddObject("obj_ctrl");
    // hp is 1 at creation, 5 when saved and 77 when the load is asked for, so the 5 printed at the
    // end can only come from the saved game.
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n" + SetInt("self.$hp$", 1));
    // Highscores are not part of a saved game: entry 1 marks that the load was asked for.
    const std::string change = "push.i 1\nconv.i.v\ncall.i highscore_value 1\npush.i.e 0\nset.i.v eq\nbf skip_load\n" +
                               SetInt("builtin.$score$", 99) + SetInt("self.$hp$", 77) + SetInt("global.$gv$", 44) +
                               "push.i 1\nconv.i.v\npush.s \"mark\"\nconv.s.v\ncall.i highscore_add 2\npopz.v\n" +
                               CallText("game_load", "slot.sav") + CallText("game_load", "slot.sav") + Say("load queued") +
                               "skip_load:\n";
    b.AddCode("c_end", Count("self.$n$") +
                           When("self.$n$", 1, SetInt("builtin.$score$", 10) + SetInt("self.$hp$", 5) +
                                                   SetInt("global.$gv$", 3) + CallText("game_save", "slot.sav") + Say("saved"),
                                "w1") +
                           When("self.$n$", 2, change, "w2") +
                           When("self.$n$", 3, Say("after load") + SayVar("builtin.$score$") + SayVar("self.$hp$") +
                                                   SayVar("global.$gv$") + "call.i game_end 0\npopz.v\n",
                                "w3"));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepEnd, "c_end");
    b.AddRoomInstance(r, c, 10, 10);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    runtest::RunOptions o;
    o.timeoutMs = 15000;
    const runtest::RunResult out = install.Run({}, o);
    EXPECT_EQ(out.status, 0) << out.out;
    // The warning is expected before "load queued", so the second game_load is refused at the call
    // itself. 10, 5 and 3 are the values of step 1, not the 99, 77 and 44 of step 2.
    ExpectInOrder(out.out, {"saved\n", "WARNING: Load game being ignored due to load game already queued\n", "load queued\n",
                            "after load\n", "10\n", "5\n", "3\n"});
}

} // namespace

namespace {

TEST_F(SaveGameRun, ABrokenSaveFileLeavesTheGameAsItWas)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("score");
    b.header.gameSpeed = 120;
    const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
    const int c = b.AddObject("obj_ctrl");
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n" + SetInt("builtin.$score$", 10));
    b.AddCode("c_end", Count("self.$n$") + When("self.$n$", 1, CallText("game_load", "bad.sav"), "w1") +
                           When("self.$n$", 2, SayVar("builtin.$score$") + SayVar("self.$n$") + "call.i game_end 0\npopz.v\n",
                                "w2"));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepEnd, "c_end");
    b.AddRoomInstance(r, c, 10, 10);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    // The format number and then a stream cut short inside the header.
    install.WriteAsset("bad.sav", {0x54, 0x03, 0, 0, 0, 0, 0, 0, 0, 0});
    runtest::RunOptions o;
    o.timeoutMs = 15000;
    const runtest::RunResult out = install.Run({}, o);
    EXPECT_EQ(out.status, 0) << out.out;
    // Score is still the 10 from the create event and n has gone from 1 to 2, so the failed load
    // neither reset the instance nor stopped the steps.
    ExpectInOrder(out.out, {"Error: the saved game could not be read; the game goes on as it was\n", "10\n", "2\n"});
}

} // namespace

namespace {

// With no usable save area a save name would resolve beside the runner, where
// the game's own package and options are: every save fails with its result
// and a line saying why, and the package, options and highscores stay as
// they were.
TEST_F(SaveGameRun, WithoutASaveAreaNothingIsWrittenBesideTheGame)
{
    // Each case has one cause alone: the first two keep the install's HOME but have a project name
    // that cannot be a folder, the third has a usable name and an empty HOME.
    const struct {
        const char* project;
        const char* home;  // null: the install's own
        const char* reason;
    } cases[] = {
        {"a/b", nullptr, "the project name \"a/b\" cannot name a folder"},
        {"..", nullptr, "the project name \"..\" cannot name a folder"},
        {"Game", "", "HOME is empty"},
    };
    for (const auto& c : cases) {
        toolkit::PackageBuilder b;
        b.header.projectName = c.project;
        b.header.gameSpeed = 120;
        const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
        const int o = b.AddObject("obj_ctrl");
        // Saves under the given name and prints what game_save returned, which must be 0 each
        // time. The result goes through global.$r$ because SayVar prints a variable.
        auto save = [](const std::string& name) {
            return "push.s \"" + name + "\"\nconv.s.v\ncall.i game_save 1\npop.v.v global.$r$\n" + SayVar("global.$r$");
        };
        b.AddCode("c_create", save("Assets/game.unx") + save("Assets/options.ini") + save("slot.sav") +
                                  "push.i 100\nconv.i.v\npush.s \"me\"\nconv.s.v\ncall.i highscore_add 2\npopz.v\n" +
                                  Say("saves done") + "call.i game_end 0\npopz.v\n");
        b.AddEvent(o, EventType::Create, 0, "c_create");
        b.AddRoomInstance(r, o, 10, 10);
        const std::vector<uint8_t> package = b.Build();
        ASSERT_FALSE(package.empty()) << b.error();
        runtest::Install install;
        install.WriteAsset("game.unx", package);
        runtest::RunOptions options;
        options.timeoutMs = 15000;
        // Tests the pointer, not the text, so the empty string of the third case is passed on as
        // HOME.
        if (c.home) options.environment.push_back({"HOME", c.home});
        const runtest::RunResult out = install.Run({}, options);
        EXPECT_EQ(out.status, 0) << out.out;
        const std::string why = std::string(" not written: there is no save area (") + c.reason + ")\n";
        // The highscore error is expected after "saves done", so later than the highscore_add
        // call.
        ExpectInOrder(out.out, {"Error: Assets/game.unx" + why, "0\n", "Error: Assets/options.ini" + why, "0\n",
                                "Error: slot.sav" + why, "0\n", "saves done\n", "Error: hiscore.dat" + why});
        std::string onDisk;
        ASSERT_TRUE(SlurpFile(install.dir() + "/assets/game.unx", onDisk));
        // Comparing every byte also catches a package that was rewritten at the same length.
        EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), package) << c.project;
        for (const char* stray : {"assets/options.ini", "hiscore.dat", "slot.sav", "assets/slot.sav"}) {
            EXPECT_NE(access((install.dir() + "/" + stray).c_str(), F_OK), 0) << stray << " for " << c.project;
        }
    }
}

} // namespace

namespace {

// A loaded game replaces the running room of a layered package: as at a room
// change, the systems made for the room end with it and the rest stand in the
// loaded room, on the layer of their name or of their depth.
TEST_F(SaveGameRun, ParticleSystemsLeaveTheReplacedRoomAsAtARoomChange)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Int;
    using runtest::Print;
    using runtest::Str;
    using runtest::Var;
    toolkit::PackageBuilder b;
    b.header.gameSpeed = 120;
    b.header.majorVersion = 2;
    toolkit::PackageBuilder::RoomDef def("rm", "", false, 640, 480, 60);
    def.flags = 0x20000;  // layers
    const int r = b.AddRoom(def);
    const int c = b.AddObject("obj_ctrl");
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    // Systems 0 to 2 are made after the save, so the load brings none of them back.
    const std::string save = runtest::Set("buf", Call("buffer_create", {Int(1024), Int(1), Int(1)})) +
                             Do(Call("game_save_buffer", {Var("buf")})) + Do(Call("layer_create", {Int(40), Str("Sparks")})) +
                             Do(Call("part_system_create_layer", {Str("Sparks"), Int(1)})) +
                             Do(Call("part_system_create_layer", {Str("Sparks"), Int(0)})) +
                             Do(Call("part_system_create", {})) + Do(Call("game_load_buffer", {Var("buf")}));
    // Runs in step 2, as the load puts n back to 1 and Count raises it again. System 0 must be on
    // a layer named Sparks, system 1 must be gone (the first 0), and system 2 must be on a layer
    // of depth 0 (the second).
    const std::string look =
        Say("loaded") + Print(Call("layer_get_name", {Call("part_system_get_layer", {Int(0)})})) +
        Print(Call("part_system_exists", {Int(1)})) +
        Print(Call("layer_get_depth", {Call("part_system_get_layer", {Int(2)})})) + "call.i game_end 0\npopz.v\n";
    b.AddCode("c_step", Count("self.$n$") + When("self.$n$", 1, save, "w1") + When("self.$n$", 2, look, "w2"));
    b.AddEvent(c, EventType::Create, 0, "c_create");
    b.AddEvent(c, EventType::Step, kStepNormal, "c_step");
    b.AddRoomInstance(r, c, 10, 10);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    runtest::RunOptions o;
    o.timeoutMs = 15000;
    const runtest::RunResult out = install.Run({}, o);
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"loaded\n", "Sparks\n", "0\n", "0\n"});
}

} // namespace
