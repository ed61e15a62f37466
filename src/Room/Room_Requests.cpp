// Room and game requests and instance creation and destruction as scripts
// ask for them; the game group's bindings call these.
#include "Room/Room_Requests.h"

#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Room/Room_Services.h"
#include "Runner/Runner_Timing.h"

namespace {
CInstance* AsInstance(BRObjectBase* o)
{
    // The kind tag is tested before the cast, so null and objects of another kind both come back
    // as null and callers need one check.
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}
} // namespace

// This merely stores a code in the shared request variable, so a later request replaces an earlier
// one.
void GameEnd() { g_NewRoomRequest = kRoomRequestGameEnd; }
void GameRestart() { g_NewRoomRequest = kRoomRequestRestart; }

CInstance* InstanceCreateWithEvents(float x, float y, float depth, int32_t object)
{
    // Checked ahead of the room, so a bad index raises its error even while no room runs.
    if (!Object_Exists(object)) {
        RaiseError("Creating instance for non-existing object: %d", object);
        return nullptr;
    }
    if (!g_RunRoom) return nullptr;
    CInstance* inst = InstanceCreateDepth(x, y, depth, object);
    Perform_Event(inst, inst, EventType::PreCreate, 0);
    Perform_Event(inst, inst, EventType::Create, 0);
    // Marked after both events, so code run by them still sees the instance without these marks.
    inst->i_createevents = true;
    inst->i_flags |= INSTANCE_CREATED;
    return inst;
}

void InstanceDestroySelf(BRObjectBase* self)
{
    if (CInstance* s = AsInstance(self)) InstanceDestroy(s, true);
}

void InstanceDestroyTarget(int32_t target, bool events, BRObjectBase* self, BRObjectBase* other)
{
    InstanceIterator it;
    it.Init(target, self, other, false);
    for (BRObjectBase* o = it.Next(); o; it.Advance(), o = it.Next()) {
        CInstance* inst = AsInstance(o);
        // An event run for an earlier instance may already have destroyed this one, hence the test
        // at each step.
        if (inst && inst->Live()) InstanceDestroy(inst, events);
    }
}

CInstance* InstanceCreateDepth(float x, float y, float depth, int32_t object)
{
    if (!g_RunRoom || !Object_Exists(object)) return nullptr;
    CInstance* inst = g_RunRoom->CreateInstance(object, x, y);
    // CreateInstance has already linked the instance at its object's depth. The list is ordered by
    // depth, so the instance is taken out before the value changes and then put in at its new
    // place; an equal depth needs no move.
    if (inst->i_depth != depth) {
        g_RunRoom->Unlink(inst);
        inst->i_depth = depth;
        g_RunRoom->InsertByDepth(inst);
    }
    return inst;
}

void InstanceDestroy(CInstance* inst, bool events)
{
    if (inst->i_flags & INSTANCE_DESTROYED) return;
    if (events) Perform_Event(inst, inst, EventType::Destroy, 0);
    Perform_Event(inst, inst, EventType::CleanUp, 0);
    // Set after the events, and the instance stays linked in the room here: the flag marks it for
    // later removal. Clean-up runs even when events is false.
    inst->i_flags |= INSTANCE_DESTROYED;
    RemoveFromDeferredLists(inst);
}
