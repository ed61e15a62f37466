// The null audio output: blocks of the update size pulled at the pace of
// the clock (a fake one here), on demand or from its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Sound/Audio_NullDevice.h"
#include "Support/Linux/Timing.h"
#include "support/TimeLimit.h"

namespace {

struct FakeClock {
    static inline std::atomic<int64_t> now{0};
    static int64_t Read() { return now.load(); }
    static void Sleep(int64_t micros) { now.fetch_add(micros); }
};
constexpr TimingSource kFake{FakeClock::Read, FakeClock::Sleep};

struct Mixer {
    std::atomic<int64_t> frames{0};
    std::atomic<int32_t> lastSize{0};
    static void Render(void* user, int16_t* block, int32_t n)
    {
        auto* self = static_cast<Mixer*>(user);
        for (int32_t i = 0; i < n * 2; ++i) block[i] = static_cast<int16_t>(i);
        self->frames.fetch_add(n);
        self->lastSize.store(n);
    }
};

class NullAudio : public testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::now = 1000000;
        Timing_SetSource(&kFake);
        Timing_Init();
    }
    void TearDown() override
    {
        Timing_SetSource(nullptr);
        Timing_Init();
    }
    Mixer mixer;
};

TEST_F(NullAudio, MixesWholeBlocksAtTheRateOfTheClock)
{
    ALCdevice_null device(false);
    ASSERT_TRUE(device.OpenPlayback(nullptr));
    EXPECT_EQ(device.Format().frequency, 48000);
    EXPECT_EQ(device.Format().channels, 2);
    EXPECT_EQ(device.Format().updateSize, 1600);
    ASSERT_TRUE(device.StartPlayback(Mixer::Render, &mixer));
    // A block is 1600 frames, 33333.3 microseconds.
    struct Step {
        int64_t advance;
        int32_t mixed;
    };
    const Step steps[] = {{33333, 0}, {1, 1}, {100000, 3}, {0, 0}, {866666, 26}};
    for (const Step& s : steps) {
        FakeClock::now += s.advance;
        EXPECT_EQ(device.Pump(), s.mixed) << s.advance;
    }
    // One second of the clock: 30 blocks, and the remainder carries over.
    EXPECT_EQ(device.BlocksMixed(), 30);
    EXPECT_EQ(mixer.frames.load(), 30 * 1600);
    EXPECT_EQ(mixer.lastSize.load(), 1600);
    EXPECT_EQ(device.LastBlock()[3199], 3199);
    device.StopPlayback();
    FakeClock::now += 1000000;
    EXPECT_EQ(device.Pump(), 0);  // stopped: nothing is pulled
    device.ClosePlayback();
}

TEST_F(NullAudio, ItsThreadKeepsTheMixerRunningUntilStopped)
{
    ALCdevice_null device;
    ASSERT_TRUE(device.StartPlayback(Mixer::Render, &mixer));
    // The thread's own 1 ms sleeps move the fake clock on.
    const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
    while (device.BlocksMixed() < 5 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    device.StopPlayback();
    const int64_t mixed = device.BlocksMixed();
    EXPECT_GE(mixed, 5);
    FakeClock::now += 1000000;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(device.BlocksMixed(), mixed) << "a render after Stop returned";
    EXPECT_EQ(mixer.frames.load(), mixed * 1600);
    device.ClosePlayback();
}

} // namespace
