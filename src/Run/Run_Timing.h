// Frame timing: the frame timer (CTiming) that paces packages of the newer
// format, the wait of one frame, the frames-per-second count, the step count
// and the frame state that the frame loop, rooms and built-ins share.
#pragma once
#include <cstdint>

struct CTiming {
    int64_t accumulated = 0;
    int64_t last = 0;
    bool paused = false;
    double fps = 0.0;
    int64_t frameTime = 0;
};
extern CTiming g_FrameTimer;

void Timing_Reset(CTiming* timer);
void Timing_SetFPS(CTiming* timer, double fps);
void Timing_Tick(CTiming* timer);
double Timing_GetFPS(const CTiming* timer);
// The rate as a whole number, saturated to int32 (the frame pacer's unit).
int32_t Timing_GetWholeFPS(const CTiming* timer);

// Microseconds to wait before a frame at rate that started at frameStart,
// the previous wait having ended at endOfWait (single precision, as the game
// speed is defined; clamped to 0..1,000,000).
int64_t FrameWaitMicros(int32_t rate, int64_t frameStart, int64_t endOfWait);

// Lets outside input be taken in while the frame loop waits: waits at most
// micros for it and returns, or returns false at once when there is nothing
// to wait on. The network area installs one that reads its sockets; events
// still come only in the step.
extern bool (*g_FrameIdleWait)(int64_t micros);
// The wait before a frame: the idle wait uses the time, and whatever it
// leaves (a fraction of a millisecond at least) is slept precisely.
void Frame_Wait(int64_t micros);

// Frame state.
struct FrameState {
    int64_t frameStart = 0;
    int64_t endOfWait = 0;
    int32_t targetRate = 60;
    int64_t fpsWindowStart = 0;
    int32_t framesInWindow = 0;
    int32_t fps = 0;               // last full second's count ("fps")
    bool frameLimiting = true;
    bool debuggerPaused = false;
    int32_t displayResetCountdown = 0;
    uint64_t frameCounter = 0;
    bool drawEnabled = true;
};
extern FrameState g_Frame;
// The pending room request: a room index (0 or more) or one of these.
constexpr int32_t kRoomRequestNone = -1;
constexpr int32_t kRoomRequestGameEnd = -100;
constexpr int32_t kRoomRequestRestart = -200;
constexpr int32_t kRoomRequestLoadGame = -300;
constexpr int32_t kRoomRequestQuit = -400;  // a fatal error, or the window closed
extern int32_t g_NewRoomRequest;

// The game's steps: how many ran since the game started (a loaded game sets
// the count) and the microseconds between the starts of the last two
// ("delta_time").
int64_t Run_StepCount();
void Run_SetStepCount(int64_t steps);
int64_t Run_StepDelta();
// A step starts at now: the delta is taken from the previous start.
void Run_StepStarted(int64_t now);
// The next step's delta is taken from now (the frame loop begins).
void Run_SetStepClock(int64_t now);
void Run_CountStep();

// Start of the game: the wait and the one-second window start now.
void Frame_ResetTiming();
// After a frame's wait: the one-second window and the frame count.
void Frame_CountFrame(int64_t now);
