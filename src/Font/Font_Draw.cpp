// Drawing one line of a font: texture fonts as one textured quad per glyph
// in the shared batch, sprite fonts as sprite frames; kerning, scale,
// rotation and four corner colours spread across the line.
#include <algorithm>
#include <cmath>

#include "Font/Font_Class.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Colour.h"

namespace {

// This is pi / 180, so a 90 degree angle becomes about 1.5708 radians before it reaches sin and
// cos.
constexpr float kDegToRad = 0.017453292f;

// The texture a texture font draws from, with its reciprocal sizes.
struct FontTexture {
    // Borrowed from the texture record for the length of one draw call; nothing here releases it.
    DeviceTexture* device = nullptr;
    // Multiplying by these turns pixel positions into 0..1 texture coordinates without a division
    // per glyph.
    float rw = 0, rh = 0;
    float px = 0, py = 0;  // the page entry's source corner
    // Set only when the font has a page entry; GlyphUVs picks its formula by it.
    bool entry = false;
};

// Gathers what every quad of the line shares, so it runs once before the glyph loop. When it
// answers false, the callers return without drawing anything, and out may be partly filled and
// must not be used.
bool ResolveFontTexture(const CFontQV& f, FontTexture* out)
{
    // A page entry wins over textureId, so textureId only matters for a font without an entry.
    const int32_t index = f.pageEntry ? f.pageEntry->texture : f.textureId;
    if (index < 0 || !TextureExists(index)) return false;
    const TexturePage* page = GetTextureRecordIfValid(index);
    out->device = GetTextureApiObject(index);
    if (!page || !out->device) return false;
    out->rw = page->recipWidth;
    out->rh = page->recipHeight;
    if (f.pageEntry) {
        // Glyph cells are relative to the entry's corner on the page. Without an entry px and py
        // stay 0 and the cells count from the corner of the whole texture.
        out->entry = true;
        out->px = f.pageEntry->sourceX;
        out->py = f.pageEntry->sourceY;
    }
    return true;
}

// Maps 0..1 to 0..255 by cutting off the fraction, so 0.5 gives 127.5 and then 127. Values outside
// the range are clamped.
uint32_t AlphaByte(float alpha)
{
    const float a = alpha * 255.0f;
    // Written as a negated test so that NaN also ends here; converting NaN or a negative float to
    // an unsigned integer is undefined.
    if (!(a > 0)) return 0;
    return a >= 255.0f ? 255u : static_cast<uint32_t>(a);
}

// Corner colours TL, TR, BR, BL with the alpha and, when on, the corner ids.
void QuadColours(const uint32_t in[4], float alpha, uint32_t out[4])
{
    // The alpha argument replaces whatever the top byte of the incoming colours held, as the mask
    // in the loop clears that byte first.
    const uint32_t a = AlphaByte(alpha) << 24;
    for (int i = 0; i < 4; ++i) out[i] = (in[i] & 0xFFFFFFu) | a;
    // The corner id takes over the lowest bit of red (bit 0) and of blue (bit 16), shifting each
    // by at most one step. Opaque white becomes 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF
    // for TL, TR, BR and BL. This has to come after the colours are merged and masked, or the ids
    // would be blended away.
    if (CornerIdsEnabled()) {
        out[0] &= ~0x10001u;
        out[1] = (out[1] & ~0x10001u) | 0x1u;
        out[2] = (out[2] & ~0x10001u) | 0x10000u;
        out[3] |= 0x10001u;
    }
}

// Texture coordinates of a glyph's cell with its one-pixel border.
void GlyphUVs(const FontTexture& t, const FontGlyph& g, float inset, float uv[4])
{
    // The two extra pixels are one on each side. A cell at x 10 with w 8 is sampled from 9 to 19,
    // and the quads built by the callers are widened by the same two pixels, so the glyph itself
    // keeps its size.
    const float W = static_cast<float>(g.w + 2), H = static_cast<float>(g.h + 2);
    if (t.entry) {
        // With an entry the inset pushes the sampled area outwards on all four sides, matching the
        // vertices that Draw and DrawTransformed move by texelInset.
        uv[0] = (t.px + g.x - 1 - inset) * t.rw;
        uv[1] = (t.py + g.y - 1 - inset) * t.rh;
        uv[2] = (t.px + g.x - 1 + W + inset) * t.rw;
        uv[3] = (t.py + g.y - 1 + H + inset) * t.rh;
    } else {
        uv[0] = (g.x - 1) * t.rw;
        uv[1] = (g.y - 1) * t.rh;
        uv[2] = (g.x - 1 + W) * t.rw;
        uv[3] = (g.y - 1 + H) * t.rh;
    }
}

// Six vertices TL, TR, BR, BR, BL, TL; false when the batch has no room.
bool PutGlyphQuad(const FontTexture& t, const float xs[4], const float ys[4], const float uv[4],
                  const uint32_t colours[4])
{
    // The 24 matches the six four-byte values written per vertex below: u, v, colour, x, y and z.
    // All glyphs of a line pass the same device texture.
    auto* v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::TriangleList), t.device, 24, 6));
    if (!v) return false;
    const float z = GetDrawDepth();
    // Spreads left, top, right, bottom over the corner order TL, TR, BR, BL, the order that xs, ys
    // and colours already use.
    const float us[4] = {uv[0], uv[2], uv[2], uv[0]}, vs[4] = {uv[1], uv[1], uv[3], uv[3]};
    // Two triangles, TL-TR-BR and BR-BL-TL, share the diagonal; a triangle list has no indices, so
    // its two ends are written twice.
    static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const int c = kOrder[i];
        v[i] = {us[c], vs[c], colours[c], xs[c], ys[c], z};
    }
    return true;
}

// The corners of a glyph whose top-left is p, along the unit direction
// (c, -s) and down (s, c).
void TurnedCorners(float px, float py, float w, float h, float s, float c, float xs[4], float ys[4])
{
    xs[0] = px, ys[0] = py;
    xs[1] = px + w * c, ys[1] = py - w * s;
    xs[2] = xs[1] + h * s, ys[2] = ys[1] + h * c;
    xs[3] = px + h * s, ys[3] = py + h * c;
}

// The line's width as measured for the colour spread (the font's x scale).
float SpreadWidth(const CFontQV& f, const char32_t* text) { return static_cast<float>(f.TextWidth(text)); }

// A line whose measured width is 0 gives 0 instead of dividing by zero, so its glyphs take their
// colours from the start of the spread.
float Fraction(float s, float d) { return d != 0 ? s / d : 0.0f; }

// Blends along the top edge between c[0] and c[1] and along the bottom edge between c[3] and c[2],
// at the glyph's left fraction f0 and right fraction f1. Since one glyph's f1 is the next one's
// f0, the colours meet without a step.
void SpreadColours(const uint32_t c[4], float f0, float f1, uint32_t out[4])
{
    out[0] = MergeColour(c[0], c[1], f0);
    out[1] = MergeColour(c[0], c[1], f1);
    out[2] = MergeColour(c[3], c[2], f1);
    out[3] = MergeColour(c[3], c[2], f0);
}

// The sprite is looked up on each draw, by index, and the result can be null, so callers test it
// before use.
CSprite* FontSprite(const CFontQV& f) { return f.spriteIndex >= 0 ? SpriteData(f.spriteIndex) : nullptr; }

} // namespace

// Draws at the font's own xScale and yScale. The pen starts at x and moves by each glyph's shift,
// while y is raised by the scaled ascender offset. A code for which GetGlyph finds not even the
// fallback is skipped and takes no room.
void CFontQV::Draw(const char32_t* text, uint32_t colour, float x, float y, float alpha) const
{
    if (!text) return;
    const float sx = xScale, sy = yScale, asc = static_cast<float>(ascenderOffset);
    float pen = x;
    if (IsSpriteFont()) {
        CSprite* spr = FontSprite(*this);
        if (!spr) return;
        for (; *text; ++text) {
            const FontGlyph* g = GetGlyph(*text);
            if (!g) continue;
            // A space only moves the pen in a sprite font, even if the sprite has a frame for it.
            if (*text != 32) {
                // For sprite fonts g->w is the frame number, not a width, so the size drawn comes
                // from the sprite itself.
                spr->DrawGeneral(g->w, colour, colour, colour, colour, 0, 0, static_cast<float>(spr->width),
                                 static_cast<float>(spr->height), pen + g->offset * sx, y - asc * sy, sx, sy, 0,
                                 alpha);
            }
            pen += g->shift * sx;
        }
        return;
    }
    FontTexture t;
    if (!ResolveFontTexture(*this, &t)) return;
    const uint32_t in[4] = {colour, colour, colour, colour};
    uint32_t colours[4];
    QuadColours(in, alpha, colours);
    const float ti = texelInset;
    const FontGlyph* prev = nullptr;
    for (const char32_t* p = text; *p; ++p) {
        const FontGlyph* g = GetGlyph(*p);
        if (!g) continue;
        // Kerning uses the character of the glyph that was really drawn, so after a missing
        // character the fallback glyph's code is looked up. It must be added before the quad is
        // placed, since it moves this glyph and all that follow.
        if (prev) pen += Kerning(g, prev->character) * sx;
        // Starts one pixel up and left for the border that GlyphUVs includes. At scale 1 with pen
        // 100, offset 1, w 8 and no inset, the quad runs from 100 to 110 and the cell itself from
        // 101 to 109.
        const float L = pen + g->offset * sx - 1, T = y - asc * sy - 1;
        const float R = L + (g->w + 2) * sx + ti, B = T + (g->h + 2) * sy + ti;
        const float xs[4] = {L - ti, R, R, L - ti}, ys[4] = {T - ti, T - ti, B, B};
        float uv[4];
        GlyphUVs(t, *g, ti, uv);
        // With no room in the batch the rest of the line is dropped; quads already written stay.
        if (!PutGlyphQuad(t, xs, ys, uv, colours)) return;
        pen += g->shift * sx;
        prev = g;
    }
}

// The sx and sy given here are used in place of the font's xScale and yScale, not multiplied with
// them. Distance along the line is kept in run and turned into a screen position per glyph, so
// rotation does not affect the layout.
void CFontQV::DrawTransformed(const char32_t* text, uint32_t colour, float x, float y, float sx, float sy,
                              float angle, float alpha) const
{
    if (!text) return;
    const float asc = static_cast<float>(ascenderOffset);
    // Angles closer to 0 than a thousandth of a degree take the axis-aligned path.
    const bool turned = std::fabs(angle) >= 0.001f;
    const float s = std::sin(angle * kDegToRad), c = std::cos(angle * kDegToRad);
    // The line's origin, and the distance the pen has run along the line.
    float ox = x, oy = y, run = 0;
    // Moves the origin up by the ascender along the turned vertical. With angle 90, sy 1 and an
    // ascender offset of 10 this shifts x by -10 and leaves y alone.
    if (turned) ox = x - s * sy * asc, oy = y - c * sy * asc;
    if (IsSpriteFont()) {
        CSprite* spr = FontSprite(*this);
        if (!spr) return;
        for (; *text; ++text) {
            const FontGlyph* g = GetGlyph(*text);
            if (!g) continue;
            if (*text != 32) {
                const float along = run + g->offset * sx;
                // The turned branch already has the ascender in ox and oy; the straight one
                // subtracts it from y here.
                const float gx = turned ? ox + along * c : x + along;
                const float gy = turned ? oy - along * s : y - asc * sy;
                spr->DrawGeneral(g->w, colour, colour, colour, colour, 0, 0, static_cast<float>(spr->width),
                                 static_cast<float>(spr->height), gx, gy, sx, sy, angle, alpha);
            }
            run += g->shift * sx;
        }
        return;
    }
    FontTexture t;
    if (!ResolveFontTexture(*this, &t)) return;
    const uint32_t in[4] = {colour, colour, colour, colour};
    uint32_t colours[4];
    QuadColours(in, alpha, colours);
    const float ti = texelInset;
    const FontGlyph* prev = nullptr;
    for (const char32_t* p = text; *p; ++p) {
        const FontGlyph* g = GetGlyph(*p);
        if (!g) continue;
        if (prev) run += Kerning(g, prev->character) * sx;
        const float W = static_cast<float>(g->w + 2), H = static_cast<float>(g->h + 2);
        float xs[4], ys[4];
        if (!turned) {
            // The border pixel is scaled with the glyph here, so at sx 2 the quad begins two
            // screen pixels left of the cell.
            const float L = x + run + (g->offset - 1) * sx, T = y - asc * sy - sy;
            const float R = L + W * sx + ti, B = T + H * sy + ti;
            xs[0] = xs[3] = L - ti, xs[1] = xs[2] = R;
            ys[0] = ys[1] = T - ti, ys[2] = ys[3] = B;
        } else {
            const float along = run + g->offset * sx;
            const float px = ox + along * c - 1, py = oy - along * s + 1;
            TurnedCorners(px, py, W * sx, H * sy, s, c, xs, ys);
            xs[0] -= ti, ys[0] -= ti, xs[1] -= ti, ys[1] -= ti;
            xs[2] += ti, ys[2] += ti, xs[3] += ti, ys[3] += ti;
        }
        float uv[4];
        GlyphUVs(t, *g, ti, uv);
        if (!PutGlyphQuad(t, xs, ys, uv, colours)) return;
        run += g->shift * sx;
        prev = g;
    }
}

// Lays the line out like Draw, but gives each glyph the slice of the four-corner gradient that its
// advance covers within the line.
void CFontQV::DrawColour(const char32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                         float alpha) const
{
    if (!text) return;
    const float sx = xScale, sy = yScale, asc = static_cast<float>(ascenderOffset);
    const uint32_t corners[4] = {c1, c2, c3, c4};
    // Measured once, before the loop, because every fraction is relative to the whole line.
    const float D = SpreadWidth(*this, text);
    const float top = y - asc * sy;
    // The pen places glyphs and includes kerning, while S places colours and leaves it out,
    // because the width D has none either. Three glyphs of advance 10 give D 30 and fractions 0 to
    // 1/3, 1/3 to 2/3 and 2/3 to 1.
    float pen = x, S = 0;
    if (IsSpriteFont()) {
        CSprite* spr = FontSprite(*this);
        if (!spr) return;
        for (; *text; ++text) {
            const FontGlyph* g = GetGlyph(*text);
            if (!g) continue;
            const float step = g->shift * sx;
            uint32_t c[4];
            SpreadColours(corners, Fraction(S, D), Fraction(S + step, D), c);
            if (*text != 32) {
                spr->DrawGeneral(g->w, c[0], c[1], c[2], c[3], 0, 0, static_cast<float>(spr->width),
                                 static_cast<float>(spr->height), pen + g->offset * sx, top, sx, sy, 0, alpha);
            }
            pen += step;
            S += step;
        }
        return;
    }
    FontTexture t;
    if (!ResolveFontTexture(*this, &t)) return;
    const FontGlyph* prev = nullptr;
    for (const char32_t* p = text; *p; ++p) {
        const FontGlyph* g = GetGlyph(*p);
        if (!g) continue;
        if (prev) pen += Kerning(g, prev->character) * sx;
        const float step = g->shift * sx;
        uint32_t spread[4], colours[4];
        SpreadColours(corners, Fraction(S, D), Fraction(S + step, D), spread);
        // The spread comes first and the alpha and corner ids go on last, so they are exact in the
        // vertices.
        QuadColours(spread, alpha, colours);
        const float L = pen + g->offset - 1, T = top - 1;
        const float R = L + (g->w + 2) * sx, B = T + (g->h + 2) * sy;
        const float xs[4] = {L, R, R, L}, ys[4] = {T, T, B, B};
        float uv[4];
        // The coloured draws pass no inset, and their vertices are not moved by texelInset either.
        GlyphUVs(t, *g, 0, uv);
        if (!PutGlyphQuad(t, xs, ys, uv, colours)) return;
        pen += step;
        S += step;
        prev = g;
    }
}

void CFontQV::DrawTransformedColour(const char32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                    float x, float y, float sx, float sy, float angle, float alpha) const
{
    if (!text) return;
    const float asc = static_cast<float>(ascenderOffset);
    const uint32_t corners[4] = {c1, c2, c3, c4};
    const float D = SpreadWidth(*this, text);
    const float s = std::sin(angle * kDegToRad), c = std::cos(angle * kDegToRad);
    // There is no separate straight path: at angle 0, s is 0 and c is 1, which gives x and y - sy
    // * asc.
    const float ox = x - s * sy * asc, oy = y - c * sy * asc;
    float run = 0, S = 0;
    if (IsSpriteFont()) {
        CSprite* spr = FontSprite(*this);
        if (!spr) return;
        for (; *text; ++text) {
            const FontGlyph* g = GetGlyph(*text);
            if (!g) continue;
            if (*text != 32) {
                const float step = g->shift * xScale;
                uint32_t cs[4];
                SpreadColours(corners, Fraction(S, D), Fraction(S + step, D), cs);
                const float along = run + g->offset * sx;
                spr->DrawGeneral(g->w, cs[0], cs[1], cs[2], cs[3], 0, 0, static_cast<float>(spr->width),
                                 static_cast<float>(spr->height), ox + along * c, oy - along * s, sx, sy, angle,
                                 alpha);
                S += step;
            }
            run += g->shift * sx;
        }
        return;
    }
    FontTexture t;
    if (!ResolveFontTexture(*this, &t)) return;
    const FontGlyph* prev = nullptr;
    for (const char32_t* p = text; *p; ++p) {
        const FontGlyph* g = GetGlyph(*p);
        if (!g) continue;
        if (prev) run += Kerning(g, prev->character) * sx;
        // The colour step uses the font's xScale, as D does, while run moves by sx. With xScale 1,
        // sx 3, D 40 and a shift of 10, the glyph covers a quarter of the gradient though it
        // advances 30 pixels.
        const float step = g->shift * xScale;
        uint32_t spread[4], colours[4];
        SpreadColours(corners, Fraction(S, D), Fraction(S + step, D), spread);
        QuadColours(spread, alpha, colours);
        // Begins one scaled border pixel before the cell, measured along the line rather than
        // across the screen.
        const float along = run + (g->offset - 1) * sx;
        const float px = ox + along * c - sx * s, py = oy - along * s - sx * c;
        float xs[4], ys[4];
        TurnedCorners(px, py, (g->w + 2) * sx, (g->h + 2) * sy, s, c, xs, ys);
        float uv[4];
        GlyphUVs(t, *g, 0, uv);
        if (!PutGlyphQuad(t, xs, ys, uv, colours)) return;
        run += g->shift * sx;
        S += step;
        prev = g;
    }
}
