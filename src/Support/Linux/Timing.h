// The runner's one clock: monotonic microseconds since Timing_Init, and the
// sleep built on it. The clock source is a seam so tests can drive time.
#pragma once
#include <cstdint>

// Where the clock reads raw monotonic microseconds and how it sleeps (usleep).
struct TimingSource {
    int64_t (*readMicros)();
    void (*sleepMicros)(int64_t micros);
};

// Installs a source; null restores the system clock. The source must outlive
// its use.
void Timing_SetSource(const TimingSource* source);
// True while no test source is installed (a cheaper clock calibrated against
// this one may then stand in for it).
bool Timing_UsesSystemClock();

void Timing_Init();
int64_t Timing_Time();
// The clock reading at Timing_Init (a seed ingredient for "randomize").
int64_t Timing_StartTime();

// Sleeps t microseconds, capped at three seconds. Precise sleeps poll in 1 ms
// naps and spin through the last millisecond.
void Timing_Sleep(int64_t micros, bool precise);
