// The byte-code verifier: units whose stack shape does not hold on every path
// are refused with a load error naming them and never run; the shapes that
// compilers emit (branches that meet, with blocks, swaps, pop.e, calls) run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/VM_Format.h"
#include "Code/VM_Verify.h"
#include "VMFixture.h"

namespace {
using namespace valuetest;
using namespace vmtest;

// Adds nothing to VMTest; it only gives the tests that load and run whole units their own suite.
// The VerifyReasons tests need no running VM and so use plain TEST.
class Verify : public VMTest {};

// Goes through the full path: each unit is loaded with One, then started by name, and the refusal
// must come back as the error of that run. Only substrings are compared, so the offset in the
// message is left open here; EachRefusalGivesItsOffsetAndReason checks exact offsets and whole
// reasons.
TEST_F(Verify, MalformedUnitsAreRefusedBeforeTheyRun)
{
    struct Case {
        const char* name;
        const char* code;
        const char* reason;
    };
    // Branch operands written as numbers are byte offsets from the start of the unit. In "a branch
    // into an operand" push.d takes 12 bytes, a 4-byte word and an 8-byte double, so the branch
    // sits at 12 and its target 4 is the first byte of the double. In "paths meet with different
    // depths" the taken branch reaches L with an empty stack, while falling through arrives with
    // one int.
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
        // Both checks are needed: the prefix shows that the verifier refused main by name, and the
        // reason shows that it did so for the fault this row plants rather than for some other
        // one.
        EXPECT_TRUE(Contains(error, "Load error: code unit main is malformed at offset")) << error;
        EXPECT_TRUE(Contains(error, c.reason)) << error;
    }
}

// The counterpart of the refusals: a unit must be accepted and also give the right number, so a
// stack shape that is accepted but handled wrongly still fails.
TEST_F(Verify, ShapesCompilersEmitRun)
{
    struct Case {
        const char* name;
        const char* code;
        double expected;
    };
    // The expected numbers show which entry survived. In the swap, 7 and 6 become 6 and 7, popz.v
    // drops the 7 and 6 is returned. In the call, first takes 10 and 11, popz.v drops its result,
    // and the 2 pushed before them must still be there. In the break, popenv exit removes the with
    // frame before b E jumps past P; without it the two paths into E would meet with different
    // stacks.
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
        // The package is built by hand because the call case needs a second unit besides main, and
        // a function name, first, that leads to it.
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("first_body", "push.v arg.$argument0$\nret.v\n", 0, 2);
        b.AddCode("main", c.code);
        Load(b, {{"first", "first_body"}});
        // main runs twice: this run shows that there is no load or run error and prints its text
        // if there is one, the next one fetches the result.
        EXPECT_EQ(RunError("main"), "");
        RValue r = Run("main");
        // A result may come back as an int32 or as a double, which lie in different fields of
        // RValue, so the kind decides which one is read.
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
    // Put before every row. Going through a variable turns -9 into an ordinary value, so a later
    // conv.v.i gives the same number but no longer a constant.
    const char* kMinusNineInO = "push.i.e -9\nconv.i.v\npop.v.v local.$o$\n";
    // The first row pushes -9 directly, so it gets past the scope check and fails only at the
    // store, with the usual variable error. In the second only the double 1 lies under the scope,
    // so reading one more entry would take the data to be stored as the instance.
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

// The verifier's own refusals, read straight from its result: the offset of
// the instruction refused and the whole reason, for byte code as outside
// input can hold it (cut short, or ending mid-word).
TEST(VerifyReasons, EachRefusalGivesItsOffsetAndReason)
{
    struct Case {
        const char* name;
        std::string code;
        int keep;  // bytes kept of the code (-1: all); past its end: zero bytes added
        // Compared only when the unit is refused. For a bad branch it is the offset of the branch
        // itself; for paths that disagree it is the place where they meet.
        int32_t offset;
        const char* reason;  // empty: the unit is taken
    };
    std::string deep;
    // Each instruction adds 128 * 4 = 512 bytes of stack, and 2048 of them make 1048576. They take
    // 4 bytes of code each, so both rows using this text report 8192: one as the end of the code,
    // the other as the offset of the extra instruction.
    for (int i = 0; i < 2048; ++i) deep += "pop.e.v 0x8000\n";  // 128 words of nothing each: 1 MiB
    // Offsets follow from instruction sizes. In "paths meeting with two types" push.b takes 8
    // bytes, bt 4, push.d 12, b 4 and push.l 12, which puts L2 at 40. A double and a long both
    // fill two units there, so the depths agree and only the types differ. A branch to the exact
    // end of the code is taken as a normal end; one word further is refused.
    const Case cases[] = {
        {"an instruction cut inside its operand", "push.d 1.5\n", 8, 0, "the instruction runs past the end of the code"},
        {"an operand ending at the code end", "push.d 1.5\nconv.d.v\nexit.i\n", -1, 0, ""},
        {"code ending inside a word", "push.i.e 1\npopz.i\n", 10, 8, "the code ends inside an instruction word"},
        {"a value stack of exactly 1 MiB", deep, -1, 8192, "ends the run with an entry that is not a value on top"},
        {"a value stack one word past 1 MiB", deep + "pop.e.v 0xFF00\n", -1, 8192, "the value stack grows past 1048576 bytes"},
        {"a branch one word past the code", "b 0x0000000C\nexit.i\n", -1, 0,
         "branch target 12 lies outside the code or inside an instruction"},
        {"a branch to the code end", "b 0x00000004\n", -1, 0, ""},
        {"a branch into an operand", "push.d 1.5\nb 0x00000004\n", -1, 12,
         "branch target 4 lies outside the code or inside an instruction"},
        {"paths meeting with two depths", "push.b true\nbt L\npush.i.e 1\nL: exit.i\n", -1, 16,
         "paths meet with stacks of 0 and 1 units"},
        {"paths meeting with two types", "push.b true\nbt L1\npush.d 1.5\nb L2\nL1: push.l 1\nL2: popz.d\nexit.i\n", -1, 40,
         "paths meet with different entry types at depth 2"},
        {"a value popped off a with frame", "push.d 1\nconv.d.v\npush.i.e -1\npushenv P\nL: popz.v\nP: popenv L\n", -1, 24,
         "pops an entry (.v) where a with block's frame lies"},
        {"pop.e moving a with frame", "push.i.e -1\npushenv P\nL: push.i.e 1\npop.e.i 0x0001\nP: popenv L\n", -1, 12,
         "moves a with block's frame"},
        {"pop.e moving below the unit", "push.i.e 1\npop.e.i 0x0001\n", -1, 4, "moves entries below the unit's own"},
        {"a conversion from an immediate", "push.i.e 1\nconv.e.v\n", -1, 4, "converts between types no compiler converts"},
        {"a comparison of immediates", "push.i.e 1\npush.i.e 1\nset.e.i eq\n", -1, 8, "compares types no compiler compares"},
        {"a swap of doubles", "push.d 1\npush.d 2\ndup.d 0x8801\n", -1, 24, "dup swap of a type it does not take"},
        {"a swap below the unit", "push.i.e 1\ndup.i 0x8801\n", -1, 4, "swaps entries below the unit's own"},
        {"a swap across a with frame", "push.i.e -1\npushenv P\nL: push.i.e 1\ndup.i 0x8801\nP: popenv L\n", -1, 12,
         "moves a with block's frame"},
        {"a dup below the unit", "push.i.e 1\ndup.i 1\n", -1, 4, "duplicates entries below the unit's own"},
        {"a dup of part of a value", "push.d 1\nconv.d.v\ndup.i 0\n", -1, 16, "duplicates part of an entry that holds a pointer"},
        {"a delete through a stack instance", "push.v local.$o$\nconv.v.i\npop.v.~ $x$ stack\n", -1, 12,
         "deletes through an instance taken from the stack"},
        {"a breakpoint word", "break 0\n", -1, 0, "a breakpoint word that no debugger planted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder strings;
        toolkit::AssembledCode out;
        std::string error;
        // The assembler must accept even the malformed rows, since judging the stack shape is the
        // verifier's work. A failure here ends the whole test, as there would be no bytes to
        // verify.
        ASSERT_TRUE(toolkit::Assemble(c.code, false, strings, out, error)) << error;
        // The cut is made after assembly, so it can fall in the middle of an instruction, which
        // the text form cannot express.
        if (c.keep >= 0) out.bytes.resize(size_t(c.keep), 0);
        const VMVerifyResult r = VM_VerifyCode(out.bytes.data(), int32_t(out.bytes.size()), 0, nullptr);
        EXPECT_EQ(r.ok, c.reason[0] == '\0');
        // EXPECT_STREQ tells null from an empty string, so an accepted unit must give "" as its
        // reason, not null.
        EXPECT_STREQ(r.reason, c.reason);
        if (!r.ok) {
            EXPECT_EQ(r.offset, c.offset);
        }
    }
}

} // namespace

namespace {

// A damaged frame record ends the process with a report and status 1, not a trap.
TEST(VerifyDeath, ADamagedFrameRecordIsAReportedExitNotATrap)
{
    uint8_t frame[sizeof(VMCallFrame)] = {};
    // The statement runs in a child process, so its exit does not end the test run. Death by a
    // signal would fail ExitedWithCode(1), and the text is looked for in the child's stderr.
    EXPECT_EXIT(CheckFrameMarker(frame), ::testing::ExitedWithCode(1), "internal check failed: call frame record damaged");
}

} // namespace

// A call word whose operand bit is clear names no function: the verifier
// must refuse it without reading past the code for the function id.
TEST(VerifyReasons, ACallWordWithoutItsFunctionOperandIsRefused)
{
    const uint32_t w = vm::MakeWord(vm::OP_CALL, vm::T_INT, 0, 0) & ~(1u << 30);
    // Exactly one word long, so a read of the function id would leave the allocation, where a
    // memory checker can notice it.
    std::vector<uint8_t> code(4);
    std::memcpy(code.data(), &w, 4);
    const VMVerifyResult r = VM_VerifyCode(code.data(), 4, 0, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.reason, "calls a function without naming it");
}

// A read of a local, global or built-in variable whose operand bit is set
// but whose type carries no operand: the handlers would read the variable's
// reference from past the instruction, here past the code.
TEST(VerifyReasons, AVariableReadWithoutItsReferenceIsRefused)
{
    for (const uint8_t op : {vm::OP_PUSHLOC, vm::OP_PUSHGLB, vm::OP_PUSHBLTN}) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(op));
        // The flag is set by hand, so the word claims an operand that its type does not provide.
        // Such a word has to be refused for each of the three opcodes.
        const uint32_t w = vm::MakeWord(op, 0xE, 0, 0) | vm::kOperandFlag;
        std::vector<uint8_t> code(4);
        std::memcpy(code.data(), &w, 4);
        const VMVerifyResult r = VM_VerifyCode(code.data(), 4, 0, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_STREQ(r.reason, "reads a variable the instruction does not name");
    }
}
