// Byte code that probes the interpreter (a long read as a string, pops from an
// empty stack, popenv without pushenv, calls with more arguments than pushed)
// stops the real runner with a load error naming the unit and exit status 1,
// before any of the unit runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

class VerifyGame : public runtest::DisplayTest {};

TEST_F(VerifyGame, ProbingByteCodeIsALoadErrorNotACrash)
{
    struct Probe {
        const char* name;
        const char* code;
    };
    const Probe probes[] = {
        {"a long read as a string", "push.l 0x4141414141414140\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"},
        {"a store from an empty stack", "pop.v.v self.$zz$\n"},
        {"popenv without pushenv", "popenv exit\n"},
        {"callv on an empty stack", "call.v 0\npopz.v\n"},
        {"4000 arguments, one pushed", "push.i.e 1\nconv.i.v\ncall.i show_debug_message 4000\npopz.v\n"},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        toolkit::PackageBuilder b;
        b.AddCode("glob", runtest::Say("before") + p.code + runtest::Say("after"));
        b.AddGlobalInit("glob");
        const std::vector<uint8_t> package = b.Build();
        ASSERT_FALSE(package.empty()) << b.error();
        const runtest::RunResult r = runtest::RunPackageHeadless(package);
        EXPECT_NE(r.out.find("Load error: code unit glob is malformed at offset"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("before\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

} // namespace
