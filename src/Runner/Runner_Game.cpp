#include "Runner/Runner_Game.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_Timing.h"

GameRoomHooks g_GameRoomHooks;

namespace {
int64_t s_steps = 0;
bool s_gameRunning = false;
} // namespace

bool StartGame()
{
    s_gameRunning = true;
    s_steps = 0;
    if (g_GameRoomHooks.startFirstRoom && (g_NewRoomRequest == -1 || g_NewRoomRequest == -200)) {
        g_GameRoomHooks.startFirstRoom();
    }
    // A game end requested while starting leaves the game unstarted.
    if (g_NewRoomRequest != -1 && g_NewRoomRequest != -200) {
        g_RunningFlag = false;
    } else {
        g_NewRoomRequest = -1;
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
}

void EndGame()
{
    if (!s_gameRunning) return;
    s_gameRunning = false;
    if (g_GameRoomHooks.endGame) g_GameRoomHooks.endGame();
}

void DoAStep() { ++s_steps; }

int64_t Run_StepCount() { return s_steps; }
