// Starting and ending the game and one step of it, as the frame loop calls
// them; the rooms do the work through the hooks they install.
#include "Runner/Runner_Game.h"

#include "Code/Code_Error.h"
#include "Extension/Extension_Main.h"
#include "Font/Font_Text.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_SaveGame.h"
#include "Support/Linux/Timing.h"

namespace {
bool s_gameRunning = false;
} // namespace

bool StartGame()
{
    s_gameRunning = true;
    Run_SetStepCount(0);
    if (!Extension_RunInitFunctions()) return false;
    if (g_NewRoomRequest == kRoomRequestNone || g_NewRoomRequest == kRoomRequestRestart) {
        g_NewRoomRequest = kRoomRequestNone;
        g_GameRoomHooks.startFirstRoom();
    } else {
        // The game was ended while it started.
        g_RunningFlag = false;
    }
    return true;
}

void Run_Start()
{
    if (!g_RunningFlag) {
        g_RunningFlag = true;
        StartGame();
    }
    g_Frame.debuggerPaused = false;
    Frame_ResetTiming();
    g_Frame.frameCounter = 0;
    g_LogConsole.Output("**********************************.\n");
    g_LogConsole.Output("Entering main loop.\n");
    g_LogConsole.Output("**********************************.\n");
    MemoryManager::MarkMainLoopStart();
    Run_SetStepClock(Timing_Time());
}

void EndGame()
{
    if (!s_gameRunning) return;
    s_gameRunning = false;
    g_GameRoomHooks.endGame();
    g_GameRoomHooks.closeSockets();
    try {
        // A restarted game starts from the default font and alignments.
        if (Extension_RunFinalFunctions()) {
            g_GameRoomHooks.stopSounds();
            ResetTextState();
        }
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
}

void DoAStep()
{
    Run_StepStarted(Timing_Time());
    // A queued load comes first; a room change it asks for ends the step.
    if (ProcessQueuedLoad() && g_NewRoomRequest >= 0) return;
    g_GameRoomHooks.step();
    Run_CountStep();
}
