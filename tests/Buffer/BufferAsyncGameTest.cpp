// Asynchronous buffer saves and loads in a game played by the real runner:
// single files and named groups, their event maps, what lands in the save
// area, and the errors of the group built-ins.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;

std::string When(const std::string& var, int n, const std::string& body, const std::string& label)
{
    return "push.v " + var + "\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
}
std::string Key(const std::string& key) { return Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str(key)}); }

// The number printed on the line after label.
std::string After(const std::string& out, const std::string& label)
{
    std::smatch m;
    const std::regex re(label + "\n(-?[0-9]+)\n");
    return std::regex_search(out, m, re) ? m[1].str() : "<none>";
}

// One controller: its create code queues, its event of subtype 72 reports
// "event", id, status and error, counts in global n and runs step[n].
runtest::RunResult Play(runtest::Install& install, const std::string& create, const std::vector<std::string>& steps)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("async_load");
    std::string onEvent = "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n" + Say("event") +
                          Print(Key("id")) + Print(Key("status")) + Print(Key("error"));
    for (size_t i = 0; i < steps.size(); ++i)
        onEvent += When("global.$n$", static_cast<int>(i + 1), steps[i], "after_" + std::to_string(i));
    b.AddCode("glob", Set("n", Int(0)));
    b.AddGlobalInit("glob");
    b.AddCode("c_create", create);
    b.AddCode("c_async", onEvent);
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}, {EventType::Other, 72, "c_async"}};
    play.object = "obj_ctrl";
    // The line itself: the runner's start-up log says "finished(2)!!".
    play.until = "finished\n";
    play.timeoutMs = 15000;
    return runtest::PlayRoom(install, b, play);
}

class BufferAsyncGame : public runtest::DisplayTest {};

TEST_F(BufferAsyncGame, SavesAndLoadsSinglyAndInGroupsDeliverTheirEvents)
{
    runtest::Install install;
    const std::string b = Var("b"), g = Var("g");
    std::string create = Set("b", Call("buffer_create", {Int(4), Int(0), Int(1)}));
    create += Do(Call("buffer_write", {b, Int(5), Int(0x64636261)}));  // "abcd"
    create += Say("single id") + Print(Call("buffer_save_async", {b, Str("one.bin"), Int(0), Int(-1)}));
    create += Do(Call("buffer_poke", {b, Int(0), Int(1), Int('Z')}));  // after the copy was taken
    create += Do(Call("buffer_async_group_begin", {Str("Slot1")}));
    create += Say("in group") + Print(Call("buffer_save_async", {b, Str("A.bin"), Int(1), Int(2)}));
    create += Do(Call("buffer_save_async", {b, Str("B.bin"), Int(0), Int(99)}));  // clipped to the buffer
    create += Say("group id") + Print(Call("buffer_async_group_end", {}));
    create += Print(Call("buffer_async_group_option", {Str("subtitle"), Str("x")}));
    create += Print(Call("buffer_async_group_option", {Str("bogus"), Int(1)}));
    create += Set("g", Call("buffer_create", {Int(1), Int(1), Int(1)}));
    // Both saves arrive in one pass; then one group loads both files back
    // (the file names find the lower-cased saves), then a missing file fails.
    const std::string loadGroup = Do(Call("buffer_async_group_begin", {Str("Slot1")})) +
                                  Do(Call("buffer_load_async", {g, Str("A.bin"), Int(0), Int(-1)})) +
                                  Do(Call("buffer_load_async", {g, Str("b.bin"), Int(2), Int(-1)})) +
                                  Set("lid", Call("buffer_async_group_end", {})) + Say("load id") + Print(Var("lid"));
    const std::string afterLoad = Print(Call("buffer_get_size", {g})) +
                                  Print(Call("buffer_base64_encode", {g, Int(0), Int(6)})) +
                                  Set("mid", Call("buffer_load_async", {g, Str("nothere.bin"), Int(0), Int(-1)})) +
                                  Say("missing id") + Print(Var("mid"));
    const runtest::RunResult r = Play(install, create, {"", loadGroup, afterLoad, Say("finished")});
    ExpectInOrder(r.out, {"in group\n-1\n", "1\nunknown option bogus passed to F_BUFFER_Async_Group_Option\n0\n",
                          "6\nYmNaYmNk\n", "finished\n"});
    const std::string single = After(r.out, "single id"), group = After(r.out, "group id");
    const std::string load = After(r.out, "load id"), missing = After(r.out, "missing id");
    for (const std::string& id : {single, group, load, missing}) EXPECT_NE(id, "<none>") << r.out;
    // Requests join the list at its head: the group's event comes first.
    ExpectInOrder(r.out, {"event\n" + group + "\n1\n0\n", "event\n" + single + "\n1\n0\n", "event\n" + load + "\n1\n0\n",
                          "event\n" + missing + "\n0\n0\n"});
    EXPECT_NE(r.out.find("LOAD: checking file b.bin\nLOAD: checking file A.bin\nLOAD: numFiles 2, numBundleFiles 0\n"),
              std::string::npos)
        << r.out;
    const std::string save = install.home() + "/.config/Game/";
    EXPECT_EQ(FileBytes(save + "default/one.bin"), "abcd");
    EXPECT_EQ(FileBytes(save + "slot1/a.bin"), "bc");
    EXPECT_EQ(FileBytes(save + "slot1/b.bin"), "Zbcd");
}

// Each case stops the game with the exact report.
TEST_F(BufferAsyncGame, MisusedGroupsReportTheirErrors)
{
    const std::string buffer = Set("b", Call("buffer_create", {Int(4), Int(1), Int(1)}));
    const std::string begin = Do(Call("buffer_async_group_begin", {Str("grp")}));
    const std::string save = Do(Call("buffer_save_async", {Var("b"), Str("x.bin"), Int(0), Int(-1)}));
    const std::string load = Do(Call("buffer_load_async", {Var("b"), Str("x.bin"), Int(0), Int(-1)}));
    const struct {
        std::string code;
        std::string message;
    } cases[] = {
        {buffer + begin + save + load, "mixing async save and loads in the same group"},
        {buffer + begin + load + save, "mixing async save and loads in the same group"},
        {Do(Call("buffer_save_async", {Int(9), Str("x.bin"), Int(0), Int(-1)})), "Illegal Buffer Index 9"},
        {Do(Call("buffer_load_async", {Int(9), Str("x.bin"), Int(0), Int(-1)})), "Illegal Buffer Index 9"},
        {begin + begin, "only one buffer group at a time"},
        {Do(Call("buffer_async_group_begin", {Str("a/b")})),
         "Group name should not contain whitespace or slash characters."},
        {Do(Call("buffer_async_group_begin", {Str("a b")})),
         "Group name should not contain whitespace or slash characters."},
        {Do(Call("buffer_async_group_end", {})), "no matching buffer_group_begin"},
        {begin + Do(Call("buffer_async_group_end", {})), "no content in group to save"},
        // The pending load holds the buffer until its event has run.
        {buffer + load + Do(Call("buffer_delete", {Var("b")})), "Cannot delete buffer, it's in use by 1 others"},
    };
    for (const auto& c : cases) {
        runtest::Install install;
        const runtest::RunResult r = Play(install, c.code + Say("not stopped"), {});
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
        EXPECT_EQ(r.out.find("not stopped"), std::string::npos) << c.message;
    }
}

} // namespace

// An event that destroys its own "async_load" and makes a map of its own in
// the freed slot keeps that map: the runner frees only the map it delivered.
TEST_F(BufferAsyncGame, AMapMadeWhereTheEventFreedItsAsyncLoadOutlivesTheEvent)
{
    runtest::Install install;
    const std::string b = Var("b"), m = Var("m");
    const std::string create = Set("b", Call("buffer_create", {Int(4), Int(0), Int(1)})) +
                               Do(Call("buffer_save_async", {b, Str("one.bin"), Int(0), Int(-1)}));
    const std::string replace = Do(Call("ds_map_destroy", {"push.v builtin.$async_load$\n"})) +
                                Set("m", Call("ds_map_create", {})) + Do(Call("ds_map_add", {m, Str("k"), Int(7)})) +
                                Do(Call("buffer_save_async", {b, Str("two.bin"), Int(0), Int(-1)}));
    const std::string check = Say("kept") + Print(Call("ds_exists", {m, Int(1)})) +
                              Print(Call("ds_map_find_value", {m, Str("k")})) + Say("finished");
    const runtest::RunResult r = Play(install, create, {replace, check});
    EXPECT_NE(r.out.find("kept\n1\n7\n"), std::string::npos) << r.out;
}

// "Save and quit": a save queued in the step that ends the game is still
// written; only its event goes with the game.
TEST_F(BufferAsyncGame, ASaveQueuedAsTheGameEndsIsStillWritten)
{
    const std::string b = Var("b");
    const std::string make = Set("b", Call("buffer_create", {Int(4), Int(0), Int(1)})) +
                             Do(Call("buffer_write", {b, Int(5), Int(0x64636261)}));  // "abcd"
    const std::string save = Do(Call("buffer_save_async", {b, Str("end.bin"), Int(0), Int(-1)}));
    const std::string inGroup = Do(Call("buffer_async_group_begin", {Str("slot")})) + save +
                                Do(Call("buffer_async_group_end", {}));
    const std::string end = Do(Call("game_end", {}));
    const struct {
        std::string create, file;
    } cases[] = {
        {make + save + end, "default/end.bin"},
        {make + inGroup + end, "slot/end.bin"},
    };
    for (const auto& c : cases) {
        runtest::Install install;
        const runtest::RunResult r = Play(install, c.create, {});
        EXPECT_EQ(FileBytes(install.home() + "/.config/Game/" + c.file), "abcd") << c.file << "\n" << r.out;
    }
}
