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

std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Num(const std::string& d) { return "push.d " + d + "\nconv.d.v\n"; }
// Arguments are given in call order; they go on the stack last first.
std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a) code += *a;
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& call) { return call + "popz.v\n"; }
std::string Show(const std::string& tag, const std::string& call)
{
    return runtest::Say("<" + tag + ">") + call + "call.i show_debug_message 1\npopz.v\n";
}

TEST(VariableGame, VariablesByNameAndCollectorControlsWorkInAGame)
{
    if (!runtest::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string s = Call("variable_global_get", {Str("s")});
    std::string code;
    code += Do(Call("variable_global_set", {Str("g1"), Num("7")}));
    code += Show("g1", Call("variable_global_get", {Str("g1")}));
    code += Show("g1 exists", Call("variable_global_exists", {Str("g1")}));
    code += Show("never exists", Call("variable_global_exists", {Str("never_assigned")}));
    code += Show("never get", Call("variable_global_get", {Str("never_assigned")}));
    code += Do(Call("variable_global_set", {Str("s"), "call.i @@NewObject@@ 0\n"}));
    code += Do(Call("variable_struct_set", {s, Str("a"), Num("3")}));
    code += Show("post", Call("variable_struct_set_post", {s, Str("a"), Num("5")}));
    code += Show("pre", Call("variable_struct_set_pre", {s, Str("b"), Num("9")}));
    code += Show("a", Call("variable_struct_get", {s, Str("a")}));
    code += Show("count", Call("variable_struct_names_count", {s}));
    code += Do(Call("variable_struct_remove", {s, Str("a")}));
    code += Show("a removed", Call("variable_struct_exists", {s, Str("a")}));
    code += Show("b kept", Call("variable_struct_exists", {s, Str("b")}));
    code += Show("names", Call("variable_struct_get_names", {s}));
    code += Show("no target", Call("variable_instance_names_count", {Num("123456")}));
    code += Do(Call("gc_target_frame_time", {Num("-5")}));
    code += Show("budget", Call("gc_get_target_frame_time", {}));
    code += Do(Call("gc_enable", {Num("0")}));
    code += Show("disabled", Call("gc_is_enabled", {}));
    code += Do(Call("gc_enable", {Num("1")}));
    code += Do(Call("gc_collect", {}));
    code += Show("generations", Call("variable_struct_get", {Call("gc_get_stats", {}), Str("num_generations")}));
    code += Show("stat members", Call("variable_struct_names_count", {Call("gc_get_stats", {})}));
    code += runtest::Say("done");

    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);

    runtest::ExpectInOrder(r.out, {"<g1>\n7\n", "<g1 exists>\n1\n", "<never exists>\n0\n",
                                   "<never get>\nundefined\n", "<post>\n3\n", "<pre>\n9\n", "<a>\n5\n",
                                   "<count>\n2\n", "<a removed>\n0\n", "<b kept>\n1\n",
                                   "<names>\n[ \"b\" ]\n", "<no target>\n-1\n", "<budget>\n0\n",
                                   "<disabled>\n0\n", "<generations>\n5\n", "<stat members>\n8\n", "done\n"});
}

} // namespace
