// The particle system's storage: particles by field, groups as contiguous
// ranges (kept so by removing destroyed particles in order and by moving a
// joined group next to its partner), the bonds that spring and elastic
// particles make, group mass properties and the particle data buffers read.
// A group whose particles are all gone leaves its slot empty unless it may
// be empty; no slot ever names a group that no longer exists.
#include "Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "Buffer/IBuffer.h"
#include "Code/Code_Value.h"
#include "Physics/Physics_World.h"

namespace {
// Particles of a group sit on a square lattice this many diameters apart,
// which is also the spacing at which water is at rest.
constexpr float kStride = 0.75f;
// Bonds join particles closer than this many diameters: a lattice square's
// sides and diagonals, so that bonded groups resist shear as well as
// stretch.
constexpr float kBondReach = 1.5f * kStride;
} // namespace

int32_t PhysicsParticleSystem::Create(uint32_t f, uint32_t c, int32_t cat, b2Vec2 p, b2Vec2 v)
{
    if (maxCount > 0 && Count() >= maxCount) return -1;
    pos.push_back(p);
    vel.push_back(v);
    flags.push_back(f);
    colour.push_back(c);
    category.push_back(cat);
    group.push_back(-1);
    return Count() - 1;
}

bool PhysicsParticleSystem::Destroy(int32_t index)
{
    if (index < 0 || index >= Count()) return false;
    flags[index] |= kParticleZombie;
    return true;
}

int32_t PhysicsParticleSystem::DestroyInShape(const b2Shape& shape, const b2Transform& xf)
{
    int32_t n = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        if (!(flags[i] & kParticleZombie) && shape.TestPoint(xf, pos[i])) {
            flags[i] |= kParticleZombie;
            ++n;
        }
    }
    return n;
}

float PhysicsParticleSystem::ParticleMass() const
{
    const float stride = kStride * 2 * radius;
    return density * stride * stride;
}

int32_t PhysicsParticleSystem::CreateGroup(const ParticleGroupDef& def)
{
    // The shape in the group's own frame, filled on the lattice.
    b2PolygonShape polygon;
    b2CircleShape circle;
    const b2Shape* shape = nullptr;
    switch (def.shape) {
    case ParticleGroupDef::Shape::Circle:
        circle.m_radius = def.radius;
        shape = &circle;
        break;
    case ParticleGroupDef::Shape::Box:
        polygon.SetAsBox(def.halfWidth, def.halfHeight);
        shape = &polygon;
        break;
    case ParticleGroupDef::Shape::Polygon: {
        float area2 = 0;
        const size_t n = def.points.size();
        for (size_t i = 0; i < n; ++i) area2 += b2Cross(def.points[i], def.points[(i + 1) % n]);
        if (n < 3 || !(std::fabs(area2) > 1e-6f) || !(Physics_PolygonHullArea2(def.points.data(), n) > 1e-6f)) return -1;
        polygon.Set(def.points.data(), static_cast<int32>(n));
        shape = &polygon;
        break;
    }
    default: return -1;
    }
    b2AABB box;
    const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
    shape->ComputeAABB(&box, identity, 0);
    const float stride = kStride * 2 * radius;
    if (!(stride > 0)) return -1;
    // A bound on the lattice, so that a huge shape cannot ask for more
    // particles than memory holds.
    const double cells = std::ceil((box.upperBound.x - box.lowerBound.x) / stride + 1) *
                         std::ceil((box.upperBound.y - box.lowerBound.y) / stride + 1);
    if (!(cells <= 4e6)) return -1;
    const b2Transform xf(def.position, b2Rot(def.angle));
    Group g;
    g.first = Count();
    g.groupFlags = def.groupFlags;
    g.strength = def.strength;
    g.position = def.position;
    g.angle = def.angle;
    g.live = true;
    int32_t slot = -1;
    for (size_t k = 0; k < groups.size(); ++k) {
        if (!groups[k].live) {
            slot = static_cast<int32_t>(k);
            break;
        }
    }
    if (slot < 0) {
        const size_t n = groups.size();
        groups.resize(std::max(n + 1, (n * 3 + 3) / 2));
        slot = static_cast<int32_t>(n);
    }
    for (float y = std::floor(box.lowerBound.y / stride) * stride; y < box.upperBound.y; y += stride) {
        for (float x = std::floor(box.lowerBound.x / stride) * stride; x < box.upperBound.x; x += stride) {
            const b2Vec2 local(x, y);
            if (!shape->TestPoint(identity, local)) continue;
            const b2Vec2 p = b2Mul(xf, local);
            // The group turns as a whole: v + w x r.
            const b2Vec2 r = p - def.position;
            const b2Vec2 v = def.velocity + b2Cross(def.angularVelocity, r);
            const int32_t i = Create(def.flags, def.colour, def.category, p, v);
            if (i < 0) break;
            group[i] = slot;
        }
    }
    g.count = Count() - g.first;
    if (g.count == 0 && !(g.groupFlags & kGroupCanBeEmpty)) return -1;
    groups[slot] = g;
    if (def.flags & (kParticleSpring | kParticleElastic)) MakeBonds(g.first, g.first + g.count, 0, BondRule::Group);
    return slot;
}

const PhysicsParticleSystem::Group* PhysicsParticleSystem::GroupAt(int32_t slot) const
{
    if (slot < 0 || slot >= static_cast<int32_t>(groups.size()) || !groups[slot].live) return nullptr;
    return &groups[slot];
}

bool PhysicsParticleSystem::DestroyGroup(int32_t slot)
{
    const Group* g = GroupAt(slot);
    if (!g) return false;
    for (int32_t i = g->first; i < g->first + g->count; ++i) {
        flags[i] |= kParticleZombie;
        group[i] = -1;
    }
    groups[slot].live = false;
    return true;
}

void PhysicsParticleSystem::SetGroupFlags(int32_t slot, uint32_t groupFlags)
{
    if (GroupAt(slot)) groups[static_cast<size_t>(slot)].groupFlags = groupFlags;
}

bool PhysicsParticleSystem::JoinGroups(int32_t a, int32_t b)
{
    if (a == b || !GroupAt(a) || !GroupAt(b)) return false;
    Group& ga = groups[a];
    Group& gb = groups[b];
    if (ga.count == 0) ga.first = gb.first;
    // Moves b's range to follow a's, keeping every other range contiguous.
    std::vector<int32_t> order(Count());
    std::iota(order.begin(), order.end(), 0);
    const int32_t aEnd = ga.first + ga.count;
    if (gb.first >= aEnd) {
        std::rotate(order.begin() + aEnd, order.begin() + gb.first, order.begin() + gb.first + gb.count);
    } else {
        std::rotate(order.begin() + gb.first, order.begin() + gb.first + gb.count, order.begin() + aEnd);
    }
    auto permute = [&](auto& v) {
        auto copy = v;
        for (size_t i = 0; i < order.size(); ++i) v[i] = copy[order[i]];
    };
    permute(pos);
    permute(vel);
    permute(flags);
    permute(colour);
    permute(category);
    permute(group);
    std::vector<int32_t> to(order.size());
    for (size_t i = 0; i < order.size(); ++i) to[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
    Remap(to);
    for (int32_t& s : group) {
        if (s == b) s = a;
    }
    const int32_t joinedCount = gb.count;
    gb.live = false;
    // Every range follows from the particles' group marks.
    for (Group& g : groups) g.count = 0;
    for (int32_t i = Count() - 1; i >= 0; --i) {
        if (group[i] < 0) continue;
        Group& g = groups[group[i]];
        g.first = i;
        ++g.count;
    }
    const int32_t end = ga.first + ga.count;
    MakeBonds(ga.first, end, end - joinedCount, BondRule::Join);
    return true;
}

bool PhysicsParticleSystem::InRigidGroup(int32_t i) const
{
    const int32_t g = group[static_cast<size_t>(i)];
    return g >= 0 && (groups[static_cast<size_t>(g)].groupFlags & kGroupRigid) != 0;
}

bool PhysicsParticleSystem::SameRigidGroup(int32_t a, int32_t b) const
{
    return group[static_cast<size_t>(a)] == group[static_cast<size_t>(b)] && InRigidGroup(a);
}

float PhysicsParticleSystem::BondStrength(int32_t i) const
{
    const int32_t g = group[static_cast<size_t>(i)];
    return g >= 0 ? groups[static_cast<size_t>(g)].strength : 1.0f;
}

// Bonds between particles closer than the bond reach: pairs where one of the
// two is a spring particle, triangles whose three sides are all within reach
// where one of the three is elastic. Each keeps the shape it has now as its
// rest shape.
void PhysicsParticleSystem::MakeBonds(int32_t first, int32_t end, int32_t split, BondRule rule)
{
    const int32_t n = end - first;
    if (n < 2) return;
    const float reach = kBondReach * 2 * radius;
    const float reach2 = reach * reach;
    ParticleGrid grid;
    grid.Build(pos.data() + first, n, reach);
    // Bonds already there are not made twice by a reactive particle.
    std::unordered_set<uint64_t> pairSeen;
    std::unordered_set<uint64_t> triadSeen;
    auto pairKey = [](int32_t a, int32_t b) { return (static_cast<uint64_t>(std::min(a, b)) << 32) | static_cast<uint32_t>(std::max(a, b)); };
    auto triadKey = [](int32_t a, int32_t b, int32_t c) {
        int32_t v[3] = {a, b, c};
        std::sort(v, v + 3);
        // A hash, not an identity: a rare collision only skips one triangle.
        return (static_cast<uint64_t>(v[0]) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(v[1]) * 0xC2B2AE3D27D4EB4Full) ^
               static_cast<uint64_t>(v[2]);
    };
    if (rule == BondRule::Reactive) {
        for (const Pair& p : pairs) pairSeen.insert(pairKey(p.a, p.b));
        for (const Triad& t : triads) triadSeen.insert(triadKey(t.a, t.b, t.c));
    }
    auto keep = [&](std::initializer_list<int32_t> ids) {
        switch (rule) {
        case BondRule::Group: return true;
        case BondRule::Join: {
            bool before = false, after = false;
            for (int32_t i : ids) (i < split ? before : after) = true;
            return before && after;
        }
        case BondRule::Reactive: {
            bool reactive = false, mixed = false;
            const int32_t g0 = group[static_cast<size_t>(*ids.begin())];
            for (int32_t i : ids) {
                reactive |= (flags[static_cast<size_t>(i)] & kParticleReactive) != 0;
                mixed |= group[static_cast<size_t>(i)] != g0;
            }
            return reactive && mixed;
        }
        }
        return false;
    };
    std::vector<int32_t> near;
    for (int32_t i = first; i < end; ++i) {
        if (flags[i] & kParticleZombie) continue;
        // The neighbours after i within reach.
        near.clear();
        const int32_t cx = grid.CellOf(pos[i].x), cy = grid.CellOf(pos[i].y);
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                grid.ForCell(cx + dx, cy + dy, [&](int32_t local) {
                    const int32_t j = first + local;
                    if (j > i && !(flags[j] & kParticleZombie) && b2DistanceSquared(pos[i], pos[j]) < reach2) near.push_back(j);
                });
            }
        }
        std::sort(near.begin(), near.end());
        for (size_t x = 0; x < near.size(); ++x) {
            const int32_t j = near[x];
            if (((flags[i] | flags[j]) & kParticleSpring) && keep({i, j}) && pairSeen.insert(pairKey(i, j)).second) {
                pairs.push_back({i, j, b2Distance(pos[i], pos[j]), std::min(BondStrength(i), BondStrength(j))});
            }
            for (size_t y = x + 1; y < near.size(); ++y) {
                const int32_t k = near[y];
                if (!((flags[i] | flags[j] | flags[k]) & kParticleElastic)) continue;
                if (b2DistanceSquared(pos[j], pos[k]) >= reach2) continue;
                // A sliver has no shape to keep.
                const float area2 = b2Cross(pos[j] - pos[i], pos[k] - pos[i]);
                if (std::fabs(area2) < reach2 / 16) continue;
                if (!keep({i, j, k}) || !triadSeen.insert(triadKey(i, j, k)).second) continue;
                const b2Vec2 c = (1.0f / 3) * (pos[i] + pos[j] + pos[k]);
                triads.push_back({i, j, k, pos[i] - c, pos[j] - c, pos[k] - c,
                                  std::min({BondStrength(i), BondStrength(j), BondStrength(k)})});
            }
        }
    }
}

// Groups marked to go are dissolved: the group ends, its particles stay
// without one.
void PhysicsParticleSystem::DissolveMarkedGroups()
{
    for (size_t s = 0; s < groups.size(); ++s) {
        Group& g = groups[s];
        if (!g.live || !(g.groupFlags & kGroupWillBeDestroyed)) continue;
        for (int32_t i = g.first; i < g.first + g.count; ++i) group[i] = -1;
        g.live = false;
    }
}

// Moves the bonds to new particle indices (to[i], -1 for a particle gone);
// a bond that lost a particle goes.
void PhysicsParticleSystem::Remap(const std::vector<int32_t>& to)
{
    size_t out = 0;
    for (const Pair& p : pairs) {
        const int32_t a = to[static_cast<size_t>(p.a)], b = to[static_cast<size_t>(p.b)];
        if (a >= 0 && b >= 0) pairs[out++] = {a, b, p.length, p.strength};
    }
    pairs.resize(out);
    out = 0;
    for (const Triad& t : triads) {
        const int32_t a = to[static_cast<size_t>(t.a)], b = to[static_cast<size_t>(t.b)], c = to[static_cast<size_t>(t.c)];
        if (a >= 0 && b >= 0 && c >= 0) {
            Triad moved = t;
            moved.a = a, moved.b = b, moved.c = c;
            triads[out++] = moved;
        }
    }
    triads.resize(out);
}

void PhysicsParticleSystem::RemoveZombies()
{
    int32_t first = 0;
    while (first < Count() && !(flags[first] & kParticleZombie)) ++first;
    if (first == Count()) return;
    std::vector<int32_t> to;
    if (!pairs.empty() || !triads.empty()) {
        to.resize(pos.size());
        std::iota(to.begin(), to.begin() + first, 0);
    }
    int32_t out = first;
    for (int32_t i = first; i < Count(); ++i) {
        if (flags[i] & kParticleZombie) {
            if (!to.empty()) to[i] = -1;
            continue;
        }
        if (!to.empty()) to[i] = out;
        pos[out] = pos[i];
        vel[out] = vel[i];
        flags[out] = flags[i];
        colour[out] = colour[i];
        category[out] = category[i];
        group[out] = group[i];
        ++out;
    }
    for (auto* v : {&pos, &vel}) v->resize(out);
    for (auto* v : {&flags, &colour}) v->resize(out);
    for (auto* v : {&category, &group}) v->resize(out);
    if (!to.empty()) Remap(to);
    // Ranges from the group marks; emptied groups go unless they may stay.
    for (Group& g : groups) {
        if (g.live) g.count = 0;
    }
    for (int32_t i = out - 1; i >= 0; --i) {
        if (group[i] < 0) continue;
        Group& g = groups[group[i]];
        g.first = i;
        ++g.count;
    }
    for (Group& g : groups) {
        if (g.live && g.count == 0 && !(g.groupFlags & kGroupCanBeEmpty)) g.live = false;
    }
}

float PhysicsParticleSystem::GroupMass(const Group& g) const { return ParticleMass() * static_cast<float>(g.count); }

b2Vec2 PhysicsParticleSystem::GroupCentre(const Group& g) const
{
    b2Vec2 c(0, 0);
    for (int32_t i = g.first; i < g.first + g.count; ++i) c += pos[i];
    return g.count ? (1.0f / static_cast<float>(g.count)) * c : c;
}

b2Vec2 PhysicsParticleSystem::GroupVelocity(const Group& g) const
{
    b2Vec2 v(0, 0);
    for (int32_t i = g.first; i < g.first + g.count; ++i) v += vel[i];
    return g.count ? (1.0f / static_cast<float>(g.count)) * v : v;
}

float PhysicsParticleSystem::GroupInertia(const Group& g) const
{
    const b2Vec2 c = GroupCentre(g);
    float sum = 0;
    for (int32_t i = g.first; i < g.first + g.count; ++i) sum += (pos[i] - c).LengthSquared();
    return ParticleMass() * sum;
}

float PhysicsParticleSystem::GroupAngularVelocity(const Group& g) const
{
    const b2Vec2 c = GroupCentre(g), v = GroupVelocity(g);
    float l = 0, i2 = 0;
    for (int32_t i = g.first; i < g.first + g.count; ++i) {
        const b2Vec2 r = pos[i] - c;
        l += b2Cross(r, vel[i] - v);
        i2 += r.LengthSquared();
    }
    return i2 > 0 ? l / i2 : 0;
}

void PhysicsParticleSystem::WriteData(Buffers::IBuffer* buffer, uint32_t dataFlags, int32_t start, int32_t end, float k) const
{
    if (end > Count() || end < start || start < 0 || start >= Count()) return;
    const int64_t at = buffer->m_Position;
    RValue v;
    auto put = [&](int32_t type, double value) {
        SetReal(&v, value);
        buffer->Write(type, &v);
    };
    for (int32_t i = start; i < end; ++i) {
        if (dataFlags & 1) put(Buffers::kU32, flags[i]);
        if (dataFlags & 2) {
            put(Buffers::kF32, pos[i].x * k);
            put(Buffers::kF32, pos[i].y * k);
        }
        if (dataFlags & 4) {
            put(Buffers::kF32, vel[i].x * k);
            put(Buffers::kF32, vel[i].y * k);
        }
        if (dataFlags & 8) {
            const uint32_t c = colour[i];
            put(Buffers::kU32, (c & 0xFF000000u) | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
        }
        if (dataFlags & 16) put(Buffers::kS32, category[i]);
    }
    buffer->Seek(Buffers::kSeekStart, at);
}
