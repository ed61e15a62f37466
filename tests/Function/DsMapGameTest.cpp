// A game on the real runner that works with maps: stores and lookups, the
// bucket walk order, the byte-exact text and reading it back, an owned map
// freed with its owner, whose handle is then an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
using runtest::Call;
using runtest::Str;
using runtest::Var;

// The shared snippets for a call of f with args.
std::string Do(const std::string& f, const std::vector<std::string>& args) { return runtest::Do(Call(f, args)); }
std::string Keep(const std::string& name, const std::string& f, const std::vector<std::string>& args)
{
    return runtest::Set(name, Call(f, args));
}
std::string Print(const std::string& f, const std::vector<std::string>& args) { return runtest::Print(Call(f, args)); }

class DsMapGame : public runtest::DisplayTest {};

TEST_F(DsMapGame, MapsInARunningGame)
{
    toolkit::PackageBuilder b;
    const std::string code =
        Keep("m", "ds_map_create", {}) + Do("ds_map_add", {Var("m"), Str("k488"), Num(2)}) +
        Do("ds_map_set", {Var("m"), Str("k56"), Str("two")}) + runtest::Say("size") + Print("ds_map_size", {Var("m")}) +
        runtest::Say("first") + Print("ds_map_find_first", {Var("m")}) + runtest::Say("value") +
        Print("ds_map_find_value", {Var("m"), Str("k56")}) + runtest::Say("absent") +
        Print("ds_map_find_value", {Var("m"), Str("none")}) +
        // The text of {"a": 1} and a copy read back from it.
        Keep("t", "ds_map_create", {}) + Do("ds_map_add", {Var("t"), Str("a"), Num(1)}) + runtest::Say("text") +
        Print("ds_map_write", {Var("t")}) + Keep("r", "ds_map_create", {}) +
        Do("ds_map_read", {Var("r"), Call("ds_map_write", {Var("t")})}) + runtest::Say("read") +
        Print("ds_map_find_value", {Var("r"), Str("a")}) +
        // An owned map goes with its owner.
        Do("ds_map_add_map", {Var("m"), Str("child"), Var("t")}) + Do("ds_map_destroy", {Var("m")}) +
        runtest::Say("child destroyed") + Print("ds_map_size", {Var("t")}) + runtest::Say("not reached");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    const runtest::RunResult r = runtest::RunPackageHeadless(package);
    runtest::ExpectInOrder(r.out, {"size\n2\n", "first\nk56\n", "value\ntwo\n", "absent\nundefined\n",
                                   "text\n930100000100000001000000010000006100000000000000000000F03F\n", "read\n1\n",
                                   "child destroyed\n", "Data structure with index does not exist."});
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

// The array forms take any number of arguments, so a call without any is
// passed none: it raises the missing argument rather than reading the map
// that the caller's next argument left on the stack.
TEST_F(DsMapGame, ArrayFormsWithoutAMapRaiseTheMissingArgument)
{
    for (const std::string f : {"ds_map_keys_to_array", "ds_map_values_to_array"}) {
        toolkit::PackageBuilder b;
        const std::string code = Keep("m", "ds_map_create", {}) +
                                 Do("ds_map_add", {Var("m"), Str("stacked key"), Str("stacked value")}) +
                                 runtest::Say("start") + Var("m") + Call(f, {}) +
                                 "call.i show_debug_message 2\npopz.v\n" + runtest::Say("not reached");
        b.AddCode("glob", code);
        b.AddGlobalInit("glob");
        const runtest::RunResult r = runtest::RunPackageHeadless(b.Build());
        runtest::ExpectInOrder(r.out, {"start\n", f + " argument 1 missing"});
        EXPECT_EQ(r.out.find("stacked"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
    }
}

// Saved and loaded on the machine the test runs on, so the header comes from
// its own machine-id; the body is base64.b64encode(b'{ "hi": "there" }\0').
TEST_F(DsMapGame, SecureMapsRoundTripThroughTheSaveAreaAndABuffer)
{
    toolkit::PackageBuilder b;
    const std::string code =
        Keep("m", "ds_map_create", {}) + Do("ds_map_add", {Var("m"), Str("hi"), Str("there")}) +
        Do("ds_map_secure_save", {Var("m"), Str("Saves/Slot.dat")}) + runtest::Say("file") +
        Print("ds_map_find_value", {Call("ds_map_secure_load", {Str("saves/slot.dat")}), Str("hi")}) +
        Keep("b", "buffer_create", {Num(1), Num(1), Num(1)}) + Do("ds_map_secure_save_buffer", {Var("m"), Var("b")}) +
        Do("buffer_seek", {Var("b"), Num(0), Num(0)}) + runtest::Say("buffer") +
        Print("ds_map_find_value", {Call("ds_map_secure_load_buffer", {Var("b")}), Str("hi")}) +
        runtest::Say("missing") + Print("ds_map_secure_load", {Str("missing.dat")});
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b.Build(), b.error());
    runtest::ExpectInOrder(r.out, {"file\nthere\n", "buffer\nthere\n", "missing\n-1\n"});
    std::string bytes;
    ASSERT_TRUE(SlurpFile(install.home() + "/.config/Game/saves/slot.dat", bytes));
    ASSERT_GT(bytes.size(), 80u);
    EXPECT_EQ(bytes.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(80), "eyAiaGkiOiAidGhlcmUiIH0A");
}

} // namespace
