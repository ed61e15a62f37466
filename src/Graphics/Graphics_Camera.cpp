// Camera records: matrices from the view rectangle, applying a camera to the
// device, following a target, the three scripts and their collector proxy.
// All arithmetic is single precision.
#include "Graphics/Graphics_Camera.h"

#include <cmath>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Format.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Function.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"
#include "Script/Script_Main.h"
#include "Support/Matrix.h"

namespace {
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Degrees to radians with the sign flipped: the view turns against the angle.
constexpr float kDeg = -0.017453292f;
constexpr float kTwoPi = 6.2831855f;

// A script slot without a script holds the real -1, not undefined; Camera_RunScript and the
// saved-game code both read a slot as a number.
void NoScript(RValue* v) { SetReal(v, -1.0); }

// The game may store -1 as a real or either integer kind, so all three count as none. A bool or an
// object falls to the default and counts as a script.
bool HasNoScript(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL: return v->val == -1.0;
    case VALUE_INT32: return v->v32 == -1;
    case VALUE_INT64: return v->v64 == -1;
    default: return false;
    }
}

// Runs after each matrix store, so the two products and is2D follow the current view and
// projection. The 2D test wants no perspective and no shear in the projection, and view elements 2
// and 6 at zero, so that room x and y add nothing to view depth. ViewRectThroughCamera picks its
// path by this flag.
void UpdateDerived(Camera* c)
{
    MatrixMultiply(c->viewProjection, c->view, c->projection);
    memcpy(c->invViewProjection, c->viewProjection, sizeof c->invViewProjection);
    InvertMatrix(c->invViewProjection);  // a singular matrix stays as it is
    // Exactly zero; a NaN counts as non-zero.
    const auto zero = [](float f) { return f == 0.0f; };
    const float* p = c->projection;
    c->is2D = zero(p[1]) && zero(p[2]) && zero(p[4]) && zero(p[6]) && zero(p[8]) && zero(p[9]) && zero(p[11]) &&
              zero(c->view[2]) && zero(c->view[6]);
}

// Builds both matrices from a centre point, the view size and the angle. Angle 0 gives the up
// vector (0, 1); angle 90 gives (-1, 0). The orthographic eye stands 16000 before the plane z = 0
// with a range of 32000, which covers depths -16000 to 16000. The perspective eye stands viewWidth
// away, so a frustum 1 wide at distance 1 is viewWidth wide at z = 0.
void BuildAround(Camera* c, float cx, float cy, bool perspective)
{
    const float a = c->angle * kDeg;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const float target[3] = {cx, cy, 0.0f};
    const float eye[3] = {cx, cy, perspective ? -c->viewWidth : -16000.0f};
    float view[16], projection[16];
    MatrixLookAt(view, eye, target, up);
    if (perspective) {
        // The negative height is the perspective camera's convention: room y grows upward on screen.
        MatrixPerspective(projection, 1.0f, -(c->viewHeight / c->viewWidth), 1.0f, 32000.0f);
    } else {
        MatrixOrtho(projection, c->viewWidth, c->viewHeight, 0.0f, 32000.0f);
    }
    // The first call briefly multiplies the new view with the old projection; the second leaves
    // all products right. Neither setter touches dirty, so it is cleared here, once both matrices
    // match the rectangle.
    Camera_SetViewMat(c, view);
    Camera_SetProjMat(c, projection);
    c->dirty = false;
}

// The row vector (x, y, 0, 1) times m, without a perspective divide.
void Transform(const float m[16], float x, float y, float out[3])
{
    // The z input is 0, so elements 8 to 10 of the matrix drop out.
    for (int k = 0; k < 3; ++k) out[k] = x * m[k] + y * m[4 + k] + m[12 + k];
}

// Shared by the three script setters. A proxy is made the first time an object is stored and then
// stays until Camera_Free, even if a number replaces the method; cameras with numeric scripts need
// none.
void StoreScript(Camera* c, RValue* slot, const RValue* value, const char* name)
{
    ValidateScriptRef(value, name);
    if (IsObjectKind(value->kind) && !c->proxy) c->proxy = new Camera_GCProxy(c);
    // Storing a slot into itself must stop here, because FreeValue below would release the very
    // value about to be copied.
    if (slot == value) return;
    // The proxy is the holder the copy's write barrier sees.
    struct Hold {
        BRObjectBase* p;
        explicit Hold(BRObjectBase* o) : p(o) { if (p) PushGCRoot(p); }
        ~Hold() { if (p) PopGCRoots(1); }
    } hold(c->proxy);
    FreeValue(slot);
    slot->kind = value->kind;
    slot->flags = value->flags;
    // Reference kinds need a real copy with its bookkeeping. For the others the raw 64 bits carry
    // a double or an integer alike, as kind and flags are already set.
    if (IsRefKind(value->kind))
        CopyValue(slot, value);
    else
        slot->v64 = value->v64;
}

// A zero vector comes out as zero instead of dividing by zero; (3, 4, 0) becomes (0.6, 0.8, 0).
void Normalised(float x, float y, float z, float out[3])
{
    const float length = std::sqrt(x * x + y * y + z * z);
    const float s = length > 0.0f ? 1.0f / length : 0.0f;
    out[0] = x * s, out[1] = y * s, out[2] = z * s;
}

// The instance the camera follows, or null.
CInstance* FollowedInstance(int32_t target)
{
    // An instance id names one instance, while an object index means the first live instance in
    // that object's list. Dead instances are passed over, so the camera stays put when nobody is
    // left to follow.
    if (target < 0) return nullptr;
    if (vm::IsInstanceId(target)) {
        CInstance* inst = InstanceHash_Find(target);
        return inst && inst->Live() ? inst : nullptr;
    }
    CObject* object = Object_Data(target);
    if (!object) return nullptr;
    for (InstanceNode* n = object->allInstances.head; n && n->inst; n = n->next) {
        if (n->inst->Live()) return n->inst;
    }
    return nullptr;
}

// Works on one axis and moves the view just enough to keep pos at least border away from both
// edges. With view 0, size 640 and border 100, a pos of 600 gives 600 + 100 - 640 = 60. When the
// two borders fill the view there is no free zone and pos is centred: border 320 and pos 600 give
// 280.
float Follow(float view, float size, float border, float pos)
{
    if (2.0f * border >= size) return pos - size * 0.5f;
    if (view > pos - border) return pos - border;
    if (pos + border > view + size) return pos + border - size;
    return view;
}

// Caps the step from view to next. With view 100 and speed 4, a wish of 110 becomes 104 and one of
// 90 becomes 96; speed 0 holds the view still.
float Limit(float next, float view, float speed)
{
    if (speed < 0.0f) return next;
    if (next < view && view - next > speed) next = view - speed;
    if (next > view && next - view > speed) next = view + speed;
    return next;
}
} // namespace

CameraTargetHooks g_CameraTargetHooks;

// ---------------------------------------------------------------- proxy

Camera_GCProxy::Camera_GCProxy(Camera* camera) : BRObjectBase(0, VALUE_UNSET), m_camera(camera)
{
    RegisterWithCollector();
    m_objectKind = OBJECT_KIND_CONTAINER;
    // The container keeps the proxy reachable until Camera_Free takes it out again.
    AddToObjectContainer(this);
}

void Camera_GCProxy::DeleteSelf() { delete this; }

// The camera is no collected object itself, so its scripts are reached only through this proxy.
// Once Camera_Free has cleared m_camera there is nothing left to visit.
bool Camera_GCProxy::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!BRObjectBase::Mark(bitmap, bitmapSize)) return false;
    if (m_camera) {
        MarkValue(&m_camera->beginScript);
        MarkValue(&m_camera->endScript);
        MarkValue(&m_camera->updateScript);
    }
    return true;
}

// Ends with the proxy deleted, so nothing may use it afterwards. The camera record is not touched
// here or in FreeFromGCThread; its lifetime belongs to the manager.
void Camera_GCProxy::Free(bool keepMap)
{
    FreeVars(keepMap, nullptr);
    DeleteSelf();
}

void Camera_GCProxy::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    FreeVars(keepMap, context);
    DeleteSelf();
}

// ---------------------------------------------------------------- record

Camera::Camera()
{
    // Projection element 11 is 0 in the identity, so a new camera counts as orthographic and its
    // first Camera_Rebuild makes an orthographic projection. The combined products stay zero until
    // a matrix is stored.
    memcpy(projection, kIdentity, sizeof projection);
    memcpy(view, kIdentity, sizeof view);
    memcpy(invProjection, kIdentity, sizeof invProjection);
    memcpy(invView, kIdentity, sizeof invView);
    memset(viewProjection, 0, sizeof viewProjection);
    memset(invViewProjection, 0, sizeof invViewProjection);
    NoScript(&beginScript);
    NoScript(&endScript);
    NoScript(&updateScript);
}

void BuildOrthoProjection(Camera* camera, float cx, float cy) { BuildAround(camera, cx, cy, false); }
void BuildPerspectiveProjection(Camera* camera, float cx, float cy) { BuildAround(camera, cx, cy, true); }

// Turns the top left corner into the centre, so x 100 and width 640 give 420. The camera's kind is
// read from the old projection before that is replaced, so a rebuild keeps a perspective camera
// perspective.
void Camera_Rebuild(Camera* c)
{
    BuildAround(c, c->viewX + c->viewWidth * 0.5f, c->viewY + c->viewHeight * 0.5f, !Camera_IsOrthographic(c));
}

// memmove allows m to point into this same camera. A matrix stored here lasts only until the next
// rebuild, which derives both matrices from the rectangle again.
void Camera_SetViewMat(Camera* c, const float m[16])
{
    memmove(c->view, m, sizeof c->view);
    memcpy(c->invView, c->view, sizeof c->invView);
    InvertMatrix(c->invView);
    UpdateDerived(c);
}

// Element 11 of the stored matrix also decides the camera's kind for later rebuilds, applies and
// updates.
void Camera_SetProjMat(Camera* c, const float m[16])
{
    memmove(c->projection, m, sizeof c->projection);
    memcpy(c->invProjection, c->projection, sizeof c->invProjection);
    InvertMatrix(c->invProjection);
    UpdateDerived(c);
}

// Only the copy in out is flipped. The camera's own projection and its inverses stay the same
// whatever the target is, so code that maps points back to the room need not know about it.
void Camera_DeviceProjection(const Camera* c, float out[16])
{
    memcpy(out, c->projection, 16 * sizeof(float));
    if (g_CameraTargetHooks.verticalSign() == -1.0f) return;
    // projection x diag(1, -1, 1, 1): the back buffer's y axis is flipped.
    for (int row = 0; row < 4; ++row) out[row * 4 + 1] = -out[row * 4 + 1];
}

// Sets the view area first, even when the device is not ready, and then hands the matrices to the
// device. A dirty camera is rebuilt before either is read.
void Camera_Apply(Camera* c)
{
    if (!c) return;
    if (c->dirty) Camera_Rebuild(c);
    // A perspective view has no single rectangle, so the view area becomes the whole room, or 1 by
    // 1 when no room is current.
    if (!Camera_IsOrthographic(c)) {
        const CRoom* room = g_RunRoom;
        const float w = room ? static_cast<float>(room->width) : 1.0f;
        const float h = room ? static_cast<float>(room->height) : 1.0f;
        SetViewAreaOnly(0.0f, 0.0f, w, h, 0.0f);
    } else {
        // Recovers the rectangle from the matrices instead of the fields, since matrices may have
        // been stored directly. The clip points (1, 0) and (-1, 0) are mapped back to the room and
        // their distance is the width; the two points on the y axis give the height. For a 640 by
        // 480 view the distances are 640 and 480, and the inverse view's translation is the
        // centre.
        const float* n = c->invViewProjection;
        float a[3], b[3], cc[3], d[3];
        Transform(n, 1, 0, a);
        Transform(n, -1, 0, b);
        Transform(n, 0, 1, cc);
        Transform(n, 0, -1, d);
        const float ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        const float cd[3] = {cc[0] - d[0], cc[1] - d[1], cc[2] - d[2]};
        const float ab2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        const float cd2 = cd[0] * cd[0] + cd[1] * cd[1] + cd[2] * cd[2];
        const float width = ab2 > 0.0f ? std::sqrt(ab2) : 0.0f;
        const float height = cd2 > 0.0f ? std::sqrt(cd2) : 0.0f;
        const float x = c->invView[12] - width * 0.5f;
        const float y = c->invView[13] - height * 0.5f;
        const float dx = cd[0] / height;
        float dy = cd[1] / height;
        // Rounding can push the quotient slightly past 1, for which acos returns NaN.
        dy = dy < -1.0f ? -1.0f : (dy > 1.0f ? 1.0f : dy);
        float angle = std::acos(dy);
        // acos covers only half a turn, so the sign of dx picks the half: a height axis of (-1, 0)
        // gives 90 degrees from acos and 270 here.
        if (dx < 0.0f) angle = kTwoPi - angle;
        SetViewAreaOnly(x, y, width, height, angle / kTwoPi * 360.0f);
    }
    if (!Graphics_DeviceReady()) return;
    float projection[16];
    Camera_DeviceProjection(c, projection);
    // Vertices already queued belong to the old matrices and must be drawn before each one
    // changes.
    FlushBatch();
    GraphicsDevice* device = Graphics_CurrentDevice();
    device->SetMatrix(DeviceMatrix::View, c->view);
    FlushBatch();
    device->SetMatrix(DeviceMatrix::Projection, projection);
    MarkMatricesDirty();
}

// An update script replaces the built-in following: when one is found the target is ignored for
// this update. A rebuild comes last for a camera that is still dirty, for example after its script
// moved it.
void Camera_Update(Camera* c)
{
    if (!c) return;
    const int32_t id = c->id;
    if (Camera_RunScript(c, &c->updateScript)) {
        // The script may have destroyed the camera.
        if (GetCamera(id) != c) return;
    } else if (CInstance* inst = FollowedInstance(c->target)) {
        inst->RefreshBoundingBox();
        const float ix = std::floor(inst->i_x), iy = std::floor(inst->i_y);
        const float vx = c->viewX, vy = c->viewY, w = c->viewWidth, h = c->viewHeight;
        float nx = Follow(vx, w, c->borderX, ix);
        float ny = Follow(vy, h, c->borderY, iy);
        // The order matters. The position is held at 0 or above first, then pulled back from the
        // far edge: in a room 1000 wide, a view of 640 at 500 ends at 360. The speed limit comes
        // last, so a view that starts outside the room glides back instead of jumping.
        nx = nx > 0.0f ? nx : 0.0f;
        ny = ny > 0.0f ? ny : 0.0f;
        if (const CRoom* room = g_RunRoom) {
            // A view larger than the room ends at a negative position.
            if (w + nx > static_cast<float>(room->width)) nx = static_cast<float>(room->width) - w;
            if (h + ny > static_cast<float>(room->height)) ny = static_cast<float>(room->height) - h;
        }
        // The step is measured from the position before this update, not from the clamped one.
        nx = Limit(nx, vx, c->speedX);
        ny = Limit(ny, vy, c->speedY);
        c->viewX = nx;
        c->viewY = ny;
        BuildAround(c, nx + w * 0.5f, ny + h * 0.5f, !Camera_IsOrthographic(c));
    }
    if (c->dirty) Camera_Rebuild(c);
}

// Runs a method or a numbered script with the camera's id as the current event object; the scope
// object puts the old value back on each return path.
bool Camera_RunScript(Camera* c, const RValue* script)
{
    if (!c || !script || HasNoScript(script)) return false;
    struct EventObjectScope {
        int32_t saved = CurrentEventObject;
        ~EventObjectScope() { CurrentEventObject = saved; }
    } scope;
    CurrentEventObject = c->id;
    // The call may store new scripts into this camera: run a copy.
    RValue fn = *script;
    if (script->Kind() == VALUE_OBJECT) {
        RValue result;
        SetUndefined(&result);
        BRObjectBase* self = Camera_ScriptInstance();
        // Outside a room there is no camera-script instance, so a method then runs on the global
        // object.
        CallFunctionValue(self ? self : g_GlobalObject, &result, &fn, 0, nullptr);
        FreeValue(&result);
        return true;
    }
    const int32_t index = BRGetInt32(&fn, 0);
    // Asked again because HasNoScript compares the value before its conversion to an integer.
    if (index == -1) return false;
    BRObjectBase* self = g_GameHeader.scriptObjectMode ? g_GlobalObject : Camera_ScriptInstance();
    // Returning true without a call still tells Camera_Update that a script exists, so following
    // stays off.
    if (!self) return true;
    RValue result;
    SetUndefined(&result);
    Script_Perform(index, self, self, 0, &result, nullptr);
    FreeValue(&result);
    return true;
}

bool Camera_RunBeginScript(Camera* c) { return c && Camera_RunScript(c, &c->beginScript); }
bool Camera_RunEndScript(Camera* c) { return c && Camera_RunScript(c, &c->endScript); }

// Numbers pass without a look at whether such a script exists; an object must be non-null and a
// script function.
void ValidateScriptRef(const RValue* value, const char* name)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return;
    case VALUE_OBJECT:
        if (value->pObj && IsScriptFunction(value->pObj)) return;
        break;
    default: break;
    }
    RaiseError("%s :: invalid script reference", name);
}

void Camera_SetBeginScript(Camera* c, const RValue* v) { StoreScript(c, &c->beginScript, v, "camera_set_begin_script"); }
void Camera_SetEndScript(Camera* c, const RValue* v) { StoreScript(c, &c->endScript, v, "camera_set_end_script"); }
void Camera_SetUpdateScript(Camera* c, const RValue* v) { StoreScript(c, &c->updateScript, v, "camera_set_update_script"); }

// The proxy is detached before the scripts go, because the collector may still visit it later and
// must not reach the freed camera. The proxy itself is left for the collector to free.
void Camera_Free(Camera* c)
{
    if (Camera_GCProxy* p = c->proxy) {
        p->m_camera = nullptr;
        RemoveFromObjectContainer(p);
        c->proxy = nullptr;
    }
    FreeAndUndefine(&c->beginScript);
    FreeAndUndefine(&c->endScript);
    FreeAndUndefine(&c->updateScript);
}

void Camera_CopyFrom(Camera* c, const Camera* s)
{
    // memcpy must not be given overlapping memory, as copying a camera onto itself would do.
    if (c == s) return;
    memcpy(c->projection, s->projection, sizeof c->projection);
    memcpy(c->view, s->view, sizeof c->view);
    memcpy(c->viewProjection, s->viewProjection, sizeof c->viewProjection);
    memcpy(c->invProjection, s->invProjection, sizeof c->invProjection);
    memcpy(c->invView, s->invView, sizeof c->invView);
    memcpy(c->invViewProjection, s->invViewProjection, sizeof c->invViewProjection);
    // The rectangle travels with the matrices because dirty is not copied: a target that was dirty
    // is rebuilt by Camera_Apply and must then arrive at the same view.
    c->viewX = s->viewX, c->viewY = s->viewY, c->viewWidth = s->viewWidth, c->viewHeight = s->viewHeight;
    c->angle = s->angle;
}

void Camera_GetPosition(const Camera* c, float out[3])
{
    out[0] = c->invView[12], out[1] = c->invView[13], out[2] = c->invView[14];
}

// With row vectors the camera's axes stand in the columns of the view matrix: elements 2, 6 and 10
// are forward, 1, 5 and 9 are up.
void Camera_GetForward(const Camera* c, float out[3]) { Normalised(c->view[2], c->view[6], c->view[10], out); }
void Camera_GetUp(const Camera* c, float out[3]) { Normalised(c->view[1], c->view[5], c->view[9], out); }

// Maps the edge midpoints and the centre of clip space back to the room and halves the
// differences. A 640 by 480 view gives an A of length 320 and a B of length 240.
void Camera_GetViewVectors(Camera* c, double A[2], double B[2], double C[2])
{
    if (c->dirty) Camera_Rebuild(c);
    const float* n = c->invViewProjection;
    float px[3], nx[3], py[3], ny[3], o[3];
    Transform(n, 1, 0, px);
    Transform(n, -1, 0, nx);
    Transform(n, 0, 1, py);
    Transform(n, 0, -1, ny);
    Transform(n, 0, 0, o);
    for (int k = 0; k < 2; ++k) {
        A[k] = (double(px[k]) - nx[k]) * 0.5;
        B[k] = (double(py[k]) - ny[k]) * 0.5;
        C[k] = o[k];
    }
}
