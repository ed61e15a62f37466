// The frame loop: one paced frame (MainLoop_Tick), the idle freeing of pooled
// objects during the wait, and the restart loop of the process (RunnerMain).
#pragma once
#include <cstdint>

// One frame; returns the target rate of the next frame.
int32_t MainLoop_Tick();
// Waits while a modal dialog is open, the game runs (or the splash shows)
// and no fatal script error ended the game.
void RunModalDialogLoop();
// Frees pooled objects for at most budget microseconds; the unused part.
int64_t IdleFree(int64_t budget);
// The process after entry: banner, command line, restart loop. Returns the
// exit status: non-zero when a game could not be loaded or started.
int RunnerMain(int argc, char** argv);
