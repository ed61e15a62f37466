// The element drawers of the layer walk and the legacy room content: colour
// and sprite backgrounds, sprite and tile elements, tile maps (batched
// quads for simple tile sets, part by part otherwise), single tiles,
// legacy background slots and tiles, and the cursor sprite.
#include "Room/Room_DrawElements.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_EntryDraw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Object/Instance.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_ParticleHooks.h"
#include "Room/Room_Services.h"
#include "Room/Room_TileMap.h"

namespace {

// Each sprite or background lookup and each sprite draw below goes through this one table. It
// starts with the struct's do-nothing defaults, so the drawers call its entries without null
// checks.
RoomArtHooks s_art;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr int32_t kTriangleList = static_cast<int32_t>(Primitive::TriangleList);
// CBackground::DrawGeneral's own constant for degrees to radians.
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Drops the top byte, because alpha travels separately: as a float to the hooks, or ORed in
// afterwards by the colour fill.
uint32_t Rgb(uint32_t colour) { return colour & 0xFFFFFFu; }

// A background element without a sprite fills the whole target with its
// colour: a strip over clip space with identity matrices.
void FillTargetWithColour(uint32_t colour)
{
    if (!Graphics_DeviceReady()) return;
    GraphicsDevice* device = Graphics_CurrentDevice();
    // Vertices already queued must go out under the matrices and states they were queued for, so
    // the batch is emptied before either changes.
    FlushBatch();
    PushGpuState(g_RenderStates);
    SetCullingEnabled(false);
    constexpr DeviceMatrix kKinds[3] = {DeviceMatrix::View, DeviceMatrix::Projection, DeviceMatrix::World};
    float saved[3][16];
    bool kept[3];
    for (int i = 0; i < 3; ++i) {
        // GetMatrix can fail and leave saved[i] unset; kept[i] records that, so only a matrix that
        // was really read is put back.
        kept[i] = device->GetMatrix(kKinds[i], saved[i]);
        device->SetMatrix(kKinds[i], kIdentity);
    }
    DeviceTexture* white = WhiteTexture();
    // A failed allocation only skips the vertex writes. The function still runs on, so matrices
    // and render states are restored either way.
    auto* v = static_cast<VertexPCT*>(
        AllocVerts(static_cast<int32_t>(Primitive::TriangleStrip), white, sizeof(VertexPCT), 4));
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; v && i < 4; ++i) {
        // Maps clip corners from -1..1 to texture coordinates 0..1: (-1 + 1) / 2 = 0 and (1 + 1) /
        // 2 = 1. Without a white texture both stay 0.
        v[i] = {white ? (corners[i][0] + 1) / 2 : 0, white ? (corners[i][1] + 1) / 2 : 0, colour, corners[i][0],
                corners[i][1], 1.0f};
    }
    // The strip has to be drawn while the identity matrices are set; flushed after the restore, it
    // would be transformed by the room's view.
    FlushBatch();
    for (int i = 0; i < 3; ++i) {
        if (kept[i]) device->SetMatrix(kKinds[i], saved[i]);
    }
    MarkMatricesDirty();
    PopGpuState(g_RenderStates);
}

// Whether the box from (x, y) spanning w x h (either sign) touches the
// rectangle, edges included.
bool BoxTouches(float x, float y, float w, float h, const DrawRect& r)
{
    // A negative scale gives a negative extent, so the ends are sorted first: x = 100 with w = -32
    // spans 68 to 100.
    const float x0 = std::min(x, x + w), x1 = std::max(x, x + w);
    const float y0 = std::min(y, y + h), y1 = std::max(y, y + h);
    // Written as a negated rejection, so a NaN position fails each comparison on its axis and
    // never rejects the box there.
    return !(x1 < static_cast<float>(r.left) || x0 > static_cast<float>(r.right) || y1 < static_cast<float>(r.top) ||
             y0 > static_cast<float>(r.bottom));
}

// A whole number from a position, saturated rather than undefined.
int64_t Whole(float f)
{
    // Only NaN differs from itself; it becomes 0.
    if (!(f == f)) return 0;
    // The limit lies far inside int64_t, leaving headroom for callers to add rectangle edges and
    // tile sizes without overflow. The cast truncates toward zero: -3.7 gives -3.
    return static_cast<int64_t>(std::clamp(static_cast<double>(f), -9.0e15, 9.0e15));
}

// One tile quad in the simple path: corners (x0, y0)-(x1, y1) and the
// image tile's coordinates with the word's mirror, flip and rotate bits;
// vertex order top-left, top-right, bottom-left, bottom-left, top-right,
// bottom-right.
void PutTileQuad(VertexPCT* v, const TileCoords& c, const TileSetArt& set, uint32_t image, uint32_t word, float x0,
                 float y0, float x1, float y1, float z)
{
    // Unsigned division splits the image number into column and row: with 8 columns, image 10 is
    // column 2, row 1. UsableTileSet has already ruled out zero columns.
    const uint32_t columns = static_cast<uint32_t>(set.columns);
    float uL = static_cast<float>(image % columns) * c.uStride + c.uBorder;
    float vT = static_cast<float>(image / columns) * c.vStride + c.vBorder;
    float uR = uL + c.uTile, vB = vT + c.vTile;
    // Mirror and flip swap coordinates before the rotate step, so the turn acts on the already
    // mirrored picture. Changing the order would change tiles that combine these bits.
    if (word & kTileMirrorBit) std::swap(uL, uR);
    if (word & kTileFlipBit) std::swap(vT, vB);
    // Corners TL, TR, BR, BL.
    float us[4] = {uL, uR, uR, uL}, vs[4] = {vT, vT, vB, vB};
    if (word & kTileRotateBit) {
        // A quarter turn clockwise: each corner takes the coordinates of the
        // corner before it (TL those of BL, TR those of TL, ...).
        const float u3 = us[3], v3 = vs[3];
        // Runs downward so each corner reads a neighbour not yet overwritten; the last corner was
        // saved first because it wraps round to the top left, which ends up with (uL, vB).
        for (int i = 3; i > 0; --i) us[i] = us[i - 1], vs[i] = vs[i - 1];
        us[0] = u3, vs[0] = v3;
    }
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    constexpr int kOrder[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        v[i] = {us[k], vs[k], kOpaqueWhite, xs[k], ys[k], z};
    }
}

// One tile of a set that is not simple, through the part drawer: mirrored,
// flipped and turned about the cell it fills at (x, y).
void DrawGeneralTile(const TileSetArt& set, const TileCoords& c, uint32_t image, uint32_t word, float x, float y)
{
    // TileSetTexCoords marks whole-texture sets as simple, so the sets that reach this path have
    // an entry; the test guards the dereference.
    if (!set.entry) return;
    const uint32_t columns = static_cast<uint32_t>(set.columns);
    // Border and tile sizes are multiplied by the factors here, and the draw scale is divided by
    // them below, so the drawn cell keeps its tileWidth x tileHeight size. With a factor of 0.5, a
    // 32 pixel tile reads 16 and is drawn at scale 2.
    const float bx = static_cast<float>(set.borderX) * c.xFactor, tw = static_cast<float>(set.tileWidth) * c.xFactor;
    const float by = static_cast<float>(set.borderY) * c.yFactor, th = static_cast<float>(set.tileHeight) * c.yFactor;
    // Each column takes a border on both sides of the tile. With a scaled border of 2 and tile
    // width of 16, column 3 starts at 3 * 20 + 2 = 62.
    const float left = static_cast<float>(image % columns) * (2 * bx + tw) + bx;
    const float top = static_cast<float>(image / columns) * (2 * by + th) + by;
    const float sx = (word & kTileMirrorBit) ? -1.0f : 1.0f, sy = (word & kTileFlipBit) ? -1.0f : 1.0f;
    const bool rotate = (word & kTileRotateBit) != 0;
    const float hw = static_cast<float>(set.tileWidth) / 2, hh = static_cast<float>(set.tileHeight) / 2;
    // Mirroring or turning swings the part out of its cell, so its origin moves to bring it back.
    // Unrotated, a mirrored 32 pixel tile starts at x + 32 and runs left. Rotated and unflipped,
    // dx is the full tile height and dy is 0; a flip makes dx 0, and a mirror makes dy the full
    // tile width.
    const float dx = rotate ? sy * hh + hh : hw - sx * hw;
    const float dy = rotate ? hw - sx * hw : hh - sy * hh;
    const float angle = rotate ? -90.0f * kDegToRad : 0.0f;
    DrawTPageEntryGeneral(set.entry, kOpaqueWhite, kOpaqueWhite, kOpaqueWhite, kOpaqueWhite, left, top, tw, th,
                          x + dx, y + dy, sx / c.xFactor, sy / c.yFactor, angle, 1.0f);
}

// The gate the tile drawers pass first. Once it answers true, the tile sizes, columns and frames
// per tile are positive, so later divisions and remainders by them are valid, and coords holds a
// texture. The frame table is not checked here; TileImage does that.
bool UsableTileSet(int32_t index, TileSetArt* set, TileCoords* coords)
{
    if (!s_art.background(index, set)) return false;
    // Sizes of 0 would divide by zero; such a set has nothing to show.
    if (set->tileWidth <= 0 || set->tileHeight <= 0 || set->columns <= 0 || set->framesPerTile <= 0) return false;
    return TileSetTexCoords(*set, coords);
}

} // namespace

// Replaces the whole table. Any entry the caller leaves alone in its RoomArtHooks goes back to the
// do-nothing default, so hooks from separate areas must be gathered into one struct before this
// call.
void Room_SetArtHooks(const RoomArtHooks& hooks) { s_art = hooks; }

// The plain lookup: unlike UsableTileSet it does not check the sizes, so callers must do so before
// dividing by them.
bool Room_FindTileSet(int32_t index, TileSetArt* out) { return s_art.background(index, out); }

// Takes one of three routes: a whole texture, a trimmed page entry or an untrimmed one. The
// trimmed route fills in only the texture and the factors and leaves simple false, so its zero u
// and v steps must not be used for quads.
bool TileSetTexCoords(const TileSetArt& set, TileCoords* out)
{
    *out = TileCoords{};
    const float tw = static_cast<float>(set.tileWidth), th = static_cast<float>(set.tileHeight);
    const float bx = static_cast<float>(set.borderX), by = static_cast<float>(set.borderY);
    if (!set.entry) {
        const TexturePage* page = set.texture >= 0 ? GetTextureRecordIfValid(set.texture) : nullptr;
        if (!page || page->width <= 0 || page->height <= 0) return false;
        out->texture = GetTextureApiObject(set.texture);
        if (!out->texture) return false;
        const float iw = static_cast<float>(page->width), ih = static_cast<float>(page->height);
        // Pixels become fractions of the texture: on a 256 pixel wide page, a 32 pixel tile with a
        // border of 2 gives uTile 0.125, uBorder 0.0078125 and uStride 0.140625.
        out->uTile = tw / iw, out->vTile = th / ih;
        out->uBorder = bx / iw, out->vBorder = by / ih;
        out->uStride = 2 * out->uBorder + out->uTile;
        out->vStride = 2 * out->vBorder + out->vTile;
        out->simple = true;
        return true;
    }
    const TPageEntry* e = set.entry;
    const TexturePage* page = TextureExists(e->texture) ? GetTextureRecordIfValid(e->texture) : nullptr;
    if (!page) return false;
    out->texture = GetTextureApiObject(e->texture);
    if (!out->texture) return false;
    // An entry is trimmed when its target rectangle does not cover the full image. Evenly spaced
    // coordinates could then reach pixels the page does not hold for this image, so such sets go
    // through the part drawer.
    const bool trimmed = e->targetX != 0 || e->targetY != 0 || e->targetWidth != e->untrimmedWidth ||
                         e->targetHeight != e->untrimmedHeight;
    if (trimmed) {
        if (e->untrimmedWidth <= 0 || e->untrimmedHeight <= 0) return false;
        out->xFactor = static_cast<float>(e->sourceWidth) / static_cast<float>(e->untrimmedWidth);
        out->yFactor = static_cast<float>(e->sourceHeight) / static_cast<float>(e->untrimmedHeight);
        return true;
    }
    if (e->targetWidth <= 0 || e->targetHeight <= 0) return false;
    // The factor is page pixels per image pixel. An image 256 wide stored at 128 gives 0.5, so on
    // a 1024 pixel page a 32 pixel tile spans 32 / 1024 * 0.5 = 0.015625.
    out->xFactor = static_cast<float>(e->sourceWidth) / static_cast<float>(e->targetWidth);
    out->yFactor = static_cast<float>(e->sourceHeight) / static_cast<float>(e->targetHeight);
    const float rw = page->recipWidth, rh = page->recipHeight;
    out->uTile = tw * rw * out->xFactor;
    out->vTile = th * rh * out->yFactor;
    // The entry's place on the page is folded into the border, so PutTileQuad needs no knowledge
    // of the entry.
    out->uBorder = bx * rw * out->xFactor + static_cast<float>(e->sourceX) * rw;
    out->vBorder = by * rh * out->yFactor + static_cast<float>(e->sourceY) * rh;
    // The border is worked out again without the page offset; using uBorder here would add twice
    // that offset for each column.
    out->uStride = 2 * (bx * rw * out->xFactor) + out->uTile;
    out->vStride = 2 * (by * rh * out->yFactor) + out->vTile;
    out->simple = true;
    return true;
}

TileCellRange VisibleCells(const DrawRect& rect, float x, float y, int32_t tileWidth, int32_t tileHeight, int32_t width,
                       int32_t height)
{
    TileCellRange r;
    if (tileWidth <= 0 || tileHeight <= 0) return r;
    // 64-bit positions keep the differences below from overflowing when the map lies far from the
    // rectangle.
    const int64_t ix = Whole(x), iy = Whole(y);
    // Integer division truncating toward zero, as the cell test is defined.
    r.firstColumn = std::max<int64_t>((rect.left - ix) / tileWidth, 0);
    // Adding one tile before dividing makes the end exclusive and keeps a cell that just touches
    // the right edge. With tiles of 32, the map at 0 and right = 640, (32 + 640) / 32 = 21, so
    // column 20 is the last. A map starting at 1000 gives -10, an empty range the caller must test
    // for.
    r.endColumn = std::min<int64_t>((tileWidth - ix + rect.right) / tileWidth, width);
    r.firstRow = std::max<int64_t>((rect.top - iy) / tileHeight, 0);
    r.endRow = std::min<int64_t>((tileHeight - iy + rect.bottom) / tileHeight, height);
    return r;
}

uint32_t TileImage(const TileSetArt& set, uint32_t word, int64_t frame)
{
    const uint32_t index = word & kTileIndexBits;
    if (index == 0 || !set.frameTable || set.framesPerTile <= 0 || set.tileCount <= 0) return 0;
    // With 4 frames per tile, index 5 at frame 2 reads entry 2 + 5 * 4 = 22. The frame is not
    // wrapped here: frame 4 would read entry 24, the first of tile 6.
    const int64_t at = frame + static_cast<int64_t>(index) * set.framesPerTile;
    // The table holds tileCount x framesPerTile entries; nothing past it is read.
    if (at < 0 || at >= static_cast<int64_t>(set.tileCount) * set.framesPerTile) return 0;
    uint32_t image;
    // The table is a byte array with no promised alignment, so the entry is copied out instead of
    // read through a cast pointer.
    memcpy(&image, set.frameTable + 4 * at, 4);
    return image;
}

void DrawLayerElement(const CLayer* layer, const CLayerElement* e, const DrawRect& rect)
{
    // The casts are unchecked: kind must match the element's real type. Kinds without a case draw
    // nothing.
    switch (e->kind) {
    case ElementKind::Background:
        return DrawBackgroundElement(layer, static_cast<const CLayerBackgroundElement*>(e), rect);
    case ElementKind::Sprite:
        return DrawSpriteElement(layer, static_cast<const CLayerSpriteElement*>(e));
    case ElementKind::Tilemap:
        return DrawTilemapElement(rect, layer, static_cast<const CLayerTilemapElement*>(e), 0, 0, 0);
    case ElementKind::Tile:
        return DrawTileElement(layer, static_cast<const CLayerTileElement*>(e), rect);
    case ElementKind::ParticleSystem:
        return g_RoomParticleHooks.drawElement(static_cast<const CLayerParticleElement*>(e)->system);
    case ElementKind::Sequence:
        return g_LayerSequenceHooks.draw(layer, static_cast<const CLayerSequenceElement*>(e));
    default:
        return;
    }
}

void DrawBackgroundElement(const CLayer* layer, const CLayerBackgroundElement* e, const DrawRect& rect)
{
    const LayerBackgroundData* d = e->data;
    if (!d || !d->visible) return;
    int32_t sw = 0, sh = 0;
    // The size query doubles as an existence test. A sprite index that no longer resolves falls
    // through to the colour fill, just like an element with no sprite.
    if (d->sprite >= 0 && s_art.spriteSize(d->sprite, &sw, &sh)) {
        float xs = d->xscale, ys = d->yscale;
        // Stretching replaces the element's own scales with those that fit one copy to the room: a
        // 256 wide sprite in a 1024 wide room gets 4. The minimum of 1 avoids dividing by a zero
        // size.
        if (d->stretch && g_RunRoom) {
            xs = static_cast<float>(g_RunRoom->width) / static_cast<float>(std::max(sw, 1));
            ys = static_cast<float>(g_RunRoom->height) / static_cast<float>(std::max(sh, 1));
        }
        const float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
        s_art.drawSpriteTiled(d->sprite, static_cast<int32_t>(TruncateToInt(d->imageIndex)), d->htiled, d->vtiled,
                              Rgb(static_cast<uint32_t>(d->blend)), lx, ly, xs, ys, rect, d->alpha);
        return;
    }
    const double scaled = static_cast<double>(d->alpha) * 255.0;
    // Clamped before the cast, since converting an out-of-range value to an integer is undefined.
    // An alpha of 0.5 gives 127; NaN and infinity give 0, fully transparent.
    const int32_t alpha = std::isfinite(scaled) ? static_cast<int32_t>(std::clamp(scaled, 0.0, 255.0)) : 0;
    FillTargetWithColour(Rgb(static_cast<uint32_t>(d->blend)) | static_cast<uint32_t>(alpha) << 24);
}

void DrawSpriteElement(const CLayer* layer, const CLayerSpriteElement* e)
{
    const float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    s_art.drawSprite(e->sprite, Rgb(e->blend), e->imageIndex, e->x + lx, e->y + ly, e->xscale, e->yscale, e->angle,
                     e->alpha);
}

void DrawTileElement(const CLayer* layer, const CLayerTileElement* e, const DrawRect& rect)
{
    if (!e->visible) return;
    const float w = static_cast<float>(e->width) * e->xscale, h = static_cast<float>(e->height) * e->yscale;
    if (!BoxTouches(e->x, e->y, w, h, rect)) return;
    const float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    // The part is given in unscaled sprite pixels with the scale passed separately. The frame is
    // fixed at 0, so tile elements do not animate.
    s_art.drawSpritePart(e->sprite, 0, Rgb(e->blend), static_cast<float>(e->left), static_cast<float>(e->top),
                         static_cast<float>(e->width), static_cast<float>(e->height), e->x + lx, e->y + ly, e->xscale,
                         e->yscale, e->alpha);
}

void DrawTilemapElement(const DrawRect& rect, const CLayer* layer, const CLayerTilemapElement* e, float x, float y,
                        float z)
{
    TileSetArt set;
    TileCoords c;
    if (!e->cells || e->width <= 0 || e->height <= 0 || !UsableTileSet(e->tileSet, &set, &c)) return;
    if (layer) {
        x = layer->x + e->x;
        y = layer->y + e->y;
        z = GetDrawDepth();
    }
    // Both masks apply, so a bit survives only if the element and the global mask keep it.
    // Clearing index bits changes or empties the tile; clearing the others only drops its mirror,
    // flip or turn.
    const uint32_t mask = e->mask & g_TileMask;
    const int64_t frame = Whole(e->frame);
    const float tw = static_cast<float>(set.tileWidth), th = static_cast<float>(set.tileHeight);
    // Cells are stored row by row. The index is not checked, so both loops must stay inside width
    // x height.
    const auto cell = [&](int64_t col, int64_t row) {
        return e->cells[static_cast<size_t>(row) * static_cast<size_t>(e->width) + static_cast<size_t>(col)];
    };
    // The part-drawer path visits the whole map without testing the rectangle, and takes no depth,
    // so z has no effect on it.
    if (!c.simple) {
        for (int64_t row = 0; row < e->height; ++row) {
            for (int64_t col = 0; col < e->width; ++col) {
                const uint32_t word = cell(col, row) & mask;
                const uint32_t image = TileImage(set, word, frame);
                if (image == 0) continue;
                DrawGeneralTile(set, c, image, word, static_cast<float>(col) * tw + x,
                                static_cast<float>(row) * th + y);
            }
        }
        return;
    }
    const TileCellRange r = VisibleCells(rect, x, y, set.tileWidth, set.tileHeight, e->width, e->height);
    if (r.firstRow >= r.endRow || r.firstColumn >= r.endColumn) return;
    const int64_t columns = r.endColumn - r.firstColumn;
    // Cells still to visit, the current one included: an upper bound on the quads still needed. It
    // drops in the loop header so that empty cells skipped by continue are counted too.
    int64_t toVisit = (r.endRow - r.firstRow) * columns;
    const int64_t perBatch = GetMaxBatchVertices() / 6;
    VertexPCT* v = nullptr;
    int64_t room = 0;  // quads reserved and not yet written
    for (int64_t row = r.firstRow; row < r.endRow; ++row) {
        const float y0 = static_cast<float>(row) * th + y;
        for (int64_t col = r.firstColumn; col < r.endColumn; ++col, --toVisit) {
            const uint32_t word = cell(col, row) & mask;
            const uint32_t image = TileImage(set, word, frame);
            if (image == 0) continue;
            if (room == 0) {
                // Reserves as much as may still be needed, up to one batch. With 700 filled cells
                // and 500 quads per batch, the first reservation is 500 and the next 200. Leading
                // empty cells reserve nothing.
                room = std::min(toVisit, perBatch);
                v = static_cast<VertexPCT*>(
                    AllocVerts(kTriangleList, c.texture, sizeof(VertexPCT), static_cast<int32_t>(room * 6)));
                // Every earlier reservation is fully written by now, because room is 0, so
                // returning leaves no unwritten vertices behind.
                if (!v) return;
            }
            const float x0 = static_cast<float>(col) * tw + x;
            PutTileQuad(v, c, set, image, word, x0, y0, x0 + tw, y0 + th, z);
            v += 6;
            --room;
        }
    }
    // Empty cells leave the end of the last reservation unwritten, and it would be drawn as stray
    // triangles unless handed back. If 10 quads were reserved and 3 cells were empty, 18 of the 60
    // vertices are returned.
    if (room > 0) ReleaseUnusedVerts(static_cast<int32_t>(room * 6));
}

void DrawTile(int32_t tileSet, uint32_t word, int32_t frame, float x, float y, float z)
{
    TileSetArt set;
    TileCoords c;
    if (!UsableTileSet(tileSet, &set, &c)) return;
    // The remainder keeps its sign: frame -1 reads the entry before the tile's first.
    const int64_t f = frame % set.framesPerTile;
    // A single tile has no element mask, so only the global one applies.
    word &= g_TileMask;
    const uint32_t image = TileImage(set, word, f);
    if (image == 0) return;
    // The depth z is used only by the quad path below.
    if (!c.simple) return DrawGeneralTile(set, c, image, word, x, y);
    auto* v = static_cast<VertexPCT*>(AllocVerts(kTriangleList, c.texture, sizeof(VertexPCT), 6));
    if (!v) return;
    PutTileQuad(v, c, set, image, word, x, y, x + static_cast<float>(set.tileWidth),
                y + static_cast<float>(set.tileHeight), z);
}

void DrawBackgroundSlots(const CRoom* room, const DrawRect& rect, bool foreground)
{
    for (const RoomBackground& b : room->backgrounds) {
        // The frame can call this once for each kind, so each visible slot belongs to exactly one
        // of the two passes.
        if (!b.visible || b.foreground != foreground) continue;
        TileSetArt set;
        // Only backgrounds with a page entry are drawn here; one held as a whole texture is
        // skipped.
        if (!s_art.background(b.index, &set) || !set.entry) continue;
        DrawTPageEntryTiled(set.entry, b.tileH, b.tileV, Rgb(static_cast<uint32_t>(b.blend)), 0, 0, b.x, b.y,
                            b.xscale, b.yscale, b.alpha);
    }
}

void DrawLegacyTile(const RoomTile& t, const DrawRect& rect)
{
    TileSetArt set;
    if (!s_art.background(t.background, &set) || !set.entry) return;
    // A negative scale makes the extent negative, which BoxTouches accepts.
    const float w = static_cast<float>(t.width) * t.xscale, h = static_cast<float>(t.height) * t.yscale;
    if (!BoxTouches(t.x, t.y, w, h, rect)) return;
    DrawTPageEntryPart(set.entry, Rgb(static_cast<uint32_t>(t.blend)), static_cast<float>(t.left),
                       static_cast<float>(t.top), static_cast<float>(t.width), static_cast<float>(t.height), t.x, t.y,
                       t.xscale, t.yscale, 0, t.alpha);
}

void DrawInstanceSprite(CInstance* inst) { s_art.drawInstanceSprite(inst); }

void DrawCursorSprite(int32_t sprite, float frame, float x, float y, int32_t windowWidth, int32_t windowHeight)
{
    // Null size pointers make this a pure existence test, so an installed spriteSize must accept
    // them.
    if (sprite < 0 || !s_art.spriteSize(sprite, nullptr, nullptr) || !Graphics_DeviceReady()) return;
    // Queued drawing must go out before the view changes under it.
    FlushBatch();
    float view[16];
    memcpy(view, kIdentity, sizeof view);
    // Shifts window space so that its centre falls on the origin: in a 1280 x 720 window, (640,
    // 360) maps to (0, 0) and the top left corner to (-640, -360).
    view[12] = -static_cast<float>(windowWidth) * 0.5f;
    view[13] = -static_cast<float>(windowHeight) * 0.5f;
    view[14] = 16000.0f;
    // Only the view is replaced. Projection and world stay as the caller set them, and the new
    // view is still in place on return.
    Graphics_CurrentDevice()->SetMatrix(DeviceMatrix::View, view);
    s_art.drawSpriteUnculled(sprite, frame, x, y);
    // Draws the cursor while its view is set; left queued, it could be drawn under a later one.
    FlushBatch();
}
