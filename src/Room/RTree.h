// The R-tree of instance bounding boxes: a Guttman tree over inclusive integer
// rectangles with the quadratic split, nodes drawn from a pooled free list.
// Searches by rectangle and by segment walk branches in index order, so the
// order of hits is fixed by the order of insertions and removals.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

template <typename Data, typename Coord, typename Area, int MaxEntries, int MinFill>
class RTree {
public:
    struct Rect {
        Coord minX, minY, maxX, maxY;  // inclusive, normalised
    };
    struct Node;
    // Inner nodes use child, leaves data: one slot keeps a node at 152 bytes,
    // which matters once the tree outgrows the cache.
    struct Branch {
        Rect rect;
        union {
            Node* child;
            Data data;
        };
    };
    struct Node {
        int32_t count;
        int32_t level;  // 0: leaf
        Branch branches[MaxEntries];
        bool IsLeaf() const { return level == 0; }
    };
    static_assert(std::is_trivially_copyable_v<Data>, "leaf data shares its slot with the child pointer");
    // Returns false to stop the search.
    using Callback = bool (*)(Data data, void* context);

    explicit RTree(int32_t reserve = 1024) : m_perBlock(reserve > 0 ? reserve : 1)
    {
        NewBlock();
        m_root = AllocNode();
        m_root->level = 0;
    }
    virtual ~RTree() = default;
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    Node* Root() const { return m_root; }

    void Insert(const Rect& r, Data data, int32_t level = 0)
    {
        Branch b;
        b.rect = r;
        b.data = data;
        InsertBranch(b, level);
    }

    // True when the data was not found under the rectangle. Data is held at
    // most once (the collision code files an instance once), so the one entry
    // that can match is looked for first only down branches that contain the
    // rectangle, where an up-to-date box always lies; only a stale box needs
    // the walk over every overlapping branch. Either walk finds the same entry.
    bool Remove(const Rect& r, Data data)
    {
        // At most one node per level dissolves, so the list needs no heap.
        Dissolved dissolved;
        if (RemoveFromSubtree<true>(r, data, m_root, dissolved) &&
            RemoveFromSubtree<false>(r, data, m_root, dissolved))
            return true;
        // Nearest the root first: those were dissolved last.
        for (int32_t k = dissolved.count - 1; k >= 0; --k) {
            Node* n = dissolved.nodes[k];
            for (int32_t i = 0; i < n->count; ++i) InsertBranch(n->branches[i], n->level);
            Release(n);
        }
        if (m_root->count == 1 && !m_root->IsLeaf()) {
            Node* child = m_root->branches[0].child;
            Release(m_root);
            m_root = child;
        }
        return false;
    }

    // Every leaf entry whose rectangle overlaps r, in branch order; found
    // counts the entries reported. False when the callback stopped it.
    bool Search(const Rect& r, int32_t* found, Callback callback, void* context) const
    {
        if (m_root->IsLeaf()) return SearchLeaf(m_root, r, found, callback, context);
        // Depth first in branch order without recursion: children are pushed
        // last-first so that they come off the stack first-first.
        const Node* stack[kStackSize];
        int32_t top = 0;
        stack[top++] = m_root;
        while (top > 0) {
            const Node* n = stack[--top];
            if (n->IsLeaf()) {
                if (!SearchLeaf(n, r, found, callback, context)) return false;
                continue;
            }
            for (int32_t i = n->count - 1; i >= 0; --i) {
                if (Overlap(r, n->branches[i].rect)) stack[top++] = n->branches[i].child;
            }
        }
        return true;
    }

    // The segment from (x1, y1) along (dx, dy), dx >= 0.
    bool SearchSegment(float x1, float y1, float dx, float dy, int32_t* found, Callback callback, void* context) const
    {
        return SegmentNode(m_root, x1, y1, dx, dy, found, callback, context);
    }

    static bool Overlap(const Rect& a, const Rect& b)
    {
        return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
    }
    static Area AreaOf(const Rect& r)
    {
        return (static_cast<Area>(r.maxX) - static_cast<Area>(r.minX)) *
               (static_cast<Area>(r.maxY) - static_cast<Area>(r.minY));
    }
    static Rect Combine(const Rect& a, const Rect& b)
    {
        return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
                a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
    }
    static Rect Cover(const Node* n)
    {
        Rect r = n->branches[0].rect;
        for (int32_t i = 1; i < n->count; ++i) r = Combine(r, n->branches[i].rect);
        return r;
    }

private:
    static constexpr int32_t kBuffer = MaxEntries + 1;

    // A tree of 2^31 entries is at most 31 levels high; each level leaves at
    // most MaxEntries - 1 siblings on the stack.
    static constexpr int32_t kMaxLevels = 40;
    static constexpr int32_t kStackSize = kMaxLevels * MaxEntries;
    struct Dissolved {
        Node* nodes[kMaxLevels];
        int32_t count = 0;
    };

    void NewBlock()
    {
        // Value-initialised: a fresh block is zero-filled.
        m_blocks.push_back(std::make_unique<Node[]>(static_cast<size_t>(m_perBlock)));
        m_usedInLast = 0;
    }
    Node* AllocNode()
    {
        Node* n;
        if (m_free) {
            // A released node's first branch holds the link to the next one.
            n = m_free;
            m_free = n->branches[0].child;
        } else {
            if (m_usedInLast == m_perBlock) NewBlock();
            n = &m_blocks.back()[static_cast<size_t>(m_usedInLast++)];
        }
        n->count = 0;
        n->level = -1;
        return n;
    }
    void Release(Node* n)
    {
        n->branches[0].child = m_free;
        m_free = n;
    }

    void InsertBranch(const Branch& b, int32_t level)
    {
        Node* sibling = nullptr;
        if (!InsertIntoSubtree(b, m_root, &sibling, level)) return;
        Node* root = AllocNode();
        root->level = m_root->level + 1;
        root->branches[0].rect = Cover(m_root);
        root->branches[0].child = m_root;
        root->branches[1].rect = Cover(sibling);
        root->branches[1].child = sibling;
        root->count = 2;
        m_root = root;
    }

    bool InsertIntoSubtree(const Branch& b, Node* n, Node** sibling, int32_t level)
    {
        if (n->level > level) {
            int32_t best = 0;
            Area bestGrowth = 0, bestArea = 0;
            for (int32_t i = 0; i < n->count; ++i) {
                const Area area = AreaOf(n->branches[i].rect);
                const Area growth = AreaOf(Combine(b.rect, n->branches[i].rect)) - area;
                if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
                    best = i;
                    bestGrowth = growth;
                    bestArea = area;
                }
            }
            Branch& chosen = n->branches[best];
            Node* childSibling = nullptr;
            if (!InsertIntoSubtree(b, chosen.child, &childSibling, level)) {
                chosen.rect = Combine(b.rect, chosen.rect);
                return false;
            }
            chosen.rect = Cover(chosen.child);
            Branch added;
            added.rect = Cover(childSibling);
            added.child = childSibling;
            return AddBranch(added, n, sibling);
        }
        if (n->level == level) return AddBranch(b, n, sibling);
        return false;
    }

    bool AddBranch(const Branch& b, Node* n, Node** sibling)
    {
        if (n->count < MaxEntries) {
            n->branches[n->count++] = b;
            return false;
        }
        Branch buffer[kBuffer];
        for (int32_t i = 0; i < MaxEntries; ++i) buffer[i] = n->branches[i];
        buffer[MaxEntries] = b;
        int32_t group[kBuffer];
        Partition(buffer, group);
        Node* s = AllocNode();
        s->level = n->level;
        n->count = 0;
        for (int32_t i = 0; i < kBuffer; ++i) {
            Node* to = group[i] == 0 ? n : s;
            to->branches[to->count++] = buffer[i];
        }
        *sibling = s;
        return true;
    }

    void Partition(const Branch* e, int32_t* group) const
    {
        constexpr int32_t kMaxGroup = kBuffer - MinFill;
        Area area[kBuffer];
        Rect all = e[0].rect;
        for (int32_t i = 0; i < kBuffer; ++i) {
            group[i] = -1;
            area[i] = AreaOf(e[i].rect);
            all = Combine(all, e[i].rect);
        }
        int32_t count[2] = {0, 0};
        Rect cover[2] = {};
        Area coverArea[2] = {0, 0};
        auto assign = [&](int32_t i, int32_t g) {
            group[i] = g;
            cover[g] = count[g] == 0 ? e[i].rect : Combine(cover[g], e[i].rect);
            coverArea[g] = AreaOf(cover[g]);
            ++count[g];
        };
        Area worst = -1 - AreaOf(all);
        int32_t seedA = -1, seedB = -1;
        for (int32_t a = 0; a < kBuffer - 1; ++a) {
            for (int32_t b = a + 1; b < kBuffer; ++b) {
                const Area waste = AreaOf(Combine(e[a].rect, e[b].rect)) - area[a] - area[b];
                if (waste > worst || (seedA < 0 && waste == worst)) {
                    worst = waste;
                    seedA = a;
                    seedB = b;
                }
            }
        }
        assign(seedA, 0);
        assign(seedB, 1);
        while (count[0] + count[1] < kBuffer && count[0] < kMaxGroup && count[1] < kMaxGroup) {
            Area biggest = -1;
            int32_t choice = -1, choiceGroup = 0;
            for (int32_t i = 0; i < kBuffer; ++i) {
                if (group[i] >= 0) continue;
                const Area g0 = AreaOf(Combine(e[i].rect, cover[0])) - coverArea[0];
                const Area g1 = AreaOf(Combine(e[i].rect, cover[1])) - coverArea[1];
                Area diff = g1 - g0;
                int32_t preferred = 0;
                if (!(diff >= 0)) {
                    preferred = 1;
                    diff = -diff;
                }
                if (diff > biggest || (diff == biggest && choice >= 0 && count[preferred] < count[choiceGroup])) {
                    biggest = diff;
                    choice = i;
                    choiceGroup = preferred;
                }
            }
            assign(choice, choiceGroup);
        }
        const int32_t rest = count[0] >= kMaxGroup ? 1 : 0;
        for (int32_t i = 0; i < kBuffer; ++i) {
            if (group[i] < 0) assign(i, rest);
        }
    }

    static bool Contains(const Rect& outer, const Rect& r)
    {
        return outer.minX <= r.minX && outer.minY <= r.minY && r.maxX <= outer.maxX && r.maxY <= outer.maxY;
    }

    template <bool Containing>
    bool RemoveFromSubtree(const Rect& r, Data data, Node* n, Dissolved& dissolved)
    {
        if (!n->IsLeaf()) {
            for (int32_t i = 0; i < n->count; ++i) {
                if (Containing ? !Contains(n->branches[i].rect, r) : !Overlap(r, n->branches[i].rect)) continue;
                Node* child = n->branches[i].child;
                if (RemoveFromSubtree<Containing>(r, data, child, dissolved)) continue;
                if (child->count >= MinFill) {
                    n->branches[i].rect = Cover(child);
                } else {
                    dissolved.nodes[dissolved.count++] = child;
                    Disconnect(n, i);
                }
                return false;
            }
            return true;
        }
        for (int32_t i = 0; i < n->count; ++i) {
            if (n->branches[i].data == data) {
                Disconnect(n, i);
                return false;
            }
        }
        return true;
    }

    static void Disconnect(Node* n, int32_t i) { n->branches[i] = n->branches[--n->count]; }

    static bool SearchLeaf(const Node* n, const Rect& r, int32_t* found, Callback cb, void* ctx)
    {
        // The count is read again after each callback.
        for (int32_t i = 0; i < n->count; ++i) {
            if (!Overlap(r, n->branches[i].rect)) continue;
            ++*found;
            if (cb && !cb(n->branches[i].data, ctx)) return false;
        }
        return true;
    }

    static bool SegmentHits(const Rect& b, float x1, float y1, float x2, float y2)
    {
        const float minX = static_cast<float>(b.minX), maxX = static_cast<float>(b.maxX);
        const float minY = static_cast<float>(b.minY), maxY = static_cast<float>(b.maxY);
        if (x1 >= maxX + 1 || minX > x2 || (y1 < y2 ? y1 : y2) >= maxY + 1 || minY > (y1 > y2 ? y1 : y2)) return false;
        float xa = x1, ya = y1;
        if (minX > x1) {
            ya = y1 + (y2 - y1) * (minX - x1) / (x2 - x1);
            xa = minX;
        }
        const float yb = x2 > maxX ? y2 + (y2 - ya) * (maxX - x2) / (x2 - xa) : y2;
        return !((ya < minY && yb < minY) || (ya >= maxY + 1 && yb >= maxY + 1));
    }

    static bool SegmentNode(const Node* n, float x1, float y1, float dx, float dy, int32_t* found, Callback cb,
                            void* ctx)
    {
        const float x2 = x1 + dx, y2 = y1 + dy;
        for (int32_t i = 0; i < n->count; ++i) {
            if (!SegmentHits(n->branches[i].rect, x1, y1, x2, y2)) continue;
            if (!n->IsLeaf()) {
                if (!SegmentNode(n->branches[i].child, x1, y1, dx, dy, found, cb, ctx)) return false;
                continue;
            }
            ++*found;
            if (cb && !cb(n->branches[i].data, ctx)) return false;
        }
        return true;
    }

    int32_t m_perBlock;
    std::vector<std::unique_ptr<Node[]>> m_blocks;
    int32_t m_usedInLast = 0;
    Node* m_free = nullptr;
    Node* m_root = nullptr;
};

class CInstance;
using InstanceTree = RTree<CInstance*, int, float, 6, 2>;
