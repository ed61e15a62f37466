// Script calls and returns at the edges of the call path: start offsets from
// the package that name no instruction, and code units that share one byte
// code (and so one decoded table) calling into each other, calls after
// the script table changes, full and plain calls of one script in turn, the
// frames an error in a plain callee reports, and the locals and array owner a
// plain callee runs on.
#include "VMFixture.h"
#include "support/ScratchArea.h"

// The debug loop runs code while a debugger is attached.
extern bool g_VMDebuggerAttached;

using vmtest::Num;
using vmtest::VMTest;

namespace {

class VMCallPath : public VMTest {
protected:
    // main's result, run straight through VMExec.
    double RunMain()
    {
        RValue r;
        SetUndefined(&r);
        VMExec(Unit("main"), self, self, &r, nullptr, 0, nullptr, nullptr);
        return Num(r);
    }
};

TEST_F(VMCallPath, StartOffsetThatIsNoInstructionRunsNothing)
{
    toolkit::PackageBuilder b;
    Declare(b);
    // 16 bytes: push.i and its operand word, conv, ret.
    b.AddCode("body", "push.i 7\nconv.i.v\nret.v\n");
    b.AddCode("main", "call.i s 0\nret.v\n");
    Load(b, {{"s", "body"}});
    CCode* body = Unit("body");
    ASSERT_EQ(body->code->size, 16);

    struct Case {
        uint32_t start;
        const char* what;
    };
    const Case cases[] = {
        {16, "the end of the code"},
        {2, "not on a word"},
        {4, "an operand word"},
        {20, "past the end"},
        {0xFFFFFFFCu, "a huge offset"},
        {0x80000000u, "the top bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        body->blockOffset = c.start;
        // Called: the script ends at once and returns the real number 0.
        RValue r = Run("main");
        EXPECT_EQ(Num(r), 0.0);
        // Run on its own: the result stays as it was.
        RValue own;
        SetReal(&own, 99.0);
        VMExec(body, self, self, &own, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(Num(own), 99.0);
    }
    body->blockOffset = 0;
    EXPECT_EQ(Num(Run("main")), 7.0);
}

TEST_F(VMCallPath, UnitsOverOneByteCodeCallEachOtherAndReturn)
{
    // One byte code with two entry points: main at 0 calls down(5), which
    // starts at byte 24 and recurses: down(n) = n + down(n - 1), down(0) = 100.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("block", R"(
        push.i 5
        conv.i.v
        call.i down 1
        ret.v
        push.v arg.$argument0$
        push.i 0
        set.i.v le
        bf more
        push.i 100
        conv.i.v
        ret.v
    more:
        push.v arg.$argument0$
        push.i 1
        sub.i.v
        call.i down 1
        push.v arg.$argument0$
        add.v.v
        ret.v
    )", 0, 1);
    Load(b, {{"down", "block"}});
    // A second unit over the same code entry: its own buffer, the same bytes,
    // so the decoded tables are shared and only the start offset differs.
    CCode* block = Unit("block");
    CCode down(uint32_t(block->index), 0);
    ASSERT_NE(down.code, nullptr);
    ASSERT_EQ(down.code->bytes, block->code->bytes);
    down.blockOffset = 24;
    down.argsCount = 1;
    vmtest::Scripts::codes[0] = &down;
    EXPECT_EQ(Num(Run("block")), 115.0);
    // Run from native code the second unit starts at its own offset.
    RValue arg[1];
    SetReal(&arg[0], 2.0);
    RValue direct;
    SetUndefined(&direct);
    VMExec(&down, self, self, &direct, nullptr, 1, arg, nullptr);
    EXPECT_EQ(Num(direct), 103.0);
}

TEST_F(VMCallPath, ACallAfterTheScriptTableChangesRunsTheNewCode)
{
    // Units with locals take the full call; without, the plain call once cached.
    for (const int flags : {0, 1 << 15}) {
        SCOPED_TRACE(flags);
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("seven", "push.i 7\nconv.i.v\nret.v\n", 0, flags);
        b.AddCode("nine", "push.i 9\nconv.i.v\nret.v\n", 0, flags);
        b.AddCode("main", "call.i s 0\nret.v\n");
        Load(b, {{"s", "seven"}});
        // RunMain goes straight through VMExec: the fixture's own runs signal every time.
        EXPECT_EQ(RunMain(), 7.0);
        EXPECT_EQ(RunMain(), 7.0);
        vmtest::Scripts::codes[0] = Unit("nine");
        VM_ScriptTableChanged();
        EXPECT_EQ(RunMain(), 9.0);
        EXPECT_EQ(RunMain(), 9.0);
        // A script that goes away is the missing-script error again, not the old code.
        vmtest::Scripts::codes.clear();
        VM_ScriptTableChanged();
        EXPECT_NE(RunError("main"), "");
    }
}

// An error four plain calls deep reports every frame, in both loops and
// whether the calls were cached yet; with errors suppressed it ends the run
// there, not at the callee's return.
TEST_F(VMCallPath, AnErrorInPlainCalleesReportsEveryFrameAndEndsTheRun)
{
    toolkit::PackageBuilder b;
    Declare(b);
    // down(k) calls down(k - 1) while k > 0; down(0) takes a real from a text.
    b.AddCode("down_body",
              "push.v arg.$argument0$\npush.i 0\nset.i.v gt\nbt more\npush.i 1\nconv.i.v\npush.s \"x\"\n"
              "conv.s.v\nsub.v.v\nret.v\nmore:\npush.v arg.$argument0$\npush.i 1\nsub.i.v\ncall.i down 1\nret.v\n",
              0, 1 | (1 << 15));
    b.AddCode("main", "push.i 3\nconv.i.v\ncall.i down 1\npopz.v\npush.i 42\nconv.i.v\nret.v\n");
    Load(b, {{"down", "down_body"}});
    for (int debug = 0; debug < 2; ++debug) {
        g_VMDebuggerAttached = debug != 0;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::to_string(debug) + " " + std::to_string(round));
            try {
                RunMain();
                ADD_FAILURE() << "no error";
            } catch (const BRQVLException& e) {
                ASSERT_EQ(e.stacktrace.size(), 5u);
                EXPECT_EQ(e.stacktrace[0], "down_body (line -1)");
                for (size_t i = 1; i < 4; ++i) EXPECT_EQ(e.stacktrace[i], "down_body");
                EXPECT_EQ(e.stacktrace[4], "main");
            }
            g_ErrorsSuppressed = true;
            RValue r;
            SetUndefined(&r);
            VMExec(Unit("main"), self, self, &r, nullptr, 0, nullptr, nullptr);
            g_ErrorsSuppressed = false;
            EXPECT_TRUE(g_ErrorFlag);
            EXPECT_FALSE(r.Kind() == VALUE_REAL && r.val == 42.0);
            FreeValue(&r);
            EXPECT_EQ(CurrentVMContext, nullptr);
        }
    }
    g_VMDebuggerAttached = false;
}

// Tracing turned on after calls of a script were cached as plain traces the
// later calls: the plain call, which does not trace, is not taken meanwhile.
TEST_F(VMCallPath, CallsCachedAsPlainAreTracedOnceTracingTurnsOn)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("seven", "push.i 7\nconv.i.v\nret.v\n", 0, 1 << 15);  // no locals object
    b.AddCode("main", "call.i s 0\npopz.v\ncall.i s 0\nret.v\n");
    Load(b, {{"s", "seven"}});
    EXPECT_EQ(RunMain(), 7.0);
    LogCapture log;
    VM_SetTraceCalls(true);
    EXPECT_EQ(RunMain(), 7.0);
    VM_SetTraceCalls(false);
    const std::string text = log.Text();
    int traced = 0;
    for (size_t at = text.find("script call = "); at != std::string::npos; at = text.find("script call = ", at + 1))
        ++traced;
    EXPECT_EQ(traced, 2) << text;
}

// Calls of one script alternate between the full call (a missing argument to
// pad) and the plain one; a call as the unit's last instruction returns to
// the end of the code and its value is the result.
TEST_F(VMCallPath, PaddedAndPlainCallsOfOneScriptAlternate)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("first", "push.v arg.$argument0$\nret.v\n", 0, 1);
    const std::string pad = "call.i s 0\npopz.v\n";
    auto given = [](int n) { return "push.i " + std::to_string(n) + "\nconv.i.v\ncall.i s 1\n"; };
    b.AddCode("given_last", given(7) + "popz.v\n" + pad + given(8) + "popz.v\n" + pad + given(9));
    b.AddCode("padded_last", given(7) + "popz.v\n" + pad + given(8) + "popz.v\ncall.i s 0\n");
    Load(b, {{"s", "first"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Num(Run("given_last")), 9.0);
        EXPECT_EQ(Run("padded_last").Kind(), uint32_t(VALUE_UNDEFINED));
    }
}

// The plain call keeps no self or other in its frame record: after a callee
// with a with block over other (left by a return inside it) and after a plain
// callee, self and other are the caller's, in both loops, with the calls
// cached or not.
TEST_F(VMCallPath, SelfAndOtherAreTheCallersAfterCalleesThatChangeThem)
{
    toolkit::PackageBuilder b;
    Declare(b);
    // other.x = 5 from inside a with block over other, returning from within it.
    b.AddCode("with_body", "push.i.e -2\npushenv P\nL:\npush.i 5\nconv.i.v\npop.v.v self.$x$\npopenv exit\n"
                           "push.i 1\nconv.i.v\nret.v\nP:\npopenv L\npush.i 0\nconv.i.v\nret.v\n", 0, 0);
    // plain(a) = a + self.y: a script the plain call takes.
    b.AddCode("plain_body", "push.v arg.$argument0$\npush.v self.$y$\nadd.v.v\nret.v\n", 0, 1);
    // Four rounds of: self.x += 1 + w() + plain(1); then self.x * 100 + other.x.
    b.AddCode("main", R"(
        push.i 0
        conv.i.v
        pop.v.v self.$x$
        push.i 2
        conv.i.v
        pop.v.v self.$y$
        push.i 0
        conv.i.v
        pop.v.v other.$x$
        push.i 0
        conv.i.v
        pop.v.v local.$i$
    top:
        push.v local.$i$
        push.i 4
        set.i.v lt
        bf out
        push.v self.$x$
        call.i w 0
        add.v.v
        push.i 1
        conv.i.v
        call.i plain 1
        add.v.v
        pop.v.v self.$x$
        push.v local.$i$
        push.i 1
        add.i.v
        pop.v.v local.$i$
        b top
    out:
        push.v self.$x$
        push.i 100
        mul.i.v
        push.v other.$x$
        add.v.v
        ret.v
    )", 1, 0);
    Load(b, {{"w", "with_body"}, {"plain", "plain_body"}});
    BRObjectBase* other = valuetest::NewStruct();
    GCHolderScope keep(other);
    for (int debug = 0; debug < 2; ++debug) {
        g_VMDebuggerAttached = debug != 0;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::to_string(debug) + " " + std::to_string(round));
            RValue r;
            SetUndefined(&r);
            VMExec(Unit("main"), self, other, &r, nullptr, 0, nullptr, nullptr);
            // Each round adds 1 + 3 to self.x; other.x is 5.
            EXPECT_EQ(Num(r), 1605.0);
        }
    }
    g_VMDebuggerAttached = false;
}

// A plain callee runs on its caller's locals object and leaves it to the
// caller: a called unit owning its locals reads them after plain callees whose
// return goes the full way (a string argument) or which make a full call of
// a unit with locals of its own, in both loops, the calls cached or not.
TEST_F(VMCallPath, PlainCalleesLeaveTheCallersLocalsInPlace)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("takes_text", "push.i 1\nconv.i.v\nret.v\n", 0, 1);
    b.AddCode("own_locals", "push.i 7\nconv.i.v\npop.v.v local.$t$\npush.v local.$t$\nret.v\n", 1, 0);
    b.AddCode("relay", "push.v arg.$argument0$\ncall.i inner 0\nadd.v.v\nret.v\n", 0, 1);
    // takes_text("text") + relay(10) + k * 100, k a local set before the calls.
    b.AddCode("owner", R"(
        push.i 3
        conv.i.v
        pop.v.v local.$k$
        push.s "text"
        conv.s.v
        call.i takes 1
        push.i 10
        conv.i.v
        call.i relay 1
        add.v.v
        push.v local.$k$
        push.i 100
        mul.i.v
        add.v.v
        ret.v
    )", 1, 0);
    b.AddCode("main", "call.i owner 0\ncall.i owner 0\nadd.v.v\nret.v\n", 0, 0);
    Load(b, {{"takes", "takes_text"}, {"inner", "own_locals"}, {"relay", "relay"}, {"owner", "owner"}});
    for (int debug = 0; debug < 2; ++debug) {
        g_VMDebuggerAttached = debug != 0;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::to_string(debug) + " " + std::to_string(round));
            EXPECT_EQ(RunMain(), 2 * 318.0);
        }
    }
    g_VMDebuggerAttached = false;
}

// A script's return leaves the array owner at the caller's self, however the
// callee or the caller set it before, whether the call is plain or not.
TEST_F(VMCallPath, TheArrayOwnerIsTheCallersSelfAfterEachReturn)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("sets_owner", "push.i 77\nsetowner\npush.i 1\nconv.i.v\nret.v\n", 0, 0);
    b.AddCode("plain_body", "push.i 2\nconv.i.v\nret.v\n", 0, 0);
    const std::string twice = "call.i s 0\npopz.v\ncall.i s 0\npopz.v\n";
    b.AddCode("calls_setter", twice + "push.i 1\nconv.i.v\nret.v\n");
    b.AddCode("sets_then_calls", "push.i 55\nsetowner\n" + twice + "push.i 1\nconv.i.v\nret.v\n");
    b.AddCode("plain_twice", "call.i p 0\npopz.v\npush.i 55\nsetowner\ncall.i p 0\nret.v\n");
    Load(b, {{"s", "sets_owner"}, {"p", "plain_body"}});
    for (int debug = 0; debug < 2; ++debug) {
        g_VMDebuggerAttached = debug != 0;
        for (const char* unit : {"calls_setter", "sets_then_calls", "plain_twice"}) {
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(std::string(unit) + " " + std::to_string(debug) + " " + std::to_string(round));
                ArrayOwnerToken = 0;
                RValue r;
                SetUndefined(&r);
                VMExec(Unit(unit), self, self, &r, nullptr, 0, nullptr, nullptr);
                EXPECT_EQ(ArrayOwnerToken, static_cast<int64_t>(reinterpret_cast<intptr_t>(self)));
            }
        }
    }
    g_VMDebuggerAttached = false;
}

// The fast loop's call and return steps keep the running frame's arguments in
// registers and write the argument globals only when they hand work on: after
// plain calls and returns that ran back to back (a leaf worked out in place,
// a plain callee, a recursion three deep), what the handlers read is the
// caller's own arguments, in order, in both loops and whether the calls were
// cached yet.
TEST_F(VMCallPath, HandlersAfterPlainCallsReadTheCallersOwnArguments)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("leaf_body", "push.v arg.$argument0$\npush.v arg.$argument1$\nadd.v.v\nret.v\n", 0, 2 | (1 << 15));
    b.AddCode("down_body", vmtest::kDown, 0, 1 | (1 << 15));
    // Each argument is a text, which its handler reads (the fast steps take
    // reals only), right after a call step returned: argument1 + argument0
    // after a leaf, argument2 after a plain callee, argument[3] after a
    // recursion and then a leaf.
    b.AddCode("reader_body", R"(
        push.i 1
        conv.i.v
        push.i 2
        conv.i.v
        call.i leaf 2
        popz.v
        push.v arg.$argument1$
        push.v arg.$argument0$
        add.v.v
        push.i 3
        conv.i.v
        call.i down 1
        popz.v
        push.v arg.$argument2$
        add.v.v
        push.i 3
        conv.i.v
        call.i down 1
        popz.v
        push.i 5
        conv.i.v
        push.i 7
        conv.i.v
        call.i leaf 2
        popz.v
        push.i 3
        push.v arg.$argument$ array
        add.v.v
        ret.v
    )", 0, 4 | (1 << 15));
    // main() = reader("a", "b", "c", "d") + reader("e", "f", "g", "h"), the
    // second call one entry deeper on the stack, plainly once it is cached.
    b.AddCode("main", R"(
        push.s "d"
        conv.s.v
        push.s "c"
        conv.s.v
        push.s "b"
        conv.s.v
        push.s "a"
        conv.s.v
        call.i reader 4
        push.i 9
        conv.i.v
        push.s "h"
        conv.s.v
        push.s "g"
        conv.s.v
        push.s "f"
        conv.s.v
        push.s "e"
        conv.s.v
        call.i reader 4
        pop.v.v local.$t$
        popz.v
        push.v local.$t$
        add.v.v
        ret.v
    )", 1, 0);
    Load(b, {{"leaf", "leaf_body"}, {"down", "down_body"}, {"reader", "reader_body"}});
    for (int debug = 0; debug < 2; ++debug) {
        g_VMDebuggerAttached = debug != 0;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(debug) + " " + std::to_string(round));
            EXPECT_EQ(RunOutcome("main"), "string bacdfegh refs 1");
        }
    }
    g_VMDebuggerAttached = false;
}

} // namespace

TEST(VMBufferDecode, BuffersOfAnotherSizeOverTheSameBytesDecodeTheirOwnTables)
{
    // Eight "exit" words; a damaged package can give two code entries the
    // same bytes with different lengths.
    uint32_t words[8];
    for (uint32_t& w : words) w = 0x9D000000u;
    VMBuffer small;
    small.bytes = reinterpret_cast<uint8_t*>(words);
    small.size = 8;
    small.Prepare();
    VMBuffer same;
    same.bytes = small.bytes;
    same.size = 8;
    same.Prepare();
    VMBuffer large;
    large.bytes = small.bytes;
    large.size = 32;
    large.Prepare();
    EXPECT_EQ(same.offsetMap, small.offsetMap);  // equal sizes share
    ASSERT_NE(large.offsetMap, small.offsetMap);
    EXPECT_EQ(large.instructionCount, 8);
    EXPECT_EQ(large.offsetMap[7], 7);  // past what the small table covers
    // Only the owner's tables are freed: no double free, no leak.
    large.FreeDecoded();
    same.FreeDecoded();
    small.FreeDecoded();
    large.bytes = same.bytes = small.bytes = nullptr;
}
