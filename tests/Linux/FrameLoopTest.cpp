#include <cmath>
// The frame loop's pacing on a fake clock, the frame timer, the frame's room
// requests, what each frame asks of the graphics device (on the null window
// and the recording device), and one short real-time check of the rate and
// of idle CPU use.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Code/Code_Object.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Linux/Linux_MainLoop.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Option/Options.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_CommandLine.h"
#include "Support/Linux/Timing.h"
#include "support/TimeLimit.h"

namespace {

struct FakeClock {
    static inline int64_t now = 0;
    // Every reading moves the clock on by a microsecond, so busy waits end.
    static int64_t Read() { return now++; }
    static void Sleep(int64_t micros) { now += micros; }
};
constexpr TimingSource kFake{FakeClock::Read, FakeClock::Sleep};

class FrameLoop : public testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::now = 5000000;
        Timing_SetSource(&kFake);
        Timing_Init();
        CommandLine_ResetForTests();
        g_GameHeader = GameHeader();
        g_FrameTimer = CTiming();
        g_Frame = FrameState();
        g_NewRoomRequest = kRoomRequestNone;
        g_RunRoom = new CRoom();
        g_RunRoom->speed = 30;
        g_RunningFlag = true;
        Frame_ResetTiming();
    }
    void TearDown() override
    {
        Room_FreeAll();
        g_RunningFlag = false;
        g_NewRoomRequest = kRoomRequestNone;
        Timing_SetSource(nullptr);
        Timing_Init();
    }
    // Runs frames with work microseconds of game work after each; the clock
    // time between consecutive frame starts.
    static std::vector<int64_t> Periods(int frames, int64_t work = 0)
    {
        std::vector<int64_t> starts;
        for (int i = 0; i < frames; ++i) {
            MainLoop_Tick();
            starts.push_back(g_Frame.frameStart);
            FakeClock::now += work;
        }
        // The first period still holds the frame before the series.
        std::vector<int64_t> periods;
        for (size_t i = 2; i < starts.size(); ++i) periods.push_back(starts[i] - starts[i - 1]);
        return periods;
    }
};

TEST(FrameWait, Table)
{
    struct Case {
        int32_t rate;
        int64_t elapsed;
        int64_t wait;
    } cases[] = {
        {30, 0, 33333},        {60, 0, 16666},      {30, 10000, 23333}, {30, 33333, 0},
        {30, 500000, 0},       {1, 0, 1000000},     {1, 1, 999999},     {0, 0, 1000000},
        {1000000, 0, 1},       {30, -5, 33338},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameWaitMicros(c.rate, 1000000 + c.elapsed, 1000000), c.wait) << c.rate << " " << c.elapsed;
    }
}

TEST_F(FrameLoop, FrameTimerTicksAndRates)
{
    CTiming t;
    EXPECT_EQ(Timing_GetFPS(&t), 30.0);  // no rate and no tick yet
    Timing_SetFPS(&t, 50.0);
    const int64_t last = t.last;
    EXPECT_GT(last, 0);
    Timing_Tick(&t);
    EXPECT_EQ(t.last, last + 20000);
    EXPECT_EQ(t.frameTime, 20000);
    EXPECT_EQ(t.accumulated, 20000);
    t.paused = true;
    Timing_Tick(&t);
    EXPECT_EQ(t.accumulated, 20000);
    EXPECT_EQ(Timing_GetFPS(&t), 50.0);

    // Without a rate the rate is measured from the clock.
    Timing_SetFPS(&t, 0.0);
    EXPECT_EQ(t.last, 0);
    Timing_Tick(&t);
    FakeClock::now += 25000;
    Timing_Tick(&t);
    EXPECT_NEAR(Timing_GetFPS(&t), 40.0, 0.01);

    // Rates a script can set that no clock or pacer unit holds.
    Timing_SetFPS(&t, 1e-300);
    const int64_t before = t.last;
    Timing_Tick(&t);
    EXPECT_EQ(t.frameTime, int64_t(86400) * 1000000);
    EXPECT_EQ(t.last, before + t.frameTime);
    EXPECT_EQ(Timing_GetWholeFPS(&t), 0);
    Timing_SetFPS(&t, 1e300);
    Timing_Tick(&t);
    EXPECT_EQ(t.frameTime, 0);
    EXPECT_EQ(Timing_GetWholeFPS(&t), 2147483647);
    Timing_SetFPS(&t, INFINITY);
    EXPECT_EQ(Timing_GetWholeFPS(&t), 2147483647);
}

TEST_F(FrameLoop, RoomSpeedPacesFrames)
{
    for (int64_t p : Periods(10)) EXPECT_NEAR(p, 33333, 40);
    EXPECT_EQ(g_Frame.targetRate, 30);
}

TEST_F(FrameLoop, WorkTimeIsPartOfTheFrame)
{
    for (int64_t p : Periods(10, 10000)) EXPECT_NEAR(p, 33333, 40);
    // A frame whose work took longer than the period does not wait at all.
    for (int64_t p : Periods(5, 50000)) EXPECT_NEAR(p, 50000, 40);
}

TEST_F(FrameLoop, ARoomSpeedBelowOneBecomesOne)
{
    g_RunRoom->speed = 0;
    const std::vector<int64_t> p = Periods(4);
    EXPECT_EQ(g_RunRoom->speed, 1);
    for (int64_t x : p) EXPECT_NEAR(x, 1000000, 40);
}

TEST_F(FrameLoop, NewerFormatFollowsTheFrameTimer)
{
    g_GameHeader.newerFormat = true;
    Timing_SetFPS(&g_FrameTimer, 40.0);
    for (int64_t p : Periods(5)) EXPECT_NEAR(p, 25000, 40);
    EXPECT_EQ(g_Frame.targetRate, 40);

    // A timer without a rate never waits and reports the measured rate.
    Timing_SetFPS(&g_FrameTimer, 0.0);
    for (int64_t p : Periods(5, 20000)) EXPECT_LT(p, 20100);
    EXPECT_EQ(g_Frame.targetRate, 60);
    EXPECT_NEAR(Timing_GetFPS(&g_FrameTimer), 50.0, 0.5);
}

TEST_F(FrameLoop, FramesPerSecondArePublishedEachSecond)
{
    Periods(70);
    EXPECT_GE(g_Frame.fps, 29);
    EXPECT_LE(g_Frame.fps, 31);
}

TEST_F(FrameLoop, EndRequestsStopTheLoopAfterTheFrame)
{
    for (int32_t request : {kRoomRequestGameEnd, kRoomRequestQuit}) {
        g_RunningFlag = true;
        const uint64_t frames = g_Frame.frameCounter;
        const int64_t steps = Run_StepCount();
        g_NewRoomRequest = request;
        EXPECT_EQ(MainLoop_Tick(), 60);
        EXPECT_FALSE(g_RunningFlag);
        EXPECT_EQ(g_Frame.frameCounter, frames);
        EXPECT_EQ(Run_StepCount(), steps + 1);  // the step ran before the request
    }
}

TEST_F(FrameLoop, WhileTheDebuggerHoldsTheGameFramesWaitButNoStepRuns)
{
    g_Frame.debuggerPaused = true;
    const int64_t steps = Run_StepCount();
    for (int64_t p : Periods(5)) EXPECT_NEAR(p, 33333, 40);
    EXPECT_EQ(Run_StepCount(), steps);
    EXPECT_EQ(g_Frame.frameCounter, 5u);
}

// No display needed: the null window and the recording device.
class FrameOnDevice : public FrameLoop {
protected:
    void SetUp() override
    {
        FrameLoop::SetUp();
        Window_SetDevice(Window_NullDevice());
        Graphics_SetDevice(&device);
        g_Options.windowColour = 0x336699;
        ASSERT_TRUE(CreateDesktopWindow(320, 240, "frames"));
        ASSERT_TRUE(Graphics_CreateDevice(Window_Width(), Window_Height(), 0));
        Graphics_SetWindowSize(Window_Width(), Window_Height());
        device.calls.clear();
    }
    void TearDown() override
    {
        GraphicsShutdown();
        KillGLWindow();
        Graphics_SetDevice(nullptr);
        Window_SetDevice(nullptr);
        g_Options.windowColour = 0xFFFFFF;
        FrameLoop::TearDown();
    }
    RecordingGraphicsDevice device;
};

TEST_F(FrameOnDevice, EachFrameClearsTheWindowToItsOpaqueColourAndPresents)
{
    MainLoop_Tick();
    Graphics_SetWindowSize(400, 300);
    MainLoop_Tick();
    const std::vector<std::string> expected = {
        "DeviceBeginFrame", "SetDeviceViewport(0, 0, 320, 240)", "ClearDevice(4281558681, 0, 1)", "DeviceEndFrame(1)",
        "DeviceBeginFrame", "SetDeviceViewport(0, 0, 400, 300)", "ClearDevice(4281558681, 0, 1)", "DeviceEndFrame(1)"};
    // 0xFF336699: the window colour 0xBBGGRR keeps its byte order, alpha full.
    EXPECT_EQ(device.Describe(), expected);
    EXPECT_FALSE(device.inFrame);
}

TEST_F(FrameOnDevice, AFrameThatChangesRoomOrHasDrawingOffIsNotPresented)
{
    g_NewRoomRequest = 7;  // a room change, carried out after the frame (no such room: dropped)
    MainLoop_Tick();
    g_Frame.drawEnabled = false;
    MainLoop_Tick();
    const auto ends = device.CallsOf(RecordedCall::Kind::DeviceEndFrame);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0]->args[0], 0);
    EXPECT_EQ(ends[1]->args[0], 0);
}

TEST_F(FrameOnDevice, WithoutADeviceFramesAskNothing)
{
    GraphicsShutdown();
    device.calls.clear();
    MainLoop_Tick();
    EXPECT_TRUE(device.calls.empty()) << testing::PrintToString(device.Describe());
}

// The real clock, with the sleeps the loop asks for counted: a loaded
// machine wakes the loop late, so the frames it manages in a second say
// little, while what it asks to sleep shows whether it paces itself.
int64_t g_askedSleep = 0;
int64_t RealMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
void CountedSleep(int64_t micros)
{
    g_askedSleep += micros;
    usleep(static_cast<useconds_t>(micros));
}

// The one real-time check: loose bounds, one second.
TEST(FrameLoopRealTime, ThirtyFramesASecondWithoutSpinningACore)
{
    static const TimingSource counted{RealMicros, CountedSleep};
    Timing_SetSource(&counted);
    Timing_Init();
    CommandLine_ResetForTests();
    g_GameHeader = GameHeader();
    g_Frame = FrameState();
    g_NewRoomRequest = kRoomRequestNone;
    g_RunRoom = new CRoom();
    g_RunRoom->speed = 30;
    g_RunningFlag = true;
    Frame_ResetTiming();
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    int64_t mostAsked = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        g_askedSleep = 0;
        MainLoop_Tick();
        mostAsked = std::max(mostAsked, g_askedSleep);
        ++frames;
    }
    getrusage(RUSAGE_THREAD, &after);
    Room_FreeAll();
    g_RunningFlag = false;
    Timing_SetSource(nullptr);
    auto micros = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
    const int64_t cpu = micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime);
    // Never asks for more than a frame's sleep, so an idle machine sees about
    // thirty frames; a loaded one sees fewer, but never more.
    EXPECT_LE(mostAsked, 1000000 / 30 + 1000);
    EXPECT_GE(frames, 25 / runtest::TimeScale());
    EXPECT_LE(frames, 35);
    EXPECT_LT(cpu, 500000) << "the wait busy-loops";
}

} // namespace

namespace {

TEST_F(FrameLoop, IdleFreeDestroysATenthOfEachPoolWithinItsBudget)
{
    std::vector<BRObjectBase*> objects;
    for (int i = 0; i < 100; ++i) objects.push_back(AllocObject(0, 0, OBJECT_KIND_STRUCT, false));
    for (BRObjectBase* o : objects) FreeObject(o, false);
    const BRObjectBase* newest = FreeListHead(OBJECT_KIND_STRUCT);
    ASSERT_EQ(FreeListLength(OBJECT_KIND_STRUCT), 100);

    EXPECT_GT(IdleFree(1000000), 0);
    EXPECT_EQ(FreeListLength(OBJECT_KIND_STRUCT), 90);
    EXPECT_EQ(FreeListHead(OBJECT_KIND_STRUCT), newest);  // the oldest entries go first

    // Out of budget: the time is checked whenever a multiple of 8 is left to do.
    EXPECT_EQ(IdleFree(0), 0);
    EXPECT_EQ(FreeListLength(OBJECT_KIND_STRUCT), 89);  // n = 9: one, then 8 left

    // A short list still gives up one entry per frame.
    while (FreeListLength(OBJECT_KIND_STRUCT) > 3) IdleFree(1000000);
    IdleFree(1000000);
    EXPECT_EQ(FreeListLength(OBJECT_KIND_STRUCT), 2);
    FreeAllPooledObjects();
    EXPECT_EQ(IdleFree(500), 500 - 1);  // one clock reading passed
}

} // namespace
