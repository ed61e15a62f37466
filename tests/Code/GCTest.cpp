/*
 * Drives the generational collector over object graphs hung from a global object and checks what
 * survives, which generation it reaches, and how slices, barriers, dispose calls and teardown
 * behave. The directed tests set the collector's global state and a fake clock by hand, so a
 * marking slice ends at a known entry. RandomGraph changes a graph at random, keeps a model of it
 * and compares the two after collections, with an immediate sweep, a threaded one and a running
 * collector thread. Collector state is shared, so each random run ends by emptying the object
 * table.
 */
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Code/Code_Variable.h"
#include "ValueLayerFixture.h"

using namespace valuetest;

namespace {
class GCTest : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        FakeClock::now = 0;
        // With step 0 no time passes, so the budget cannot cut a mark short until a test sets a
        // step.
        FakeClock::step = 0;
        g_GCClock = FakeClock::Read;
    }

    // A chain global -> n0 -> n1 -> ... of young structs, linked by member "next".
    static std::vector<BRObjectBase*> MakeChain(BRObjectBase* global, int n)
    {
        std::vector<BRObjectBase*> nodes;
        BRObjectBase* prev = global;
        for (int i = 0; i < n; ++i) {
            BRObjectBase* o = NewStruct();
            // Each node hangs only from the one before it. A second chain on the same global
            // object replaces the first link and turns the old chain into garbage.
            prev->AddObject("gc_next", o, 0);
            nodes.push_back(o);
            prev = o;
        }
        return nodes;
    }
};

TEST_F(GCTest, YoungGarbageFreedAndGlobalMembersKept)
{
    BRObjectBase* global = MakeGlobal();
    BRObjectBase* kept = NewStruct();
    global->AddObject("gc_kept", kept, 0);
    BRObjectBase* local = NewStruct();  // referenced only from a native local
    (void)local;
    const int before = g_GCTable.liveCount;
    // A pointer in a native local is no root, so exactly one object goes.
    GCCollect(0);
    EXPECT_EQ(g_GCTable.liveCount, before - 1);
    EXPECT_TRUE(Alive(kept));
    EXPECT_NE(g_GCGenerations[0].remembered->Find(kept), nullptr);
    EXPECT_EQ(FreeListHead(OBJECT_KIND_STRUCT), local);  // recycled
}

TEST_F(GCTest, BarrierKeepsYoungObjectAliveThroughOldHolder)
{
    BRObjectBase* global = MakeGlobal();
    // Objects made while this is 3 start out old, which gives an old holder without running
    // collections first.
    g_GC.newObjectGen = 3;
    BRObjectBase* old = NewStruct();
    g_GC.newObjectGen = 0;
    global->AddObject("gc_old", old, 0);
    BRObjectBase* young = NewStruct();
    old->AddObject("gc_young", young, 0);
    // The store puts the young object itself into generation 0's set, while the old holder stands
    // in the sets of generations 1 and 2.
    EXPECT_NE(g_GCGenerations[0].remembered->Find(young), nullptr);
    EXPECT_NE(g_GCGenerations[1].remembered->Find(old), nullptr);
    EXPECT_NE(g_GCGenerations[2].remembered->Find(old), nullptr);
    // Each generation is collected with young ones in between, so the reference must hold after
    // promotions as well.
    for (int g : {0, 1, 0, 2, 0, 3}) {
        GCCollect(g);
        ASSERT_TRUE(Alive(young)) << "after a collection of generation " << g;
    }
    // Overwriting the member with a number removes the only reference to young; old is still held
    // by the global object.
    old->AddReal("gc_young", 0, 0);
    GCCollect(4);
    EXPECT_FALSE(Alive(young));
    EXPECT_TRUE(Alive(old));
}

TEST_F(GCTest, PromotionAndCompaction)
{
    BRObjectBase* global = MakeGlobal();
    std::vector<BRObjectBase*> keep;
    for (int i = 0; i < 50; ++i) {
        BRObjectBase* o = NewStruct();
        // Every second object is dropped, so the 25 kept ones start with holes between them.
        if (i % 2 == 0) {
            global->AddObject(("gc_k" + std::to_string(i)).c_str(), o, 0);
            keep.push_back(o);
        }
    }
    // In this test a collection of generation g leaves the survivors in generation g - 1: 1 gives
    // 0, 2 gives 1, 3 gives 2 and 4 gives 3.
    GCCollect(1);
    for (BRObjectBase* o : keep) EXPECT_EQ(o->m_generation, 0);
    GCCollect(2);
    // The highest slot has to end below 25 + 2 = 27, although 50 objects were made.
    int highest = -1;
    for (BRObjectBase* o : keep) {
        EXPECT_EQ(o->m_generation, 1);
        EXPECT_TRUE(Alive(o));
        highest = std::max(highest, o->m_tableSlot);
    }
    // The survivors slid down into the holes of the freed objects.
    EXPECT_LT(highest, int(keep.size()) + 2);
    GCCollect(3);
    for (BRObjectBase* o : keep) EXPECT_EQ(o->m_generation, 2);
    GCCollect(4);
    GCCollect(4);
    for (BRObjectBase* o : keep) EXPECT_EQ(o->m_generation, 3);  // never promoted into 4
}

TEST_F(GCTest, IncrementalMarkKeepsToBudgetAndBarrierCatchesMoves)
{
    BRObjectBase* global = MakeGlobal();
    std::vector<BRObjectBase*> chain = MakeChain(global, 2000);
    BRObjectBase* moved = NewStruct();
    chain.back()->AddObject("gc_moved", moved, 0);
    GCCollect(0);  // settle: the chain's head is in generation 0's set

    FakeClock::step = 1;
    // With a zero budget and a moving clock, a slice is over budget at the first clock read that
    // counts.
    g_GC.budget = 0;
    g_GC.prevLiveCount = -1;  // no growth minimum for the first slice
    GCCollect(-1);
    ASSERT_TRUE(g_GC.markInProgress);
    EXPECT_EQ(g_GC.markedCount, 32);  // the clock is read every 32 entries

    // Move an unmarked object under a marked one: the barrier must gray it.
    chain[0]->AddObject("gc_moved", moved, 0);
    // The old link goes only after the new one exists, so moved is reachable throughout. The mark
    // will find nothing at the tail any more and depends on the barrier alone.
    chain.back()->AddReal("gc_moved", 0, 0);
    // Objects made meanwhile land outside the collected range and survive this sweep.
    BRObjectBase* bornDuringMark = NewStruct();
    EXPECT_FALSE(bornDuringMark->m_tableSlot >= g_GC.rangeLow && bornDuringMark->m_tableSlot < g_GC.rangeHigh);

    // At 32 entries a slice, 2000 links take about 63 slices. The limit of 1000 only ends the loop
    // if marking never finishes.
    int slices = 1;
    while (g_GC.markInProgress && slices < 1000) {
        GCCollect(-1);
        ++slices;
    }
    EXPECT_GT(slices, 10);
    EXPECT_FALSE(g_GC.markInProgress);
    EXPECT_TRUE(Alive(moved));
    EXPECT_TRUE(Alive(bornDuringMark));
    for (BRObjectBase* o : chain) ASSERT_TRUE(Alive(o));

    g_GC.budget = 1000000000;
    GCCollect(0);
    EXPECT_FALSE(Alive(bornDuringMark));
}

TEST_F(GCTest, GrowthMinimumDefersTheClock)
{
    BRObjectBase* global = MakeGlobal();
    MakeChain(global, 1000);
    GCCollect(0);
    // A burst of 1000 new objects since the last call raises the minimum to 60.
    g_GC.prevLiveCount = g_GCTable.liveCount - 1000;
    g_GC.smoothedGrowth = 0;
    FakeClock::step = 1;
    // A zero budget would end the slice at the first read, after 32 entries, if the growth minimum
    // did not hold it off.
    g_GC.budget = 0;
    GCCollect(-1);
    ASSERT_TRUE(g_GC.markInProgress);
    EXPECT_EQ(g_GC.markedCount, 64);  // first multiple of 32 at or above 60
}

TEST_F(GCTest, PolicySmallHeapStaysYoung)
{
    BRObjectBase* global = MakeGlobal();
    MakeChain(global, 20);
    GCCollect(-1);
    EXPECT_EQ(g_GC.lastCollectedGen, 0);
    EXPECT_EQ(g_GC.nextGen, 0);
}

TEST_F(GCTest, PolicyChoices)
{
    BRObjectBase* global = MakeGlobal();
    MakeChain(global, 300);
    GCCollect(-1);
    EXPECT_EQ(g_GC.lastCollectedGen, 0);
    // First collection of generation 0 with a big live set and nothing freed escalates.
    EXPECT_EQ(g_GC.nextGen, 1);
    EXPECT_FLOAT_EQ(g_GCGenerations[0].refRatio, 4096.0f * 1.1f);

    g_GC.requested = true;  // "gc_collect"
    // A requested collection takes this generation and ignores the budget. An ordinary call with
    // budget 0 and a moving clock would leave the mark unfinished here.
    g_GC.nextGen = 3;
    g_GC.budget = 0;
    FakeClock::step = 1;
    GCCollect(-1);
    EXPECT_FALSE(g_GC.markInProgress);  // a requested collection is complete
    EXPECT_EQ(g_GC.lastCollectedGen, 3);

    g_GC.budget = 1000000000;
    // Bursts of garbage between 0 and 499 objects, with a new chain every third round that
    // replaces the last one, push the policy around. It may never choose generation 4 by itself.
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < (i * 37) % 500; ++j) NewStruct();
        if (i % 3 == 0) MakeChain(global, i);
        GCCollect(-1);
        ASSERT_LE(g_GC.nextGen, 3);
    }
}

TEST_F(GCTest, AutomaticSwitchOff)
{
    MakeGlobal();
    BRObjectBase* garbage = NewStruct();
    g_GC.enabled = false;
    // Switched off, both the automatic call and an explicit generation do nothing. GCCollectFull
    // still collects and leaves the switch off.
    GCCollect(-1);
    GCCollect(4);
    EXPECT_TRUE(Alive(garbage));
    GCCollectFull();
    EXPECT_FALSE(Alive(garbage));
    EXPECT_FALSE(g_GC.enabled);
    // In headless mode even the full collection does nothing.
    g_GC.headless = true;
    BRObjectBase* more = NewStruct();
    GCCollectFull();
    EXPECT_TRUE(Alive(more));
}

TEST_F(GCTest, TeardownSequenceFreesTheGame)
{
    BRObjectBase* global = MakeGlobal();
    GCSetLoading(true);
    g_ObjectContainer = new GCObjectContainer;
    GCSetLoading(false);
    global->AddObject("ObjectContainer", g_ObjectContainer, 0);
    BRObjectBase* proto = NewStruct();
    AddToObjectContainer(proto);
    MakeChain(global, 100);
    NewStruct();  // garbage, recycled on its kind's free list
    // The global object has to be released before the full collection, since it keeps the
    // container, the prototype and the chain reachable.
    GCReleaseGlobalObject();
    EXPECT_EQ(g_GlobalObject, nullptr);
    EXPECT_EQ(g_ObjectContainer, nullptr);
    GCCollectFull();
    EXPECT_EQ(g_GCTable.liveCount, 0);
    GCResetGenerations();
    EXPECT_EQ(g_GC.serial, 0);
    EXPECT_EQ(g_GCGenerations[0].lastSerial, -1);
    // The chain, the prototype and the loose struct make at least 102 structs. They wait on the
    // free list, and only FreeAllPooledObjects empties it.
    EXPECT_GT(FreeListLength(OBJECT_KIND_STRUCT), 100);
    FreeAllPooledObjects();
    EXPECT_EQ(FreeListLength(OBJECT_KIND_STRUCT), 0);
}

// The dispose hook captures nothing, so it reports and takes its orders through these globals.
std::vector<BRObjectBase*> g_disposed;
bool g_resurrect = false;

TEST_F(GCTest, ThreadedDisposeRunsOnceThenFrees)
{
    BRObjectBase* global = MakeGlobal();
    g_GC.threaded = g_GC.threadedSetting = true;
    g_disposed.clear();
    g_ScriptObjectHooks.callDispose = [](BRObjectBase* o) {
        g_disposed.push_back(o);
        if (g_resurrect) g_GlobalObject->AddObject("gc_back", o, 0);
        return true;
    };
    g_resurrect = false;
    BRObjectBase* x = NewStruct();
    GCCollect(0);
    ASSERT_EQ(g_disposed.size(), 1u);
    // The first collection only calls dispose and sets the flag; the object stays valid. The
    // second finds it still unreachable and frees it without another call.
    EXPECT_TRUE(Alive(x));
    EXPECT_TRUE(x->m_flags & OBJECT_FLAG_DISPOSED);
    GCCollect(0);
    EXPECT_EQ(g_disposed.size(), 1u);
    EXPECT_FALSE(Alive(x));

    // Now the hook stores the object in the global object. The next collection finds it reachable
    // and clears the disposed flag.
    g_resurrect = true;
    BRObjectBase* y = NewStruct();
    GCCollect(0);
    ASSERT_EQ(g_disposed.size(), 2u);
    g_resurrect = false;
    GCCollect(0);
    EXPECT_TRUE(Alive(y));
    EXPECT_FALSE(y->m_flags & OBJECT_FLAG_DISPOSED);
    global->AddReal("gc_back", 0, 0);
}

// ---------------------------------------------------------------- randomised reachability

struct Node {
    BRObjectBase* obj;
    int kind;  // 0 struct, 1 array, 2 method, 3 weak reference
    // One entry for each of the six members or array elements that Store can write.
    std::vector<BRObjectBase*> edges = std::vector<BRObjectBase*>(6, nullptr);
    BRObjectBase* scope = nullptr;
    BRObjectBase* weakTarget = nullptr;
    bool targetGone = false;  // the target became unreachable (it may be freed)
    int id = 0;               // also the member "gc_id": a recycled object loses it
};

// Holds a model of the real object graph. Store changes both sides and then recomputes what is
// reachable, so the model knows only objects that the collector must keep. New objects are reached
// through a reachable holder, and Check and CheckExact compare the model with the real table.
class RandomGraph {
public:
    explicit RandomGraph(uint32_t seed) : m_rng(seed)
    {
        m_global = ValueLayerTest::MakeGlobal();
        m_nodes[m_global] = Node{m_global, 0};
        m_reachable.push_back(m_global);
    }

    void Run(int steps, bool threaded)
    {
        for (int i = 0; i < steps; ++i) {
            const int op = Pick(100);
            if (op < 12) {
                Store(Holder(), Pick(6), NewStruct(), 0);
            } else if (op < 20) {
                RefDynamicArrayOfRValue* a = NewArray();
                Store(Holder(), Pick(6), a, 1);
                // The array starts with a count for its creator, and the holder now has its own.
                // Without this release the array would keep a count that belongs to nobody.
                RValue own = Arr(a);  // drop the creator's count
                FreeValue(&own);
            } else if (op < 26) {
                CScriptRef* f = new CScriptRef(0, VALUE_UNSET);
                BRObjectBase* scope = AnyOfKind(0);
                f->m_capturedScope = Obj(scope);
                // The scope is written straight into the field, so the barrier that a member store
                // brings must be called by hand.
                GCWriteBarrier(f, scope);
                AddNode(f, 2).scope = scope;  // before the store may cut the scope's last path
                Store(Holder(), Pick(6), f, 2);
            } else if (op < 31) {
                BRObjectBase* target = Any();
                CWeakRef* w = new CWeakRef;
                SetWeakRefTarget(w, target);
                target->AddWeakRef(w);
                // The target is noted before the store, because Store recomputes reachability and
                // needs to know about the weak link.
                AddNode(w, 3).weakTarget = target;
                Store(Holder(), Pick(6), w, 3);
            } else if (op < 45) {
                BRObjectBase* o = Any();
                Store(Holder(), Pick(6), o, m_nodes[o].kind);
            } else if (op < 60) {
                // Move a reference: the case an incremental mark must not lose.
                BRObjectBase* from = Holder();
                const int k = Pick(6);
                BRObjectBase* o = m_nodes[from].edges[k];
                if (o) {
                    Store(Holder(), Pick(6), o, m_nodes[o].kind);
                    // The store above may have overwritten the last path to from. The model has
                    // then forgotten it, and it may no longer be touched.
                    if (m_nodes.count(from)) Store(from, k, nullptr, -1);
                }
            } else if (op < 85) {
                Store(Holder(), Pick(6), nullptr, -1);
            } else if (op < 97) {
                // Budgets from 0 to 39 stop the mark at varying points, so later stores fall in
                // the middle of a running mark.
                g_GC.budget = Pick(40);
                GCCollect(-1);
                Check();
            } else {
                GCCollect(Pick(4));
                Check();
            }
            // In a run of 3000 steps this happens four times, after steps 700, 1400, 2100 and
            // 2800. Only a complete collection allows the exact comparison.
            if (i % 700 == 699) {
                g_GC.budget = 1000000000;
                GCCollect(4);
                // In threaded mode the frees may still be pending, and the exact counts need them
                // done.
                if (threaded) GCFinishBatch();
                CheckExact();
            }
        }
    }

    void DropAll()
    {
        for (int k = 0; k < 6; ++k) Store(m_global, k, nullptr, -1);
    }

private:
    int Pick(int n) { return static_cast<int>(m_rng() % uint32_t(n)); }
    BRObjectBase* Any() { return m_reachable[Pick(int(m_reachable.size()))]; }
    BRObjectBase* AnyOfKind(int kind)
    {
        // After 20 misses the global object stands in. It is a struct, so the answer still fits
        // the request for kind 0.
        for (int tries = 0; tries < 20; ++tries) {
            BRObjectBase* o = Any();
            if (m_nodes[o].kind == kind) return o;
        }
        return m_global;
    }
    BRObjectBase* Holder()
    {
        // Weak references do not serve as holders. The loop ends because the global object is
        // always reachable and is a struct.
        for (;;) {
            BRObjectBase* o = Any();
            if (m_nodes[o].kind != 3) return o;
        }
    }

    static std::string Key(int k) { return "gc_edge" + std::to_string(k); }

    void Store(BRObjectBase* holder, int key, BRObjectBase* value, int kind)
    {
        // The reference stays good while AddNode inserts, since unordered_map does not move its
        // elements. Recompute may erase the node, so it comes last.
        Node& h = m_nodes[holder];
        // Without a value the slot is overwritten with the number 0, which cuts the edge.
        RValue v = Real(0);
        if (value) v = kind == 1 ? Arr(static_cast<RefDynamicArrayOfRValue*>(value)) : Obj(value);
        if (h.kind == 1) {
            RValue av = Arr(static_cast<RefDynamicArrayOfRValue*>(holder));
            ArraySetElement(&av, &v, nullptr, key);
        } else {
            holder->AddValue(Key(key).c_str(), &v, 0);
        }
        h.edges[key] = value;
        if (value && !m_nodes.count(value)) AddNode(value, kind);
        Recompute();
    }

    Node& AddNode(BRObjectBase* value, int kind)
    {
        Node& n = m_nodes[value] = Node{value, kind};
        n.id = ++m_nextId;
        // The id is stored on the real object too. If its memory is recycled while the model still
        // counts it as reachable, the ids no longer match.
        value->AddReal("gc_id", m_nextId, 0);
        return n;
    }

    void Recompute()
    {
        // Walks the model from the global object along edges and captured scopes. A weak reference
        // does not reach its target, but a reachable target reaches its weak references.
        std::unordered_map<BRObjectBase*, bool> seen;
        std::vector<BRObjectBase*> stack{m_global};
        seen[m_global] = true;
        // Weak references are kept alive by their (live) target's list.
        std::unordered_map<BRObjectBase*, std::vector<BRObjectBase*>> weakOf;
        for (auto& [p, n] : m_nodes)
            if (n.kind == 3 && n.weakTarget) weakOf[n.weakTarget].push_back(p);
        m_reachable.clear();
        while (!stack.empty()) {
            BRObjectBase* o = stack.back();
            stack.pop_back();
            m_reachable.push_back(o);
            const Node& n = m_nodes[o];
            auto visit = [&](BRObjectBase* t) {
                if (t && !seen[t]) {
                    seen[t] = true;
                    stack.push_back(t);
                }
            };
            for (BRObjectBase* e : n.edges) visit(e);
            visit(n.scope);
            auto it = weakOf.find(o);
            if (it != weakOf.end())
                for (BRObjectBase* w : it->second) visit(w);
        }
        // Unreachable nodes may be freed from now on (and their addresses
        // reused): forget them.
        for (auto it = m_nodes.begin(); it != m_nodes.end();) {
            if (!seen[it->first])
                it = m_nodes.erase(it);
            else
                ++it;
        }
        // Runs after the erasing, so a target missing from the model is one that has just become
        // unreachable. The weak reference may then read as null, but not until the target is
        // really freed.
        for (auto& [p, n] : m_nodes) {
            if (n.weakTarget && !m_nodes.count(n.weakTarget)) {
                n.weakTarget = nullptr;
                n.targetGone = true;
            }
        }
    }

public:
    // Checks only that nothing reachable was lost or reused. Garbage may still be around after a
    // partial collection, so it is not counted here.
    void Check()
    {
        // Indexed by Node::kind, so the order must match the numbers given there.
        static const int32_t kinds[] = {OBJECT_KIND_STRUCT, OBJECT_KIND_ARRAY, OBJECT_KIND_FUNCTION,
                                        OBJECT_KIND_WEAKREF};
        for (BRObjectBase* o : m_reachable) {
            ASSERT_TRUE(ValueLayerTest::Alive(o)) << "a reachable object was freed";
            ASSERT_EQ(o->m_objectKind, kinds[m_nodes[o].kind]);
            if (o != m_global) {
                ASSERT_EQ(FindVarRefByName(o, "gc_id")->val, m_nodes[o].id) << "a reachable object was recycled";
            }
            const Node& n = m_nodes[o];
            if (n.kind == 3 && n.weakTarget) {
                ASSERT_EQ(static_cast<CWeakRef*>(o)->m_target, n.weakTarget);
            }
        }
    }

    void CheckExact()
    {
        // Meant for the moment after a complete collection, when each remaining object must be in
        // the model. Property objects are not modelled; the check expects one for each weak
        // reference.
        Check();
        int weakRefs = 0;
        for (BRObjectBase* o : m_reachable) weakRefs += m_nodes[o].kind == 3;
        int properties = 0, others = 0;
        for (int32_t s = 0; s < g_GCTable.capacity; ++s) {
            BRObjectBase* o = g_GCTable.objects[s];
            if (!o) continue;
            if (o->m_objectKind == OBJECT_KIND_PROPERTY)
                ++properties;
            else if (!m_nodes.count(o))
                ++others;
        }
        EXPECT_EQ(others, 0) << "unreachable objects survived a full collection";
        EXPECT_EQ(properties, weakRefs);
        // Compares the collector's running count with the model, in addition to the walk over the
        // slots.
        EXPECT_EQ(g_GCTable.liveCount, int(m_reachable.size()) + properties);
        for (BRObjectBase* o : m_reachable) {
            const Node& n = m_nodes[o];
            if (n.kind == 3 && n.targetGone) {
                EXPECT_EQ(static_cast<CWeakRef*>(o)->m_target, nullptr) << "weak reference to a freed target";
            }
        }
    }

private:
    int m_nextId = 0;
    std::mt19937 m_rng;
    BRObjectBase* m_global;
    std::unordered_map<BRObjectBase*, Node> m_nodes;
    std::vector<BRObjectBase*> m_reachable;
};

TEST_F(GCTest, RandomGraphsImmediateSweep)
{
    FakeClock::step = 1;
    for (uint32_t seed : {1u, 2u, 3u}) {
        RandomGraph graph(seed);
        graph.Run(3000, false);
        graph.DropAll();
        // The run leaves a small random budget behind, which could stop this collection halfway.
        g_GC.budget = 1000000000;
        GCCollect(4);
        graph.CheckExact();  // the global object and the weak references to it
        // The global object is held through generation 4's set. Once that is cleared nothing is a
        // root, and the table must become empty before the next seed makes its own global object.
        g_GCGenerations[4].remembered->Clear();
        GCCollect(4);
        ASSERT_EQ(g_GCTable.liveCount, 0);
    }
}

TEST_F(GCTest, RandomGraphsThreadedSweep)
{
    FakeClock::step = 1;
    for (uint32_t seed : {4u, 5u}) {
        // No collector thread is started here, so the threaded sweep runs with its work done on
        // this thread.
        g_GC.threaded = g_GC.threadedSetting = true;
        RandomGraph graph(seed);
        graph.Run(3000, true);
        graph.DropAll();
        g_GC.budget = 1000000000;
        GCCollectFull();
        graph.CheckExact();
        g_GCGenerations[4].remembered->Clear();
        GCCollectFull();
        ASSERT_EQ(g_GCTable.liveCount, 0);
    }
}
TEST_F(GCTest, RandomGraphsWithCollectorThread)
{
    FakeClock::step = 1;
    auto savedSleep = g_GCThreadHooks.sleep;
    // Yielding instead of sleeping keeps the waits short. The hook is set before the thread starts
    // and put back only after it has stopped, so the thread never sees it change.
    g_GCThreadHooks.sleep = [](int64_t) { sched_yield(); };
    StartGCThread();
    g_GC.threaded = g_GC.threadedSetting = true;
    {
        RandomGraph graph(6);
        graph.Run(3000, true);
        graph.DropAll();
        g_GC.budget = 1000000000;
        GCCollectFull();
        graph.CheckExact();
    }
    g_GCGenerations[4].remembered->Clear();
    GCCollectFull();
    StopGCThread();
    g_GCThreadHooks.sleep = savedSleep;
    EXPECT_EQ(g_GCTable.liveCount, 0);
}
} // namespace
