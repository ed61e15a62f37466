// The instance R-tree at 10,000 and 100,000 instances of mixed sizes at the
// same density: each pass moves every box (remove, insert) and queries it for
// its overlaps, as the collision pass does. The growth from 10,000 to 100,000
// is printed, and the peer is Box2D's dynamic tree holding the same boxes,
// each pass moving every proxy and querying it (BM_Peer*): compare the
// same-size rows of one run.
#include <benchmark/benchmark.h>
#include <box2d/b2_dynamic_tree.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Room/RTree.h"

namespace {

using Tree = RTree<int, int, float, 6, 2>;

Tree::Rect Box(std::mt19937& rng, int side)
{
    std::uniform_int_distribution<int> at(0, side), size(4, 64);
    const int x = at(rng), y = at(rng);
    return {x, y, x + size(rng), y + size(rng)};
}

void BM_MoveAndQueryEvery(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // 10,000 boxes in a 4096 x 4096 room; larger counts keep that density.
    const int side = static_cast<int>(4096 * std::sqrt(n / 10000.0));
    std::mt19937 rng(7);
    std::vector<Tree::Rect> boxes;
    Tree tree;
    for (int i = 0; i < n; ++i) {
        boxes.push_back(Box(rng, side));
        tree.Insert(boxes.back(), i);
    }
    std::uniform_int_distribution<int> step(-3, 3);
    int64_t pairs = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            Tree::Rect& r = boxes[static_cast<size_t>(i)];
            tree.Remove(r, i);
            const int dx = step(rng), dy = step(rng);
            r = {r.minX + dx, r.minY + dy, r.maxX + dx, r.maxY + dy};
            tree.Insert(r, i);
            int32_t found = 0;
            tree.Search(r, &found, nullptr, nullptr);
            pairs += found;
        }
    }
    benchmark::DoNotOptimize(pairs);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MoveAndQueryEvery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_QueryEvery(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int side = static_cast<int>(4096 * std::sqrt(n / 10000.0));
    std::mt19937 rng(11);
    std::vector<Tree::Rect> boxes;
    Tree tree;
    for (int i = 0; i < n; ++i) {
        boxes.push_back(Box(rng, side));
        tree.Insert(boxes.back(), i);
    }
    int64_t pairs = 0;
    for (auto _ : state) {
        for (const Tree::Rect& r : boxes) {
            int32_t found = 0;
            tree.Search(r, &found, nullptr, nullptr);
            pairs += found;
        }
    }
    benchmark::DoNotOptimize(pairs);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_QueryEvery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The peer: the same boxes, moves and queries through b2DynamicTree.
struct PeerCounter {
    int64_t found = 0;
    bool QueryCallback(int32) { return ++found, true; }
};

b2AABB ToAABB(const Tree::Rect& r)
{
    b2AABB a;
    a.lowerBound.Set(static_cast<float>(r.minX), static_cast<float>(r.minY));
    a.upperBound.Set(static_cast<float>(r.maxX), static_cast<float>(r.maxY));
    return a;
}

void PeerRun(benchmark::State& state, bool move, unsigned seed)
{
    const int n = static_cast<int>(state.range(0));
    const int side = static_cast<int>(4096 * std::sqrt(n / 10000.0));
    std::mt19937 rng(seed);
    std::vector<Tree::Rect> boxes;
    std::vector<int32> proxies;
    b2DynamicTree tree;
    for (int i = 0; i < n; ++i) {
        boxes.push_back(Box(rng, side));
        proxies.push_back(tree.CreateProxy(ToAABB(boxes.back()), nullptr));
    }
    std::uniform_int_distribution<int> step(-3, 3);
    PeerCounter counter;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            Tree::Rect& r = boxes[static_cast<size_t>(i)];
            if (move) {
                const int dx = step(rng), dy = step(rng);
                r = {r.minX + dx, r.minY + dy, r.maxX + dx, r.maxY + dy};
                tree.MoveProxy(proxies[static_cast<size_t>(i)], ToAABB(r), b2Vec2(static_cast<float>(dx), static_cast<float>(dy)));
            }
            tree.Query(&counter, ToAABB(r));
        }
    }
    benchmark::DoNotOptimize(counter.found);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_PeerMoveAndQueryEvery(benchmark::State& state) { PeerRun(state, true, 7); }
BENCHMARK(BM_PeerMoveAndQueryEvery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
void BM_PeerQueryEvery(benchmark::State& state) { PeerRun(state, false, 11); }
BENCHMARK(BM_PeerQueryEvery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
