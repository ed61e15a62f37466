// A game on the real runner that reads and prints JSON in both styles. The
// number text of 0.1 was computed with Python's "%.32g" formatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Byte code that prints a marker, then the result of the calls applied in
// turn to the text (innermost first).
std::string Chain(int index, const std::string& text, const std::vector<std::string>& calls)
{
    std::string code = runtest::Say("<<" + std::to_string(index) + ">>");
    code += "push.s \"" + text + "\"\nconv.s.v\n";
    for (const std::string& f : calls) code += "call.i " + f + " 1\n";
    code += "call.i show_debug_message 1\npopz.v\n";
    return code;
}

class JsonGame : public runtest::DisplayTest {};

TEST_F(JsonGame, BothStylesReadAndPrintJsonInAGame)
{
    std::string code;
    code += Chain(0, "{'a':[1,2.5,'x',{'m':null}]}", {"json_decode", "json_encode"});
    code += Chain(1, "hello", {"json_decode", "json_encode"});
    code += Chain(2, "[1,{'b':TRUE}]", {"json_parse", "json_stringify"});
    code += runtest::Say("<<3>>");
    code += "push.d 0.1\nconv.d.v\ncall.i json_stringify 1\ncall.i show_debug_message 1\npopz.v\n";
    code += Chain(4, "say \"hi\"", {"json_decode"});
    code += Chain(5, "null", {"json_parse"});
    code += runtest::Say("not reached");
    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, {
                                      "<<0>>\n{ \"a\": [ 1.0, 2.5, \"x\", { \"m\": null } ] }\n",
                                      "<<1>>\n{ \"default\": \"hello\" }\n",
                                      "<<2>>\n[ 1.0, { \"b\": 1.0 } ]\n",
                                      "<<3>>\n0.10000000000000000555111512312578\n",
                                      "<<4>>\n-1\n",
                                      "<<5>>\n",
                                      "JSON parse error",
                                  });
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

} // namespace

namespace {

// A map key that is a struct prints under the text its toString gives, made
// once per key. The script may destroy, clear or grow the map being printed,
// or the map around it, or add keys of its own: the printing never walks a
// structure the script changed under it.
TEST_F(JsonGame, KeyTextsMadeByScriptsThatChangeTheMapsPrintSafely)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Print;
    using runtest::Real;
    using runtest::Set;
    using runtest::Str;
    using runtest::Var;
    const std::string text = Call("method", {Call("method_get_index", {Real("3")}), Real("100000")});
    const std::string count = Set("calls", "push.v global.$calls$\npush.i 1\nadd.i.v\n");
    // A map's entries print in the order of its keys' hashes, and a struct
    // key hashes by its address: each case names the members it prints.
    const struct {
        const char* name;
        std::string meddle;  // what the key's toString does before it answers "k"
        bool printed;        // false: the map is gone and the text empty
        std::vector<std::string> members;
    } cases[] = {
        {"nothing", "", true, {"\"x\": 2.0", "\"k\": 1.0"}},
        {"destroys the map", Do(Call("ds_map_destroy", {Var("m")})), false, {}},
        {"destroys the map around it", Do(Call("ds_map_destroy", {Var("outer")})), false, {}},
        {"clears the map", Do(Call("ds_map_clear", {Var("m")})), true, {}},
        {"adds a text key", Do(Call("ds_map_add", {Var("m"), Str("late"), Real("3")})), true,
         {"\"x\": 2.0", "\"k\": 1.0", "\"late\": 3.0"}},
        {"adds a struct key", Do(Call("ds_map_add", {Var("m"), Call("@@NewObject@@", {}), Real("4")})), true,
         {"\"x\": 2.0", "\"k\": 1.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder b;
        b.AddCode("name_body", count + c.meddle + Str("k") + "ret.v\n");
        b.AddScript("name", "name_body");
        std::string code = Set("calls", Real("0"));
        code += Set("outer", Call("ds_map_create", {})) + Set("m", Call("ds_map_create", {}));
        code += Do(Call("ds_map_add", {Var("m"), Str("x"), Real("2")}));
        code += Do(Call("ds_map_add", {Var("m"), Call("@@NewObject@@", {Str("toString"), text}), Real("1")}));
        code += Do(Call("ds_map_add_map", {Var("outer"), Str("inner"), Var("m")}));
        code += runtest::Say("<<m>>") + Print(Call("json_encode", {Var("m")})) + runtest::Say("<<calls>>") +
                Print(Var("calls"));
        b.AddCode("glob", code);
        b.AddGlobalInit("glob");
        runtest::Install install;
        const runtest::RunResult r = runtest::PlayHeadless(install, b);
        runtest::ExpectInOrder(r.out, {"<<m>>\n", "<<calls>>\n1\n"});
        EXPECT_EQ(r.status, 0) << r.out;
        const size_t from = r.out.find("<<m>>\n") + 6;
        const std::string text = r.out.substr(from, r.out.find("\n<<calls>>", from) - from);
        EXPECT_EQ(text.empty(), !c.printed) << text;
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), ':')), c.members.size()) << text;
        for (const std::string& m : c.members) EXPECT_NE(text.find(m), std::string::npos) << text;
    }
}

} // namespace
