// Assembled programs run through VMExec: locals and loops, script calls with
// their frames, argument padding, deep recursion past the first stack block
// and up to the stack limit, built-in calls, exit and ret at both depths,
// branches, string concatenation past the longest string, and the stack pool.
#include <chrono>
#include <ctime>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "VMFixture.h"
#include "support/TimeLimit.h"

extern bool g_VMDebuggerAttached;

using vmtest::Contains;
using vmtest::CountedLoop;
using vmtest::kDown;
using vmtest::Num;
using vmtest::VMTest;

namespace {

// s += i, the body of the summing loops.
const char* const kAddToSum = "push.l.v local.$s$\npush.l.v local.$i$\nadd.v.v\npop.v.v local.$s$\n";

const char* const kFib = R"(
    push.v arg.$argument0$
    push.i 2
    set.i.v lt
    bf recurse
    push.v arg.$argument0$
    ret.v
recurse:
    push.v arg.$argument0$
    push.i 1
    sub.i.v
    call.i fib 1
    push.v arg.$argument0$
    push.i 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
)";

// Built-ins the programs call.
void Sum(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    double s = 0;
    for (int32_t i = 0; i < argc; ++i) s += args[i].val;
    SetReal(&result, s);
}
void ArgCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue*) { SetReal(&result, argc); }
void Fails(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RaiseErrorText("100%s sure %d"); }

int32_t s_nestDepth = 0;
VMStackPoolStats s_statsAtDepth[40];
CCode* s_nestUnit = nullptr;
void Nest(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t, RValue*)
{
    s_statsAtDepth[s_nestDepth] = VMStackPool_Stats();
    if (++s_nestDepth < 33) VMExec(s_nestUnit, self, other, &result, nullptr, 0, nullptr, nullptr);
}

// A string that claims 2^30 bytes over a text of two. Lengths are checked
// before any byte is read, so the sum of two needs no gigabyte of memory.
void ClaimedLongString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    RefString* s = RefString::Create("ab", 2);
    s->length = 1 << 30;
    result.pRefString = s;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// The offset each running context reports, innermost first, at each call.
std::vector<std::vector<int32_t>> s_where;
void Where(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    std::vector<int32_t> at;
    for (const VMExecContext* c = CurrentVMContext; c; c = c->outer) at.push_back(VM_RunningPc(c));
    s_where.push_back(at);
    SetReal(&result, 0.0);
}

void RegisterTestBuiltins()
{
    pkgtest::InstallTestRegistry();
    pkgtest::RegisterTestBuiltins({{"vm_sum", Sum, -1},
                                   {"vm_argc", ArgCount, -1},
                                   {"vm_fails", Fails, 0},
                                   {"vm_nest", Nest, 0},
                                   {"vm_long_string", ClaimedLongString, 0},
                                   {"vm_where", Where, 0}});
}

class VMProgram : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        RegisterTestBuiltins();
    }
};

TEST_F(VMProgram, RecursiveFibonacci)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("fib_body", kFib, 0, 1 | (4 << 13));
    b.AddCode("main", "push.i 20\nconv.i.v\ncall.i fib 1\nret.v\n");
    Load(b, {{"fib", "fib_body"}});
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 6765.0);
    EXPECT_EQ(CurrentVMContext, nullptr);
}

// Error reports and call stacks read the offset of the running instruction.
// The debug loop stores it at every step; the fast loop's must agree with it
// at a unit's start, in a loop after branches, in a called script, after a
// return, and in an outer run while a built-in runs code of its own.
TEST_F(VMProgram, TheRunningOffsetIsTheSameInBothLoops)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("inner_body", "push.i 0\npop.v.i local.$x$\ncall.i vm_where 0\nret.v\n");
    b.AddCode("nested", "push.d 1.5\npopz.d\ncall.i vm_where 0\nret.v\n");
    b.AddCode("main", R"(
        call.i vm_where 0
        popz.v
        push.i 0
        pop.v.i local.$i$
    top:
        push.v local.$i$
        push.i 2
        set.i.v lt
        bf out
        call.i vm_where 0
        popz.v
        push.v local.$i$
        push.i 1
        add.i.v
        pop.v.v local.$i$
        b top
    out:
        call.i inner 0
        popz.v
        call.i vm_where 0
        popz.v
        call.i vm_nest 0
        popz.v
        push.i 0
        conv.i.v
        ret.v
    )");
    Load(b, {{"inner", "inner_body"}});
    std::vector<std::vector<int32_t>> seen[2];
    for (int debug = 0; debug < 2; ++debug) {
        g_VMDebuggerAttached = debug == 1;
        s_where.clear();
        s_nestDepth = 31;  // vm_nest runs its unit once
        s_nestUnit = Unit("nested");
        RValue r = Run("main");
        FreeValue(&r);
        seen[debug] = s_where;
    }
    g_VMDebuggerAttached = false;
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_EQ(seen[0].size(), 6u);
    EXPECT_EQ(seen[0][0], (std::vector<int32_t>{int32_t(Unit("main")->blockOffset)}));
    EXPECT_EQ(seen[0][5].size(), 2u);  // the nested run and main
}

TEST_F(VMProgram, LocalLoopSumsIntoALocal)
{
    One("push.i 0\npop.v.i local.$s$\npush.i 1\npop.v.i local.$i$\n" +
        CountedLoop("loop", kAddToSum, "push.i 1000", "set.i.v le") + "push.l.v local.$s$\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 500500.0);
}

TEST_F(VMProgram, MissingArgumentsAreUndefinedAndCounted)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("three_body", "push.v arg.$argument2$\nret.v\n", 0, 3);
    b.AddCode("main", "push.d 7.5\nconv.d.v\ncall.i three 1\nret.v\n");
    Load(b, {{"three", "three_body"}});
    RValue r = Run("main");
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
    // The count the callee sees is the declared one.
    VMExec(Unit("three_body"), self, self, &r, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
}

TEST_F(VMProgram, ScriptArgumentsChangedAreSeenByTheNativeCaller)
{
    One("push.d 42\npop.v.d arg.$argument0$\nexit.i\n", 0, 1);
    RValue args[1];
    args[0] = valuetest::Str("before");
    RValue result;
    SetUndefined(&result);
    VMExec(Unit("main"), self, self, &result, nullptr, 1, args, nullptr);
    EXPECT_EQ(Num(args[0]), 42.0);
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);  // exit at depth 0 leaves it alone
}

TEST_F(VMProgram, DeepRecursionGrowsTheStackAndKeepsReturning)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", kDown, 0, 1 | (4 << 13));
    b.AddCode("main", "push.i 3000\nconv.i.v\ncall.i down 1\nret.v\n");
    Load(b, {{"down", "down_body"}});
    const VMStackPoolStats before = VMStackPool_Stats();
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 3000.0);
    // The grown stack was freed; the pool slot went back.
    const VMStackPoolStats after = VMStackPool_Stats();
    EXPECT_EQ(after.usedSlots, before.usedSlots);
}


TEST_F(VMProgram, RecursionTwoHundredThousandDeepTakesLinearTime)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", kDown, 0, 1 | (4 << 13));
    b.AddCode("main", "push.i 200000\nconv.i.v\ncall.i down 1\nret.v\n");
    Load(b, {{"down", "down_body"}});
    // CPU time of this thread, so that a loaded machine does not fail the test.
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double start = cpu();
    RValue r = Run("main");
    const double seconds = cpu() - start;
    EXPECT_EQ(Num(r), 200000.0);
    // Growing by 16 KB, copying the whole stack each time, took 17 s; the
    // sanitizer build needs over a second of CPU time with doubling.
    EXPECT_LT(seconds, runtest::TimeLimitMs(2000) / 1000.0);
}

TEST_F(VMProgram, EndlessRecursionStopsAtTheStackLimitWithAShortCallStack)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", kDown, 0, 1 | (4 << 13));
    b.AddCode("main", "push.i -1\nconv.i.v\ncall.i down 1\nret.v\n");
    Load(b, {{"down", "down_body"}});
    // The real limit (256 MB) behaves the same; a small one keeps the test quick.
    EXPECT_EQ(g_VMStackLimit, 256 << 20);
    struct Limit {
        Limit() { g_VMStackLimit = 4 << 20; }
        ~Limit() { g_VMStackLimit = kVMStackLimit; }
    } limit;
    const VMStackPoolStats before = VMStackPool_Stats();
    try {
        Run("main");
        FAIL() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message,
                     "Stack overflow - the script value stack reached its limit of 4 MB; check for infinite recursion");
        // The running code, its 20 innermost frames, a count of those left out, the 20 outermost.
        ASSERT_EQ(e.stacktrace.size(), 1u + 20 + 1 + 20);
        EXPECT_EQ(e.stacktrace.front(), "down_body (line -1)");
        EXPECT_EQ(e.stacktrace[1], "down_body");
        EXPECT_PRED2(Contains, e.stacktrace[21], "frames left out");
        EXPECT_EQ(e.stacktrace[40], "down_body");
        EXPECT_EQ(e.stacktrace.back(), "main");
    }
    EXPECT_EQ(CurrentVMContext, nullptr);
    EXPECT_EQ(VMStackPool_Stats().usedSlots, before.usedSlots);
    // With errors suppressed the run just ends.
    g_ErrorsSuppressed = true;
    RValue ended = Run("main");
    g_ErrorsSuppressed = false;
    FreeValue(&ended);
    EXPECT_TRUE(g_ErrorFlag);
    EXPECT_EQ(CurrentVMContext, nullptr);
    // The next run starts on a fresh stack.
    One("push.i 7\nconv.i.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 7.0);
}

TEST_F(VMProgram, ConcatenationPastTheLongestStringIsAnError)
{
    // Two strings of 2^30 bytes: their sum does not fit a string's length.
    One("call.i vm_long_string 0\ndup.v 0\nadd.v.v\nret.v\n");
    EXPECT_EQ(RunError("main"), "DoAdd :: string concatenation too long (2147483648 bytes)");
}

TEST_F(VMProgram, ErrorDeepInsideAGrownStackReportsEveryFrame)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", R"(
        push.v arg.$argument0$
        push.i 0
        set.i.v le
        bf deeper
        call.i vm_fails 0
        ret.v
    deeper:
        push.v arg.$argument0$
        push.i 1
        sub.i.v
        call.i down 1
        ret.v
    )", 0, 1 | (4 << 13));
    b.AddCode("main", "push.i 500\nconv.i.v\ncall.i down 1\nret.v\n");
    Load(b, {{"down", "down_body"}});
    try {
        Run("main");
        FAIL() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message, "100%s sure %d");
        ASSERT_EQ(e.stacktrace.size(), 502u);
        EXPECT_EQ(e.stacktrace.front(), "down_body (line -1)");
        EXPECT_EQ(e.stacktrace.back(), "main");
    }
    EXPECT_EQ(CurrentVMContext, nullptr);
}

TEST_F(VMProgram, BuiltinResultReplacesItsArgumentsOrIsPushed)
{
    One(R"(
        push.d 1
        conv.d.v
        push.d 2
        conv.d.v
        push.d 3
        conv.d.v
        call.i vm_sum 3
        call.i vm_argc 0
        add.v.v
        ret.v
    )");
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 6.0);
}

TEST_F(VMProgram, ExitAndEndOfCodeInCalledScripts)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("quits", "exit.i\n");
    b.AddCode("falls_off", "push.i 5\npopz.i\n");
    b.AddCode("main_exit", "call.i quits_s 0\nret.v\n");
    b.AddCode("main_end", "call.i falls_s 0\nret.v\n");
    Load(b, {{"quits_s", "quits"}, {"falls_s", "falls_off"}});
    RValue r = Run("main_exit");
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
    r = Run("main_end");
    EXPECT_EQ(Num(r), 0.0);
}

TEST_F(VMProgram, EmptyRunLeavesTheResultAlone)
{
    One("push.i 1\nret.i\n");
    CCode* unit = Unit("main");
    unit->blockOffset = uint32_t(unit->code->size);  // starts at its end
    RValue r;
    SetReal(&r, 99.0);
    VMExec(unit, self, self, &r, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(Num(r), 99.0);
    unit->blockOffset = 0;
}

TEST_F(VMProgram, BranchesConsumeTheirOperand)
{
    // bt/bf pop their 4-byte entry whether or not they branch: the 16-byte
    // value pushed first must still be on top at the end.
    One(R"(
        push.d 11
        conv.d.v
        push.i 0
        bt never
        push.i 1
        bf never
        push.i 1
        bt skip
        b never
    skip:
        ret.v
    never:
        push.i 0
        conv.i.v
        ret.v
    )");
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 11.0);
}

TEST_F(VMProgram, BranchOutsideTheCodeIsAnErrorNotACrash)
{
    One("b 0x4000\n");
    EXPECT_PRED2(Contains, RunError("main"), "outside the code");
}

TEST_F(VMProgram, GlobalsSelfAndArraysThroughPushAndPop)
{
    One(R"(
        push.d 5
        pop.v.d global.$g$
        push.g.v global.$g$
        push.i 2
        mul.i.v
        pop.v.v self.$x$
        push.d 8
        conv.d.v
        push.i 3
        pop.v.v local.$a$ array
        push.i 3
        push.v local.$a$ array
        push.v self.$x$
        add.v.v
        ret.v
    )");
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 18.0);
}

TEST_F(VMProgram, ByteCodeAndNativeCodeMeetInTheSameMembers)
{
    // Native code names members by text, byte code by id: both must reach one cell,
    // in a member map and in a fixed slot array alike.
    One(R"(
        push.v self.$nat$
        push.i 3
        add.i.v
        pop.v.v self.$sum$
        push.d 9
        pop.v.d global.$gl$
        push.v self.$sum$
        ret.v
    )");
    // After the load: the package's name tables are the ones in force.
    self->AddReal("nat", 4.0, 0);
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 7.0);
    const RValue* sum = FindVarRefByName(self, "sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(Num(*sum), 7.0);
    const RValue* gl = FindVarRefByName(global, "gl");
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(Num(*gl), 9.0);

    BRObjectBase* fixed = AllocObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    const int32_t id = FindOrAddVariableSlot("slotted");
    ASSERT_LT(id - kVariableSlotBase, 8);
    fixed->AddReal("slotted", 2.5, 0);
    EXPECT_EQ(fixed->FindVarById(id), &fixed->m_slots[id - kVariableSlotBase]);
    EXPECT_EQ(FindVarRefByName(fixed, "slotted")->val, 2.5);
}

// A member read off a struct (push.v -9.<name>) that the struct lacks comes
// from its prototype, one level up, then from the running code's method
// prototype, where its statics live; its own member comes first.
TEST_F(VMProgram, AMemberTheStructLacksIsReadFromItsPrototypeThenTheMethodPrototype)
{
    One("push.v arg.$argument0$\npush.v stacktop.$m$\nret.v\n");
    BRObjectBase* grand = valuetest::NewStruct();
    BRObjectBase* proto = valuetest::NewStruct();
    BRObjectBase* s = valuetest::NewStruct();
    PushGCRoot(grand);
    PushGCRoot(proto);
    PushGCRoot(s);
    proto->m_prototype = grand;
    s->m_prototype = proto;
    grand->AddReal("m", 3.0, 0);
    // Two levels up is not looked at, nor is a method prototype the code lacks.
    EXPECT_NE(RunOutcome("main", {valuetest::Obj(s)}).find("not set before reading it"), std::string::npos);
    Unit("main")->GetMethodPrototype()->AddReal("m", 2.0, 0);
    EXPECT_EQ(RunOutcome("main", {valuetest::Obj(s)}), "real 2.000000");
    proto->AddReal("m", 1.0, 0);
    EXPECT_EQ(RunOutcome("main", {valuetest::Obj(s)}), "real 1.000000");
    s->AddReal("m", 0.5, 0);
    EXPECT_EQ(RunOutcome("main", {valuetest::Obj(s)}), "real 0.500000");
}

TEST_F(VMProgram, ReadingUnsetVariablesNamesThem)
{
    One("push.l.v local.$never$\nret.v\n");
    EXPECT_PRED2(Contains, RunError("main"), "local variable");
    EXPECT_PRED2(Contains, RunError("main"), "not set before reading it.");
    One("push.v noone.$x$\nret.v\n");
    EXPECT_PRED2(Contains, RunError("main"), "not set before reading it.");
    One("push.d 1\npop.v.d all.$x$\n");
    EXPECT_PRED2(Contains, RunError("main"), "Pop :: Execution Error - Variable references invalid object (-3).");
}

// Reads and writes share one scope resolver; each keeps the error it has always given.
TEST_F(VMProgram, ScopesThatCannotBeResolvedNameTheirFailure)
{
    struct Case {
        const char* name;
        const char* code;
        const char* error;
    };
    // argument0 and argument1 are missing, so they read as undefined.
    const Case cases[] = {
        {"read through an undefined instance value", "push.v arg.$argument0$\npush.v stacktop.$x$\nret.v\n",
         "Variable instance.x("},
        {"write through an undefined instance value",
         "push.d 1\npush.v arg.$argument0$\npop.v.d stacktop.$x$\nexit.i\n", "Variable instance.x("},
        {"read of a member of undefined",
         "push.v arg.$argument1$\npush.v arg.$argument0$\npush.v member.$x$\nret.v\n", "Variable member.x("},
        {"write of a member of undefined",
         "push.d 1\npush.v arg.$argument1$\npush.v arg.$argument0$\npop.v.d member.$x$\nexit.i\n",
         "Variable member[x]("},
        {"read of a member of a missing instance",
         "push.d 0\nconv.d.v\npush.d 3\nconv.d.v\npush.v member.$x$\nret.v\n", "Unable to get object for index 3"},
        {"read of a missing object index", "push.v 5.$x$\nret.v\n",
         "Unable to find any instance for object index '5' name '<unknown_object>'"},
        {"write to noone", "push.d 1\npop.v.d noone.$x$\nexit.i\n",
         "Pop :: Execution Error - Variable references invalid object (-4)."},
        {"write to the unset scope", "push.d 1\npop.v.d unset.$x$\nexit.i\n",
         "Pop :: Execution Error - Variable references invalid object (-14)."},
        {"read of the unset scope", "push.v unset.$x$\nret.v\n", "not set before reading it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        One(c.code, 4, 2);
        const std::string error = RunError("main");
        EXPECT_PRED2(Contains, error, c.error);
        if (Contains(c.error, "Variable instance") || Contains(c.error, "Variable member")) {
            EXPECT_PRED2(Contains, error, "cannot be resolved.");
        }
    }
}

TEST_F(VMProgram, StackPoolHandsOut31SlotsPerBlock)
{
    One("call.i vm_nest 0\nret.v\n");
    s_nestUnit = Unit("main");
    s_nestDepth = 0;
    const VMStackPoolStats before = VMStackPool_Stats();
    RValue r = Run("main");
    FreeValue(&r);
    EXPECT_EQ(s_nestDepth, 33);
    // Runs 1..31 of this nesting fit the blocks that existed; counts only grow by whole blocks.
    const VMStackPoolStats inner = s_statsAtDepth[32];
    EXPECT_EQ(inner.usedSlots, before.usedSlots + 33);
    EXPECT_EQ((inner.freeSlots + inner.usedSlots) % 31, 0);
    EXPECT_GE(inner.blocks, 2);
    const VMStackPoolStats after = VMStackPool_Stats();
    EXPECT_EQ(after.usedSlots, before.usedSlots);
}

} // namespace

namespace {

TEST_F(VMProgram, LoopsOfFusedUpdatesKeepPlainResultsForOtherKinds)
{
    // t holds an int64 value: its update leaves the fused loop every time and
    // runs as plain instructions; s and i stay reals.
    One(R"(
        push.i 0
        conv.i.v
        pop.v.v local.$s$
        push.l 0
        pop.v.l local.$t$
        push.i 1
        conv.i.v
        pop.v.v local.$i$
    )" + CountedLoop("loop", kAddToSum + std::string("push.l.v local.$t$\npush.i 1\nadd.i.v\npop.v.v local.$t$\n"),
                     "push.i 10", "set.i.v le") +
        "push.l.v local.$s$\npush.i 100\nmul.i.v\npush.l.v local.$t$\nadd.v.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(vmtest::Num(r), 5510.0);
    // A loop that never repeats and one whose counter is a string.
    One("push.i 20\nconv.i.v\npop.v.v local.$i$\n" + CountedLoop("loop", "", "push.i 10", "set.i.v le") +
        "push.l.v local.$i$\nret.v\n");
    r = Run("main");
    EXPECT_EQ(vmtest::Num(r), 21.0);
    One("push.s \"5\"\nconv.s.v\npop.v.v local.$i$\n" + CountedLoop("loop", "", "push.i 10", "set.i.v le"));
    EXPECT_EQ(RunError("main"), "DoAdd :: Execution Error");
}

} // namespace

namespace {

// a[i] = i for i < 100, then the sum of a[i] for i < limit.
std::string FillAndSum(int limit)
{
    const std::string zeroI = "push.i 0\nconv.i.v\npop.v.v local.$i$\n";
    return zeroI +
           CountedLoop("fill", "push.l.v local.$i$\npush.l.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\n",
                       "push.i 100", "set.i.v lt") +
           "push.i 0\nconv.i.v\npop.v.v local.$s$\n" + zeroI +
           CountedLoop("sum",
                       "push.l.v local.$s$\npush.l.v local.$i$\nconv.v.i\npush.v local.$a$ array\nadd.v.v\n"
                       "pop.v.v local.$s$\n",
                       "push.i " + std::to_string(limit), "set.i.v lt") +
           "push.l.v local.$s$\nret.v\n";
}

TEST_F(VMProgram, ArrayLoopsFillGrowAndSum)
{
    One(FillAndSum(100));
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 4950.0);
    // Reading past the end leaves the fused loop; the plain read reports it.
    One(FillAndSum(101));
    EXPECT_PRED2(Contains, RunError("main"), "out of range [100]");
}

TEST_F(VMProgram, AStoreAtAnIndexNoArrayReachesIsAnIndexError)
{
    // The element one below 2^31 would need a length past the largest int32.
    for (const char* array : {"", "    push.i 7\n    conv.i.v\n    push.i 0\n    pop.v.v local.$a$ array\n"}) {
        One(std::string(array) + R"(
        push.i 1
        conv.i.v
        push.i 2147483647
        pop.v.v local.$a$ array
        push.i 0
        conv.i.v
        ret.v
        )");
        EXPECT_PRED2(Contains, RunError("main"), "Variable Index [2147483647] out of range") << array;
    }
}

TEST_F(VMProgram, ArrayLoopStoresOverStringsThePlainWay)
{
    // a holds strings first: the stores replace (and release) them through
    // the plain path; the sum then runs fused.
    std::string text = "push.i 0\nconv.i.v\npop.v.v local.$i$\n" +
                       CountedLoop("strings", "push.s \"x\"\nconv.s.v\npush.l.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\n",
                                   "push.i 100", "set.i.v lt");
    text += FillAndSum(100);
    One(text);
    RValue r = Run("main");
    EXPECT_EQ(Num(r), 4950.0);
}

} // namespace

namespace {

TEST_F(VMProgram, StackReorderingAndImmediates)
{
    const struct {
        const char* text;
        double want;
    } rows[] = {
        // dup.i 1 repeats the top two 4-byte entries: 3 + 4 + 3 + 4.
        {"push.i 3\npush.i 4\ndup.i 1\nadd.i.i\nadd.i.i\nadd.i.i\nconv.i.v\nret.v\n", 14},
        // Swap mode: the top entry goes beneath the two below it (3 1 2), then 3 - (1 - 2).
        {"push.i 1\npush.i 2\npush.i 3\ndup.i 0x9001\nsub.i.i\nsub.i.i\nconv.i.v\nret.v\n", 4},
        // pop.e.v with k = 4 exchanges the top two values: 3 - 10.
        {"push.d 10\nconv.d.v\npush.d 3\nconv.d.v\npop.e.v 4\nsub.v.v\nret.v\n", -7},
        // The immediate is signed.
        {"push.i.i 0x8000\nconv.i.v\nret.v\n", -32768},
        {"push.i.i 7\npush.i.i -2\nmul.i.i\nconv.i.v\nret.v\n", -14},
        {"push.e -5\nconv.i.v\nret.v\n", -5},
    };
    for (const auto& r : rows) {
        One(r.text);
        RValue v = Run("main");
        EXPECT_EQ(Num(v), r.want) << r.text;
    }
    // dup.v of a string shares the record; the sum releases both references.
    One("push.s \"ab\"\nconv.s.v\ndup.v 0\nadd.v.v\nret.v\n");
    RValue s = Run("main");
    ASSERT_EQ(s.Kind(), VALUE_STRING);
    EXPECT_STREQ(s.pRefString->text, "abab");
    EXPECT_EQ(s.pRefString->refCount, 1);
    FreeValue(&s);
}

void BreakTheFrame(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    const uint32_t garbage = 0x12345678;
    memcpy(CurrentVMContext->frame, &garbage, 4);
    SetReal(&result, 0);
}

TEST_F(VMProgram, DamagedFrameMarkerStopsTheProcess)
{
    pkgtest::RegisterTestBuiltins({{"vm_break_frame", BreakTheFrame, 0}});
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("victim", "call.i vm_break_frame 0\nret.v\n");
    b.AddCode("main", "call.i victim_s 0\nret.v\n");
    Load(b, {{"victim_s", "victim"}});
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(Run("main"), "");
}

} // namespace

namespace {

TEST_F(VMProgram, ShortFusedSequencesFallBackOnOtherKinds)
{
    const struct {
        const char* text;
        const char* wantText;  // null: a real is expected
        double want;
    } rows[] = {
        // Two stack values into a local: reals, then strings.
        {"push.d 1.5\nconv.d.v\npush.i 2\nconv.i.v\nsub.v.v\npop.v.v local.$x$\npush.l.v local.$x$\nret.v\n", nullptr, -0.5},
        {"push.s \"a\"\nconv.s.v\npush.s \"b\"\nconv.s.v\nadd.v.v\npop.v.v local.$x$\npush.l.v local.$x$\nret.v\n", "ab", 0},
        // A pushed operand combined with the value below it.
        {"push.d 3\nconv.d.v\npush.i 4\nmul.i.v\nret.v\n", nullptr, 12},
        {"push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nadd.s.v\nret.v\n", "abcd", 0},
        {"push.i 3\nconv.i.v\npop.v.v local.$y$\npush.d 0.5\nconv.d.v\npush.l.v local.$y$\nadd.v.v\nret.v\n", nullptr, 3.5},
    };
    for (const auto& r : rows) {
        One(r.text);
        RValue v = Run("main");
        if (r.wantText) {
            ASSERT_EQ(v.Kind(), VALUE_STRING) << r.text;
            EXPECT_STREQ(v.pRefString->text, r.wantText);
            FreeValue(&v);
        } else {
            EXPECT_EQ(Num(v), r.want) << r.text;
        }
    }
}

} // namespace
