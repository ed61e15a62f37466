// Texture-page entry drawers: each writes its two triangles straight into
// the vertex batch with the current depth, texture coordinates from the
// entry's source rectangle through the page's stored reciprocals.
#include "Graphics/Graphics_EntryDraw.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Function.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"

namespace {

// Turns a texture-page entry into textured quads of six vertices each. The entry drawers first
// have ResolveEntry fetch the page's device texture and scale factors, then work out four corners
// and hand them to PutEntryQuad. The partial and the four-colour drawer share DrawEntryPartQuad,
// which clips to the trimmed image. The tiled drawer reserves and writes its vertices itself, many
// quads at a time, and falls back to DrawTPageEntryExt when neither axis tiles. The installed
// camera query is the state kept here, and it only affects tiling.
constexpr int32_t kEntryTriangles = static_cast<int32_t>(Primitive::TriangleList);
// Tiles one draw may place; a tiny scale from a script must not spin here.
constexpr double kMaxEntryTiles = 1 << 20;

// Starts as a query answering false, so ActiveCameraIsPerspective can call it without a null
// check.
PerspectiveCameraQuery s_perspectiveCamera = [] { return false; };

// An entry's page, ready to draw from.
struct EntryPage {
    DeviceTexture* device = nullptr;
    // Factors that turn a pixel position on the page into a texture coordinate.
    float rw = 0, rh = 0;
    float targetWidth = 1, targetHeight = 1;  // a size of 0 counts as 1
};

// Must succeed before any field of out is used: on failure out may be partly filled, with device
// possibly null.
bool ResolveEntry(const TPageEntry* e, EntryPage* out)
{
    if (!e || !TextureExists(e->texture)) return false;
    const TexturePage* page = GetTextureRecordIfValid(e->texture);
    out->device = GetTextureApiObject(e->texture);
    if (!page || !out->device) return false;
    out->rw = page->recipWidth;
    out->rh = page->recipHeight;
    // DrawEntryPartQuad divides by these sizes, so a zero must not get through.
    out->targetWidth = e->targetWidth != 0 ? e->targetWidth : 1;
    out->targetHeight = e->targetHeight != 0 ? e->targetHeight : 1;
    return true;
}

// Corners TL, TR, BR, BL as offsets from (x, y), turned by the angle unless
// it is below the threshold.
void PlaceCorners(float x, float y, const float dx[4], const float dy[4], float angle, float threshold, float xs[4],
           float ys[4])
{
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) xs[i] = x + dx[i], ys[i] = y + dy[i];
        return;
    }
    const float s = std::sin(angle), c = std::cos(angle);
    for (int i = 0; i < 4; ++i) {
        // Positive angles turn anticlockwise on a screen whose y grows downwards: at a quarter
        // turn the offset (10, 0) lands at (x, y - 10).
        xs[i] = x + dx[i] * c + dy[i] * s;
        ys[i] = y - dx[i] * s + dy[i] * c;
    }
}

// One quad; order lists the corners (0 TL, 1 TR, 2 BR, 3 BL) of its six vertices.
void PutEntryQuad(DeviceTexture* texture, const float xs[4], const float ys[4], float u0, float v0, float u1, float v1,
             const uint32_t colours[4], const int order[6])
{
    auto* v = static_cast<VertexPCT*>(AllocVerts(kEntryTriangles, texture, 24, 6));
    // Without a reservation the quad is dropped silently; the drawers still answer true.
    if (!v) return;
    const float z = GetDrawDepth();
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 6; ++i) {
        const int c = order[i];
        v[i] = {us[c], vs[c], colours[c], xs[c], ys[c], z};
    }
}

// All three orders wind the same way. The standard one splits the quad along TL-BR, the other two
// along TR-BL, which shows when corner colours differ because each triangle blends only its own
// three corners.
constexpr int kStandardOrder[6] = {0, 1, 2, 2, 3, 0};
constexpr int kPartOrder[6] = {0, 1, 3, 1, 2, 3};
constexpr int kTiledOrder[6] = {3, 0, 1, 1, 2, 3};

// The part of the trimmed image that a rectangle of the untrimmed frame
// covers, and where its top-left corner lands.
bool DrawEntryPartQuad(const TPageEntry* e, const EntryPage& p, const uint32_t colours[4], float left, float top,
                  float width, float height, float x, float y, float xScale, float yScale, float angle,
                  float threshold)
{
    const float s = std::sin(angle), c = std::cos(angle);
    float l, t;
    // A rectangle starting in the trimmed-off left margin loses that margin. With targetX 4, left
    // 0 and width 10, the width becomes 6, l becomes 0 and, at angle 0, x moves right by 4 *
    // xScale. Otherwise l is the start inside the trimmed image.
    if (left < e->targetX) {
        const float d = e->targetX - left;
        x += c * d * xScale;
        y -= s * d * yScale;
        width -= d;
        l = 0;
    } else {
        l = left - e->targetX;
    }
    if (top < e->targetY) {
        const float d = e->targetY - top;
        x += s * d * xScale;
        y += c * d * yScale;
        height -= d;
        t = 0;
    } else {
        t = top - e->targetY;
    }
    // Cuts off what runs past the right or bottom edge: with a target width of 32, l 20 and width
    // 20, w is 12.
    const float w = l + width > p.targetWidth ? p.targetWidth - l : width;
    const float h = t + height > p.targetHeight ? p.targetHeight - t : height;
    // A rectangle wholly outside the image ends with a size of zero or less. The negated tests
    // also stop NaN sizes.
    if (!(w > 0) || !(h > 0)) return true;
    // Source pixels per target pixel, since an entry may be stored smaller than it is shown:
    // source width 16 over target width 32 gives 0.5, so l 20 starts 10 pixels into the source.
    const float rx = e->sourceWidth / p.targetWidth, ry = e->sourceHeight / p.targetHeight;
    const float u0 = (e->sourceX + l * rx) * p.rw, u1 = (e->sourceX + l * rx + w * rx) * p.rw;
    const float v0 = (e->sourceY + t * ry) * p.rh, v1 = (e->sourceY + t * ry + h * ry) * p.rh;
    // The first offset is (0, 0), so the part turns about its own clipped top-left corner.
    const float dx[4] = {0, w * xScale, w * xScale, 0}, dy[4] = {0, 0, h * yScale, h * yScale};
    float xs[4], ys[4];
    PlaceCorners(x, y, dx, dy, angle, threshold, xs, ys);
    PutEntryQuad(p.device, xs, ys, u0, v0, u1, v1, colours, kPartOrder);
    return true;
}

} // namespace

void Draw_SetPerspectiveCameraQuery(PerspectiveCameraQuery query)
{
    // Passing null puts back the query that answers false, keeping the pointer callable.
    s_perspectiveCamera = query ? query : [] { return false; };
}

bool ActiveCameraIsPerspective() { return s_perspectiveCamera(); }

bool DrawTPageEntry(const TPageEntry* e, float x, float y)
{
    EntryPage p;
    if (!ResolveEntry(e, &p)) return false;
    const float left = x + e->targetX, top = y + e->targetY;
    const float xs[4] = {left, left + p.targetWidth, left + p.targetWidth, left};
    const float ys[4] = {top, top, top + p.targetHeight, top + p.targetHeight};
    PutEntryQuad(p.device, xs, ys, e->sourceX * p.rw, e->sourceY * p.rh, (e->sourceX + e->sourceWidth) * p.rw,
            (e->sourceY + e->sourceHeight) * p.rh, GetQuadColours(0xFFFFFF, GetDrawAlpha()), kStandardOrder);
    return true;
}

bool DrawTPageEntryExt(const TPageEntry* e, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                       float xScale, float yScale, float angle, float alpha)
{
    EntryPage p;
    if (!ResolveEntry(e, &p)) return false;
    // Re-measures the origin from the trimmed image's corner, then scales it. With xOrigin 16,
    // targetX 4, xScale 2 and target width 20, ox is 24 and r is 16, so the unrotated quad spans x
    // - 24 to x + 16.
    const float ox = (xOrigin - e->targetX) * xScale, oy = (yOrigin - e->targetY) * yScale;
    const float r = p.targetWidth * xScale - ox, b = p.targetHeight * yScale - oy;
    const float dx[4] = {-ox, r, r, -ox}, dy[4] = {-oy, -oy, b, b};
    float xs[4], ys[4];
    PlaceCorners(x, y, dx, dy, angle, 0.001f, xs, ys);
    PutEntryQuad(p.device, xs, ys, e->sourceX * p.rw, e->sourceY * p.rh, (e->sourceX + e->sourceWidth) * p.rw,
            (e->sourceY + e->sourceHeight) * p.rh, GetQuadColours(colour, alpha), kStandardOrder);
    return true;
}

bool DrawTPageEntryPart(const TPageEntry* e, uint32_t colour, float left, float top, float width, float height,
                        float x, float y, float xScale, float yScale, float angle, float alpha)
{
    EntryPage p;
    if (!ResolveEntry(e, &p)) return false;
    return DrawEntryPartQuad(e, p, GetQuadColours(colour, alpha), left, top, width, height, x, y, xScale, yScale, angle,
                        0.001f);
}

bool DrawTPageEntryGeneral(const TPageEntry* e, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                           float top, float width, float height, float x, float y, float xScale, float yScale,
                           float angle, float alpha)
{
    EntryPage p;
    if (!ResolveEntry(e, &p)) return false;
    const float scaled = std::clamp(alpha * 255.0f, 0.0f, 255.0f);  // NaN stays NaN: opaque below
    // Rounds to nearest, so alpha 0.5 gives 127.5 and then 128.
    const uint32_t a = scaled >= 0.0f ? static_cast<uint32_t>(std::lround(scaled)) : 255u;
    uint32_t colours[4] = {ColourWithAlpha(c1, a), ColourWithAlpha(c2, a), ColourWithAlpha(c3, a),
                           ColourWithAlpha(c4, a)};
    // These colours bypass GetQuadColours, so the corner numbers are set here: bit 0 and bit 16
    // read 00, 10, 01, 11 from top-left round to bottom-left. Clearing both bits first keeps the
    // additions from carrying into neighbouring bits.
    if (CornerIdsEnabled()) {
        colours[0] &= ~0x10001u;
        colours[1] = (colours[1] & ~0x10001u) + 1;
        colours[2] = (colours[2] & ~0x10001u) + 0x10000;
        colours[3] |= 0x10001u;
    }
    // The threshold is finer than in DrawTPageEntryPart: an angle of 0.0005 turns the quad here
    // but not there.
    return DrawEntryPartQuad(e, p, colours, left, top, width, height, x, y, xScale, yScale, angle, 0.0001f);
}

bool DrawTPageEntryPos(const TPageEntry* e, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                       float y3, float x4, float y4, float alpha)
{
    EntryPage p;
    if (!ResolveEntry(e, &p)) return false;
    const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    PutEntryQuad(p.device, xs, ys, e->sourceX * p.rw, e->sourceY * p.rh, (e->sourceX + e->sourceWidth) * p.rw,
            (e->sourceY + e->sourceHeight) * p.rh, GetQuadColours(colour, alpha), kStandardOrder);
    return true;
}

bool DrawTPageEntryTiled(const TPageEntry* e, bool htile, bool vtile, uint32_t colour, float xOrigin,
                         float yOrigin, float x, float y, float xScale, float yScale, float alpha)
{
    // Written as negated tests so that NaN is refused as well as negative scales.
    if (!(xScale >= 0.0001f) || !(yScale >= 0.0001f)) return false;
    EntryPage p;
    if (!ResolveEntry(e, &p)) return false;
    if (GetBuiltinConditions().newFormat && ActiveCameraIsPerspective()) htile = vtile = false;
    if (!htile && !vtile) return DrawTPageEntryExt(e, colour, xOrigin, yOrigin, x, y, xScale, yScale, 0, alpha);

    // Cells use the untrimmed size, so the trimmed-off margins remain as gaps between tiles.
    const float cellW = e->untrimmedWidth * xScale, cellH = e->untrimmedHeight * yScale;
    if (!(cellW > 0) || !(cellH > 0)) return true;
    const ViewClipRect& clip = GetViewClipRect();
    float x0 = x, y0 = y;
    // Kept as doubles so that a huge count can be checked against kMaxEntryTiles before the cast
    // to an integer.
    double columns = 1, rows = 1;
    if (htile) {
        // fmod keeps the sign of its first argument, so a further cell is subtracted to start at
        // or left of the clip edge. With clip.left 0 and cellW 32, x 70 gives -26 and x -70 gives
        // -38. For a clip width of 100 the count is trunc(131 / 32 + 2) = 6, enough to reach the
        // right edge from either start.
        x0 = std::fmod(x - clip.left, cellW) + clip.left - cellW;
        columns = std::trunc((cellW - 1 + static_cast<float>(clip.right - clip.left)) / cellW + 2);
    }
    if (vtile) {
        y0 = std::fmod(y - clip.top, cellH) + clip.top - cellH;
        rows = std::trunc((cellH - 1 + static_cast<float>(clip.bottom - clip.top)) / cellH + 2);
    }
    // Also false for NaN.
    if (!(columns >= 1 && rows >= 1 && columns * rows <= kMaxEntryTiles)) return true;

    const uint32_t* colours = GetQuadColours(colour, alpha);
    const float w = p.targetWidth * xScale, h = p.targetHeight * yScale;
    const float u0 = e->sourceX * p.rw, u1 = (e->sourceX + e->sourceWidth) * p.rw;
    const float v0 = e->sourceY * p.rh, v1 = (e->sourceY + e->sourceHeight) * p.rh;
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    const float z = GetDrawDepth();
    const int64_t across = static_cast<int64_t>(columns), total = across * static_cast<int64_t>(rows);
    // Whole tiles per reservation, as many as one batch holds.
    const int64_t perChunk = std::max<int64_t>(1, GetMaxBatchVertices() / 6);
    // The inner loop advances tile, and perChunk is at least 1, so each pass makes progress. If a
    // batch held 1000 vertices, 400 tiles would go out as 166, 166 and 68.
    for (int64_t tile = 0; tile < total;) {
        const int64_t n = std::min(total - tile, perChunk);
        auto* v = static_cast<VertexPCT*>(AllocVerts(kEntryTriangles, p.device, 24, static_cast<int32_t>(n * 6)));
        // Tiles already written stay; the rest are given up.
        if (!v) return true;
        for (int64_t k = 0; k < n; ++k, ++tile) {
            // Tiles run row by row: with 6 across, tile 8 is column 2 of row 1. Multiplying by the
            // index avoids the rounding error that repeated addition would build up.
            const float cx = x0 + static_cast<float>(tile % across) * cellW + e->targetX * xScale;
            const float cy = y0 + static_cast<float>(tile / across) * cellH + e->targetY * yScale;
            const float xs[4] = {cx, cx + w, cx + w, cx}, ys[4] = {cy, cy, cy + h, cy + h};
            for (int i = 0; i < 6; ++i) {
                const int c = kTiledOrder[i];
                *v++ = {us[c], vs[c], colours[c], xs[c], ys[c], z};
            }
        }
    }
    return true;
}
