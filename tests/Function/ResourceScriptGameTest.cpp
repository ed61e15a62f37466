// A game on the real runner that runs scripts by id and reads and edits
// object definitions through the resource built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CallAndSay;
using Call = runtest::CallCase;

class ResourceScriptGame : public runtest::DisplayTest {};

TEST_F(ResourceScriptGame, ScriptsRunByIdAndObjectDefinitionsAnswerAndChange)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("argument0");
    b.DeclareBuiltin("argument1");
    b.AddCode("add_body", "push.v arg.$argument0$\npush.v arg.$argument1$\nadd.v.v\nret.v\n", 0, 2);
    const int script = b.AddScript("qvl_Script_scr_add", "add_body");
    const std::string id = "d:" + std::to_string(100000 + script);
    toolkit::PackageBuilder::ObjectDef parentDef;
    parentDef.name = "obj_base";
    parentDef.solid = true;
    parentDef.sprite = 4;
    const int parent = b.AddObject(parentDef);
    const int child = b.AddObject("obj_child", parent);
    const int lone = b.AddObject("obj_lone");
    const std::string p = "d:" + std::to_string(parent), c = "d:" + std::to_string(child),
                      l = "d:" + std::to_string(lone);
    const int added = lone + 2;  // the runner's internal object comes first
    const std::vector<Call> calls = {
        {"script_execute", {id, "d:3", "d:4"}, "7"},
        {"script_execute", {id, "s:ab", "s:cd"}, "abcd"},
        {"script_exists", {id}, "1"},
        {"script_exists", {"d:100077"}, "0"},
        {"script_get_name", {id}, "scr_add"},
        {"script_get_name", {"d:100077"}, "<undefined>"},
        {"script_get_name", {"d:-5"}, "<unknown>"},
        {"object_exists", {c}, "1"},
        {"object_exists", {"d:999"}, "0"},
        {"object_get_name", {c}, "obj_child"},
        {"object_get_parent", {c}, std::to_string(parent)},
        {"object_get_parent", {p}, "-1"},
        {"object_is_ancestor", {c, p}, "1"},
        {"object_is_ancestor", {p, c}, "0"},
        {"object_get_solid", {p}, "1"},
        {"object_get_solid", {c}, "0"},
        {"object_get_visible", {p}, "1"},
        {"object_get_sprite", {p}, "4"},
        {"object_get_sprite", {"d:999"}, "-1"},
        {"object_add", {}, std::to_string(added)},
        {"object_get_name", {"d:" + std::to_string(added)}, "__BRInternalObject__" + std::to_string(added)},
        {"object_add", {}, std::to_string(added + 1)},
        {"object_delete", {"d:" + std::to_string(added)}, "1"},
        {"object_exists", {"d:" + std::to_string(added)}, "0"},
    };
    std::string code;
    for (size_t i = 0; i < calls.size(); ++i) code += CallAndSay(calls[i], static_cast<int>(i));
    // Edits, then read back.
    code += runtest::PushArgs({l, c}) + "call.i object_set_parent 2\npopz.v\n";
    code += runtest::PushArgs({l, "d:1"}) + "call.i object_set_persistent 2\npopz.v\n";
    code += runtest::PushArgs({l, "d:12"}) + "call.i object_set_mask 2\npopz.v\n";
    code += runtest::PushArgs({c, "d:-1"}) + "call.i object_set_parent 2\npopz.v\n";
    const std::vector<Call> after = {
        {"object_get_parent", {l}, std::to_string(child)},
        {"object_get_parent", {c}, "-1"},
        {"object_is_ancestor", {l, p}, "0"},
        {"object_get_persistent", {l}, "1"},
        {"object_get_mask", {l}, "12"},
    };
    for (size_t i = 0; i < after.size(); ++i) code += CallAndSay(after[i], static_cast<int>(calls.size() + i));
    code += runtest::PushArgs({c, l}) + "call.i object_set_parent 2\npopz.v\n";  // l is c's child now
    code += runtest::Say("not reached");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);

    std::vector<std::string> lines;
    for (size_t i = 0; i < calls.size(); ++i) lines.push_back("<<" + std::to_string(i) + ">>\n" + calls[i].expected + "\n");
    for (size_t i = 0; i < after.size(); ++i) {
        lines.push_back("<<" + std::to_string(calls.size() + i) + ">>\n" + after[i].expected + "\n");
    }
    lines.push_back("Creating a cycle in the parent relation.");
    runtest::ExpectInOrder(r.out, lines);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

// The id of the built-in a game names, as script_get_name answers for ids
// from 0 up, in global.fid ("<unknown>" past the last one ends the search).
std::string FindBuiltinId(const std::string& name)
{
    return "push.d 0\nconv.d.v\npop.v.v global.$fid$\nfind:\npush.v global.$fid$\ncall.i script_get_name 1\n"
           "pop.v.v global.$fname$\npush.v global.$fname$\npush.s \"" + name + "\"\nset.s.v eq\nbt found\n"
           "push.v global.$fname$\npush.s \"<unknown>\"\nset.s.v eq\nbt found\n"
           "push.v global.$fid$\npush.d 1\nadd.d.v\npop.v.v global.$fid$\nb find\nfound:\n";
}

// A built-in run by id with fewer arguments than it takes reads undefined
// for the missing ones, not the entries its caller has on the stack: here
// the map and key that show_debug_message's further arguments hold.
TEST_F(ResourceScriptGame, ABuiltinRunByIdReadsUndefinedForArgumentsItWasNotGiven)
{
    const std::string setup = FindBuiltinId("ds_map_find_value") +
                              runtest::Set("m", runtest::Call("ds_map_create", {})) +
                              runtest::Do(runtest::Call("ds_map_add", {runtest::Var("m"), runtest::Str("k"),
                                                                       runtest::Str("the value")})) +
                              runtest::Say("start");
    // fn(id, extra...) as the first of show_debug_message's three arguments,
    // after the key and the map are on the stack.
    auto underMapAndKey = [](const std::string& fn, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {runtest::Var("fid")};
        args.insert(args.end(), extra.begin(), extra.end());
        return runtest::Str("k") + runtest::Var("m") + runtest::Call(fn, args) + "call.i show_debug_message 3\npopz.v\n";
    };
    const struct {
        const char* name;
        std::string code;
        const char* expected;
    } cases[] = {
        {"script_execute without arguments", underMapAndKey("script_execute", {}),
         "ds_map_find_value argument 1 incorrect type (undefined)"},
        {"script_execute_ext without arguments", underMapAndKey("script_execute_ext", {}),
         "ds_map_find_value argument 1 incorrect type (undefined)"},
        {"script_execute with both arguments",
         runtest::Print(runtest::Call("script_execute", {runtest::Var("fid"), runtest::Var("m"), runtest::Str("k")})),
         "the value\n"},
    };
    for (const auto& c : cases) {
        toolkit::PackageBuilder b;
        b.AddCode("glob", setup + c.code);
        b.AddGlobalInit("glob");
        runtest::Install install;
        const runtest::RunResult r = runtest::PlayHeadless(install, b);
        runtest::ExpectInOrder(r.out, {"start\n", c.expected});
        // Only the call given the map and the key finds the value.
        EXPECT_EQ(r.out.find("the value") != std::string::npos, c.code.find("show_debug_message 3") == std::string::npos)
            << c.name << "\n" << r.out;
    }
}

} // namespace

namespace {

// A built-in that runs a script (script_execute, a sort's comparator) runs
// it from native code, below the frames of the run that called it: a script
// that has itself run so without end ends with the script error of a
// recursion, not by overrunning the native stack.
TEST_F(ResourceScriptGame, ARecursionThroughBuiltInsEndsWithAStackOverflowError)
{
    const std::string ref = "push.i 100000\nconv.i.v\ncall.i @@script_ref@@ 1\n";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"script_execute", "push.i 100000\nconv.i.v\ncall.i script_execute 1\npopz.v\n"},
        {"array_sort's comparator", ref + "push.v global.$a$\ncall.i array_sort 2\npopz.v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder b;
        b.AddCode("again_body", c.body + "push.i 0\nconv.i.v\nret.v\n", 0, 2);
        b.AddScript("again", "again_body");
        b.AddCode("glob", runtest::Set("a", runtest::Call("array_create", {runtest::Real("3"), runtest::Real("1")})) +
                              runtest::Say("<<before>>") + "push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i again 2\n"
                              "popz.v\n" + runtest::Say("not reached"));
        b.AddGlobalInit("glob");
        runtest::Install install;
        const runtest::RunResult r = runtest::PlayHeadless(install, b);
        runtest::ExpectInOrder(r.out, {"<<before>>\n", "Stack overflow"});
        EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("AddressSanitizer"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

} // namespace
