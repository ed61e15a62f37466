// The frame's timing markers: the frame opened by the first marker, the
// limit of markers a frame keeps, and closing with nothing open.
#include <gtest/gtest.h>

#include "Run/Run_DebugOverlay.h"
#include "Support/Linux/Timing.h"

namespace {

// A hand-driven clock replaces real time, so the marker tests measure predictable durations
// without waiting. Each read returns the current value and then moves it on by one, so a marker
// closed by a later read ends above its start. The fixture installs this clock and clears the
// frame before each test, and detaches it afterwards. The tests then open and close markers and
// inspect the shared array, count and open depth.
struct StepClock {
    static inline int64_t now = 0;
    static int64_t Read() { return now++; }
    static void Sleep(int64_t micros) { now += micros; }
};
constexpr TimingSource kClock{StepClock::Read, StepClock::Sleep};

class TimingMarkers : public testing::Test {
protected:
    void SetUp() override
    {
        StepClock::now = 100;
        Timing_SetSource(&kClock);
        Timing_Init();
        Timing_FrameDone();
    }
    void TearDown() override
    {
        Timing_FrameDone();
        Timing_SetSource(nullptr);
        Timing_Init();
    }
};

TEST_F(TimingMarkers, TheFirstMarkerOpensTheFrameUnderTotal)
{
    EXPECT_FALSE(Timing_InFrame());
    Timing_Begin(kTimingWaitColour, "TimingWait");
    ASSERT_TRUE(Timing_InFrame());
    ASSERT_EQ(Timing_MarkerCount(), 2);
    EXPECT_STREQ(Timing_Markers()[0].label, "Total");
    EXPECT_EQ(Timing_Markers()[0].colour, kTimingTotalColour);
    EXPECT_STREQ(Timing_Markers()[1].label, "TimingWait");
    Timing_End();
    EXPECT_GT(Timing_Markers()[1].end, Timing_Markers()[1].start);
    // The one marker still open is "Total", which stays open until the frame is closed.
    EXPECT_EQ(Timing_OpenDepth(), 1);
    const int64_t total = Timing_FrameClose();
    EXPECT_EQ(total, Timing_Markers()[0].end - Timing_Markers()[0].start);
    EXPECT_GT(total, 0);
    EXPECT_EQ(Timing_OpenDepth(), 0);
}

TEST_F(TimingMarkers, MarkersPastTheLimitAreIgnoredAndTheirEndClosesTheInnermostRecorded)
{
    Timing_FrameBegin();  // "Total" is the first marker
    // Counting starts at 1 because "Total" already holds the first place, so the loop fills the
    // array exactly, each marker nested in the one before.
    for (int i = 1; i < kMaxTimingMarkers; ++i) Timing_Begin(kTimingTextColour, "Text");
    ASSERT_EQ(Timing_MarkerCount(), kMaxTimingMarkers);
    ASSERT_EQ(Timing_OpenDepth(), kMaxTimingMarkers);
    Timing_Begin(kTimingClearColour, "Clear");  // the 1,025th
    EXPECT_EQ(Timing_MarkerCount(), kMaxTimingMarkers);
    EXPECT_STREQ(Timing_Markers()[kMaxTimingMarkers - 1].label, "Text");
    const TimingMarker& last = Timing_Markers()[kMaxTimingMarkers - 1];
    // An open marker has its end equal to its start, so this shows that the refused marker closed
    // nothing.
    EXPECT_EQ(last.end, last.start);
    Timing_End();
    EXPECT_GT(last.end, last.start);
    EXPECT_EQ(Timing_OpenDepth(), kMaxTimingMarkers - 1);
}

TEST_F(TimingMarkers, EndWithNothingOpenDoesNothing)
{
    Timing_FrameBegin();
    Timing_End();  // closes "Total"
    // This is a copy, because a reference would follow a changed end time and the last check could
    // not notice it.
    const TimingMarker total = Timing_Markers()[0];
    Timing_End();
    Timing_End();
    EXPECT_EQ(Timing_OpenDepth(), 0);
    EXPECT_EQ(Timing_MarkerCount(), 1);
    EXPECT_EQ(Timing_Markers()[0].end, total.end);
}

} // namespace
