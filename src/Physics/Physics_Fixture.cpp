// Script fixtures: the process-wide registry by id, the shape setters and the
// point lists of polygons and chains, checked before the engine sees them.
#include <cmath>
#include <map>
#include <memory>

#include "Code/Code_Error.h"
#include "Physics/Physics_World.h"

namespace {
// Ordered, so that deleting everything at exit goes in id order.
std::map<int32_t, std::unique_ptr<CPhysicsFixture>> s_fixtures;
int32_t s_lastFixtureId = 0;
constexpr float kSkin = 0.01f;
} // namespace

float Physics_PolygonHullArea2(const b2Vec2* points, size_t count)
{
    if (count < 3 || count > b2_maxPolygonVertices) return 0;
    // The welding, in the engine's order: each point against those kept.
    b2Vec2 ps[b2_maxPolygonVertices];
    size_t n = 0;
    constexpr float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    for (size_t i = 0; i < count; ++i) {
        if (!points[i].IsValid()) return 0;
        bool unique = true;
        for (size_t j = 0; j < n && unique; ++j) unique = b2DistanceSquared(points[i], ps[j]) >= weld;
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return 0;
    // The hull by gift wrapping from the rightmost (then lowest) point, as
    // the engine wraps it; exactly collinear points drop out.
    size_t i0 = 0;
    for (size_t i = 1; i < n; ++i) {
        if (ps[i].x > ps[i0].x || (ps[i].x == ps[i0].x && ps[i].y < ps[i0].y)) i0 = i;
    }
    b2Vec2 hull[b2_maxPolygonVertices];
    size_t m = 0;
    for (size_t ih = i0;;) {
        if (m == n) return 0;
        hull[m] = ps[ih];
        size_t ie = 0;
        for (size_t j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - hull[m], v = ps[j] - hull[m];
            const float c = b2Cross(r, v);
            if (c < 0 || (c == 0 && v.LengthSquared() > r.LengthSquared())) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return 0;
    float area2 = 0;
    for (size_t i = 1; i + 1 < m; ++i) area2 += b2Cross(hull[i] - hull[0], hull[i + 1] - hull[0]);
    return std::fabs(area2);
}

CPhysicsFixture* CPhysicsFixture::Create()
{
    auto f = std::make_unique<CPhysicsFixture>();
    f->id = ++s_lastFixtureId;
    CPhysicsFixture* raw = f.get();
    s_fixtures.emplace(raw->id, std::move(f));
    return raw;
}

CPhysicsFixture* CPhysicsFixture::Find(int32_t id)
{
    auto it = s_fixtures.find(id);
    return it == s_fixtures.end() ? nullptr : it->second.get();
}

bool CPhysicsFixture::Delete(int32_t id) { return s_fixtures.erase(id) != 0; }

void CPhysicsFixture::DeleteAll() { s_fixtures.clear(); }

void CPhysicsFixture::SetCircleShape(float radius)
{
    points.clear();
    m_circle.m_p.SetZero();
    m_circle.m_radius = radius;
    shape = Shape::Circle;
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight)
{
    points.clear();
    m_polygon.SetAsBox(halfWidth, halfHeight);
    m_polygon.m_radius = kSkin;
    shape = Shape::Box;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2)
{
    points.assign({b2Vec2(x1, y1), b2Vec2(x2, y2)});

    m_edge.SetTwoSided(points[0], points[1]);
    m_edge.m_radius = kSkin;
    shape = Shape::Edge;
}

void CPhysicsFixture::SetPolygonShape()
{
    points.clear();
    points.reserve(8);
    m_polygon.m_radius = kSkin;
    m_polygon.m_count = 0;
    m_polygon.m_centroid.SetZero();
    shape = Shape::Polygon;
}

void CPhysicsFixture::SetChainShape(bool loop)
{
    points.clear();
    points.reserve(8);
    m_chain.Clear();
    m_chain.m_radius = kSkin;
    chainLoop = loop;
    shape = Shape::Chain;
}

bool CPhysicsFixture::ConvexAt(size_t n) const
{
    for (size_t i = 0; i < n; ++i) {
        const b2Vec2 e = points[(i + 1) % n] - points[i];
        for (size_t j = 0; j < n; ++j) {
            if (j == i || j == (i + 1) % n) continue;
            const b2Vec2 d = points[j] - points[i];
            if (e.x * d.y - e.y * d.x <= -0.00001f) return false;
        }
    }
    return true;
}

bool CPhysicsFixture::AddPoint(float x, float y)
{
    switch (shape) {
    case Shape::Unset:
        RaiseErrorText("physics_fixture_add_point called without shape having been set");
        return false;
    case Shape::Chain:
        if (points.size() == points.capacity()) points.reserve(points.capacity() * 3 / 2);
        points.emplace_back(x, y);
        return true;
    case Shape::Polygon:
        if (points.size() >= b2_maxPolygonVertices) return false;
        points.emplace_back(x, y);
        if (points.size() < 3) return true;
        if (!ConvexAt(points.size())) {
            RaiseError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
            return false;
        }
        return true;
    default:
        return false;
    }
}

bool CPhysicsFixture::FinishShape(const char* objectName)
{
    if (shape == Shape::Chain) {
        // The engine copies the points into every fixture made from the
        // shape, so a chain is made afresh for each bind rather than twice
        // on one shape object (which the engine forbids).
        m_chain.Clear();
        m_chain.m_radius = kSkin;
        const size_t need = chainLoop ? 3 : 2;
        if (points.size() < need) {
            RaiseError("Too few vertices in chain shape fixture for %s", objectName);
            return false;
        }
        // The engine also refuses two points closer than its linear slop,
        // the last and the first of a loop among them (a loop closed by
        // repeating its first point, then, too).
        for (size_t i = 1; i <= points.size(); ++i) {
            if (i == points.size() && !chainLoop) break;
            if (b2DistanceSquared(points[i - 1], points[i % points.size()]) <= b2_linearSlop * b2_linearSlop) {
                RaiseError("Chain shape fixture for %s has points too close together", objectName);
                return false;
            }
        }
        if (chainLoop) {
            m_chain.CreateLoop(points.data(), static_cast<int32>(points.size()));
        } else {
            // Two-sided: the ghost vertices extend the ends straight on.
            const b2Vec2 prev = points[0] + (points[0] - points[1]);
            const size_t n = points.size();
            const b2Vec2 next = points[n - 1] + (points[n - 1] - points[n - 2]);
            m_chain.CreateChain(points.data(), static_cast<int32>(n), prev, next);
        }
        return true;
    }
    if (shape == Shape::Polygon) {
        if (points.size() <= 2) {
            RaiseError("Too few vertices in polygon shape fixture for %s", objectName);
            return false;
        }
        // The engine builds the hull and cannot take points that enclose no
        // area (it would put a box of its own in their place), nor those
        // that enclose none once it has welded the ones nearly on each other
        // (it stops).
        float area2 = 0;
        for (size_t i = 0, n = points.size(); i < n; ++i) area2 += b2Cross(points[i], points[(i + 1) % n]);
        constexpr float least = 4 * b2_linearSlop * b2_linearSlop;
        if (!(std::fabs(area2) > least) || !(Physics_PolygonHullArea2(points.data(), points.size()) > least)) {
            RaiseError("Too few vertices in polygon shape fixture for %s", objectName);
            return false;
        }
        m_polygon.Set(points.data(), static_cast<int32>(points.size()));
        m_polygon.m_radius = kSkin;
    }
    return true;
}

b2Shape* CPhysicsFixture::EngineShape()
{
    switch (shape) {
    case Shape::Circle: return &m_circle;
    case Shape::Box: return &m_polygon;
    case Shape::Edge: return &m_edge;
    case Shape::Polygon: return m_polygon.m_count >= 3 ? &m_polygon : nullptr;
    case Shape::Chain: return m_chain.m_count >= 2 ? &m_chain : nullptr;
    default: return nullptr;
    }
}
