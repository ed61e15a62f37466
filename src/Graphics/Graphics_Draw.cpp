// Draw colour and the 2D primitives. Every shape reserves its vertices in
// the vertex batch and writes them in place, drawing through the white
// texture so that only vertex colours show.
#include "Graphics/Graphics_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Code_Error.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Run/Run_DebugOverlay.h"
#include "Support/Colour.h"

namespace {
// Vertex sizes in bytes, which AllocVerts takes as the format. Each has to agree with the struct
// that ReservePC or ReservePCT casts the result to.
constexpr int32_t kLayoutPC = 16;
constexpr int32_t kLayoutPCT = 24;
// Lines, points and outlines hit pixel centres from a fixed 1/100 pixel in.
constexpr float kPixelOffset = 0.01f;
constexpr float kCirclePi = 3.1415927f;

// 0xAABBGGRR. The top byte mirrors s_drawAlpha, so whatever sets one has to update the other;
// DrawRectangle relies on the two agreeing.
uint32_t s_drawColour = 0xFF000000u;
int32_t s_drawAlpha = 255;
// The z stamped on a vertex when it is written. A change affects later vertices only, even within
// a primitive already begun.
float s_depth = 0.0f;

// Segments in a full circle; 0 means that the tables below are not built yet.
int32_t s_precision = 0;
// One entry more than the 64-segment limit: entry s_precision repeats entry 0, so loops may read k
// + 1 without wrapping.
float s_cos[65], s_sin[65];

// Stands in until a resolver is installed, so s_resolveTexture can be called without a null test.
bool NoTextureResolver(int64_t, PrimitiveTexture*) { return false; }
PrimitiveTextureResolver s_resolveTexture = NoTextureResolver;

// Collects one primitive between PrimitiveBegin and PrimitiveEnd. Nothing reaches the vertex batch
// before the end, so other shapes may be drawn in between without mixing into it.
struct PrimitiveBuilder {
    int32_t type = 0;
    int32_t count = 0;
    // The script's value, resolved again at the end: scripts run between the
    // begin and the end may flush the device record the begin resolved.
    int64_t textureValue = -1;
    // Supplies the region that texture coordinates are mapped into. PrimitiveEnd takes the device
    // texture from a fresh resolve, not from here.
    PrimitiveTexture texture;
    VertexPCT vertices[kPrimitiveMaxVertices];
};
PrimitiveBuilder s_primitive;

// Pure white is the common case: its colours are kept until the alpha moves.
struct QuadColourCache {
    // The alpha both sets below were built for; the starting values agree with 1.0.
    float alpha = 1.0f;
    uint32_t plain[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t cornerIds[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
};
QuadColourCache s_white;
// Holds the result for any colour but white, so the next such call to GetQuadColours overwrites
// it.
uint32_t s_quad[4];
bool s_cornerIds = false;

// Numbers the corners 0 to 3 in the lowest bits of red (bit 0) and blue (bit 16), at a cost of at
// most one step in either channel. 0xFF336699 gives 0xFF326698, 0xFF326699, 0xFF336698 and
// 0xFF336699. Both bits are cleared first, so the additions cannot carry.
void CornerIdSet(uint32_t c, uint32_t* out)
{
    const uint32_t base = c & ~0x10001u;
    out[0] = base;
    out[1] = base + 1;
    out[2] = base + 0x10000;
    out[3] = c | 0x10001u;
}

// Replaces the top byte rather than blending with it: any alpha in a colour passed in is lost.
uint32_t WithDrawAlpha(uint32_t colour) { return ColourWithAlpha(colour, static_cast<uint32_t>(s_drawAlpha)); }

// The caller must fill all count vertices, since they are part of the batch once reserved.
VertexPC* ReservePC(int32_t type, int32_t count)
{
    return static_cast<VertexPC*>(AllocVerts(type, WhiteTexture(), kLayoutPC, count));
}

VertexPCT* ReservePCT(int32_t type, int32_t count)
{
    return static_cast<VertexPCT*>(AllocVerts(type, WhiteTexture(), kLayoutPCT, count));
}

void PutPC(VertexPC& v, float x, float y, uint32_t colour) { v = {x, y, s_depth, colour}; }
void PutPCT(VertexPCT& v, float x, float y, uint32_t colour) { v = {0, 0, colour, x, y, s_depth}; }

// For the larger coordinate of a rectangle: an integral edge moves 1/100
// pixel out so that it lands inside the last pixel.
float PixelEdge(float v) { return v == std::floor(v) ? v + kPixelOffset : v; }

// Has to run before s_precision, s_cos or s_sin is read; the first use settles on 24 segments.
void EnsureCircleTable()
{
    if (s_precision == 0) SetCirclePrecision(24);
}

// Takes edges already ordered and adjusted. Colours run round the shape from left-top to
// right-top, right-bottom and left-bottom, and each gets the draw alpha.
void RectangleCorners(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float left, float top,
                      float right, float bottom)
{
    const uint32_t colours[4] = {WithDrawAlpha(c1), WithDrawAlpha(c2), WithDrawAlpha(c3), WithDrawAlpha(c4)};
    const float xs[4] = {left, right, right, left};
    const float ys[4] = {top, top, bottom, bottom};
    // The fifth vertex repeats the first. It closes the outline strip; in the fan it only adds a
    // triangle of no area.
    VertexPCT* v = ReservePCT(outline ? int32_t(Primitive::LineStrip) : int32_t(Primitive::TriangleFan), 5);
    for (int i = 0; i < 5; ++i) PutPCT(v[i], xs[i % 4], ys[i % 4], colours[i % 4]);
    if (!outline) return;
    // The strip may leave corner pixels out; points light them.
    VertexPCT* p = ReservePCT(int32_t(Primitive::PointList), 4);
    for (int i = 0; i < 4; ++i) PutPCT(p[i], xs[i], ys[i], colours[i]);
}

// Builds a quad by moving both ends half the width to either side, at right angles to the line.
// From (0, 0) to (10, 0) with w = 4, px is 0 and py is 2, so the quad spans y from -2 to 2 before
// the pixel offset.
void LineWidth(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float w)
{
    x1 += kPixelOffset, y1 += kPixelOffset, x2 += kPixelOffset, y2 += kPixelOffset;
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // A line of no length has no direction, and the next line would divide by zero.
    if (len == 0) return;
    const float px = (w / 2) * (y2 - y1) / len, py = (w / 2) * (x2 - x1) / len;
    VertexPC* v = ReservePC(int32_t(Primitive::TriangleFan), 4);
    PutPC(v[0], x1 - px, y1 + py, c1);
    PutPC(v[1], x2 - px, y2 + py, c2);
    PutPC(v[2], x2 + px, y2 - py, c2);
    PutPC(v[3], x1 + px, y1 - py, c1);
}

// Uses the colours as given, alpha included, so callers apply the draw alpha first. An outline
// takes a fourth vertex, equal to the first, to close the strip.
void Triangle(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2, float y2, float x3,
              float y3)
{
    const float xs[3] = {x1 + kPixelOffset, x2 + kPixelOffset, x3 + kPixelOffset};
    const float ys[3] = {y1 + kPixelOffset, y2 + kPixelOffset, y3 + kPixelOffset};
    const uint32_t colours[3] = {c1, c2, c3};
    const int32_t count = outline ? 4 : 3;
    VertexPCT* v = ReservePCT(outline ? int32_t(Primitive::LineStrip) : int32_t(Primitive::TriangleList), count);
    for (int i = 0; i < count; ++i) PutPCT(v[i], xs[i % 3], ys[i % 3], colours[i % 3]);
}

// Accepts the corners in either order. Unlike a filled rectangle, a filled round rectangle gets no
// extra pixel on its far edges.
void RoundRectNormalised(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                         float ry)
{
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    const float right = PixelEdge(std::max(x1, x2)), bottom = PixelEdge(std::max(y1, y2));
    DrawRoundRectGeneral(c1, c2, outline, left, top, right, bottom, rx, ry);
}
} // namespace

// Red goes in the lowest byte and the alpha byte stays 0: (255, 128, 0) gives 0x0080FF. Components
// wrap rather than clamp, so 256 becomes 0.
uint32_t MakeColourRGB(int32_t r, int32_t g, int32_t b)
{
    return (uint32_t(r) & 255u) | (uint32_t(g) & 255u) << 8 | (uint32_t(b) & 255u) << 16;
}

// The colour's own top byte is dropped; the current draw alpha stays in force.
void SetDrawColour(uint32_t colour) { s_drawColour = (colour & 0xFFFFFFu) | uint32_t(s_drawAlpha) << 24; }

void SetDrawAlpha(float alpha)
{
    s_drawAlpha = static_cast<int32_t>(AlphaToByte(alpha));
    s_drawColour = (s_drawColour & 0xFFFFFFu) | uint32_t(s_drawAlpha) << 24;
}

uint32_t GetDrawColour() { return s_drawColour; }
// Returns the stored byte as a fraction, not the value that was set: 0.5 is kept as 127 and reads
// back as about 0.498.
float GetDrawAlpha() { return static_cast<float>(s_drawAlpha) / 255.0f; }

// Unlike SetDrawColour, takes the alpha from the colour's top byte as well.
void ResetDrawColour(uint32_t colour)
{
    s_drawAlpha = static_cast<int32_t>(colour >> 24);
    s_drawColour = colour;
}

uint32_t AlphaToByte(float alpha)
{
    // NaN counts as 0 rather than reaching a conversion that is undefined.
    const float a = alpha > 0 ? std::min(alpha, 1.0f) : 0.0f;
    // Truncates, so 0.5 gives 127. The clamp keeps the result within 0 to 255, which callers need
    // when they shift it into the top byte.
    return static_cast<uint32_t>(a * 255.0f);
}

uint32_t ColourWithAlpha(uint32_t colour, uint32_t alphaByte) { return alphaByte << 24 | (colour & 0xFFFFFFu); }

float GetDrawDepth() { return s_depth; }
void SetDrawDepth(float depth) { s_depth = depth; }

void DrawPoint(float x, float y)
{
    PutPC(*ReservePC(int32_t(Primitive::PointList), 1), x + kPixelOffset, y + kPixelOffset, s_drawColour);
}

void DrawPointColour(uint32_t colour, float x, float y)
{
    PutPC(*ReservePC(int32_t(Primitive::PointList), 1), x + kPixelOffset, y + kPixelOffset, WithDrawAlpha(colour));
}

void DrawLine(float x1, float y1, float x2, float y2)
{
    VertexPC* v = ReservePC(int32_t(Primitive::LineList), 2);
    PutPC(v[0], x1 + kPixelOffset, y1 + kPixelOffset, s_drawColour);
    PutPC(v[1], x2 + kPixelOffset, y2 + kPixelOffset, s_drawColour);
}

void DrawLineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2)
{
    VertexPC* v = ReservePC(int32_t(Primitive::LineList), 2);
    PutPC(v[0], x1 + kPixelOffset, y1 + kPixelOffset, WithDrawAlpha(c1));
    PutPC(v[1], x2 + kPixelOffset, y2 + kPixelOffset, WithDrawAlpha(c2));
}

void DrawLineWidth(float x1, float y1, float x2, float y2, float w)
{
    LineWidth(s_drawColour, s_drawColour, x1, y1, x2, y2, w);
}

void DrawLineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float w)
{
    LineWidth(WithDrawAlpha(c1), WithDrawAlpha(c2), x1, y1, x2, y2, w);
}

void DrawTriangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3)
{
    Triangle(s_drawColour, s_drawColour, s_drawColour, outline, x1, y1, x2, y2, x3, y3);
}

void DrawTriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2, float y2,
                        float x3, float y3)
{
    Triangle(WithDrawAlpha(c1), WithDrawAlpha(c2), WithDrawAlpha(c3), outline, x1, y1, x2, y2, x3, y3);
}

void DrawRectangle(bool outline, float x1, float y1, float x2, float y2)
{
    // The draw alpha is applied again further down, which changes nothing because s_drawColour
    // already carries it.
    DrawRectangleGeneral(s_drawColour, s_drawColour, s_drawColour, s_drawColour, outline, x1, y1, x2, y2);
}

// A filled rectangle from (10, 10) to (19, 19) ends at 20.01 and covers pixels 10 to 19. As an
// outline it runs from 10.01 to 19.01, which PixelEdge leaves alone because the edge is no longer
// integral.
void DrawRectangleGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                          float x2, float y2)
{
    if (outline) {
        x1 += kPixelOffset, y1 += kPixelOffset, x2 += kPixelOffset, y2 += kPixelOffset;
    } else {
        // A filled rectangle covers its far edge's pixels too.
        x2 += 1.0f, y2 += 1.0f;
    }
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    const float right = PixelEdge(std::max(x1, x2)), bottom = PixelEdge(std::max(y1, y2));
    RectangleCorners(c1, c2, c3, c4, outline, left, top, right, bottom);
}

// Fits the ellipse to the box between two corners, given in any order. The colours are used with
// the alpha they carry, so callers apply the draw alpha first.
void DrawEllipseGeneral(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2)
{
    EnsureCircleTable();
    const int32_t n = s_precision;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    auto px = [&](int32_t k) { return s_cos[k] * rx + cx; };
    auto py = [&](int32_t k) { return s_sin[k] * ry + cy; };
    if (outline) {
        // Point n equals point 0 and closes the outline.
        VertexPC* v = ReservePC(int32_t(Primitive::LineStrip), n + 1);
        for (int32_t k = 0; k <= n; ++k) PutPC(v[k], px(k), py(k), edge);
        return;
    }
    // One triangle from the centre for each segment, 72 vertices at 24 segments; the colour shades
    // from centre to edge.
    VertexPC* v = ReservePC(int32_t(Primitive::TriangleList), 3 * n);
    for (int32_t k = 0; k < n; ++k) {
        PutPC(v[3 * k], cx, cy, centre);
        PutPC(v[3 * k + 1], px(k), py(k), edge);
        PutPC(v[3 * k + 2], px(k + 1), py(k + 1), edge);
    }
}

void DrawEllipse(bool outline, float x1, float y1, float x2, float y2)
{
    DrawEllipseGeneral(s_drawColour, s_drawColour, outline, x1, y1, x2, y2);
}

void DrawEllipseColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2)
{
    DrawEllipseGeneral(WithDrawAlpha(c1), WithDrawAlpha(c2), outline, x1, y1, x2, y2);
}

void DrawCircle(bool outline, float x, float y, float r) { DrawEllipse(outline, x - r, y - r, x + r, y + r); }

void DrawCircleColour(uint32_t c1, uint32_t c2, bool outline, float x, float y, float r)
{
    DrawEllipseColour(c1, c2, outline, x - r, y - r, x + r, y + r);
}

// rx and ry are the full width and height of the corner ellipses, not radii. With w = 100 and rx =
// 20, ex is 40 and the arcs reach 10 further, ending exactly on the side at 50 from the centre.
// The colours are used with the alpha they carry.
void DrawRoundRectGeneral(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                          float rx, float ry)
{
    EnsureCircleTable();
    // The quarter arcs meet only because SetCirclePrecision keeps n a multiple of 4.
    const int32_t n = s_precision, q = n / 4;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    // Limits the corners to the box; at the limit ex or ey is 0 and the arcs on either side join.
    rx = std::min(w, rx);
    ry = std::min(h, ry);
    const float ex = w / 2 - rx / 2, ey = h / 2 - ry / 2;
    // The centre, four arcs of q + 1 points and a closing point: 1 + (n + 4) + 1, or 30 at 24
    // segments.
    VertexPCT* v = ReservePCT(outline ? int32_t(Primitive::LineStrip) : int32_t(Primitive::TriangleFan), n + 6);
    PutPCT(v[0], cx, cy, centre);
    int32_t i = 1;
    // The four corner arcs, each starting at the angle where the last ended.
    const struct {
        int32_t from, to;
        // The side of the centre on which the arc's own centre lies.
        float sx, sy;
    } arcs[4] = {{0, q, 1, 1}, {q, 2 * q, -1, 1}, {2 * q, 3 * q, -1, -1}, {3 * q, n, 1, -1}};
    for (const auto& arc : arcs) {
        for (int32_t k = arc.from; k <= arc.to; ++k) {
            PutPCT(v[i++], s_cos[k] * rx / 2 + cx + arc.sx * ex, s_sin[k] * ry / 2 + cy + arc.sy * ey, edge);
        }
    }
    // Closes the shape on the first arc point.
    v[i] = v[1];
    // A strip must not start from the middle, so the centre vertex is folded onto the first arc
    // point.
    if (outline) v[0] = v[1];
}

void DrawRoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry)
{
    RoundRectNormalised(s_drawColour, s_drawColour, outline, x1, y1, x2, y2, rx, ry);
}

void DrawRoundRectColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                         float ry)
{
    RoundRectNormalised(WithDrawAlpha(c1), WithDrawAlpha(c2), outline, x1, y1, x2, y2, rx, ry);
}

// Draws the shaft, then a filled head whose base is two thirds as wide as the head is long. From
// (0, 0) to (30, 0) with size 9, the head has its tip at (30, 0) and its base at (21, 3) and (21,
// -3), before the pixel offset.
void DrawArrow(float x1, float y1, float x2, float y2, float size)
{
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (len == 0) return;
    DrawLine(x1, y1, x2, y2);
    // The head is never longer than the arrow itself.
    const float s = std::min(len, size);
    const float a = (x2 - x1) * s / len, b = (y2 - y1) * s / len;
    VertexPCT* v = ReservePCT(int32_t(Primitive::TriangleList), 3);
    PutPCT(v[0], x2 - a - b / 3 + kPixelOffset, y2 - b + a / 3 + kPixelOffset, s_drawColour);
    PutPCT(v[1], x2 + kPixelOffset, y2 + kPixelOffset, s_drawColour);
    PutPCT(v[2], x2 - a + b / 3 + kPixelOffset, y2 - b - a / 3 + kPixelOffset, s_drawColour);
}

// Two triangles split the box along its diagonal into a light and a dark half. The face, in the
// draw colour, has to come last: it covers all but the bevel around it.
void DrawButton(bool up, float x1, float y1, float x2, float y2)
{
    uint32_t light = WithDrawAlpha(0xFFFFFF), dark = WithDrawAlpha(0x808080);
    if (!up) std::swap(light, dark);
    const float l = x1 + kPixelOffset, t = y1 + kPixelOffset, r = x2 + kPixelOffset, b = y2 + kPixelOffset;
    VertexPCT* v = ReservePCT(int32_t(Primitive::TriangleList), 3);
    PutPCT(v[0], l, t, light);
    PutPCT(v[1], r, t, light);
    PutPCT(v[2], l, b, light);
    v = ReservePCT(int32_t(Primitive::TriangleList), 3);
    PutPCT(v[0], l, b, dark);
    PutPCT(v[1], r, t, dark);
    PutPCT(v[2], r, b, dark);
    DrawRectangle(false, x1 + 2, y1 + 2, x2 - 2, y2 - 2);
}

// Draws the background, then the part of the box that amount (0 to 100) fills. The bar grows from
// the x1 side by default, from x2 for direction 1, from y1 for 2 and from y2 for 3. All colours
// end up with the draw alpha, so the border's 0 is black at that alpha.
void DrawHealthbar(uint32_t back, uint32_t cmin, uint32_t cmid, uint32_t cmax, int32_t direction, bool showBack,
                   float x1, float y1, float x2, float y2, float amount, bool showBorder)
{
    if (showBack) {
        DrawRectangleGeneral(back, back, back, back, false, x1, y1, x2, y2);
        if (showBorder) DrawRectangleGeneral(0, 0, 0, 0, true, x1, y1, x2, y2);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    // Written as a negated test so that NaN, which passes through the clamp, also stops here.
    if (!(amount > 0)) return;
    // The filled length along each axis. For x from 0 to 200 and amount 25, fx is 50: the bar
    // covers 0 to 50, or 150 to 200 in direction 1.
    const float fx = amount / 100 * (x2 - x1), fy = amount / 100 * (y2 - y1);
    switch (direction) {
    case 1: x1 = x2 - fx; break;
    case 2: y2 = y1 + fy; break;
    case 3: y1 = y2 - fy; break;
    default: x2 = x1 + fx; break;
    }
    // Two ramps that meet at cmid: amount 25 is halfway from cmin to cmid, amount 75 halfway from
    // cmid to cmax.
    const uint32_t colour =
        amount > 50 ? MergeColour(cmid, cmax, (amount - 50) / 50) : MergeColour(cmin, cmid, amount / 50);
    DrawRectangleGeneral(colour, colour, colour, colour, false, x1, y1, x2, y2);
    if (showBorder) DrawRectangleGeneral(0, 0, 0, 0, true, x1, y1, x2, y2);
}

void DrawClear(uint32_t colour)
{
    if (!Graphics_DeviceReady()) return;
    TimingScope bar(kTimingClearColour, "Clear");
    // Vertices queued before the clear must be drawn before it, or they would appear on top of the
    // cleared target.
    FlushBatch();
    Graphics_CurrentDevice()->ClearDevice(colour, 0, kClearColour | kClearDepthStencil, 1.0f);
}

// The alpha is merged in with OR, so the colour's top byte must be 0.
void DrawClearAlpha(uint32_t colour, float alpha) { DrawClear(colour | AlphaToByte(alpha) << 24); }

void SetCornerIdsEnabled(bool on) { s_cornerIds = on; }
bool CornerIdsEnabled() { return s_cornerIds; }

// Gives the four corner colours of a quad, with corner numbers in them when those are enabled. The
// array is shared static storage: use or copy it before the next call.
const uint32_t* GetQuadColours(uint32_t colour, float alpha)
{
    // Values outside the 32-bit range count as negative.
    const double scaled = static_cast<double>(alpha) * 255.0;
    // NaN fails both comparisons and so ends as 0 too. An alpha of 2.0 gives 510 and is clamped to
    // 255.
    int32_t a = scaled >= -2147483648.0 && scaled < 2147483648.0 ? static_cast<int32_t>(scaled) : -1;
    a = std::clamp(a, 0, 255);
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        // The tolerance is far below one alpha step of 1/255. Both sets are rebuilt together, so
        // corner ids can be switched on or off without refreshing the cache.
        if (std::fabs(alpha - s_white.alpha) > 0.0001f) {
            s_white.alpha = alpha;
            const uint32_t c = uint32_t(a) << 24 | 0xFFFFFFu;
            for (uint32_t& p : s_white.plain) p = c;
            // The white set's last corner keeps the colour as it is.
            CornerIdSet(c, s_white.cornerIds);
            s_white.cornerIds[3] = c;
        }
        return s_cornerIds ? s_white.cornerIds : s_white.plain;
    }
    const uint32_t c = uint32_t(a) << 24 | (colour & 0xFFFFFFu);
    if (s_cornerIds) {
        CornerIdSet(c, s_quad);
    } else {
        for (uint32_t& p : s_quad) p = c;
    }
    return s_quad;
}

// Rounds down to a multiple of 4 between 4 and 64: 30 becomes 28, 3 becomes 4 and 100 becomes 64.
// The upper limit keeps entry n inside the tables.
void SetCirclePrecision(int32_t n)
{
    n = std::max(n, 4);
    n = n > 64 ? 64 : n / 4 * 4;
    s_precision = n;
    for (int32_t k = 0; k < n; ++k) {
        const float angle = (static_cast<float>(2 * k) * kCirclePi) / static_cast<float>(n);
        s_cos[k] = std::cos(angle);
        s_sin[k] = std::sin(angle);
    }
    // Copied rather than computed, so that rounding cannot leave a gap where the circle closes.
    s_cos[n] = s_cos[0];
    s_sin[n] = s_sin[0];
}

int32_t GetCirclePrecision()
{
    // Without this, the unbuilt state 0 would be returned before the first curve is drawn.
    EnsureCircleTable();
    return s_precision;
}

void Draw_SetTextureResolver(PrimitiveTextureResolver resolver)
{
    s_resolveTexture = resolver ? resolver : NoTextureResolver;
}

// Drops whatever an earlier primitive collected. The type is stored unchecked; PrimitiveEnd draws
// nothing for one it does not know.
void PrimitiveBegin(int32_t type, int64_t texture)
{
    s_primitive.count = 0;
    s_primitive.type = type;
    s_primitive.texture = PrimitiveTexture{};
    s_primitive.textureValue = -1;
    // -1 stands for no texture.
    if (texture == -1) return;
    // Script values name textures through the table, never as addresses.
    PrimitiveTexture resolved;
    if (!s_resolveTexture(texture, &resolved)) {
        RaiseError("Illegal texture supplied.");
        return;
    }
    s_primitive.texture = resolved;
    s_primitive.textureValue = texture;
}

// Turns the open primitive into an untextured one if it uses this texture index. The vertices
// collected so far stay, and the region stays too, so later coordinates are still mapped as
// before.
void Draw_ForgetPrimitiveTexture(int32_t index)
{
    if (s_primitive.textureValue == -1 || s_primitive.texture.index != index) return;
    // Its index may be given to a new texture before the primitive ends.
    s_primitive.textureValue = -1;
    s_primitive.texture.texture = nullptr;
}

// Stores one vertex with its colour and the depth of the moment; vertices beyond the limit are
// dropped without an error.
void PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha)
{
    if (s_primitive.count >= kPrimitiveMaxVertices) return;
    const PrimitiveTexture& t = s_primitive.texture;
    if (t.entry) {
        // Maps 0 to 1 across the entry onto its region of the whole texture. With targetWidth 64,
        // sourceX 128 and textureWidth 512, u = 0.5 becomes (32 + 128) / 512 = 0.3125. Without an
        // entry the coordinates are used as given.
        u = (t.targetWidth * u + t.sourceX) / t.textureWidth;
        v = (t.targetHeight * v + t.sourceY) / t.textureHeight;
    }
    s_primitive.vertices[s_primitive.count++] = {u, v, ColourWithAlpha(colour, AlphaToByte(alpha)), x, y, s_depth};
}

void PrimitiveVertex(float x, float y)
{
    if (s_primitive.count >= kPrimitiveMaxVertices) return;
    // Takes the draw colour now, so changing it between vertices gives a gradient.
    s_primitive.vertices[s_primitive.count++] = {0, 0, s_drawColour, x, y, s_depth};
}

void PrimitiveVertexColour(float x, float y, uint32_t colour, float alpha)
{
    if (s_primitive.count >= kPrimitiveMaxVertices) return;
    s_primitive.vertices[s_primitive.count++] = {0, 0, ColourWithAlpha(colour, AlphaToByte(alpha)), x, y, s_depth};
}

void PrimitiveVertexTexture(float x, float y, float u, float v)
{
    if (s_primitive.count >= kPrimitiveMaxVertices) return;
    const PrimitiveTexture& t = s_primitive.texture;
    if (t.entry) {
        u = (t.targetWidth * u + t.sourceX) / t.textureWidth;
        v = (t.targetHeight * v + t.sourceY) / t.textureHeight;
    }
    s_primitive.vertices[s_primitive.count++] = {u, v, s_drawColour, x, y, s_depth};
}

// Sends the collected vertices to the batch in one piece. They stay in the builder afterwards;
// only PrimitiveBegin empties it.
void PrimitiveEnd()
{
    const int32_t count = s_primitive.count;
    // List primitives send only whole groups: a left-over vertex would pair
    // with the next request's vertices in the same batch.
    int32_t used;
    // Seven vertices of a triangle list send six. Strips and fans send everything once there are
    // enough for one line or triangle, and nothing before that.
    switch (s_primitive.type) {
    case int32_t(Primitive::PointList): used = count; break;
    case int32_t(Primitive::LineList): used = count / 2 * 2; break;
    case int32_t(Primitive::TriangleList): used = count / 3 * 3; break;
    case int32_t(Primitive::LineStrip): used = count >= 2 ? count : 0; break;
    case int32_t(Primitive::TriangleStrip):
    case int32_t(Primitive::TriangleFan): used = count >= 3 ? count : 0; break;
    default: used = 0; break;
    }
    if (used == 0) return;
    DeviceTexture* texture = nullptr;
    PrimitiveTexture now;
    // The texture stays null when none was given, when it was forgotten, or when the value no
    // longer resolves; the shape is still drawn.
    if (s_primitive.textureValue != -1 && s_resolveTexture(s_primitive.textureValue, &now)) texture = now.texture;
    void* room = AllocVerts(s_primitive.type, texture, kLayoutPCT, used);
    memcpy(room, s_primitive.vertices, sizeof(VertexPCT) * static_cast<size_t>(used));
}
