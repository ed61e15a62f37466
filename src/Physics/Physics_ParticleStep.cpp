// The particle step: gravity, the neighbour pairs of the step (particles
// closer than a diameter, found through a grid of cells one diameter wide),
// then each behaviour as a change of velocity over those pairs or over the
// bonds, and last the move, rigid groups and the world's bodies; in
// sub-steps where particles are small against the pull of gravity.
//
// Every change works in units of u = diameter / dt, the speed that crosses a
// diameter in one step: the same strengths then hold for any particle size
// and step, and no change can move a particle further than a diameter a
// step. A pair's weight w = 1 - distance / diameter grows from 0 at the edge
// of reach to 1 at one point; a particle's weight sums its pairs'.
#include <algorithm>
#include <cmath>

#include "Physics/Physics_Particles.h"

namespace {
constexpr float kStride = 0.75f;  // lattice spacing in diameters
// Water at rest: a particle's weight when the particles sit hexagonally at
// the lattice's area each (a spacing of 0.75 sqrt(2 / sqrt(3)) diameters,
// six neighbours). A group made on the square lattice, whose weight is 1,
// settles into that packing without a push; a rest weight of 1 would make
// the settling release pressure, which with little gravity in a step (a
// high update speed) keeps a box of water boiling.
constexpr float kRestWeight = 6 * (1 - 0.80593f);
// Pressure per unit of weight above rest, and its ceiling: as stiff as the
// step stays calm with, and bounded so that a crush cannot throw particles
// about.
constexpr float kPressureStrength = 0.3f;
constexpr float kMaxPressure = 0.15f;
// A push between two particles closer than the lattice stride, whatever
// their weights: where particles are few (at a surface) the weight stays
// below rest however close they come, and the layer would collapse.
constexpr float kNearPressureStrength = 0.1f;
// Static pressure: a smoothed pressure relaxed over the neighbourhood.
constexpr float kStaticPressureStrength = 0.05f;
constexpr float kStaticPressureRelaxation = 0.2f;
constexpr int kStaticPressureIterations = 8;
constexpr float kViscousStrength = 0.25f;
constexpr float kPowderStrength = 0.5f;
constexpr float kSurfaceTensionStrength = 0.2f;
constexpr float kRepulsiveStrength = 1.0f;
constexpr float kEjectionStrength = 0.5f;
constexpr float kSpringStrength = 0.25f;
constexpr float kElasticStrength = 0.25f;
constexpr float kColourMixingStrength = 0.5f;

// The flags scripts may set; contact flags carry two more bits beyond them,
// naming which side of the pair is a wall.
constexpr uint32_t kKnownFlags = (1u << 18) - 1;
constexpr uint32_t kContactWallA = 1u << 30, kContactWallB = 1u << 31;

// How a pair's change divides between its two particles: equally, or all of
// it to the one that can move when the other is a wall.
struct Shares {
    float a, b;
};
inline Shares SharesOf(uint32_t contactFlags)
{
    // Indexed by the wall bits: none, a's, b's, both.
    static constexpr Shares kTable[4] = {{1, 1}, {0, 2}, {2, 0}, {0, 0}};
    return kTable[contactFlags >> 30];
}
inline Shares SharesOf(uint32_t fa, uint32_t fb)
{
    return SharesOf(((fa & kParticleWall) ? kContactWallA : 0) | ((fb & kParticleWall) ? kContactWallB : 0));
}
} // namespace

// Grid --------------------------------------------------------------------------------

int32_t ParticleGrid::CellOf(float v) const
{
    // Far-flung or broken positions share the outermost cells. The floor
    // by hand: without SSE4.1 the library's is a call.
    float c = v * m_inv;
    if (!(c > -1e9f)) c = -1e9f;
    if (!(c < 1e9f)) c = 1e9f;
    const int32_t t = static_cast<int32_t>(c);
    return t - (c < static_cast<float>(t) ? 1 : 0);
}

void ParticleGrid::Build(const b2Vec2* pos, int32_t n, float cell)
{
    const size_t count = static_cast<size_t>(n);
    m_inv = 1.0f / cell;
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t cx = CellOf(pos[i].x), cy = CellOf(pos[i].y);
        if (i == 0) x0 = x1 = cx, y0 = y1 = cy;
        x0 = std::min(x0, cx), x1 = std::max(x1, cx);
        y0 = std::min(y0, cy), y1 = std::max(y1, cy);
    }
    const double cells = (static_cast<double>(x1) - x0 + 1) * (static_cast<double>(y1) - y0 + 1);
    m_dense = cells <= 4.0 * n + 64;
    uint32_t slots;
    if (m_dense) {
        m_x0 = x0, m_y0 = y0;
        m_width = x1 - x0 + 1, m_height = y1 - y0 + 1;
        slots = static_cast<uint32_t>(cells);
    } else {
        slots = 16;
        while (slots < 2u * static_cast<uint32_t>(n)) slots <<= 1;
        m_mask = slots - 1;
    }
    m_start.assign(slots + 1, 0);
    m_slotOf.resize(count);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t s = Slot(CellOf(pos[i].x), CellOf(pos[i].y));
        m_slotOf[static_cast<size_t>(i)] = s;
        ++m_start[s + 1];
    }
    for (uint32_t s = 0; s < slots; ++s) m_start[s + 1] += m_start[s];
    // Fills each slot from its end, walking the particles backwards: each
    // slot keeps its particles in index order.
    m_cursor.assign(m_start.begin() + 1, m_start.end());
    order.resize(count);
    sorted.resize(count);
    for (int32_t i = n - 1; i >= 0; --i) {
        const size_t k = static_cast<size_t>(--m_cursor[m_slotOf[static_cast<size_t>(i)]]);
        order[k] = i;
        sorted[k] = pos[i];
    }
    if (m_dense) return;
    // Hashed slots mix cells: each entry keeps its own.
    m_cellX.resize(count);
    m_cellY.resize(count);
    m_key.resize(count);
    for (size_t k = 0; k < count; ++k) {
        m_cellX[k] = CellOf(sorted[k].x);
        m_cellY[k] = CellOf(sorted[k].y);
        m_key[k] = Key(m_cellX[k], m_cellY[k]);
    }
}

// Step ----------------------------------------------------------------------------------

void PhysicsParticleSystem::ApplyGravity(b2Vec2 g)
{
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i) {
        if (!(flags[i] & kParticleWall)) vel[i] += g;
    }
}

// The pairs closer than a diameter, each once, among the grid's near pairs.
// Particles of one rigid group do not meet: their shape is held whole.
void PhysicsParticleSystem::FindContacts()
{
    const int32_t n = Count();
    const float d = 2 * radius, invD = 1.0f / d;
    m_contacts.clear();
    m_weight.assign(static_cast<size_t>(n), 0.0f);
    const ParticleGrid& g = m_grid;
    g.ForEachPairWithin(d, [&](int32_t ka, int32_t kb, b2Vec2 r, float dist2) {
        const int32_t i = g.order[static_cast<size_t>(ka)], j = g.order[static_cast<size_t>(kb)];
        if (m_anyRigid && SameRigidGroup(i, j)) return;
        const float dist = std::sqrt(dist2);
        const float w = 1 - dist * invD;
        const b2Vec2 nrm = dist > 0 ? (1.0f / dist) * r : b2Vec2(1, 0);
        m_weight[static_cast<size_t>(i)] += w;
        m_weight[static_cast<size_t>(j)] += w;
        const uint32_t fi = flags[i], fj = flags[j];
        const uint32_t walls = ((fi & kParticleWall) ? kContactWallA : 0) | ((fj & kParticleWall) ? kContactWallB : 0);
        const uint32_t cf = ((fi | fj) & kKnownFlags) | walls;
        m_contacts.push_back({i, j, w, nrm, cf});
    });
}

// Pressure pushes apart particles crowded above the rest weight (powder
// feels none: its grains push only when they touch, above), so does the
// near push particles closer than the stride, and damping
// takes away part of the speed at which a pair closes: twice the weight
// (times the damping setting) of it, all of it from half a diameter in.
void PhysicsParticleSystem::SolvePressure(float u, uint32_t all)
{
    const int32_t n = Count();
    if (all & kParticleStaticPressure) SolveStaticPressure();
    m_pressure.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const float excess = m_weight[static_cast<size_t>(i)] - kRestWeight;
        float h = (flags[i] & kParticlePowder) || excess <= 0 ? 0.0f : kPressureStrength * excess;
        if (all & kParticleStaticPressure) h += kStaticPressureStrength * m_scratch[static_cast<size_t>(i)];
        m_pressure[static_cast<size_t>(i)] = std::min(h, kMaxPressure);
    }
    constexpr float kTouch = 1 - kStride;
    const float damp = std::max(0.0f, damping);
    auto solve = [&](auto hasWalls) {
        for (const Contact& c : m_contacts) {
            float push = u * ((m_pressure[static_cast<size_t>(c.a)] + m_pressure[static_cast<size_t>(c.b)]) * c.w +
                              kNearPressureStrength * std::max(0.0f, c.w - kTouch));
            const float vn = b2Dot(vel[c.b] - vel[c.a], c.n);
            if (vn < 0) push -= std::min(damp * c.w, 0.5f) * vn;
            const b2Vec2 dv = push * c.n;
            if constexpr (hasWalls) {
                const Shares s = SharesOf(c.flags);
                vel[c.a] -= s.a * dv;
                vel[c.b] += s.b * dv;
            } else {
                vel[c.a] -= dv;
                vel[c.b] += dv;
            }
        }
    };
    if (all & kParticleWall) {
        solve(std::true_type());
    } else {
        solve(std::false_type());
    }
}

// Static pressure, relaxed towards p = (sum of w p over the neighbours +
// excess) / (weight + relaxation): the excess spread over the neighbourhood
// and raised, so that crowding anywhere holds up the particles around it.
// Leaves p in m_scratch.
void PhysicsParticleSystem::SolveStaticPressure()
{
    const int32_t n = Count();
    std::vector<float>& p = m_scratch;
    std::vector<float> sum(static_cast<size_t>(n));
    p.assign(static_cast<size_t>(n), 0.0f);
    for (int it = 0; it < kStaticPressureIterations; ++it) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const Contact& c : m_contacts) {
            const float w = c.w;
            sum[static_cast<size_t>(c.a)] += w * p[static_cast<size_t>(c.b)];
            sum[static_cast<size_t>(c.b)] += w * p[static_cast<size_t>(c.a)];
        }
        for (int32_t i = 0; i < n; ++i) {
            if (!(flags[i] & kParticleStaticPressure)) continue;
            const float w = m_weight[static_cast<size_t>(i)];
            p[static_cast<size_t>(i)] = std::max(0.0f, (sum[static_cast<size_t>(i)] + w - 1) / (w + kStaticPressureRelaxation));
        }
    }
}

// Viscous pairs trade part of their relative velocity.
void PhysicsParticleSystem::SolveViscous()
{
    for (const Contact& c : m_contacts) {
        if (!(c.flags & kParticleViscous)) continue;
        const b2Vec2 dv = (kViscousStrength * c.w) * (vel[c.b] - vel[c.a]);
        const Shares s = SharesOf(c.flags);
        vel[c.a] += s.a * dv;
        vel[c.b] -= s.b * dv;
    }
}

// Powder grains closer than the lattice stride push each other apart; they
// hold no pressure and no cohesion, and grains in contact resist sliding
// past each other, so that powder heaps.
void PhysicsParticleSystem::SolvePowder(float u)
{
    constexpr float kTouch = 1 - kStride;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & kParticlePowder) || c.w <= kTouch) continue;
        const Shares s = SharesOf(c.flags);
        const b2Vec2 rel = vel[c.b] - vel[c.a];
        const b2Vec2 slide = rel - b2Dot(rel, c.n) * c.n;
        const b2Vec2 dv = (u * kPowderStrength * (c.w - kTouch)) * c.n - 0.5f * std::min(1.0f, kPowderStrength * c.w * 4) * slide;
        vel[c.a] -= s.a * dv;
        vel[c.b] += s.b * dv;
    }
}

// Surface tension: tensile pairs hold each other at the rest spacing,
// pulled together when further apart and pushed when closer. Inside a drop
// the pulls balance; a particle at its surface has neighbours on one side
// only and is drawn in, so the drop keeps together and rounds itself.
void PhysicsParticleSystem::SolveTensile(float u)
{
    constexpr float kRest = 1 - kStride;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & kParticleTensile)) continue;
        const b2Vec2 dv = (u * kSurfaceTensionStrength * c.w * (kRest - c.w) / kRest) * c.n;
        const Shares s = SharesOf(c.flags);
        vel[c.a] += s.a * dv;
        vel[c.b] -= s.b * dv;
    }
}

// Pairs from two groups: repulsive particles push the other group away, and
// a solid group lets no other group's particles into it.
void PhysicsParticleSystem::SolveBetweenGroups(float u, uint32_t all)
{
    const bool repulsive = (all & kParticleRepulsive) != 0;
    for (const Contact& c : m_contacts) {
        const int32_t ga = group[static_cast<size_t>(c.a)], gb = group[static_cast<size_t>(c.b)];
        if (ga == gb) continue;
        float h = 0;
        if (repulsive && (c.flags & kParticleRepulsive)) h += kRepulsiveStrength;
        if (m_anySolid) {
            const bool solid = (ga >= 0 && (groups[static_cast<size_t>(ga)].groupFlags & kGroupSolid)) ||
                               (gb >= 0 && (groups[static_cast<size_t>(gb)].groupFlags & kGroupSolid));
            if (solid) h += kEjectionStrength;
        }
        if (h == 0) continue;
        const b2Vec2 dv = (u * h * c.w) * c.n;
        const Shares s = SharesOf(c.flags);
        vel[c.a] -= s.a * dv;
        vel[c.b] += s.b * dv;
    }
}

// Each bonded pair takes back part of the difference between its rest length
// and the length it would have after this step.
void PhysicsParticleSystem::SolveSprings(float dt)
{
    const float invDt = 1.0f / dt;
    for (const Pair& p : pairs) {
        const b2Vec2 r = (pos[p.b] + dt * vel[p.b]) - (pos[p.a] + dt * vel[p.a]);
        const float len = r.Length();
        if (!(len > b2_epsilon)) continue;
        const float k = std::clamp(kSpringStrength * p.strength, 0.0f, 1.0f);
        const b2Vec2 dv = (0.5f * k * (p.length - len) * invDt / len) * r;
        const Shares s = SharesOf(flags[p.a], flags[p.b]);
        vel[p.a] -= s.a * dv;
        vel[p.b] += s.b * dv;
    }
}

// Each bonded triangle is matched to its rest shape turned the way the
// triangle now lies (the turn that best fits the three corners about their
// centre) and pulls its corners towards that shape. A particle shares many
// triangles: it takes the mean of their pulls.
void PhysicsParticleSystem::SolveElastic(float dt)
{
    const int32_t n = Count();
    std::vector<b2Vec2>& pull = m_pull;
    std::vector<float>& count = m_scratch;
    pull.assign(static_cast<size_t>(n), b2Vec2(0, 0));
    count.assign(static_cast<size_t>(n), 0.0f);
    const float invDt = 1.0f / dt;
    for (const Triad& t : triads) {
        const int32_t id[3] = {t.a, t.b, t.c};
        const b2Vec2 rest[3] = {t.pa, t.pb, t.pc};
        b2Vec2 q[3];
        for (int k = 0; k < 3; ++k) q[k] = pos[id[k]] + dt * vel[id[k]];
        const b2Vec2 centre = (1.0f / 3) * (q[0] + q[1] + q[2]);
        float cs = 0, sn = 0;
        for (int k = 0; k < 3; ++k) {
            cs += b2Dot(rest[k], q[k] - centre);
            sn += b2Cross(rest[k], q[k] - centre);
        }
        const float len = std::sqrt(cs * cs + sn * sn);
        if (!(len > 0)) continue;
        b2Rot turn;
        turn.c = cs / len;
        turn.s = sn / len;
        const float k = std::clamp(kElasticStrength * t.strength, 0.0f, 1.0f) * invDt;
        for (int m = 0; m < 3; ++m) {
            pull[static_cast<size_t>(id[m])] += k * (centre + b2Mul(turn, rest[m]) - q[m]);
            count[static_cast<size_t>(id[m])] += 1;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (count[static_cast<size_t>(i)] > 0 && !(flags[i] & kParticleWall)) vel[i] += (1.0f / count[static_cast<size_t>(i)]) * pull[static_cast<size_t>(i)];
    }
}

// Pairs of colour-mixing particles move each channel towards each other by
// the same whole amount, so that the sum of a channel never changes.
void PhysicsParticleSystem::MixColours()
{
    for (const Contact& c : m_contacts) {
        if (!(flags[c.a] & flags[c.b] & kParticleColourMixing)) continue;
        const float k = kColourMixingStrength * c.w;
        uint32_t& ca = colour[c.a];
        uint32_t& cb = colour[c.b];
        if (ca == cb) continue;
        uint32_t na = 0, nb = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int32_t x = static_cast<int32_t>((ca >> shift) & 0xFF), y = static_cast<int32_t>((cb >> shift) & 0xFF);
            const int32_t move = static_cast<int32_t>(std::lrint(k * static_cast<float>(y - x)));
            na |= static_cast<uint32_t>(x + move) << shift;
            nb |= static_cast<uint32_t>(y - move) << shift;
        }
        ca = na;
        cb = nb;
    }
}

// No particle crosses more than a diameter in a step; walls stay still.
void PhysicsParticleSystem::LimitVelocity(float u)
{
    const float u2 = u * u;
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i) {
        if (flags[i] & kParticleWall) {
            vel[i].SetZero();
            continue;
        }
        const float v2 = vel[i].LengthSquared();
        if (v2 > u2) vel[i] *= u / std::sqrt(v2);
    }
}

// Barrier pairs (two barrier particles in reach) span a segment that moves
// with them through the step; a particle of another group whose path would
// cross that segment within the step is given the segment's velocity at the
// crossing instead, and stays on its side.
void PhysicsParticleSystem::SolveBarrier(float dt)
{
    auto crossing = [dt](b2Vec2 p, b2Vec2 vp, b2Vec2 e, b2Vec2 ve, float* at) {
        // p + vp t lies on the line of e + ve t where the cross product is 0.
        const float a = b2Cross(p, e), b = b2Cross(vp, e) + b2Cross(p, ve), c = b2Cross(vp, ve);
        float roots[2];
        int count = 0;
        if (std::fabs(c) < 1e-12f) {
            if (b != 0) roots[count++] = -a / b;
        } else {
            const float disc = b * b - 4 * a * c;
            if (disc < 0) return false;
            const float sq = std::sqrt(disc);
            const float r1 = (-b - sq) / (2 * c), r2 = (-b + sq) / (2 * c);
            roots[count++] = std::min(r1, r2);
            roots[count++] = std::max(r1, r2);
        }
        for (int k = 0; k < count; ++k) {
            const float t = roots[k];
            if (!(t >= 0 && t <= dt)) continue;
            const b2Vec2 q = p + t * vp, s = e + t * ve;
            const float s2 = s.LengthSquared();
            if (!(s2 > 0)) continue;
            const float along = b2Dot(q, s) / s2;
            if (along >= 0 && along <= 1) {
                *at = along;
                return true;
            }
        }
        return false;
    };
    for (const Contact& c : m_contacts) {
        if (!(flags[c.a] & flags[c.b] & kParticleBarrier)) continue;
        const b2Vec2 xa = pos[c.a], va = vel[c.a];
        const b2Vec2 e = pos[c.b] - xa, ve = vel[c.b] - va;
        const int32_t ga = group[static_cast<size_t>(c.a)];
        const b2Vec2 mid = xa + 0.5f * e;
        const int32_t cx = m_grid.CellOf(mid.x), cy = m_grid.CellOf(mid.y);
        for (int32_t dy = -2; dy <= 2; ++dy) {
            for (int32_t dx = -2; dx <= 2; ++dx) {
                m_grid.ForCell(cx + dx, cy + dy, [&](int32_t k) {
                    if (k == c.a || k == c.b || (flags[k] & kParticleWall)) return;
                    // The barrier's own group passes, and so do lone barrier
                    // particles beside a barrier of lone particles.
                    if (group[static_cast<size_t>(k)] == ga && (ga >= 0 || (flags[k] & kParticleBarrier))) return;
                    float along;
                    if (crossing(pos[k] - xa, vel[k] - va, e, ve, &along)) vel[k] = va + along * ve;
                });
            }
        }
    }
}

// The move, after the speed limit (a rigid group's particles move with
// their group, below).
void PhysicsParticleSystem::Integrate(float dt, uint32_t all)
{
    if (all & kParticleBarrier) {
        // Barriers stop particles with the limited speeds they will move by.
        LimitVelocity(2 * radius / dt);
        SolveBarrier(dt);
    }
    const float u = 2 * radius / dt, u2 = u * u;
    const int32_t n = Count();
    b2Vec2 lower = pos[0], upper = pos[0];
    for (int32_t i = 0; i < n; ++i) {
        if (flags[i] & kParticleWall) {
            vel[i].SetZero();
        } else {
            const float v2 = vel[i].LengthSquared();
            if (v2 > u2) vel[i] *= u / std::sqrt(v2);
            if (!m_anyRigid || !InRigidGroup(i)) pos[i] += dt * vel[i];
        }
        lower = b2Min(lower, pos[i]);
        upper = b2Max(upper, pos[i]);
    }
    // A rigid group moves after this; its particles stay within a diameter
    // of where they were, which the bodies' look-up allows for.
    m_extent.lowerBound = lower;
    m_extent.upperBound = upper;
}

// Rigid groups: the group's mean motion (its momentum and its angular
// momentum about the centre of mass) moves every particle, turned exactly
// rather than along the tangent so that the shape keeps its size, and the
// group's transform moves with it.
void PhysicsParticleSystem::SolveRigid(float dt)
{
    for (Group& g : groups) {
        if (!g.live || !(g.groupFlags & kGroupRigid) || g.count == 0) continue;
        const b2Vec2 c = GroupCentre(g), v = GroupVelocity(g);
        const float w = GroupAngularVelocity(g);
        const b2Rot turn(w * dt);
        const b2Vec2 to = c + dt * v;
        for (int32_t i = g.first; i < g.first + g.count; ++i) {
            if (flags[i] & kParticleWall) continue;
            pos[i] = to + b2Mul(turn, pos[i] - c);
            vel[i] = v + b2Cross(w, pos[i] - to);
        }
        g.position = to + b2Mul(turn, g.position - c);
        g.angle += w * dt;
    }
}

// The step is cut into sub-steps short enough that gravity moves a particle
// from rest by at most a hundredth of its radius in one: the deeper a
// column is in diameters, the more its pressure has to hold, and small
// particles under strong gravity would otherwise crush and boil.
int32_t PhysicsParticleSystem::SubSteps(float dt, b2Vec2 gravity) const
{
    constexpr float kGravityReach = 0.01f;
    constexpr int32_t kMostSubSteps = 8;
    const float g = gravity.Length() * std::fabs(gravityScale);
    const float n = std::ceil(dt * std::sqrt(g / (kGravityReach * radius)));
    return n >= kMostSubSteps ? kMostSubSteps : n > 1 ? static_cast<int32_t>(n) : 1;
}

void PhysicsParticleSystem::Step(float dt, b2World& world)
{
    DissolveMarkedGroups();
    uint32_t all = 0;
    for (uint32_t f : flags) all |= f;
    if (all & kParticleZombie) {
        RemoveZombies();
        all &= ~kParticleZombie;
    }
    if (pos.empty() || !(dt > 0) || !(radius > 0)) return;
    m_anyRigid = m_anySolid = false;
    for (const Group& g : groups) {
        if (!g.live) continue;
        m_anyRigid |= (g.groupFlags & kGroupRigid) != 0;
        m_anySolid |= (g.groupFlags & kGroupSolid) != 0;
    }
    if (all & kParticleReactive) {
        // A reactive particle bonds once, with what it touches now.
        MakeBonds(0, Count(), 0, BondRule::Reactive);
        for (uint32_t& f : flags) f &= ~kParticleReactive;
        all &= ~kParticleReactive;
    }
    const int32_t steps = SubSteps(dt, world.GetGravity());
    const float h = dt / static_cast<float>(steps);
    for (int32_t k = 0; k < steps; ++k) SubStep(h, world, all, k == 0);
}

void PhysicsParticleSystem::SubStep(float dt, b2World& world, uint32_t all, bool first)
{
    ApplyGravity((gravityScale * dt) * world.GetGravity());
    const float u = 2 * radius / dt;
    m_grid.Build(pos.data(), Count(), 2 * radius);
    FindContacts();
    if (all & kParticleViscous) SolveViscous();
    if (all & kParticlePowder) SolvePowder(u);
    if (all & kParticleTensile) SolveTensile(u);
    if ((all & kParticleRepulsive) || m_anySolid) SolveBetweenGroups(u, all);
    if (!pairs.empty()) SolveSprings(dt);
    if (!triads.empty()) SolveElastic(dt);
    // Colours mix once a step, however many sub-steps it has.
    if (first && (all & kParticleColourMixing)) MixColours();
    SolvePressure(u, all);
    Integrate(dt, all);
    if (m_anyRigid) SolveRigid(dt);
    CollideWithBodies(world, dt);
}
