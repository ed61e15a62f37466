// The byte-code verifier: units whose stack shape does not hold on every path
// are refused with a load error naming them and never run; the shapes that
// compilers emit (branches that meet, with blocks, swaps, pop.e, calls) run.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Main.h"
#include "Code/VM_Verify.h"
#include "VMFixture.h"

namespace {
using namespace valuetest;
using namespace vmtest;

class Verify : public VMTest {};

TEST_F(Verify, MalformedUnitsAreRefusedBeforeTheyRun)
{
    struct Case {
        const char* name;
        const char* code;
        const char* reason;
    };
    const Case cases[] = {
        {"a long read as a string", "push.l 0x4141414141414140\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n",
         "reads an entry as .s that does not hold one"},
        {"a store from an empty stack", "pop.v.v self.$zz$\n", "pops an entry (.v) from an empty stack"},
        {"popenv without pushenv", "popenv exit\n", "popenv without a with block's frame on top"},
        {"callv on an empty stack", "call.v 0\npopz.v\n", "calls with 0 arguments where the stack holds fewer"},
        {"more arguments than pushed", "push.i.e 1\nconv.i.v\ncall.i show_debug_message 4000\npopz.v\n",
         "calls with 4000 arguments where the stack holds fewer"},
        {"sixteen arguments, one pushed", "push.i.e 1\nconv.i.v\ncall.i show_debug_message 16\npopz.v\n",
         "calls with 16 arguments where the stack holds fewer"},
        {"paths meet with different depths", "push.b true\nbt L\npush.i.e 1\nL: exit.i\n", "paths meet with stacks"},
        {"paths meet with different types",
         "push.b true\nbt L1\npush.d 1.5\nb L2\nL1: push.l 1\nL2: popz.d\nexit.i\n", "paths meet with different entry types"},
        {"a branch outside the code", "b 0x00000100\n", "outside the code or inside an instruction"},
        {"a branch into an operand", "push.d 1.5\nb 0x00000004\n", "outside the code or inside an instruction"},
        {"an int returned", "push.i 1\nret.i\n", "returns an entry that is not a value"},
        {"doubles read as a value at the end", "push.d 1.5\npush.d 2.5\n", "ends the run with an entry that is not a value"},
        {"dup of a value that is a long", "push.l 1\npush.l 2\ndup.v 0\n", "duplicates an entry as .v"},
        {"pop.e below the stack", "pop.e.v 0x0100\n", "pops below the unit's own entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        One(c.code);
        const std::string error = RunError("main");
        EXPECT_TRUE(Contains(error, "Load error: code unit main is malformed at offset")) << error;
        EXPECT_TRUE(Contains(error, c.reason)) << error;
    }
}

TEST_F(Verify, ShapesCompilersEmitRun)
{
    struct Case {
        const char* name;
        const char* code;
        double expected;
    };
    const Case cases[] = {
        {"an if/else that meets with one value",
         "push.b true\nbf L1\npush.d 2\nb L2\nL1: push.d 3\nL2: conv.d.v\nret.v\n", 2},
        {"a loop tested at the top",
         "push.d 0\npop.v.d local.$i$\nT: push.v local.$i$\npush.d 3\nset.d.v lt\nbf E\npush.v local.$i$\npush.d 1\n"
         "add.d.v\npop.v.v local.$i$\nb T\nE: push.v local.$i$\nret.v\n",
         3},
        {"a with block over self", "push.i.e -1\npushenv P\nL: push.d 4\npop.v.d local.$r$\nP: popenv L\npush.v local.$r$\nret.v\n", 4},
        {"a break out of a with block",
         "push.i.e -1\npushenv P\nL: push.d 5\npop.v.d local.$r$\npopenv exit\nb E\nP: popenv L\nE: push.v local.$r$\nret.v\n", 5},
        {"a call popping its arguments",
         "push.d 2\nconv.d.v\npush.d 10\nconv.d.v\npush.d 11\nconv.d.v\ncall.i first 2\npopz.v\nret.v\n", 2},
        {"a swap of values", "push.d 7\nconv.d.v\npush.d 6\nconv.d.v\ndup.v 0x8801\npopz.v\nret.v\n", 6},
        {"pop.e moving a value beneath an int", "push.d 8\nconv.d.v\npush.i 1\npush.d 9\nconv.d.v\npop.e.v 0x0101\npopz.v\nret.v\n", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("first_body", "push.v arg.$argument0$\nret.v\n", 0, 2);
        b.AddCode("main", c.code);
        Load(b, {{"first", "first_body"}});
        EXPECT_EQ(RunError("main"), "");
        RValue r = Run("main");
        EXPECT_DOUBLE_EQ(r.Kind() == VALUE_INT32 ? r.v32 : r.val, c.expected);
        FreeValue(&r);
    }
}

// The stack-top scope reads one more entry: taken from the stack it counts
// only where the verifier saw it pushed as a constant, never from a value.
TEST_F(Verify, AStackTopScopeFromTheStackMustBeAConstant)
{
    struct Case {
        const char* name;
        const char* code;
        const char* error;
    };
    const char* kMinusNineInO = "push.i.e -9\nconv.i.v\npop.v.v local.$o$\n";
    const Case cases[] = {
        {"a constant, as the word would give it", "push.d 1\npush.v arg.$argument0$\npush.i.e -9\npop.v.d $x$ stack\nexit.i\n",
         "Variable instance.x("},
        {"a value written through", "push.d 1\npush.v local.$o$\nconv.v.i\npop.v.d $x$ stack\nexit.i\n",
         "instance -9 taken from a value where only a constant may name it"},
        {"a value read through", "push.v local.$o$\nconv.v.i\npush.v $x$ stack\nret.v\n",
         "instance -9 taken from a value where only a constant may name it"},
        {"a value as a with target", "push.v local.$o$\nconv.v.i\npushenv P\nP: popenv P\nexit.i\n",
         "instance -9 taken from a value where only a constant may name it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        One(std::string(kMinusNineInO) + c.code, 4, 2);
        const std::string error = RunError("main");
        EXPECT_TRUE(Contains(error, c.error)) << error;
    }
}

} // namespace

namespace {

// A damaged frame record ends the process with a report and status 1, not a trap.
TEST(VerifyDeath, ADamagedFrameRecordIsAReportedExitNotATrap)
{
    uint8_t frame[sizeof(VMCallFrame)] = {};
    EXPECT_EXIT(CheckFrameMarker(frame), ::testing::ExitedWithCode(1), "internal check failed: call frame record damaged");
}

} // namespace
