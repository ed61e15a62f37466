// Starting and ending the game and one step of game logic: the frame loop's
// entry points, which reach the rooms through the hooks the rooms install
// (Run/Run_Launch.h) and count the steps in Run/Run_Timing.h.
#pragma once

void Run_Start();
bool StartGame();
void EndGame();
void DoAStep();
