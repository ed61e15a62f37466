// Paths: the path record with its straight and smooth building, lengths,
// positions, transforms and drawing; the table of paths, the "PATH" reader,
// and the hooks through which instances follow paths.
#include "Path/Path_Main.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_Package.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Object/Object_Motion.h"
#include "Run/Run_Package.h"
#include "Sprite/Sprite_Services.h"

namespace {
// A smooth build never makes more points than this: a package's path of
// many far-apart points at a high precision is built at a lower one rather
// than filling the memory.
constexpr int64_t kMaxSmoothPoints = int64_t{1} << 20;
// Vertices of one drawn path; a longer path is sampled more coarsely.
constexpr int64_t kMaxDrawVertices = int64_t{1} << 20;
// Rounded to seven decimals, so a quarter turn has a cosine of about -2.3e-8 instead of nearly 0;
// a point 1000 from the centre moves about 0.00002 aside.
constexpr double kPathPi = 3.1415927;
constexpr int32_t kLayoutPC = 16;

// The two tables run in parallel and must always grow, shrink and clear together. A null pointer
// marks an empty slot. Holding each path by pointer keeps its address when the table grows, which
// PathDuplicate relies on.
std::vector<std::unique_ptr<CPath>> s_paths;
std::vector<std::string> s_names;

// The distance l stays 0 here and in Mid, until ComputeLengths fills it for the finished polyline.
PathInternalPoint Internal(const PathPoint& p) { return {p.x, p.y, p.speed, 0}; }

PathInternalPoint Mid(const PathInternalPoint& a, const PathInternalPoint& b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2, 0};
}

// Left squared so that the split test in AddCurvePiece needs no root: it compares with 16 for a
// leg of 4.
double SquaredLeg(const PathInternalPoint& a, const PathInternalPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

std::string NewPathName(size_t index) { return "__newpath" + std::to_string(index); }
} // namespace

// ---------------------------------------------------------------- the record

void CPath::SetKind(int32_t kind)
{
    m_kind = kind == 1 ? 1 : 0;
    Changed();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    Changed();
}

void CPath::SetPrecision(int32_t precision)
{
    m_precision = std::clamp(precision, 0, kMaxPrecision);
    Changed();
}

void CPath::Clear()
{
    m_control.clear();
    m_control.shrink_to_fit();
    m_internal.clear();
    m_internal.shrink_to_fit();
    m_length = 0;
    // An empty polyline of length 0 already matches an empty point list, so nothing needs
    // building.
    m_stale = false;
}

int32_t CPath::AddPoint(float x, float y, float speed)
{
    m_control.push_back({x, y, speed});
    Changed();
    return PointCount() - 1;
}

void CPath::InsertPoint(int32_t n, float x, float y, float speed)
{
    // n equal to the count is allowed because it gives the end iterator, where insert appends.
    if (n < 0 || n > PointCount()) return;
    m_control.insert(m_control.begin() + n, PathPoint{x, y, speed});
    Changed();
}

void CPath::ChangePoint(int32_t n, float x, float y, float speed)
{
    if (n < 0 || n >= PointCount()) return;
    m_control[static_cast<size_t>(n)] = {x, y, speed};
    Changed();
}

void CPath::DeletePoint(int32_t n)
{
    if (n < 0 || n >= PointCount()) return;
    m_control.erase(m_control.begin() + n);
    Changed();
}

PathPoint CPath::GetPoint(int32_t n) const
{
    // The speed of 1 is this function's own fallback; a default PathPoint has 100, and so does
    // GetPosition on an empty path.
    if (n < 0 || n >= PointCount()) return {0, 0, 1};
    return m_control[static_cast<size_t>(n)];
}

void CPath::Assign(const CPath& other)
{
    // Leaves a path assigned to itself untouched, with its built polyline still valid.
    if (&other == this) return;
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    // Only the control points are copied; the polyline is rebuilt from them at the next read.
    m_control = other.m_control;
    Changed();
}

void CPath::Append(const CPath& other)
{
    if (other.m_control.empty()) return;
    // Copied first: appending a path to itself reads what it grows.
    const std::vector<PathPoint> points = other.m_control;
    m_control.insert(m_control.end(), points.begin(), points.end());
    Changed();
}

void CPath::Reverse()
{
    // With 0 or 1 points the order cannot change, so the built polyline stays valid.
    if (m_control.size() < 2) return;
    std::reverse(m_control.begin(), m_control.end());
    Changed();
}

void CPath::Shift(float dx, float dy)
{
    for (PathPoint& p : m_control) {
        p.x += dx;
        p.y += dy;
    }
    Changed();
}

// Works in two passes: the first finds the bounding box, the second hands each point to transform
// relative to the centre and adds the centre back. Speeds are left alone.
template <typename Transform>
void CPath::AboutCentre(Transform transform)
{
    // The inverted start values let the first point set all four sides, which holds for
    // coordinates within -1e8..1e8. Without points neither loop runs and the centre comes out as
    // 0.
    float left = 1e8f, top = 1e8f, right = -1e8f, bottom = -1e8f;
    for (const PathPoint& p : m_control) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    const double cx = (static_cast<double>(left) + right) / 2, cy = (static_cast<double>(top) + bottom) / 2;
    for (PathPoint& p : m_control) {
        double x = p.x - cx, y = p.y - cy;
        transform(x, y);
        // Stored back as float, so many small rotations in a row add up their rounding.
        p.x = static_cast<float>(x + cx);
        p.y = static_cast<float>(y + cy);
    }
    Changed();
}

void CPath::Mirror()
{
    // With x from 0 to 100 the centre is 50: a point at 30 becomes -20, then 20, and lands on 70.
    AboutCentre([](double& x, double&) { x = -x; });
}

void CPath::Flip()
{
    AboutCentre([](double&, double& y) { y = -y; });
}

void CPath::Rotate(float degrees)
{
    const double r = degrees * kPathPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    AboutCentre([c, s](double& x, double& y) {
        // Both results are computed before x is overwritten, since ny needs the old x. At 90
        // degrees the offset (1, 0) becomes about (0, -1), which is up on screen.
        const double nx = x * c + y * s, ny = y * c - x * s;
        x = nx;
        y = ny;
    });
}

void CPath::Rescale(float xscale, float yscale)
{
    AboutCentre([xscale, yscale](double& x, double& y) {
        x *= xscale;
        y *= yscale;
    });
}

// ---------------------------------------------------------------- building

void CPath::Build() const
{
    // Readers are const, so the polyline, length and flag are mutable and filled here on demand.
    // The lengths must come last, as they run over the finished points.
    if (!m_stale) return;
    m_stale = false;
    // The storage stays; only the count starts again.
    m_internal.clear();
    if (m_kind == 1) {
        BuildSmooth();
    } else {
        BuildStraight();
    }
    ComputeLengths();
}

void CPath::BuildStraight() const
{
    for (const PathPoint& p : m_control) m_internal.push_back(Internal(p));
    // The repeated first point makes the closing leg count towards length and position like the
    // other legs.
    if (m_closed && !m_control.empty()) m_internal.push_back(Internal(m_control.front()));
}

void CPath::BuildSmooth() const
{
    const int64_t a = static_cast<int64_t>(m_control.size());
    if (a == 0) return;
    const int64_t c = m_closed ? 1 : 0;
    // One piece per inner control point when open, one per control point when closed: 5 points
    // give 3 or 5. An open path of 2 points has no pieces and one of 1 point has -1; the loop then
    // does not run and only the end points are added.
    const int64_t pieces = a + 2 * c - 2;
    // A piece makes at most 2^depth - 1 points. For 5000 pieces, depth 8 could give 1275000, above
    // the limit of 1048576, so depth 7 with at most 635000 is used. The stored precision is
    // unchanged.
    int32_t depth = m_precision;
    while (depth > 0 && pieces * ((int64_t{1} << depth) - 1) > kMaxSmoothPoints) --depth;
    // The modulo wraps round a closed path: with 3 points, piece 2 uses points 2, 0 and 1.
    auto P = [&](int64_t i) { return Internal(m_control[static_cast<size_t>(i % a)]); };
    if (!m_closed) m_internal.push_back(P(0));
    for (int64_t i = 0; i < pieces; ++i) {
        const PathInternalPoint p0 = P(i), p1 = P(i + 1), p2 = P(i + 2);
        // Each piece is a quadratic curve from the middle of one leg to the middle of the next,
        // pulled towards p1 without generally reaching it. Neighbouring pieces share a midpoint
        // and its direction, so they join without a corner.
        AddCurvePiece(depth, Mid(p0, p1), p1, Mid(p1, p2));
    }
    if (m_closed) {
        // Precision 0 makes no curve point: the path is then its first
        // point, closed on itself, as a one-point open path is.
        if (m_internal.empty()) m_internal.push_back(P(0));
        // The loop starts and ends at its first curve point, which is not control point 0 but lies
        // past the middle of the first leg.
        m_internal.push_back(m_internal.front());
    } else {
        m_internal.push_back(P(a - 1));
    }
}

// Halves the curve recursively and adds only points between a and c, not a and c themselves.
// Adding the first half, then m, then the second half keeps the points in path order.
void CPath::AddCurvePiece(int32_t depth, const PathInternalPoint& a, const PathInternalPoint& b,
                          const PathInternalPoint& c) const
{
    if (depth <= 0) return;
    // The curve's halfway point: a (0, 0), b (10, 0) and c (10, 10) give m (7.5, 2.5). The speed
    // is blended with the same weights.
    const PathInternalPoint m{(a.x + 2 * b.x + c.x) / 4, (a.y + 2 * b.y + c.y) / 4,
                              (a.speed + 2 * b.speed + c.speed) / 4, 0};
    // Splitting goes on only while the leg to the control point is longer than 4, so short curves
    // stop before the depth runs out. Mid(a, b) is the control point of the first half, as Mid(b,
    // c) is of the second.
    if (SquaredLeg(a, b) > 16) AddCurvePiece(depth - 1, a, Mid(a, b), m);
    m_internal.push_back(m);
    if (SquaredLeg(b, c) > 16) AddCurvePiece(depth - 1, m, Mid(b, c), c);
}

void CPath::ComputeLengths() const
{
    m_length = 0;
    if (m_internal.empty()) return;
    m_internal[0].l = 0;
    for (size_t k = 1; k < m_internal.size(); ++k) {
        const PathInternalPoint& p = m_internal[k - 1];
        // A running sum that never falls, which the binary search in GetPosition depends on.
        // Points (0, 0), (30, 40) and (30, 100) get l 0, 50 and 110.
        m_internal[k].l = p.l + std::sqrt(SquaredLeg(p, m_internal[k]));
    }
    if (m_internal.size() >= 2) m_length = m_internal.back().l;
}

const std::vector<PathInternalPoint>& CPath::InternalPoints() const
{
    // The returned reference is to the path's own storage, so its contents change with the next
    // rebuild or Clear.
    Build();
    return m_internal;
}

double CPath::GetLength() const
{
    Build();
    return m_length;
}

PathPosition CPath::GetPosition(double t) const
{
    Build();
    const size_t n = m_internal.size();
    if (n == 0) return {0, 0, 100};
    const PathInternalPoint& first = m_internal.front();
    // Not a number counts as the start.
    if (n == 1 || m_length == 0 || !(t > 0)) return {first.x, first.y, first.speed};
    // The end is returned directly, without rounding from interpolation.
    if (t >= 1) return {m_internal.back().x, m_internal.back().y, m_internal.back().speed};
    const double d = t * m_length;
    // The segment: the first i (at most n - 2) whose next point lies beyond d.
    const auto next = std::upper_bound(m_internal.begin() + 1, m_internal.end() - 1, d,
                                       [](double v, const PathInternalPoint& p) { return v < p.l; });
    // The search leaves out the last point, so finding nothing still gives i = n - 2. With l 0, 50
    // and 110 and t 0.5, d is 55, i is 1 and f is 5/60; between (30, 40) and (30, 100) that is
    // (30, 45).
    const size_t i = static_cast<size_t>(next - m_internal.begin()) - 1;
    const PathInternalPoint& p = m_internal[i];
    const PathInternalPoint& q = m_internal[i + 1];
    const double segment = q.l - p.l;
    // Two coinciding points would otherwise divide by zero.
    if (segment == 0) return {p.x, p.y, p.speed};
    const double f = (d - p.l) / segment;
    return {p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.speed + (q.speed - p.speed) * f};
}

void CPath::Draw(bool absolute, float x, float y) const
{
    Build();
    const double m = std::nearbyint(m_length / 4);
    // A length of 2 rounds to 0 and draws nothing; written this way the test also turns away a
    // length that is not a number.
    if (!(m >= 1)) return;
    // The limit is applied while the value is still a double, as converting one too large for
    // int64_t is undefined. It is applied again after the extra vertex of a closed path.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(std::min(m, double(kMaxDrawVertices))) + (m_closed ? 1 : 0),
                                        kMaxDrawVertices);
    double ox = x, oy = y;
    // A path starting at (100, 50) drawn at (20, 30) gets the offset (-80, -20).
    if (!absolute) {
        const PathPosition start = GetPosition(0);
        ox -= start.x;
        oy -= start.y;
    }
    const uint32_t colour = ColourWithAlpha(GetDrawColour(), AlphaToByte(GetDrawAlpha()));
    const float z = GetDrawDepth();
    const float step = 1.0f / static_cast<float>(n);
    float t = 0;
    // Strips that fit the batch, each starting at the previous one's last vertex.
    VertexPC last{};
    int64_t k = 0;
    while (k < n) {
        const int64_t carried = k > 0 ? 1 : 0;
        // k counts samples taken, not the carried vertex. With a batch limit of 1000, 2500 samples
        // make strips of 1000, 1000 and 502, two of them opening with a carried vertex. The limit
        // must exceed 1, or a later strip would hold only that vertex and k would stop.
        const int64_t count = std::min<int64_t>(n - k, GetMaxBatchVertices() - carried) + carried;
        auto* v = static_cast<VertexPC*>(
            AllocVerts(int32_t(Primitive::LineStrip), WhiteTexture(), kLayoutPC, static_cast<int32_t>(count)));
        int64_t j = 0;
        if (carried) v[j++] = last;
        for (; j < count; ++j, ++k) {
            const PathPosition p = GetPosition(t);
            v[j] = {static_cast<float>(p.x + ox), static_cast<float>(p.y + oy), z, colour};
            t += step;
        }
        // Kept by value, because the next strip is written to a new allocation.
        last = v[count - 1];
    }
}

// ---------------------------------------------------------------- the table

void PathInit() { PathFreeAll(); }

// Destroys the paths themselves, so pointers from PathData are invalid afterwards.
void PathFreeAll()
{
    s_paths.clear();
    s_paths.shrink_to_fit();
    s_names.clear();
    s_names.shrink_to_fit();
}

// Reads a count, that many record offsets, and for each record 20 bytes of header (name, kind,
// closed, precision, point count) followed by 12 bytes per point.
bool PathLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    PathFreeAll();
    // Also keeps length - 4 below from wrapping round. Dividing there, rather than multiplying
    // count by 4, avoids overflow: a length of 24 allows 5 offsets.
    if (length < 4) ThrowPackageError("chunk PATH: too short (%u bytes)", length);
    const uint32_t count = view.U32(offset);
    if (count > (length - 4) / 4) ThrowPackageError("chunk PATH: count %u is larger than the chunk", count);
    s_paths.resize(count);
    s_names.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = view.U32(offset + 4ull + 4ull * i);
        // An offset of 0 leaves an empty slot, so later paths keep their index.
        if (record == 0) continue;
        view.Check(record, 20, "path record");
        const char* name = view.Text(view.U32(record));
        const int32_t points = view.I32(record + 16ull);
        // Must come before the cast to uint64_t, which would turn -1 into a huge count.
        if (points < 0) ThrowPackageError("chunk PATH: path %u has a negative point count (%d)", i, points);
        view.CheckArray(record + 20ull, static_cast<uint64_t>(points), 12, "path points");
        auto path = std::make_unique<CPath>();
        path->SetKind(view.I32(record + 4ull));
        path->SetClosed(view.U32(record + 8ull) != 0);
        // Depths beyond the script's limit would only multiply the points.
        path->SetPrecision(view.I32(record + 12ull));
        for (int32_t k = 0; k < points; ++k) {
            const uint64_t at = record + 20ull + 12ull * static_cast<uint64_t>(k);
            path->AddPoint(view.F32(at), view.F32(at + 4), view.F32(at + 8));
        }
        s_names[i] = name ? name : "";
        // Stored only once fully read; if a read throws earlier, the unfinished path is freed and
        // its slot stays empty.
        s_paths[i] = std::move(path);
    }
    return true;
}

CPath* PathData(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_paths.size()) return nullptr;
    return s_paths[static_cast<size_t>(index)].get();
}

bool PathExists(int32_t index) { return PathData(index) != nullptr; }

const char* PathName(int32_t index)
{
    // The text belongs to the name table and lasts only until the slot is deleted or the table
    // changes.
    return PathData(index) ? s_names[static_cast<size_t>(index)].c_str() : "<undefined>";
}

int32_t PathFind(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < s_paths.size(); ++i) {
        // The pointer test is needed because deleted slots have an empty name, which a search for
        // "" would match.
        if (s_paths[i] && s_names[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t PathCount() { return static_cast<int32_t>(s_paths.size()); }

int32_t PathCountExisting()
{
    return static_cast<int32_t>(std::count_if(s_paths.begin(), s_paths.end(), [](const auto& p) { return p != nullptr; }));
}

int32_t PathAdd()
{
    const size_t index = s_paths.size();
    s_paths.push_back(std::make_unique<CPath>());
    s_names.push_back(NewPathName(index));
    return static_cast<int32_t>(index);
}

int32_t PathDuplicate(int32_t index)
{
    const CPath* source = PathData(index);
    if (!source) return -1;
    const int32_t copy = PathAdd();
    // source is still valid although PathAdd may have moved the table, since only the pointers
    // move. The copy keeps its own new name.
    s_paths[static_cast<size_t>(copy)]->Assign(*source);
    return copy;
}

bool PathAssign(int32_t target, int32_t source)
{
    const CPath* from = PathData(source);
    if (!from || target < 0 || static_cast<size_t>(target) >= s_paths.size()) return false;
    if (target == source) {
        RaiseError("ERROR: Can not assign a path to itself!");
        return false;
    }
    auto& slot = s_paths[static_cast<size_t>(target)];
    // Revives an empty slot under its old index; its name stays empty.
    if (!slot) slot = std::make_unique<CPath>();
    slot->Assign(*from);
    return true;
}

bool PathDelete(int32_t index)
{
    if (!PathData(index)) return false;
    // The slot is emptied, not erased, as erasing would renumber the paths after it.
    s_paths[static_cast<size_t>(index)].reset();
    s_names[static_cast<size_t>(index)].clear();
    return true;
}

// ---------------------------------------------------------------- services

void Path_InstallServices()
{
    RegisterChunkReader("PATH", PathLoad);
    g_PathHooks.length = [](int32_t index) {
        const CPath* p = PathData(index);
        return p ? p->GetLength() : 0.0;
    };
    g_PathHooks.point = [](int32_t index, double t, double* x, double* y, double* speed) {
        const CPath* p = PathData(index);
        // The caller's x, y and speed keep their values when the path is missing.
        if (!p) return;
        const PathPosition at = p->GetPosition(t);
        *x = at.x;
        *y = at.y;
        *speed = at.speed;
    };
}

void Path_InitDefaults() { PathInit(); }
void Paths_FreeAll() { PathFreeAll(); }
int32_t Path_CountUsed() { return PathCountExisting(); }
