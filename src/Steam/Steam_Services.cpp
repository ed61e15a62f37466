// Platform services as the runner core reaches them: the per-step hook with
// the achievement queue and the pause event of a lost focus; the storefront's
// steps are stand-ins that do nothing.
#include "Steam/Steam_Services.h"

#include "Platform/Console.h"
#include "Steam/Achievement_Queue.h"

namespace {
bool s_pauseRegistered = false;
bool s_paused = false;  // for the one step after a pause event
}

void RegisterPauseEvent() { s_pauseRegistered = true; }
bool Platform_IsPaused() { return s_paused; }

void PerFrameUpdate()
{
    AchievementQueueStep();
    if (s_pauseRegistered) {
        g_LogConsole.Output("Pause event has been registered for this frame\n");
        s_paused = true;
        s_pauseRegistered = false;
    } else if (s_paused) {
        g_LogConsole.Output("Pause event has been unregistered\n");
        s_paused = false;
    }
}

void Steam_Update() {}
void Steam_Shutdown() {}
void ProcessPushEvents() {}
