// Room and game requests and instance creation and destruction as scripts
// ask for them: "room_goto", "game_end", "game_restart",
// "instance_create_depth" and "instance_destroy".
#include "Room/Room_Requests.h"

#include "Code/Code_Arguments.h"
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
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}
} // namespace

void F_RoomGoto(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RoomGoto(BRGetInt32(args, argc, 0));
}

void F_GameEnd(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { g_NewRoomRequest = kRoomRequestGameEnd; }
void F_GameRestart(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { g_NewRoomRequest = kRoomRequestRestart; }

void F_InstanceCreateDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = static_cast<float>(BRGetReal(args, argc, 0)), y = static_cast<float>(BRGetReal(args, argc, 1));
    const float depth = static_cast<float>(BRGetReal(args, argc, 2));
    const int32_t object = BRGetInt32(args, argc, 3);
    SetReal(&result, -1);
    if (!Object_Exists(object)) {
        RaiseError("Creating instance for non-existing object: %d", object);
        return;
    }
    if (!g_RunRoom) return;
    CInstance* inst = InstanceCreateDepth(x, y, depth, object);
    Perform_Event(inst, inst, EventType::PreCreate, 0);
    Perform_Event(inst, inst, EventType::Create, 0);
    inst->i_createevents = true;
    inst->i_flags |= INSTANCE_CREATED;
    SetReal(&result, inst->i_id);
}

void F_InstanceDestroy(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (argc == 0) {
        if (CInstance* s = AsInstance(self)) InstanceDestroy(s, true);
        return;
    }
    const int32_t target = BRGetInt32(args, argc, 0);
    const bool events = argc < 2 || BRGetReal(args, argc, 1) != 0;
    InstanceIterator it;
    it.Init(target, self, other, false);
    for (BRObjectBase* o = it.Next(); o; it.Advance(), o = it.Next()) {
        CInstance* inst = AsInstance(o);
        if (inst && inst->Live()) InstanceDestroy(inst, events);
    }
}

CInstance* InstanceCreateDepth(float x, float y, float depth, int32_t object)
{
    if (!g_RunRoom || !Object_Exists(object)) return nullptr;
    CInstance* inst = g_RunRoom->CreateInstance(object, x, y);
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
    inst->i_flags |= INSTANCE_DESTROYED;
    RemoveFromDeferredLists(inst);
}
