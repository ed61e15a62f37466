// The instance R-tree against a brute-force list of boxes: random inserts,
// moves, removals and rectangle and segment queries must give the same sets,
// and the tree must keep its shape (fill, levels, covers) throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "Room/RTree.h"

namespace {

using Tree = RTree<int, int, float, 6, 2>;
using Rect = Tree::Rect;

std::vector<int> Found(const Tree& t, const Rect& r)
{
    std::vector<int> out;
    int32_t count = 0;
    t.Search(r, &count, [](int d, void* c) { return static_cast<std::vector<int>*>(c)->push_back(d), true; }, &out);
    EXPECT_EQ(count, static_cast<int32_t>(out.size()));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> FoundOnSegment(const Tree& t, float x1, float y1, float x2, float y2)
{
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    std::vector<int> out;
    int32_t count = 0;
    t.SearchSegment(x1, y1, x2 - x1, y2 - y1, &count,
                    [](int d, void* c) { return static_cast<std::vector<int>*>(c)->push_back(d), true; }, &out);
    std::sort(out.begin(), out.end());
    return out;
}

// Walks the tree: every non-root node holds 2..6 branches, levels fall by one
// per step down to leaves at 0, and every inner branch covers its child.
int CheckShape(const Tree::Node* n, bool isRoot, std::vector<int>& leaves)
{
    EXPECT_LE(n->count, 6);
    if (!isRoot) EXPECT_GE(n->count, 2);
    for (int i = 0; i < n->count; ++i) {
        const auto& b = n->branches[i];
        if (n->level == 0) {
            leaves.push_back(b.data);
            continue;
        }
        EXPECT_EQ(b.child->level, n->level - 1);
        const Rect c = Tree::Cover(b.child);
        EXPECT_TRUE(b.rect.minX <= c.minX && b.rect.minY <= c.minY && b.rect.maxX >= c.maxX && b.rect.maxY >= c.maxY);
        CheckShape(b.child, false, leaves);
    }
    return n->level;
}

// Whether the segment meets the closed rectangle, clipped exactly (in doubles).
bool SegmentMeets(double x1, double y1, double x2, double y2, double left, double top, double right, double bottom)
{
    double from = 0, to = 1;
    const double p[4] = {x1 - x2, x2 - x1, y1 - y2, y2 - y1};
    const double q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
        } else if (p[i] < 0) {
            from = std::max(from, q[i] / p[i]);
        } else {
            to = std::min(to, q[i] / p[i]);
        }
    }
    return from <= to;
}

TEST(InstanceTree, AgreesWithABruteForceListThroughRandomEdits)
{
    std::mt19937 rng(20261213);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Tree tree;
    std::map<int, Rect> model;
    int next = 0;
    auto randomBox = [&] {
        const int x = uni(-100, 1100), y = uni(-100, 1100);
        return Rect{x, y, x + uni(0, 60), y + uni(0, 60)};
    };
    for (int step = 0; step < 6000; ++step) {
        const int op = uni(0, 9);
        if (op < 4 || model.size() < 8) {
            const Rect r = randomBox();
            tree.Insert(r, next);
            model[next++] = r;
        } else if (op < 7) {
            auto it = std::next(model.begin(), uni(0, static_cast<int>(model.size()) - 1));
            ASSERT_FALSE(tree.Remove(it->second, it->first));
            const Rect r = randomBox();
            tree.Insert(r, it->first);
            it->second = r;
        } else if (op < 8) {
            auto it = std::next(model.begin(), uni(0, static_cast<int>(model.size()) - 1));
            ASSERT_FALSE(tree.Remove(it->second, it->first));
            model.erase(it);
        } else {
            ASSERT_TRUE(tree.Remove(randomBox(), next + 1000));  // never inserted
        }
        const Rect q = randomBox();
        std::vector<int> expected;
        for (const auto& [id, r] : model) {
            // Closed boxes: touching an edge counts.
            if (q.minX <= r.maxX && r.minX <= q.maxX && q.minY <= r.maxY && r.minY <= q.maxY) expected.push_back(id);
        }
        ASSERT_EQ(Found(tree, q), expected) << "step " << step;
        if (step % 500 == 0) {
            std::vector<int> leaves;
            CheckShape(tree.Root(), true, leaves);
            std::sort(leaves.begin(), leaves.end());
            std::vector<int> ids;
            for (const auto& [id, r] : model) ids.push_back(id);
            ASSERT_EQ(leaves, ids);
        }
    }
    // Segments: every box that holds a point of the segment well inside its
    // columns [min x, max x] and rows [min y, max y + 1) is found; every box
    // the segment passes more than 1.5 pixels from is not.
    for (int k = 0; k < 300; ++k) {
        const float x1 = static_cast<float>(uni(-100, 1100)), y1 = static_cast<float>(uni(-100, 1100));
        const float x2 = static_cast<float>(uni(-100, 1100)), y2 = static_cast<float>(uni(-100, 1100));
        const std::vector<int> hits = FoundOnSegment(tree, x1, y1, x2, y2);
        for (const auto& [id, r] : model) {
            bool crosses = false;
            for (int s = 0; s <= 400 && !crosses; ++s) {
                const double t = s / 400.0, px = x1 + (x2 - x1) * t, py = y1 + (y2 - y1) * t;
                crosses = px >= r.minX + 0.01 && px <= r.maxX - 0.01 && py >= r.minY + 0.01 && py <= r.maxY + 0.99;
            }
            if (crosses) EXPECT_TRUE(std::binary_search(hits.begin(), hits.end(), id)) << "segment " << k << " box " << id;
            if (!SegmentMeets(x1, y1, x2, y2, r.minX - 1.5, r.minY - 1.5, r.maxX + 2.5, r.maxY + 2.5)) {
                EXPECT_FALSE(std::binary_search(hits.begin(), hits.end(), id)) << "segment " << k << " box " << id;
            }
        }
    }
}

TEST(InstanceTree, SplitsRemovalsAndSearchesAtTheEdges)
{
    Tree tree;
    // Seven identical boxes: the seventh splits the leaf root into two of 2..5.
    for (int i = 0; i < 7; ++i) tree.Insert({0, 0, 10, 10}, i);
    ASSERT_EQ(tree.Root()->level, 1);
    ASSERT_EQ(tree.Root()->count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(tree.Root()->branches[i].child->count, 2);
        EXPECT_LE(tree.Root()->branches[i].child->count, 5);
    }
    // Absent data, or a stale rectangle that misses the stored one: not found.
    EXPECT_TRUE(tree.Remove({0, 0, 10, 10}, 99));
    EXPECT_TRUE(tree.Remove({50, 50, 60, 60}, 3));
    EXPECT_EQ(Found(tree, {0, 0, 10, 10}).size(), 7u);
    // A stale rectangle that overlaps the stored one but lies outside every
    // branch still finds it.
    EXPECT_FALSE(tree.Remove({5, 5, 20, 20}, 3));
    EXPECT_EQ(Found(tree, {0, 0, 10, 10}).size(), 6u);
    // Down to one entry: its leaf becomes the root again.
    for (int i : {0, 1, 2, 4, 5}) EXPECT_FALSE(tree.Remove({0, 0, 10, 10}, i));
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(Found(tree, {10, 10, 20, 20}), std::vector<int>{6});  // touching an edge counts
    EXPECT_TRUE(Found(tree, {11, 0, 20, 20}).empty());

    tree.Insert({20, 0, 30, 10}, 7);
    int32_t count = 0;
    EXPECT_FALSE(tree.Search({0, 0, 30, 10}, &count, [](int, void*) { return false; }, nullptr));
    EXPECT_EQ(count, 1);
    // A vertical segment finds the boxes whose columns hold its x.
    EXPECT_EQ(FoundOnSegment(tree, 25, -5, 25, 50), std::vector<int>{7});
    EXPECT_EQ(FoundOnSegment(tree, 10, -5, 10, 50), std::vector<int>{6});
}

} // namespace
