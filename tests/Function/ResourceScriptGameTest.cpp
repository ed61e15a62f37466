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

} // namespace
