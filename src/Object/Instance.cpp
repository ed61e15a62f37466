// The instance: its layout (the lines the frame's walks read are pinned here),
// construction and teardown, and the table of instances by id.
#include "Object/Instance.h"

#include <bit>
#include <cstddef>
#include <unordered_map>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Object/Instance_Prep.h"
#include "Object/Object_Main.h"
#include "Platform/MemoryManager.h"

PendingInstanceList ChangedObjectList{.markSlot = 1};
PendingInstanceList ActivationChangeList;
PendingInstanceList DepthChangedList{.markSlot = 0};
InstanceLayerHooks g_InstanceLayerHooks;
int64_t g_EventPassCounter = 0;
int32_t g_LastInstanceId = 100000;

namespace {
std::unordered_map<int32_t, CInstance*>& Table()
{
    static auto* table = new std::unordered_map<int32_t, CInstance*>();
    return *table;
}

// The last id looked up and what the table held for it: code names the same
// instance again and again, and the table changes far less often. Every
// change of the table forgets it, so it never names an instance that left.
struct LastFound {
    int32_t id = 0;
    bool valid = false;
    CInstance* inst = nullptr;
};
LastFound s_lastFound;
} // namespace

InstanceTreeHooks g_InstanceTreeHooks;
const char* const kPhysicsVariableNames[static_cast<int>(PhysicsVar::Count)] = {
    "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
    "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping", "phy_bullet",
    "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed",
    "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious", "phy_position_yprevious",
    "phy_collision_points", "phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"};

namespace {
bool GetNoPhysics(CInstance*, PhysicsVar, int32_t, RValue* r) { return SetUndefined(r), true; }
bool SetNoPhysics(CInstance* i, PhysicsVar, int32_t, RValue*)
{
    RaiseError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
               Object_GetName(i->i_objindex));
    return false;
}
} // namespace

InstancePhysicsHooks g_InstancePhysicsHooks = {[](CInstance*) {}, [](CInstance*) {}, GetNoPhysics, SetNoPhysics};
int32_t g_InstanceBodies = 0;

// The lines the walks of every frame read (see the class).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(void*) != 8 || (offsetof(CInstance, i_object) == 160 && offsetof(CInstance, i_pathstate) == 184 &&
                                     offsetof(CInstance, i_flags) == 192 && offsetof(CInstance, i_prev) == 240 &&
                                     offsetof(CInstance, i_imagespeed) == 252),
              "the hot fields sit in the lines at 128 and 192");
static_assert(offsetof(CInstance, i_ownnode) == 256 && offsetof(CInstance, i_members) == kInstanceMemberCellsOffset,
              "the own-list node and the first members in the lines at 256 and 320, where the base finds them");
static_assert(offsetof(CInstance, i_prepstamp) >= 320, "the catch-up's stamp outside the lines the walks and passes read");
static_assert(offsetof(CInstance, i_prepstep) / 64 == offsetof(CInstance, i_imageangle) / 64 &&
                  offsetof(CInstance, i_movedlink) % 64 == 0 &&
                  offsetof(CInstance, i_prepstamp) + sizeof(uint64_t) - offsetof(CInstance, i_movedlink) <= 64 &&
                  offsetof(CInstance, i_collisionlink) > offsetof(CInstance, i_movedlink) &&
                  offsetof(CInstance, i_physics) > offsetof(CInstance, i_collisionlink),
              "the lines of an instance that the physics sync moves: its angle's, and one of its own");
#pragma GCC diagnostic pop

CInstance::CInstance(int32_t id, int32_t objectIndex, bool addToObjectList, float x, float y)
    : BRObjectBase(0, VALUE_UNSET), i_id(id), i_objindex(objectIndex), i_createpass(g_EventPassCounter), i_x(x), i_y(y),
      i_xprevious(x), i_yprevious(y), i_xstart(x), i_ystart(y)
{
    m_objectKind = OBJECT_KIND_INSTANCE;
    StartPrep(this);
    m_flags = OBJECT_FLAG_EXTENSIBLE;
    for (int32_t& t : i_timer) t = -1;
    for (InstanceLink* l : {&i_withlink, &i_movedlink, &i_collisionlink}) {
        l->next = l->prev = l;
        l->inst = this;
    }
    RegisterWithCollector();
    SetObjectIndex(objectIndex, addToObjectList);
}

void CInstance::Teardown()
{
    if (m_tornDown) return;
    m_tornDown = true;
    if (i_physics) g_InstancePhysicsHooks.release(this);
    if ((i_flags & INSTANCE_IN_TREE) || i_movedlink.Linked() || i_collisionlink.Linked()) g_InstanceTreeHooks.remove(this);
    RemoveFromDeferredLists(this);
    if (i_object) i_object->RemoveInstance(this);
    i_object = nullptr;
    DropPathState();
    if (i_skeleton) g_InstanceSkeletonHooks.free(this);
    i_sequence = nullptr;
    if (m_tableSlot >= 0) {
        GcSlotTableRelease(this);
        m_tableSlot = -1;
    }
}

InstanceSkeletonHooks g_InstanceSkeletonHooks;

CInstance::~CInstance() { Teardown(); }

void CInstance::DeleteSelf() { delete this; }

void CInstance::Free(bool keepMap)
{
    FreeVars(keepMap, nullptr);
    DeleteSelf();
}

void CInstance::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    FreeVars(keepMap, context);
    DeleteSelf();
}

void CInstance::DetachWeakRefs()
{
    if (Object_IsLive(i_object)) i_object->RemoveInstance(this);
    i_object = nullptr;
    BRObjectBase::DetachWeakRefs();
}

bool CInstance::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!BRObjectBase::Mark(bitmap, bitmapSize)) return false;
    MarkGray(i_sequence, false);
    return true;
}

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectList)
{
    i_objindex = objectIndex;
    if (i_object) i_object->RemoveInstance(this);
    i_object = nullptr;
    if (objectIndex == -1) i_objindex = 0;
    CObject* o = Object_Data(objectIndex);
    if (!o) return;
    i_object = o;
    if (addToObjectList) o->AddInstance(this);
    i_maskindex = o->mask;
    i_depth = static_cast<float>(o->depth);
    if (o->Solid()) {
        i_flags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
    } else {
        i_flags &= ~INSTANCE_SOLID;
    }
    i_flags = o->Visible() ? (i_flags | INSTANCE_VISIBLE) : (i_flags & ~INSTANCE_VISIBLE);
    NoteDrawnSetChange();
    i_flags = o->Persistent() ? (i_flags | INSTANCE_PERSISTENT) : (i_flags & ~INSTANCE_PERSISTENT);
    i_spriteindex = o->sprite;
    if (i_spriteindex >= 0) NotePrepWake();
    i_flags |= INSTANCE_BBOX_DIRTY;
}

PathTimelineState* CInstance::PathState()
{
    if (!i_pathstate) {
        i_pathstate = new PathTimelineState();
        i_flags |= INSTANCE_PATH_STATE;
        NoteMotionWake();
        NotePrepWake();
    }
    return i_pathstate;
}

void CInstance::DropPathState()
{
    delete i_pathstate;
    i_pathstate = nullptr;
    i_flags &= ~INSTANCE_PATH_STATE;
}

void PendingInstanceList::AppendOnce(CInstance* inst)
{
    if (!Contains(inst)) Append(inst);
}

void PendingInstanceList::Append(CInstance* inst)
{
    if (count == capacity) {
        capacity = capacity ? capacity * 2 : 16;
        items = static_cast<CInstance**>(BR_REALLOC(items, sizeof(CInstance*) * static_cast<uint64_t>(capacity)));
    }
    if (markSlot >= 0) inst->i_pendingmarks[markSlot] = {epoch, count};
    items[count++] = inst;
}

void PendingInstanceList::Reset()
{
    count = 0;
    // Marks of the old entries no longer match; 0 is what a new instance holds.
    if (++epoch == 0) epoch = 1;
}

void PendingInstanceList::Remove(CInstance* inst)
{
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] != inst) continue;
        for (int32_t j = i + 1; j < count; ++j) items[j - 1] = items[j];
        --count;
        return;
    }
}

void PendingInstanceList::Clear()
{
    MemoryManager::Free(items);
    items = nullptr;
    count = capacity = 0;
    if (++epoch == 0) epoch = 1;
}

bool PendingInstanceList::Contains(const CInstance* inst) const
{
    if (markSlot >= 0) {
        const CInstance::PendingMark& m = inst->i_pendingmarks[markSlot];
        // Every entry was marked with the current epoch when it was added.
        if (m.epoch != epoch) return false;
        if (m.position < count && items[m.position] == inst) return true;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] == inst) return true;
    }
    return false;
}

bool g_ActiveSetStale = true;
bool g_DeactivatedSetStale = true;
bool g_InstancesDestroyed = false;
uint64_t g_DrawnSetEpoch = 1;
uint64_t g_MotionWakeEpoch = 1;
uint64_t g_PrepWakeEpoch = 1;
uint64_t g_PrepSkips = 0;
bool g_PrepBehind = false;
bool g_PrepAlwaysWalk = false;

namespace {
// The animation of a one-image sprite repeated: each step adds the same
// amount and wraps once into the one frame, as the walk does (the event at
// the wrap has nobody to run). The steps' values come round again soon (a
// step of 0.5 alternates two), and from the first repeat only the rest of
// the count after whole rounds matters.
float ReplayOneFrame(float index, float step, uint64_t count)
{
    const auto once = [step](float i) { return StepOneImage(i, step); };
    if (!count) return index;
    index = once(index);
    const uint32_t first = std::bit_cast<uint32_t>(index);
    uint64_t left = count - 1, round = 0;
    while (left) {
        index = once(index);
        --left;
        ++round;
        if (std::bit_cast<uint32_t>(index) == first) left %= round;
    }
    return index;
}
} // namespace

void CatchUpPrepSlow(CInstance* inst)
{
    // Deactivated and destroyed instances caught up when they stopped.
    if (!inst->Live() || inst->i_prepstamp >= g_PrepSkips) return;
    uint64_t missed = g_PrepSkips - inst->i_prepstamp;
    inst->i_prepstamp = g_PrepSkips;
    // The position has not changed since: a write catches up first.
    inst->i_xprevious = inst->i_x;
    inst->i_yprevious = inst->i_y;
    // A sprite's index stood still in the steps left out, unless the walk
    // marked its animation as one to repeat. Without one the index moved by
    // one float addition a step, rounded each time; once an addition leaves
    // its bits as they were, so would the rest.
    if (inst->i_spriteindex >= 0) {
        if (inst->i_flags & INSTANCE_IMAGE_REPLAY) inst->i_imageindex = ReplayOneFrame(inst->i_imageindex, inst->i_prepstep, missed);
        return;
    }
    float index = inst->i_imageindex;
    const float speed = inst->i_imagespeed;
    for (; missed; --missed) {
        const float next = index + speed;
        if (std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(index)) break;
        index = next;
    }
    inst->i_imageindex = index;
}

void RemoveFromDeferredLists(CInstance* inst)
{
    ActivationChangeList.Remove(inst);
    inst->i_flags &= ~INSTANCE_ACTIVATION_QUEUED;
    DepthChangedList.Remove(inst);
    ChangedObjectList.Remove(inst);
    // The relink will not run now: the old object's lists must not keep it.
    // (Callers free the instance; no walk of an object list is under way.)
    if (inst->i_origobject) {
        inst->i_origobject->RemoveInstance(inst);
        inst->i_origobject = nullptr;
    }
    g_ActiveSetStale = g_DeactivatedSetStale = true;
}

// ---------------------------------------------------------------- id table

CInstance* InstanceHash_Find(int32_t id)
{
    if (s_lastFound.valid && s_lastFound.id == id) return s_lastFound.inst;
    auto it = Table().find(id);
    CInstance* const found = it == Table().end() ? nullptr : it->second;
    s_lastFound = LastFound{id, true, found};
    return found;
}

void InstanceHash_Add(CInstance* inst)
{
    s_lastFound.valid = false;
    Table()[inst->i_id] = inst;
}

void InstanceHash_Remove(CInstance* inst)
{
    s_lastFound.valid = false;
    auto it = Table().find(inst->i_id);
    if (it != Table().end() && it->second == inst) Table().erase(it);
}

int32_t InstanceHash_Count() { return static_cast<int32_t>(Table().size()); }

void InstanceHashFreeAll()
{
    auto& t = Table();
    while (!t.empty()) {
        CInstance* inst = t.begin()->second;
        t.erase(t.begin());
        // Freeing may look ids up: what it finds must not outlive the erase.
        s_lastFound.valid = false;
        RemoveFromRememberedSets(inst);
        if (g_ObjectContainer) RemoveFromObjectContainer(inst);
        inst->DetachWeakRefs();
        inst->Free(false);
    }
    s_lastFound.valid = false;
}

void InstanceSetId(CInstance* inst, int32_t id, bool updateTable)
{
    if (!updateTable) {
        inst->i_id = id;
        return;
    }
    InstanceHash_Remove(inst);
    inst->i_id = id;
    InstanceHash_Add(inst);
}
