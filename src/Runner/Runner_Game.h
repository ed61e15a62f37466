// Starting and ending the game and one step of game logic, in the form the
// frame loop needs while rooms, instances and events are not yet run.
#pragma once
#include <cstdint>

void Run_Start();
bool StartGame();
void EndGame();
void DoAStep();
// Steps run since the game started.
int64_t Run_StepCount();
