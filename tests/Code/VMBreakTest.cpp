// The break sub-operations: the index check, nested array writes and reads
// through pushac, popaf and pushaf, the owner token, the statics marker and
// the saved array holder.
#include <gtest/gtest.h>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/VM_Break.h"
#include "Code/VM_Exec.h"
#include "VMFixture.h"

namespace {
using namespace valuetest;
using namespace vmtest;

class BreakOps : public VMTest {};

TEST_F(BreakOps, IndexCheck)
{
    struct Case {
        int index;
        const char* error;  // "" when the index passes
    };
    const Case cases[] = {{0, ""}, {31999, ""}, {32000, "Array index must be < 32000"}, {-1, "Array index must be positive"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        One("push.i " + std::to_string(c.index) + "\nchkindex\nconv.i.v\nret.v\n");
        const std::string error = RunError("main");
        if (*c.error) {
            EXPECT_TRUE(Contains(error, c.error)) << error;
        } else {
            EXPECT_EQ(error, "");
            RValue r = Run("main");
            EXPECT_EQ(r.Kind() == VALUE_INT32 ? r.v32 : int(r.val), c.index);
        }
    }
}

TEST_F(BreakOps, UnknownSubOperation)
{
    One("break -20\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_TRUE(Contains(RunError("main"), "Unhandled break instruction 0000ffec")) << RunError("main");
}

TEST_F(BreakOps, StaticsMarkerPerCodeUnit)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("first", "isstaticok\nconv.b.v\nsetstatic\nret.v\n");
    b.AddCode("second", "isstaticok\nconv.b.v\nret.v\n");
    Load(b);
    auto truth = [](RValue r) { return r.val != 0; };
    EXPECT_FALSE(truth(Run("first")));
    EXPECT_TRUE(truth(Run("first")));
    EXPECT_FALSE(truth(Run("second")));
}

TEST_F(BreakOps, NestedArrayWriteCreatesTheArrays)
{
    // a[2][3] = 5 on an undefined local a, then a[2][3] read back.
    One("push.d 5\nconv.d.v\npush.i 2\npush.v local.$a$ array write\npush.i 3\npopaf\n"
        "push.i 2\npush.v local.$a$ array\npush.i 3\npushaf\nret.v\n");
    RValue r = Run("main");
    ASSERT_EQ(r.Kind(), static_cast<uint32_t>(VALUE_REAL)) << KindName(&r);
    EXPECT_EQ(r.val, 5.0);
}

TEST_F(BreakOps, AStoreThatRaisesLeavesNoCollectorRoot)
{
    // self.a[0][0] = 7, then again once self.a[0] is immutable: the error
    // leaves the root stack as it was, so no later write barrier reads a
    // holder that is gone.
    One("push.d 7\nconv.d.v\npush.i 0\npush.v self.$a$ array write\npush.i 0\npopaf\npush.v self.$a$\nret.v\n");
    RValue a = Run("main");
    ASSERT_EQ(a.Kind(), static_cast<uint32_t>(VALUE_ARRAY)) << KindName(&a);
    a.pArray->m_elements[0].pArray->m_arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    const int32_t roots = GCRootCount();
    EXPECT_TRUE(Contains(RunError("main"), "Unable to write to immutable array"));
    EXPECT_EQ(GCRootCount(), roots);
    FreeValue(&a);
}

TEST_F(BreakOps, PushacMakesInnerArrays)
{
    // a[1][2][0] = 7 through pushac for the middle dimension.
    One("push.d 7\nconv.d.v\npush.i 1\npush.v local.$a$ array write\npush.i 2\npushac\npush.i 0\npopaf\n"
        "push.v local.$a$\nret.v\n");
    RValue r = Run("main");
    ASSERT_EQ(r.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(r.pArray->m_length, 2);
    const RValue& middle = r.pArray->m_elements[1];
    ASSERT_EQ(middle.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(middle.pArray->m_length, 3);
    const RValue& inner = middle.pArray->m_elements[2];
    ASSERT_EQ(inner.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(inner.pArray->m_length, 1);
    EXPECT_EQ(inner.pArray->m_elements[0].val, 7.0);
    FreeValue(&r);
}

TEST_F(BreakOps, ArraySetupErrors)
{
    One("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.i 0\npopaf\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_TRUE(Contains(RunError("main"), "Array setup incorrect"));
    One("push.d 2\nconv.d.v\npush.i 0\npushac\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_TRUE(Contains(RunError("main"), "variable is not an array"));
}

TEST_F(BreakOps, OwnerTokenAndSavedHolder)
{
    One("push.i 77\nsetowner\npush.i 1\nconv.i.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(ArrayOwnerToken, 77);
    One("push.d 7\nconv.d.v\npush.i 1\npush.v local.$a$ array write\npush.i 2\npushac\nsavearef\npush.i 0\npopaf\n"
        "push.i 1\nconv.i.v\nret.v\n");
    r = Run("main");
    EXPECT_NE(VM_SavedArrayHolder(), nullptr);
    One("restorearef\npush.i 1\nconv.i.v\nret.v\n");
    r = Run("main");
    EXPECT_EQ(VM_SavedArrayHolder(), nullptr);
}

} // namespace

// ---------------------------------------------------------------- debugger hooks

extern bool g_VMDebuggerAttached;

namespace {

// A debugger stand-in: one breakpoint word planted over an instruction, an
// optional condition, and the stops it was told about.
struct FakeDebugger {
    uint8_t* address = nullptr;
    uint32_t covered = 0;
    bool planted = false;
    bool lifted = false;
    int conditionResult = -1;  // -1 no condition, 0/1 its value, 2 an error
    struct Stop {
        const void* code;
        int32_t pc;
    };
    std::vector<Stop> stops;
    int32_t nextMode = -1;  // step mode to take after a stop
    int profilerPauses = 0;
};
FakeDebugger* g_fake = nullptr;
const uint8_t kCondition[4] = {1, 2, 3, 4};

void Plant()
{
    if (!g_fake->address) return;
    const uint32_t word = 0xFFFF0000u;
    memcpy(g_fake->address, &word, 4);
    g_fake->planted = true;
}

void Restore()
{
    if (!g_fake->address) return;
    memcpy(g_fake->address, &g_fake->covered, 4);
    g_fake->planted = false;
}

void Wait()
{
    VMExecContext* ctx = CurrentVMContext;
    g_fake->stops.push_back({ctx->code, ctx->pc});
    VM_DebugLocation(ctx, ctx->pc, &g_VMStep.lastSource, &g_VMStep.lastLine, &g_VMStep.lastDepth);
    g_VMStep.mode.store(g_fake->nextMode);
}

class DebugHooks : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        g_fake = &m_fake;
        VMDebuggerServices s;
        s.linked = [] { return true; };
        s.conditions = true;
        s.findBreakpoint = [](const uint8_t* address, const uint8_t** condition, int32_t* size) {
            if (address != g_fake->address) return false;
            if (g_fake->conditionResult >= 0) {
                *condition = kCondition;
                *size = 4;
            }
            return true;
        };
        s.restoreWords = Restore;
        s.plantWords = Plant;
        s.breakpointsLifted = [] { return g_fake->lifted; };
        s.evaluateCondition = [](const uint8_t* code, int32_t size, RValue* result) {
            EXPECT_EQ(code, kCondition);
            EXPECT_EQ(size, 4);
            // 2: the condition raised an error.
            if (g_fake->conditionResult == 2) return false;
            SetReal(result, g_fake->conditionResult);
            return true;
        };
        s.waitWhilePaused = Wait;
        s.pauseProfiler = [] { ++g_fake->profilerPauses; };
        s.lineAt = [](const VMExecContext*, int32_t pc) { return pc / 4; };
        g_VMDebugger = s;
        g_VMStep.mode = -1;
        g_VMStep.breakRequest = false;
        g_VMStep.lastSource = nullptr;
        g_VMStep.lastLine = -1;
        g_VMStep.lastDepth = 0;
        g_VMDebuggerAttached = true;
    }
    void TearDown() override
    {
        g_VMDebuggerAttached = false;
        g_VMDebugger = VMDebuggerServices{};
        g_VMStep.mode = -1;
        g_fake = nullptr;
        VMTest::TearDown();
    }
    // Plants the breakpoint over the instruction at offset of the unit.
    void PlantAt(const char* unit, int32_t offset)
    {
        m_fake.address = Unit(unit)->code->bytes + offset;
        memcpy(&m_fake.covered, m_fake.address, 4);
        Plant();
    }
    double RunReal(const char* unit)
    {
        RValue r;
        try {
            r = Run(unit);
        } catch (const BRQVLException& e) {
            ADD_FAILURE() << e.message;
            return -1;
        }
        const double d = r.Kind() == VALUE_INT32 ? r.v32 : r.val;
        FreeValue(&r);
        return d;
    }

    FakeDebugger m_fake;
};

// x = 1; y = 2; return x + y  (push.i is 8 bytes, pop 8, push.v 8, add 4)
const char* kSum = "push.i 1\npop.v.i local.$x$\npush.i 2\npop.v.i local.$y$\n"
                   "push.v local.$x$\npush.v local.$y$\nadd.v.v\nret.v\n";

TEST_F(DebugHooks, BreakpointsWithAndWithoutConditions)
{
    struct Case {
        const char* what;
        bool conditions;
        int conditionResult;
        size_t stops;
    };
    const Case cases[] = {
        {"older package: every breakpoint stops", false, 0, 1},
        {"no condition stops", true, -1, 1},
        {"false condition runs on", true, 0, 0},
        {"true condition stops", true, 1, 1},
        {"error in the condition stops", true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One(kSum);
        m_fake = FakeDebugger{};
        g_VMDebugger.conditions = c.conditions;
        m_fake.conditionResult = c.conditionResult;
        PlantAt("main", 16);
        EXPECT_EQ(RunReal("main"), 3.0);
        EXPECT_EQ(m_fake.stops.size(), c.stops);
        if (!m_fake.stops.empty()) {
            EXPECT_EQ(m_fake.stops[0].pc, 16);
        }
        EXPECT_EQ(m_fake.profilerPauses, int(c.stops));
        EXPECT_TRUE(m_fake.planted);  // planted again after the instruction
        EXPECT_FALSE(g_ErrorFlag);
        // A second run meets the breakpoint again.
        EXPECT_EQ(RunReal("main"), 3.0);
        EXPECT_EQ(m_fake.stops.size(), 2 * c.stops);
    }
}

TEST_F(DebugHooks, LiftedBreakpointsAreNotPlantedAgain)
{
    One(kSum);
    PlantAt("main", 16);
    m_fake.lifted = true;
    EXPECT_EQ(RunReal("main"), 3.0);
    EXPECT_FALSE(m_fake.planted);
    EXPECT_EQ(m_fake.stops.size(), 1u);
}

TEST_F(DebugHooks, PauseRequestAndSteppingInto)
{
    One(kSum);
    g_VMStep.breakRequest = true;
    m_fake.nextMode = 0;  // keep stepping into
    EXPECT_EQ(RunReal("main"), 3.0);
    // Every instruction is a line of its own here: a stop at each.
    std::vector<int32_t> pcs;
    for (const auto& s : m_fake.stops) pcs.push_back(s.pc);
    EXPECT_EQ(pcs, (std::vector<int32_t>{0, 8, 16, 24, 32, 40, 48, 52}));
    EXPECT_FALSE(g_VMStep.breakRequest);
}

TEST_F(DebugHooks, StepOverAndOutOfACall)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("helper_body", "push.i 4\npop.v.i local.$h$\npush.i 5\nconv.i.v\nret.v\n");
    // The call sits at 16; the instruction after it at 24.
    b.AddCode("main", "push.i 1\npop.v.i local.$x$\ncall.i helper 0\npopz.v\npush.i 7\nconv.i.v\nret.v\n");
    Load(b, {{"helper", "helper_body"}});
    const void* mainCode = Unit("main");
    const void* helperCode = Unit("helper_body");

    // Over: from the call, the next stop is in main after it.
    PlantAt("main", 16);
    m_fake.nextMode = 1;
    EXPECT_EQ(RunReal("main"), 7.0);
    ASSERT_GE(m_fake.stops.size(), 2u);
    EXPECT_EQ(m_fake.stops[0].pc, 16);
    EXPECT_EQ(m_fake.stops[1].code, mainCode);
    EXPECT_EQ(m_fake.stops[1].pc, 24);

    // Into: the next stop is the callee's first instruction.
    m_fake.stops.clear();
    m_fake.nextMode = 0;
    g_VMStep.mode = -1;
    g_VMStep.lastSource = nullptr;
    EXPECT_EQ(RunReal("main"), 7.0);
    ASSERT_GE(m_fake.stops.size(), 2u);
    EXPECT_EQ(m_fake.stops[1].code, helperCode);
    EXPECT_EQ(m_fake.stops[1].pc, 0);

    // Out: stopped inside the callee, the next stop is back in main.
    Restore();
    m_fake.stops.clear();
    g_VMStep.mode = -1;
    g_VMStep.lastSource = nullptr;
    PlantAt("helper_body", 8);
    m_fake.nextMode = 2;
    EXPECT_EQ(RunReal("main"), 7.0);
    ASSERT_GE(m_fake.stops.size(), 2u);
    EXPECT_EQ(m_fake.stops[0].code, helperCode);
    EXPECT_EQ(m_fake.stops[1].code, mainCode);
    EXPECT_EQ(m_fake.stops[1].pc, 24);
}


// A callee whose argument reads the fast loop joins with the constants after
// them (argument0 < 2 and its branch, argument0 - 1): once a run without the
// debugger has decoded it so, stepping into it still stops at each of its
// instructions, and a breakpoint on a constant inside a joined pair stops there.
TEST_F(DebugHooks, SteppingAndBreakpointsInsideAnArgumentJoinedWithAConstant)
{
    toolkit::PackageBuilder b;
    Declare(b);
    // less(n) = n < 2 ? 1 : n - 1; reads at 0 and 40, constants at 8 and 48.
    b.AddCode("less_body",
              "push.v arg.$argument0$\npush.i 2\nset.i.v lt\nbf more\npush.i 1\nconv.i.v\nret.v\nmore:\n"
              "push.v arg.$argument0$\npush.i 1\nsub.i.v\nret.v\n",
              0, 1);
    b.AddCode("main", "push.i 5\nconv.i.v\ncall.i less 1\nret.v\n");
    Load(b, {{"less", "less_body"}});
    const void* const lessCode = Unit("less_body");
    g_VMDebuggerAttached = false;
    EXPECT_EQ(RunReal("main"), 4.0);
    EXPECT_EQ(RunReal("main"), 4.0);
    g_VMDebuggerAttached = true;

    g_VMStep.breakRequest = true;
    m_fake.nextMode = 0;  // keep stepping into
    EXPECT_EQ(RunReal("main"), 4.0);
    std::vector<int32_t> pcs;
    for (const auto& s : m_fake.stops)
        if (s.code == lessCode) pcs.push_back(s.pc);
    EXPECT_EQ(pcs, (std::vector<int32_t>{0, 8, 16, 20, 40, 48, 56, 60}));

    m_fake.stops.clear();
    g_VMStep.mode = -1;
    g_VMStep.lastSource = nullptr;
    m_fake.nextMode = -1;
    PlantAt("less_body", 48);
    EXPECT_EQ(RunReal("main"), 4.0);
    ASSERT_EQ(m_fake.stops.size(), 1u);
    EXPECT_EQ(m_fake.stops[0].code, lessCode);
    EXPECT_EQ(m_fake.stops[0].pc, 48);
}

} // namespace
