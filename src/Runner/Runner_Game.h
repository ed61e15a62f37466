// Starting and ending the game and one step of game logic: the frame loop's
// entry points, which reach the rooms through the hooks the rooms install.
#pragma once
#include <cstdint>

// The room side of starting and ending the game (installed by the rooms):
// the start of the first room as a new game, and room end with game end.
// Without rooms each does nothing; never null.
struct GameRoomHooks {
    void (*startFirstRoom)() = [] {};
    void (*endGame)() = [] {};
    // One step of game logic in the running room.
    void (*step)() = [] {};
    // Closes the game's sockets and servers when it ends or restarts; set by
    // the networking area.
    void (*closeSockets)() = [] {};
};
extern GameRoomHooks g_GameRoomHooks;

void Run_Start();
bool StartGame();
void EndGame();
void DoAStep();
// Steps run since the game started.
int64_t Run_StepCount();
// A loaded game's step counter.
void Run_SetStepCount(int64_t steps);
// Microseconds between the starts of the last two steps ("delta_time").
int64_t Run_StepDelta();
