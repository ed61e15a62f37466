// The room draw of one step: the application surface, pre-draw, the views
// (legacy following and per-frame view records), each view's draw-begin,
// content and draw-end, post-draw, the surface on the window, the GUI
// events in window space; and the process-wide drawing state.
#include "Room/Room_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Profile.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Format.h"
#include "Graphics/Graphics_3D.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/VertexBatch.h"
#include "IO/IO_Input.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Option/Options.h"
#include "Room/Room_DrawElements.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_ParticleHooks.h"
#include "Room/Room_Services.h"
#include "Room/Room_Variables.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Support/Matrix.h"

RoomDrawState g_RoomDraw;
LayerShaderHooks g_LayerShaderHooks;

// ---------------------------------------------------------------------------
// Application surface, view surfaces and cameras: where the surface and
// camera areas join the frame.
namespace {

// Creates the application surface when missing and applies a pending
// resize; false when there is none to draw into.
bool CreateOrResizeApplicationSurface(RoomDrawState& s)
{
    bool created = false;
    const bool inUse = AppSurface_Prepare(Graphics_WindowWidth(), Graphics_WindowHeight(), &created);
    const AppSurfaceState& app = AppSurface();
    s.appSurfaceId = app.id;
    s.appSurfaceWidth = app.width;
    s.appSurfaceHeight = app.height;
    s.appSurfaceDrawEnabled = app.drawEnabled;
    return inUse && SurfaceExists(app.id);
}
void FreeApplicationSurface(RoomDrawState& s)
{
    if (SurfaceExists(s.appSurfaceId)) FreeSurface(s.appSurfaceId, true);
    AppSurface().id = kNoAppSurface;
    s.appSurfaceId = kNoApplicationSurface;
}
bool SetApplicationSurfaceTarget(const RoomDrawState&) { return AppSurface_SetTarget(); }
bool SurfaceStackEmpty() { return SurfaceStackDepth() == 0; }
// The device texture of a surface and its size; none for a surface
// without one.
DeviceTexture* SurfaceTexture(int32_t id, int32_t* w, int32_t* h)
{
    const Surface* surface = GetSurface(id);
    if (!surface || surface->texture < 0) return nullptr;
    *w = surface->width;
    *h = surface->height;
    return GetTextureApiObject(surface->texture);
}
// Makes an existing view surface the target; false when it does not exist.
bool SetViewSurfaceTarget(int32_t id, int32_t camera, DeviceTexture** texture, int32_t* w, int32_t* h)
{
    if (!GetSurface(id)) return false;
    FlushBatch();
    if (g_GameHeader.newerFormat) SetActiveCamera(camera);
    if (!SetSurfaceTarget(0, id)) return false;
    *texture = SurfaceTexture(id, w, h);
    *w = GetSurfaceWidth(id);
    *h = GetSurfaceHeight(id);
    return true;
}
void DrawSurfaceStretched(int32_t id, float x, float y, float w, float h)
{
    ::DrawSurfaceStretched(id, 0xFFFFFF, x, y, w, h, 1.0f);
}
// The surface currently targeted answers -1 (flipped); the window 1.
float RenderTargetSign() { return SurfaceStackDepth() > 0 ? -1.0f : 1.0f; }

void ViewThroughDefaultCamera(float x, float y, float w, float h) { ViewRectThroughDefaultCamera(x, y, w, h, 0); }
// Makes the view's camera active, runs its begin script and applies it;
// false when the view has no camera to apply.
bool BeginViewCamera(const RoomView& v)
{
    SetActiveCamera(v.camera);
    Camera* camera = GetActiveCamera();
    if (!camera) return false;
    Camera_RunBeginScript(camera);
    // The script may have destroyed the camera.
    if (GetCamera(v.camera) != camera) return false;
    Camera_Apply(camera);
    return true;
}
void EndViewCamera(const RoomView& v)
{
    SetActiveCamera(v.camera);
    if (Camera* camera = GetActiveCamera()) Camera_RunEndScript(camera);
    SetActiveCamera(-1);
}
void UpdateViewCamera(const RoomView& v)
{
    if (GetCamera(v.camera)) ::UpdateViewCamera(v.camera);
}

// Per-frame view records, read by the mouse mapping in the next step.
void ClearViewRecord(int32_t k) { ClearViewPortRecord(k); }
void RecordView(int32_t k, const RoomView& v)
{
    SetViewPortRecord(k, v.surfaceId, v.camera, static_cast<float>(v.xport), static_cast<float>(v.yport),
                      static_cast<float>(v.wport), static_cast<float>(v.hport), v.xview, v.yview, v.wview, v.hview,
                      v.angle);
}

} // namespace
// ---------------------------------------------------------------------------

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

int32_t BackBufferWidth() { return Graphics_WindowWidth(); }
int32_t BackBufferHeight() { return Graphics_WindowHeight(); }

void Clear(uint32_t colour, uint32_t flags)
{
    if (!Graphics_DeviceReady()) return;
    FlushBatch();
    Graphics_CurrentDevice()->ClearDevice(colour, 0, flags, 1.0f);
}

uint32_t WindowColour() { return 0xFF000000u | (static_cast<uint32_t>(g_Options.windowColour) & 0xFFFFFFu); }

DrawRect ViewDrawRect()
{
    const ViewClipRect& c = GetViewClipRect();
    return {c.left, c.top, c.right, c.bottom};
}

DrawRect BackBufferRect() { return {0, 0, BackBufferWidth(), BackBufferHeight()}; }

void PrepareApplicationSurface(RoomDrawState& s)
{
    if (s.appSurfaceEnabled && CreateOrResizeApplicationSurface(s)) {
        s.appSurfaceInUse = true;
        return;
    }
    // Disabled, or no surface could be made: the window takes its place.
    s.appSurfaceWidth = BackBufferWidth();
    s.appSurfaceHeight = BackBufferHeight();
    if (s.appSurfaceId != kNoApplicationSurface) FreeApplicationSurface(s);
    s.appSurfaceInUse = false;
}

// The instance a legacy view follows: an instance id, else the first
// kept instance of the object.
CInstance* FollowedInstance(int32_t object)
{
    const auto kept = [](const CInstance* inst) {
        return !(inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED));
    };
    if (vm::IsInstanceId(object)) {
        CInstance* inst = InstanceHash_Find(object);
        return inst && kept(inst) ? inst : nullptr;
    }
    CObject* o = Object_Data(object);
    if (!o) return nullptr;
    for (InstanceNode* n = o->ownInstances.head; n; n = n->next) {
        if (n->inst && kept(n->inst)) return n->inst;
    }
    return nullptr;
}

void FollowLegacy(RoomView& v, const CRoom* room)
{
    CInstance* inst = FollowedInstance(v.object);
    if (!inst) return;
    inst->RefreshBoundingBox();
    const float ix = std::floor(inst->i_x), iy = std::floor(inst->i_y);
    v.xview = FollowViewAxis(v.xview, v.wview, ix, static_cast<float>(v.hborder), static_cast<float>(v.hspeed),
                         static_cast<float>(room->width));
    v.yview = FollowViewAxis(v.yview, v.hview, iy, static_cast<float>(v.vborder), static_cast<float>(v.vspeed),
                         static_cast<float>(room->height));
}

// Particle systems, instances and running tiles in decreasing depth; at
// equal depth the instance first, and a particle system before a tile.
void DrawLegacyContent(CRoom* room, const DrawRect& rect)
{
    const bool depthMode = Graphics_3DMode();
    const std::vector<RoomTile>& tiles = room->tiles;
    WalkAhead ahead;
    // Depths of -1e8 or less stand for no particle system.
    float particleDepth = g_RoomParticleHooks.maxDepth();
    const auto haveParticles = [&] { return particleDepth > -1e8f; };
    if (tiles.empty() && !haveParticles()) {
        // While no object has a draw event, an instance without a sprite
        // draws nothing: it costs no call and its object is not read. The
        // depth it would have set is set again before anything draws.
        const bool drawEvents = Object_DrawEventCount() > 0;
        for (CInstance* inst = room->activeTail; inst;) {
            CInstance* previous = inst->i_prev;
            ahead.Step(previous);
            // The visibility test first: an invisible instance draws nothing,
            // and its depth (in another line) would only be set over.
            if ((inst->i_flags & INSTANCE_VISIBLE) && (drawEvents || inst->i_spriteindex >= 0)) {
                if (depthMode) SetDepth(std::min(inst->i_depth, 11000.0f));
                DrawInstance(inst);
            }
            inst = previous;
        }
        return;
    }
    const auto skipped = [](const CInstance* inst) {
        return !(inst->i_flags & INSTANCE_VISIBLE) || (inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED));
    };
    CInstance* inst = room->activeTail;
    // Instances and particle systems alone set the depth only in depth mode.
    const bool alwaysDepth = depthMode || !tiles.empty() || !inst;
    size_t t = 0;
    for (;;) {
        while (inst && skipped(inst)) {
            inst = inst->i_prev;
            ahead.Step(inst);
        }
        while (t < tiles.size() && !tiles[t].visible) ++t;
        const bool haveTile = t < tiles.size();
        if (!inst && !haveTile && !haveParticles()) break;
        if (haveParticles() && (!inst || particleDepth > inst->i_depth) &&
            (!haveTile || particleDepth >= tiles[t].depth)) {
            if (alwaysDepth) SetDepth(std::min(particleDepth, 11000.0f));
            g_RoomParticleHooks.drawAtDepth(particleDepth);
            particleDepth = g_RoomParticleHooks.nextDepthBelow(particleDepth);
            continue;
        }
        if (!inst || (haveTile && tiles[t].depth > inst->i_depth)) {
            SetDepth(std::min(tiles[t].depth, 11000.0f));
            DrawLegacyTile(tiles[t], rect);
            ++t;
        } else {
            CInstance* previous = inst->i_prev;
            ahead.Step(previous);
            if (alwaysDepth) SetDepth(std::min(inst->i_depth, 11000.0f));
            DrawInstance(inst);
            inst = previous;
        }
    }
}

// A layer's leading instance elements that draw nothing (unbound, or their
// instance invisible and active) cost the walk a line each of element and
// instance; while nothing that could change that has changed, the walk
// starts behind them. Finding them calls nothing, so the walk is the same.
CLayerElement* QuietPrefixEnd(CLayer* layer)
{
    if (layer->quietEpoch == g_DrawnSetEpoch) return layer->quietEnd;
    CLayerElement* e = layer->firstElement;
    while (e && e->kind == ElementKind::Instance) {
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && (inst->i_flags & (INSTANCE_VISIBLE | INSTANCE_DEACTIVATED))) break;
        e = e->next;
    }
    layer->quietEpoch = g_DrawnSetEpoch;
    layer->quietEnd = e;
    return e;
}

// The layer walk: each element goes to its kind's drawer; it stops at the
// element of an instance in the deactivated list, behind which only such
// elements follow. One deactivated since the lists were last brought up to
// date keeps its place until then: it is passed over, not stopped at.
// Particle-system and sequence elements wait for their subsystems.
void DrawLayerElements(CLayer* layer, const DrawRect& rect)
{
    // Asked per layer: a layer script may have added a draw event.
    const bool drawEvents = Object_DrawEventCount() > 0;
    for (CLayerElement* e = QuietPrefixEnd(layer); e;) {
        CLayerElement* next = e->next;
        if (e->kind == ElementKind::Instance) {
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
            if (inst && (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST)) break;
            // The visibility test first: an invisible instance costs no call.
            if (inst && (inst->i_flags & INSTANCE_VISIBLE) && (drawEvents || inst->i_spriteindex >= 0)) {
                const uint64_t epoch = g_DrawnSetEpoch;
                DrawInstance(inst);
                if (g_DrawnSetEpoch != epoch) next = NextAfterEvent(layer, e, next);
            }
        } else {
            // A sequence runs the draw events of its track instances.
            const uint64_t epoch = g_DrawnSetEpoch;
            DrawLayerElement(layer, e, rect);
            if (g_DrawnSetEpoch != epoch) next = NextAfterEvent(layer, e, next);
        }
        e = next;
    }
}

void DrawLayers(CRoom* room, const DrawRect& rect)
{
    const uint64_t walk = NewLayerWalk();
    for (CLayer* layer = room->layers.last; layer;) {
        if (!layer->visible || !FirstVisit(layer, walk)) {
            layer = layer->previous;
            continue;
        }
        // A layer that its scripts or draw events destroy is left at once.
        const LayerWalkPlace place(&room->layers, layer);
        SetDepth(g_LayerDepthForced ? g_LayerForcedDepth : static_cast<float>(layer->depth));
        if (place.shaded) g_LayerShaderHooks.set(layer->shader);
        RunLayerScript(layer->id, &layer->beginScript, EventType::Draw, kDrawNormal);
        if (place.Kept()) DrawLayerElements(layer, rect);
        if (place.Kept()) RunLayerScript(layer->id, &layer->endScript, EventType::Draw, kDrawNormal);
        // Reset when the layer set it, whatever its scripts made of its shader.
        if (place.shaded) g_LayerShaderHooks.reset();
        layer = place.Next();
    }
    FlushBatch();
}

void SetGuiViewAndProjection(const float view[16], float w, float h)
{
    float projection[16];
    MatrixOrtho(projection, w, -(h * RenderTargetSign()), 1.0f, 32000.0f);
    if (!Graphics_DeviceReady()) return;
    FlushBatch();
    GraphicsDevice* device = Graphics_CurrentDevice();
    device->SetMatrix(DeviceMatrix::Projection, projection);
    device->SetMatrix(DeviceMatrix::View, view);
}

} // namespace

float FollowViewAxis(float start, float extent, float position, float border, float speed, float roomExtent)
{
    float to;
    if (2 * border >= extent) {
        to = position - 0.5f * extent;
    } else if (position - border < start) {
        to = position - border;
    } else if (position + border > start + extent) {
        to = position + border - extent;
    } else {
        to = start;
    }
    to = std::max(0.0f, to);
    if (to + extent > roomExtent) to = roomExtent - extent;
    if (speed >= 0) to = std::clamp(to, start - speed, start + speed);
    return to;
}

void RoomDraw_Reset()
{
    DropLayerScriptInstance();
    g_RoomDraw = RoomDrawState{};
    g_Frame.drawEnabled = true;
    for (int32_t k = 0; k < kRoomSlots; ++k) ClearViewRecord(k);
}

void RoomDraw_SetDrawRect(const DrawRect& rect)
{
    g_RoomDraw.drawRect = rect;
    MarkMatricesDirty();
}

void RoomDraw_ClearToWindowColour() { Clear(WindowColour(), kClearColour); }

void DrawInstance(CInstance* inst)
{
    // Instances a sequence created (0x10000) are drawn by their sequence, and
    // so is an instance while an instance track holds it active: the layer
    // walk would draw it a second time.
    constexpr uint32_t kMadeBySequence = 0x10000u;
    if ((inst->i_flags & kMadeBySequence) || (inst->i_sequence && (inst->i_flags & INSTANCE_IN_SEQUENCE))) return;
    DrawInstanceForSequence(inst);
}

void DrawInstanceForSequence(CInstance* inst)
{
    constexpr uint32_t kNotDrawn = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
    if (!(inst->i_flags & INSTANCE_VISIBLE) || (inst->i_flags & kNotDrawn) || !inst->i_object) return;
    // The object's direct table, not its event map: a hash per instance and frame.
    if (inst->i_object->FindEvent(EventType::Draw, kDrawNormal)) {
        Perform_Event(inst, inst, EventType::Draw, kDrawNormal);
    } else {
        DrawInstanceSprite(inst);
    }
}

SurfacePicture ApplicationSurfacePicture(float sw, float sh, float x, float y, float w, float h, bool keepAspect)
{
    if (!keepAspect || sw <= 0 || sh <= 0) return {x, y, w, h};
    const float a = sw / sh;
    if (h > w / a) return {x, y + (h - w / a) / 2, w, w / a};
    if (w / a > h) return {x + (w - h * a) / 2, y, h * a, h};
    return {x, y, w, h};
}

bool DrawApplicationSurface(int32_t surface, int32_t x, int32_t y, int32_t width, int32_t height, bool keepAspect,
                            bool resetStates)
{
    FlushBatch();
    int32_t sw = 0, sh = 0;
    if (!SurfaceTexture(surface, &sw, &sh)) return false;
    if (resetStates && Graphics_DeviceReady()) {
        GraphicsDevice* device = Graphics_CurrentDevice();
        constexpr int32_t kStencilEnable = 25;
        for (int32_t state : {int32_t(RS_CullMode), int32_t(RS_ZTestEnable), int32_t(RS_Lighting),
                              int32_t(RS_FogEnable), int32_t(RS_BlendEnable), int32_t(RS_AlphaTestEnable),
                              kStencilEnable}) {
            device->ApplyRenderState(state, 0);
        }
    }
    bool drawn = true;
    if (surface == AppSurface().id) {
        // Letterboxed there, and its placement kept for the mouse mapping.
        float placed[4];
        drawn = AppSurface_DrawStretched(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                                         static_cast<float>(height), keepAspect, placed);
    } else {
        const SurfacePicture p = ApplicationSurfacePicture(
            static_cast<float>(sw), static_cast<float>(sh), static_cast<float>(x), static_cast<float>(y),
            static_cast<float>(width), static_cast<float>(height), keepAspect);
        DrawSurfaceStretched(surface, p.x, p.y, p.width, p.height);
    }
    FlushBatch();
    if (resetStates) ReapplyAllRenderStates(g_RenderStates);
    return drawn;
}

void ComputeGUITransform(float view[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                         float* offsetY)
{
    const RoomDrawState& s = g_RoomDraw;
    memcpy(view, kIdentity, sizeof kIdentity);
    memcpy(inverse, kIdentity, sizeof kIdentity);
    const bool surface = s.appSurfaceInUse;
    const float guiW = static_cast<float>(s.guiWidth >= 0 ? s.guiWidth
                                          : surface       ? s.appSurfaceWidth
                                                          : BackBufferWidth());
    const float guiH = static_cast<float>(s.guiHeight >= 0 ? s.guiHeight
                                          : surface        ? s.appSurfaceHeight
                                                           : BackBufferHeight());
    // The application surface's rectangle on the window: the whole window
    // while the frame draws straight to it.
    int32_t rect[4] = {0, 0, BackBufferWidth(), BackBufferHeight()};
    if (surface) AppSurface_PictureRect(rect);
    const float left = static_cast<float>(rect[0]), top = static_cast<float>(rect[1]),
                right = static_cast<float>(rect[0] + rect[2]), bottom = static_cast<float>(rect[1] + rect[3]);
    float sx, sy, ox, oy;
    if (s.guiMaximise) {
        ox = (s.guiOffsetX == kGuiOffsetUnset ? 0 : s.guiOffsetX) - std::floor(BackBufferWidth() / 2.0f);
        oy = (s.guiOffsetY == kGuiOffsetUnset ? 0 : s.guiOffsetY) - std::floor(BackBufferHeight() / 2.0f);
        sx = s.guiScaleX;
        sy = s.guiScaleY;
    } else {
        sx = guiW != 0 ? (right - left) / guiW : 1.0f;
        sy = guiH != 0 ? (bottom - top) / guiH : 1.0f;
        ox = -(right - left) / 2;
        oy = -(bottom - top) / 2;
    }
    for (int i = 0; i < 4; ++i) {
        view[i * 4 + 0] *= sx;
        view[i * 4 + 1] *= sy;
    }
    view[12] += ox;
    view[13] += oy;
    view[14] += 16000.0f;
    inverse[0] = sx != 0 ? 1 / sx : 0;
    inverse[5] = sy != 0 ? 1 / sy : 0;
    inverse[12] -= sx != 0 ? (BackBufferWidth() / 2.0f + ox) / sx : 0;
    inverse[13] -= sy != 0 ? (BackBufferHeight() / 2.0f + oy) / sy : 0;
    inverse[14] -= 1;
    *scaleX = sx;
    *scaleY = sy;
    *offsetX = ox;
    *offsetY = oy;
}

void SetupGUITransform()
{
    const int32_t w = BackBufferWidth(), h = BackBufferHeight();
    SetViewPort(0, 0, w, h);
    float view[16], sx, sy, ox, oy;
    ComputeGUITransform(view, g_RoomDraw.guiInverse, &sx, &sy, &ox, &oy);
    SetGuiViewAndProjection(view, static_cast<float>(w), static_cast<float>(h));
    const auto edge = [](double v) { return static_cast<int32_t>(v); };
    DrawRect r;
    r.left = edge(std::floor((-w / 2.0 - ox) / sx));
    r.right = edge(std::ceil((w / 2.0 - ox) / sx));
    r.top = edge(std::floor((-h / 2.0 - oy) / sy));
    r.bottom = edge(std::ceil((h / 2.0 - oy) / sy));
    RoomDraw_SetDrawRect(r);
}

void UpdateViews()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    if (!room->viewsEnabled) {
        for (int32_t k = 0; k < kRoomSlots; ++k) ClearViewRecord(k);
        return;
    }
    for (int32_t k = 0; k < kRoomSlots; ++k) {
        RoomView& v = room->views[k];
        if (!v.visible) continue;
        if (g_GameHeader.newerFormat) {
            g_RoomDraw.currentView = k;
            UpdateViewCamera(v);
            g_RoomDraw.currentView = 0;
        } else {
            FollowLegacy(v, room);
        }
    }
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int32_t k = 0; k < kRoomSlots; ++k) {
        ClearViewRecord(k);
        const RoomView& v = room->views[k];
        if (!v.visible) continue;
        RecordView(k, v);
        if (!any) {
            left = v.xport, top = v.yport, right = v.xport + v.wport, bottom = v.yport + v.hport;
            any = true;
        } else {
            left = std::min(left, v.xport);
            top = std::min(top, v.yport);
            right = std::max(right, v.xport + v.wport);
            bottom = std::max(bottom, v.yport + v.hport);
        }
    }
    // No visible port (or an empty box) leaves the scales as they are.
    if (any && right > left && bottom > top) {
        g_RoomDraw.portScaleX = static_cast<float>(g_RoomDraw.appSurfaceWidth) / static_cast<float>(right - left);
        g_RoomDraw.portScaleY = static_cast<float>(g_RoomDraw.appSurfaceHeight) / static_cast<float>(bottom - top);
    }
}

namespace {
// Whether the application surface, put on the window at the frame's end,
// covers all of it (no letterbox): drawn opaque, it then hides whatever the
// window held, its clear included.
bool AppSurfaceCoversWindow(const RoomDrawState& s, int32_t bbw, int32_t bbh)
{
    const AppSurfaceState& app = AppSurface();
    if (s.appSurfaceId != app.id || app.width <= 0 || app.height <= 0 || bbw <= 0 || bbh <= 0) return false;
    // The same aspect leaves no border; the float placement is then off by
    // far less than the half pixel to the nearest pixel centre.
    return !s.keepAspect || int64_t(app.width) * bbh == int64_t(app.height) * bbw;
}

// The surface's copy replaces what it covers only where no channel is masked.
bool WritesEveryChannel()
{
    constexpr uint32_t kAll = 0xF;
    return g_RenderStates.current[RS_ColourWriteEnable] == kAll && g_RenderStates.applied[RS_ColourWriteEnable] == kAll;
}
} // namespace

void Room_DrawView(const DrawRect& rect)
{
    ProfileScope section(ProfileSection::DrawTheRoom);
    CRoom* room = g_RunRoom;
    if (!room) return;
    RoomDraw_SetDrawRect(rect);
    uint32_t flags = 0;
    if (Graphics_3DMode() || room->clearDisplayBuffer) flags |= kClearDepthStencil;
    if (room->showColour) flags |= kClearColour | kClearDepthStencil;
    if (flags) Clear(0xFF000000u | (static_cast<uint32_t>(room->colour) & 0xFFFFFFu), flags);
    DrawEventOnLayers(rect, EventType::Draw, kDrawBegin);
    if (room->layers.count > 0) {
        DrawLayers(room, rect);
    } else {
        SetDepth(12000.0f);
        DrawBackgroundSlots(room, rect, false);
        DrawLegacyContent(room, rect);
        SetDepth(-12000.0f);
        DrawBackgroundSlots(room, rect, true);
        SetDepth(-13000.0f);
    }
    DrawEventOnLayers(rect, EventType::Draw, kDrawEnd);
}

void Room_Draw()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    RoomDrawState& s = g_RoomDraw;
    const bool v2 = g_GameHeader.newerFormat;
    const int32_t bbw = BackBufferWidth(), bbh = BackBufferHeight();
    s.keepAspect = GraphicsWindow_KeepAspectRatio();
    PrepareApplicationSurface(s);

    const bool depthMode = Graphics_3DMode();
    if (v2) Graphics_Set3DMode(false);
    SetViewPort(0, 0, bbw, bbh);
    if (v2) {
        ViewThroughDefaultCamera(0, 0, static_cast<float>(bbw), static_cast<float>(bbh));
    } else {
        SetViewArea(0, 0, static_cast<float>(bbw), static_cast<float>(bbh), 0);
    }
    s.portScaleX = s.portScaleY = 1.0f;
    const bool clearFirst = room->clearDisplayBuffer && s.appSurfaceInUse;
    const bool cleared = DrawEventOnLayersClearFirst(BackBufferRect(), EventType::Draw, kDrawPre, clearFirst);
    if (v2) Graphics_Set3DMode(depthMode);

    // A surface the device cannot draw to now (its texture gone, the device
    // not ready) is not pushed: the frame draws to the window, and its end
    // must not pop a target it never set.
    const bool appTarget = s.appSurfaceInUse && SetApplicationSurfaceTarget(s);
    // Drawn straight onto the window instead, the room needs the window's
    // clear now: made at the frame's end, it would wipe the room.
    bool windowCleared = cleared;
    if (clearFirst && !cleared && !appTarget) {
        RoomDraw_ClearToWindowColour();
        windowCleared = true;
    }
    UpdateViews();
    if (room->layers.count == 0) {
        std::stable_sort(room->tiles.begin(), room->tiles.end(),
                         [](const RoomTile& a, const RoomTile& b) { return a.depth > b.depth; });
    }

    if (room->viewsEnabled) {
        if (room->clearWithWindowColour) RoomDraw_ClearToWindowColour();
        for (int32_t k = 0; k < kRoomSlots; ++k) {
            const RoomView& v = room->views[k];
            if (!v.visible) continue;
            s.currentView = k;
            const float scaleX = s.portScaleX, scaleY = s.portScaleY;
            s.viewSurfaceTexture = nullptr;
            g_ViewCurrent = k;
            int32_t tw = 0, th = 0;
            const bool viewSurface =
                v.surfaceId != -1 && SetViewSurfaceTarget(v.surfaceId, v.camera, &s.viewSurfaceTexture, &tw, &th);
            if (viewSurface) {
                SetViewPort(0, 0, tw, th);
            } else {
                SetViewPort(static_cast<int32_t>(v.xport * scaleX), static_cast<int32_t>(v.yport * scaleY),
                            static_cast<int32_t>(v.wport * scaleX), static_cast<int32_t>(v.hport * scaleY));
            }
            if (!v2 || !BeginViewCamera(v)) SetViewArea(v.xview, v.yview, v.wview, v.hview, v.angle);
            Room_DrawView(ViewDrawRect());
            if (v2) EndViewCamera(v);
            if (viewSurface) {
                s.viewSurfaceTexture = nullptr;
                ResetSurfaceTarget();
            }
            s.portScaleX = scaleX;
            s.portScaleY = scaleY;
        }
        FlushBatch();
    } else {
        s.currentView = 0;
        g_ViewCurrent = 0;
        FlushBatch();
        SetViewPort(0, 0, s.appSurfaceWidth, s.appSurfaceHeight);
        if (v2) {
            ViewThroughDefaultCamera(0, 0, static_cast<float>(room->width), static_cast<float>(room->height));
        } else {
            SetViewArea(0, 0, static_cast<float>(room->width), static_cast<float>(room->height), 0);
        }
        Room_DrawView(ViewDrawRect());
    }
    if (appTarget) ResetSurfaceTarget();

    const bool depthBefore = Graphics_3DMode();
    Graphics_Set3DMode(false);
    SetViewPort(0, 0, bbw, bbh);
    SetViewArea(0, 0, static_cast<float>(bbw), static_cast<float>(bbh), 0);
    const float scaleX = s.portScaleX, scaleY = s.portScaleY;
    s.portScaleX = s.portScaleY = 1.0f;
    // The window's clear waits for the application surface's draw while
    // nothing runs before it and the surface will cover the window: it is
    // then left out, a buffer of the window's size less written a frame.
    const bool clearWindow = clearFirst && !windowCleared;
    const bool clearIfUncovered = clearWindow && appTarget && s.appSurfaceDrawEnabled &&
                                  !DrawEventOnLayersMayRun(room, EventType::Draw, kDrawPost) &&
                                  AppSurfaceCoversWindow(s, bbw, bbh) && WritesEveryChannel();
    if (clearWindow && !clearIfUncovered) RoomDraw_ClearToWindowColour();
    DrawEventOnLayers(BackBufferRect(), EventType::Draw, kDrawPost);
    if (!SurfaceStackEmpty()) {
        if (clearIfUncovered) RoomDraw_ClearToWindowColour();
        RaiseError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    s.portScaleX = scaleX;
    s.portScaleY = scaleY;
    if (v2) SetDrawDepth(0);
    if (appTarget && s.appSurfaceDrawEnabled) {
        // The frame's first clear of the window, still held when nothing has
        // drawn on the window since, is hidden by the surface as well.
        const bool dropped = AppSurfaceCoversWindow(s, bbw, bbh) && WritesEveryChannel() &&
                             Graphics_CurrentDevice()->DropWindowClear();
        if (!DrawApplicationSurface(s.appSurfaceId, 0, 0, bbw, bbh, s.keepAspect, true) &&
            (clearIfUncovered || dropped)) {
            RoomDraw_ClearToWindowColour();
        }
    }

    Graphics_Set3DMode(depthBefore);
    const bool perspective = g_RenderStates.perspective;
    const bool depthGui = Graphics_3DMode();
    Graphics_Set3DMode(false);
    if (!v2) SetDrawDepth(0);
    s.inGui = true;
    SetupGUITransform();
    const DrawRect gui = s.drawRect;
    DrawEventOnLayers(gui, EventType::Draw, kDrawGuiBegin);
    DrawEventOnLayers(gui, EventType::Draw, kDrawGui);
    DrawEventOnLayers(gui, EventType::Draw, kDrawGuiEnd);
    s.inGui = false;
    DrawCursorSprite(g_RoomGame.cursorSprite, static_cast<float>(s.cursorImage),
                     static_cast<float>(g_IOInputState.rawPointerX), static_cast<float>(g_IOInputState.rawPointerY),
                     bbw, bbh);
    Graphics_Set3DMode(depthGui);
    if (g_RenderStates.perspective != perspective) SetPerspectiveFlag(perspective);
    s.currentView = 0;
    g_ViewCurrent = 0;
    FlushBatch();
}

void RoomDraw_Install()
{
    SurfaceHooks hooks;
    hooks.saveCamera = [](float view[16], float projection[16]) {
        const Camera* camera = GetActiveCamera();
        if (!camera) return false;
        memcpy(view, camera->view, sizeof camera->view);
        memcpy(projection, camera->projection, sizeof camera->projection);
        return true;
    };
    hooks.viewThroughDefaultCamera = ViewRectThroughDefaultCamera;
    hooks.restoreCamera = [](float x, float y, float w, float h, float angle, const float* view,
                             const float* projection) {
        Camera* camera = GetActiveCamera();
        if (!camera) {
            ViewRectThroughDefaultCamera(x, y, w, h, angle);
            return;
        }
        if (view && projection) {
            Camera_SetViewMat(camera, view);
            Camera_SetProjMat(camera, projection);
            Camera_Apply(camera);
            return;
        }
        ViewRectThroughCamera(camera, x, y, w, h, angle);
    };
    hooks.inGui = [] { return g_RoomDraw.inGui; };
    hooks.setupGui = SetupGUITransform;
    Surface_SetHooks(hooks);
    // Surfaces are drawn upside down relative to the window.
    g_CameraTargetHooks.verticalSign = [] { return SurfaceStackDepth() > 0 ? -1.0f : 1.0f; };
}
