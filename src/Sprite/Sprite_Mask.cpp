// Collision masks: unpacking the package's 1-bit masks and the precise tests
// of a placed sprite against another sprite, a point, a rectangle, an
// ellipse or a line. Every mask read is range-checked in floating point
// first, so no scale or angle can index outside a mask.
#include <algorithm>
#include <cmath>

#include "Code/Code_Profile.h"
#include "Sprite/Sprite_Class.h"

// Unpacks a sprite's masks to one byte per pixel on first use, then answers whether world pixels
// land on solid ones. The tests carry each world pixel back through position, angle, scale and
// origin to a frame column and row. The four single-sprite tests share Prepare and Placed, while
// the sprite pair test has its own Side and rounding. Area scans visit just the pixels inside the
// bounding boxes they are given, so a stale box hides solid pixels. The unpacked masks and
// masksBuilt stay in the sprite for later tests.
void UnpackCollisionMasks(CSprite* s)
{
    // Once masksBuilt is set a repeat call changes nothing, so the tests can call this every time.
    // A sprite with no packed masks leaves the flag clear, which Prepare reads as having no mask.
    if (s->masksBuilt || s->packedMaskCount <= 0 || !s->packedMasks) return;
    s->separateMasks = s->packedMaskCount == s->frameCount;
    const size_t w = static_cast<size_t>(s->width), h = static_cast<size_t>(s->height);
    // Each row starts on a whole byte: a width of 10 takes 2 bytes, and the last 6 bits are
    // skipped.
    const size_t rowBytes = (w + 7) / 8;
    const uint8_t* packed = s->packedMasks;
    s->masks.assign(static_cast<size_t>(s->packedMaskCount), std::vector<uint8_t>(w * h));
    for (std::vector<uint8_t>& mask : s->masks) {
        for (size_t y = 0; y < h; ++y, packed += rowBytes) {
            // The highest bit is the leftmost pixel: x = 9 reads packed[1] shifted right by 6.
            for (size_t x = 0; x < w; ++x) mask[y * w + x] = (packed[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    s->masksBuilt = true;
}

namespace {
constexpr double kPi = 3.14159265358979323846;
// In degrees: it is compared with the raw angle, before any conversion to radians.
constexpr double kNoRotation = 0.0001;

struct Placed {
    const CSprite* s;
    const uint8_t* mask;  // null: no masks built, every pixel inside the frame counts
    double x, y;          // the instance position less half a pixel
    double xScale, yScale;
    double sinA, cosA;

    // The half pixel makes lookups use pixel centres. At xScale 2, the instance's own pixel and
    // the next give offsets 0.25 and 0.75, both the origin's column; the one after gives 1.25, the
    // next column.
    Placed(const CSprite* sprite, const uint8_t* m, int32_t px, int32_t py, float xs, float ys, float angle)
        : s(sprite), mask(m), x(px - 0.5), y(py - 0.5), xScale(xs), yScale(ys)
    {
        // Negated because y grows downward. At angle 90 sinA is -1, so a pixel 3 above the
        // instance (Y = -2.5) reads column xOrigin + 2: the sprite's right side points up.
        const double a = -static_cast<double>(angle) * kPi / 180.0;
        sinA = std::sin(a);
        cosA = std::cos(a);
    }

    // Solid at frame column u and row v, given as real numbers; the range
    // check also refuses the infinities and NaNs of a zero scale.
    bool SolidAt(double u, double v) const
    {
        if (!(u >= 0 && u < s->width && v >= 0 && v < s->height)) return false;
        const size_t at = static_cast<size_t>(v) * static_cast<size_t>(s->width) + static_cast<size_t>(u);
        return !mask || mask[at] != 0;
    }
    // A world position looked up through the turned and scaled frame.
    bool SolidTurned(double wx, double wy) const
    {
        // Undoes the rotation first and divides by the scale second, the reverse of scaling a
        // sprite and then turning it.
        const double X = wx - x, Y = wy - y;
        return SolidAt(std::floor(s->xOrigin + (sinA * Y + cosA * X) / xScale),
                       std::floor(s->yOrigin + (cosA * Y - sinA * X) / yScale));
    }
};

// Steps 1 to 4 shared by the single-sprite tests: answer decided, or the mask.
bool Prepare(CSprite* s, int32_t frame, const uint8_t** mask, bool* answer)
{
    UnpackCollisionMasks(s);
    // With no mask the answer is true without looking at a pixel, so rejecting by bounding box is
    // left to the caller.
    if (!s->masksBuilt) {
        *answer = true;
        return false;
    }
    if (s->frameCount <= 0) {
        *answer = false;
        return false;
    }
    *mask = s->MaskOfFrame(frame);
    return true;
}

// Scales must be exactly 1. An angle of 360 also fails here and takes the general path.
bool Unturned(float xScale, float yScale, float angle)
{
    return xScale == 1.0f && yScale == 1.0f && std::fabs(angle) < kNoRotation;
}
} // namespace

bool PreciseCollisionPoint(CSprite* s, int32_t frame, const IntBox&, int32_t x, int32_t y, int32_t px, float xScale,
                           float yScale, float angle, int32_t py)
{
    const uint8_t* mask = nullptr;
    bool answer = false;
    if (!Prepare(s, frame, &mask, &answer)) return answer;
    const Placed p(s, mask, x, y, xScale, yScale, angle);
    if (std::fabs(angle) < kNoRotation) {
        return p.SolidAt(std::floor(s->xOrigin + (px - p.x) / xScale), std::floor(s->yOrigin + (py - p.y) / yScale));
    }
    return p.SolidTurned(px, py);
}

// Both rectangles include their right and bottom edges. A reversed rectangle, or one that misses
// the box, leaves an empty range and gives false. The 64-bit counters can step past the largest
// 32-bit edge without overflow.
bool PreciseCollisionRectangle(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, const IntBox& r,
                               float xScale, float yScale, float angle)
{
    const uint8_t* mask = nullptr;
    bool answer = false;
    if (!Prepare(s, frame, &mask, &answer)) return answer;
    const Placed p(s, mask, x, y, xScale, yScale, angle);
    const bool plain = Unturned(xScale, yScale, angle);
    const int64_t l = std::max(r.left, box.left), t = std::max(r.top, box.top);
    const int64_t rt = std::min(r.right, box.right), b = std::min(r.bottom, box.bottom);
    for (int64_t i = l; i <= rt; ++i) {
        for (int64_t j = t; j <= b; ++j) {
            if (plain) {
                // Truncation toward zero: the column left of the frame reads as column 0.
                const double u = std::trunc(i - p.x + s->xOrigin), v = std::trunc(j - p.y + s->yOrigin);
                if (p.SolidAt(u, v)) return true;
            } else if (p.SolidTurned(static_cast<double>(i), static_cast<double>(j))) {
                return true;
            }
        }
    }
    return false;
}

bool PreciseCollisionEllipse(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, const IntBox& r,
                             float xScale, float yScale, float angle)
{
    const uint8_t* mask = nullptr;
    bool answer = false;
    if (!Prepare(s, frame, &mask, &answer)) return answer;
    // Whole-number halves: edges 10 and 21 give centre 15 and radius 5, so column 21 (dx = 1.2) is
    // never inside.
    const int64_t cx = (int64_t(r.left) + r.right) / 2, cy = (int64_t(r.top) + r.bottom) / 2;
    const int64_t rx = (int64_t(r.right) - r.left) / 2, ry = (int64_t(r.bottom) - r.top) / 2;
    // Needed for more than speed: a zero radius would make dx or dy NaN on the centre line, and
    // NaN passes the "> 1" test below as inside.
    if (rx == 0 || ry == 0) return false;
    const Placed p(s, mask, x, y, xScale, yScale, angle);
    const bool plain = Unturned(xScale, yScale, angle);
    const int64_t l = std::max(r.left, box.left), t = std::max(r.top, box.top);
    const int64_t rt = std::min(r.right, box.right), b = std::min(r.bottom, box.bottom);
    for (int64_t i = l; i <= rt; ++i) {
        for (int64_t j = t; j <= b; ++j) {
            const double dx = static_cast<double>(i - cx) / rx, dy = static_cast<double>(j - cy) / ry;
            if (dx * dx + dy * dy > 1) continue;
            if (plain ? p.SolidAt(static_cast<double>(s->xOrigin + i - x), static_cast<double>(s->yOrigin + j - y))
                      : p.SolidTurned(static_cast<double>(i), static_cast<double>(j))) {
                return true;
            }
        }
    }
    return false;
}

// Callers must pass x1 <= x2, since the rectangle and the column walk both run from x1 up to x2.
// The y values may come in either order.
bool PreciseCollisionLine(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, int32_t x1, float xScale,
                          float yScale, float angle, int32_t y1, int32_t x2, int32_t y2)
{
    // Handling straight lines here also keeps both divisors below from being zero.
    if (x1 == x2 || y1 == y2) {
        return PreciseCollisionRectangle(s, frame, box, x, y, {x1, std::min(y1, y2), x2, std::max(y1, y2)}, xScale,
                                         yScale, angle);
    }
    const uint8_t* mask = nullptr;
    bool answer = false;
    if (!Prepare(s, frame, &mask, &answer)) return answer;
    const Placed p(s, mask, x, y, xScale, yScale, angle);
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    // Walks the longer axis, so the other coordinate moves by at most one pixel a step and the
    // line has no gaps.
    if (std::llabs(dx) < std::llabs(dy)) {
        // Pairs each x with its own y. From (0,6) to (3,0), row 2 gives 2 * -3 / 6 + 3 = 2.
        const bool firstIsTop = y1 < y2;
        const int64_t ymin = firstIsTop ? y1 : y2, ymax = firstIsTop ? y2 : y1;
        const double xAtMin = firstIsTop ? x1 : x2, xAtMax = firstIsTop ? x2 : x1;
        for (int64_t j = std::max<int64_t>(box.top, ymin); j <= std::min<int64_t>(box.bottom, ymax); ++j) {
            const double fx = static_cast<double>(j - ymin) * (xAtMax - xAtMin) / static_cast<double>(ymax - ymin) + xAtMin;
            if (p.SolidTurned(fx, static_cast<double>(j))) return true;
        }
    } else {
        for (int64_t i = std::max<int64_t>(box.left, x1); i <= std::min<int64_t>(box.right, x2); ++i) {
            const double fy = static_cast<double>(i - x1) * static_cast<double>(dy) / static_cast<double>(dx) + y1;
            if (p.SolidTurned(static_cast<double>(i), fy)) return true;
        }
    }
    return false;
}

// True at the first world pixel solid in both sprites. Prepare is not used: a null mask here makes
// the whole frame solid and is still tested pixel by pixel.
bool PreciseCollisionSprite(CSprite* a, int32_t frameA, const IntBox& boxA, int32_t xA, int32_t yA, CSprite* b,
                            float xScaleA, float yScaleA, float angleA, float xScaleB, float yScaleB, float angleB,
                            int32_t frameB, const IntBox& boxB, int32_t xB, int32_t yB)
{
    ProfileScope section(ProfileSection::PreciseCollision);
    if (!a || !b || a->frameCount <= 0 || b->frameCount <= 0) return false;
    if (xScaleA == 0 || yScaleA == 0 || xScaleB == 0 || yScaleB == 0) return false;
    // Both unpack before side() asks for the mask pointers.
    UnpackCollisionMasks(a);
    UnpackCollisionMasks(b);

    struct Side {
        const uint8_t* mask;
        size_t width;
        double w, h, xOrigin, yOrigin;
        int64_t x, y;
        double xScale, yScale, sinA, cosA;
        // Stands in for Placed's half pixel. At xScale -1, x = 10 and origin 0, pixel 9 gives X =
        // 0 and column 0, and pixel 8 gives column 1.
        int64_t n, m;  // 1 along a mirrored axis

        bool Solid(double u, double v) const
        {
            if (!(u >= 0 && u < w && v >= 0 && v < h)) return false;
            return !mask || mask[static_cast<size_t>(v) * width + static_cast<size_t>(u)] != 0;
        }
    };
    auto side = [](const CSprite* s, int32_t frame, int32_t x, int32_t y, float xs, float ys, float angle) {
        const double r = -static_cast<double>(angle) * kPi / 180.0;
        return Side{s->MaskOfFrame(frame), static_cast<size_t>(s->width), static_cast<double>(s->width),
                    static_cast<double>(s->height), static_cast<double>(s->xOrigin), static_cast<double>(s->yOrigin),
                    x, y, xs, ys, std::sin(r), std::cos(r), xs < 0 ? 1 : 0, ys < 0 ? 1 : 0};
    };
    const Side sa = side(a, frameA, xA, yA, xScaleA, yScaleA, angleA);
    const Side sb = side(b, frameB, xB, yB, xScaleB, yScaleB, angleB);
    // Exactly zero, without kNoRotation's tolerance; one turned sprite sends both through Turned.
    const bool unturned = angleA == 0 && angleB == 0;
    const bool unscaled = xScaleA == 1 && yScaleA == 1 && xScaleB == 1 && yScaleB == 1;

    enum Mode { Plain, Scaled, Turned };
    // The overlap of the two boxes, edges included; boxes that do not meet give an empty loop and
    // false.
    const int64_t l = std::max(boxA.left, boxB.left), t = std::max(boxA.top, boxB.top);
    const int64_t r = std::min(boxA.right, boxB.right), btm = std::min(boxA.bottom, boxB.bottom);
    // One loop per mode, so the pixel loop carries no mode tests.
    auto scan = [&]<Mode M>() {
        auto hits = [](const Side& d, int64_t i, int64_t j) {
            if constexpr (M == Plain) {
                return d.Solid(static_cast<double>(i - d.x) + d.xOrigin, static_cast<double>(j - d.y) + d.yOrigin);
            } else {
                const double X = static_cast<double>(i - d.x + d.n), Y = static_cast<double>(j - d.y + d.m);
                if constexpr (M == Scaled) {
                    // Truncated toward zero: (-1, 0) reads as 0.
                    return d.Solid(std::trunc(d.xOrigin + X / d.xScale), std::trunc(d.yOrigin + Y / d.yScale));
                } else {
                    return d.Solid(d.xOrigin + (d.sinA * Y + d.cosA * X) / d.xScale,
                                   d.yOrigin + (d.cosA * Y - d.sinA * X) / d.yScale);
                }
            }
        };
        for (int64_t i = l; i <= r; ++i) {
            for (int64_t j = t; j <= btm; ++j) {
                if (hits(sa, i, j) && hits(sb, i, j)) return true;
            }
        }
        return false;
    };
    if (!unturned) return scan.template operator()<Turned>();
    return unscaled ? scan.template operator()<Plain>() : scan.template operator()<Scaled>();
}
