// A package that names a built-in whose body is not built yet loads; calling
// it stops the game with the stub's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

class BuiltinStubGame : public runtest::DisplayTest {};

TEST_F(BuiltinStubGame, CallingAStubStopsTheGameWithItsReport)
{
    toolkit::PackageBuilder b;
    // Named but never called: the game still loads and runs.
    b.AddCode("unused", "push.i.e 1\nconv.i.v\ncall.i draw_sprite 1\npopz.v\nexit.i\n");
    b.AddCode("glob", runtest::Say("before") + "push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\ncall.i skeleton_attachment_set 2\npopz.v\n" + runtest::Say("after"));
    b.AddGlobalInit("glob");
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    const runtest::RunResult r = runtest::RunPackageHeadless(package);
    EXPECT_EQ(r.out.find("Unable to find function"), std::string::npos) << r.out;
    runtest::ExpectInOrder(r.out, {"before\n", "skeleton_attachment_set is not available in this runner yet"});
    EXPECT_EQ(r.out.find("after\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

} // namespace
