// The runner with a package in script-object mode: a throw no handler catches
// is reported and ends the process with a failure status, also for a value
// without a text form and for an error inside the game's unhandled-exception
// handler; a caught one lets the game go on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Function.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Written as the whole infoFlags word of the test package, so no other flag is set there.
constexpr uint32_t kScriptObjectModeFlag = 1u << 15;

// The init code runs at game start; scripts are (name, code) pairs.
runtest::RunResult RunGlobalInit(const std::string& code,
                                 const std::vector<std::pair<std::string, std::string>>& scripts = {},
                                 int initArgumentWord = 0)
{
    // Builds a package in memory, installs it as the game file and runs it, returning the output
    // and exit status that the tests inspect.
    toolkit::PackageBuilder b;
    b.header.infoFlags = kScriptObjectModeFlag;
    b.AddCode("init", code, 4, initArgumentWord);
    // Each script needs two entries: a code entry named with a "_code" suffix, and a script that
    // points to it.
    for (const auto& [name, text] : scripts) {
        b.AddCode(name + "_code", text, 4);
        b.AddScript(name, name + "_code");
    }
    b.AddGlobalInit("init");
    runtest::Install install;
    install.WriteAsset("game.unx", b.Build());
    runtest::RunOptions options;
    // A game that gets through its init code would go on running, so the run is closed once this
    // line shows that startup is over.
    options.closeAfter = "Entering main loop.";
    return install.Run({}, options);
}

class RunnerScriptObjectMode : public runtest::DisplayTest {};

} // namespace

TEST_F(RunnerScriptObjectMode, UnhandledThrowIsReportedAndEndsTheProcess)
{
    // Pushes the text, converts it to a variable and throws it with no try hook set, so nothing
    // can catch it.
    const runtest::RunResult r = RunGlobalInit("push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n");
    EXPECT_NE(r.out.find("Unable to find a handler for exception boom\nNO CALLSTACK"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

TEST_F(RunnerScriptObjectMode, UnhandledThrowOfAValueWithoutTextStillEndsTheProcess)
{
    // Throws a fresh object. The message after the throw is a tripwire: "went on" in the output
    // would mean that execution continued past it.
    const runtest::RunResult r =
        RunGlobalInit("call.i @@NewObject@@ 0\ncall.i @@throw@@ 1\npopz.v\npush.s \"went on\"\nconv.s.v\n"
                      "call.i show_debug_message 1\npopz.v\nexit.i\n");
    EXPECT_NE(r.out.find("Unable to find a handler for exception"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("went on"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

TEST_F(RunnerScriptObjectMode, ErrorInsideTheUnhandledExceptionHandlerIsReportedAndEndsTheProcess)
{
    // The handler is passed as a number. It is the sole script in the package, so its index is
    // kScriptFunctionBase itself.
    const std::string setHandler = "push.i " + std::to_string(kScriptFunctionBase) +
                                   "\nconv.i.v\ncall.i exception_unhandled_handler 1\npopz.v\n";
    const char* throwOuter = "push.s \"outer\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n";
    // Divides 1 by 0, so the handler is also entered from a runtime error and not just from a
    // thrown value.
    const char* divideOuter = "push.i.e 1\npush.i.e 0\ndiv.i.i\npopz.i\nexit.i\n";
    const struct {
        const char* first;
        const char* handler;
        const char* reported;
    } cases[] = {
        {throwOuter, "push.s \"inner\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n",
         "Unable to find a handler for exception inner"},
        {divideOuter, "push.s \"inner\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n",
         "Unable to find a handler for exception inner"},
        {throwOuter, "push.i.e 2\npush.i.e 0\ndiv.i.i\npopz.i\nexit.i\n", "DoDiv :: Divide by zero"},
        {throwOuter, "push.v global.$no_such_global$\npop.v.v global.$copy$\nexit.i\n",
         "Attempting to set variable copy to an invalid value"},
    };
    // In each run the init code fails first, which starts the handler, and the handler then fails
    // in its own way. The expected text belongs to that second error: "inner", for example, and
    // not "outer".
    for (const auto& c : cases) {
        const runtest::RunResult r = RunGlobalInit(setHandler + c.first, {{"handler", c.handler}});
        EXPECT_NE(r.out.find(c.reported), std::string::npos) << r.out;
        // The C++ runtime prints this when an exception escapes uncaught. Its absence, together
        // with status 1, shows that the process ended through the runner's own error path.
        EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

TEST_F(RunnerScriptObjectMode, CaughtThrowLetsTheGameRun)
{
    // The hook receives the catch label and -1. After the throw, control resumes at the label with
    // the thrown value still on the stack. The two cleanup calls have their results popped, so
    // show_debug_message takes "boom" as its argument.
    const runtest::RunResult r = RunGlobalInit(
        "push.i.e -1\nconv.i.v\npush.i.e catch\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
        "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n"
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
        "call.i show_debug_message 1\npopz.v\nexit.i\n");
    EXPECT_NE(r.out.find("boom\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Unable to find a handler"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(RunnerScriptObjectMode, ClosureReadsItsEnclosingLocalAndTheScopeChainHoldsAGlobal)
{
    // total = (function (x) { return a + x })(1234) with a = 40000 in the init code.
    constexpr int kKeepsLocals = 2 << 13;
    // The stack receives the argument 1234, then -1, then the function reference, and call.v 1
    // uses them. The script reads a through outer and x as argument 0, giving 40000 + 1234 =
    // 41234, which is stored and read back through chain.
    const runtest::RunResult r = RunGlobalInit(
        "push.i.e 0\nconv.i.v\npop.v.v local.$arguments$\n"
        "push.i 40000\nconv.i.v\npop.v.v local.$a$\n"
        "push.i.e 1234\nconv.i.v\npush.i.e -1\nconv.i.v\npush.i " + std::to_string(kScriptFunctionBase) +
            "\nconv.i.v\ncall.i @@script_ref@@ 1\n"
        "call.v 1\npop.v.v chain.$total$\n"
        "push.v chain.$total$\ncall.i show_debug_message 1\npopz.v\nexit.i\n",
        {{"adder", "push.v outer.$a$\npush.v argn.#0\nadd.v.v\nret.v\n"}}, kKeepsLocals);
    // The newlines on both sides require the number to stand alone on its line, so a longer number
    // containing these digits does not match.
    EXPECT_NE(r.out.find("\n41234\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}
