// Starting and ending the game and one step of game logic, in the form the
// frame loop needs while rooms, instances and events are not yet run.
#pragma once
#include <cstdint>

// The room side of starting and ending the game (installed by the rooms):
// the start of the first room as a new game, and room end with game end.
struct GameRoomHooks {
    void (*startFirstRoom)() = nullptr;
    void (*endGame)() = nullptr;
};
extern GameRoomHooks g_GameRoomHooks;

void Run_Start();
bool StartGame();
void EndGame();
void DoAStep();
// Steps run since the game started.
int64_t Run_StepCount();
