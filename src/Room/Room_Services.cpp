#include "Room/Room_Services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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
#include "Platform/MemoryManager.h"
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
} // namespace

// ---------------------------------------------------------------- CRoom

// Takes an instance out of every table and hands it to the collector (or
// frees it at once when no collector container exists).
void ReleaseInstance(CInstance* inst)
{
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


CRoom::~CRoom()
{
    DropInstances();
    MemoryManager::Free(name);
    MemoryManager::Free(caption);
    if (ownsCode) {
        delete creationCode;
        for (RoomInstanceRecord& r : records) {
            delete r.creationCode;
            delete r.preCreateCode;
        }
    }
}

void CRoom::InsertByDepth(CInstance* inst)
{
    CInstance* after = activeTail;
    while (after && inst->i_depth < after->i_sortdepth) after = after->i_prev;
    inst->i_prev = after;
    inst->i_next = after ? after->i_next : activeHead;
    if (inst->i_next) inst->i_next->i_prev = inst; else activeTail = inst;
    if (after) after->i_next = inst; else activeHead = inst;
    inst->i_sortdepth = inst->i_depth;
    ++instanceCount;
}

void CRoom::Unlink(CInstance* inst)
{
    if (inst->i_prev) inst->i_prev->i_next = inst->i_next; else if (activeHead == inst) activeHead = inst->i_next;
    if (inst->i_next) inst->i_next->i_prev = inst->i_prev; else if (activeTail == inst) activeTail = inst->i_prev;
    inst->i_next = inst->i_prev = nullptr;
    --instanceCount;
}

CInstance* CRoom::CreateInstance(int32_t objectIndex, float x, float y, int32_t id)
{
    if (id == 0) id = NextInstanceId();
    CInstance* inst = new CInstance(id, objectIndex, true, x, y);
    // Live instances are roots: their variables keep what they hold alive.
    AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], inst);
    AddToObjectContainer(inst);
    InsertByDepth(inst);
    InstanceHash_Add(inst);
    return inst;
}

void CRoom::RemoveDestroyedInstances()
{
    for (CInstance* inst = activeHead; inst;) {
        CInstance* next = inst->i_next;
        if (inst->i_flags & INSTANCE_DESTROYED) {
            Unlink(inst);
            ReleaseInstance(inst);
        }
        inst = next;
    }
}

void CRoom::DropInstances()
{
    while (activeHead) {
        CInstance* inst = activeHead;
        Unlink(inst);
        ReleaseInstance(inst);
    }
    instanceCount = 0;
}

// ---------------------------------------------------------------- table

bool RoomLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    for (CRoom* r : s_rooms) delete r;
    s_rooms.clear();
    const uint32_t n = view.U32(offset);
    if (n > (length - 4) / 4) ThrowPackageError("chunk ROOM: count %u is larger than the chunk", n);
    s_rooms.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        if (rec == 0) continue;
        view.Check(rec, 22 * 4, "room record");
        CRoom* room = new CRoom();
        s_rooms[i] = room;
        room->ownsCode = true;
        const uint32_t nameOffset = view.U32(rec);
        room->name = Room_CopyText(nameOffset ? view.Text(nameOffset) : "");
        const uint32_t captionOffset = view.U32(rec + 4);
        room->caption = Room_CopyText(captionOffset ? view.Text(captionOffset) : nullptr);
        room->width = view.I32(rec + 8);
        room->height = view.I32(rec + 12);
        room->speed = view.I32(rec + 16);
        room->persistent = view.I32(rec + 20) != 0;
        room->colour = view.I32(rec + 24);
        room->showColour = view.I32(rec + 28) != 0;
        room->creationCode = CodeOf(view.I32(rec + 32));
        room->viewsEnabled = (view.U32(rec + 36) & 1) != 0;
        const uint32_t list = view.U32(rec + 48);
        if (list == 0) continue;
        const uint32_t count = view.U32(list);
        view.CheckArray(list + 4ull, count, 4, "room instance list");
        room->records.reserve(count);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t e = view.U32(list + 4ull + 4ull * k);
            view.Check(e, 48, "room instance entry");
            RoomInstanceRecord r;
            r.x = static_cast<float>(view.I32(e));
            r.y = static_cast<float>(view.I32(e + 4));
            r.objectIndex = view.I32(e + 8);
            r.id = view.I32(e + 12);
            r.creationCode = CodeOf(view.I32(e + 16));
            r.xscale = view.F32(e + 20);
            r.yscale = view.F32(e + 24);
            r.imageSpeed = view.F32(e + 28);
            r.imageIndex = static_cast<float>(view.I32(e + 32));
            r.colour = view.U32(e + 36);
            r.angle = view.F32(e + 40);
            r.preCreateCode = CodeOf(view.I32(e + 44));
            room->records.push_back(r);
        }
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
    const CRoom* r = RoomData(index);
    return r && r->name ? r->name : "<undefined>";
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
    RegisterChunkReader("OBJT", OBJT_Load);
    RegisterChunkReader("SCPT", Script_Load);
    RegisterChunkReader("ROOM", RoomLoad);
    RegisterChunkReader("VARI", VARI_MakeGlobalObject);
    SetBuiltinVariableLists(RegisterInstanceBuiltinVariables, RegisterGlobalBuiltinVariables);
    g_WithCollector = CollectWithInstances;
    g_VMFindInstanceHook = FindInstanceForVM;
    g_EventRoomHooks = EventRoomHooks{RoomRunning, RunRoomPersistent, ActiveHead};
    g_IterationRoomHooks = IterationRoomHooks{ActiveHead, DeactivatedHead};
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
    return true;
}

void MotionGrid_FreeAll() {}

void Room_FreeAll()
{
    RoomSwitch_FreeAll();
    for (CRoom* r : s_rooms) delete r;
    s_rooms.clear();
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

int32_t MPGrid_CountUsed() { return 0; }
