// The surface map (128 chained buckets keyed by id), the surface target
// stack with its four target slots, the application surface's state and the
// quads that draw a surface. Surface textures are texture-table entries made
// as render targets at creation, never lazily.
#include "Graphics/Graphics_Surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Graphics/Graphics_3D.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"
#include "Room/Room_Variables.h"

namespace {

// Must stay a power of two, because BucketOf masks with kBuckets - 1: id 130 goes to bucket 2.
constexpr int32_t kBuckets = 128;
constexpr int32_t kSlots = 4;
constexpr float kDegToRad = 0.017453292f;
// Tiles one draw may place; a tiny scale from a script must not spin here.
constexpr int64_t kMaxTiles = 1 << 20;

std::vector<Surface*> s_buckets[kBuckets];
// Where the search for a free id starts. Freeing surfaces does not wind it back, so an id a script
// still holds is not handed out again at once.
int32_t s_nextId = 0;
// Read by CreateSurface when it makes a texture; changing it leaves existing surfaces as they are.
bool s_depthBuffer = true;
// Surface ids bound to the four slots, -1 for none. Slot 0 carries the view and the stack; slots 1
// to 3 are extra targets.
int32_t s_targets[kSlots] = {-1, -1, -1, -1};

// The state in force before a push on slot 0, put back by ResetSurfaceTarget. The two matrices
// hold values just when camera is true, and targets covers the extra slots too.
struct SurfaceStackEntry {
    int32_t viewport[4];
    ViewArea view;
    float viewMatrix[16];
    float projectionMatrix[16];
    bool camera;
    bool orthographic;
    int32_t targets[kSlots];
};
SurfaceStackEntry s_stack[32];
int32_t s_depth = 0;

SurfaceHooks s_hooks;
AppSurfaceState s_app;

// The unsigned cast gives negative ids a valid bucket as well (-1 maps to 127), so lookups need no
// range check.
std::vector<Surface*>& BucketOf(int32_t id) { return s_buckets[static_cast<uint32_t>(id) & (kBuckets - 1)]; }

bool IsCurrentTarget(int32_t id)
{
    for (int32_t t : s_targets)
        if (t == id) return true;
    return false;
}

// Null for a missing surface and for one whose texture was released, so the drawing functions need
// one test for both.
DeviceTexture* DeviceOf(const Surface* s) { return s && s->texture >= 0 ? GetTextureApiObject(s->texture) : nullptr; }

void RemoveRecord(int32_t id)
{
    std::vector<Surface*>& bucket = BucketOf(id);
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        // Frees the record alone; the texture must have been freed already, or never made.
        if ((*it)->id == id) {
            delete *it;
            bucket.erase(it);
            return;
        }
    }
}

void ApplyView(const ViewArea& v)
{
    if (GetBuiltinConditions().newFormat && s_hooks.viewThroughDefaultCamera) {
        s_hooks.viewThroughDefaultCamera(v.x, v.y, v.width, v.height, v.angle);
    } else {
        SetViewArea(v.x, v.y, v.width, v.height, v.angle);
    }
}

// One textured quad, corners in drawing order top-left, top-right,
// bottom-right, bottom-left, as two triangles.
void PutQuad(DeviceTexture* texture, const float xs[4], const float ys[4], float u0, float v0, float u1, float v1,
             const uint32_t colours[4])
{
    // A vertex is six 4-byte fields (u, v, colour, x, y, z), hence the stride of 24. Without room
    // in the batch the quad is dropped.
    auto* v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::TriangleList), texture, 24, 6));
    if (!v) return;
    const float z = GetDrawDepth();
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    // Corners 0, 1, 2 and 2, 3, 0: two triangles sharing the diagonal from top-left to
    // bottom-right.
    static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const int c = kOrder[i];
        v[i] = {us[c], vs[c], colours[c], xs[c], ys[c], z};
    }
}

// A rectangle of the surface (left, top, width, height in surface pixels)
// scaled and rotated about (x, y).
void DrawSurfaceQuad(const Surface& s, DeviceTexture* texture, const uint32_t colours[4], float left, float top,
                     float width, float height, float x, float y, float xscale, float yscale, float radians)
{
    // A negative scale makes w or h negative, which mirrors the picture to the other side of (x,
    // y).
    const float w = width * xscale, h = height * yscale;
    float xs[4], ys[4];
    const float dx[4] = {0, w, w, 0}, dy[4] = {0, 0, h, h};
    if (radians == 0.0f) {
        for (int i = 0; i < 4; ++i) xs[i] = x + dx[i], ys[i] = y + dy[i];
    } else {
        // At 90 degrees the top-right corner of a quad 10 wide has dx = 10, dy = 0 and lands at
        // (x, y - 10), straight above the origin.
        const float c = std::cos(radians), sn = std::sin(radians);
        // Positive angles turn anticlockwise on a screen whose y grows down.
        for (int i = 0; i < 4; ++i) {
            xs[i] = x + dx[i] * c + dy[i] * sn;
            ys[i] = y - dx[i] * sn + dy[i] * c;
        }
    }
    // Texture coordinates are fractions of the device texture's own size, with the surface's
    // recorded size as the fallback. A width of 256 in a texture 512 wide ends at u = 0.5.
    const float tw = static_cast<float>(texture->width > 0 ? texture->width : s.width);
    const float th = static_cast<float>(texture->height > 0 ? texture->height : s.height);
    PutQuad(texture, xs, ys, left / tw, top / th, (left + width) / tw, (top + height) / th, colours);
}

} // namespace

// ---------------------------------------------------------------- records

int32_t CreateSurface(int32_t width, int32_t height, int32_t id)
{
    Surface* s = nullptr;
    // A negative id makes a new record; an id >= 0 gives an existing record a new texture, which
    // is how ResizeSurface keeps the id. An unknown id is refused.
    if (id < 0) {
        while (GetSurface(s_nextId)) ++s_nextId;
        s = new Surface{};
        s->id = s_nextId++;
        BucketOf(s->id).push_back(s);
    } else {
        s = GetSurface(id);
        if (!s) return -1;
    }
    const int32_t texture = CreateTexture(width, height, true, s_depthBuffer ? kCreateWithDepth : 0, 0);
    if (texture < 0) {
        // The record goes even when it existed before the call, so a resize that fails here ends
        // the surface. s is dangling after RemoveRecord, so its id is used first.
        if (s->id == s_app.id) s_app.width = s_app.height = 1;
        RemoveRecord(s->id);
        return -1;
    }
    s->texture = texture;
    s->width = width;
    s->height = height;
    if (s->id == s_app.id) {
        s_app.width = width;
        s_app.height = height;
    }
    return s->id;
}

Surface* GetSurface(int32_t id)
{
    for (Surface* s : BucketOf(id))
        if (s->id == id) return s;
    return nullptr;
}

bool SurfaceExists(int32_t id) { return GetSurface(id) != nullptr; }

int32_t GetSurfaceWidth(int32_t id)
{
    const Surface* s = GetSurface(id);
    if (!s) return -1;
    // The application surface's size is tracked in s_app and can differ from the record: after
    // ReleaseSurfaceTexture the record says 0 by 0 and s_app 1 by 1.
    return id == s_app.id ? s_app.width : s->width;
}

int32_t GetSurfaceHeight(int32_t id)
{
    const Surface* s = GetSurface(id);
    if (!s) return -1;
    return id == s_app.id ? s_app.height : s->height;
}

int32_t GetSurfaceTexture(int32_t id)
{
    const Surface* s = GetSurface(id);
    return s ? s->texture : -1;
}

int32_t Surface_CountUsed()
{
    int32_t n = 0;
    // Surfaces whose texture was released still have a record and are counted.
    for (const auto& bucket : s_buckets) n += static_cast<int32_t>(bucket.size());
    return n;
}

void Surface_ForEach(void (*visit)(const Surface& surface, void* data), void* data)
{
    for (const auto& bucket : s_buckets)
        for (const Surface* s : bucket)
            if (s) visit(*s, data);
}

void SetSurfaceDepthBuffer(bool on) { s_depthBuffer = on; }
bool SurfaceDepthBuffer() { return s_depthBuffer; }

// ---------------------------------------------------------------- stack

bool SetSurfaceTarget(int32_t slot, int32_t id)
{
    if (slot < 0 || slot >= kSlots) return false;
    const bool same = s_targets[slot] == id;
    if (!same) {
        if (!Graphics_DeviceReady()) return false;
        // Batched vertices belong to the old target and must be drawn before it changes.
        FlushBatch();
    }
    Surface* s = GetSurface(id);
    if (!s) {
        RaiseError("Trying to set a surface target that does not exist.");
        return false;
    }
    DeviceTexture* texture = DeviceOf(s);
    if (!texture) return false;
    if (s_depth >= kSurfaceStackLimit) {
        RaiseError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    GraphicsDevice* device = Graphics_CurrentDevice();
    // Extra slots push no entry. The reset of slot 0 restores them, because the entry saved at its
    // push holds all four targets.
    if (slot > 0) {
        if (same) return true;
        s_targets[slot] = id;
        return device->SetRenderTarget(slot, texture);
    }
    // Pushed even when the surface is already the target, so each successful set of slot 0 has its
    // own reset.
    SurfaceStackEntry& e = s_stack[s_depth++];
    GetViewPort(e.viewport);
    e.view = GetViewArea();
    e.camera = GetBuiltinConditions().newFormat && s_hooks.saveCamera(e.viewMatrix, e.projectionMatrix);
    e.orthographic = OrthographicProjectionSet();
    // Copied before s_targets[0] changes below, so the entry names the targets to return to.
    memcpy(e.targets, s_targets, sizeof s_targets);
    if (same) return true;  // the matching reset costs the device nothing either
    if (!device->PushRenderTarget()) {
        // The entry stays pushed, as it does for the device's own limit.
        RaiseError("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!device->SetRenderTarget(0, texture)) return false;
    // The target first: the view set-up turns y over for surfaces.
    s_targets[0] = id;
    // Viewport and view area cover exactly the surface, so (0, 0) is its top-left corner and one
    // unit is one pixel.
    SetViewPort(0, 0, s->width, s->height);
    ApplyView(ViewArea{0, 0, static_cast<float>(s->width), static_cast<float>(s->height), 0});
    MarkMatricesDirty();
    return true;
}

bool ResetSurfaceTarget()
{
    if (s_depth == 0) {
        RaiseError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& e = s_stack[s_depth - 1];
    // Compares all four slots, so an extra target set since the push also counts as a change.
    // After setting surface 5 twice, the first reset finds equal targets and needs no flush or
    // device pop.
    const bool changed = memcmp(e.targets, s_targets, sizeof s_targets) != 0;
    if (changed) {
        // Leaving here or on a failed pop keeps the entry, since s_depth is lowered further down.
        if (!Graphics_DeviceReady()) return false;
        FlushBatch();
        if (!Graphics_CurrentDevice()->PopRenderTarget()) return false;
    }
    --s_depth;
    memcpy(s_targets, e.targets, sizeof s_targets);
    SetOrthographicProjectionFlag(e.orthographic);
    // Once the stack is empty while the GUI is being drawn, the GUI's own set-up replaces the
    // saved view, even if no target changed.
    if (s_depth == 0 && s_hooks.inGui()) {
        s_hooks.setupGui();
    } else if (changed) {
        SetViewPort(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
        if (GetBuiltinConditions().newFormat && s_hooks.restoreCamera) {
            // Null matrices tell the hook that saveCamera supplied none at the push, so the view
            // area is what it has to go by.
            s_hooks.restoreCamera(e.view.x, e.view.y, e.view.width, e.view.height, e.view.angle,
                                  e.camera ? e.viewMatrix : nullptr, e.camera ? e.projectionMatrix : nullptr);
        } else {
            SetViewArea(e.view.x, e.view.y, e.view.width, e.view.height, e.view.angle);
        }
    }
    if (changed) MarkMatricesDirty();
    return true;
}

int32_t GetSurfaceTarget() { return s_targets[0]; }

int32_t GetSurfaceTargetSlot(int32_t slot) { return slot >= 0 && slot < kSlots ? s_targets[slot] : -1; }

int32_t SurfaceStackDepth() { return s_depth; }

bool IsSurfaceOnStack(int32_t id)
{
    // A surface counts while a saved entry still names it, not just while it is the current
    // target, since a later reset would bind it again.
    for (int32_t i = s_depth - 1; i >= 0; --i)
        for (int32_t t : s_stack[i].targets)
            if (t == id) return true;
    return IsCurrentTarget(id);
}

void FreeSurface(int32_t id, bool force)
{
    // A plain request to free the application surface is ignored without an error;
    // AppSurface_Prepare passes force when the surface is switched off.
    if (id == s_app.id && !force) return;
    // The batch may still hold quads that use this surface's texture, so they are drawn first.
    FlushBatch();
    Surface* s = GetSurface(id);
    if (!s) return;
    if (IsCurrentTarget(id)) ResetSurfaceTarget();
    FreeTexture(s->texture);
    RemoveRecord(id);
}

bool ReleaseSurfaceTexture(int32_t id)
{
    FlushBatch();
    Surface* s = GetSurface(id);
    if (!s) return false;
    if (IsCurrentTarget(id)) ResetSurfaceTarget();
    FreeTexture(s->texture);
    // The record stays, so the id still exists while draws of it are skipped, until CreateSurface
    // is called with the id and gives it a texture.
    s->texture = -1;
    s->width = s->height = 0;
    if (id == s_app.id) s_app.width = s_app.height = 1;
    return true;
}

bool ResizeSurface(int32_t id, int32_t width, int32_t height)
{
    if (IsSurfaceOnStack(id)) {
        RaiseError("Surface in use via surface_set_target(). It can not be resized until it has been removed from "
                   "the surface stack.");
        return false;
    }
    // The old texture goes first and the new one is made under the same id, so ids held by scripts
    // stay valid but the picture is lost.
    if (!ReleaseSurfaceTexture(id)) return false;
    return CreateSurface(width, height, id) >= 0;
}

void FreeAllSurfaceTextures()
{
    for (auto& bucket : s_buckets) {
        for (Surface* s : bucket) {
            // The depth test avoids popping an empty stack for a surface bound to an extra slot
            // without a push.
            if (IsCurrentTarget(s->id) && s_depth > 0) {
                const bool saved = g_ErrorsSuppressed;
                g_ErrorsSuppressed = true;  // a reset at shutdown has no script to tell
                ResetSurfaceTarget();
                g_ErrorsSuppressed = saved;
            }
            FreeTexture(s->texture);
        }
    }
    // Records are deleted in a second pass, so the buckets stay unchanged while the first pass
    // walks them and resets targets.
    for (auto& bucket : s_buckets) {
        for (Surface* s : bucket) delete s;
        bucket.clear();
    }
    // With the id gone, AppSurface_Prepare makes a new surface when it next runs enabled.
    s_app.id = kNoAppSurface;
    // Nothing drawn into a freed surface can be popped back to.
    s_depth = 0;
    for (int32_t& t : s_targets) t = -1;
}

void Surface_SetHooks(const SurfaceHooks& hooks)
{
    // These three hooks are called without a null test and so fall back to the defaults.
    // viewThroughDefaultCamera and restoreCamera may stay null; their callers test them and use
    // SetViewArea instead.
    const SurfaceHooks defaults;
    s_hooks = hooks;
    if (!s_hooks.saveCamera) s_hooks.saveCamera = defaults.saveCamera;
    if (!s_hooks.inGui) s_hooks.inGui = defaults.inGui;
    if (!s_hooks.setupGui) s_hooks.setupGui = defaults.setupGui;
}

void Surface_Install()
{
    // The id is read at each call, so the source stays right when the surface is made again under
    // another id.
    Variables_SetAppSurfaceSource([] { return s_app.id; });
}

// ---------------------------------------------------------------- drawing

void DrawSurface(int32_t id, float x, float y)
{
    DrawSurfaceExt(id, 0xFFFFFF, x, y, 1, 1, 0, GetDrawAlpha());
}

void DrawSurfaceExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale, float angle,
                    float alpha)
{
    const Surface* s = GetSurface(id);
    DeviceTexture* t = DeviceOf(s);
    if (!t) return;
    DrawSurfaceQuad(*s, t, GetQuadColours(colour, alpha), 0, 0, static_cast<float>(s->width),
                    static_cast<float>(s->height), x, y, xscale, yscale, angle * kDegToRad);
}

void DrawSurfaceStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha)
{
    const Surface* s = GetSurface(id);
    // Written as !(width > 0) so that NaN is refused too; the surface's own size is tested because
    // it divides below.
    if (!s || !(width > 0) || !(height > 0) || s->width <= 0 || s->height <= 0) return;
    DeviceTexture* t = DeviceOf(s);
    if (!t) return;
    const float w = static_cast<float>(s->width), h = static_cast<float>(s->height);
    DrawSurfaceQuad(*s, t, GetQuadColours(colour, alpha), 0, 0, w, h, x, y, width / w, height / h, 0);
}

bool DrawSurfacePart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float alpha)
{
    const Surface* s = GetSurface(id);
    if (!s) {
        RaiseError("Trying to use non-existing surface.");
        return false;
    }
    DeviceTexture* t = DeviceOf(s);
    if (!t) return false;
    DrawSurfaceQuad(*s, t, GetQuadColours(colour, alpha), left, top, width, height, x, y, xscale, yscale, 0);
    return true;
}

void DrawSurfaceGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha)
{
    const Surface* s = GetSurface(id);
    DeviceTexture* t = DeviceOf(s);
    if (!t) return;
    // One alpha serves all four corners; c1 to c4 run clockwise from the top-left, the order
    // PutQuad expects.
    const uint32_t a = AlphaToByte(alpha);
    const uint32_t colours[4] = {ColourWithAlpha(c1, a), ColourWithAlpha(c2, a), ColourWithAlpha(c3, a),
                                 ColourWithAlpha(c4, a)};
    DrawSurfaceQuad(*s, t, colours, left, top, width, height, x, y, xscale, yscale, angle * kDegToRad);
}

void DrawSurfaceTiled(int32_t id, bool htile, bool vtile, uint32_t colour, float x, float y, float xscale,
                      float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha)
{
    const Surface* s = GetSurface(id);
    DeviceTexture* t = DeviceOf(s);
    if (!t || s->width <= 0 || s->height <= 0) return;
    const float tw = s->width * xscale, th = s->height * yscale;
    if (!(std::fabs(tw) > 0) || !(std::fabs(th) > 0) || !std::isfinite(tw) || !std::isfinite(th)) return;
    // Steps use the absolute size, so a negative scale mirrors the tiles without reversing the
    // grid.
    const float stepX = std::fabs(tw), stepY = std::fabs(th);
    // Tiles start left of and above the area, on the grid through (x, y).
    float x0 = x, y0 = y;
    // Kept as doubles, so a huge count reaches the kMaxTiles test below without overflowing an
    // integer. A direction that is not tiled keeps one tile at x or y.
    double nx = 1, ny = 1;
    if (htile) {
        // With x = 10, an area from 0 to 100 and a step of 32, ceil(10 / 32) = 1 gives x0 = -22
        // and then ceil(122 / 32) = 4 tiles, at -22, 10, 42 and 74.
        x0 = x - std::ceil((x - areaLeft) / stepX) * stepX;
        nx = std::ceil((static_cast<double>(areaLeft) + areaWidth - x0) / stepX);
    }
    if (vtile) {
        y0 = y - std::ceil((y - areaTop) / stepY) * stepY;
        ny = std::ceil((static_cast<double>(areaTop) + areaHeight - y0) / stepY);
    }
    // Also false for NaN.
    if (!(nx > 0 && ny > 0 && nx * ny <= static_cast<double>(kMaxTiles))) return;
    const uint32_t* colours = GetQuadColours(colour, alpha);
    for (int64_t j = 0; j < static_cast<int64_t>(ny); ++j) {
        for (int64_t i = 0; i < static_cast<int64_t>(nx); ++i) {
            DrawSurfaceQuad(*s, t, colours, 0, 0, static_cast<float>(s->width), static_cast<float>(s->height),
                            x0 + static_cast<float>(i) * stepX, y0 + static_cast<float>(j) * stepY, xscale, yscale,
                            0);
        }
    }
}

// ---------------------------------------------------------------- read-back

bool ReadSurfaceRect(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out)
{
    if (!Graphics_DeviceReady() || !out) return false;
    if (width <= 0 || height <= 0 || width > kMaxDeviceSide || height > kMaxDeviceSide) return false;
    // Draws still in the batch have to reach the texture before it is read.
    FlushBatch();
    DeviceTexture* t = DeviceOf(GetSurface(id));
    if (!t) return false;
    memset(out, 0, static_cast<size_t>(width) * height * 4);
    // Only the part inside the texture is read; the rest stays 0.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // Computed in 64 bits, because x + width can exceed the range of int32_t.
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, t->width);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + height, t->height);
    // A rectangle wholly outside the texture counts as success, with zeros in out.
    if (x1 <= x0 || y1 <= y0) return true;
    const int32_t cw = static_cast<int32_t>(x1 - x0), ch = static_cast<int32_t>(y1 - y0);
    // Nothing was cut off, so the device can write straight into out without the copy below.
    if (cw == width && ch == height) {
        return Graphics_CurrentDevice()->ReadSurfacePixels(t, x, y, width, height, out);
    }
    std::vector<uint8_t> part(static_cast<size_t>(cw) * ch * 4);
    if (!Graphics_CurrentDevice()->ReadSurfacePixels(t, static_cast<int32_t>(x0), static_cast<int32_t>(y0), cw, ch,
                                                     part.data()))
        return false;
    for (int32_t r = 0; r < ch; ++r) {
        // Places each row at its offset in the requested rectangle. For x = -2 and width 8, x0 = 0
        // and cw = 6, so two zero pixels precede the copied six.
        memcpy(out + ((static_cast<size_t>(y0 - y) + r) * width + static_cast<size_t>(x0 - x)) * 4,
               part.data() + static_cast<size_t>(r) * cw * 4, static_cast<size_t>(cw) * 4);
    }
    return true;
}

TBitmap* CopySurfaceToSprite(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Graphics_DeviceReady()) return nullptr;
    FlushBatch();
    DeviceTexture* t = DeviceOf(GetSurface(id));
    if (!t || width <= 0 || height <= 0 || width > kMaxDeviceSide || height > kMaxDeviceSide) return nullptr;
    // Just a message: the grab goes on, and the part outside the surface comes back as zeros from
    // ReadSurfaceRect.
    if (x < 0 || y < 0 || int64_t{x} + width > t->width || int64_t{y} + height > t->height) {
        g_LogConsole.Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y,
                            width, height);
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    if (!ReadSurfaceRect(id, x, y, width, height, pixels.data())) return nullptr;
    // The caller owns the returned bitmap.
    auto* bitmap = new TBitmap();
    bitmap->SetFormat(kBitmap32Bit);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    for (int32_t r = 0; r < height; ++r) {
        // The row's address is asked for each time, so no assumption is made about the bitmap's
        // row stride; the source rows are packed.
        uint8_t* row = nullptr;
        bitmap->Lock(r, &row, nullptr);
        memcpy(row, pixels.data() + static_cast<size_t>(r) * width * 4, static_cast<size_t>(width) * 4);
    }
    bitmap->Unlock();
    return bitmap;
}

// ---------------------------------------------------------------- application surface

AppSurfaceState& AppSurface() { return s_app; }

void AppSurface_Reset()
{
    // The id survives the reset, so AppSurface_Prepare can still find, reuse or free the existing
    // surface.
    const int32_t id = s_app.id;
    s_app = AppSurfaceState{};
    s_app.id = id;
}

void AppSurface_Enable(bool on)
{
    // The size is remembered while the surface is still enabled, because AppSurface_Prepare
    // overwrites it with the back buffer's once it is off.
    if (s_app.enabled) {
        s_app.restoreWidth = s_app.width;
        s_app.restoreHeight = s_app.height;
    }
    s_app.enabled = on;
}

void AppSurface_RequestResize(int32_t width, int32_t height)
{
    // Deferred to AppSurface_Prepare, since ResizeSurface refuses a surface that is on the target
    // stack. A later request replaces an earlier one.
    s_app.resizePending = true;
    s_app.resizeWidth = width;
    s_app.resizeHeight = height;
}

bool AppSurface_Prepare(int32_t backBufferWidth, int32_t backBufferHeight, bool* created)
{
    if (created) *created = false;
    if (!s_app.enabled) {
        s_app.width = backBufferWidth;
        s_app.height = backBufferHeight;
        if (s_app.id != kNoAppSurface && SurfaceExists(s_app.id)) FreeSurface(s_app.id, true);
        s_app.id = kNoAppSurface;
    } else {
        // True on the first call after switching back on. A 640 by 360 surface switched off over a
        // 1920 by 1080 back buffer returns at 640 by 360.
        if (!s_app.inUse && s_app.restoreWidth > 0 && s_app.restoreHeight > 0) {
            s_app.width = s_app.restoreWidth;
            s_app.height = s_app.restoreHeight;
        }
        if (s_app.width <= 0 || s_app.height <= 0) {
            s_app.width = backBufferWidth;
            s_app.height = backBufferHeight;
        }
        if (s_app.id < 0 || !SurfaceExists(s_app.id)) {
            const int32_t w = s_app.width, h = s_app.height;
            s_app.id = CreateSurface(w, h, -1);
            if (s_app.id < 0) {
                s_app.id = kNoAppSurface;
            } else {
                s_app.width = w;
                s_app.height = h;
                if (created) *created = true;
            }
        } else if (s_app.resizePending) {
            // A request found while the surface is being created waits for the next call. It is
            // cleared before the attempt, so a failed resize is not repeated.
            s_app.resizePending = false;
            if (ResizeSurface(s_app.id, s_app.resizeWidth, s_app.resizeHeight)) {
                s_app.width = s_app.resizeWidth;
                s_app.height = s_app.resizeHeight;
            }
        }
    }
    // Remembers this call's state, which the next call compares to notice a switch back on.
    s_app.inUse = s_app.enabled;
    return s_app.inUse;
}

bool AppSurface_SetTarget() { return SetSurfaceTarget(0, s_app.id); }

bool AppSurface_DrawStretched(float x, float y, float width, float height, bool keepAspect, float out[4])
{
    FlushBatch();
    const Surface* s = GetSurface(s_app.id);
    if (!DeviceOf(s) || s_app.width <= 0 || s_app.height <= 0) return false;
    float px = x, py = y, pw = width, ph = height;
    if (keepAspect) {
        // For a 320 by 180 surface in a 1000 by 1000 area, a is 1.778, so ph becomes 562.5 and py
        // moves down by 218.75. In a 1000 by 500 area pw becomes about 889, centred sideways
        // instead.
        const float a = static_cast<float>(s_app.width) / static_cast<float>(s_app.height);
        if (height > width / a) {
            ph = width / a;
            py = y + (height - ph) * 0.5f;
        } else if (width / a > height) {
            pw = height * a;
            px = x + (width - pw) * 0.5f;
        }
    }
    // White and opaque through the engine's own program with no state change
    // pending, the draw copies the surface's texels: the device may make it
    // a clear when the surface holds nothing but one.
    const bool plain = !CurrentShader() && !SelectedShader() && !g_RenderStates.anyDirty;
    // The device is asked just when the draw is plain; if it declines, the ordinary textured quad
    // is drawn.
    if (!plain ||
        !Graphics_CurrentDevice()->CopyOneColourTarget(DeviceOf(s), px, py, px + pw, py + ph, GetDrawDepth())) {
        DrawSurfaceStretched(s_app.id, 0xFFFFFF, px, py, pw, ph, 1.0f);
    }
    FlushBatch();
    // The placement is kept after the borders are worked out, so AppSurface_PictureRect reports
    // the picture itself and not the area asked for.
    s_app.placed = true;
    s_app.placement[0] = px, s_app.placement[1] = py, s_app.placement[2] = pw, s_app.placement[3] = ph;
    if (out) memcpy(out, s_app.placement, sizeof s_app.placement);
    return true;
}

void AppSurface_PictureRect(int32_t rect[4])
{
    // Without a placed picture rect is left untouched, so the caller's own starting values stand.
    if (!s_app.inUse || !s_app.placed || !SurfaceExists(s_app.id)) return;
    for (int i = 0; i < 4; ++i) rect[i] = static_cast<int32_t>(std::lround(s_app.placement[i]));
}
