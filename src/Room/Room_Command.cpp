// Instance and room commands as scripts ask for them: creation, copy,
// change and destruction with their events, the room requests, and game end
// with the package's game-end code.
#include "Room/Room_Command.h"

#include <algorithm>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Activation.h"
#include "Room/Room_PhysicsHooks.h"
#include "Room/Room_Services.h"
#include "Run/Run_Package.h"
#include "Run/Run_Timing.h"

CommandLayerHooks g_CommandLayerHooks;
std::atomic<bool> g_DebuggerRestartPending{false};

namespace {
bool s_gameEndInProgress = false;

CInstance* MakeInstance(int32_t object, float depth, float x, float y, int32_t layer = -1)
{
    // A cached active set from before would miss the new instance, and
    // "deactivate all" would leave it running.
    g_ActiveSetStale = true;
    return g_RunRoom->CreateInstanceDepth(depth, object, x, y, layer);
}

// An event that a script's command runs: a throw out of it goes on to that
// script's catch, as one out of a script it calls does. The commands leave
// the instance as a finished run would however the events end, so a caught
// throw leaves none half made or beyond destroying.
void RunCommandEvent(CInstance* inst, EventType type) { Perform_Event_Object(inst, inst, inst->i_objindex, type, 0); }

void FinishCreation(CInstance* inst, bool runEvents, BRObjectBase* variables)
{
    if (variables) {
        inst->i_flags |= INSTANCE_CREATION_VARIABLES;
        inst->i_sequence = variables;
        GCWriteBarrier(inst, variables);
    }
    struct Created {
        CInstance* inst;
        bool events;
        ~Created()
        {
            inst->i_createevents = events;
            inst->i_flags |= INSTANCE_CREATED;
        }
    } created{inst, runEvents};
    if (runEvents) {
        RunCommandEvent(inst, EventType::PreCreate);
        RunCommandEvent(inst, EventType::Create);
    }
}

bool ObjectMissing(int32_t object)
{
    if (Object_Exists(object)) return false;
    RaiseError("Creating instance for non-existing object: %d", object);
    return true;
}

// The instance stays in the pending lists: a change of object must still
// move it between the object lists when the phase ends (taking it out of an
// object's list now would pull a node from under a walk of that list), and
// the room frees it only after that.
void MarkDestroyed(CInstance* inst)
{
    inst->SetLifeFlag(INSTANCE_DESTROYED, true);
    g_InstancesDestroyed = true;
    if (inst->i_flags & INSTANCE_DEACTIVATED) g_DeactivatedSetStale = true; else g_ActiveSetStale = true;
}

struct MarkOnExit {
    CInstance* inst;
    ~MarkOnExit() { MarkDestroyed(inst); }
};

// Instances whose change of object is running their destroy and clean-up
// events (a change's events may change another).
std::vector<CInstance*> s_changeEndings;

// The destroy steps without the not-an-instance check.
void DestroyInstance(CInstance* inst)
{
    if (inst->i_flags & INSTANCE_DESTROY_IN_PROGRESS) {
        // Asked for in the events a change runs as it ends the old object:
        // those were its destroy and clean-up, and the change stops there.
        if (std::find(s_changeEndings.begin(), s_changeEndings.end(), inst) != s_changeEndings.end()) MarkDestroyed(inst);
        return;
    }
    inst->i_flags |= INSTANCE_DESTROY_IN_PROGRESS;
    const MarkOnExit mark{inst};
    try {
        RunCommandEvent(inst, EventType::Destroy);
    } catch (const BRQVLException&) {
        // The instance is gone all the same: what its clean-up frees would
        // otherwise stay held for good.
        RunCommandEvent(inst, EventType::CleanUp);
        throw;
    }
    RunCommandEvent(inst, EventType::CleanUp);
}

// Every instance of the active list that covers the point, next taken
// before each call so that events may destroy or change the current one.
// Instances that the events make are left out, as an event pass leaves them:
// a destroy event that makes another at the point would be destroyed in turn.
template <typename Fn>
void ForEachAtPoint(float x, float y, Fn fn)
{
    if (!g_RunRoom) return;
    const int64_t pass = g_EventPassCounter++;
    for (CInstance* inst = g_RunRoom->activeHead; inst;) {
        CInstance* next = inst->i_next;
        if (inst->PassGateOpen(pass) && inst->CollisionPoint(true, x, y)) fn(inst);
        inst = next;
    }
}

} // namespace

// ---------------------------------------------------------------- creation

CInstance* InstanceCreateDepth(int32_t object, float depth, bool runEvents, float x, float y, BRObjectBase* variables)
{
    if (!g_RunRoom || ObjectMissing(object)) return nullptr;
    CInstance* inst = MakeInstance(object, depth, x, y);
    FinishCreation(inst, runEvents, variables);
    return inst;
}

CInstance* InstanceCreateLayerId(int32_t object, int32_t layer, bool runEvents, float x, float y, BRObjectBase* variables)
{
    if (ObjectMissing(object)) return nullptr;
    float depth = 0;
    if (!g_RunRoom || !g_CommandLayerHooks.fromId(layer, &depth)) {
        g_LogConsole.Output("Specified layer does not exist\n");
        return nullptr;
    }
    CInstance* inst = MakeInstance(object, depth, x, y, layer);
    FinishCreation(inst, runEvents, variables);
    return inst;
}

CInstance* InstanceCreateLayerName(int32_t object, const char* layer, bool runEvents, float x, float y, BRObjectBase* variables)
{
    if (ObjectMissing(object)) return nullptr;
    float depth = 0;
    int32_t id = -1;
    if (!g_RunRoom || !g_CommandLayerHooks.fromName(layer, &id, &depth)) {
        RaiseError("instance_create_layer :: specified layer \"%s\" does not exist", layer ? layer : "");
        return nullptr;
    }
    CInstance* inst = MakeInstance(object, depth, x, y, id);
    FinishCreation(inst, runEvents, variables);
    return inst;
}

CInstance* InstanceCopy(BRObjectBase* self, bool perf)
{
    CInstance* source = AsInstance(self);
    if (!g_RunRoom || !source) return nullptr;
    const int32_t id = NextInstanceId();
    CInstance* copy = new CInstance(id, source->i_objindex, false, source->i_x, source->i_y);
    copy->Assign(source, true);
    copy->i_id = id;
    // A change of object that self waits on is none of the copy's: the copy
    // is filed under the object self is now, and no relink would clear it.
    copy->i_flags &= ~(INSTANCE_ON_LAYER | INSTANCE_DESTROY_IN_PROGRESS | INSTANCE_ACTIVATION_QUEUED |
                       INSTANCE_IN_DEACTIVATED_LIST | INSTANCE_OBJECT_CHANGED);
    AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], copy);
    AddToObjectContainer(copy);
    g_RunRoom->InsertByDepth(copy);
    InstanceHash_Add(copy);
    // Onto the source's layer when it is in this room.
    AddInstanceToLayer(&g_RunRoom->layers, copy);
    g_ActiveSetStale = true;
    if (perf) {
        struct Created {
            CInstance* inst;
            ~Created() { inst->i_flags |= INSTANCE_CREATED; }
        } created{copy};
        RunCommandEvent(copy, EventType::PreCreate);
        RunCommandEvent(copy, EventType::Create);
    }
    return copy;
}

// ---------------------------------------------------------------- destruction and change

namespace {
CInstance* InstanceOrError(BRObjectBase* obj)
{
    CInstance* inst = AsInstance(obj);
    if (!inst) RaiseError("not an instance");
    return inst;
}
} // namespace

void InstanceDestroyFromScript(BRObjectBase* obj)
{
    if (CInstance* inst = InstanceOrError(obj)) DestroyInstance(inst);
}

void InstanceDestroy(BRObjectBase* obj)
{
    CInstance* inst = InstanceOrError(obj);
    if (!inst) return;
    // The runner's own walks (a layer's elements, a sequence's tracks) are
    // not left halfway by a throw out of the events: it is reported here.
    try {
        DestroyInstance(inst);
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
}

void DestroySelectedInstances(BRObjectBase* self, BRObjectBase* other, int32_t target, bool runEvents)
{
    // The walk reaches the instances that the events make (they join the
    // lists it walks): they are left out, or a destroy event that makes
    // another of its object would never let the walk end.
    const int64_t pass = g_EventPassCounter++;
    InstanceIterator it;
    it.Init(target, self, other, false);
    for (BRObjectBase* o = it.Next(); o; it.Advance(), o = it.Next()) {
        CInstance* inst = AsInstance(o);
        if (!inst || !inst->PassGateOpen(pass)) continue;
        if (runEvents) {
            DestroyInstance(inst);
        } else {
            // One whose destroy is under way runs its clean-up there, once.
            const MarkOnExit mark{inst};
            if (!(inst->i_flags & INSTANCE_DESTROY_IN_PROGRESS)) {
                inst->i_flags |= INSTANCE_DESTROY_IN_PROGRESS;
                RunCommandEvent(inst, EventType::CleanUp);
            }
        }
    }
}

void InstanceChange(BRObjectBase* obj, int32_t object, bool runEvents)
{
    if (!Object_Exists(object)) {
        RaiseError("Asking to change into non-existing object: %d", object);
        return;
    }
    CInstance* inst = AsInstance(obj);
    if (inst && inst->i_objindex == object) return;
    if (!inst) {
        RaiseError("not an instance");
        return;
    }
    if (runEvents && !(inst->i_flags & INSTANCE_DESTROY_IN_PROGRESS)) {
        // The old object's end is under way: a destroy asked for in these
        // events runs no second destroy or clean-up, and leaves the instance
        // destroyed instead of changed. A throw out of them leaves it
        // unchanged and destroyable.
        inst->i_flags |= INSTANCE_DESTROY_IN_PROGRESS;
        s_changeEndings.push_back(inst);
        struct Ending {
            CInstance* inst;
            ~Ending()
            {
                s_changeEndings.pop_back();
                if (!(inst->i_flags & INSTANCE_DESTROYED)) inst->i_flags &= ~INSTANCE_DESTROY_IN_PROGRESS;
            }
        } ending{inst};
        RunCommandEvent(inst, EventType::Destroy);
        RunCommandEvent(inst, EventType::CleanUp);
        if (inst->i_flags & INSTANCE_DESTROYED) return;
    }
    inst->ChangeObject(object);
    // The body was the old object's: it goes, with its joints, and the new
    // object's physics settings give one in the room's world.
    if (inst->i_physics) g_InstancePhysicsHooks.release(inst);
    if (g_RunRoom && g_RunRoom->physicsWorld && inst->i_object && inst->i_object->usesPhysics)
        g_RoomPhysicsHooks.instanceBody(g_RunRoom, inst);
    if (runEvents) {
        RunCommandEvent(inst, EventType::PreCreate);
        RunCommandEvent(inst, EventType::Create);
    }
}

void PositionDestroy(float x, float y)
{
    ForEachAtPoint(x, y, [](CInstance* inst) { DestroyInstance(inst); });
}

void PositionChange(int32_t object, bool runEvents, float x, float y)
{
    if (!Object_Exists(object)) {
        RaiseError("Asking to change into non-existing object: %d", object);
        return;
    }
    ForEachAtPoint(x, y, [object, runEvents](CInstance* inst) { InstanceChange(inst, object, runEvents); });
}

// ---------------------------------------------------------------- rooms and game

void RoomGotoPrevious()
{
    if (g_RunRoomIndex == RoomFirst()) {
        RaiseError("Moving to previous room before the first room.");
        g_NewRoomRequest = kRoomRequestQuit;
        return;
    }
    RoomGoto(RoomPrevious(g_RunRoomIndex));
}

void RoomGotoNext()
{
    if (g_RunRoomIndex == RoomLast()) {
        RaiseError("Moving to next room after the last room.");
        g_NewRoomRequest = kRoomRequestQuit;
        return;
    }
    RoomGoto(RoomNext(g_RunRoomIndex));
}

void RoomRestart() { RoomGoto(g_RunRoomIndex); }

int32_t RoomPreviousOf(int32_t room)
{
    if (!RoomExists(room) || room == RoomFirst()) return -1;
    return RoomPrevious(room);
}

int32_t RoomNextOf(int32_t room)
{
    if (!RoomExists(room) || room == RoomLast()) return -1;
    return RoomNext(room);
}

bool GameEndInProgress() { return s_gameEndInProgress; }

void GameEnd()
{
    if (s_gameEndInProgress || g_DebuggerRestartPending.load(std::memory_order_acquire)) return;
    s_gameEndInProgress = true;
    struct Done {
        ~Done() { s_gameEndInProgress = false; }
    } done;
    // The list runs once per package: it is used up before its code runs, so
    // that an error in it cannot run it again.
    const CodeIndexList list = g_GameEndCode;
    g_GameEndCode.count = 0;
    const PackageView& v = g_Package.view;
    // Without the global object (a package with no VARI) there is no self to run the code with.
    for (uint32_t k = 0; g_GlobalObject && k < list.count; ++k) {
        const uint64_t at = list.offset + 4ull * k;
        if (!v.Contains(at, 4)) break;
        CCode code(v.U32(at), 0);
        RValue result;
        SetUndefined(&result);
        Code_Execute(g_GlobalObject, g_GlobalObject, &code, &result, false);
        FreeValue(&result);
    }
    g_NewRoomRequest = kRoomRequestGameEnd;
}

void GameRestart() { g_NewRoomRequest = kRoomRequestRestart; }
