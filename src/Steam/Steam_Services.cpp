// Platform services as the runner core reaches them: the per-step hook with
// the achievement queue, the pause event of a lost focus, and where the
// storefront pump and the native-to-main-thread queues join the step.
#include "Steam/Steam_Services.h"

#include "Code/Code_Constant.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Room/Room_Step.h"
#include "Steam/Achievement_Queue.h"
#include "Steam/Steam_Layer.h"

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

void Steam_Install()
{
    SetOSConstantsRegistration(RegisterOSConstants);
    g_StepServiceHooks.afterBeginStep = Steam_Update;
    g_AsyncRequestHooks.beforeQueues = [] {
        ProcessPushEvents();
        RunQueuedScriptCallbacks();
    };
}
