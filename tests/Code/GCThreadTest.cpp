#include <sched.h>

#include "ValueLayerFixture.h"

using namespace valuetest;

namespace {
// The batch is freed by hand here (GCThreadFreeBatch is what the thread runs),
// so each step of the hand-over can be observed.
class GCThreadTest : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        g_GC.threaded = g_GC.threadedSetting = true;
        m_global = MakeGlobal();
    }
    BRObjectBase* m_global = nullptr;
};

TEST_F(GCThreadTest, NothingDeadHandsNoBatch)
{
    g_GCBatch.lastBatchTime = 123;
    const uint32_t requested = g_GCBatch.requested;
    GCCollect(0);
    EXPECT_EQ(g_GCBatch.requested, requested);
    EXPECT_EQ(g_GCBatch.lastBatchTime, 0);
}

TEST_F(GCThreadTest, StringMemberReleasedByMainThreadAfterBatch)
{
    RValue s = Str("member text");
    BRObjectBase* o = NewStruct();
    o->AddValue("gct_s", &s, 0);
    o->AddReal("gct_r", 1, 0);
    ASSERT_EQ(s.pRefString->refCount, 2);

    GCCollect(0);
    ASSERT_TRUE(g_GCBatch.Pending());
    EXPECT_EQ(o->m_tableSlot, -1);  // out of the table at the sweep
    const int64_t freeBefore = CellPoolFreeBytes();
    GCThreadFreeBatch();
    EXPECT_FALSE(g_GCBatch.Pending());
    EXPECT_EQ(s.pRefString->refCount, 2);  // the thread never releases strings
    EXPECT_EQ(CellPoolFreeBytes(), freeBefore);
    ProcessDeferredFrees();
    EXPECT_EQ(s.pRefString->refCount, 1);
    EXPECT_EQ(CellPoolFreeBytes(), freeBefore + 32);  // both member cells are back
    FreeValue(&s);
}

TEST_F(GCThreadTest, ArrayElementsReleasedBeforeItsBlockGoes)
{
    RValue s = Str("element");
    RefDynamicArrayOfRValue* inner = NewArray();
    RValue var = Undef();
    ValueSetArrayElement(&var, &s, nullptr, 0);
    RValue innerValue = Arr(inner);
    ValueSetArrayElement(&var, &innerValue, nullptr, 1);
    FreeValue(&innerValue);  // inner now held by the outer array only
    FreeValue(&var);
    EXPECT_EQ(inner->m_refCount, 1);

    GCCollect(0);
    GCThreadFreeBatch();
    EXPECT_EQ(s.pRefString->refCount, 2);
    ProcessDeferredFrees();  // releases the elements, then deletes both arrays
    EXPECT_EQ(s.pRefString->refCount, 1);
    EXPECT_EQ(g_GCTable.liveCount, 1);
    FreeValue(&s);
}

TEST_F(GCThreadTest, RecycledStructReusedOnlyAfterDeferredFrees)
{
    BRObjectBase* o = NewStruct();
    o->m_className = "Old";
    GCCollect(0);
    GCThreadFreeBatch();
    BRObjectBase* fresh = NewStruct();
    EXPECT_NE(fresh, o);
    ProcessDeferredFrees();
    BRObjectBase* again = NewStruct();
    EXPECT_EQ(again, o);
    EXPECT_EQ(again->m_className, nullptr);
    m_global->AddObject("gct_fresh", fresh, 0);
}

TEST_F(GCThreadTest, NextSweepWaitsForPendingBatch)
{
    RValue s = Str("x");
    BRObjectBase* o = NewStruct();
    o->AddValue("gct_s", &s, 0);
    GCCollect(0);
    ASSERT_TRUE(g_GCBatch.Pending());
    // A complete collection finishes the pending batch (here on this thread:
    // none was started) and its deferred work before it sweeps again.
    GCCollect(0);
    EXPECT_EQ(s.pRefString->refCount, 1);
    FreeValue(&s);
}


// The real "GC Thread": the thread sanitizer build checks the hand-over.
TEST_F(GCThreadTest, CollectorThreadFreesBatches)
{
    FakeClock::step = 1;
    g_GCClock = FakeClock::Read;
    auto savedSleep = g_GCThreadHooks.sleep;
    g_GCThreadHooks.sleep = [](int64_t) { sched_yield(); };
    StartGCThread();
    ASSERT_TRUE(GCThreadRunning());
    RValue s = Str("shared");
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 40; ++i) {
            BRObjectBase* o = NewStruct();
            o->AddValue("gct_s", &s, 0);
            RValue var = Undef();
            ValueSetArrayElement(&var, &s, nullptr, i % 5);
            o->AddValue("gct_a", &var, 0);
            FreeValue(&var);
            if (i % 4 == 0) {
                CWeakRef* w = new CWeakRef;
                SetWeakRefTarget(w, o);
                o->AddWeakRef(w);
                m_global->AddObject("gct_weak", w, 0);
            }
        }
        GCCollect(-1);
    }
    GCFinishBatch();
    // Every generation: how many objects a busy machine let survive into older
    // generations depends on when the thread finished each batch.
    GCCollect(4);
    GCFinishBatch();
    EXPECT_EQ(s.pRefString->refCount, 1);
    CWeakRef* w = static_cast<CWeakRef*>(FindVarRefByName(m_global, "gct_weak")->pObj);
    EXPECT_EQ(w->m_target, nullptr);
    StopGCThread();
    EXPECT_FALSE(GCThreadRunning());
    g_GCThreadHooks.sleep = savedSleep;
    FreeValue(&s);
}
} // namespace
