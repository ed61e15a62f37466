// The runner with a package in script-object mode and the object library:
// array literals run, and a caught TypeError of a library method reaches the
// script as an error object.
#include <gtest/gtest.h>

#include <string>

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
