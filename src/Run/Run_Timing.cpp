// Frame timing: the frame timer, the wait of one frame, the
// frames-per-second count and the game's step count.
#include "Run/Run_Timing.h"

#include "Support/Linux/Timing.h"

CTiming g_FrameTimer;
FrameState g_Frame;
int32_t g_NewRoomRequest = kRoomRequestNone;

namespace {
int64_t s_steps = 0;
int64_t s_stepDelta = 0;
int64_t s_lastStepStart = 0;
} // namespace

int64_t Run_StepCount() { return s_steps; }

void Run_SetStepCount(int64_t steps) { s_steps = steps; }

int64_t Run_StepDelta() { return s_stepDelta; }

void Run_StepStarted(int64_t now)
{
    s_stepDelta = now - s_lastStepStart;
    s_lastStepStart = now;
}

void Run_SetStepClock(int64_t now) { s_lastStepStart = now; }

void Run_CountStep() { ++s_steps; }

void Timing_Reset(CTiming* timer)
{
    timer->accumulated = 0;
    timer->frameTime = 0;
    timer->paused = false;
    timer->last = timer->fps > 0 ? Timing_Time() : 0;
}

void Timing_SetFPS(CTiming* timer, double fps)
{
    timer->fps = fps;
    Timing_Reset(timer);
}

void Timing_Tick(CTiming* timer)
{
    // A script may set any rate: keep the period within what an int64 holds
    // (a day at most), so that a tiny rate does not overflow the clock.
    double period = timer->fps > 0 ? (1.0 / timer->fps) * 1000000.0 : 0.0;
    if (!(period < 86400e6)) period = 86400e6;
    const int64_t next = timer->fps > 0 ? timer->last + static_cast<int64_t>(period) : Timing_Time();
    timer->frameTime = next - timer->last;
    if (!timer->paused) timer->accumulated += timer->frameTime;
    timer->last = next;
}

double Timing_GetFPS(const CTiming* timer)
{
    if (timer->fps > 0) return timer->fps;
    if (timer->frameTime > 0) return 1000000.0 / static_cast<double>(timer->frameTime);
    return 30.0;
}

int32_t Timing_GetWholeFPS(const CTiming* timer)
{
    const double fps = Timing_GetFPS(timer);
    if (!(fps >= 0)) return 0;
    return fps >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(fps);
}

int64_t FrameWaitMicros(int32_t rate, int64_t frameStart, int64_t endOfWait)
{
    if (rate < 1) rate = 1;
    float w = 1000000.0f / static_cast<float>(rate) - static_cast<float>(frameStart - endOfWait);
    if (w < 0.0f) w = 0.0f;
    int64_t wait = static_cast<int64_t>(w);
    if (wait > 1000000) wait = 1000000;
    return wait;
}

bool (*g_FrameIdleWait)(int64_t) = [](int64_t) { return false; };

void Frame_Wait(int64_t micros)
{
    // The tail stays with the precise sleep, which spins to the frame's
    // start; an idle wait may overshoot its timeout a little.
    constexpr int64_t kPreciseTail = 300;
    // A test's clock does not move while the idle wait blocks.
    if (micros > kPreciseTail && Timing_UsesSystemClock()) {
        const int64_t end = Timing_Time() + micros;
        for (int64_t left = micros; left > kPreciseTail; left = end - Timing_Time())
            if (!g_FrameIdleWait(left - kPreciseTail)) break;
        micros = end - Timing_Time();
    }
    Timing_Sleep(micros, true);
}

void Frame_ResetTiming()
{
    const int64_t now = Timing_Time();
    g_Frame.endOfWait = now;
    g_Frame.fpsWindowStart = now;
    g_Frame.fps = 0;
    g_Frame.framesInWindow = 0;
}

void Frame_CountFrame(int64_t now)
{
    g_Frame.endOfWait = now;
    if (g_Frame.fpsWindowStart > now) g_Frame.fpsWindowStart = now;
    if (now / 1000000 > g_Frame.fpsWindowStart / 1000000) {
        g_Frame.fps = g_Frame.framesInWindow;
        g_Frame.framesInWindow = 0;
        g_Frame.fpsWindowStart = now;
    }
    ++g_Frame.framesInWindow;
}
