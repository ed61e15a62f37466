// Instance and room commands: creating, copying, changing and destroying
// instances of the running room, the room requests, and game end (with the
// package's game-end code) and restart.
// Room changes are only requested here; the frame carries them out.
#pragma once
#include <atomic>
#include <cstdint>

class BRObjectBase;
class CInstance;

// What creation needs of the layers (installed by the layer service). The
// default knows no layer, so the layer forms of creation find none.
struct CommandLayerHooks {
    // The depth of the layer with that id or name (no case); false when none.
    bool (*fromId)(int32_t id, float* depth) = [](int32_t, float*) { return false; };
    bool (*fromName)(const char* name, int32_t* id, float* depth) = [](const char*, int32_t*, float*) { return false; };
};
extern CommandLayerHooks g_CommandLayerHooks;

// Creation in the running room, with pre-create and create run when asked.
// An object that does not exist raises "Creating instance for non-existing
// object: N". Null when nothing was made (no room, no object, no layer; the
// errors may return when suppressed). A variables struct (or null) is kept
// by the instance, which its events can then read. A throw out of the events
// goes on to the caller, the instance made all the same.
CInstance* InstanceCreateDepth(int32_t object, float depth, bool runEvents, float x, float y,
                               BRObjectBase* variables = nullptr);
CInstance* InstanceCreateLayerId(int32_t object, int32_t layer, bool runEvents, float x, float y,
                                 BRObjectBase* variables = nullptr);
CInstance* InstanceCreateLayerName(int32_t object, const char* layer, bool runEvents, float x, float y,
                                   BRObjectBase* variables = nullptr);
// A copy of self (variables, position) with a new id; its creation events
// when perf. Null with no room or when self is no instance.
CInstance* InstanceCopy(BRObjectBase* self, bool perf);

// Destroy and clean-up events (once, however often asked), then the
// destroyed flag. Raises "not an instance" for anything else. A throw out of
// the events is reported as unhandled here; from a script's instance_destroy
// it goes on to the script (destroyed all the same).
void InstanceDestroy(BRObjectBase* obj);
void InstanceDestroyFromScript(BRObjectBase* obj);
// Every live instance the target selects; without events only clean-up runs.
void DestroySelectedInstances(BRObjectBase* self, BRObjectBase* other, int32_t target, bool runEvents);
// Into another object; with events the old one's destroy and clean-up and
// the new one's pre-create and create run around the change.
void InstanceChange(BRObjectBase* obj, int32_t object, bool runEvents);
void PositionDestroy(float x, float y);
void PositionChange(int32_t object, bool runEvents, float x, float y);

// Room requests; the errors name the room or the end of the room order.
void RoomGotoPrevious();
void RoomGotoNext();
void RoomRestart();
// The room before or after one in the room order; -1 when the room does not
// exist or is the first (last) one.
int32_t RoomPreviousOf(int32_t room);
int32_t RoomNextOf(int32_t room);

// Set by the remote debugger's restart command and cleared when that restart
// is processed; the debugger may set it from its own thread.
extern std::atomic<bool> g_DebuggerRestartPending;
// Game end: the package's game-end code runs now (once per package), then
// the end is requested. Nothing while game end is already in progress or a
// debugger restart is pending.
void GameEnd();
bool GameEndInProgress();
void GameRestart();
