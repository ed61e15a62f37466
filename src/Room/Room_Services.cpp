// The room service's start-up and teardown: the running room, the hooks the
// rooms install for the areas below, the captions and the game values the
// built-in variables read.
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
#include "IO/Run_Settings.h"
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
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Package.h"
#include "Script/Script_Main.h"

char* Room_CopyText(const char* text)
{
    if (!text) return nullptr;
    // The extra byte holds the terminator: "abc" takes 4 bytes, and memcpy copies the zero along
    // with the text.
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

// Self and other are handed back as they are, with no search or liveness test, and may be null;
// any other target is looked up among live instances.
BRObjectBase* FindInstanceForVM(int32_t target, BRObjectBase* self, BRObjectBase* other)
{
    if (target == int32_t(vm::Scope::Self)) return self;
    if (target == int32_t(vm::Scope::Other)) return other;
    return FindFirstLiveInstance(target);
}

bool RoomRunning() { return g_RunRoom != nullptr; }
bool RunRoomPersistent() { return g_RunRoom && g_RunRoom->persistent; }
// Without a running room the head is null, so a walk over the list ends at once.
CInstance* ActiveHead() { return g_RunRoom ? g_RunRoom->activeHead : nullptr; }
CInstance* DeactivatedHead() { return g_RunRoom ? g_RunRoom->deactivatedHead : nullptr; }

// An instance whose object changed goes after the others of its depth in
// the running room's active list (when it is on that list).
void ResortInstance(CInstance* inst)
{
    CRoom* room = g_RunRoom;
    // A null i_prev means either the first instance or one that is not linked at all; comparing
    // with activeHead tells them apart. Unlinking one that is on no list, such as a deactivated
    // instance at the head of its own, would disturb the active list.
    if (!room || (!inst->i_prev && room->activeHead != inst)) return;
    // Even when the depth is unchanged the instance moves, since InsertByDepth places it behind
    // those of equal depth.
    room->Unlink(inst);
    room->InsertByDepth(inst);
}
} // namespace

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
    // The index is read when the hook is called, not now, so a report names the room running at
    // that moment; index -1 gives "<undefined>".
    g_ErrorReportHooks.roomName = [] { return RoomName(g_RunRoomIndex); };
    RoomSwitch_InstallHooks();
}

void Caption_InitDefaults()
{
    s_captionScore = "Score: ";
    s_captionLives = "Lives: ";
    s_captionHealth = "Health: ";
    // Assigning a fresh value restores every game value together, for example score 0, lives -1
    // and health 100.
    g_RoomGame = RoomGameValues{};
}


bool Room_Prepare()
{
    // Both counters hold the last id used, so g_GameHeader must be filled before this runs. With a
    // tile counter of 100, the next tile gets 101.
    g_LastInstanceId = static_cast<int32_t>(g_GameHeader.instanceIdCounter);
    g_LastTileId = static_cast<int32_t>(g_GameHeader.tileIdCounter);
    RoomDraw_Reset();
    return true;
}

void Room_FreeAll()
{
    RoomDraw_Reset();
    // Running copies go before the room table because they share creation code owned by the
    // table's pool. Objects and scripts follow once the rooms and the id table are gone.
    RoomSwitch_FreeAll();
    RoomTable_Free();
    InstanceHashFreeAll();
    Object_FreeAll();
    Script_Free();
    s_stepCounter = 0;
}

// Clears just the pass's texts and counter; rooms, objects and scripts are left to Room_FreeAll.
void ResetPassState()
{
    Run_SetPackageName(nullptr);
    Run_SetWorkingDirectory("");
    s_stepCounter = 0;
}
