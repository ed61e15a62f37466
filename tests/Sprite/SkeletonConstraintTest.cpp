// The skeletal layer's path constraints, per-value Bezier curves and the
// timelines of constraint mixes. Expected positions, angles and values are
// computed here in double precision from the curves' definitions (fine arc
// sampling, forward evaluation), not through the layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Sprite/Skeleton_Data.h"

namespace {

using namespace skel;

constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<SkeletonData> Read(const std::string& json)
{
    Atlas atlas;
    std::string error;
    const char* text = "p.png\nsize: 4,4\nr\n  xy: 0, 0\n  size: 4, 4\n";
    EXPECT_TRUE(ReadAtlas(text, std::strlen(text), "", nullptr, atlas, error)) << error;
    auto data = ReadSkeletonJson(json.data(), json.size(), atlas, error);
    EXPECT_TRUE(data) << error;
    return data;
}

struct Pt {
    double x, y;
};

// A chain of cubic pieces measured by arc length on a fine table.
struct RefPath {
    std::vector<std::array<Pt, 4>> pieces;
    std::vector<double> table;  // per step, the distance so far
    static constexpr int kSteps = 20000;

    explicit RefPath(std::vector<std::array<Pt, 4>> p) : pieces(std::move(p))
    {
        double total = 0;
        Pt last = At(0);
        table.push_back(0);
        for (size_t i = 1; i <= pieces.size() * kSteps; ++i) {
            const Pt q = At(static_cast<double>(i) / kSteps);
            total += std::hypot(q.x - last.x, q.y - last.y);
            table.push_back(total);
            last = q;
        }
    }
    double Length() const { return table.back(); }
    // u runs over the pieces: its whole part picks one.
    Pt At(double u) const
    {
        size_t k = std::min(static_cast<size_t>(u), pieces.size() - 1);
        const double t = u - static_cast<double>(k), w = 1 - t;
        const auto& p = pieces[k];
        return {w * w * w * p[0].x + 3 * w * w * t * p[1].x + 3 * w * t * t * p[2].x + t * t * t * p[3].x,
                w * w * w * p[0].y + 3 * w * w * t * p[1].y + 3 * w * t * t * p[2].y + t * t * t * p[3].y};
    }
    double AngleAt(double u) const
    {
        const Pt a = At(std::max(0.0, u - 1e-6)), b = At(std::min(static_cast<double>(pieces.size()), u + 1e-6));
        return std::atan2(b.y - a.y, b.x - a.x);
    }
    double ParamAt(double s) const
    {
        const auto it = std::lower_bound(table.begin(), table.end(), s);
        const size_t i = std::min<size_t>(static_cast<size_t>(it - table.begin()), table.size() - 1);
        return static_cast<double>(i) / kSteps;
    }
    Pt PointAt(double s) const { return At(ParamAt(s)); }
};

// From (0, 0) the path bends up to (100, 100): one piece, entered along x
// and left along y, with handles beyond both ends.
using Piece = std::array<Pt, 4>;
const RefPath kBend(std::vector<Piece>{Piece{{{0, 0}, {50, 0}, {100, 50}, {100, 100}}}});
const char* kBendVertices = "[-10,0, 0,0, 50,0, 100,50, 100,100, 100,110]";

// Three bones of length 20 chained on the root, a slot showing the path.
std::string PathSkeleton(const std::string& constraint, const std::string& pathExtra = "",
                         const std::string& vertices = kBendVertices, const std::string& animations = "{}")
{
    return R"({"bones": [{"name": "root"},
      {"name": "b1", "parent": "root", "length": 20},
      {"name": "b2", "parent": "b1", "x": 20, "length": 20},
      {"name": "b3", "parent": "b2", "x": 20, "length": 20}],
      "slots": [{"name": "path", "bone": "root", "attachment": "path"}],
      "skins": {"default": {"path": {"path": {"type": "path", "vertexCount": 6, "lengths": [200, 200],
                                              "vertices": )" +
           vertices + pathExtra + R"(}}}},
      "path": [{"name": "follow", "bones": ["b1", "b2", "b3"], "target": "path", )" +
           constraint + R"(}], "animations": )" + animations + "}";
}

std::unique_ptr<Skeleton> Posed(const std::shared_ptr<SkeletonData>& data)
{
    auto sk = std::make_unique<Skeleton>(data);
    sk->UpdateWorldTransform();
    return sk;
}

double WorldAngle(const Bone& b) { return std::atan2(b.c, b.a); }
double AngleDiff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

void ExpectBone(const Bone& b, Pt at, double angle, const char* what, int i)
{
    EXPECT_NEAR(b.worldX, at.x, 0.05) << what << " bone " << i;
    EXPECT_NEAR(b.worldY, at.y, 0.05) << what << " bone " << i;
    EXPECT_NEAR(AngleDiff(WorldAngle(b), angle), 0, 2e-3) << what << " bone " << i;
}

TEST(SkeletonPath, TangentBonesSitAlongThePathAtTheirLengths)
{
    auto sk = Posed(Read(PathSkeleton(R"("position": 0.1, "spacing": 0)")));
    const double s0 = 0.1 * kBend.Length();
    for (int i = 0; i < 3; ++i) {
        const double u = kBend.ParamAt(s0 + 20 * i);
        ExpectBone(sk->bones[1 + i], kBend.At(u), kBend.AngleAt(u), "tangent", i);
    }
    // A gap of 5 after each bone.
    sk = Posed(Read(PathSkeleton(R"("position": 0.1, "spacing": 5)")));
    for (int i = 0; i < 3; ++i) {
        const double u = kBend.ParamAt(s0 + 25 * i);
        ExpectBone(sk->bones[1 + i], kBend.At(u), kBend.AngleAt(u), "spaced", i);
    }
}

TEST(SkeletonPath, ChainsAimAtTheNextPositionFromThePreviousTip)
{
    const double s0 = 0.2 * kBend.Length();
    // chain: each bone starts at the tip of the one before and points at
    // its own next position on the path.
    auto sk = Posed(Read(PathSkeleton(R"("position": 0.2, "rotateMode": "chain")")));
    Pt start = kBend.PointAt(s0);
    for (int i = 0; i < 3; ++i) {
        const Pt next = kBend.PointAt(s0 + 20 * (i + 1));
        const double angle = std::atan2(next.y - start.y, next.x - start.x);
        ExpectBone(sk->bones[1 + i], start, angle, "chain", i);
        start = {start.x + 20 * std::cos(angle), start.y + 20 * std::sin(angle)};
    }
    // chainScale: each bone starts on the path and stretches to the next position.
    sk = Posed(Read(PathSkeleton(R"("position": 0.2, "rotateMode": "chainScale")")));
    for (int i = 0; i < 3; ++i) {
        const Pt from = kBend.PointAt(s0 + 20 * i), to = kBend.PointAt(s0 + 20 * (i + 1));
        const Bone& b = sk->bones[1 + i];
        ExpectBone(b, from, std::atan2(to.y - from.y, to.x - from.x), "chainScale", i);
        EXPECT_NEAR(b.worldX + 20 * b.a, to.x, 0.05) << i;
        EXPECT_NEAR(b.worldY + 20 * b.c, to.y, 0.05) << i;
    }
}

TEST(SkeletonPath, MixesBlendWithThePoseAndEachAxisHasItsOwn)
{
    const double s0 = 0.3 * kBend.Length();
    const Pt on = kBend.PointAt(s0);
    const double tangent = kBend.AngleAt(kBend.ParamAt(s0));
    // b1's own pose: at the origin along x.
    auto sk = Posed(Read(PathSkeleton(R"("position": 0.3, "rotateMix": 0.5, "translateMix": 0.5)")));
    ExpectBone(sk->bones[1], {on.x / 2, on.y / 2}, tangent / 2, "older names", 0);
    sk = Posed(Read(PathSkeleton(R"("position": 0.3, "mixRotate": 0, "mixX": 1, "mixY": 0)")));
    ExpectBone(sk->bones[1], {on.x, 0}, 0, "newer names", 0);
}

TEST(SkeletonPath, FixedPositionsPercentSpacingAndThePastTheEnd)
{
    // Fixed positions are in the setup length (200), so 100 is half way;
    // percent gaps of half the path put b2 on the end and b3 half a path
    // beyond it, straight on along the last handle (up).
    auto sk = Posed(Read(PathSkeleton(R"("positionMode": "fixed", "position": 100, "spacingMode": "percent",
                                          "spacing": 0.5)")));
    const double length = kBend.Length();
    ExpectBone(sk->bones[1], kBend.PointAt(length / 2), kBend.AngleAt(kBend.ParamAt(length / 2)), "fixed", 0);
    ExpectBone(sk->bones[2], {100, 100}, kPi / 2, "end", 1);
    ExpectBone(sk->bones[3], {100, 100 + length / 2}, kPi / 2, "beyond", 2);
    // Before the start it runs back along the first handle.
    sk = Posed(Read(
        PathSkeleton(R"("positionMode": "fixed", "position": -20, "spacingMode": "fixed", "spacing": 10)")));
    ExpectBone(sk->bones[1], {-20 * length / 200, 0}, 0, "before", 0);

    // Without constant speed the setup lengths place the bones and the
    // curve's parameter runs evenly: 50 of 200 is t = 0.25.
    sk = Posed(Read(PathSkeleton(R"("position": 0.25)", R"(, "constantSpeed": false)")));
    for (int i = 0; i < 3; ++i) {
        const double u = (50.0 + 20 * i) / 200;
        ExpectBone(sk->bones[1 + i], kBend.At(u), kBend.AngleAt(u), "setup lengths", i);
    }
}

TEST(SkeletonPath, AClosedPathWrapsAround)
{
    // Two points joined both ways: up and over from (0, 0) to (100, 0), then
    // down and under back.
    const RefPath loop(std::vector<Piece>{Piece{{{0, 0}, {0, 50}, {100, 50}, {100, 0}}},
                                          Piece{{{100, 0}, {100, -50}, {0, -50}, {0, 0}}}});
    auto sk = Posed(Read(PathSkeleton(R"("position": 0.9, "spacingMode": "percent", "spacing": 0.2)",
                                      R"(, "closed": true)", "[0,-50, 0,0, 0,50, 100,50, 100,0, 100,-50]")));
    const double length = loop.Length();
    for (int i = 0; i < 3; ++i) {
        const double u = loop.ParamAt(std::fmod((0.9 + 0.2 * i) * length, length));
        ExpectBone(sk->bones[1 + i], loop.At(u), loop.AngleAt(u), "closed", i);
    }
}

TEST(SkeletonPath, BrokenPathsAreRefusedOrIgnored)
{
    Atlas atlas;
    std::string error;
    const char* text = "p.png\nsize: 4,4\nr\n  xy: 0, 0\n  size: 4, 4\n";
    ASSERT_TRUE(ReadAtlas(text, std::strlen(text), "", nullptr, atlas, error));
    struct Case {
        const char* name;
        std::string json;
        const char* message;
    };
    const std::string two = R"("vertexCount": 6, "vertices": [0,0, 0,0, 1,0, 2,0, 3,0, 3,0])";
    const Case cases[] = {
        {"points not in threes", R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"p": {"type": "path", "vertexCount": 4, "vertices": [0,0, 1,0, 2,0, 3,0],
                                               "lengths": [1]}}}}})",
         "three vertices per point"},
        {"lengths missing", R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"p": {"type": "path", )" + two + "}}}}}",
         "one length per point"},
        {"target slot missing",
         R"({"bones": [{"name": "root"}], "path": [{"name": "f", "bones": ["root"], "target": "x"}]})",
         "Path target slot not found: x"},
        {"timeline of no constraint", R"({"bones": [{"name": "root"}], "animations": {"a": {"path": {"nope": {}}}}})",
         "Path constraint not found: nope"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadSkeletonJson(c.json.data(), c.json.size(), atlas, error), nullptr) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // A target slot that shows something else, or nothing, leaves the pose.
    auto data = Read(PathSkeleton(R"("position": 0.5)"));
    ASSERT_TRUE(data);
    Skeleton sk(data);
    sk.slots[0].attachment = nullptr;
    sk.UpdateWorldTransform();
    EXPECT_FLOAT_EQ(sk.bones[3].worldX, 40);
    EXPECT_FLOAT_EQ(sk.bones[3].worldY, 0);
}

// The curve from (t0, v0) through (c1x, c1y), (c2x, c2y) to (t1, v1) at
// parameter s, as its definition gives it.
double Cubic(double p0, double p1, double p2, double p3, double s)
{
    const double u = 1 - s;
    return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
}

TEST(SkeletonCurves, EachValueFollowsItsOwnCurveInTheTimelinesUnits)
{
    // Translate from (0, 0) at 0 s to (100, 50) at 2 s. x's control times lie
    // at thirds, so time runs evenly with s; y's do not, so the test picks
    // s = 0.5 and asks at the time that gives.
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "a", "parent": "root"},
                                           {"name": "m", "parent": "root"}],
      "slots": [{"name": "s", "bone": "root", "attachment": "box"}],
      "skins": {"default": {"s": {"box": {"type": "boundingbox", "vertexCount": 3, "vertices": [0,0, 10,0, 0,10]}}}},
      "animations": {"go": {
        "bones": {"a": {"translate": [{"time": 0, "curve": [0.6666667, 60, 1.3333333, 100, 0.2, 0, 1.9, 50]},
                                     {"time": 2, "x": 100, "y": 50}]},
                  "m": {"rotate": [{"time": 0, "value": 0, "curve": [0.3333333, 200, 0.6666667, 200]},
                                   {"time": 1, "value": 270}, {"time": 2, "value": 0}]}},
        "deform": {"default": {"s": {"box": [{"time": 0, "curve": [0.6666667, 0.9, 1.3333333, 1]},
                                             {"time": 2, "vertices": [10, 0]}]}}}}}})";
    auto data = Read(json);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    const Animation& go = *data->FindAnimation("go");
    const double time = Cubic(0, 0.2, 1.9, 2, 0.5);  // s = 0.5 on y's curve
    ApplyAnimation(go, sk, -1, static_cast<float>(time), false, 1, nullptr);
    EXPECT_NEAR(sk.bones[1].x, Cubic(0, 60, 100, 100, time / 2), 1e-2);
    EXPECT_NEAR(sk.bones[1].y, Cubic(0, 0, 50, 50, 0.5), 1e-2);

    ApplyAnimation(go, sk, -1, 0.5f, false, 1, nullptr);
    // No wrapping between the keys of a newer text: 0 to 270 turns the long way.
    EXPECT_NEAR(std::remainder(sk.bones[2].rotation - Cubic(0, 200, 200, 270, 0.5), 360.0), 0, 1e-2);
    ApplyAnimation(go, sk, -1, 1.5f, false, 1, nullptr);
    EXPECT_NEAR(std::remainder(sk.bones[2].rotation - 135, 360.0), 0, 1e-2);  // linear, 270 down to 0

    // The deform curve gives the fraction of the way: at 1 s, s = 0.5.
    ApplyAnimation(go, sk, -1, 1, false, 1, nullptr);
    sk.UpdateWorldTransform();
    Bounds b;
    b.Update(sk);
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_NEAR(b.polygons[0].points[0], 10 * Cubic(0, 0.9, 1, 1, 0.5), 1e-2);
}

TEST(SkeletonCurves, OlderTextsKeepOneUnitCurveAndTheShortTurn)
{
    // The same four numbers read as one unit-square curve for both values.
    auto data = Read(R"({"bones": [{"name": "root"}, {"name": "a", "parent": "root"}],
      "animations": {"go": {"bones": {"a": {
        "translate": [{"time": 0, "x": 0, "y": 0, "curve": [0, 1, 0, 1]}, {"time": 2, "x": 100, "y": 50}],
        "rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 270}]}}}}})");
    ASSERT_TRUE(data);
    Skeleton sk(data);
    // x = s^3 on the unit curve: time 0.25 of 2 s is x = 1/8, so s = 1/2 and
    // the ease is 1 - (1/2)^3.
    ApplyAnimation(*data->FindAnimation("go"), sk, -1, 0.25f, false, 1, nullptr);
    EXPECT_NEAR(sk.bones[1].x, 100 * 0.875, 1e-2);
    EXPECT_NEAR(sk.bones[1].y, 50 * 0.875, 1e-2);
    ApplyAnimation(*data->FindAnimation("go"), sk, -1, 0.5f, false, 1, nullptr);
    EXPECT_NEAR(std::remainder(sk.bones[1].rotation + 45, 360.0), 0, 1e-2);  // 0 to 270 is -90 the short way
}

// Two arms of the IK fixture's kind and a transform follower; one animation
// moves all the mixes.
std::string MixSkeleton(const std::string& animation)
{
    return R"({"bones": [{"name": "root"},
      {"name": "arm", "parent": "root", "length": 10},
      {"name": "goal", "parent": "root", "x": 10, "y": 10},
      {"name": "leader", "parent": "root", "x": 10, "y": 20, "rotation": 30},
      {"name": "follower", "parent": "root"},
      {"name": "upper", "parent": "root", "length": 10},
      {"name": "lower", "parent": "upper", "x": 10, "length": 10}],
      "ik": [{"name": "aim", "bones": ["arm"], "target": "goal"},
             {"name": "leg", "bones": ["upper", "lower"], "target": "goal"}],
      "transform": [{"name": "t", "bones": ["follower"], "target": "leader", "scaleMix": 0, "shearMix": 0}],
      "animations": {"go": )" + animation + "}}";
}

TEST(SkeletonConstraintTimelines, IkAndTransformMixesFollowTheirKeys)
{
    for (const char* names : {"older", "newer"}) {
        const bool newer = std::string(names) == "newer";
        const std::string transform =
            newer ? R"([{"time": 0, "mixRotate": 0, "mixX": 0, "mixY": 1, "mixScaleX": 0, "mixShearY": 0},
                        {"time": 1, "mixRotate": 1, "mixX": 1, "mixY": 1, "mixScaleX": 0, "mixShearY": 0}])"
                  : R"([{"time": 0, "rotateMix": 0, "translateMix": 0, "scaleMix": 0, "shearMix": 0},
                        {"time": 1, "rotateMix": 1, "translateMix": 1, "scaleMix": 0, "shearMix": 0}])";
        auto data = Read(MixSkeleton(R"({"ik": {"aim": [{"time": 0, "mix": 0}, {"time": 1, "mix": 1}],
                                                 "leg": [{"time": 0, "bendPositive": false}]},
                                         "transform": {"t": )" + transform + "}}"));
        ASSERT_TRUE(data) << names;
        Skeleton sk(data);
        ApplyAnimation(*data->FindAnimation("go"), sk, -1, 0.5f, false, 1, nullptr);
        sk.UpdateWorldTransform();
        // Half of the 45 degrees to the goal; half of the 30 degrees and of
        // the way to (10, 20) (y all the way in the newer keys).
        EXPECT_NEAR(WorldAngle(sk.bones[1]) * 180 / kPi, 22.5, 1e-3) << names;
        EXPECT_NEAR(WorldAngle(sk.bones[4]) * 180 / kPi, 15, 1e-3) << names;
        EXPECT_NEAR(sk.bones[4].worldX, 5, 1e-3) << names;
        EXPECT_NEAR(sk.bones[4].worldY, newer ? 20 : 10, 1e-3) << names;
        // Bending the other way puts the elbow at (10, 0) rather than (0, 10).
        EXPECT_NEAR(sk.bones[6].worldX, 10, 1e-3) << names;
        EXPECT_NEAR(sk.bones[6].worldY, 0, 1e-3) << names;

        // The setup pose brings the constraints' own values back.
        sk.SetBonesToSetupPose();
        sk.UpdateWorldTransform();
        EXPECT_NEAR(WorldAngle(sk.bones[1]) * 180 / kPi, 45, 1e-3) << names;
        EXPECT_NEAR(sk.bones[4].worldX, 10, 1e-3) << names;
        EXPECT_NEAR(sk.bones[6].worldX, 0, 1e-3) << names;
    }
}

TEST(SkeletonConstraintTimelines, PathPositionSpacingAndMixFollowTheirKeys)
{
    auto data = Read(PathSkeleton(R"("position": 0, "spacingMode": "percent", "spacing": 0)", "", kBendVertices,
                                  R"({"go": {"path": {"follow": {
                                       "position": [{"time": 0, "position": 0}, {"time": 1, "position": 0.5}],
                                       "spacing": [{"time": 0, "value": 0.25}],
                                       "mix": [{"time": 0, "rotateMix": 0, "translateMix": 1}]}}}})"));
    ASSERT_TRUE(data);
    Skeleton sk(data);
    ApplyAnimation(*data->FindAnimation("go"), sk, -1, 0.5f, false, 1, nullptr);
    sk.UpdateWorldTransform();
    const double length = kBend.Length();
    for (int i = 0; i < 3; ++i) {
        const Pt at = kBend.PointAt((0.25 + 0.25 * i) * length);
        EXPECT_NEAR(sk.bones[1 + i].worldX, at.x, 0.05) << i;
        EXPECT_NEAR(sk.bones[1 + i].worldY, at.y, 0.05) << i;
    }
    EXPECT_NEAR(WorldAngle(sk.bones[1]), 0, 1e-4);  // no rotation mixed in
}

} // namespace
