// The path record and table through their C++ interface: straight and smooth
// building checked against curves worked out here, positions along the
// length, the degenerate smooth paths, the transforms and edits, and the
// table's slots, names and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/RecordedDrawing.h"
#include "Path/Path_Main.h"

namespace {

struct Pt {
    double x, y, speed;
};

// The polyline a path is followed along, as this test expects it.
using Line = std::vector<Pt>;

Line Internal(const CPath& p)
{
    Line out;
    for (const PathInternalPoint& q : p.InternalPoints()) out.push_back({q.x, q.y, q.speed});
    return out;
}

void ExpectSameLine(const Line& got, const Line& want, double tolerance = 1e-5)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(got[k].x, want[k].x, tolerance);
        EXPECT_NEAR(got[k].y, want[k].y, tolerance);
        EXPECT_NEAR(got[k].speed, want[k].speed, tolerance);
    }
}

// Position at fraction t of a polyline, by walking its segments.
Pt Along(const Line& line, double t)
{
    std::vector<double> l{0};
    for (size_t k = 1; k < line.size(); ++k) l.push_back(l.back() + std::hypot(line[k].x - line[k - 1].x, line[k].y - line[k - 1].y));
    const double d = std::clamp(t, 0.0, 1.0) * l.back();
    size_t i = 0;
    while (i + 2 < line.size() && d >= l[i + 1]) ++i;
    const double f = (d - l[i]) / (l[i + 1] - l[i]);
    return {line[i].x + (line[i + 1].x - line[i].x) * f, line[i].y + (line[i + 1].y - line[i].y) * f,
            line[i].speed + (line[i + 1].speed - line[i].speed) * f};
}

CPath Make(const std::vector<Pt>& points, int kind, bool closed, int precision = 4)
{
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const Pt& q : points) p.AddPoint(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.speed));
    return p;
}

// The quadratic Bezier from s to e pulled towards b, at parameter u.
Pt Bezier(const Pt& s, const Pt& b, const Pt& e, double u)
{
    const double w0 = (1 - u) * (1 - u), w1 = 2 * u * (1 - u), w2 = u * u;
    return {w0 * s.x + w1 * b.x + w2 * e.x, w0 * s.y + w1 * b.y + w2 * e.y,
            w0 * s.speed + w1 * b.speed + w2 * e.speed};
}

Pt Middle(const Pt& a, const Pt& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2}; }

// A smooth path whose legs are all long enough to be split to the full
// depth: each piece is the curve at the parameters k / 2^precision.
Line SmoothCurve(const std::vector<Pt>& c, bool closed, int precision)
{
    const size_t a = c.size();
    const size_t pieces = closed ? a : a - 2;
    Line out;
    if (!closed) out.push_back(c[0]);
    const int steps = 1 << precision;
    for (size_t i = 0; i < pieces; ++i) {
        const Pt &p0 = c[i % a], &p1 = c[(i + 1) % a], &p2 = c[(i + 2) % a];
        for (int k = 1; k < steps; ++k) out.push_back(Bezier(Middle(p0, p1), p1, Middle(p1, p2), double(k) / steps));
    }
    out.push_back(closed ? out.front() : c[a - 1]);
    return out;
}

// Legs of about a thousand units: split even at precision 8.
const std::vector<Pt> kWide = {{0, 0, 100}, {1000, 100, 50}, {1900, 1200, 200}, {600, 1700, 75}, {-300, 900, 130}};

TEST(PathBuild, StraightPathsRunThroughTheirPointsAndClosedOnesReturnToTheFirst)
{
    const std::vector<Pt> corner = {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}};
    CPath closed = Make(corner, 0, true);
    ExpectSameLine(Internal(closed), {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}, {0, 0, 100}});
    EXPECT_NEAR(closed.GetLength(), 200 + std::sqrt(20000.0), 1e-9);
    // Half the length lies on the second segment; speeds blend the same way.
    const PathPosition half = closed.GetPosition(0.5);
    const double d = closed.GetLength() / 2 - 100;
    EXPECT_NEAR(half.x, 100, 1e-9);
    EXPECT_NEAR(half.y, d, 1e-9);
    EXPECT_NEAR(half.speed, 50 + 50 * d / 100, 1e-9);
    CPath open = Make(corner, 0, false);
    EXPECT_EQ(open.InternalPoints().size(), 3u);
    EXPECT_NEAR(open.GetLength(), 200, 1e-9);
    // Fractions are clamped; 1 is the last point.
    for (double t : {1.0, 2.0, 1e30, double(INFINITY)}) {
        EXPECT_EQ(open.GetPosition(t).y, 100) << t;
    }
    for (double t : {0.0, -1.0, -double(INFINITY), double(NAN)}) {
        EXPECT_EQ(open.GetPosition(t).x, 0) << t;
    }
}

TEST(PathBuild, SmoothPathsFollowTheCurveAtEveryPrecision)
{
    for (const bool closed : {false, true}) {
        for (int precision = 1; precision <= 8; ++precision) {
            SCOPED_TRACE(testing::Message() << (closed ? "closed" : "open") << " precision " << precision);
            const CPath p = Make(kWide, 1, closed, precision);
            const Line want = SmoothCurve(kWide, closed, precision);
            ExpectSameLine(Internal(p), want);
            double length = 0;
            for (size_t k = 1; k < want.size(); ++k) length += std::hypot(want[k].x - want[k - 1].x, want[k].y - want[k - 1].y);
            EXPECT_NEAR(p.GetLength(), length, 1e-5);
            for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.6180339f, 0.77f, 0.999f, 1.0f}) {
                const Pt at = Along(want, t);
                const PathPosition got = p.GetPosition(t);
                EXPECT_NEAR(got.x, at.x, 1e-5) << t;
                EXPECT_NEAR(got.y, at.y, 1e-5) << t;
                EXPECT_NEAR(got.speed, at.speed, 1e-5) << t;
                EXPECT_EQ(p.GetX(t), got.x);
                EXPECT_EQ(p.GetSpeed(t), got.speed);
            }
        }
    }
}

TEST(PathBuild, ShortLegsAreNotSplitWhateverThePrecision)
{
    // One piece from (1, 0) over (2, 0) to (2, 1): legs of 1, so only its middle point.
    const CPath p = Make({{0, 0, 100}, {2, 0, 100}, {2, 2, 100}}, 1, false, 8);
    ExpectSameLine(Internal(p), {{0, 0, 100}, {1.75, 0.25, 100}, {2, 2, 100}});
    // A long first leg and a short second: the first half splits, the second does not.
    const CPath q = Make({{0, 0, 100}, {40, 0, 100}, {42, 0, 100}}, 1, false, 2);
    const Pt s{20, 0, 100}, b{40, 0, 100}, e{41, 0, 100};
    ExpectSameLine(Internal(q), {{0, 0, 100}, Bezier(s, b, e, 0.25), Bezier(s, b, e, 0.5), {42, 0, 100}});
}

TEST(PathBuild, DegenerateSmoothPathsHoldTheirPoints)
{
    const struct {
        const char* name;
        std::vector<Pt> points;
        bool closed;
        int precision;
        Line want;
    } cases[] = {
        {"open, one point", {{5, 6, 70}}, false, 4, {{5, 6, 70}, {5, 6, 70}}},
        {"open, two points", {{0, 0, 100}, {30, 40, 50}}, false, 4, {{0, 0, 100}, {30, 40, 50}}},
        {"open, precision 0", kWide, false, 0, {kWide.front(), kWide.back()}},
        // No curve point to close on: the first control point, twice.
        {"closed, precision 0", kWide, true, 0, {kWide.front(), kWide.front()}},
        {"closed, one point, precision 0", {{5, 6, 70}}, true, 0, {{5, 6, 70}, {5, 6, 70}}},
        {"closed, one point", {{5, 6, 70}}, true, 4, {{5, 6, 70}, {5, 6, 70}}},
        {"closed, no point", {}, true, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CPath p = Make(c.points, 1, c.closed, c.precision);
        ExpectSameLine(Internal(p), c.want);
        if (c.want.size() == 2 && c.want[0].x != c.want[1].x) {
            EXPECT_NEAR(p.GetPosition(0.5).x, Along(c.want, 0.5).x, 1e-9);
        }
    }
    // Nothing to follow: the origin at speed 100; a missing point: speed 1.
    const CPath empty;
    EXPECT_EQ(empty.GetPosition(0.5).speed, 100);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(empty.GetPoint(0).speed, 1);
    EXPECT_EQ(Make(kWide, 0, false).GetPoint(99).x, 0);
}

TEST(PathBuild, AHugeSmoothPathIsBuiltAtALowerDepth)
{
    // 16,500 pieces at depth 8 would make 4.2 million points; at most about
    // a million are made, here at depth 6.
    CPath p;
    p.SetKind(1);
    p.SetPrecision(8);
    for (int k = 0; k < 16500; ++k) p.AddPoint(static_cast<float>(k % 2 ? 1000 : 0), static_cast<float>(k * 1000), 100);
    const size_t n = p.InternalPoints().size();
    EXPECT_EQ(n, 1 + 16500u * 63u);  // closed: the pieces and the closing copy
    // The length of that curve at depth 6, summed in double precision by a
    // script of its own (the model of SmoothCurve above).
    EXPECT_NEAR(p.GetLength(), 35433749.21, 1.0);
}

TEST(PathEdit, TransformsWorkAboutTheCentreOfThePoints)
{
    // Box from (0, 0) to (100, 50): centre (50, 25).
    const std::vector<Pt> box = {{0, 0, 10}, {100, 0, 20}, {100, 50, 30}};
    const struct {
        const char* name;
        std::function<void(CPath&)> apply;
        std::vector<Pt> want;
        double length;  // the legs' lengths summed
    } cases[] = {
        {"mirror", [](CPath& p) { p.Mirror(); }, {{100, 0, 10}, {0, 0, 20}, {0, 50, 30}}, 150},
        {"flip", [](CPath& p) { p.Flip(); }, {{0, 50, 10}, {100, 50, 20}, {100, 0, 30}}, 150},
        {"rescale", [](CPath& p) { p.Rescale(2, -1); }, {{-50, 50, 10}, {150, 50, 20}, {150, 0, 30}}, 250},
        {"shift", [](CPath& p) { p.Shift(5, -7); }, {{5, -7, 10}, {105, -7, 20}, {105, 43, 30}}, 150},
        {"reverse", [](CPath& p) { p.Reverse(); }, {{100, 50, 30}, {100, 0, 20}, {0, 0, 10}}, 150},
        // A quarter turn: right of the centre goes above it (y runs down).
        {"rotate 90", [](CPath& p) { p.Rotate(90); }, {{25, 75, 10}, {25, -25, 20}, {75, -25, 30}}, 150},
        {"rotate -90", [](CPath& p) { p.Rotate(-90); }, {{75, -25, 10}, {75, 75, 20}, {25, 75, 30}}, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPath p = Make(box, 0, false);
        c.apply(p);
        ASSERT_EQ(p.PointCount(), 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p.GetPoint(k).x, c.want[k].x, 1e-4) << k;
            EXPECT_NEAR(p.GetPoint(k).y, c.want[k].y, 1e-4) << k;
            EXPECT_EQ(p.GetPoint(k).speed, c.want[k].speed) << k;
        }
        // Rebuilt: the length follows the moved points.
        const Line line = Internal(p);
        EXPECT_NEAR(line.back().x, c.want.back().x, 1e-4);
        EXPECT_NEAR(p.GetLength(), c.length, 1e-3);
    }
    // An empty path turns about the origin and stays empty.
    CPath empty;
    empty.Rotate(45);
    empty.Mirror();
    EXPECT_EQ(empty.PointCount(), 0);
}

TEST(PathEdit, PointsAreInsertedChangedAndDeletedOnlyInRange)
{
    CPath p = Make({{0, 0, 100}, {10, 0, 100}}, 0, false);
    p.InsertPoint(2, 20, 0, 100);  // at the count: appends
    p.InsertPoint(4, 99, 99, 1);   // beyond: nothing
    p.InsertPoint(-1, 99, 99, 1);
    p.InsertPoint(0, -10, 0, 100);
    ASSERT_EQ(p.PointCount(), 4);
    EXPECT_EQ(p.GetPoint(0).x, -10);
    EXPECT_EQ(p.GetPoint(3).x, 20);
    EXPECT_NEAR(p.GetLength(), 30, 1e-9);
    p.ChangePoint(1, 0, 5, 60);
    p.ChangePoint(4, 1, 1, 1);
    EXPECT_EQ(p.GetPoint(1).y, 5);
    EXPECT_EQ(p.GetPoint(1).speed, 60);
    p.DeletePoint(4);
    p.DeletePoint(-1);
    p.DeletePoint(0);
    ASSERT_EQ(p.PointCount(), 3);
    EXPECT_EQ(p.GetPoint(0).y, 5);
    // Appending to itself doubles the points.
    p.Append(p);
    EXPECT_EQ(p.PointCount(), 6);
    EXPECT_EQ(p.GetPoint(3).y, 5);
    // Kind, closed flag and precision: clamped or normalised as set.
    p.SetKind(5);
    EXPECT_EQ(p.Kind(), 0);
    p.SetPrecision(12);
    EXPECT_EQ(p.Precision(), 8);
    p.SetPrecision(-3);
    EXPECT_EQ(p.Precision(), 0);
    CPath q;
    q.SetKind(1);
    q.SetClosed(false);
    q.SetPrecision(6);
    p.Assign(q);
    EXPECT_EQ(p.PointCount(), 0);
    EXPECT_EQ(p.Kind(), 1);
    EXPECT_FALSE(p.Closed());
    EXPECT_EQ(p.Precision(), 6);
    p.Clear();
    EXPECT_EQ(p.GetLength(), 0);
}

class PathTable : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        PathInit();
    }
    void TearDown() override
    {
        PathFreeAll();
        g_ErrorsSuppressed = false;
        g_ErrorFlag = false;
        ValueLayerTest::TearDown();
    }
};

TEST_F(PathTable, SlotsAreNamedAppendedAndLeftEmptyWhenDeleted)
{
    EXPECT_EQ(PathAdd(), 0);
    EXPECT_EQ(PathAdd(), 1);
    EXPECT_STREQ(PathName(1), "__newpath1");
    PathData(0)->AddPoint(1, 2, 3);
    EXPECT_TRUE(PathDelete(0));
    EXPECT_FALSE(PathDelete(0));
    EXPECT_FALSE(PathExists(0));
    EXPECT_STREQ(PathName(0), "<undefined>");
    // The empty slot is not reused.
    EXPECT_EQ(PathAdd(), 2);
    EXPECT_EQ(PathCount(), 3);
    EXPECT_EQ(PathCountExisting(), 2);
    EXPECT_EQ(PathFind("__newpath2"), 2);
    EXPECT_EQ(PathFind("__NEWPATH2"), -1);
    EXPECT_EQ(PathFind("__newpath0"), -1);
    EXPECT_EQ(PathFind(nullptr), -1);
    for (int32_t bad : {-1, 3, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(PathData(bad), nullptr) << bad;
        EXPECT_STREQ(PathName(bad), "<undefined>") << bad;
        EXPECT_FALSE(PathDelete(bad)) << bad;
        EXPECT_EQ(PathDuplicate(bad), -1) << bad;
    }
}

TEST_F(PathTable, CopiesAndAssignmentsTakeTheSourcesPoints)
{
    const int32_t a = PathAdd();
    PathData(a)->SetKind(1);
    PathData(a)->AddPoint(0, 0, 100);
    PathData(a)->AddPoint(50, 50, 100);
    const int32_t copy = PathDuplicate(a);
    EXPECT_EQ(copy, 1);
    EXPECT_STREQ(PathName(copy), "__newpath1");
    EXPECT_EQ(PathData(copy)->PointCount(), 2);
    EXPECT_EQ(PathData(copy)->Kind(), 1);
    // Into an emptied slot: a new path without a name.
    ASSERT_TRUE(PathDelete(copy));
    EXPECT_TRUE(PathAssign(copy, a));
    EXPECT_STREQ(PathName(copy), "");
    EXPECT_EQ(PathData(copy)->PointCount(), 2);
    // Refused: a missing source, a target outside the table.
    EXPECT_FALSE(PathAssign(copy, 7));
    EXPECT_FALSE(PathAssign(2, a));
    EXPECT_FALSE(PathAssign(-1, a));
    // Itself: the error, or false when errors are suppressed.
    EXPECT_EQ(valuetest::BuiltinErrorOf([](RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { PathAssign(0, 0); }, {}),
              "ERROR: Can not assign a path to itself!");
    g_ErrorsSuppressed = true;
    EXPECT_FALSE(PathAssign(a, a));
    EXPECT_EQ(PathData(a)->PointCount(), 2);
}

class PathDraw : public RecordedDrawing {
protected:
    // The strips the draw made, their vertices joined where a strip goes on
    // from the last one's end.
    std::vector<VertexPC> Drawn()
    {
        FlushBatch();
        std::vector<VertexPC> all;
        for (const RecordedCall* d : Draws()) {
            EXPECT_EQ(d->args[0], int64_t(Primitive::LineStrip));
            const std::vector<VertexPC> v = VerticesOf<VertexPC>(*d);
            if (v.empty()) continue;
            if (!all.empty()) {
                EXPECT_EQ(v.front().x, all.back().x);
                all.pop_back();
            }
            all.insert(all.end(), v.begin(), v.end());
        }
        device.calls.clear();
        return all;
    }
};

TEST_F(PathDraw, AVertexEveryFourPixelsOfLengthInTheDrawColour)
{
    SetDrawColour(0x0000FF);
    SetDrawAlpha(0.5f);
    SetDrawDepth(7);
    // Relative: the start goes to the point given.
    const CPath line = Make({{5, 5, 100}, {105, 5, 100}}, 0, false);
    line.Draw(false, 10, 20);
    std::vector<VertexPC> v = Drawn();
    ASSERT_EQ(v.size(), 25u);
    for (size_t k = 0; k < v.size(); ++k) {
        EXPECT_NEAR(v[k].x, 10 + 4.0 * k, 1e-4) << k;
        EXPECT_EQ(v[k].y, 20) << k;
        EXPECT_EQ(v[k].z, 7);
        EXPECT_EQ(v[k].colour, ColourWithAlpha(0x0000FF, AlphaToByte(0.5f)));
    }
    // Absolute: where it lies, whatever the point; a closed path adds one vertex.
    const CPath box = Make({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}, 0, true);
    box.Draw(true, 0, 0);
    v = Drawn();
    ASSERT_EQ(v.size(), 101u);
    float t = 0;
    for (size_t k = 0; k < v.size(); ++k, t += 1.0f / 101) {
        const PathPosition p = box.GetPosition(t);
        EXPECT_FLOAT_EQ(v[k].x, static_cast<float>(p.x)) << k;
        EXPECT_FLOAT_EQ(v[k].y, static_cast<float>(p.y)) << k;
    }
    // Lengths round to vertex counts half to even; below 2 nothing is drawn.
    for (const auto& [length, count] : {std::pair{10.0, 2u}, std::pair{6.0, 2u}, std::pair{1.9, 0u}, std::pair{0.0, 0u}}) {
        Make({{0, 0, 100}, {static_cast<double>(length), 0, 100}}, 0, false).Draw(true, 0, 0);
        EXPECT_EQ(Drawn().size(), count) << length;
    }
}

TEST_F(PathDraw, LongPathsGoInStripsThatFitTheBatchAndAreBounded)
{
    // 40,000 vertices: three strips, each starting where the last ended.
    Make({{0, 0, 100}, {160000, 0, 100}}, 0, false).Draw(true, 0, 0);
    FlushBatch();
    EXPECT_EQ(Draws().size(), 3u);
    std::vector<VertexPC> v = Drawn();
    ASSERT_EQ(v.size(), 40000u);
    // The fraction steps on in single precision.
    float t = 0;
    for (int k = 0; k < 39999; ++k) t += 1.0f / 40000;
    EXPECT_FLOAT_EQ(v[39999].x, static_cast<float>(160000.0 * t));
    // A path of astronomical length draws a bounded number of vertices.
    Make({{0, 0, 100}, {1e30, 0, 100}}, 0, false).Draw(true, 0, 0);
    EXPECT_EQ(Drawn().size(), size_t{1} << 20);
    Make({{0, 0, 100}, {NAN, 0, 100}}, 0, false).Draw(true, 0, 0);
    EXPECT_EQ(Drawn().size(), 0u);
}

} // namespace
