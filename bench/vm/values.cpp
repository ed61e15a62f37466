// Value-layer costs: value copy and release, member access, marking a large
// live graph and appending to an array.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"

namespace {
// The static flag lets every benchmark that allocates objects call this first, while the
// generations are set up once per process.
void InitCollector()
{
    static bool done = false;
    if (done) return;
    done = true;
    GCInitGenerations();
    GCNumberGenerations();
    // BM_MarkLiveGraph reads the clock and lastMarked right after GCCollect returns, so the
    // marking must not be left to another thread.
    g_GC.threaded = g_GC.threadedSetting = false;
    g_GC.budget = 1000000000;
}

// FreeAndUndefine puts dest back to undefined, so each iteration starts from the same state and
// times one copy plus one release.
void BM_CopyFreeString(benchmark::State& state)
{
    RValue src;
    src.pRefString = RefString::Create("a string value");
    src.flags = 0;
    src.kind = VALUE_STRING;
    RValue dest;
    SetUndefined(&dest);
    for (auto _ : state) {
        AssignValue(&dest, &src);
        benchmark::DoNotOptimize(dest.pRefString);
        FreeAndUndefine(&dest);
    }
    // The source is released only after the loop, so each copy is taken from a live string.
    FreeValue(&src);
}
BENCHMARK(BM_CopyFreeString);

void BM_CopyFreeArray(benchmark::State& state)
{
    InitCollector();
    RValue src;
    src.pArray = NewArray();
    src.flags = 0;
    src.kind = VALUE_ARRAY;
    RValue dest;
    SetUndefined(&dest);
    for (auto _ : state) {
        AssignValue(&dest, &src);
        benchmark::DoNotOptimize(dest.pArray);
        FreeAndUndefine(&dest);
    }
}
BENCHMARK(BM_CopyFreeArray);

// Builds a struct whose 16 members hold 0 to 15 and appends their slots to ids in the same order,
// so with an empty vector passed in, ids[k] names the member holding k.
BRObjectBase* MemberObject(std::vector<int32_t>& ids)
{
    InitCollector();
    BRObjectBase* o = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (int i = 0; i < 16; ++i) {
        const std::string name = "bench_member_" + std::to_string(i);
        o->AddReal(name.c_str(), i, 0);
        // Names are resolved to slots here, which keeps the name lookup out of the timed loops.
        ids.push_back(FindOrAddVariableSlot(name.c_str()));
    }
    return o;
}

// The mask 15 wraps the counter over the 16 slots (i = 16 gives slot 0 again), so it has to change
// with the member count in MemberObject.
void BM_MemberGet(benchmark::State& state)
{
    std::vector<int32_t> ids;
    BRObjectBase* o = MemberObject(ids);
    size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += o->GetCellForRead(ids[i++ & 15])->val;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_MemberGet);

// The members already exist, so this times overwriting a value and not adding a member.
void BM_MemberSet(benchmark::State& state)
{
    std::vector<int32_t> ids;
    BRObjectBase* o = MemberObject(ids);
    RValue v;
    SetReal(&v, 1.5);
    size_t i = 0;
    for (auto _ : state) {
        RValue* cell = o->GetCellForWrite(ids[i++ & 15]);
        AssignValue(cell, &v);
        benchmark::DoNotOptimize(cell);
    }
}
BENCHMARK(BM_MemberSet);

// A binary tree of young structs below a global object in generation 4.
void BM_MarkLiveGraph(benchmark::State& state)
{
    InitCollector();
    const int n = static_cast<int>(state.range(0));
    // Allocating in loading mode is what puts the global object in generation 4; the nodes are
    // allocated after it is switched off and are therefore young.
    GCSetLoading(true);
    BRObjectBase* global = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCSetLoading(false);
    // A generation 0 collection does not trace old objects by itself; the remembered entry is how
    // it reaches the tree.
    AddToRememberedSet(&g_GCGenerations[4], global);
    std::vector<BRObjectBase*> nodes(n);
    for (int i = 0; i < n; ++i) nodes[i] = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    global->AddObject("bench_root", nodes[0], 0);
    // Children of node i sit at 2i+1 and 2i+2. With n = 6, node 2 gets node 5 on the left and
    // nothing on the right. Each node except the root has one parent, so the whole tree is
    // reachable.
    for (int i = 0; i < n; ++i) {
        if (2 * i + 1 < n) nodes[i]->AddObject("bench_left", nodes[2 * i + 1], 0);
        if (2 * i + 2 < n) nodes[i]->AddObject("bench_right", nodes[2 * i + 2], 0);
    }
    // Generation 0 collections: no promotion or compaction, and the sweep skips
    // the fully marked bitmap words, so the time is the marking.
    double marked = 0, micros = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        GCCollect(0);
        const auto t1 = std::chrono::steady_clock::now();
        marked += g_GCGenerations[0].lastMarked;
        micros += std::chrono::duration<double, std::micro>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // Microseconds are scaled to milliseconds first: 5,000,000 marks in 250,000 us give 20,000
    // objects per ms.
    state.counters["objects_per_ms"] = marked / (micros / 1000.0);
    // The entry must go before the full collection, or it would still hold the global object and
    // the tree below it.
    g_GCGenerations[4].remembered->Clear();
    GCCollect(4);
    FreeAllPooledObjects();
}
BENCHMARK(BM_MarkLiveGraph)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Append(benchmark::State& state)
{
    InitCollector();
    const int n = static_cast<int>(state.range(0));
    RValue v;
    SetReal(&v, 2.0);
    for (auto _ : state) {
        // A new array each time, so the cost of growing from empty is part of the measurement.
        RefDynamicArrayOfRValue* a = NewArray();
        for (int i = 0; i < n; ++i) ArrayAppendValue(a, &v);
        benchmark::DoNotOptimize(a->m_elements);
        FreeObject(a, false);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Append)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
