// The camera table: slots, lookups through the last hit and the view cache,
// the active and default camera, room start and end, template and clone
// cameras for the rooms' views, and the camera block of saved games.
#include "Graphics/Graphics_CameraManager.h"

#include <cstring>

#include "Code/Code_GC.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Variables.h"
#include "Graphics/Graphics_View.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_SaveGameHooks.h"
#include "Run/Run_SaveStream.h"

CameraManager g_CameraManager;
int32_t g_DefaultCameraId = -1;

namespace {
// Bytes of one saved camera after its present word.
constexpr size_t kSavedCameraBytes = 4 * (1 + 6 * 16 + 4 + 4 + 1 + 1 + 3 + 2);
// The slot count of the largest table a saved game may ask for; ids are slots.
constexpr int32_t kMaxSavedSlots = 1 << 20;

// The hooks ask this on each call, so the answer follows the game header current at that moment.
bool IsVersion2() { return g_GameHeader.newerFormat; }

// Reduces a script value to one word for saving. Fractions are cut off, and a method is saved as
// -1, so it loads as no script.
int32_t ScriptWord(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL: return static_cast<int32_t>(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(v->v64);
    case VALUE_BOOL: return static_cast<int32_t>(v->val);
    default: return -1;  // a method cannot be saved
    }
}
} // namespace

BRObjectBase* Camera_ScriptInstance() { return g_CameraManager.scriptInstance; }

// ---------------------------------------------------------------- table

int32_t CameraManager::FreeSlot()
{
    // Slots below searchStart are not handed out again, even when empty; Cameras_TemplatesDone
    // sets that limit.
    for (int32_t i = searchStart < 0 ? 0 : searchStart; i < Capacity(); ++i) {
        if (!slots[static_cast<size_t>(i)]) return i;
    }
    // A full table doubles and the first new slot is the old size: 64 becomes 128 and slot 64 is
    // returned. Doubling needs a table of at least one slot.
    const int32_t old = Capacity();
    slots.resize(static_cast<size_t>(old) * 2, nullptr);
    return old;
}

// The id is the slot number, a rule that InsertAt keeps too. lastHit moves to the new camera,
// which Cameras_TemplatesDone relies on.
Camera* CameraManager::Create()
{
    Camera* camera = new Camera();
    const int32_t slot = FreeSlot();
    slots[static_cast<size_t>(slot)] = camera;
    camera->id = slot;
    lastHit = slot;
    return camera;
}

// Tries the last hit before scanning the whole table, template slots included. A successful scan
// moves lastHit.
int32_t CameraManager::FindSlot(int32_t id)
{
    if (lastHit >= 0 && lastHit < Capacity()) {
        const Camera* c = slots[static_cast<size_t>(lastHit)];
        if (c && c->id == id) return lastHit;
    }
    for (int32_t i = 0; i < Capacity(); ++i) {
        const Camera* c = slots[static_cast<size_t>(i)];
        if (c && c->id == id) {
            lastHit = i;
            return i;
        }
    }
    return -1;
}

// Tries the last hit, then the cached default and view cameras, then the table. A hit in the view
// cache leaves lastHit alone.
Camera* CameraManager::Get(int32_t id)
{
    if (lastHit >= 0 && lastHit < Capacity()) {
        Camera* c = slots[static_cast<size_t>(lastHit)];
        if (c && c->id == id) return c;
    }
    for (Camera* c : viewCache) {
        if (c && c->id == id) return c;
    }
    if (id == -1) return nullptr;
    const int32_t slot = FindSlot(id);
    return slot < 0 ? nullptr : slots[static_cast<size_t>(slot)];
}

// Camera_Free must come first: it detaches the collector proxy, which would otherwise keep a
// pointer to the deleted record.
void CameraManager::Release(Camera* camera)
{
    Camera_Free(camera);
    delete camera;
}

// Drops the active and cached pointers before the record is freed. An unknown id does nothing.
void CameraManager::Destroy(int32_t id)
{
    if (id == -1) return;
    const int32_t slot = FindSlot(id);
    if (slot < 0) return;
    Camera* camera = slots[static_cast<size_t>(slot)];
    if (active == camera) active = nullptr;
    // The cache must never hold a freed camera, also when no room is current
    // and the refresh below does nothing.
    for (Camera*& c : viewCache) {
        if (c == camera) c = nullptr;
    }
    Release(camera);
    // The slot must be empty before the refresh below, whose lookups read the table and would
    // otherwise touch freed memory.
    slots[static_cast<size_t>(slot)] = nullptr;
    if (lastHit == slot) lastHit = -1;
    RefreshViewCache();
}

// Releases the cameras directly, without a search and a cache refresh for each. The table keeps
// its size and searchStart its value.
void CameraManager::Clear()
{
    for (Camera*& c : slots) {
        if (c) Release(c);
        c = nullptr;
    }
    active = nullptr;
    scriptInstance = nullptr;
    g_GCFixedRoots[1] = nullptr;
    lastHit = -1;
    for (Camera*& c : viewCache) c = nullptr;
}

void CameraManager::RefreshViewCache()
{
    const CRoom* room = g_RunRoom;
    if (!room) return;
    // Goes through FindSlot and not Get, because Get would consult the very cache being refilled
    // and could hand back a stale pointer.
    const auto lookup = [this](int32_t id) -> Camera* {
        if (id == -1) return nullptr;
        const int32_t slot = FindSlot(id);
        return slot < 0 ? nullptr : slots[static_cast<size_t>(slot)];
    };
    // Entry 0 is the default camera; the room's views follow from entry 1.
    viewCache[0] = lookup(g_DefaultCameraId);
    for (int i = 0; i < kRoomSlots; ++i) viewCache[1 + i] = lookup(room->views[i].camera);
}

// Index -1 means any free slot. Lower values do nothing and the caller still owns the camera;
// otherwise the table takes ownership and an occupant of the slot is destroyed.
void CameraManager::InsertAt(Camera* camera, int32_t index)
{
    if (!camera) return;
    if (index == -1) {
        const int32_t slot = FreeSlot();
        slots[static_cast<size_t>(slot)] = camera;
        camera->id = slot;
        lastHit = slot;
        return;
    }
    if (index < 0) return;
    if (Capacity() <= index) {
        // Doubles if that is enough, else grows to index + 16: with 64 slots, index 100 gives 128
        // and index 300 gives 316.
        const int32_t doubled = Capacity() * 2;
        slots.resize(static_cast<size_t>(doubled > index ? doubled : index + 16), nullptr);
    }
    if (slots[static_cast<size_t>(index)]) Destroy(index);
    camera->id = index;
    slots[static_cast<size_t>(index)] = camera;
}

// The script instance is made once and reused while it lasts, so a second room start without a
// room end keeps it.
void CameraManager::RoomStart()
{
    if (!scriptInstance) {
        scriptInstance = new CInstance(0, Object_InternalIndex(), false, 0.0f, 0.0f);
        // A root of every collection while a room exists.
        g_GCFixedRoots[1] = scriptInstance;
    }
    RefreshViewCache();
}

void CameraManager::RoomEnd()
{
    // The collector frees the instance once nothing holds it.
    scriptInstance = nullptr;
    g_GCFixedRoots[1] = nullptr;
    // Starts at searchStart, so cameras below it are left alone. Of the rest, those owned by the
    // room go unless the room-end hook marked them as kept.
    for (int32_t i = searchStart < 0 ? 0 : searchStart; i < Capacity(); ++i) {
        const Camera* c = slots[static_cast<size_t>(i)];
        if (c && c->roomOwned && !c->kept) Destroy(c->id);
    }
    // Emptied after the loop, because each Destroy may fill the cache again while a room is
    // current.
    for (Camera*& c : viewCache) c = nullptr;
}

// Writes the slot count, then a present word for each slot, followed by the camera if there is
// one. The field order must match Deserialise, and a new field must also be counted in
// kSavedCameraBytes, now 448. roomOwned and kept are not written, so a loaded camera has both
// false.
void CameraManager::Serialise(SaveStream* s)
{
    s->PutS32(Capacity());
    for (const Camera* c : slots) {
        s->PutS32(c ? 1 : 0);
        if (!c) continue;
        s->PutS32(c->id);
        for (const float* m : {c->projection, c->view, c->viewProjection, c->invProjection, c->invView,
                               c->invViewProjection}) {
            for (int k = 0; k < 16; ++k) s->PutF32(m[k]);
        }
        for (float f : {c->viewX, c->viewY, c->viewWidth, c->viewHeight, c->speedX, c->speedY, c->borderX,
                        c->borderY, c->angle})
            s->PutF32(f);
        s->PutS32(c->target);
        s->PutS32(ScriptWord(&c->beginScript));
        s->PutS32(ScriptWord(&c->endScript));
        s->PutS32(ScriptWord(&c->updateScript));
        s->PutS32(c->is2D ? 1 : 0);
        s->PutS32(c->dirty ? 1 : 0);
    }
}

bool CameraManager::Deserialise(SaveStream* s)
{
    // The whole block is read and checked before anything changes.
    const int32_t count = s->GetS32();
    const size_t left = s->Bytes().size() - s->Position();
    // Each slot takes at least its 4-byte present word, so 40 bytes left allow at most 10 slots.
    // This stops a damaged count before the loop starts.
    if (s->Failed() || count < 0 || count > kMaxSavedSlots || static_cast<size_t>(count) > left / 4) return false;
    struct Loaded {
        Camera* camera;
        int32_t id;
    };
    std::vector<Loaded> loaded;
    const auto discard = [&loaded] {
        // A plain delete is enough: these cameras hold numeric scripts and have no proxy.
        for (Loaded& l : loaded) delete l.camera;
        return false;
    };
    for (int32_t i = 0; i < count; ++i) {
        if (s->GetS32() == 0) continue;
        if (s->Failed() || s->Bytes().size() - s->Position() < kSavedCameraBytes) return discard();
        Camera* c = new Camera();
        const int32_t id = s->GetS32();
        for (float* m : {c->projection, c->view, c->viewProjection, c->invProjection, c->invView,
                         c->invViewProjection}) {
            for (int k = 0; k < 16; ++k) m[k] = s->GetF32();
        }
        for (float* f : {&c->viewX, &c->viewY, &c->viewWidth, &c->viewHeight, &c->speedX, &c->speedY, &c->borderX,
                         &c->borderY, &c->angle})
            *f = s->GetF32();
        c->target = s->GetS32();
        SetReal(&c->beginScript, s->GetS32());
        SetReal(&c->endScript, s->GetS32());
        SetReal(&c->updateScript, s->GetS32());
        c->is2D = s->GetS32() != 0;
        c->dirty = s->GetS32() != 0;
        // Added to the list before the id check, so that a refusal frees this camera as well.
        loaded.push_back({c, id});
        // Ids are slots: one past the saved table would make the table as large as the id.
        if (id >= count) return discard();
    }
    if (s->Failed()) return discard();
    // From here on the load cannot fail, so only now do the existing cameras go.
    for (Camera*& c : slots) {
        if (c) Destroy(c->id);
    }
    for (Loaded& l : loaded) {
        if (l.id < -1) {
            delete l.camera;  // never inserted
            continue;
        }
        // An id of -1 takes any free slot. If two records share an id, the later one replaces the
        // earlier.
        InsertAt(l.camera, l.id);
    }
    return true;
}

// ---------------------------------------------------------------- free functions

Camera* CreateCamera() { return g_CameraManager.Create(); }
Camera* GetCamera(int32_t id) { return g_CameraManager.Get(id); }
void DestroyCamera(int32_t id) { g_CameraManager.Destroy(id); }
Camera* GetActiveCamera() { return g_CameraManager.active; }
// An unknown id leaves no camera active.
void SetActiveCamera(int32_t id) { g_CameraManager.active = GetCamera(id); }

void UpdateViewCamera(int32_t id)
{
    if (Camera* c = GetCamera(id)) Camera_Update(c);
}

// Builds the matrices at once, so the camera is ready to apply and not dirty. The record's object
// becomes the follow target.
Camera* CreateCameraFromViewRecord(const RoomView& v)
{
    Camera* c = CreateCamera();
    c->viewX = v.xview;
    c->viewY = v.yview;
    c->viewWidth = v.wview;
    c->viewHeight = v.hview;
    c->speedX = static_cast<float>(v.hspeed);
    c->speedY = static_cast<float>(v.vspeed);
    c->borderX = static_cast<float>(v.hborder);
    c->borderY = static_cast<float>(v.vborder);
    c->angle = 0.0f;
    c->target = v.object;
    BuildOrthoProjection(c, c->viewX + c->viewWidth * 0.5f, c->viewY + c->viewHeight * 0.5f);
    return c;
}

Camera* CloneCamera(int32_t id)
{
    Camera* source = GetCamera(id);
    if (!source) return nullptr;
    Camera* c = CreateCamera();
    // Creating may not move the source: slots hold pointers, records stay put.
    c->viewX = source->viewX, c->viewY = source->viewY;
    c->viewWidth = source->viewWidth, c->viewHeight = source->viewHeight;
    c->speedX = source->speedX, c->speedY = source->speedY;
    c->borderX = source->borderX, c->borderY = source->borderY;
    c->angle = source->angle;
    c->target = source->target;
    // The setters give the clone a proxy of its own when a script is a method.
    Camera_SetBeginScript(c, &source->beginScript);
    Camera_SetEndScript(c, &source->endScript);
    Camera_SetUpdateScript(c, &source->updateScript);
    // Copied, not rebuilt from the rectangle, since the source's matrices may have been set
    // directly.
    Camera_SetViewMat(c, source->view);
    Camera_SetProjMat(c, source->projection);
    // Marks the clone for removal at room end; the clone hook clears this for templates.
    c->roomOwned = true;
    c->kept = source->kept;
    return c;
}

// The default camera is created straight after clearing, so the package starts with a valid
// default id.
void Cameras_PackageReset()
{
    g_CameraManager.Clear();
    g_DefaultCameraId = CreateCamera()->id;
}

void Cameras_FreeAll()
{
    g_CameraManager.Clear();
    // One empty slot stays, because FreeSlot grows the table by doubling and could not grow from
    // zero. Clear has to run first, as assign only drops the pointers.
    g_CameraManager.slots.assign(1, nullptr);
    g_CameraManager.searchStart = 0;
    g_DefaultCameraId = -1;
}

// lastHit is the last camera created or found, so call this right after the last template is made;
// a lookup in between may move it. With that template in slot 4, later searches start there and
// the next camera takes slot 5 if it is free.
void Cameras_TemplatesDone() { g_CameraManager.searchStart = g_CameraManager.lastHit; }

void Cameras_Install()
{
    RoomCameraHooks hooks;
    // Older packages keep the camera number in the record and create nothing; the clone hook
    // likewise returns the id it was given.
    hooks.fromViewRecord = [](const RoomView& v) { return IsVersion2() ? CreateCameraFromViewRecord(v)->id : v.camera; };
    hooks.clone = [](int32_t id, bool runningCopy) {
        if (!IsVersion2()) return id;
        Camera* c = CloneCamera(id);
        if (!c) return -1;
        // A duplicated or assigned template keeps its camera past the next room end.
        if (!runningCopy) c->roomOwned = false;
        return c->id;
    };
    hooks.roomStart = [] {
        if (IsVersion2()) g_CameraManager.RoomStart();
    };
    // The kept flags must be set before RoomEnd, which reads them. Cameras shown by a persistent
    // room's views survive its end, while the others lose the mark.
    hooks.roomEnd = [](CRoom* room) {
        for (const RoomView& v : room->views) {
            if (Camera* c = GetCamera(v.camera)) c->kept = room->persistent;
        }
        if (IsVersion2()) g_CameraManager.RoomEnd();
    };
    hooks.matricesChanged = MarkMatricesDirty;
    hooks.cameraVectors = [](int32_t id, double A[2], double B[2], double C[2]) {
        Camera* c = GetCamera(id);
        if (!c) return false;
        // A dirty camera gets a full update, with its script or following, and not just a rebuild,
        // so the vectors match the moved view.
        if (c->dirty) Camera_Update(c);
        // Its update script may have destroyed it.
        if (GetCamera(id) != c) return false;
        Camera_GetViewVectors(c, A, B, C);
        return true;
    };
    g_RoomCameraHooks = hooks;
    SetSaveGameCameras([](SaveStream* s) { g_CameraManager.Serialise(s); },
                       [](SaveStream* s) { return g_CameraManager.Deserialise(s); });
}
