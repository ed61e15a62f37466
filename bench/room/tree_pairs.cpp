// The peer of compare_collision_pass.py: Box2D's dynamic tree holding the
// boxes the benchmark game creates, each step moving every proxy by its speed
// and querying it for every box it overlaps. Prints the pairs met over all
// steps (each pair once per step), as the game prints its collision events.
//
//     bench_tree_pairs N STEPS
#include <box2d/b2_dynamic_tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Mover {
    float x, y, w, h, dx, dy;
    int32_t proxy;
};

b2AABB Box(const Mover& m)
{
    b2AABB a;
    a.lowerBound.Set(m.x, m.y);
    a.upperBound.Set(m.x + m.w, m.y + m.h);
    return a;
}

// Tight boxes decide, as the game's own box test does; the tree's fattened
// ones only find the candidates.
struct Counter {
    const b2DynamicTree* tree;
    const std::vector<Mover>* movers;
    int32_t self;
    int64_t pairs = 0;

    bool QueryCallback(int32_t proxy)
    {
        const int32_t other = static_cast<int32_t>(reinterpret_cast<intptr_t>(tree->GetUserData(proxy)));
        if (other <= self) return true;
        const Mover& a = (*movers)[static_cast<size_t>(self)];
        const Mover& b = (*movers)[static_cast<size_t>(other)];
        if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) ++pairs;
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N STEPS\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]), steps = std::atoi(argv[2]);
    std::vector<Mover> movers(static_cast<size_t>(n > 0 ? n : 0));
    b2DynamicTree tree;
    for (int k = 0; k < n; ++k) {
        // The places, sizes and speeds the game's create events compute.
        Mover& m = movers[static_cast<size_t>(k)];
        const int64_t x = (int64_t{k} * 7919) % 4096, y = (int64_t{k} * 104729) % 4096;
        m.x = static_cast<float>(x);
        m.y = static_cast<float>(y);
        m.w = 16.0f * (0.5f + static_cast<float>(x % 4));
        m.h = 16.0f * (0.5f + static_cast<float>(y % 4));
        m.dx = static_cast<float>(x % 4) - 1.5f;
        m.dy = static_cast<float>(y % 4) - 1.5f;
        m.proxy = tree.CreateProxy(Box(m), reinterpret_cast<void*>(static_cast<intptr_t>(k)));
    }
    int64_t pairs = 0;
    for (int s = 0; s < steps; ++s) {
        for (Mover& m : movers) {
            m.x += m.dx;
            m.y += m.dy;
            tree.MoveProxy(m.proxy, Box(m), b2Vec2(m.dx, m.dy));
        }
        for (int k = 0; k < n; ++k) {
            Counter c{&tree, &movers, k};
            tree.Query(&c, Box(movers[static_cast<size_t>(k)]));
            pairs += c.pairs;
        }
    }
    std::printf("%lld\n", static_cast<long long>(pairs));
    return 0;
}
