// CRoom: a room's settings, its instance lists (the active list ordered by
// depth, the deactivated list) and the records it is built from, with the
// copy that makes the running room from its template.
#include "Room/Room_Services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/VM_Format.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Code/VM_With.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Variable_Instance.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Collision.h"
#include "Room/Room_Draw.h"
#include "Room/Room_DrawElements.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_PhysicsHooks.h"
#include "Room/Room_Switch.h"
#include "Room/Room_Variables.h"
#include "Run/Run_GameHeader.h"
#include "Script/Script_Main.h"

// Takes an instance out of every table and hands it to the collector (or
// frees it at once when no collector container exists).
void ReleaseInstance(CInstance* inst)
{
    // Here, on the main thread: the collector may free the instance later on its own.
    RemoveInstanceFromTree(inst);
    InstanceHash_Remove(inst);
    if (inst->i_object) inst->i_object->RemoveInstance(inst);
    inst->i_object = nullptr;
    RemoveFromDeferredLists(inst);
    RemoveFromRememberedSets(inst);
    if (g_ObjectContainer) {
        RemoveFromObjectContainer(inst);
    } else {
        FreeObject(inst, false);
    }
}

CRoom::CRoom() { Clear(); }

CRoom::~CRoom()
{
    // Instances that end with the room (not destroyed, deactivated or
    // persistent) run their clean-up event first, with the room current.
    if (g_GameHeader.newerFormat && activeHead) {
        CRoom* const previous = g_RunRoom;
        g_RunRoom = this;
        // What the clean-ups make joins the list walked: it is left out, or
        // a clean-up that makes another of its object would never let the
        // walk end. It goes with the room.
        const int64_t pass = g_EventPassCounter++;
        try {
            for (CInstance* inst = activeHead; inst; inst = inst->i_next) {
                if (!inst->PassGateOpen(pass) || (inst->i_flags & INSTANCE_PERSISTENT)) continue;
                // Its end is under way: a destroy asked for in the event
                // does not run the clean-up a second time.
                inst->i_flags |= INSTANCE_DESTROY_IN_PROGRESS;
                Perform_Event(inst, inst, EventType::CleanUp, 0);
            }
        } catch (const BRQVLException& e) {
            ReportUnhandledException(e);
        }
        g_RunRoom = previous;
    }
    // The running room itself going leaves none running, not a freed one.
    if (g_RunRoom == this) g_RunRoom = nullptr;
    // The world takes its bodies from the instances before they go.
    if (physicsWorld) g_RoomPhysicsHooks.destroyWorld(this);
    DropInstances();
    MemoryManager::Free(name);
    MemoryManager::Free(caption);
}

void CRoom::Clear()
{
    MemoryManager::Free(caption);
    caption = nullptr;
    speed = 30;
    width = 640;
    height = 480;
    persistent = false;
    colour = 0xC0C0C0;
    showColour = true;
    physicsEnabled = false;
    if (physicsWorld) g_RoomPhysicsHooks.destroyWorld(this);
    for (RoomBackground& b : backgrounds) b = RoomBackground{};
    for (RoomView& v : views) {
        const int32_t surface = v.surfaceId;
        v = RoomView{};
        v.surfaceId = surface;
    }
    viewsEnabled = clearWithWindowColour = clearDisplayBuffer = false;
    flags = 0;
    hasRecord = false;
    records.clear();
    tileRecords.clear();
    layerRecords.clear();
    sequences.clear();
    DropInstances();
    newInstanceIds.clear();
    newInstanceCodes.clear();
    tiles.clear();
    lastTileIndex = -1;
    sequenceElementIds.clear();
}

namespace {
RoomTile TileFromRecord(const RoomTileRecord& r)
{
    RoomTile t;
    t.x = static_cast<float>(r.x);
    t.y = static_cast<float>(r.y);
    t.background = r.background;
    t.left = r.left;
    t.top = r.top;
    t.width = r.width;
    t.height = r.height;
    t.depth = static_cast<float>(r.depth);
    t.id = r.id;
    t.xscale = r.xscale;
    t.yscale = r.yscale;
    t.blend = static_cast<int32_t>(r.colour & 0xFFFFFF);
    t.alpha = static_cast<float>((r.colour >> 24) / 255.0);
    t.visible = true;
    return t;
}
} // namespace

namespace {
// Set while Assign places its records: their bodies wait for the record's
// angle and scale.
bool s_placingRecords = false;
} // namespace

void CRoom::Assign(const CRoom* source, bool resetFirst, bool createInstances, bool (*skipId)(int32_t))
{
    if (resetFirst) Clear();
    if (!source) return;
    MemoryManager::Free(caption);
    caption = Room_CopyText(source->caption);
    width = source->width;
    height = source->height;
    speed = source->speed;
    persistent = source->persistent;
    colour = source->colour;
    showColour = source->showColour;
    creationCode = source->creationCode;
    physicsEnabled = source->physicsEnabled;
    gravityX = source->gravityX;
    gravityY = source->gravityY;
    pixelsToMetres = source->pixelsToMetres;
    for (int i = 0; i < kRoomSlots; ++i) backgrounds[i] = source->backgrounds[i];
    viewsEnabled = source->viewsEnabled;
    clearWithWindowColour = source->clearWithWindowColour;
    clearDisplayBuffer = source->clearDisplayBuffer;
    for (int i = 0; i < kRoomSlots; ++i) {
        const int32_t surface = views[i].surfaceId;
        views[i] = source->views[i];
        views[i].surfaceId = surface;
        views[i].camera = g_RoomCameraHooks.clone(source->views[i].camera, createInstances);
    }
    flags = source->flags;
    CopyRoomLayers(&layers, &source->layers);
    // Records are private copies: a later change to the source's records
    // (room_instance_add) never reaches a list this room still reads.
    hasRecord = source->hasRecord;
    records = source->records;
    tileRecords = source->tileRecords;
    layerRecords = source->layerRecords;
    sequences = source->sequences;

    if (createInstances && physicsEnabled && !physicsWorld) g_RoomPhysicsHooks.createWorld(this);
    if (createInstances && source->hasRecord) {
        tiles.clear();
        tiles.reserve(source->tileRecords.size());
        for (const RoomTileRecord& r : source->tileRecords) tiles.push_back(TileFromRecord(r));
        newInstanceIds.clear();
        newInstanceCodes.clear();
        newInstanceIds.reserve(source->records.size());
        newInstanceCodes.reserve(source->records.size());
        for (const RoomInstanceRecord& r : source->records) {
            if (r.objectIndex < 0) continue;
            if (skipId && skipId(r.id)) continue;
            const int32_t id = r.id > 0 ? r.id : NextInstanceId();
            s_placingRecords = true;
            CInstance* inst = CreateInstance(r.objectIndex, r.x, r.y, id);
            s_placingRecords = false;
            inst->i_imagescalex = r.xscale;
            inst->i_imagescaley = r.yscale;
            inst->i_imagespeed = r.imageSpeed;
            inst->i_imageindex = r.imageIndex;
            inst->i_imageblend = static_cast<int32_t>(r.colour & 0xFFFFFF);
            inst->i_imagealpha = static_cast<float>((r.colour >> 24) / 255.0);
            inst->i_imageangle = r.angle;
            if (r.xscale == 1 && r.yscale == 1 && inst->i_imageblend == 0xFFFFFF && r.angle == 0 && inst->i_imagealpha == 1) {
                inst->i_flags |= INSTANCE_SIMPLE_TRANSFORM;
            }
            // The body takes the record's angle and scale.
            if (physicsWorld && inst->i_object && inst->i_object->usesPhysics) g_RoomPhysicsHooks.instanceBody(this, inst);
            newInstanceIds.push_back(id);
            newInstanceCodes.push_back({r.creationCode, r.preCreateCode});
        }
    } else if (!createInstances) {
        tiles = source->tiles;
    }
}

void CRoom::InsertByDepth(CInstance* inst)
{
    // The list is ordered by sort depth, so the place is right after the
    // last instance of the greatest sort depth not above the new depth.
    // A NaN key would break the map's ordering and could leave a freed
    // instance in it; NaN compares as not below anything, so it goes last.
    const float depth = std::isnan(inst->i_depth) ? std::numeric_limits<float>::infinity() : inst->i_depth;
    CInstance* after = nullptr;
    auto it = m_lastOfDepth.upper_bound(depth);
    if (it != m_lastOfDepth.begin()) after = std::prev(it)->second;
    inst->i_prev = after;
    inst->i_next = after ? after->i_next : activeHead;
    if (inst->i_next) inst->i_next->i_prev = inst; else activeTail = inst;
    if (after) after->i_next = inst; else activeHead = inst;
    inst->i_sortdepth = depth;
    m_lastOfDepth[depth] = inst;
    ++instanceCount;
    NoteMotionWake();
    NotePrepWake();
}

void CRoom::Unlink(CInstance* inst)
{
    auto it = m_lastOfDepth.find(inst->i_sortdepth);
    if (it != m_lastOfDepth.end() && it->second == inst) {
        if (inst->i_prev && inst->i_prev->i_sortdepth == inst->i_sortdepth) {
            it->second = inst->i_prev;
        } else {
            m_lastOfDepth.erase(it);
        }
    }
    if (inst->i_prev) inst->i_prev->i_next = inst->i_next; else if (activeHead == inst) activeHead = inst->i_next;
    if (inst->i_next) inst->i_next->i_prev = inst->i_prev; else if (activeTail == inst) activeTail = inst->i_prev;
    inst->i_next = inst->i_prev = nullptr;
    --instanceCount;
}

void CRoom::AppendDeactivated(CInstance* inst)
{
    inst->i_prev = deactivatedTail;
    inst->i_next = nullptr;
    if (deactivatedTail) deactivatedTail->i_next = inst; else deactivatedHead = inst;
    deactivatedTail = inst;
    inst->i_flags |= INSTANCE_IN_DEACTIVATED_LIST;
    ++deactivatedCount;
}

void CRoom::UnlinkDeactivated(CInstance* inst)
{
    if (inst->i_prev) inst->i_prev->i_next = inst->i_next; else deactivatedHead = inst->i_next;
    if (inst->i_next) inst->i_next->i_prev = inst->i_prev; else deactivatedTail = inst->i_prev;
    inst->i_next = inst->i_prev = nullptr;
    inst->i_flags &= ~INSTANCE_IN_DEACTIVATED_LIST;
    --deactivatedCount;
}

namespace {
CInstance* NewInstance(int32_t id, int32_t objectIndex, float x, float y)
{
    if (id == 0) id = NextInstanceId();
    CInstance* inst = new CInstance(id, objectIndex, true, x, y);
    // Live instances are roots: their variables keep what they hold alive.
    AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], inst);
    AddToObjectContainer(inst);
    return inst;
}
} // namespace

CInstance* CRoom::CreateInstance(int32_t objectIndex, float x, float y, int32_t id)
{
    CInstance* inst = NewInstance(id, objectIndex, x, y);
    InsertByDepth(inst);
    InstanceHash_Add(inst);
    // Rooms being built put their instances on layers when they start.
    if (this == g_RunRoom) {
        AddInstanceToLayer(&layers, inst);
        AddInstanceToTree(inst);
    }
    if (physicsWorld && !s_placingRecords && inst->i_object && inst->i_object->usesPhysics) g_RoomPhysicsHooks.instanceBody(this, inst);
    return inst;
}

CInstance* CRoom::CreateInstanceDepth(float depth, int32_t objectIndex, float x, float y, int32_t layer)
{
    CInstance* inst = NewInstance(0, objectIndex, x, y);
    inst->i_depth = depth;
    inst->i_layer = layer;
    InsertByDepth(inst);
    InstanceHash_Add(inst);
    if (this == g_RunRoom) {
        AddInstanceToLayer(&layers, inst);
        AddInstanceToTree(inst);
    }
    if (physicsWorld && inst->i_object && inst->i_object->usesPhysics) g_RoomPhysicsHooks.instanceBody(this, inst);
    return inst;
}

void CRoom::RemoveInstance(CInstance* inst, bool fromContainer)
{
    if (inst->i_physics) g_InstancePhysicsHooks.release(inst);
    RemoveInstanceFromTree(inst);
    RemoveInstanceFromLayer(&layers, inst);
    if (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) UnlinkDeactivated(inst); else Unlink(inst);
    if (fromContainer) {
        ReleaseInstance(inst);
        return;
    }
    InstanceHash_Remove(inst);
    if (inst->i_object) inst->i_object->RemoveInstance(inst);
    RemoveFromDeferredLists(inst);
}

void CRoom::DetachInstance(CInstance* inst)
{
    CObject* const object = inst->i_object;
    RemoveInstance(inst, false);
    inst->i_object = object;
}

void CRoom::AddSequenceElementId(int32_t id) { sequenceElementIds.push_back(id); }

void CRoom::RemoveSequenceElementId(int32_t id)
{
    auto it = std::find(sequenceElementIds.begin(), sequenceElementIds.end(), id);
    if (it == sequenceElementIds.end()) return;
    *it = sequenceElementIds.back();
    sequenceElementIds.pop_back();
}

void CRoom::DumpActiveList() const
{
    g_LogConsole.Output("Dump active list\n");
    int lines = 0;
    for (const CInstance* inst = activeHead; inst && lines < 1000; inst = inst->i_next, ++lines) {
        const char* name = inst->i_object && inst->i_object->name ? inst->i_object->name : "";
        g_LogConsole.Output("0x%p\t%f\t%s\n", static_cast<const void*>(inst), static_cast<double>(inst->i_depth), name);
    }
}

void CRoom::RemoveFromLists(CInstance* inst)
{
    if (!inst) return;
    if (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) {
        UnlinkDeactivated(inst);
    } else if (inst->i_prev || activeHead == inst) {
        Unlink(inst);
    } else {
        return;
    }
    ReleaseInstance(inst);
}

void CRoom::RemoveDestroyedInstances()
{
    // Taken in list order first: with many of them the tree is dropped before
    // and rebuilt once after, which costs less than taking each one out.
    static std::vector<CInstance*> s_destroyed;
    s_destroyed.clear();
    // Cleared first: what the removals below destroy is swept next time.
    if (this == g_RunRoom) g_InstancesDestroyed = false;
    for (CInstance* list : {activeHead, deactivatedHead}) {
        for (CInstance* inst = list; inst; inst = inst->i_next) {
            if (inst->i_flags & INSTANCE_DESTROYED) s_destroyed.push_back(inst);
        }
    }
    const bool rebuild = s_destroyed.size() > kTreeRebuildRemovals && this == g_RunRoom;
    if (rebuild) DropInstanceTree();
    for (CInstance* inst : s_destroyed) RemoveInstance(inst, true);
    s_destroyed.clear();
    if (rebuild) RebuildInstanceTree(false);
}

void CRoom::UpdateActiveLists()
{
    for (CInstance* inst = deactivatedHead; inst;) {
        CInstance* next = inst->i_next;
        if (!(inst->i_flags & INSTANCE_DEACTIVATED)) {
            UnlinkDeactivated(inst);
            InsertByDepth(inst);
            // With its object change pending, the relink that follows adds it.
            if (inst->i_object && !(inst->i_flags & INSTANCE_OBJECT_CHANGED)) inst->i_object->AddInstance(inst);
            UpdateInstanceElementOrder(&layers, inst);
        }
        inst = next;
    }
    // Only instances that were active before this call can be moved here:
    // the tail taken now bounds the walk.
    for (CInstance* inst = activeHead; inst;) {
        CInstance* next = inst->i_next;
        if (inst->i_flags & INSTANCE_DEACTIVATED) {
            Unlink(inst);
            AppendDeactivated(inst);
            if (inst->i_object) inst->i_object->RemoveInstance(inst);
            UpdateInstanceElementOrder(&layers, inst);
        }
        inst = next;
    }
}

void CRoom::CleanUpPersistentInstances()
{
    for (CInstance* inst = activeHead; inst;) {
        CInstance* next = inst->i_next;
        if (inst->i_flags & INSTANCE_PERSISTENT) {
            inst->i_flags |= INSTANCE_DESTROY_IN_PROGRESS;
            Perform_Event(inst, inst, EventType::CleanUp, 0);
        }
        inst = next;
    }
}

void CRoom::Withdraw()
{
    for (CInstance* inst = activeHead; inst; inst = inst->i_next) {
        if (inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        if (inst->i_object) inst->i_object->RemoveInstance(inst);
        InstanceHash_Remove(inst);
        IdlePrep(inst);
    }
    // Deactivated instances leave the id table as well: nothing outside the
    // room may reach them (and activate them) while the room is not running.
    for (CInstance* inst = deactivatedHead; inst; inst = inst->i_next) InstanceHash_Remove(inst);
}

void CRoom::Restore()
{
    for (CInstance* inst = activeHead; inst; inst = inst->i_next) {
        if (inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        if (inst->i_object) inst->i_object->AddInstance(inst);
        InstanceHash_Add(inst);
        inst->i_flags &= ~INSTANCE_IN_TREE;
        StartPrep(inst);
    }
    for (CInstance* inst = deactivatedHead; inst; inst = inst->i_next) {
        InstanceHash_Add(inst);
        inst->i_flags &= ~INSTANCE_IN_TREE;
    }
}

void CRoom::DropInstances()
{
    while (activeHead) RemoveInstance(activeHead, true);
    while (deactivatedHead) RemoveInstance(deactivatedHead, true);
    instanceCount = 0;
    deactivatedCount = 0;
    activeTail = deactivatedTail = nullptr;
    m_lastOfDepth.clear();
}

int32_t CRoom::AddInstanceRecord(int32_t objectIndex, double x, double y)
{
    RoomInstanceRecord r;
    r.x = static_cast<float>(static_cast<int32_t>(x));
    r.y = static_cast<float>(static_cast<int32_t>(y));
    r.objectIndex = objectIndex;
    r.id = NextInstanceId();
    // A record added at run time runs no code unit of its own.
    records.push_back(r);
    hasRecord = true;
    return r.id;
}
