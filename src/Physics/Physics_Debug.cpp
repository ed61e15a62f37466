// Debug drawing of the physics engine's view through the 2D primitives: the
// whole world by the engine's own walk (its colours and flags), or one
// body's fixtures and joints in the current draw colour.
#include <cmath>

#include "Graphics/Graphics_Draw.h"
#include "Physics/Physics_Joint.h"
#include "Physics/Physics_World.h"

namespace {
// Each channel int(c * 256), low 8 bits kept: 1.0 gives 0.
uint32_t Packed(const b2Color& c)
{
    auto byte = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 256)) & 0xFF; };
    // Red lands in the low byte: channels 0.5, 0.9, 0.5 become 128, 230, 128 and pack to 0x80E680.
    return byte(c.r) | (byte(c.g) << 8) | (byte(c.b) << 16);
}

class CPhysicsDebugRender : public b2Draw {
public:
    // k is drawing units per world unit; every coordinate the engine passes in is multiplied by
    // it.
    explicit CPhysicsDebugRender(float k) : k(k) {}
    void DrawPolygon(const b2Vec2* v, int32 n, const b2Color& c) override
    {
        SetDrawColour(Packed(c));
        for (int32 i = 1; i < n; ++i) DrawLine(v[i - 1].x * k, v[i - 1].y * k, v[i].x * k, v[i].y * k);
        // Closes the outline from the last vertex to the first; the guard keeps n = 0 from reading
        // v[-1].
        if (n >= 1) DrawLine(v[n - 1].x * k, v[n - 1].y * k, v[0].x * k, v[0].y * k);
    }
    void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& c) override
    {
        SetDrawColour(Packed(c));
        // A triangle fan around vertex 0, which fills convex polygons only: four vertices give
        // (0,1,2) and (0,2,3).
        for (int32 i = 2; i < n; ++i)
            DrawTriangle(false, v[0].x * k, v[0].y * k, v[i - 1].x * k, v[i - 1].y * k, v[i].x * k, v[i].y * k);
    }
    void DrawCircle(const b2Vec2& p, float r, const b2Color& c) override
    {
        SetDrawColour(Packed(c));
        DrawEllipse(true, (p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k);
    }
    void DrawSolidCircle(const b2Vec2& p, float r, const b2Vec2&, const b2Color& c) override
    {
        SetDrawColour(Packed(c));
        DrawEllipse(false, (p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k);
    }
    void DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color& c) override
    {
        SetDrawColour(Packed(c));
        DrawLine(a.x * k, a.y * k, b.x * k, b.y * k);
    }
    void DrawTransform(const b2Transform& xf) override
    {
        const b2Vec2 p = xf.p;
        // The axes are the columns of the rotation, 0.4 world units long before scaling. At a
        // quarter turn x points along (0, 1) and y along (-1, 0).
        const b2Vec2 x = p + 0.4f * b2Vec2(xf.q.c, xf.q.s);
        const b2Vec2 y = p + 0.4f * b2Vec2(-xf.q.s, xf.q.c);
        SetDrawColour(0x0000FF);
        DrawLine(p.x * k, p.y * k, x.x * k, x.y * k);
        SetDrawColour(0xFF0000);
        DrawLine(p.x * k, p.y * k, y.x * k, y.y * k);
    }
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

private:
    float k;
};
} // namespace

void Physics_DrawWorldDebug(CPhysicsWorld* w, uint32_t flags)
{
    CPhysicsDebugRender drawer(1.0f / w->scale);
    // Moves the caller's bits to the engine's: 1 (shapes) and 2 (joints) stay, 4 becomes 16
    // (centre of mass), 8 becomes 4 (boxes), 64 becomes 8 (pairs). So 13 turns into 21, and other
    // bits are dropped.
    drawer.SetFlags((flags & 3) | ((flags & 4) << 2) | ((flags >> 1) & 4) | ((flags >> 3) & 8));
    if (!drawer.GetFlags()) return;
    w->world.SetDebugDraw(&drawer);
    w->world.DebugDraw();
    // The drawer lives on this stack frame, so the world must not keep its pointer after the
    // return.
    w->world.SetDebugDraw(nullptr);
}

void Physics_DrawObjectDebug(CPhysicsObject* o, float k)
{
    b2Body* body = o->body;
    if (!body) return;
    const b2Vec2 at = body->GetPosition();
    const float c = std::cos(body->GetAngle()), s = std::sin(body->GetAngle());
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        if (f->GetType() == b2Shape::e_polygon) {
            const auto* p = static_cast<const b2PolygonShape*>(f->GetShape());
            for (int32 i = 0; i < p->m_count; ++i) {
                const b2Vec2 u = p->m_vertices[i], v = p->m_vertices[(i + 1) % p->m_count];
                // Vertices are local to the body: rotate by its angle, add its position, then
                // scale. With the body at (2, 3) turned a quarter, (1, 0) lands on (2, 4) before
                // scaling.
                DrawLine((at.x + u.x * c - u.y * s) * k, (at.y + u.x * s + u.y * c) * k, (at.x + v.x * c - v.y * s) * k,
                         (at.y + v.x * s + v.y * c) * k);
            }
        } else if (f->GetType() == b2Shape::e_circle) {
            const float r = f->GetShape()->m_radius;
            DrawEllipse(true, (at.x - r) * k, (at.y - r) * k, (at.x + r) * k, (at.y + r) * k);
        }
    }
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        // The engine gives anchors in world coordinates, so they need scaling but no rotation. The
        // cross below adds its 2 afterwards and keeps its size at any k.
        const b2Vec2 a = k * j->GetAnchorA(), b = k * j->GetAnchorB();
        switch (j->GetType()) {
        case e_revoluteJoint:
            DrawLine(a.x - 2, a.y - 2, a.x + 2, a.y + 2);
            DrawLine(a.x - 2, a.y + 2, a.x + 2, a.y - 2);
            break;
        case e_prismaticJoint: DrawLine(a.x, a.y, at.x * k, at.y * k); break;
        case e_distanceJoint: DrawLine(a.x, a.y, b.x, b.y); break;
        case e_pulleyJoint: {
            auto* p = static_cast<b2PulleyJoint*>(j);
            // A joint is listed on both its bodies, so this one may be either end and must pick
            // its own anchors.
            const bool isA = j->GetBodyA() == body;
            const b2Vec2 mine = isA ? a : b;
            const b2Vec2 ground = k * (isA ? p->GetGroundAnchorA() : p->GetGroundAnchorB());
            DrawLine(mine.x, mine.y, ground.x, ground.y);
            const b2Vec2 ga = k * p->GetGroundAnchorA(), gb = k * p->GetGroundAnchorB();
            DrawLine(ga.x, ga.y, gb.x, gb.y);
            break;
        }
        default: break;
        }
    }
}
