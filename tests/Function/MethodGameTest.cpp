// A game on the real runner that binds scripts to a struct, to an instance
// and to nothing with method(), calls the method values, asks them for their
// self and index, and fails on an id that names no instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Print;
using runtest::Real;
using runtest::Say;
using runtest::Set;
using runtest::Str;
using runtest::Var;

// Calls the method value in a global with args, the caller's self as self.
std::string CallValue(const std::string& name, const std::vector<std::string>& args)
{
    // The arguments are appended last to first, so the first one ends up nearest the top of the
    // stack. For 2 and 3 the code pushes 3, 2, the self, the method value, and then runs call.v 2.
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "push.i.e -1\nconv.i.v\n" + Var(name) + "call.v " + std::to_string(args.size()) + "\n";
}

class MethodGame : public runtest::DisplayTest {};

TEST_F(MethodGame, MethodValuesBindTheirSelfAndCallTheirScript)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("argument0");
    b.DeclareBuiltin("argument1");
    b.AddCode("hp_body", "push.v self.$hp$\nret.v\n");
    const int hpScript = b.AddScript("scr_hp", "hp_body");
    b.AddCode("add_body", "push.v arg.$argument0$\npush.v arg.$argument1$\nadd.v.v\nret.v\n", 0, 2);
    const int addScript = b.AddScript("scr_add", "add_body");
    // A script's callable id is its index plus 100000. The expected index output of 100000 relies
    // on scr_hp being added first and so having index 0.
    const std::string hp = Real(std::to_string(100000 + hpScript));
    const std::string add = Real(std::to_string(100000 + addScript));

    std::string glob;
    // The struct's hp is 5 while the instance below has 7, so the printed number tells which self
    // the script ran with.
    glob += Set("s", Call("@@NewObject@@", {Str("hp"), Real("5")}));
    glob += Set("m", Call("method", {Var("s"), hp}));
    // The call passes the caller's self, yet 5 must be printed: the bound struct takes its place.
    glob += Say("<struct call>") + Print(CallValue("m", {}));
    glob += Say("<struct self>") + Print(Call("variable_struct_get", {Call("method_get_self", {Var("m")}), Str("hp")}));
    glob += Say("<index>") + Print(Call("method_get_index", {Var("m")}));
    // toString comes from the prototype every method value shares.
    glob += Set("ts", Call("variable_struct_get", {Var("m"), Str("toString")}));
    // Written out instead of using CallValue, because here the method value m itself must be the
    // self of the call.
    glob += Say("<text>") + Print(Var("m") + Var("ts") + "call.v 0\n");
    // method_get_index of a number gives undefined: no self to bind.
    glob += Set("u", Call("method", {Call("method_get_index", {Real("3")}), add}));
    // Prints 2 + 3 = 5, which shows that the arguments reach a script that has no bound self.
    glob += Say("<unbound call>") + Print(CallValue("u", {Real("2"), Real("3")}));
    glob += Say("<unbound self>") + Print(Call("method_get_self", {Var("u")}));
    // 100077 has the form of a script id but names none. This case and the next two give undefined
    // without stopping the game.
    glob += Say("<no script>") + Print(Call("method", {Var("s"), Real("100077")}));
    glob += Say("<minus one>") + Print(Call("method", {Var("s"), Real("-1")}));
    glob += Say("<not callable>") + Print(Call("method", {Var("s"), Var("s")}));
    // The marker is printed only if execution gets past the call, in contrast to the unknown id
    // 123456 at the end of the create event.
    glob += Do(Call("method", {Real("-16"), hp})) + Say("<-16 is no error>");
    b.AddCode("glob", glob);
    // Run as global initialisation, so its output comes before that of the instance's create
    // event.
    b.AddGlobalInit("glob");

    std::string create = "push.d 7\nconv.d.v\npop.v.v self.$hp$\n";
    // The -1 stands for the instance running the event, and method_get_self must report it as that
    // instance's real id.
    create += Set("mi", Call("method", {Real("-1"), hp}));
    create += Say("<instance call>") + Print(CallValue("mi", {}));
    create += Say("<instance self>") + Print(Call("method_get_self", {Var("mi")}));
    // This has to stay the last step, since the error ends the event and nothing after it would
    // run.
    create += Do(Call("method", {Real("123456"), hp})) + Say("not reached");
    b.AddCode("a_create", create);
    const int obj = b.AddObject("obj_a");
    b.AddEvent(obj, EventType::Create, 0, "a_create");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    // Kept because the id given to the placed instance is the self value expected in the output.
    const int id = b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);

    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    // Several cases print the same value, so each one is matched together with its marker line.
    runtest::ExpectInOrder(r.out, {"<struct call>\n5\n", "<struct self>\n5\n", "<index>\n100000\n",
                                   "<text>\nfunction scr_hp\n",
                                   "<unbound call>\n5\n", "<unbound self>\nundefined\n",
                                   "<no script>\nundefined\n", "<minus one>\nundefined\n",
                                   "<not callable>\nundefined\n", "<-16 is no error>\n", "<instance call>\n7\n",
                                   "<instance self>\n" + std::to_string(id) + "\n",
                                   "Unable to find instance for id 123456"});
    // A separate check, because the ordered match only proves that texts are present, not that one
    // is absent.
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

} // namespace
