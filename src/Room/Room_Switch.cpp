// Starting, ending and switching rooms: the running room copies, persistent
// rooms and the persistent instances carried from room to room.
#include "Room/Room_Switch.h"

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "IO/IO_Input.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Platform/MemoryManager.h"
#include "Platform/Trace.h"
#include "Room/Room_Activation.h"
#include "Room/Room_Collision.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_ParticleHooks.h"
#include "Room/Room_PhysicsHooks.h"
#include "Room/Room_Services.h"
#include "Room/Room_Window.h"
#include "Room/Room_Step.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"

namespace {
std::vector<CRoom*> s_running;       // running copy by room index, or null
std::vector<CInstance*> s_carried;   // persistent instances between rooms
std::vector<std::string> s_carriedLayers;  // the name of each one's layer ("" none)
bool s_roomStarted = false;

void RunCode(CCode* code, BRObjectBase* self, BRObjectBase* other)
{
    if (!code) return;
    RValue result;
    SetUndefined(&result);
    Code_Execute(self, other, code, &result, false);
    FreeValue(&result);
}

void Flush()
{
    ProcessDeferred();
    if (g_RunRoom) g_RunRoom->RemoveDestroyedInstances();
}

// Carried instances that no room took (game end, restart) go with the game.
void ReleaseCarried()
{
    for (CInstance* inst : s_carried) ReleaseInstance(inst);
    s_carried.clear();
    s_carriedLayers.clear();
}

void DeleteRunningCopies()
{
    // A running room made outside the table (tests, tools) goes as well.
    bool inTable = false;
    for (CRoom* room : s_running) inTable = inTable || room == g_RunRoom;
    if (!inTable) delete g_RunRoom;
    for (CRoom*& room : s_running) {
        delete room;
        room = nullptr;
    }
    s_running.clear();
    g_RunRoom = nullptr;
    g_RunRoomIndex = -1;
}

bool IsCarriedId(int32_t id)
{
    for (const CInstance* inst : s_carried) {
        if (inst->i_id == id) return true;
    }
    return false;
}

CInstance* FindInRoom(CRoom* room, int32_t id, const CInstance* except)
{
    for (CInstance* inst = room->activeHead; inst; inst = inst->i_next) {
        if (inst->i_id == id && inst != except && !(inst->i_flags & INSTANCE_DESTROYED)) return inst;
    }
    return nullptr;
}

// The carried instances join the new room. One whose id the room placed
// itself takes that instance's place: the room's copy goes, so the id is
// held once and the carried state wins.
void AdoptCarried(CRoom* room)
{
    for (size_t k = 0; k < s_carried.size(); ++k) {
        CInstance* inst = s_carried[k];
        if (CInstance* placed = FindInRoom(room, inst->i_id, inst)) {
            placed->SetLifeFlag(INSTANCE_DESTROYED, true);
            g_InstancesDestroyed = true;
            InstanceHash_Remove(placed);
            if (placed->i_object) placed->i_object->RemoveInstance(placed);
            placed->i_object = nullptr;
        }
        if (inst->i_object) inst->i_object->AddInstance(inst);
        inst->i_flags |= INSTANCE_BBOX_DIRTY;
        room->InsertByDepth(inst);
        InstanceHash_Add(inst);
        inst->i_flags &= ~(INSTANCE_ON_LAYER | INSTANCE_IN_TREE);
        inst->i_flags |= INSTANCE_CARRIED;
        PlaceCarriedInstance(&room->layers, inst, k < s_carriedLayers.size() ? s_carriedLayers[k].c_str() : nullptr);
        // Its body stayed with the room it left: this room's world gives it
        // one from its object, as it gives the instances placed here.
        if (room->physicsWorld && inst->i_object && inst->i_object->usesPhysics) g_RoomPhysicsHooks.instanceBody(room, inst);
    }
    s_carried.clear();
    s_carriedLayers.clear();
}

void RunRoomCreationCode()
{
    const int32_t o = CurrentEventObject, t = CurrentEventType, n = CurrentEventNumber;
    CurrentEventObject = -1;
    CurrentEventType = kRoomCodeEventType;
    CurrentEventNumber = -1;
    // Room code runs with a scratch instance of the internal object as self.
    // A method value the code makes may bind it and outlive the run: the root
    // container holds it while the code runs, then the collector reclaims it
    // once nothing refers to it.
    CInstance* scratch = new CInstance(0, Object_InternalIndex(), false, 0, 0);
    if (g_ObjectContainer) AddToObjectContainer(scratch);
    struct Restore {
        int32_t o, t, n;
        CInstance* scratch;
        ~Restore()
        {
            CurrentEventObject = o;
            CurrentEventType = t;
            CurrentEventNumber = n;
            // Off every list the code may have put it on (a depth change,
            // say, would file it into the room) before the collector has it.
            ReleaseInstance(scratch);
        }
    } restore{o, t, n, scratch};
    RunCode(g_RunRoom->creationCode, scratch, scratch);
}

void StartFirstRoom()
{
    Object_RebuildEventLists();
    DeleteRunningCopies();
    ReleaseCarried();
    s_running.assign(static_cast<size_t>(RoomTableSize() > 0 ? RoomTableSize() : 0), nullptr);
    const int32_t first = RoomFirst();
    if (!RoomExists(first)) return;
    g_NewRoomRequest = first;
    StartRoom(first, true);
    // A room change asked for while starting is carried out at once.
    if (g_NewRoomRequest >= 0 && RoomExists(g_NewRoomRequest)) SwitchRoom(g_NewRoomRequest);
}

void EndGameRooms()
{
    // The end or restart under way stays what is asked for: a request from
    // the clean-ups of the rooms going now is dropped, as one from a room
    // end event is (a room change would end a restart's new start).
    const int32_t request = g_NewRoomRequest;
    try {
        EndRoom(true);
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
    DeleteRunningCopies();
    ReleaseCarried();
    g_NewRoomRequest = request;
    GCCollect(4);
}
} // namespace

CRoom* RunningRoomCopy(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_running.size() ? s_running[static_cast<size_t>(index)] : nullptr;
}

void StartRoom(int32_t index, bool newGame)
{
    g_NewRoomRequest = kRoomRequestNone;
    const CRoom* def = RoomData(index);
    if (!def) return;
    NotePrepWake();
    if (newGame) IO_Clear();
    if (s_running.size() <= static_cast<size_t>(index)) s_running.resize(static_cast<size_t>(index) + 1, nullptr);
    CRoom* room = s_running[static_cast<size_t>(index)];
    const bool firstVisit = room == nullptr;
    std::vector<int32_t> createdIds;
    std::vector<CRoom::PlacedCode> createdCodes;
    if (firstVisit) {
        room = new CRoom();
        room->name = Room_CopyText(def->name);
        // Layers come first, so placed instances find their elements; a
        // carried instance takes the place of the record with its id.
        room->Assign(def, false, true, IsCarriedId);
        createdIds = room->newInstanceIds;
        createdCodes = room->newInstanceCodes;
        s_running[static_cast<size_t>(index)] = room;
    } else {
        // A persistent room again: its instances rejoin their objects and the id table.
        room->Restore();
    }
    g_RunRoom = room;
    g_RunRoomIndex = index;
    g_RoomCameraHooks.roomStart();

    AdoptCarried(room);
    StartRoomLayers(&room->layers, room->activeHead, room->deactivatedHead);
    g_RoomParticleHooks.roomStart();
    Room_ResizeWindow();
    g_AllInstancesInTree = false;
    RebuildInstanceTree(true);

    if (firstVisit) {
        for (size_t k = 0; k < createdIds.size(); ++k) {
            const CRoom::PlacedCode& code = createdCodes[k];
            CInstance* inst = InstanceHash_Find(createdIds[k]);
            if (!inst) continue;
            if (inst->i_flags & INSTANCE_CARRIED) {
                inst->i_flags &= ~INSTANCE_CARRIED;
                continue;
            }
            if (inst->i_flags & INSTANCE_DESTROYED) continue;
            Perform_Event_Object(inst, inst, inst->i_objindex, EventType::PreCreate, 0);
            RunCode(code.preCreate, inst, inst);
            if (inst->i_flags & INSTANCE_DESTROYED) continue;
            Perform_Event_Object(inst, inst, inst->i_objindex, EventType::Create, 0);
            RunCode(code.creation, inst, inst);
            inst->i_flags |= INSTANCE_CREATED;
        }
    }
    Flush();
    ActivationChangeList.count = 0;
    if (newGame) {
        Perform_Event_All(EventType::Other, kOtherGameStart);
        Flush();
    }
    if (firstVisit && g_RunRoom && g_RunRoom->creationCode) RunRoomCreationCode();
    Perform_Event_All(EventType::Other, kOtherRoomStart);
    Flush();
    s_roomStarted = true;
}

void EndRoom(bool gameEnd)
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    g_RoomCameraHooks.roomEnd(room);
    Flush();
    const int32_t request = g_NewRoomRequest;
    g_NewRoomRequest = kRoomRequestNone;
    Perform_Event_All(EventType::Other, kOtherRoomEnd);
    Flush();
    if (gameEnd) {
        // Deactivated instances see the game end as well.
        InstanceActivateAll();
        UpdateActiveLists(room);
        Perform_Event_All(EventType::Other, kOtherGameEnd);
        Flush();
        // The room's destructor cleans up only what ends with the room.
        room->CleanUpPersistentInstances();
        Flush();
    }
    g_NewRoomRequest = request;
    ActivationChangeList.count = 0;
    g_RoomParticleHooks.roomEnd();

    // Persistent instances leave with the game, out of the room's lists.
    s_carried.clear();
    s_carriedLayers.clear();
    for (CInstance* inst = room->activeHead; inst;) {
        CInstance* next = inst->i_next;
        if ((inst->i_flags & (INSTANCE_PERSISTENT | INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == INSTANCE_PERSISTENT) {
            // Off this room's layer, remembering its name for the next room.
            const CLayer* layer = (inst->i_flags & INSTANCE_ON_LAYER) ? GetLayerFromID(&room->layers, inst->i_layer) : nullptr;
            s_carriedLayers.emplace_back(layer && layer->name ? layer->name : "");
            RemoveInstanceFromLayer(&room->layers, inst);
            room->Unlink(inst);
            // A body belongs to the room's world, which is not stepped while
            // another room runs (a persistent room keeps it).
            if (inst->i_physics) g_InstancePhysicsHooks.release(inst);
            s_carried.push_back(inst);
        }
        inst = next;
    }
    Flush();
    ResetInstanceTree();
    EndRoomLayers(&room->layers);

    if (room->persistent) {
        // The rest stays in the room for the next visit, out of every table.
        room->Withdraw();
    } else {
        if (RunningRoomCopy(g_RunRoomIndex) == room) s_running[static_cast<size_t>(g_RunRoomIndex)] = nullptr;
        delete room;
    }
    g_RunRoom = nullptr;
    g_RunRoomIndex = -1;
    ActivationChangeList.count = 0;
}

void SwitchRoom(int32_t index)
{
    const CRoom* def = RoomData(index);
    TraceEvent("SwitchRoom to %s", def && def->name ? def->name : "");
    EndRoom(false);
    StartRoom(index, false);
}

void RoomSwitch_InstallHooks()
{
    g_GameRoomHooks.startFirstRoom = StartFirstRoom;
    g_GameRoomHooks.endGame = EndGameRooms;
    g_GameRoomHooks.step = RunStep;
}

void RoomSwitch_ReplaceRunningCopies(const std::vector<std::pair<int32_t, CRoom*>>& copies, int32_t currentIndex,
                                     CRoom* current)
{
    DeleteRunningCopies();
    ReleaseCarried();
    NotePrepWake();
    s_running.assign(static_cast<size_t>(RoomTableSize() > 0 ? RoomTableSize() : 0), nullptr);
    for (const auto& [index, room] : copies) {
        if (index >= 0 && static_cast<size_t>(index) < s_running.size()) s_running[static_cast<size_t>(index)] = room;
    }
    g_RunRoom = current;
    g_RunRoomIndex = current ? currentIndex : -1;
    RebuildInstanceTree(true, true);
}

void RoomSwitch_FreeAll()
{
    DeleteRunningCopies();
    ReleaseCarried();
    s_roomStarted = false;
}
