// Platform services as the runner core reaches them: the per-frame and
// per-step hooks, the pause event of a lost focus, their built-in groups and
// the shutdown steps.
#pragma once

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
void ProcessPushEvents();
