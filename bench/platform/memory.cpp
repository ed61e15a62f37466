// Small-block churn through the memory manager against the C heap, same run;
// also on four threads at once, where the manager's per-thread caches and the
// C heap's per-thread arenas meet.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Platform/MemoryManagerCore.h"

namespace {

std::vector<uint32_t> MakeSizes()
{
    std::mt19937 rng(1234);
    std::vector<uint32_t> sizes(4096);
    for (auto& s : sizes) s = 8 + rng() % 505;  // 8..512: the pool path
    return sizes;
}

const std::vector<uint32_t>& Sizes()
{
    static const std::vector<uint32_t> sizes = MakeSizes();
    return sizes;
}

constexpr int kLive = 256;

template <class AllocFn, class FreeFn>
void Churn(benchmark::State& state, AllocFn alloc, FreeFn release)
{
    const auto& sizes = Sizes();
    std::vector<void*> live(kLive, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        const size_t slot = i % kLive;
        release(live[slot]);
        live[slot] = alloc(sizes[i % sizes.size()]);
        benchmark::DoNotOptimize(live[slot]);
        ++i;
    }
    for (void* p : live) release(p);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ManagerSmallChurn(benchmark::State& state)
{
    MemoryManager::Init();
    Churn(
        state, [](uint32_t n) { return MemoryManager::Alloc(n, __FILE__, __LINE__, false); },
        [](void* p) { MemoryManager::Free(p); });
}

void BM_MallocSmallChurn(benchmark::State& state)
{
    Churn(
        state, [](uint32_t n) { return malloc(n); }, [](void* p) { free(p); });
}

BENCHMARK(BM_MallocSmallChurn)->Threads(1)->Threads(4);
BENCHMARK(BM_ManagerSmallChurn)->Threads(1)->Threads(4);

} // namespace

BENCHMARK_MAIN();
