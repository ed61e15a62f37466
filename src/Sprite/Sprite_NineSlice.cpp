// The nine-slice object, its properties and package block, and its drawing:
// the cells' geometry is built once per draw size, frame and sprite and
// kept until a border or mode changes, then emitted as triangles with the
// draw's colour, origin and angle.
#include "Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Platform/Console.h"
#include "Sprite/Sprite_Class.h"

namespace {
constexpr int32_t kModeCount = 5;
constexpr double kNineSliceDegToRad = 3.14159265358979323846 / 180.0;
// Tiles one repeated cell may lay; a script's size must not build them without end.
constexpr double kMaxCellTiles = 1 << 20;
constexpr uint32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// The class prototype, made once per object container (a new game's
// collector starts a new one).
BRObjectBase* s_prototype = nullptr;
const void* s_prototypeContainer = nullptr;

// Accessors get the element index as an int64 argument, the no-index value when there is none.
int32_t IndexOf(const RValue* arg)
{
    return arg->Kind() == VALUE_INT64 ? static_cast<int32_t>(arg->v64) : ARRAY_INDEX_NONE;
}

CNineSliceData* SliceOf(BRObjectBase* self)
{
    return self && self->m_objectKind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(self) : nullptr;
}

// The four borders share their accessors; the member is told by its offset.
template <int32_t CNineSliceData::*Border>
void GetBorder(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CNineSliceData* n = SliceOf(self);
    if (!n) return;
    if (IndexOf(&args[0]) != ARRAY_INDEX_NONE) {
        RaiseError("trying to index a property which is not an array");
        return;
    }
    SetReal(&result, n->*Border);
}

template <int32_t CNineSliceData::*Border>
void SetBorder(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CNineSliceData* n = SliceOf(self);
    if (!n) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("trying to index a property which is not an array");
        return;
    }
    n->*Border = BRGetInt32(args, 0);
    n->dirty = true;
}

void GetEnabled(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CNineSliceData* n = SliceOf(self);
    if (!n) return;
    if (IndexOf(&args[0]) != ARRAY_INDEX_NONE) {
        RaiseError("trying to index a property which is not an array");
        return;
    }
    SetReal(&result, n->enabled ? 1 : 0);
}

// Switching the slices on or off leaves the geometry as it was.
void SetEnabled(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CNineSliceData* n = SliceOf(self);
    if (!n) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("trying to index a property which is not an array");
        return;
    }
    n->enabled = BRGetBool(args, 0);
}

bool ModeIndexInRange(int32_t index)
{
    if (index >= 0 && index < kModeCount) return true;
    RaiseError("trying to access index %d from an array with %d elements", index, kModeCount);
    return false;
}

void GetTileMode(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CNineSliceData* n = SliceOf(self);
    if (!n) return;
    const int32_t index = IndexOf(&args[0]);
    if (index != ARRAY_INDEX_NONE) {
        if (ModeIndexInRange(index)) SetReal(&result, n->tileModes[index]);
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope arrayHolder(a);
    for (int32_t i = 0; i < kModeCount; ++i) {
        RValue e;
        SetReal(&e, n->tileModes[i]);
        ArrayAppendValue(a, &e);
    }
    FreeAndUndefine(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// One element is stored as given (drawing shows an unknown mode once); a
// whole array is checked mode by mode.
void SetTileMode(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CNineSliceData* n = SliceOf(self);
    if (!n) return;
    const int32_t index = IndexOf(&args[1]);
    if (index != ARRAY_INDEX_NONE) {
        if (!ModeIndexInRange(index)) return;
        n->tileModes[index] = BRGetInt32(args, 0);
        n->dirty = true;
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY || !args[0].pArray) return;
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a->m_elements && a->m_length > 0) {
        RaiseError("Invalid array passed to tilemode property");
        return;
    }
    if (a->m_length < kModeCount) {
        RaiseError("Array passed to tilemode property is too small - should have %d elements", kModeCount);
        return;
    }
    GCHolderScope arrayHolder(a);
    int32_t modes[kModeCount];
    for (int32_t i = 0; i < kModeCount; ++i) {
        modes[i] = BRGetInt32(a->m_elements, i);
        if (modes[i] < 0 || modes[i] > static_cast<int32_t>(NineSliceTileMode::Hide)) {
            g_LogConsole.Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                                modes[i]);
            modes[i] = 0;
        }
    }
    std::copy(std::begin(modes), std::end(modes), n->tileModes);
    n->dirty = true;
}
} // namespace

CNineSliceData::CNineSliceData() : BRObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_NINESLICE;
    RegisterWithCollector();
    if (s_prototypeContainer != g_ObjectContainer) {
        s_prototype = nullptr;
        s_prototypeContainer = g_ObjectContainer;
    }
    // Without a container the prototype could not be kept: each object then
    // carries its own.
    BRObjectBase* own = nullptr;
    InitStructClass(this, g_ObjectContainer ? &s_prototype : &own, "NineSlice", "NineSlicePrototype", nullptr, 0);
    // The interpreter reads an object's own members, not its prototype's:
    // each object carries the six properties, bound to itself.
    AddProperty("left", false, GetBorder<&CNineSliceData::left>, SetBorder<&CNineSliceData::left>, kMemberFlags);
    AddProperty("top", false, GetBorder<&CNineSliceData::top>, SetBorder<&CNineSliceData::top>, kMemberFlags);
    AddProperty("right", false, GetBorder<&CNineSliceData::right>, SetBorder<&CNineSliceData::right>, kMemberFlags);
    AddProperty("bottom", false, GetBorder<&CNineSliceData::bottom>, SetBorder<&CNineSliceData::bottom>,
                kMemberFlags);
    AddProperty("enabled", false, GetEnabled, SetEnabled, kMemberFlags);
    AddProperty("tilemode", false, GetTileMode, SetTileMode, kMemberFlags);
}

void CNineSliceData::DeleteSelf() { delete this; }

void CNineSliceData::Free(bool keepMap)
{
    BRObjectBase::Free(keepMap);
    DeleteSelf();
}

void CNineSliceData::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    BRObjectBase::FreeFromGCThread(keepMap, context);
    DeleteSelf();
}

CNineSliceData* ReadNineSliceBlock(const uint8_t* block)
{
    int32_t words[10];
    std::memcpy(words, block, sizeof words);  // the package is little-endian, as is this machine
    auto* n = new CNineSliceData();
    n->left = words[0], n->top = words[1], n->right = words[2], n->bottom = words[3];
    n->enabled = words[4] != 0;
    for (int32_t i = 0; i < kModeCount; ++i) n->tileModes[i] = words[5 + i];
    n->dirty = true;
    return n;
}

// ---------------------------------------------------------------- the sprite's hold

void CSprite::SetNineSlice(CNineSliceData* slice)
{
    if (slice == nineSlice) return;
    // A hold taken in a container that has gone (a new game's collector)
    // went with it.
    if (nineSlice && g_ObjectContainer && m_nineSliceContainer == g_ObjectContainer &&
        --nineSlice->spriteHolds <= 0) {
        RemoveFromObjectContainer(nineSlice);
    }
    nineSlice = slice;
    packageNineSlice = nullptr;
    m_nineSliceContainer = g_ObjectContainer;
    if (slice && g_ObjectContainer && slice->spriteHolds++ == 0) AddToObjectContainer(slice);
}

CNineSliceData* CSprite::NineSlice()
{
    if (!nineSlice && packageNineSlice) SetNineSlice(ReadNineSliceBlock(packageNineSlice));
    return nineSlice;
}

CNineSliceData* CSprite::ActiveNineSlice()
{
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap)) return nullptr;
    // The package's enabled word, read before any object is made for it.
    if (!nineSlice && packageNineSlice) {
        int32_t enabledWord = 0;
        std::memcpy(&enabledWord, packageNineSlice + 16, 4);
        if (enabledWord == 0) return nullptr;
    }
    CNineSliceData* n = NineSlice();
    if (!n) return nullptr;
    return n->enabled ? n : nullptr;
}

CNineSliceData* CopyNineSlice(CNineSliceData& source)
{
    auto* n = new CNineSliceData();
    n->left = source.left, n->top = source.top, n->right = source.right, n->bottom = source.bottom;
    n->enabled = source.enabled;
    std::copy(std::begin(source.tileModes), std::end(source.tileModes), n->tileModes);
    n->dirty = true;
    return n;
}

// ---------------------------------------------------------------- geometry

namespace {
// One axis of the layout: border sizes as drawn, the stretch of the centre,
// and the source and destination lines.
struct Axis {
    double src[4], dst[4];
};

Axis Layout(int32_t size, int32_t first, int32_t last, double extent)
{
    const double centre = static_cast<double>(size) - first - last;
    double a, b, f;
    if (extent < first) {
        a = extent, b = 0, f = 0;
    } else {
        a = first;
        if (static_cast<double>(first) + last <= extent) {
            b = last;
            f = centre != 0 ? (extent - first - last) / centre : 0;
        } else {
            b = extent - first, f = 0;
        }
    }
    Axis axis;
    axis.src[0] = 0, axis.src[1] = a, axis.src[2] = a + centre, axis.src[3] = a + centre + b;
    axis.dst[0] = 0, axis.dst[1] = a, axis.dst[2] = a + f * centre, axis.dst[3] = a + f * centre + b;
    return axis;
}

struct Frame {
    double sx, sy;          // where the trimmed image sits on its page
    double ox, oy, cw, ch;  // trimmed rectangle inside the untrimmed frame
    double rw, rh;          // page reciprocals
};

struct Builder {
    CNineSliceData* n;
    const Frame& f;
    double xSign, ySign;
    bool mirrored;

    void Vertex(double px, double py, double sx, double sy)
    {
        n->positions.push_back(static_cast<float>(px * xSign));
        n->positions.push_back(static_cast<float>(py * ySign));
        n->uvs.push_back(static_cast<float>((f.sx + sx - f.ox) * f.rw));
        n->uvs.push_back(static_cast<float>((f.sy + sy - f.oy) * f.rh));
    }
    // Destination (l, t, r, b) showing source (sl, st, sr, sb); the source
    // may be given reversed to mirror.
    void Quad(double l, double t, double r, double b, double sl, double st, double sr, double sb)
    {
        if (r <= l || b <= t) return;
        struct P {
            double x, y, u, v;
        };
        const P tl{l, t, sl, st}, tr{r, t, sr, st}, bl{l, b, sl, sb}, br{r, b, sr, sb};
        const P order[2][6] = {{tl, tr, bl, bl, tr, br}, {bl, tr, tl, br, tr, bl}};
        for (const P& p : order[mirrored ? 1 : 0]) Vertex(p.x, p.y, p.u, p.v);
    }
    // Cuts [s0, s1) to the trimmed range, moving the destination [d0, d1)
    // by the same share; false when nothing is left.
    static bool Clip(double& s0, double& s1, double& d0, double& d1, double lo, double hi)
    {
        if (s1 <= s0) return false;
        const double scale = (d1 - d0) / (s1 - s0);
        if (s0 < lo) d0 += (lo - s0) * scale, s0 = lo;
        if (s1 > hi) d1 -= (s1 - hi) * scale, s1 = hi;
        return s1 > s0 && d1 > d0;
    }
    void Cell(int32_t mode, double sl, double st, double sr, double sb, double dl, double dt, double dr, double db)
    {
        if (mode == static_cast<int32_t>(NineSliceTileMode::Hide)) return;
        if (sr - sl <= 0 || sb - st <= 0) return;
        if (mode == static_cast<int32_t>(NineSliceTileMode::Stretch)) {
            if (!Clip(sl, sr, dl, dr, f.ox, f.ox + f.cw) || !Clip(st, sb, dt, db, f.oy, f.oy + f.ch)) return;
            return Quad(dl, dt, dr, db, sl, st, sr, sb);
        }
        const bool mirror = mode == static_cast<int32_t>(NineSliceTileMode::Mirror);
        const bool once = mode != static_cast<int32_t>(NineSliceTileMode::Repeat) && !mirror;
        const double tw = sr - sl, th = sb - st;
        const double cols = once ? 1 : std::ceil((dr - dl) / tw), rows = once ? 1 : std::ceil((db - dt) / th);
        // Also false for NaN.
        if (!(cols * rows <= kMaxCellTiles)) return;
        const auto nx = static_cast<int64_t>(cols), ny = static_cast<int64_t>(rows);
        for (int64_t j = 0; j < ny; ++j) {
            for (int64_t i = 0; i < nx; ++i) {
                // The tile at natural size, cut at the cell's edges.
                double x0 = dl + i * tw, y0 = dt + j * th;
                double x1 = std::min(x0 + tw, dr), y1 = std::min(y0 + th, db);
                double u0 = sl, v0 = st, u1 = sl + (x1 - x0), v1 = st + (y1 - y0);
                if (!Clip(u0, u1, x0, x1, f.ox, f.ox + f.cw) || !Clip(v0, v1, y0, y1, f.oy, f.oy + f.ch)) continue;
                // Odd columns and rows show the cell flipped.
                if (mirror && (i & 1)) u0 = sl + sr - u0, u1 = sl + sr - u1;
                if (mirror && (j & 1)) v0 = st + sb - v0, v1 = st + sb - v1;
                Quad(x0, y0, x1, y1, u0, v0, u1, v1);
            }
        }
    }
};

// The frame's trimmed image and page; false when its texture is missing.
bool FrameOf(const CSprite* s, int32_t frame, Frame* out)
{
    const TPageEntry* e = static_cast<size_t>(frame) < s->frames.size() ? s->frames[static_cast<size_t>(frame)] : nullptr;
    if (!e || !TextureExists(e->texture)) return false;
    const TexturePage* page = GetTextureRecordIfValid(e->texture);
    if (!page || !GetTextureApiObject(e->texture)) return false;
    *out = {static_cast<double>(e->sourceX), static_cast<double>(e->sourceY), static_cast<double>(e->targetX),
            static_cast<double>(e->targetY), static_cast<double>(e->sourceWidth), static_cast<double>(e->sourceHeight),
            page->recipWidth, page->recipHeight};
    return true;
}
} // namespace

void BuildNineSliceGeometry(CNineSliceData* n, int32_t frame, CSprite* s, float width, float height)
{
    n->cachedWidth = width, n->cachedHeight = height;
    n->cachedSprite = s->index, n->cachedFrame = frame;
    n->dirty = false;
    n->positions.clear();
    n->uvs.clear();
    Frame f;
    if (!FrameOf(s, frame, &f)) return;
    const double w = std::fabs(width), h = std::fabs(height);
    const Axis cols = Layout(s->width, n->left, n->right, w);
    const Axis rows = Layout(s->height, n->top, n->bottom, h);
    const double xSign = width < 0 ? -1 : 1, ySign = height < 0 ? -1 : 1;
    n->originX = static_cast<float>(w / s->width * s->xOrigin * xSign);
    n->originY = static_cast<float>(h / s->height * s->yOrigin * ySign);
    Builder b{n, f, xSign, ySign, (width < 0) != (height < 0)};
    int32_t m[kModeCount];
    // A mode outside the five draws as a single copy.
    for (int32_t i = 0; i < kModeCount; ++i) m[i] = n->tileModes[i] < 0 || n->tileModes[i] > 4 ? 3 : n->tileModes[i];
    const int32_t grid[3][3] = {{0, m[1], 0}, {m[0], m[4], m[2]}, {0, m[3], 0}};
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            b.Cell(grid[r][c], cols.src[c], rows.src[r], cols.src[c + 1], rows.src[r + 1], cols.dst[c], rows.dst[r],
                   cols.dst[c + 1], rows.dst[r + 1]);
        }
    }
}

void DrawNineSliceSprite(CNineSliceData* n, uint32_t colour, int32_t frame, CSprite* s, float x, float y, float width,
                         float height, float angle, float alpha)
{
    if (!n || !s || s->kind != static_cast<int32_t>(SpriteKind::Bitmap) || s->frameCount <= 0) return;
    frame %= s->frameCount;
    if (frame < 0) frame += s->frameCount;
    if (n->dirty || n->cachedWidth != width || n->cachedHeight != height || n->cachedFrame != frame ||
        n->cachedSprite != s->index) {
        BuildNineSliceGeometry(n, frame, s, width, height);
    }
    const size_t count = n->positions.size() / 2;
    if (count < 3) return;
    const TPageEntry* e = s->frames[static_cast<size_t>(frame)];
    DeviceTexture* texture = e ? GetTextureApiObject(e->texture) : nullptr;
    if (!texture) return;
    const int32_t a = static_cast<int32_t>(std::clamp(std::trunc(alpha * 255.0f), 0.0f, 255.0f));
    const uint32_t word = static_cast<uint32_t>(a) << 24 | (colour & 0xFFFFFFu);
    const float z = GetDrawDepth();
    const double radians = angle * kNineSliceDegToRad;
    const float sn = static_cast<float>(std::sin(radians)), cs = static_cast<float>(std::cos(radians));
    // Whole triangles per batch request.
    const size_t perRequest = static_cast<size_t>(GetMaxBatchVertices() / 3 * 3);
    for (size_t start = 0; start + 3 <= count; start += perRequest) {
        const size_t nv = std::min(perRequest, count - start) / 3 * 3;
        auto* v = static_cast<VertexPCT*>(
            AllocVerts(static_cast<int32_t>(Primitive::TriangleList), texture, 24, static_cast<int32_t>(nv)));
        if (!v) return;
        for (size_t i = 0; i < nv; ++i) {
            const float px = n->positions[2 * (start + i)] - n->originX;
            const float py = n->positions[2 * (start + i) + 1] - n->originY;
            float wx = x + px, wy = y + py;
            if (angle != 0) wx = x + px * cs + py * sn, wy = y - px * sn + py * cs;
            v[i] = {n->uvs[2 * (start + i)], n->uvs[2 * (start + i) + 1], word, wx, wy, z};
        }
    }
}
