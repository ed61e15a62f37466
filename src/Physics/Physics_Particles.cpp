// The particle system: storage by field, groups as contiguous ranges (kept so
// by removing destroyed particles in order and by moving a joined group next
// to its partner), and the step: gravity, a pressure that pushes overlapping
// particles apart found through a grid of cells one diameter wide, damping,
// rigid groups moving as one, and contacts with the world's fixtures.
// A group whose particles are all gone leaves its slot empty; no slot ever
// names a group that no longer exists.
#include "Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "Buffer/IBuffer.h"
#include "Code/Code_Value.h"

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
    const float stride = 0.75f * 2 * radius;
    return density * stride * stride;
}

int32_t PhysicsParticleSystem::CreateGroup(const ParticleGroupDef& def)
{
    // The shape in the group's own frame, filled on a lattice of 0.75
    // diameters.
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
        if (n < 3 || !(std::fabs(area2) > 1e-6f)) return -1;
        polygon.Set(def.points.data(), static_cast<int32>(n));
        shape = &polygon;
        break;
    }
    default: return -1;
    }
    b2AABB box;
    const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
    shape->ComputeAABB(&box, identity, 0);
    const float stride = 0.75f * 2 * radius;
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
    if (g.count == 0) return -1;
    groups[slot] = g;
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
    for (int32_t i = g->first; i < g->first + g->count; ++i) flags[i] |= kParticleZombie;
    groups[slot].live = false;
    for (int32_t i = g->first; i < g->first + g->count; ++i) group[i] = -1;
    return true;
}

bool PhysicsParticleSystem::JoinGroups(int32_t a, int32_t b)
{
    if (a == b || !GroupAt(a) || !GroupAt(b)) return false;
    Group& ga = groups[a];
    Group& gb = groups[b];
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
    for (int32_t& s : group) {
        if (s == b) s = a;
    }
    gb.live = false;
    // Every range follows from the particles' group marks.
    for (Group& g : groups) g.count = 0;
    for (int32_t i = Count() - 1; i >= 0; --i) {
        if (group[i] < 0) continue;
        Group& g = groups[group[i]];
        g.first = i;
        ++g.count;
    }
    return true;
}

void PhysicsParticleSystem::RemoveZombies()
{
    int32_t out = 0;
    for (Group& g : groups) g.count = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        if (flags[i] & kParticleZombie) continue;
        pos[out] = pos[i];
        vel[out] = vel[i];
        flags[out] = flags[i];
        colour[out] = colour[i];
        category[out] = category[i];
        group[out] = group[i];
        if (group[out] >= 0) {
            Group& g = groups[group[out]];
            if (g.count++ == 0) g.first = out;
        }
        ++out;
    }
    for (auto* v : {&pos, &vel}) v->resize(out);
    for (auto* v : {&flags, &colour}) v->resize(out);
    for (auto* v : {&category, &group}) v->resize(out);
    // Emptied groups go; their slots read as empty.
    for (Group& g : groups) {
        if (g.live && g.count == 0) g.live = false;
    }
}

void PhysicsParticleSystem::Solve(float dt)
{
    // Cells of one diameter: every pair closer than a diameter lies in the
    // same or a neighbouring cell.
    const float d = 2 * radius;
    const float inv = 1.0f / d;
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;
    cells.reserve(pos.size());
    auto key = [](int32_t cx, int32_t cy) { return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cy); };
    for (int32_t i = 0; i < Count(); ++i) {
        cells[key(static_cast<int32_t>(std::floor(pos[i].x * inv)), static_cast<int32_t>(std::floor(pos[i].y * inv)))].push_back(i);
    }
    // Pressure: overlapping particles push each other apart in proportion
    // to the overlap, as much as would part them over a few steps.
    const float stiffness = 0.25f / dt;
    for (int32_t i = 0; i < Count(); ++i) {
        const int32_t cx = static_cast<int32_t>(std::floor(pos[i].x * inv));
        const int32_t cy = static_cast<int32_t>(std::floor(pos[i].y * inv));
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                auto it = cells.find(key(cx + dx, cy + dy));
                if (it == cells.end()) continue;
                for (int32_t j : it->second) {
                    if (j <= i) continue;
                    b2Vec2 r = pos[j] - pos[i];
                    const float dist2 = r.LengthSquared();
                    if (dist2 >= d * d) continue;
                    const float dist = std::sqrt(dist2);
                    if (dist > b2_epsilon) r *= 1.0f / dist;
                    else r.Set(1, 0);
                    const b2Vec2 push = (0.5f * stiffness * (d - dist)) * r;
                    if (!(flags[i] & kParticleWall)) vel[i] -= push;
                    if (!(flags[j] & kParticleWall)) vel[j] += push;
                }
            }
        }
    }
}

bool PhysicsParticleSystem::InRigidGroup(int32_t i) const
{
    const int32_t g = group[static_cast<size_t>(i)];
    return g >= 0 && (groups[static_cast<size_t>(g)].groupFlags & kGroupRigid) != 0;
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

namespace {
// Signed distance from p to one child of a fixture's shape (negative inside)
// and the outward normal there; false when the shape has no such child or
// the point sits on the shape's core, where no direction is known.
bool ShapeDistance(const b2Fixture* f, int32 child, const b2Vec2& p, float* dist, b2Vec2* normal)
{
    const b2Transform& xf = f->GetBody()->GetTransform();
    const b2Vec2 local = b2MulT(xf, p);
    auto segment = [&](const b2Vec2& a, const b2Vec2& b, float skin) {
        const b2Vec2 e = b - a;
        const float len2 = e.LengthSquared();
        const float t = len2 > 0 ? std::clamp(b2Dot(local - a, e) / len2, 0.0f, 1.0f) : 0.0f;
        b2Vec2 d = local - (a + t * e);
        const float len = d.Normalize();
        if (len <= b2_epsilon) return false;
        *dist = len - skin;
        *normal = b2Mul(xf.q, d);
        return true;
    };
    switch (f->GetType()) {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(f->GetShape());
        return segment(c->m_p, c->m_p, c->m_radius);
    }
    case b2Shape::e_edge: {
        const auto* e = static_cast<const b2EdgeShape*>(f->GetShape());
        return segment(e->m_vertex1, e->m_vertex2, e->m_radius);
    }
    case b2Shape::e_chain: {
        const auto* c = static_cast<const b2ChainShape*>(f->GetShape());
        if (child < 0 || child >= c->GetChildCount()) return false;
        b2EdgeShape e;
        c->GetChildEdge(&e, child);
        return segment(e.m_vertex1, e.m_vertex2, e.m_radius);
    }
    case b2Shape::e_polygon: {
        const auto* poly = static_cast<const b2PolygonShape*>(f->GetShape());
        const int32 n = poly->m_count;
        if (n < 3) return false;
        int32 best = 0;
        float separation = -b2_maxFloat;
        for (int32 i = 0; i < n; ++i) {
            const float sep = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (sep > separation) {
                separation = sep;
                best = i;
            }
        }
        if (separation <= 0) {
            // Inside: out through the nearest face.
            *dist = separation - poly->m_radius;
            *normal = b2Mul(xf.q, poly->m_normals[best]);
            return true;
        }
        float nearest = b2_maxFloat;
        b2Vec2 towards;
        for (int32 i = 0; i < n; ++i) {
            float d;
            b2Vec2 nrm;
            if (!segment(poly->m_vertices[i], poly->m_vertices[(i + 1) % n], poly->m_radius)) continue;
            d = *dist;
            nrm = *normal;
            if (d < nearest) {
                nearest = d;
                towards = nrm;
            }
        }
        if (nearest == b2_maxFloat) return false;
        *dist = nearest;
        *normal = towards;
        return true;
    }
    default: return false;
    }
}

class ParticleBodyQuery : public b2QueryCallback {
public:
    std::vector<b2Fixture*> found;
    bool ReportFixture(b2Fixture* f) override
    {
        if (!f->IsSensor()) found.push_back(f);
        return true;
    }
};
} // namespace

// Particles against the world's fixtures: a particle closer than its radius
// to a shape is put back on the surface, loses its speed into the shape
// (relative to the body's own motion there) and gives that momentum to a
// dynamic body.
void PhysicsParticleSystem::CollideWithBodies(b2World& world)
{
    if (world.GetBodyCount() == 0) return;
    const float mass = ParticleMass();
    ParticleBodyQuery query;
    for (int32_t i = 0; i < Count(); ++i) {
        if (flags[i] & (kParticleWall | kParticleZombie)) continue;
        b2AABB box;
        box.lowerBound = pos[i] - b2Vec2(radius, radius);
        box.upperBound = pos[i] + b2Vec2(radius, radius);
        if (!box.IsValid()) continue;
        query.found.clear();
        world.QueryAABB(&query, box);
        // A chain reports itself once per child that the box touches; each
        // child is measured below.
        std::sort(query.found.begin(), query.found.end());
        query.found.erase(std::unique(query.found.begin(), query.found.end()), query.found.end());
        for (b2Fixture* f : query.found) {
            b2Body* body = f->GetBody();
            for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
                float dist;
                b2Vec2 n;
                if (!ShapeDistance(f, child, pos[i], &dist, &n) || dist >= radius) continue;
                pos[i] += (radius - dist) * n;
                const b2Vec2 vb = body->GetLinearVelocityFromWorldPoint(pos[i]);
                const float vn = b2Dot(vel[i] - vb, n);
                if (vn >= 0) continue;
                vel[i] -= vn * n;
                if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse((mass * vn) * n, pos[i], true);
            }
        }
    }
}

void PhysicsParticleSystem::Step(float dt, b2World& world)
{
    RemoveZombies();
    if (pos.empty() || !(dt > 0)) return;
    const b2Vec2 g = (gravityScale * dt) * world.GetGravity();
    for (int32_t i = 0; i < Count(); ++i) {
        if (!(flags[i] & kParticleWall)) vel[i] += g;
    }
    Solve(dt);
    const float keep = 1.0f / (1.0f + dt * damping);
    for (int32_t i = 0; i < Count(); ++i) {
        if (flags[i] & kParticleWall) {
            vel[i].SetZero();
            continue;
        }
        vel[i] *= keep;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        if (!InRigidGroup(i)) pos[i] += dt * vel[i];
    }
    SolveRigid(dt);
    CollideWithBodies(world);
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
