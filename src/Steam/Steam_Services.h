// Platform services as the runner core reaches them: the per-frame and
// per-step hooks, the pause event of a lost focus, their built-in groups, the
// queues native code fills for the main thread, and the shutdown steps.
#pragma once
#include <cstdint>

struct RValue;

// The window lost the focus to another window during this frame.
void RegisterPauseEvent();
// True during the one step that follows a pause event.
bool Platform_IsPaused();
void PerFrameUpdate();
void Steam_Update();
void SaveAchievementCache();
void Steam_Shutdown();
void RegisterSteamFunctions();
void RegisterPushFunctions();
void RegisterPlatformFunctions();
void RegisterIapFunctions();
// The family's named constants (os_*, device_*, browser_*, asset_*, ds_type_*,
// kbv_*, the achievement and challenge codes); registered last by the
// built-in constants, so its os_* entries are the ones found.
void RegisterOSConstants(bool newFormat);
// Installs the storefront pump in the step and the queues' runs in the
// asynchronous pass (before the HTTP poll).
void Steam_Install();

// Queues a call of script with argc arguments (reals and strings; another
// kind is queued as its 8-byte payload read as a real); any thread.
void EnqueueScriptCallback(int32_t script, int32_t argc, const RValue* args);
// Runs every queued call on the main thread. May raise the error a queued
// script ended with (then returns by exception; the rest waits).
void RunQueuedScriptCallbacks();

struct PushEvent {
    PushEvent* next;  // the event queued before this one
    int32_t value;
    int32_t type;
    char* text;  // owned copy, or null
};
void InitPushEventQueue();
void PushEventInit(PushEvent* event, int32_t value, int32_t type, const char* text);
void PushEventFree(PushEvent* event);
void QueuePushEvent(int32_t value, int32_t type, const char* text);
// The newest queued event; null when none.
const PushEvent* PushEventQueueHead();
void ProcessPushEvents();
