// Particles against the world's fixtures: after the move, a particle whose
// centre went through a fixture's surface during the step is put back where
// it met it, and a particle closer than its radius to a fixture is put back
// on the surface; either loses the speed it had into the fixture (relative
// to the body's own motion there), and a dynamic body takes that momentum.
// Fixtures are found once a step for the particles' box, and each fixture's
// particles through the step's grid.
#include <algorithm>
#include <cmath>

#include "Physics/Physics_Particles.h"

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
            if (!segment(poly->m_vertices[i], poly->m_vertices[(i + 1) % n], poly->m_radius)) continue;
            if (*dist < nearest) {
                nearest = *dist;
                towards = *normal;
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

class FixtureQuery : public b2QueryCallback {
public:
    std::vector<b2Fixture*> found;
    bool ReportFixture(b2Fixture* f) override
    {
        if (!f->IsSensor()) found.push_back(f);
        return true;
    }
};
} // namespace

void PhysicsParticleSystem::CollideWithBodies(b2World& world, float dt)
{
    if (world.GetBodyCount() == 0) return;
    const int32_t n = Count();
    b2AABB all = m_extent;
    const b2Vec2 skin(3 * radius, 3 * radius);
    all.lowerBound -= skin;
    all.upperBound += skin;
    if (!all.IsValid()) return;
    FixtureQuery query;
    world.QueryAABB(&query, all);
    // A chain reports itself once per child that the box touches; each child
    // is looked at below.
    std::sort(query.found.begin(), query.found.end());
    query.found.erase(std::unique(query.found.begin(), query.found.end()), query.found.end());
    if (query.found.empty()) return;

    const float mass = ParticleMass();
    // The grid holds where the particles began the step; they have moved at
    // most a diameter since.
    const b2Vec2 reach(3 * radius, 3 * radius);
    for (b2Fixture* f : query.found) {
        b2Body* body = f->GetBody();
        const bool dynamic = body->GetType() == b2_dynamicBody;
        // Stops particle i's motion into the surface of normal nrm.
        auto stop = [&](int32_t i, b2Vec2 nrm) {
            const b2Vec2 vb = body->GetLinearVelocityFromWorldPoint(pos[i]);
            const float vn = b2Dot(vel[i] - vb, nrm);
            if (vn >= 0) return;
            vel[i] -= vn * nrm;
            if (flags[i] & kParticlePowder) {
                // Grains grip the surface: most of their slide stops too.
                const b2Vec2 rel = vel[i] - vb;
                vel[i] -= 0.5f * (rel - b2Dot(rel, nrm) * nrm);
            }
            if (dynamic) body->ApplyLinearImpulse((mass * vn) * nrm, pos[i], true);
        };
        for (int32 child = 0; child < f->GetShape()->GetChildCount(); ++child) {
            b2AABB box = f->GetAABB(child);
            box.lowerBound -= reach;
            box.upperBound += reach;
            if (!b2TestOverlap(box, all)) continue;
            auto touch = [&](int32_t i) {
                if (flags[i] & (kParticleWall | kParticleZombie)) return;
                // A centre that went through the surface this step: back to
                // where it met it, before a thin shape's far side is nearer.
                // The move was the step's velocity (a rigid group's particles
                // turn a little off it).
                const b2Vec2 move = dt * vel[i];
                if (move.x != 0 || move.y != 0) {
                    b2RayCastOutput out;
                    const b2Vec2 from = pos[i] - move;
                    const b2RayCastInput in{from, pos[i], 1};
                    if (f->RayCast(&out, in, child)) {
                        pos[i] = from + out.fraction * move + radius * out.normal;
                        stop(i, out.normal);
                    }
                }
                float dist;
                b2Vec2 nrm;
                if (!ShapeDistance(f, child, pos[i], &dist, &nrm) || dist >= radius) return;
                pos[i] += (radius - dist) * nrm;
                stop(i, nrm);
            };
            const int32_t cx0 = m_grid.CellOf(box.lowerBound.x), cx1 = m_grid.CellOf(box.upperBound.x);
            const int32_t cy0 = m_grid.CellOf(box.lowerBound.y), cy1 = m_grid.CellOf(box.upperBound.y);
            const double cells = (static_cast<double>(cx1) - cx0 + 1) * (static_cast<double>(cy1) - cy0 + 1);
            if (cells > n) {
                // A fixture larger than the particles' spread: every particle
                // near it, without a walk over empty cells.
                for (int32_t i = 0; i < n; ++i) {
                    if (pos[i].x >= box.lowerBound.x && pos[i].x <= box.upperBound.x && pos[i].y >= box.lowerBound.y &&
                        pos[i].y <= box.upperBound.y)
                        touch(i);
                }
                continue;
            }
            for (int32_t cy = cy0; cy <= cy1; ++cy) {
                for (int32_t cx = cx0; cx <= cx1; ++cx) m_grid.ForCell(cx, cy, touch);
            }
        }
    }
}
