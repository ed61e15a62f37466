// Precise sprite-against-sprite tests of turned and scaled sprites whose
// boxes overlap but whose masks do not touch, so every pixel of the overlap
// is looked up in both masks (the slow path of the collision pass). The
// peer (BM_Floor*) is a plain loop doing the same lookups with the same
// arithmetic: the floor any such test stands on; compare the pairs of rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Sprite/Sprite_Class.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSide = 64;

// A ring (a) or a disc (b) of a 64 x 64 frame, origin at the centre.
void MakeSprite(CSprite* s, bool ring)
{
    s->width = s->height = kSide;
    s->xOrigin = s->yOrigin = kSide / 2;
    s->frameCount = 1;
    std::vector<uint8_t> mask(kSide * kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double r = std::hypot(x - 31.5, y - 31.5);
            mask[static_cast<size_t>(y * kSide + x)] = ring ? (r >= 29 && r < 32) : (r < 6);
        }
    }
    s->masks.assign(1, mask);
    s->masksBuilt = true;
}

struct Pose {
    int32_t x, y;
    float xScale, yScale, angle;
};

// The box the runner gives a turned, scaled frame: its turned corners.
IntBox BoxOf(const CSprite& s, const Pose& p)
{
    const double a = -p.angle * kPi / 180.0, sn = std::sin(a), cs = std::cos(a);
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (int c = 0; c < 4; ++c) {
        const double u = ((c & 1) ? s.width : 0) - s.xOrigin, v = ((c & 2) ? s.height : 0) - s.yOrigin;
        const double X = u * p.xScale, Y = v * p.yScale;
        const double wx = p.x + cs * X - sn * Y, wy = p.y + sn * X + cs * Y;
        l = std::min(l, wx), r = std::max(r, wx), t = std::min(t, wy), b = std::max(b, wy);
    }
    return {static_cast<int32_t>(std::floor(l)), static_cast<int32_t>(std::floor(t)),
            static_cast<int32_t>(std::ceil(r)) - 1, static_cast<int32_t>(std::ceil(b)) - 1};
}

struct Case {
    Pose a, b;
};
// Turned both, turned and scaled, scaled only (mirrored on one axis).
const Case kCases[] = {
    {{200, 200, 1.0f, 1.0f, 30.0f}, {203, 198, 1.0f, 1.0f, -45.0f}},
    {{200, 200, 1.5f, 1.25f, 17.0f}, {206, 203, 2.0f, 0.75f, 110.0f}},
    {{200, 200, 1.5f, -1.5f, 0.0f}, {204, 202, 2.0f, 2.0f, 0.0f}},
};

void BM_Ours(benchmark::State& state)
{
    CSprite a, b;
    MakeSprite(&a, true);
    MakeSprite(&b, false);
    const Case& c = kCases[state.range(0)];
    const IntBox ba = BoxOf(a, c.a), bb = BoxOf(b, c.b);
    int64_t hits = 0;
    for (auto _ : state) {
        hits += PreciseCollisionSprite(&a, 0, ba, c.a.x, c.a.y, &b, c.a.xScale, c.a.yScale, c.a.angle, c.b.xScale,
                                       c.b.yScale, c.b.angle, 0, bb, c.b.x, c.b.y);
    }
    if (hits) state.SkipWithError("the masks were meant not to touch");
}
BENCHMARK(BM_Ours)->DenseRange(0, 2);

// The same lookups written out: frame position from the world pixel, range
// check, mask byte; the second mask only where the first is solid.
struct Plain {
    const uint8_t* mask;
    int32_t w, h, ox, oy, x, y, n, m;
    double xs, ys, sn, cs;
};

Plain PlainOf(const CSprite& s, const Pose& p)
{
    const double a = -p.angle * kPi / 180.0;
    return {s.masks[0].data(), s.width, s.height, s.xOrigin, s.yOrigin, p.x, p.y, p.xScale < 0, p.yScale < 0,
            p.xScale, p.yScale, std::sin(a), std::cos(a)};
}

inline bool PlainSolid(const Plain& d, int32_t i, int32_t j)
{
    const double X = i - d.x + d.n, Y = j - d.y + d.m;
    const double u = d.ox + (d.sn * Y + d.cs * X) / d.xs, v = d.oy + (d.cs * Y - d.sn * X) / d.ys;
    if (!(u >= 0 && u < d.w && v >= 0 && v < d.h)) return false;
    return d.mask[static_cast<size_t>(v) * static_cast<size_t>(d.w) + static_cast<size_t>(u)] != 0;
}

void BM_Floor(benchmark::State& state)
{
    CSprite a, b;
    MakeSprite(&a, true);
    MakeSprite(&b, false);
    const Case& c = kCases[state.range(0)];
    const IntBox ba = BoxOf(a, c.a), bb = BoxOf(b, c.b);
    const Plain pa = PlainOf(a, c.a), pb = PlainOf(b, c.b);
    int64_t hits = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ba);
        bool hit = false;
        const int32_t l = std::max(ba.left, bb.left), t = std::max(ba.top, bb.top);
        const int32_t r = std::min(ba.right, bb.right), btm = std::min(ba.bottom, bb.bottom);
        for (int32_t i = l; i <= r && !hit; ++i) {
            for (int32_t j = t; j <= btm; ++j) {
                if (PlainSolid(pa, i, j) && PlainSolid(pb, i, j)) {
                    hit = true;
                    break;
                }
            }
        }
        hits += hit;
    }
    if (hits) state.SkipWithError("the masks were meant not to touch");
}
BENCHMARK(BM_Floor)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
