#include "Steam/Steam_Services.h"

#include "Platform/Console.h"

namespace {
bool s_pauseRegistered = false;
}

void RegisterPauseEvent() { s_pauseRegistered = true; }

void PerFrameUpdate()
{
    if (!s_pauseRegistered) return;
    g_LogConsole.Output("Pause event has been registered for this frame\n");
    s_pauseRegistered = false;
}

void Steam_Update() {}
void SaveAchievementCache() {}
void Steam_Shutdown() {}
void ProcessPushEvents() {}
