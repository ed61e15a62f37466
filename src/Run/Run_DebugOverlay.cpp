// The debug overlay's flags word and the frame's timing markers: a fixed
// array of a frame's markers and the stack of those still open.
#include "Run/Run_DebugOverlay.h"

#include "Support/Linux/Timing.h"

// Records one frame's timing markers in a fixed array, with a stack of indices for those still
// open, beside the overlay flags and frame rate. A frame opens with "Total" at index 0, and later
// markers nest inside it. Closing the frame ends recording and yields that marker's duration.
int32_t g_DebugOverlayFlags = 0;

namespace {
TimingMarker s_markers[kMaxTimingMarkers];
int32_t s_open[kMaxTimingMarkers];
int32_t s_count = 0;
int32_t s_depth = 0;
int64_t s_frameStart = 0;
bool s_inFrame = false;
float s_frameRate = 0.0f;
} // namespace

void Timing_FrameBegin()
{
    // Set before Timing_Begin is called, which would otherwise open the frame again and recurse
    // without end.
    s_inFrame = true;
    s_frameStart = Timing_Time();
    s_count = 0;
    s_depth = 0;
    Timing_Begin(kTimingTotalColour, "Total");
}

bool Timing_InFrame() { return s_inFrame; }

void Timing_Begin(uint32_t colour, const char* label)
{
    if (!s_inFrame) Timing_FrameBegin();
    if (s_count >= kMaxTimingMarkers) return;
    TimingMarker& m = s_markers[s_count];
    m.start = Timing_Time();
    // A marker that is not closed keeps end equal to start, so it has zero length.
    m.end = m.start;
    m.colour = colour;
    m.label = label;
    s_open[s_depth++] = s_count++;
}

void Timing_End()
{
    if (s_depth == 0) return;
    s_markers[s_open[--s_depth]].end = Timing_Time();
}

int64_t Timing_FrameClose()
{
    if (!s_inFrame) Timing_FrameBegin();
    if (s_depth > 0) Timing_End();
    s_depth = 0;
    return s_markers[0].end - s_markers[0].start;
}

void Timing_FrameDone() { s_inFrame = false; }

int32_t Timing_MarkerCount() { return s_count; }
int32_t Timing_OpenDepth() { return s_depth; }
const TimingMarker* Timing_Markers() { return s_markers; }
int64_t Timing_FrameStart() { return s_frameStart; }

float DebugOverlay_FrameRate() { return s_frameRate; }
void DebugOverlay_SetFrameRate(float rate) { s_frameRate = rate; }
