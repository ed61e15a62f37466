// The runner's own particle system of a physics world: particles with flags,
// colour and a category, groups kept as contiguous ranges in a slot table,
// bonds (pairs and triangles) between particles, the step that moves them
// as their flags say, and the particle data written into buffers. Metres
// inside, as the bodies.
#pragma once
#include <cstdint>
#include <vector>

#include <box2d/box2d.h>

namespace Buffers {
class IBuffer;
}

// Particle flags: the bit values scripts pass, kept unchanged. A particle
// with none of them is water, the plain pressure fluid.
inline constexpr uint32_t kParticleZombie = 1u << 1;          // destroyed; removed at the next step
inline constexpr uint32_t kParticleWall = 1u << 2;            // never moves
inline constexpr uint32_t kParticleSpring = 1u << 3;          // bonded pairs keep their distance
inline constexpr uint32_t kParticleElastic = 1u << 4;         // bonded triangles keep their shape
inline constexpr uint32_t kParticleViscous = 1u << 5;         // neighbours' relative motion is damped
inline constexpr uint32_t kParticlePowder = 1u << 6;          // no pressure: pushed apart only when crowded
inline constexpr uint32_t kParticleTensile = 1u << 7;         // surface tension holds drops together
inline constexpr uint32_t kParticleColourMixing = 1u << 8;    // colours blend with mixing neighbours
// The runner sets no destruction listener: kept and read back only.
inline constexpr uint32_t kParticleDestructionListener = 1u << 9;
inline constexpr uint32_t kParticleBarrier = 1u << 10;        // other groups cannot pass between barrier neighbours
inline constexpr uint32_t kParticleStaticPressure = 1u << 11; // pressure solved over the neighbourhood
inline constexpr uint32_t kParticleReactive = 1u << 12;       // bonds with what it touches, once
inline constexpr uint32_t kParticleRepulsive = 1u << 13;      // pushes other groups' particles away
// Contact listener and filter bits: the runner's listener and filter leave
// particle contacts to the defaults (every contact made, none reported), so
// these are kept and read back only.
inline constexpr uint32_t kParticleFixtureContactListener = 1u << 14;
inline constexpr uint32_t kParticleParticleContactListener = 1u << 15;
inline constexpr uint32_t kParticleFixtureContactFilter = 1u << 16;
inline constexpr uint32_t kParticleParticleContactFilter = 1u << 17;

// Group flags, as scripts pass them.
inline constexpr uint32_t kGroupSolid = 1u << 0;            // other groups do not overlap it
inline constexpr uint32_t kGroupRigid = 1u << 1;            // moves as one body; its transform follows
inline constexpr uint32_t kGroupCanBeEmpty = 1u << 2;       // kept when its last particle goes
inline constexpr uint32_t kGroupWillBeDestroyed = 1u << 3;  // dissolved at the next step; its particles stay
inline constexpr uint32_t kGroupNeedsUpdateDepth = 1u << 4;  // kept: the step keeps no depths

struct ParticleGroupDef {
    uint32_t flags = 0, groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 velocity{0, 0};
    float angularVelocity = 0;
    uint32_t colour = 0;  // red low, alpha high
    float strength = 1;
    int32_t category = 0;
    enum class Shape { Unset, Circle, Box, Polygon } shape = Shape::Unset;
    float radius = 0, halfWidth = 0, halfHeight = 0;
    std::vector<b2Vec2> points;
};

// Particles sorted into square cells, with their positions copied beside
// them in that order. Cells are numbered row by row over the particles'
// extent when that takes no more cells than a few per particle, so that
// neighbouring cells lie near each other in memory; particles spread further
// apart are found through a hash of the cell instead, where a collision only
// adds entries that the cell check drops.
class ParticleGrid {
public:
    void Build(const b2Vec2* pos, int32_t n, float cell);
    int32_t CellOf(float v) const;

    // Calls f(i) for each particle in cell (cx, cy).
    template <typename F>
    void ForCell(int32_t cx, int32_t cy, F f) const
    {
        int32_t k, end;
        const uint64_t key = Key(cx, cy);
        if (!Range(cx, cy, &k, &end)) return;
        for (; k < end; ++k) {
            if (m_dense || m_key[static_cast<size_t>(k)] == key) f(order[static_cast<size_t>(k)]);
        }
    }

    // Calls f(ka, kb, r, r2) for every two particles closer than reach (at
    // most a cell) with their entries (places in order and sorted), the
    // vector r from a to b and its squared length, once a pair: each cell
    // meets itself and four of its neighbours, the other four meet it.
    template <typename F>
    void ForEachPairWithin(float reach, F f) const
    {
        const float reach2 = reach * reach;
        auto test = [&](int32_t ka, int32_t kb) {
            const b2Vec2 r = sorted[static_cast<size_t>(kb)] - sorted[static_cast<size_t>(ka)];
            const float r2 = r.x * r.x + r.y * r.y;
            if (r2 < reach2) f(ka, kb, r, r2);
        };
        if (m_dense) {
            // Numbered row by row, a cell and the one to its right hold one
            // run of entries, and so do the three cells below them.
            for (int32_t cy = 0; cy < m_height; ++cy) {
                for (int32_t cx = 0; cx < m_width; ++cx) {
                    const int32_t c = cy * m_width + cx;
                    const int32_t begin = m_start[static_cast<size_t>(c)], end = m_start[static_cast<size_t>(c) + 1];
                    if (begin == end) continue;
                    const bool right = cx + 1 < m_width;
                    const int32_t sideEnd = m_start[static_cast<size_t>(c + (right ? 2 : 1))];
                    int32_t below = 0, belowEnd = 0;
                    if (cy + 1 < m_height) {
                        below = m_start[static_cast<size_t>(c + m_width - (cx > 0 ? 1 : 0))];
                        belowEnd = m_start[static_cast<size_t>(c + m_width + (right ? 2 : 1))];
                    }
                    for (int32_t ka = begin; ka < end; ++ka) {
                        for (int32_t kb = ka + 1; kb < sideEnd; ++kb) test(ka, kb);
                        for (int32_t kb = below; kb < belowEnd; ++kb) test(ka, kb);
                    }
                }
            }
            return;
        }
        const int32_t n = static_cast<int32_t>(order.size());
        auto with = [&](int32_t ka, int32_t cx, int32_t cy) {
            const uint64_t key = Key(cx, cy);
            const uint32_t slot = Slot(cx, cy);
            for (int32_t k = m_start[slot], end = m_start[slot + 1]; k < end; ++k) {
                if (m_key[static_cast<size_t>(k)] == key) test(ka, k);
            }
        };
        for (int32_t ka = 0; ka < n; ++ka) {
            const int32_t cx = m_cellX[static_cast<size_t>(ka)], cy = m_cellY[static_cast<size_t>(ka)];
            const uint32_t slot = Slot(cx, cy);
            for (int32_t k = ka + 1, end = m_start[slot + 1]; k < end; ++k) {
                if (m_key[static_cast<size_t>(k)] == m_key[static_cast<size_t>(ka)]) test(ka, k);
            }
            with(ka, cx + 1, cy);
            with(ka, cx - 1, cy + 1);
            with(ka, cx, cy + 1);
            with(ka, cx + 1, cy + 1);
        }
    }

    std::vector<int32_t> order;   // particles by cell, in index order within one
    std::vector<b2Vec2> sorted;   // their positions, in the same order

private:
    static uint64_t Key(int32_t cx, int32_t cy)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cy);
    }
    uint32_t Slot(int32_t cx, int32_t cy) const
    {
        if (m_dense) return static_cast<uint32_t>((cy - m_y0) * m_width + (cx - m_x0));
        return ((static_cast<uint32_t>(cx) * 73856093u) ^ (static_cast<uint32_t>(cy) * 19349663u)) & m_mask;
    }
    // The entries [*k, *end) that may hold cell (cx, cy); false for a cell
    // outside the dense extent.
    bool Range(int32_t cx, int32_t cy, int32_t* k, int32_t* end) const
    {
        if (m_dense && (cx < m_x0 || cx >= m_x0 + m_width || cy < m_y0 || cy >= m_y0 + m_height)) return false;
        const uint32_t s = Slot(cx, cy);
        *k = m_start[s];
        *end = m_start[s + 1];
        return true;
    }

    float m_inv = 1;
    bool m_dense = true;
    int32_t m_x0 = 0, m_y0 = 0, m_width = 0, m_height = 0;
    uint32_t m_mask = 0;
    std::vector<int32_t> m_start;   // per slot: its first entry; one more at the end
    std::vector<int32_t> m_cellX, m_cellY;  // hashed: each entry's cell
    std::vector<uint64_t> m_key;    // hashed: each entry's cell as one key
    std::vector<uint32_t> m_slotOf; // scratch: each particle's slot
    std::vector<int32_t> m_cursor;  // scratch: where each slot fills
};

class PhysicsParticleSystem {
public:
    struct Group {
        int32_t first = 0, count = 0;
        uint32_t groupFlags = 0;
        float strength = 1;  // of the bonds it makes
        b2Vec2 position{0, 0};
        float angle = 0;
        bool live = false;
    };
    // Bonds made when a group is made or joined, or by a reactive particle:
    // a pair of spring particles and its rest length, a triangle of elastic
    // particles and its rest shape about its centre; each with the strength
    // of the group that made it.
    struct Pair {
        int32_t a, b;
        float length, strength;
    };
    struct Triad {
        int32_t a, b, c;
        b2Vec2 pa, pb, pc;
        float strength;
    };
    // Two particles closer than a diameter: the weight 1 - distance/diameter,
    // the unit vector from a to b and both particles' flags.
    struct Contact {
        int32_t a, b;
        float w;
        b2Vec2 n;
        uint32_t flags;
    };

    int32_t Create(uint32_t flags, uint32_t colour, int32_t category, b2Vec2 p, b2Vec2 v);
    // Marks a particle destroyed; false for an index out of range.
    bool Destroy(int32_t index);
    int32_t DestroyInShape(const b2Shape& shape, const b2Transform& xf);
    // The slot of the new group, or -1 when its shape holds no particle
    // (unless the group may be empty).
    int32_t CreateGroup(const ParticleGroupDef& def);
    const Group* GroupAt(int32_t slot) const;
    bool DestroyGroup(int32_t slot);
    bool JoinGroups(int32_t a, int32_t b);
    void SetGroupFlags(int32_t slot, uint32_t groupFlags);
    // One sub-step under the world's gravity; particles meet the world's
    // fixtures (sensors aside) and push the dynamic bodies they hit.
    void Step(float dt, b2World& world);

    int32_t Count() const { return static_cast<int32_t>(pos.size()); }
    float ParticleMass() const;
    // Group mass properties (metres, kilograms).
    float GroupMass(const Group& g) const;
    b2Vec2 GroupCentre(const Group& g) const;
    b2Vec2 GroupVelocity(const Group& g) const;
    float GroupInertia(const Group& g) const;
    float GroupAngularVelocity(const Group& g) const;

    // Writes particles [start, end) into buffer with the data flags; the
    // buffer's position is left as it was. Nothing for a bad range.
    void WriteData(Buffers::IBuffer* buffer, uint32_t dataFlags, int32_t start, int32_t end, float k) const;

    std::vector<b2Vec2> pos, vel;
    std::vector<uint32_t> flags, colour;
    std::vector<int32_t> category, group;
    std::vector<Group> groups;  // the script's slots
    std::vector<Pair> pairs;
    std::vector<Triad> triads;
    int32_t maxCount = 0;  // 0: no limit
    float radius = 1, density = 1, damping = 1, gravityScale = 1;

private:
    // Which bonds a bonding pass makes among particles [first, end): all of
    // a new group's; a joined group's that span both former groups (split:
    // the first particle of the later one); or those of reactive particles
    // with other groups.
    enum class BondRule { Group, Join, Reactive };
    void MakeBonds(int32_t first, int32_t end, int32_t split, BondRule rule);
    float BondStrength(int32_t i) const;
    void DissolveMarkedGroups();
    void RemoveZombies();
    void Remap(const std::vector<int32_t>& to);
    bool SameRigidGroup(int32_t a, int32_t b) const;
    bool InRigidGroup(int32_t i) const;

    // The step's parts, in the order they run.
    int32_t SubSteps(float dt, b2Vec2 gravity) const;
    void SubStep(float dt, b2World& world, uint32_t all, bool first);
    void ApplyGravity(b2Vec2 g);
    void FindContacts();
    void SolveViscous();
    void SolvePowder(float u);
    void SolveTensile(float u);
    void SolveBetweenGroups(float u, uint32_t all);
    void SolveSprings(float dt);
    void SolveElastic(float dt);
    void MixColours();
    void SolvePressure(float u, uint32_t all);
    void SolveStaticPressure();
    void LimitVelocity(float u);
    void SolveBarrier(float dt);
    void Integrate(float dt, uint32_t all);
    void SolveRigid(float dt);
    void CollideWithBodies(b2World& world, float dt);

    ParticleGrid m_grid;
    std::vector<Contact> m_contacts;
    std::vector<float> m_weight, m_pressure, m_scratch;
    std::vector<b2Vec2> m_pull;
    b2AABB m_extent;  // the particles' box after the move
    bool m_anyRigid = false, m_anySolid = false;
};
