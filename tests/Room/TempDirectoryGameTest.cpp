// The built-in variable temp_directory in a game played by the real runner.
#include <gtest/gtest.h>

#include <string>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Builds a small package for each TMPDIR setting, whose global init code prints the variable
// between two marker lines, then runs it headless and reads the output.
class TempDirectoryGame : public runtest::DisplayTest {};

TEST_F(TempDirectoryGame, FollowsTmpdirAndEndsInASeparator)
{
    const struct {
        const char* tmpdir;
        // A slash is added when TMPDIR lacks one and not doubled when it has one; an empty TMPDIR
        // gives /tmp/.
        const char* shown;
    } cases[] = {{"/var/scratch", "/var/scratch/"}, {"/var/scratch/", "/var/scratch/"}, {"", "/tmp/"}};
    for (const auto& c : cases) {
        toolkit::PackageBuilder b;
        b.DeclareBuiltin("temp_directory");
        b.AddCode("glob", runtest::Say("dir") + runtest::SayVar("builtin.$temp_directory$") + runtest::Say("done"));
        b.AddGlobalInit("glob");
        const std::vector<uint8_t> package = b.Build();
        ASSERT_FALSE(package.empty()) << b.error();
        runtest::Install install;
        install.WriteAsset("game.unx", package);
        runtest::RunOptions o;
        o.closeAfter = "Entering main loop.";
        o.environment = {{"TMPDIR", c.tmpdir}};
        const runtest::RunResult r = install.Run({"-headless"}, o);
        // The value shares a string with the first marker, so it must follow dir directly.
        runtest::ExpectInOrder(r.out, {std::string("dir\n") + c.shown + "\n", "done\n"});
    }
}

} // namespace
