// Drawing vector sprites: the frame draw (world matrix, colour records and
// clip masks in the stencil buffer) and the item draw, which transforms a
// part's points into fixed buffers and writes its fill, line and
// anti-aliasing fringe as triangle lists into the vertex batch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_DisplaySettings.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Platform/Console.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"
#include "Support/Matrix.h"

namespace vsprite::draw {

constexpr int32_t kStencilFuncEqual = 3, kStencilFuncAlways = 8;
// Increment and decrement are a pair: a clip mask is drawn once with the first when it comes into
// force and once more with the second to take its count back out.
constexpr int32_t kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;
constexpr int32_t kAddressRepeat = 0, kAddressClamp = 1;
constexpr int32_t RS_StencilEnable = 25, RS_StencilPass = 28, RS_StencilFunc = 29, RS_StencilRef = 30;

// The points of the part being drawn, transformed: no allocation while drawing.
Point s_fill[kMaxPartPoints], s_fillOuter[kMaxPartPoints];
// Transform overwrites these buffers from index 0 and EmitPart copies them into the batch, so a
// part's points hold from its Transform to its Emit. Being shared statics, they allow one item
// draw at a time.
Point s_line[kMaxPartPoints], s_lineOuter[kMaxPartPoints];

// A 2D affine map kept as the 4x4 row-vector matrix's six used terms.
struct Map {
    // Row vectors: x' = x m00 + y m10 + m30. The z and w terms of the matrix are dropped, so the
    // constructor suits affine matrices and would lose a perspective one.
    float m00, m01, m10, m11, m30, m31;
    explicit Map(const float m[16]) : m00(m[0]), m01(m[1]), m10(m[4]), m11(m[5]), m30(m[12]), m31(m[13]) {}
    Point Apply(Point p) const { return {p.x * m00 + p.y * m10 + m30, p.x * m01 + p.y * m11 + m31}; }
    // For offsets, which are directions: the translation must stay out because the point they are
    // added to already carries it. With scale 2 and translation (100, 50), the offset (1, 0)
    // becomes (2, 0), not (102, 50).
    Point Linear(Point p) const { return {p.x * m00 + p.y * m10, p.x * m01 + p.y * m11}; }
};

void Translation(float out[16], float x, float y)
{
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    std::memcpy(out, m, sizeof m);
}

void Scaling(float out[16], float x, float y)
{
    const float m[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(out, m, sizeof m);
}

// a x b into a.
void Then(float a[16], const float b[16])
{
    // The product goes through a temporary because a is both an input and the result. With row
    // vectors a point meets a first and b second, so a call appends b as the next step of a
    // transform chain.
    float r[16];
    MatrixMultiply(r, a, b);
    std::memcpy(a, r, sizeof r);
}

uint32_t ColourWord(const int32_t c[4])
{
    // Packs to 0xAABBGGRR without masking, so each component must already be 0..255. A red of 256
    // would set the lowest bit of green, and a negative one would fill the higher bytes; both
    // callers clamp first.
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
           static_cast<uint32_t>(c[3]) << 24;
}

// Products are signed and shifts arithmetic: a negative multiply term
// darkens towards 0 before the add term.
uint32_t StyleColour(uint32_t style, const int32_t record[4], const int32_t multiply[4], const int32_t add[4])
{
    // Each factor is followed by a shift of 8, so 256 is the neutral value. Style 200 with record
    // 128, multiply 256 and add 10: 200 * 128 >> 8 = 100, 100 * 256 >> 8 = 100, plus 10 gives 110.
    // With multiply -128 and add 30, 100 becomes -50, then -20, and is clamped to 0.
    int32_t c[4];
    for (int i = 0; i < 4; ++i) {
        const int32_t f = static_cast<int32_t>((style >> (8 * i)) & 0xFF);
        c[i] = std::clamp((((f * record[i]) >> 8) * multiply[i] >> 8) + add[i], 0, 255);
    }
    return ColourWord(c);
}

uint32_t TextureColour(const int32_t record[4], const int32_t multiply[4], const int32_t add[4])
{
    // As StyleColour but without a style factor, since the texture brings the fill's own colour
    // and this word is its vertex colour. Record 255 with multiply 256 and add 0 stays 255; with
    // multiply 128 it gives 127.
    int32_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = std::clamp(((record[i] * multiply[i]) >> 8) + add[i], 0, 255);
    return ColourWord(c);
}

// How a part's vertices get their texture coordinates.
struct Texturing {
    DeviceTexture* texture = nullptr;
    // Picks the vertex type in Emit: with it vertices carry coordinates (VertexPCT), without it
    // position and colour alone (VertexPC).
    bool textured = false;
    bool fixed = false;  // one coordinate for every vertex
    float fu = 0, fv = 0;
    // Left at zero when fixed is set, as Put then uses fu and fv instead.
    float uvm[16]{};     // applied to the untransformed point
};

// One index addresses raw, inner, outer and offsets alike. The pointers are borrowed from the part
// and the static buffers, so the struct must not outlive the drawing of that part. A null outer
// turns the fringe off, and then offsets and edges are not read.
struct PartGeometry {
    const Point* raw;           // untransformed points
    const Point* inner;         // transformed
    const Point* outer;         // transformed outer points, or null
    const Point* offsets;       // fringe offsets (for outer coordinates)
    float fringe;               // J
    const uint16_t* triangles;
    size_t triangleCount;
    const uint16_t* edges;      // fringe edges
    size_t edgeCount;
};

// The vertex size decides the layout at compile time, so the two vertex structs must keep
// different sizes. The coordinates come from source, the point in vector units, because the uv map
// starts from shape space and not from the transformed position.
template <typename Vertex>
void Put(Vertex* v, const Point& p, uint32_t colour, float z, const Texturing& t, const Map* uv, Point source)
{
    if constexpr (sizeof(Vertex) == sizeof(VertexPCT)) {
        float u = t.fu, w = t.fv;
        if (!t.fixed) {
            const Point q = uv->Apply(source);
            u = q.x, w = q.y;
        }
        *v = {u, w, colour, p.x, p.y, z};
    } else {
        *v = {p.x, p.y, z, colour};
    }
}

// Writes the fringe quads first and the part's triangles after them. Both lists are cut into runs
// that fit one batch allocation, and a run holds whole quads or whole triangles so that no
// primitive is split between two allocations.
template <typename Vertex>
void EmitPart(const PartGeometry& g, const Texturing& t, uint32_t inner, uint32_t outer)
{
    const float z = GetDrawDepth();
    // The vertex size in bytes doubles as the format given to AllocVerts, so it has to match the
    // type the returned memory is cast to.
    const int32_t format = static_cast<int32_t>(sizeof(Vertex));
    const int32_t list = static_cast<int32_t>(Primitive::TriangleList);
    const Map uv(t.uvm);
    // The outer point in shape space, moved by the same offset times fringe that Transform applies
    // after mapping. Texture coordinates taken here continue the fill's texture across the fringe
    // instead of stretching its edge.
    auto outerSource = [&](uint16_t i) {
        return Point{g.raw[i].x + g.offsets[i].x * g.fringe, g.raw[i].y + g.offsets[i].y * g.fringe};
    };
    if (g.outer) {
        // Six vertices an edge. If a batch held 1000 vertices, per would be 166 and a run at most
        // 996 vertices; 200 edges would then go out as 166 and 34.
        const size_t per = static_cast<size_t>(GetMaxBatchVertices() / 6);
        for (size_t at = 0; at < g.edgeCount; at += per) {
            const size_t n = std::min(per, g.edgeCount - at);
            auto* v = static_cast<Vertex*>(AllocVerts(list, t.texture, format, static_cast<int32_t>(n * 6)));
            for (size_t e = at; e < at + n; ++e) {
                // The edge i-j and its outer copy form a quad of two triangles, (inner i, inner j,
                // outer i) and (outer i, inner j, outer j). Colour runs from inner to outer across
                // it, which makes the fade.
                const uint16_t i = g.edges[2 * e], j = g.edges[2 * e + 1];
                Put(v++, g.inner[i], inner, z, t, &uv, g.raw[i]);
                Put(v++, g.inner[j], inner, z, t, &uv, g.raw[j]);
                Put(v++, g.outer[i], outer, z, t, &uv, outerSource(i));
                Put(v++, g.outer[i], outer, z, t, &uv, outerSource(i));
                Put(v++, g.inner[j], inner, z, t, &uv, g.raw[j]);
                Put(v++, g.outer[j], outer, z, t, &uv, outerSource(j));
            }
        }
    }
    const size_t per = static_cast<size_t>(GetMaxBatchVertices() / 3);
    for (size_t at = 0; at < g.triangleCount; at += per) {
        const size_t n = std::min(per, g.triangleCount - at);
        auto* v = static_cast<Vertex*>(AllocVerts(list, t.texture, format, static_cast<int32_t>(n * 3)));
        // at and n count triangles while k walks single indices, hence the factor 3 at both ends.
        for (size_t k = at * 3; k < (at + n) * 3; ++k) {
            const uint16_t i = g.triangles[k];
            Put(v++, g.inner[i], inner, z, t, &uv, g.raw[i]);
        }
    }
}

void Emit(const PartGeometry& g, const Texturing& t, uint32_t inner, uint32_t outer)
{
    if (t.textured) EmitPart<VertexPCT>(g, t, inner, outer);
    else EmitPart<VertexPC>(g, t, inner, outer);
}

// Transforms count points, and with offsets their outer points; the
// outer points are null without a fringe.
const Point* Transform(const std::vector<Point>& points, const std::vector<Point>* offsets, size_t count,
                       const Map& m, float fringe, Point* out, Point* outerOut)
{
    // The caller must keep count within kMaxPartPoints, the size of the output buffers: fills with
    // more points are refused and lines are cut to that number.
    for (size_t i = 0; i < count; ++i) out[i] = m.Apply(points[i]);
    if (!offsets) return nullptr;
    for (size_t i = 0; i < count && i < offsets->size(); ++i) {
        // The offset is scaled in vector units and then mapped without translation, so the fringe
        // turns and stretches with the shape.
        const Point o = m.Linear({(*offsets)[i].x * fringe, (*offsets)[i].y * fringe});
        outerOut[i] = {out[i].x + o.x, out[i].y + o.y};
    }
    return outerOut;
}

// The fringe scale: vector units per anti-aliasing pixel at this matrix.
float FringeScale(const float m[16])
{
    // Projects the origin and the two unit vectors to the screen and measures how long they
    // become. Clip space is 2 wide, so half the length times the viewport size is in pixels. With
    // a viewport 800 wide and a combined x scale of 0.000125, one unit gives 0.1, half is 0.05
    // pixels, and level 1 returns 20 vector units.
    const float level = Display_SwfAntiAliasLevel();
    GraphicsDevice* device = Graphics_CurrentDevice();
    float world[16], view[16], projection[16];
    if (!device || !device->GetMatrix(DeviceMatrix::World, world) || !device->GetMatrix(DeviceMatrix::View, view) ||
        !device->GetMatrix(DeviceMatrix::Projection, projection)) {
        return level;
    }
    float full[16];
    // Same order as a vertex takes: item matrix, device world, view, projection.
    MatrixMultiply(full, m, world);
    Then(full, view);
    Then(full, projection);
    int32_t viewport[4];
    GetViewPort(viewport);
    Point p[3];
    const Point unit[3] = {{0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 3; ++i) {
        const float x = unit[i].x, y = unit[i].y;
        float w = x * full[3] + y * full[7] + full[15];
        // Keeps the perspective division below defined when w is zero.
        if (w == 0) w = 1;
        p[i] = {(x * full[0] + y * full[4] + full[12]) / w * static_cast<float>(viewport[2]),
                (x * full[1] + y * full[5] + full[13]) / w * static_cast<float>(viewport[3])};
    }
    // The longer of the two axes sets the scale, so under uneven scaling the fringe stays at the
    // wanted width along the more stretched axis and comes out thinner along the other.
    const float d1 = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y);
    const float d2 = std::hypot(p[2].x - p[0].x, p[2].y - p[0].y);
    const float half = 0.5f * std::max(d1, d2);
    // An item scaled to nothing has both lengths zero; the plain level is returned rather than
    // dividing by zero.
    return half != 0 ? level / half : level;
}

// A texture made from pixels on first use.
int32_t EnsureTexture(OwnedTexture& t, const uint8_t* rgba, int32_t width, int32_t height)
{
    if (t.index >= 0 && GetTextureRecordIfValid(t.index) == t.page) return t.index;
    // A stale index is forgotten, not freed, because the table slot may now belong to another
    // texture.
    t.index = -1;
    // Missing pixels or an empty size give -1, which is also how a gradient of an unsupported
    // kind, having no texels, ends up skipped.
    if (!rgba || width <= 0 || height <= 0) return -1;
    // The cast comes first so that the byte count, four a pixel, is multiplied in 64 bits.
    t.index = CreateTextureFromData(width, height, rgba, static_cast<uint64_t>(width) * height * 4);
    t.page = t.index >= 0 ? GetTextureRecordIfValid(t.index) : nullptr;
    return t.index;
}

// 1 / the device texture's side, or 0 without a texture; the device
// texture is made first, since its size gives the reciprocals.
void TextureRecips(int32_t index, float* ru, float* rv)
{
    GetTextureApiObject(index);
    const TexturePage* page = GetTextureRecordIfValid(index);
    *ru = page ? page->recipWidth : 0;
    *rv = page ? page->recipHeight : 0;
}

// Null for an index outside the frame list, including the -1 that means no entry, so callers test
// a pointer instead of a range.
const TPageEntry* SpriteEntry(const CSprite* s, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s->frames.size() ? s->frames[static_cast<size_t>(index)]
                                                                        : nullptr;
}

// SkipPart drops one fill, while the same part's line and later parts still draw. EndItem makes
// DrawVectorItem return at once; parts already written to the batch stay there.
enum class Setup { Draw, SkipPart, EndItem };

// Texture and coordinates of a gradient or bitmap fill.
Setup TexturedFill(const CSprite* s, FillStyle& style, const float gradientMatrix[16], Texturing& t)
{
    // Builds uvm as a chain that starts at the untransformed point: the fill's own matrix, then
    // steps that bring it to 0..1 of the texture. The caller has already checked that vector is
    // not null. The style is not const because a gradient's texture is kept in it after the first
    // draw.
    CVectorSprite* v = s->vector;
    t.textured = true;
    float fill[16];
    // Gradients keep clamp, so points beyond either end take the colour at the texture's edge.
    int32_t address = kAddressClamp;
    int32_t texture = -1;
    if (style.type == FillType::Bitmap) {
        if (style.bitmapItem < 0 || static_cast<size_t>(style.bitmapItem) >= v->items.size()) return Setup::SkipPart;
        Item& bitmap = v->items[static_cast<size_t>(style.bitmapItem)];
        if (bitmap.type != ItemType::Bitmap) return Setup::SkipPart;
        style.matrix.ToMatrix(fill);
        std::memcpy(t.uvm, fill, sizeof fill);
        address = style.bitmapKind == 0 || style.bitmapKind == 2 ? kAddressRepeat : kAddressClamp;
        if (bitmap.pageEntry >= 0) {
            const TPageEntry* e = SpriteEntry(s, bitmap.pageEntry);
            if (!e || !TextureExists(e->texture) || e->sourceWidth <= 0 || e->sourceHeight <= 0 ||
                e->untrimmedWidth <= 0 || e->untrimmedHeight <= 0) {
                return Setup::EndItem;
            }
            texture = e->texture;
            float ru, rv, m[16];
            TextureRecips(texture, &ru, &rv);
            const float w = e->sourceWidth, h = e->sourceHeight, ow = e->untrimmedWidth, oh = e->untrimmedHeight;
            // Maps 0..ow of the untrimmed image onto the entry's area of the page. With ow 100, w
            // 50, sourceX 10 and ru 0.001, the shift is 20 and the scale 0.0005: x = 0 gives 0.01,
            // texel 10, and x = 100 gives 0.06, texel 60. The shift is divided by the later scale,
            // so the two steps must stay in this order.
            Translation(m, e->sourceX * ow / w, e->sourceY * oh / h);
            Then(t.uvm, m);
            Scaling(m, w * ru / ow, h * rv / oh);
            Then(t.uvm, m);
        } else {
            texture = EnsureTexture(bitmap.texture, bitmap.pixels.data(), bitmap.width, bitmap.height);
            if (texture < 0) return Setup::SkipPart;
            float ru, rv, m[16];
            TextureRecips(texture, &ru, &rv);
            // This matrix yields bitmap pixels, and the reciprocals of the device texture's size
            // turn them into 0..1.
            Scaling(m, ru, rv);
            Then(t.uvm, m);
        }
    } else {
        Gradient& g = style.gradient;
        g.matrix.ToMatrix(fill);
        // The gradient matrix brings gradient space to 0..1 and is left out of bitmap fills, whose
        // own matrix already gives pixels.
        MatrixMultiply(t.uvm, fill, gradientMatrix);
        if (g.pageEntry >= 0) {
            const TPageEntry* e = SpriteEntry(s, g.pageEntry);
            if (!e || !TextureExists(e->texture)) return Setup::EndItem;
            texture = e->texture;
            float ru, rv, m[16];
            TextureRecips(texture, &ru, &rv);
            // The minus one keeps 0..1 within the entry on a shared page. For sourceX 8 and width
            // 256, coordinate 1 lands on 8 + 255 = 263, the entry's last column, and not on 264,
            // which belongs to its neighbour.
            Scaling(m, (e->sourceWidth - 1) * ru, (e->sourceHeight - 1) * rv);
            Then(t.uvm, m);
            Translation(m, e->sourceX * ru, e->sourceY * rv);
            Then(t.uvm, m);
        } else {
            // EnsureTexture makes the same test, but testing here first spares building the texels
            // again on each draw.
            if (g.texture.index < 0 || GetTextureRecordIfValid(g.texture.index) != g.texture.page) {
                int32_t w = 0, h = 0;
                const std::vector<uint8_t> texels = GradientTexels(g, &w, &h);
                EnsureTexture(g.texture, texels.data(), w, h);
            }
            texture = g.texture.index;
            if (texture < 0) return Setup::SkipPart;
        }
    }
    t.texture = GetTextureApiObject(texture);
    if (!t.texture) return Setup::SkipPart;
    // Changes sampler stage 0 and leaves it so; DrawVectorFrame saves the address modes before its
    // items and puts them back afterwards.
    SetSamplerState(g_RenderStates, 0, SS_AddressU, static_cast<uint32_t>(address));
    SetSamplerState(g_RenderStates, 0, SS_AddressV, static_cast<uint32_t>(address));
    return Setup::Draw;
}

} // namespace vsprite::draw

void DrawVectorItem(const CSprite* s, const vsprite::DisplayObject& o, const float world[16], const float gradientMatrix[16],
                    const int32_t colourA[4], const int32_t colourB[4], bool antiAlias)
{
    using namespace vsprite;
    using namespace vsprite::draw;
    CVectorSprite* v = s ? s->vector : nullptr;
    if (!v || !o.present || o.item < 0 || static_cast<size_t>(o.item) >= v->items.size()) return;
    Item& item = v->items[static_cast<size_t>(o.item)];
    // A placed bitmap item draws nothing itself; bitmaps reach the screen as fills of a shape.
    if (item.type != ItemType::Shape) return;

    float objectMatrix[16], m[16];
    o.matrix.ToMatrix(objectMatrix);
    // The object's own placement applies first and the frame's world matrix after it.
    MatrixMultiply(m, objectMatrix, world);
    const Map map(m);
    const float fringe = antiAlias ? FringeScale(m) : 1.0f;
    // The fringe fades to nothing: the outer vertices take no alpha add term.
    const int32_t outerAdd[4] = {o.add[0], o.add[1], o.add[2], 0};

    // Solid colours come from the sprite's first frame texture under a shader.
    Texturing solid;
    // Under a shader solid parts become textured vertices that share one coordinate, the top left
    // of that entry on its page. If the entry or its device texture is unavailable, they stay
    // untextured.
    if (CurrentShader()) {
        const TPageEntry* e = SpriteEntry(s, 0);
        if (e && TextureExists(e->texture)) {
            float ru, rv;
            TextureRecips(e->texture, &ru, &rv);
            solid.texture = GetTextureApiObject(e->texture);
            solid.textured = solid.fixed = solid.texture != nullptr;
            solid.fu = e->sourceX * ru;
            solid.fv = e->sourceY * rv;
        }
    }

    for (Subshape& sub : item.subshapes) {
        for (Part& part : sub.parts) {
            // A negative fill or an empty triangle list leaves just the part's line to draw.
            if (part.fill >= 0 && !part.triangles.empty()) {
                FillStyle& style = sub.fills[static_cast<size_t>(part.fill)];
                bool draw = style.type != FillType::None;
                // 16-bit indices reach 65535, so exactly 65536 points still fit and draw; one more
                // refuses the fill, while the line below is still drawn.
                if (draw && part.points.size() > static_cast<size_t>(kMaxPartPoints)) {
                    g_LogConsole.Output("SWF subshape has too many verts!!\n");
                    draw = false;
                }
                // The fringe needs both offsets and edges; without either the fill is drawn with
                // hard edges.
                const bool fringed = antiAlias && !part.fillOffsets.empty() && !part.fillFringe.empty();
                if (draw && fringed && part.fillOffsets.size() > static_cast<size_t>(kMaxPartPoints)) {
                    g_LogConsole.Output("SWF subshape has too many aa verts!!\n");
                    draw = false;
                }
                Texturing t = solid;
                uint32_t inner = 0, outer = 0;
                if (draw && style.type == FillType::Solid) {
                    inner = StyleColour(style.colour, colourA, o.multiply, o.add);
                    outer = StyleColour(style.colour, colourB, o.multiply, outerAdd);
                } else if (draw) {
                    // Starts from an empty record, since under a shader the copy of solid has
                    // fixed set, which would give every vertex of the fill one coordinate.
                    t = Texturing{};
                    const Setup setup = TexturedFill(s, style, gradientMatrix, t);
                    if (setup == Setup::EndItem) return;
                    draw = setup == Setup::Draw;
                    inner = TextureColour(colourA, o.multiply, o.add);
                    outer = TextureColour(colourB, o.multiply, outerAdd);
                }
                if (draw) {
                    PartGeometry g{};
                    g.raw = part.points.data();
                    g.inner = s_fill;
                    // Passing no offsets makes Transform return null, and that null is what stops
                    // EmitPart from writing a fringe.
                    g.outer = Transform(part.points, fringed ? &part.fillOffsets : nullptr, part.points.size(), map,
                                        fringe, s_fill, s_fillOuter);
                    g.offsets = part.fillOffsets.data();
                    g.fringe = fringe;
                    g.triangles = part.triangles.data();
                    g.triangleCount = part.triangles.size() / 3;
                    g.edges = part.fillFringe.data();
                    g.edgeCount = part.fillFringe.size() / 2;
                    Emit(g, t, inner, outer);
                }
            }
            if (part.line >= 0 && !part.lineTriangles.empty()) {
                // Lines have a plain colour and no fill style, so they use solid throughout. They
                // are written after the part's fill and so lie on top of it.
                const uint32_t colour = sub.lineColours[static_cast<size_t>(part.line)];
                // Indices are 16-bit: no line triangle reaches past the buffer.
                const size_t count = std::min(part.linePoints.size(), static_cast<size_t>(kMaxPartPoints));
                const bool fringed = antiAlias && !part.lineOffsets.empty() && !part.lineFringe.empty();
                PartGeometry g{};
                g.raw = part.linePoints.data();
                g.inner = s_line;
                g.outer = Transform(part.linePoints, fringed ? &part.lineOffsets : nullptr, count, map, fringe, s_line,
                                    s_lineOuter);
                g.offsets = part.lineOffsets.data();
                g.fringe = fringe;
                g.triangles = part.lineTriangles.data();
                g.triangleCount = part.lineTriangles.size() / 3;
                g.edges = part.lineFringe.data();
                g.edgeCount = part.lineFringe.size() / 2;
                Emit(g, solid, StyleColour(colour, colourA, o.multiply, o.add),
                     StyleColour(colour, colourB, o.multiply, outerAdd));
            }
        }
    }
}

void CSprite::DrawVectorFrame(int32_t frame, uint32_t colour, float xOrigin_, float yOrigin_, float x, float y,
                              float xScale, float yScale, float angle, float alpha)
{
    using namespace vsprite;
    using namespace vsprite::draw;
    // Returns before any render state is touched, so nothing needs restoring here.
    if (!vector || vector->items.empty() || vector->frames.empty()) return;
    const int32_t count = static_cast<int32_t>(vector->frames.size());
    // Wraps the frame number both ways. With 10 frames, 12 gives 2; -1 % 10 is -1 in C++, and
    // adding 10 gives 9.
    int32_t index = frame % count;
    if (index < 0) index += count;
    const vsprite::Frame& f = vector->frames[static_cast<size_t>(index)];

    RenderStateBlock& rs = g_RenderStates;
    // The items and the clip masks change these states; they are read here so that the end of the
    // function can hand them back as the caller had them.
    const uint32_t addressU = GetSamplerState(rs, 0, SS_AddressU), addressV = GetSamplerState(rs, 0, SS_AddressV);
    const uint32_t ref = GetRenderState(rs, RS_StencilRef), stencil = GetRenderState(rs, RS_StencilEnable);
    const uint32_t func = GetRenderState(rs, RS_StencilFunc), pass = GetRenderState(rs, RS_StencilPass);
    const uint32_t writeMask = GetRenderState(rs, RS_ColourWriteEnable), depthWrite = GetRenderState(rs, RS_ZWriteEnable);

    float world[16], m[16];
    // The origin is in pixels but points are in vector units, so it is divided by the scale and
    // must be taken off before scaling. For origin 8 the shift is -160: a point at 160 lands
    // exactly on x, and with xScale 2 one at 180 lands 20 * 0.1 = 2 pixels to its right. Rotation
    // then turns about the origin, and the move to (x, y) comes last.
    Translation(world, -xOrigin_ / kVectorScale, -yOrigin_ / kVectorScale);
    Scaling(m, xScale * kVectorScale, yScale * kVectorScale);
    Then(world, m);
    MatrixRotationZ(m, angle);
    Then(world, m);
    Translation(m, x, y);
    Then(world, m);
    // Gradient coordinates -16384..16384 to 0..1.
    const float gradient[16] = {1.0f / 32768, 0, 0, 0, 0, 1.0f / 32768, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};

    const int32_t r = static_cast<int32_t>(colour & 0xFF), g = static_cast<int32_t>((colour >> 8) & 0xFF),
                  b = static_cast<int32_t>((colour >> 16) & 0xFF);
    const float a255 = alpha * 255.0f;
    // Limits are tested before the cast because converting a float outside the integer's range, or
    // NaN, is undefined. NaN fails a255 == a255 and gives 0; alpha 0.5 gives 127.
    const int32_t a = a255 > 255.0f ? 255 : (a255 < 0.0f || !(a255 == a255)) ? 0 : static_cast<int32_t>(a255);
    // colourB differs in its zero alpha, which makes the outer fringe vertices transparent.
    const int32_t colourA[4] = {r, g, b, a}, colourB[4] = {r, g, b, 0};
    const bool antiAlias = Display_SwfAntiAlias();

    auto set = [&](int32_t state, uint32_t value) { SetRenderState(rs, state, value); };
    // A mask marks the stencil buffer alone, so colour and depth writes are off while it draws.
    auto maskWrites = [&] {
        set(RS_ColourWriteEnable, 0);
        set(RS_ZWriteEnable, 0);
    };
    // Puts back the caller's own values rather than plain on, since the caller may have had some
    // channels or depth writes disabled.
    auto unmaskWrites = [&] {
        set(RS_ColourWriteEnable, writeMask);
        set(RS_ZWriteEnable, depthWrite);
    };
    // Must cover the same pixels as the mask's first draw so that the decrement cancels the
    // increment; hence the same matrices and again no fringe.
    auto drawMask = [&](const DisplayObject* mask) { DrawVectorItem(this, *mask, world, gradient, colourA, colourB, false); };

    // The clip masks in force, oldest first; their count is the stencil value
    // inside all of them. Kept between draws (an item draw never draws a
    // frame), so a frame allocates nothing.
    static std::vector<const DisplayObject*> stack;
    // Drops pointers left from the previous draw. They point into the frame's object list, which
    // must not change during the loop. The equal test counts masks from zero, so the stencil
    // buffer has to be zero where the frame draws.
    stack.clear();
    for (const DisplayObject& o : f.objects) {
        for (size_t k = 0; k < stack.size();) {
            // A mask at depth 1 with clipDepth 5 still clips an object at depth 5 and is retired
            // by the first one at depth 6. Once retired it does not return for a later object of
            // lower depth, so the list's order matters.
            if (stack[k]->clipDepth >= o.depth) {
                ++k;
                continue;
            }
            set(RS_StencilFunc, kStencilFuncAlways);
            set(RS_StencilPass, kStencilDecrement);
            maskWrites();
            // Drawing the retired mask again takes 1 off wherever it covered. With two masks in
            // force the shared area holds 2; after one leaves, the other's area holds 1, which
            // matches the new reference value.
            drawMask(stack[k]);
            // k stays put because the erase moves the next mask into its place.
            stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k));
            set(RS_StencilRef, static_cast<uint32_t>(stack.size()));
            set(RS_StencilFunc, kStencilFuncEqual);
            set(RS_StencilPass, kStencilKeep);
            unmaskWrites();
        }
        const bool isMask = o.clipDepth > 0;
        if (isMask) {
            stack.push_back(&o);
            set(RS_StencilEnable, 1);
            set(RS_StencilFunc, kStencilFuncAlways);
            set(RS_StencilPass, kStencilIncrement);
            maskWrites();
        }
        // With no mask in force the stencil test is switched off; the next mask switches it on
        // again.
        if (stack.empty()) set(RS_StencilEnable, 0);
        // Masks are drawn without a fringe, since the stencil counts covered pixels and even the
        // transparent rim would widen the clip. A mask is drawn with an always-passing test, so
        // its whole area is counted, also outside older masks.
        DrawVectorItem(this, o, world, gradient, colourA, colourB, isMask ? false : antiAlias);
        if (isMask) {
            set(RS_StencilRef, static_cast<uint32_t>(stack.size()));
            set(RS_StencilFunc, kStencilFuncEqual);
            set(RS_StencilPass, kStencilKeep);
            unmaskWrites();
        }
    }
    // Every mask leaves the stencil buffer as it found it.
    if (!stack.empty()) {
        set(RS_StencilFunc, kStencilFuncAlways);
        set(RS_StencilPass, kStencilDecrement);
        maskWrites();
        // The order is free here, as each mask takes off just what it added.
        for (const DisplayObject* mask : stack) drawMask(mask);
    }

    SetSamplerState(rs, 0, SS_AddressU, addressU);
    SetSamplerState(rs, 0, SS_AddressV, addressV);
    set(RS_StencilRef, ref);
    set(RS_StencilEnable, stencil);
    set(RS_StencilFunc, func);
    set(RS_StencilPass, pass);
    set(RS_ColourWriteEnable, writeMask);
    set(RS_ZWriteEnable, depthWrite);
}
