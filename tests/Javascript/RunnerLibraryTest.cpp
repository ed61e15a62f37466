// The runner with a package in script-object mode and the object library:
// array literals run, a caught TypeError of a library method reaches the
// script as an error object, and every method of every built-in object is
// reached as compiled code reaches it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CompiledExpression.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

constexpr uint32_t kScriptObjectModeFlag = 1u << 15;

runtest::RunResult RunInit(const std::string& code, uint32_t flags = kScriptObjectModeFlag)
{
    toolkit::PackageBuilder b;
    b.header.infoFlags = flags;
    b.AddCode("init", code, 4);
    b.AddGlobalInit("init");
    runtest::Install install;
    install.WriteAsset("game.unx", b.Build());
    runtest::RunOptions options;
    options.closeAfter = "Entering main loop.";
    return install.Run({}, options);
}

// Calls method name of the object in local a with one argument already pushed.
std::string CallOnA(const char* name, int argc)
{
    return std::string("push.v local.$a$\npush.s \"") + name + "\"\nconv.s.v\npush.v local.$a$\npush.v member.$x$\n" +
           "call.v " + std::to_string(argc) + "\n";
}

class RunnerObjectLibrary : public runtest::DisplayTest {};

} // namespace

TEST_F(RunnerObjectLibrary, AnArrayLiteralIsSortedAndJoined)
{
    // a = [10, 9, 1]; a.sort(); show_debug_message(a.join("+"))
    const runtest::RunResult r = RunInit(
        "push.i.e 1\nconv.i.v\npush.i.e 9\nconv.i.v\npush.i.e 10\nconv.i.v\ncall.i @@NewArray@@ 3\n"
        "pop.v.v local.$a$\n" + CallOnA("sort", 0) + "popz.v\n"
        "push.s \"+\"\nconv.s.v\n" + CallOnA("join", 1) +
        "call.i show_debug_message 1\npopz.v\nexit.i\n");
    EXPECT_NE(r.out.find("\n1+10+9\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(RunnerObjectLibrary, ACaughtLibraryErrorCarriesItsKindAndMessage)
{
    // try { [].reduce(1) } catch (e) { show_debug_message(e.name + ": " + e.message) }
    const runtest::RunResult r = RunInit(
        "call.i @@NewArray@@ 0\npop.v.v local.$a$\n"
        "push.i.e -1\nconv.i.v\npush.i.e catch\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "push.i.e 1\nconv.i.v\n" + CallOnA("reduce", 1) + "popz.v\nexit.i\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\npop.v.v local.$e$\n"
        "push.s \"message\"\nconv.s.v\npush.v local.$e$\npush.v member.$x$\n"
        "call.i show_debug_message 1\npopz.v\nexit.i\n");
    EXPECT_NE(r.out.find("Could not call comparison function from Array.prototype.reduce"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

namespace {

// Scripts the rows below call: a getter and a setter of x that keep it in
// _x (reading ten times it), a comparator and a constructor.
const char* const kScripts[][3] = {
    {"get_x", "call.i @@This@@ 0\npush.v stacktop.$_x$\npush.d 10\nconv.d.v\nmul.v.v\nret.v\n", "0"},
    {"set_x", "push.v arg.$argument0$\ncall.i @@This@@ 0\npop.v.v stacktop.$_x$\nexit.i\n", "1"},
    {"cmp", "push.v arg.$argument0$\npush.v arg.$argument1$\nsub.v.v\nret.v\n", "2"},
    {"ctor", "push.v arg.$argument0$\ncall.i @@This@@ 0\npop.v.v stacktop.$v$\nexit.i\n", "1"},
};

// Accessors, stores, deletes and calls of members as compiled code makes
// them (expected values by hand: the scripts above are not node's).
const char* const kMemberRows[][2] = {
    // A getter and a setter that a prototype holds run on the object read.
    {"var p = {}; Object.defineProperty(p, 'x', {get: @get_x, set: @set_x}); var o = Object.create(p); o.x = 4; o.x",
     "40"},
    {"var p = {}; Object.defineProperty(p, 'x', {get: @get_x, set: @set_x}); var o = Object.create(p); o.x = 4; "
     "o.hasOwnProperty('_x') + ',' + p.hasOwnProperty('_x') + ',' + o.hasOwnProperty('x')",
     "true,false,false"},
    // A compound assignment reads through the getter and stores through the setter.
    {"var p = {}; Object.defineProperty(p, 'x', {get: @get_x, set: @set_x}); var o = Object.create(p); o.x = 1; "
     "o.x += 5; o._x",
     "15"},
    {"var o = {n: 1}; o.n += 2; o.n", "3"},
    // An inherited member that is not writable keeps the object from taking one.
    {"var p = {}; Object.defineProperty(p, 'k', {value: 1}); var o = Object.create(p); o.k = 2; o.k + ',' + "
     "o.hasOwnProperty('k')",
     "1,false"},
    {"var o = Object.create({m: 'proto'}); o.m", "proto"},
    {"var o = {a: 1, b: 2}; delete o.a; Object.keys(o)", "b"},
    {"var a = [1, 2, 3]; a.length = 1; a.join('-') + ',' + a.length", "1,1"},
    {"var a = [1, 2]; a['length']", "2"},
    // An array that holds itself joins as an empty text there, as node does.
    {"var a = [1, 2]; a.push(a); a.join('-')", "1-2-"},
    {"var a = [1]; var b = [a]; a.push(b); String(a)", "1,"},
    {"'length' in [1, 2]", "true"},
    {"'a' in Object.create({a: 1})", "true"},
    {"var o = {C: @ctor}; new o.C(5).v", "5"},
    {"var o = {f: @cmp}; o.f(7, 2)", "5"},
    // A member holding a script's function index is called as that script.
    {"var o = {f: 100002}; o.f(9, 4)", "5"},
    {"[3, 1, 2].sort(@cmp)", "1,2,3"},
    {"var s = 'abc'; s.length + s.charAt(2) + s['length']", "3c3"},
    {"var n = 255; n.toString(16)", "ff"},
    {"var b = true; b.toString()", "true"},
    {"var d = new Date(0); d.toISOString()", "1970-01-01T00:00:00.000Z"},
    {"var e = new TypeError('t'); e.toString()", "TypeError: t"},
    {"var r = new RegExp('a'); r.toString()", "/a/"},
    {"var f = Array.prototype.join; f.call([1, 2], '+')", "1+2"},
    {"Object.call(null, 1).toString()", "1"},
};

// One row of the game: its value's text printed as "R<i>=<text>", or what
// it threw.
std::string Row(size_t i, const std::string& code)
{
    const std::string n = std::to_string(i);
    const std::string tag = "push.s \"R" + n + "=\"\nconv.s.v\n";
    return "push.i.e -1\nconv.i.v\npush.i.e catch" + n + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + code +
           "pop.v.v local.$r$\ncall.i @@try_unhook@@ 0\npopz.v\n" + tag +
           "push.v local.$r$\npush.i.e -1\nconv.i.v\npush.v chain.$String$\ncall.v 1\nadd.v.v 256\n"
           "call.i show_debug_message 1\npopz.v\nb next" + n + "\ncatch" + n +
           ":\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\npop.v.v local.$e$\n" + tag +
           "push.s \"throws \"\nconv.s.v\nadd.v.v 256\npush.v local.$e$\npush.v stacktop.$name$\nadd.v.v 256\n"
           "push.s \": \"\nconv.s.v\nadd.v.v 256\npush.v local.$e$\npush.v stacktop.$message$\nadd.v.v 256\n"
           "call.i show_debug_message 1\npopz.v\nnext" + n + ":\n";
}

} // namespace

// The method table of the library's own tests and the member rows above, as
// one game on the real executable: every value as the table says.
TEST_F(RunnerObjectLibrary, EveryBuiltInMethodAndMemberPathAsCompiledCodeReachesThem)
{
    struct Case {
        std::string expression, expected;
    };
    std::vector<Case> cases;
    const jstest::MethodTableRow rows[] = {
#include "MethodTable.inc"
    };
    for (const auto& r : rows) cases.push_back({r.expression, r.expected});
    for (const auto& r : kMemberRows) cases.push_back({r[0], r[1]});

    jstest::ExpressionTarget target;
    target.text = [](const std::string& t) { return "push.s \"" + t + "\"\nconv.s.v\n"; };
    target.global = [](const std::string& name) { return "push.v chain.$" + name + "$\n"; };
    target.member = [](const std::string& name) { return "$" + name + "$"; };
    target.builtin = [](const std::string& name) { return name; };
    target.local = [](const std::string& name) { return "$" + name + "$"; };
    target.script = [](const std::string& name) {
        for (size_t i = 0; i < std::size(kScripts); ++i)
            if (name == kScripts[i][0])
                return "push.i " + std::to_string(100000 + i) + "\nconv.i.v\ncall.i @@script_ref@@ 1\n";
        throw std::invalid_argument("no script " + name);
    };
    std::vector<std::string> rowCode;
    for (size_t i = 0; i < cases.size(); ++i)
        rowCode.push_back(Row(i, jstest::ExpressionCompiler(cases[i].expression, target).Compile()));
    // The with block and the for-in loop have no expression form here.
    auto compile = [&](const char* text) { return jstest::ExpressionCompiler(text, target).Compile(); };
    // with (w) { wr = x; y = 5 } on an object whose prototype holds x.
    cases.push_back({"with", "9,5"});
    rowCode.push_back(Row(cases.size() - 1, compile("var w = Object.create({x: 9}); w") +
                                      "push.i.e -9\npushenv wend\nwbody:\npush.v self.$x$\npop.v.v local.$wr$\n"
                                      "push.d 5\nconv.d.v\npop.v.v self.$y$\nwend:\npopenv wbody\n" +
                                      jstest::ExpressionCompiler("wr + ',' + w.y", target).Local("wr").Local("w").Compile()));
    // for (k in <value on the stack>) { body; s += term }, s starting at start.
    auto forIn = [](const std::string& tag, const std::string& start, const std::string& body,
                    const std::string& term) {
        return "call.i @@ForInIterator@@ 1\npop.v.v local.$it$\n" + start + "pop.v.v local.$s$\n" + tag +
               "loop:\npush.v local.$it$\ncall.i @@ForInIteratorGetNext@@ 1\npop.v.v local.$k$\n"
               "push.v local.$k$\ncall.i @@typeof@@ 1\npush.s \"string\"\nconv.s.v\nset.v.v 14\nbf " +
               tag + "done\n" + body + "push.v local.$s$\n" + term + "add.v.v 256\npop.v.v local.$s$\nb " + tag +
               "loop\n" + tag + "done:\npush.v local.$it$\ncall.i @@ForInIteratorDelete@@ 1\npopz.v\npush.v local.$s$\n";
    };
    // for (n = 0; n < times; n++) body, where body leaves one value.
    auto repeat = [](const std::string& tag, const char* times, const std::string& body) {
        return "push.d 0\nconv.d.v\npop.v.v local.$n$\n" + tag + "loop:\n" + body +
               "popz.v\npush.v local.$n$\npush.d 1\nconv.d.v\nadd.v.v 256\npop.v.v local.$n$\n"
               "push.v local.$n$\npush.d " + times + "\nconv.d.v\nset.v.v lt\nbt " + tag + "loop\n";
    };
    const std::string empty = "push.s \"\"\nconv.s.v\n";
    const std::string key = "push.v local.$k$\n";
    // for (k in f) s += f[k]
    cases.push_back({"for-in", "3"});
    rowCode.push_back(Row(cases.size() - 1, compile("var f = {a: 1, b: 2}; f") +
                                                forIn("f", "push.d 0\nconv.d.v\n", "",
                                                      key + "push.v local.$f$\npush.v member.$x$\n")));
    // for (k in a) { a.length = 1; s += k }: the loop ends at the new length
    // instead of reading slots past it.
    cases.push_back({"for-in shrinking", "0"});
    rowCode.push_back(Row(cases.size() - 1,
                          compile("var a = [1, 2, 3]; a") +
                              forIn("s", empty,
                                    jstest::ExpressionCompiler("a.length = 1; 0", target).Local("a").Compile() +
                                        "popz.v\n",
                                    key)));
    // var o = {a: 1}; 99999 times o = Object.create(o); for (k in o) s += k:
    // the walk up a prototype chain that long takes no native frame per link.
    cases.push_back({"for-in deep prototypes", "a"});
    rowCode.push_back(Row(cases.size() - 1,
                          compile("var o = {a: 1}; 0") + "popz.v\n" +
                              repeat("d", "99999",
                                     jstest::ExpressionCompiler("o = Object.create(o); 0", target).Local("o").Compile()) +
                              "push.v local.$o$\n" + forIn("w", empty, "", key)));
    // var a = [1]; 99999 times a = [a]; String(a): the stack error node gives.
    cases.push_back({"join nested deeply", "throws RangeError: Maximum call stack size exceeded"});
    rowCode.push_back(Row(cases.size() - 1,
                          compile("var a = [1]; 0") + "popz.v\n" +
                              repeat("j", "99999", jstest::ExpressionCompiler("a = [a]; 0", target).Local("a").Compile()) +
                              jstest::ExpressionCompiler("String(a)", target).Local("a").Compile()));
    // var c = Function.prototype.call; 65000 times a.push(c); c.apply(c, a):
    // each call calls the next with one argument fewer, in native code only.
    cases.push_back({"calls nested deeply", "throws RangeError: Maximum call stack size exceeded"});
    rowCode.push_back(Row(cases.size() - 1,
                          compile("var c = Function.prototype.call; var a = []; 0") + "popz.v\n" +
                              repeat("c", "65000",
                                     jstest::ExpressionCompiler("a.push(c); 0", target).Local("a").Local("c").Compile()) +
                              jstest::ExpressionCompiler("c.apply(c, a)", target).Local("a").Local("c").Compile()));

    toolkit::PackageBuilder b;
    b.header.infoFlags = kScriptObjectModeFlag;
    for (int i = 0; i < 16; ++i) b.DeclareBuiltin("argument" + std::to_string(i));
    for (const auto& sc : kScripts) {
        b.AddCode(std::string(sc[0]) + "_body", sc[1], 4, std::stoi(sc[2]));
        b.AddScript(sc[0], std::string(sc[0]) + "_body");
    }
    // Each row is a script of its own (a try handler's offset is a 16-bit
    // immediate); the game's start calls them in order.
    std::string init;
    for (size_t i = 0; i < rowCode.size(); ++i) {
        const std::string name = "row" + std::to_string(i);
        b.AddCode(name + "_body", rowCode[i] + "exit.i\n", 16);
        b.AddScript(name, name + "_body");
        init += "call.i " + name + " 0\npopz.v\n";
    }
    b.AddCode("init", init + "exit.i\n");
    b.AddGlobalInit("init");
    runtest::Install install;
    install.WriteAsset("game.unx", b.Build());
    ASSERT_TRUE(b.error().empty()) << b.error();
    runtest::RunOptions options;
    options.closeAfter = "Entering main loop.";
    const runtest::RunResult r = install.Run({}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::vector<std::string> got(cases.size(), "<not printed>");
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line[0] != 'R') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string index = line.substr(1, eq - 1);
        if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) continue;
        const size_t i = std::stoul(index);
        if (i < got.size()) got[i] = line.substr(eq + 1);
    }
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].expression;
}
