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
#include "Room/Room_Switch.h"
#include "Room/Room_Variables.h"
#include "Run/Run_Settings.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_GEN8.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_Load.h"
#include "Runner/Runner_Timing.h"
#include "Script/Script_Main.h"

char* Room_CopyText(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, text, n);
    return copy;
}

CRoom* g_RunRoom = nullptr;
int32_t g_RunRoomIndex = -1;
RoomGameValues g_RoomGame;

namespace {
std::string s_captionScore, s_captionLives, s_captionHealth;
int64_t s_stepCounter = 0;
std::vector<CRoom*> s_rooms;  // templates by index; null for empty slots

CCode* CodeOf(int32_t codeIndex)
{
    return g_Package.hasCode && codeIndex >= 0 ? new CCode(static_cast<uint32_t>(codeIndex), 0) : nullptr;
}

// The global object: a plain struct with a fixed slot per global and
// instance variable of the VARI header, held as a root from then on.
bool VARI_MakeGlobalObject(PackageView& view, uint32_t offset, uint32_t length)
{
    if (g_GlobalObject) return true;
    uint32_t slots = 0;
    if (g_Package.newCodeFormat && length >= 8) slots = std::max(view.U32(offset), view.U32(offset + 4));
    if (slots > view.Size()) ThrowPackageError("chunk VARI: variable counts do not fit the package");
    g_GlobalObject = AllocObject(slots, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], g_GlobalObject);
    // Live instances hang off the root container, so the step's collections keep them.
    if (!g_ObjectContainer) {
        g_ObjectContainer = new GCObjectContainer();
        AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], g_ObjectContainer);
    }
    return true;
}

BRObjectBase* FindInstanceForVM(int32_t target, BRObjectBase* self, BRObjectBase* other)
{
    if (target == int32_t(vm::Scope::Self)) return self;
    if (target == int32_t(vm::Scope::Other)) return other;
    return FindFirstLiveInstance(target);
}

bool RoomRunning() { return g_RunRoom != nullptr; }
bool RunRoomPersistent() { return g_RunRoom && g_RunRoom->persistent; }
CInstance* ActiveHead() { return g_RunRoom ? g_RunRoom->activeHead : nullptr; }
CInstance* DeactivatedHead() { return g_RunRoom ? g_RunRoom->deactivatedHead : nullptr; }

// An instance whose object changed goes after the others of its depth in
// the running room's active list (when it is on that list).
void ResortInstance(CInstance* inst)
{
    CRoom* room = g_RunRoom;
    if (!room || (!inst->i_prev && room->activeHead != inst)) return;
    room->Unlink(inst);
    room->InsertByDepth(inst);
}
} // namespace

// ---------------------------------------------------------------- CRoom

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
        try {
            for (CInstance* inst = activeHead; inst; inst = inst->i_next) {
                if (inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)) continue;
                Perform_Event(inst, inst, EventType::CleanUp, 0);
            }
        } catch (const BRQVLException& e) {
            ReportUnhandledException(e);
        }
        g_RunRoom = previous;
    }
    // The running room itself going leaves none running, not a freed one.
    if (g_RunRoom == this) g_RunRoom = nullptr;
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
            CInstance* inst = CreateInstance(r.objectIndex, r.x, r.y, id);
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
    return inst;
}

void CRoom::RemoveInstance(CInstance* inst, bool fromContainer)
{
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
        if (inst->i_flags & INSTANCE_PERSISTENT) Perform_Event(inst, inst, EventType::CleanUp, 0);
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

// ---------------------------------------------------------------- table

int32_t TruncateToInt(float f)
{
    return f > -2147483648.0f && f < 2147483648.0f ? static_cast<int32_t>(f) : 0;
}

namespace {
// Code units of room and instance records, owned here for the whole run.
std::vector<CCode*> s_roomCodes;
std::vector<std::string> s_names;  // parallel to s_rooms

CCode* PooledCode(int32_t codeIndex)
{
    CCode* code = CodeOf(codeIndex);
    if (code) s_roomCodes.push_back(code);
    return code;
}

void FreeTable()
{
    for (CRoom* r : s_rooms) delete r;
    s_rooms.clear();
    s_names.clear();
    for (CCode* c : s_roomCodes) delete c;
    s_roomCodes.clear();
}

// A list of a room record: a count and that many u32 words, inside the package.
uint32_t ListCount(PackageView& view, uint32_t list, const char* what)
{
    if (list == 0) return 0;
    view.Check(list, 4, what);
    const uint32_t count = view.U32(list);
    view.CheckArray(list + 4ull, count, 4, what);
    return count;
}

uint32_t ListEntry(PackageView& view, uint32_t list, uint32_t k, uint32_t size, const char* what)
{
    const uint32_t e = view.U32(list + 4ull + 4ull * k);
    view.Check(e, size, what);
    return e;
}

void LoadRoomRecord(CRoom* room, PackageView& view, uint32_t rec, uint32_t slot)
{
    view.Check(rec, 22 * 4, "room record");
    const int32_t flags = view.I32(rec + 36);
    if (flags >= kRoomFlagsLayers) view.Check(rec, (flags >= kRoomFlagsSequences ? 24 : 23) * 4, "room record");
    room->hasRecord = true;
    room->flags = flags;
    const uint32_t nameOffset = view.U32(rec);
    if (nameOffset == 0) ThrowPackageError("chunk ROOM: room %u has no name", slot);
    room->name = Room_CopyText(view.Text(nameOffset));
    const uint32_t captionOffset = view.U32(rec + 4);
    room->caption = Room_CopyText(captionOffset ? view.Text(captionOffset) : nullptr);
    room->width = view.I32(rec + 8);
    room->height = view.I32(rec + 12);
    room->speed = view.I32(rec + 16);
    room->persistent = view.I32(rec + 20) != 0;
    room->colour = view.I32(rec + 24);
    room->showColour = view.I32(rec + 28) != 0;
    room->creationCode = PooledCode(view.I32(rec + 32));
    room->viewsEnabled = (flags & kRoomFlagViews) != 0;
    room->clearWithWindowColour = (flags & kRoomFlagClearWindowColour) != 0;
    room->clearDisplayBuffer = (flags & kRoomFlagKeepDisplayBuffer) == 0;
    if (g_Package.bytecodeVersion >= 6) {
        room->physicsEnabled = view.I32(rec + 56) != 0;
        room->gravityX = TruncateToInt(view.F32(rec + 76));
        room->gravityY = TruncateToInt(view.F32(rec + 80));
        room->pixelsToMetres = view.F32(rec + 84);
    }

    // The room has eight slots of each: a longer list is a damaged record.
    const uint32_t bgList = view.U32(rec + 40);
    const uint32_t bgCount = ListCount(view, bgList, "room background list");
    if (bgCount > kRoomSlots) ThrowPackageError("chunk ROOM: room %u has %u backgrounds, more than %d", slot, bgCount, kRoomSlots);
    for (uint32_t k = 0; k < bgCount; ++k) {
        const uint32_t e = ListEntry(view, bgList, k, 40, "room background entry");
        RoomBackground& b = room->backgrounds[k];
        b.visible = view.I32(e) != 0;
        b.foreground = view.I32(e + 4) != 0;
        b.index = view.I32(e + 8);
        b.x = static_cast<float>(view.I32(e + 12));
        b.y = static_cast<float>(view.I32(e + 16));
        b.tileH = view.I32(e + 20) != 0;
        b.tileV = view.I32(e + 24) != 0;
        b.hspeed = static_cast<float>(view.I32(e + 28));
        b.vspeed = static_cast<float>(view.I32(e + 32));
        b.blend = 0xFFFFFF;
        b.alpha = 1;
        // A stretched slot covers the room; a missing background keeps 1.0.
        TileSetArt art;
        if (view.I32(e + 36) != 0 && Room_FindTileSet(b.index, &art)) {
            if (art.width > 0) b.xscale = static_cast<float>(room->width) / static_cast<float>(art.width);
            if (art.height > 0) b.yscale = static_cast<float>(room->height) / static_cast<float>(art.height);
        }
    }
    const uint32_t viewList = view.U32(rec + 44);
    const uint32_t viewCount = ListCount(view, viewList, "room view list");
    if (viewCount > kRoomSlots) ThrowPackageError("chunk ROOM: room %u has %u views, more than %d", slot, viewCount, kRoomSlots);
    for (uint32_t k = 0; k < viewCount; ++k) {
        const uint32_t e = ListEntry(view, viewList, k, 56, "room view entry");
        RoomView& v = room->views[k];
        v.visible = view.I32(e) != 0;
        v.xview = static_cast<float>(view.I32(e + 4));
        v.yview = static_cast<float>(view.I32(e + 8));
        v.wview = static_cast<float>(view.I32(e + 12));
        v.hview = static_cast<float>(view.I32(e + 16));
        v.xport = view.I32(e + 20);
        v.yport = view.I32(e + 24);
        v.wport = view.I32(e + 28);
        v.hport = view.I32(e + 32);
        v.angle = 0;
        v.hborder = view.I32(e + 36);
        v.vborder = view.I32(e + 40);
        v.hspeed = view.I32(e + 44);
        v.vspeed = view.I32(e + 48);
        v.object = view.I32(e + 52);
        v.camera = g_RoomCameraHooks.fromViewRecord(v);
    }

    const uint32_t instList = view.U32(rec + 48);
    const uint32_t instCount = ListCount(view, instList, "room instance list");
    room->records.reserve(instCount);
    for (uint32_t k = 0; k < instCount; ++k) {
        const uint32_t e = ListEntry(view, instList, k, 48, "room instance entry");
        RoomInstanceRecord r;
        r.x = static_cast<float>(view.I32(e));
        r.y = static_cast<float>(view.I32(e + 4));
        r.objectIndex = view.I32(e + 8);
        r.id = view.I32(e + 12);
        r.creationCode = PooledCode(view.I32(e + 16));
        r.xscale = view.F32(e + 20);
        r.yscale = view.F32(e + 24);
        r.imageSpeed = view.F32(e + 28);
        r.imageIndex = static_cast<float>(view.I32(e + 32));
        r.colour = view.U32(e + 36);
        r.angle = view.F32(e + 40);
        r.preCreateCode = PooledCode(view.I32(e + 44));
        room->records.push_back(r);
    }

    const uint32_t tileList = view.U32(rec + 52);
    const uint32_t tileCount = ListCount(view, tileList, "room tile list");
    room->tileRecords.reserve(tileCount);
    for (uint32_t k = 0; k < tileCount; ++k) {
        const uint32_t e = ListEntry(view, tileList, k, 48, "room tile entry");
        RoomTileRecord t;
        t.x = view.I32(e);
        t.y = view.I32(e + 4);
        t.background = view.I32(e + 8);
        t.left = view.I32(e + 12);
        t.top = view.I32(e + 16);
        t.width = view.I32(e + 20);
        t.height = view.I32(e + 24);
        t.depth = view.I32(e + 28);
        t.id = view.I32(e + 32);
        t.xscale = view.F32(e + 36);
        t.yscale = view.F32(e + 40);
        t.colour = view.U32(e + 44);
        room->tileRecords.push_back(t);
    }

    // Layer records are built into layers by the layer model; here their
    // list is checked and kept. The sequence list holds values.
    if (flags >= kRoomFlagsLayers) {
        const uint32_t layerList = view.U32(rec + 88);
        const uint32_t layerCount = ListCount(view, layerList, "room layer list");
        room->layerRecords.reserve(layerCount);
        for (uint32_t k = 0; k < layerCount; ++k) room->layerRecords.push_back(ListEntry(view, layerList, k, 4, "room layer record"));
        BuildRoomLayers(&room->layers, view, room->layerRecords.data(), layerCount);
    }
    if (flags >= kRoomFlagsSequences) {
        const uint32_t seqList = view.U32(rec + 92);
        const uint32_t seqCount = ListCount(view, seqList, "room sequence list");
        for (uint32_t k = 0; k < seqCount; ++k) room->sequences.push_back(view.I32(seqList + 4ull + 4ull * k));
    }
}
} // namespace

bool RoomLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    FreeTable();
    if (length < 4) ThrowPackageError("chunk ROOM: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    if (n > (length - 4) / 4) ThrowPackageError("chunk ROOM: count %u is larger than the chunk", n);
    s_rooms.assign(n, nullptr);
    s_names.assign(n, std::string());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        if (rec == 0) continue;
        CRoom* room = new CRoom();
        s_rooms[i] = room;
        LoadRoomRecord(room, view, rec, i);
        s_names[i] = room->name;
    }
    return true;
}

int32_t RoomTableSize() { return static_cast<int32_t>(s_rooms.size()); }
bool RoomExists(int32_t index) { return RoomData(index) != nullptr; }

CRoom* RoomData(int32_t index)
{
    return index >= 0 && index < RoomTableSize() ? s_rooms[static_cast<size_t>(index)] : nullptr;
}

const char* RoomName(int32_t index)
{
    return RoomExists(index) ? s_names[static_cast<size_t>(index)].c_str() : "<undefined>";
}

int32_t RoomFind(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < RoomTableSize(); ++i) {
        if (RoomExists(i) && s_names[static_cast<size_t>(i)] == name) return i;
    }
    return -1;
}

int32_t RoomCount()
{
    int32_t n = 0;
    for (CRoom* r : s_rooms) n += r != nullptr;
    return n;
}

namespace {
int32_t RoomOrderEntry(uint32_t k)
{
    const PackageView& v = g_Package.view;
    const uint64_t at = g_GameHeader.roomOrderOffset + 4ull * k;
    return v.Contains(at, 4) ? static_cast<int32_t>(v.U32(at)) : -1;
}
} // namespace

int32_t RoomFirst() { return g_GameHeader.roomOrderCount ? RoomOrderEntry(0) : -1; }
int32_t RoomLast() { return g_GameHeader.roomOrderCount ? RoomOrderEntry(g_GameHeader.roomOrderCount - 1) : -1; }

int32_t RoomPrevious(int32_t room)
{
    const uint32_t n = g_GameHeader.roomOrderCount;
    if (n < 2) return -1;
    for (uint32_t p = 1; p < n; ++p) {
        if (RoomOrderEntry(p) == room) return RoomOrderEntry(p - 1);
    }
    return -1;
}

int32_t RoomNext(int32_t room)
{
    const uint32_t n = g_GameHeader.roomOrderCount;
    if (n < 2) return -1;
    for (uint32_t p = n - 1; p-- > 0;) {
        if (RoomOrderEntry(p) == room) return RoomOrderEntry(p + 1);
    }
    return -1;
}

namespace {
int32_t AppendRoom(CRoom* room)
{
    const int32_t index = static_cast<int32_t>(s_rooms.size());
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", index);
    s_names.emplace_back(name);
    room->name = Room_CopyText(name);
    s_rooms.push_back(room);
    return index;
}
} // namespace

int32_t RoomAdd()
{
    CRoom* room = new CRoom();
    room->hasRecord = true;  // an empty record: no instances, no tiles
    return AppendRoom(room);
}

int32_t RoomDuplicate(int32_t index)
{
    const CRoom* source = RoomData(index);
    if (!source) return -1;
    CRoom* room = new CRoom();
    room->Assign(source, false, false);
    return AppendRoom(room);
}

bool RoomAssign(int32_t destination, int32_t source)
{
    const CRoom* from = RoomData(source);
    if (!from || !RoomExists(destination)) return false;
    // The slot's template is replaced by a copy of the records; instances
    // are made when the room is entered, as for any template.
    CRoom* room = new CRoom();
    room->Assign(from, false, false);
    room->name = Room_CopyText(s_names[static_cast<size_t>(destination)].c_str());
    CRoom*& slot = s_rooms[static_cast<size_t>(destination)];
    delete slot;
    slot = room;
    return true;
}

void RoomGoto(int32_t index)
{
    g_NewRoomRequest = index;
    g_RoomGame.transitionKind = 0;
    if (!RoomExists(index)) {
        g_NewRoomRequest = kRoomRequestQuit;
        RaiseError("Unexisting room number: %d", index);
    }
}

// ---------------------------------------------------------------- start and end

// ---------------------------------------------------------------- services

void Room_InstallServices()
{
    RegisterChunkReader("ROOM", RoomLoad);
    Collision_Install();
    Layers_Install();
    RegisterChunkReader("VARI", VARI_MakeGlobalObject);
    SetBuiltinVariableLists(RegisterInstanceBuiltinVariables, RegisterGlobalBuiltinVariables);
    g_WithCollector = CollectWithInstances;
    g_VMHooks.findInstance = FindInstanceForVM;
    g_EventRoomHooks = EventRoomHooks{RoomRunning, RunRoomPersistent, ActiveHead};
    g_IterationRoomHooks = IterationRoomHooks{ActiveHead, DeactivatedHead};
    g_InstanceRoomHooks.resort = ResortInstance;
    g_ErrorReportHooks.roomName = [] { return RoomName(g_RunRoomIndex); };
    RoomSwitch_InstallHooks();
}

void Caption_InitDefaults()
{
    s_captionScore = "Score: ";
    s_captionLives = "Lives: ";
    s_captionHealth = "Health: ";
    g_RoomGame = RoomGameValues{};
}


bool Room_Prepare()
{
    g_LastInstanceId = static_cast<int32_t>(g_GameHeader.instanceIdCounter);
    g_LastTileId = static_cast<int32_t>(g_GameHeader.tileIdCounter);
    RoomDraw_Reset();
    return true;
}

void Room_FreeAll()
{
    RoomDraw_Reset();
    RoomSwitch_FreeAll();
    FreeTable();
    InstanceHashFreeAll();
    Object_FreeAll();
    Script_Free();
    s_stepCounter = 0;
}

void ResetPassState()
{
    Run_SetPackageName(nullptr);
    Run_SetWorkingDirectory("");
    s_stepCounter = 0;
}

int32_t RoomCountUsed()
{
    int32_t n = 0;
    for (int32_t i = 0; i < RoomTableSize(); ++i) n += RoomExists(i) ? 1 : 0;
    return n;
}

