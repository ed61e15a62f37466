// The debug overlay's switches and what it shows: the flags word that
// scripts, the command line and the overlay's menu set, the frame's timing
// markers (drawn as bars at the frame's end) and the instantaneous frame
// rate. The drawing itself is Debug/Debug_Overlay.h.
#pragma once
#include <cstdint>

constexpr int32_t kDebugOverlayMenu = 1;
constexpr int32_t kDebugOverlayShow = 2;
constexpr int32_t kDebugOverlayMenuExpanded = 8;
constexpr int32_t kDebugOverlayAudio = 16;
constexpr int32_t kDebugOverlaySyncGroups = 32;

extern int32_t g_DebugOverlayFlags;

// Marker colours (32-bit vertex colours) of the markers the runner records.
constexpr uint32_t kTimingTotalColour = 0xFF000080u;
constexpr uint32_t kTimingWaitColour = 0xFF804040u;
constexpr uint32_t kTimingInputColour = 0xFF00FF00u;
constexpr uint32_t kTimingUpdateColour = 0xFF0000FFu;
constexpr uint32_t kTimingDrawColour = 0xFF00FFFFu;
constexpr uint32_t kTimingScrollColour = 0xFF008080u;
constexpr uint32_t kTimingCollectorColour = 0xFFFF0000u;
constexpr uint32_t kTimingTextColour = 0x00FFFF00u;
constexpr uint32_t kTimingClearColour = 0xFF808080u;

constexpr int32_t kMaxTimingMarkers = 1024;

struct TimingMarker {
    int64_t start;
    int64_t end;
    uint32_t colour;
    const char* label;  // a literal of the caller's
};

// Opens the frame's markers with "Total"; the device's frame begin calls it
// unless a marker opened the frame already (the frame-rate wait comes first).
void Timing_FrameBegin();
bool Timing_InFrame();
// Opens a marker (a frame is opened first when none is); past
// kMaxTimingMarkers in a frame the call is ignored.
void Timing_Begin(uint32_t colour, const char* label);
// Closes the innermost open marker; nothing when none is open.
void Timing_End();
// Closes the innermost open marker and forgets the others, ending the
// frame's recording; the "Total" marker's duration in microseconds.
int64_t Timing_FrameClose();
void Timing_FrameDone();

int32_t Timing_MarkerCount();
int32_t Timing_OpenDepth();
const TimingMarker* Timing_Markers();
int64_t Timing_FrameStart();

// Times a scope as one marker.
class TimingScope {
public:
    TimingScope(uint32_t colour, const char* label) { Timing_Begin(colour, label); }
    ~TimingScope() { Timing_End(); }
    TimingScope(const TimingScope&) = delete;
    TimingScope& operator=(const TimingScope&) = delete;
};

// The instantaneous frame rate: 1,000,000 / the last frame's "Total"
// microseconds (0 before the first frame ended). The debugger samples it.
float DebugOverlay_FrameRate();
void DebugOverlay_SetFrameRate(float rate);
