// Bounding boxes of a posed skeleton (the polygons, their convex pieces and
// the hit tests on them), and the hook that picks which skeleton runtime
// reads atlases and skeletons.
#include "Sprite/Skeleton_Data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace skel {

// Turns the bounding-box attachments of a posed skeleton into world-space polygons, answers point
// and segment queries on them, and splits simple outlines into convex pieces. Bounds::Update must
// run after each pose change, because the queries read only the polygons and extents it stored.
// Both queries end in the even-odd test below. Separately, a replaceable pointer selects the
// runtime that reads atlases and skeletons, falling back to the built-in readers.
bool PolygonContains(const float* p, size_t count, float x, float y)
{
    bool inside = false;
    const size_t n = count / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
        // An edge counts when its ends lie on different sides of the point's height and it crosses
        // that height to the right of x. The strict comparison on both ends counts a shared vertex
        // once and skips level edges, so the divisor is never zero. In the square (0,0) (4,0)
        // (4,4) (0,4), the point (2,2) has only the edge at x = 4 to its right: one flip, inside.
        if ((yi < y) != (yj < y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

std::vector<std::vector<float>> ConvexPieces(const float* p, size_t count)
{
    std::vector<std::vector<float>> pieces;
    const size_t n = count / 2;
    if (n < 3) return pieces;
    float area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) area += p[2 * j] * p[2 * i + 1] - p[2 * i] * p[2 * j + 1];
    // The shoelace sum is positive for one winding and negative for the other; multiplying by its
    // sign makes a convex corner give a positive cross product either way.
    const float sign = area >= 0 ? 1.0f : -1.0f;
    auto cross = [&](size_t a, size_t b, size_t c) {
        return sign * ((p[2 * b] - p[2 * a]) * (p[2 * c + 1] - p[2 * a + 1]) -
                       (p[2 * b + 1] - p[2 * a + 1]) * (p[2 * c] - p[2 * a]));
    };
    bool convex = true;
    // Collinear corners give zero and still pass as convex.
    for (size_t i = 0; i < n && convex; ++i) convex = cross(i, (i + 1) % n, (i + 2) % n) >= 0;
    // Ear clipping costs n^3 at worst: an outline far beyond any drawn clip
    // is taken as it is.
    constexpr size_t kMaxEarClipPoints = 256;
    if (convex || n > kMaxEarClipPoints) {
        pieces.emplace_back(p, p + 2 * n);
        return pieces;
    }
    std::vector<size_t> left(n);
    for (size_t i = 0; i < n; ++i) left[i] = i;
    // A point on the candidate's edge blocks it too: the ear would reach
    // past a reflex corner that touches its diagonal.
    auto inside = [&](size_t a, size_t b, size_t c, size_t q) {
        // Points that coincide with a corner of the ear don't block it, so an outline that repeats
        // a vertex can still be clipped.
        auto same = [&](size_t u) { return p[2 * u] == p[2 * q] && p[2 * u + 1] == p[2 * q + 1]; };
        if (same(a) || same(b) || same(c)) return false;
        return cross(a, b, q) >= 0 && cross(b, c, q) >= 0 && cross(c, a, q) >= 0;
    };
    while (left.size() > 3) {
        bool cut = false;
        for (size_t i = 0; i < left.size() && !cut; ++i) {
            const size_t a = left[(i + left.size() - 1) % left.size()], b = left[i], c = left[(i + 1) % left.size()];
            // A reflex or flat corner cannot be an ear. For (0,0) (4,0) (1,1) (0,4), the corner
            // (0,0) is refused because (1,1) lies in its triangle; (4,0) is cut next, and the
            // remaining three points form the second piece.
            if (cross(a, b, c) <= 0) continue;
            bool empty = true;
            for (size_t q : left) {
                if (q != a && q != b && q != c && inside(a, b, c, q)) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            pieces.push_back({p[2 * a], p[2 * a + 1], p[2 * b], p[2 * b + 1], p[2 * c], p[2 * c + 1]});
            // Removes only the ear's tip; its neighbours stay and may become ears in turn. Setting
            // cut ends the scan, so the shortened list is searched again from its start.
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
            cut = true;
        }
        // A self-crossing or degenerate outline has no ear left: drop a point
        // so that the loop always ends.
        if (!cut) left.erase(left.begin());
    }
    // The last triangle is dropped when it is flat or turned against the outline's winding.
    if (left.size() == 3 && cross(left[0], left[1], left[2]) > 0) {
        pieces.push_back({p[2 * left[0]], p[2 * left[0] + 1], p[2 * left[1]], p[2 * left[1] + 1], p[2 * left[2]],
                          p[2 * left[2] + 1]});
    }
    return pieces;
}

void Bounds::Update(const Skeleton& skeleton)
{
    polygons.clear();
    // Inverted extents let the first point set all four; if they are still inverted at the end,
    // there were no points and the box becomes zero.
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (size_t i = 0; i < skeleton.slots.size(); ++i) {
        const Attachment* a = skeleton.slots[i].attachment;
        if (!a || a->kind != AttachmentKind::BoundingBox) continue;
        Polygon p;
        p.name = a->name;
        // The buffer must have its full size before the call, which writes world vertices through
        // the raw pointer.
        p.points.resize(static_cast<size_t>(a->worldVerticesLength));
        skeleton.VertexWorldVertices(*a, static_cast<int32_t>(i), p.points.data());
        for (size_t k = 0; k + 1 < p.points.size(); k += 2) {
            minX = std::min(minX, p.points[k]), maxX = std::max(maxX, p.points[k]);
            minY = std::min(minY, p.points[k + 1]), maxY = std::max(maxY, p.points[k + 1]);
        }
        polygons.push_back(std::move(p));
    }
    if (minX > maxX) minX = minY = maxX = maxY = 0;
}

bool Bounds::ContainsPoint(float x, float y) const
{
    // Cheap rejection by the box around all polygons before testing each one.
    if (x < minX || x > maxX || y < minY || y > maxY) return false;
    for (const Polygon& p : polygons) {
        if (p.points.size() >= 6 && PolygonContains(p.points.data(), p.points.size(), x, y)) return true;
    }
    return false;
}

bool Bounds::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    auto cross = [](float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
        const float d = (bx - ax) * (dy - cy) - (by - ay) * (dx - cx);
        // Parallel lines, overlapping ones included, count as no crossing here; a zero-length
        // segment also ends up here and is left to the containment test below.
        if (d == 0) return false;
        // u and v are the fractions along the two segments where their lines meet; both must lie
        // in 0..1. For (0,0)-(4,0) against (2,-1)-(2,1), d is 8 and both come out 0.5, a hit.
        const float u = ((cx - ax) * (dy - cy) - (cy - ay) * (dx - cx)) / d;
        const float v = ((cx - ax) * (by - ay) - (cy - ay) * (bx - ax)) / d;
        return u >= 0 && u <= 1 && v >= 0 && v <= 1;
    };
    for (const Polygon& p : polygons) {
        const size_t n = p.points.size() / 2;
        if (n < 2) continue;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            if (cross(x1, y1, x2, y2, p.points[2 * j], p.points[2 * j + 1], p.points[2 * i], p.points[2 * i + 1])) {
                return true;
            }
        }
        // A segment wholly inside crosses no edge, so testing one of its ends is enough.
        if (n >= 3 && PolygonContains(p.points.data(), p.points.size(), x1, y1)) return true;
    }
    return false;
}

// ---- Runtimes ----

namespace {
class OwnSkeletonRuntime final : public SkeletonRuntime {
public:
    std::unique_ptr<Atlas> ReadAtlas(const char* text, size_t length, const std::string& directory,
                                     const PageHook& hook, std::string& error) override
    {
        auto atlas = std::make_unique<Atlas>();
        // The qualifier is needed because the member of the same name hides the free function. On
        // failure the partly filled atlas is freed and the caller gets null with the reason in
        // error.
        if (!skel::ReadAtlas(text, length, directory, hook, *atlas, error)) return nullptr;
        return atlas;
    }
    std::shared_ptr<SkeletonData> ReadSkeleton(const char* text, size_t length, const Atlas& atlas,
                                               std::string& error) override
    {
        return ReadSkeletonJson(text, length, atlas, error);
    }
};

// Fails the same way as a reader given bad text, with null and a message, so callers need no
// separate check for this runtime.
class NullSkeletonRuntime final : public SkeletonRuntime {
public:
    std::unique_ptr<Atlas> ReadAtlas(const char*, size_t, const std::string&, const PageHook&,
                                     std::string& error) override
    {
        error = "no skeletal-animation runtime in this runner";
        return nullptr;
    }
    std::shared_ptr<SkeletonData> ReadSkeleton(const char*, size_t, const Atlas&, std::string& error) override
    {
        error = "no skeletal-animation runtime in this runner";
        return nullptr;
    }
};

// Null means the built-in runtime.
SkeletonRuntime* g_runtime = nullptr;
} // namespace

SkeletonRuntime& OwnRuntime()
{
    // Created on first use, so it is ready even when called during static initialisation.
    static OwnSkeletonRuntime own;
    return own;
}

SkeletonRuntime& NullRuntime()
{
    static NullSkeletonRuntime none;
    return none;
}

SkeletonRuntime& Runtime() { return g_runtime ? *g_runtime : OwnRuntime(); }
// Stores the pointer without taking ownership: the object must outlive its use here. Passing null
// brings back the built-in runtime.
void SetRuntime(SkeletonRuntime* runtime) { g_runtime = runtime; }

} // namespace skel
