// Activation and deactivation of instances by object, instance and region,
// with the two cached sets and the application of ActivationChangeList.
#include "Room/Room_Activation.h"

#include <vector>

#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Room/Room_Services.h"

namespace {
// Switches instances on and off in two steps. A command flips an instance's flag and queues it in
// ActivationChangeList at once; UpdateActiveLists later has the room move it between its lists. To
// find their targets, most commands walk one of two cached sets, rebuilt when marked stale, when
// the running room has changed or when an operation must run on each member. The region commands
// do their work through such an operation, which receives only the instance, so SetRegion must
// store the bounds in s_region first.
struct CachedSet {
    std::vector<CInstance*> items;
    const CRoom* room = nullptr;  // the room it was built for
};
CachedSet s_active, s_deactivated;

struct Region {
    bool inside = false;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
} s_region;

bool Deactivated(const CInstance* inst) { return (inst->i_flags & INSTANCE_DEACTIVATED) != 0; }
bool Destroyed(const CInstance* inst) { return (inst->i_flags & INSTANCE_DESTROYED) != 0; }

bool HasSpriteOrMask(const CInstance* inst)
{
    return g_SpriteGeometryHooks.geometry(inst->i_spriteindex) || g_SpriteGeometryHooks.geometry(inst->i_maskindex);
}

// Outside means entirely beyond one edge of the region; an edge touch is in.
bool BoxOutside(CInstance* inst)
{
    inst->RefreshBoundingBox();
    const Region& r = s_region;
    // The box holds left, top, right, bottom. With x1 = 100, a box whose right is 100 is still in,
    // since 100 > 100 is false; one whose right is 99 is outside.
    return r.y1 > static_cast<float>(inst->i_bbox[3]) || r.x1 > static_cast<float>(inst->i_bbox[2]) ||
           static_cast<float>(inst->i_bbox[0]) > r.x2 || static_cast<float>(inst->i_bbox[1]) > r.y2;
}

void DeactivateInRegion(CInstance* inst)
{
    if (!inst->Live()) return;
    // With inside true this skips boxes beyond an edge; with inside false it skips those that
    // touch the region, leaving the ones wholly outside to be deactivated.
    if (BoxOutside(inst) == s_region.inside) return;
    ChangeActivation(inst, true);
}

void ActivateInRegion(CInstance* inst)
{
    const Region& r = s_region;
    // Without a sprite or mask the position stands in for the box, and a point on the edge counts
    // as in.
    const bool outside = HasSpriteOrMask(inst)
                             ? BoxOutside(inst)
                             : (inst->i_y > r.y2 || inst->i_x > r.x2 || r.x1 > inst->i_x || inst->i_y < r.y1);
    if (outside == r.inside) return;
    if (Deactivated(inst) && !Destroyed(inst)) ChangeActivation(inst, false);
}

void SetRegion(float left, float top, float width, float height, bool inside)
{
    s_region = Region{inside, left, top, left + width, top + height};
}

template <typename Keep>
void Rebuild(CachedSet& set, bool& stale, ActivationOperation op, Keep keep, bool activeFirst)
{
    set.items.clear();
    // Cleared before the operations run, so a stale mark set by one of them survives and forces a
    // rebuild on the next call.
    stale = false;
    set.room = g_RunRoom;
    if (!g_RunRoom) return;
    // Read once, before the walk: changes queued by the operation itself do not bring in the
    // second list.
    const bool pending = ActivationChangeList.count != 0;
    CInstance* lists[2] = {g_RunRoom->activeHead, g_RunRoom->deactivatedHead};
    // The active set reads the deactivated list only while changes are
    // pending, and the deactivated set the active list: the room's lists lag
    // behind the flags until the phase ends.
    for (int k = 0; k < 2; ++k) {
        // List 0 is the active one. For the active set (activeFirst true) k = 0 is always walked
        // and k = 1 only while changes are pending; for the deactivated set it is the reverse.
        if ((k == 0) != activeFirst && !pending) continue;
        for (CInstance* inst = lists[k]; inst;) {
            CInstance* next = inst->i_next;
            if (keep(inst)) {
                if (op) op(inst);
                // Added even if the operation has just flipped its flag, so a set can hold
                // instances that no longer match. Callers that walk a set test the flags again.
                set.items.push_back(inst);
            }
            inst = next;
        }
    }
}

CInstance* const* Result(const CachedSet& set, int32_t* count)
{
    *count = static_cast<int32_t>(set.items.size());
    return set.items.data();
}
} // namespace

CInstance* AsInstance(BRObjectBase* o)
{
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

CInstance* const* GetActiveInstances(ActivationOperation op, int32_t* count)
{
    // An operation runs only during a rebuild, so passing one forces it even when the cache is
    // current.
    if (op || g_ActiveSetStale || s_active.room != g_RunRoom) {
        Rebuild(s_active, g_ActiveSetStale, op, [](CInstance* i) { return i->Live(); }, true);
    }
    return Result(s_active, count);
}

CInstance* const* GetDeactivatedInstances(ActivationOperation op, int32_t* count)
{
    if (op || g_DeactivatedSetStale || s_deactivated.room != g_RunRoom) {
        Rebuild(s_deactivated, g_DeactivatedSetStale, op, [](CInstance* i) { return Deactivated(i) && !Destroyed(i); },
                false);
    }
    return Result(s_deactivated, count);
}

namespace {
// The queued bit keeps each entry single without searching the list on every
// change (deactivating every instance would cost the square of their number);
// a bit left by a list emptied elsewhere is checked against the list itself.
void Queue(CInstance* inst)
{
    if ((inst->i_flags & INSTANCE_ACTIVATION_QUEUED) && ActivationChangeList.Contains(inst)) return;
    inst->i_flags |= INSTANCE_ACTIVATION_QUEUED;
    ActivationChangeList.Append(inst);
}
} // namespace

// The flag changes at once, the list only later. Deactivating and reactivating an active instance
// before UpdateActiveLists runs leaves it where it was, because the room moves instances by their
// flag at that time.
void ChangeActivation(CInstance* inst, bool deactivated)
{
    Queue(inst);
    inst->SetDeactivated(deactivated);
}

void UpdateActiveLists(CRoom* room)
{
    for (int32_t k = 0; k < ActivationChangeList.count; ++k) {
        ActivationChangeList.items[k]->i_flags &= ~INSTANCE_ACTIVATION_QUEUED;
    }
    if (room) room->UpdateActiveLists();
}

// ---------------------------------------------------------------- commands

void InstanceDeactivateAll(BRObjectBase* self, bool notme)
{
    int32_t n = 0;
    CInstance* const* set = GetActiveInstances(nullptr, &n);
    // The cache is not rebuilt while it is walked: only GetActiveInstances does that.
    for (int32_t k = 0; k < n; ++k) {
        if (set[k]->Live()) ChangeActivation(set[k], true);
    }
    CInstance* me = AsInstance(self);
    // The loop above switches self off with the rest; this clears its flag again, and Queue keeps
    // the two changes to one entry.
    if (notme && me && !Destroyed(me)) ChangeActivation(me, false);
}

void InstanceDeactivateObject(BRObjectBase* self, BRObjectBase* other, int32_t obj)
{
    std::vector<CInstance*> collected;
    InstanceIterator it;
    it.Init(obj, self, other, false);
    for (BRObjectBase* o = it.Next(); o; it.Advance(), o = it.Next()) {
        CInstance* inst = AsInstance(o);
        if (!inst || !inst->Live()) continue;
        inst->SetDeactivated(true);
        collected.push_back(inst);
    }
    // Queued only after the iterator is done, so ActivationChangeList does not grow during the
    // walk.
    for (CInstance* inst : collected) Queue(inst);
}

void InstanceDeactivateRegion(BRObjectBase* self, float left, float top, float width, float height, bool inside,
                              bool notme)
{
    SetRegion(left, top, width, height, inside);
    int32_t n = 0;
    // The returned set is ignored: the rebuild is what calls DeactivateInRegion on each live
    // instance.
    GetActiveInstances(DeactivateInRegion, &n);
    CInstance* me = AsInstance(self);
    if (notme && me && Deactivated(me)) ChangeActivation(me, false);
}

void InstanceActivateAll()
{
    int32_t n = 0;
    CInstance* const* set = GetDeactivatedInstances(nullptr, &n);
    for (int32_t k = 0; k < n; ++k) {
        if (Deactivated(set[k]) && !Destroyed(set[k])) ChangeActivation(set[k], false);
    }
}

void InstanceActivateObject(BRObjectBase* self, BRObjectBase* other, int32_t obj)
{
    // Self and other are resolved from the arguments, ahead of the test below that drops negative
    // numbers.
    if (obj == vm::ScopeNumber(vm::Scope::Self) || obj == vm::ScopeNumber(vm::Scope::Other)) {
        CInstance* inst = AsInstance(obj == vm::ScopeNumber(vm::Scope::Self) ? self : other);
        if (inst && !Destroyed(inst)) ChangeActivation(inst, false);
        return;
    }
    if (vm::IsInstanceId(obj)) {
        CInstance* inst = InstanceHash_Find(obj);
        if (inst && Deactivated(inst) && !Destroyed(inst)) ChangeActivation(inst, false);
        return;
    }
    // Apart from all, a negative number left at this point selects nothing.
    if (obj != vm::ScopeNumber(vm::Scope::All) && obj < 0) return;
    int32_t n = 0;
    CInstance* const* set = GetDeactivatedInstances(nullptr, &n);
    for (int32_t k = 0; k < n; ++k) {
        CInstance* inst = set[k];
        if (!Deactivated(inst) || Destroyed(inst)) continue;
        const bool all = obj == vm::ScopeNumber(vm::Scope::All);
        // With obj 5, an instance of object 5 matches by index, and one of object 8 only if 8
        // descends from 5.
        if (all || inst->i_objindex == obj || Object_IsDescendant(inst->i_object, obj)) {
            ChangeActivation(inst, false);
        }
    }
}

void InstanceActivateRegion(float left, float top, float width, float height, bool inside)
{
    SetRegion(left, top, width, height, inside);
    int32_t n = 0;
    GetDeactivatedInstances(ActivateInRegion, &n);
}
