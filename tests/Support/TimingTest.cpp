// The clock and the sleep, driven by a fake clock: no test here sleeps.
#include <gtest/gtest.h>

#include <vector>

#include "Support/Linux/Timing.h"

namespace {

// Each reading advances the fake time by `step`; each nap by its length plus
// `overshoot`, as a real usleep would.
struct Fake {
    // The state is static because TimingSource takes plain functions, which cannot carry an
    // object. It is therefore shared by all tests and has to be reset in SetUp.
    static inline int64_t now = 0;
    static inline int64_t step = 0;
    static inline int64_t overshoot = 0;
    static inline int reads = 0;
    static inline std::vector<int64_t> naps;

    static int64_t Read()
    {
        ++reads;
        // The step is added before returning, so the first reading after SetUp is 1000007, not
        // 1000000.
        now += step;
        return now;
    }
    static void Sleep(int64_t micros)
    {
        naps.push_back(micros);
        now += micros + overshoot;
    }
};

constexpr TimingSource kFakeSource{Fake::Read, Fake::Sleep};

class Timing : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fake::now = 1000000;
        Fake::step = 7;
        Fake::overshoot = 0;
        Fake::reads = 0;
        Fake::naps.clear();
        // Installed for each test and removed again in TearDown, so that other tests get the
        // system clock.
        Timing_SetSource(&kFakeSource);
    }
    void TearDown() override { Timing_SetSource(nullptr); }

    // Fake microseconds that one sleep took.
    static int64_t Elapsed(int64_t micros, bool precise)
    {
        // Reads the fake time directly: going through Read would add a step and count as a
        // reading.
        const int64_t start = Fake::now;
        Timing_Sleep(micros, precise);
        return Fake::now - start;
    }
};

TEST_F(Timing, ClockCountsFromInit)
{
    Timing_Init();
    EXPECT_EQ(Timing_StartTime(), 1000007);
    Fake::now += 2500;
    // The start was 1000007; adding 2500 and the 7 of this reading gives 1002514, a difference of
    // 2507.
    EXPECT_EQ(Timing_Time(), 2507);
    // With a step of 7 the two readings in one comparison would differ.
    Fake::step = 0;
    EXPECT_EQ(Timing_Time(), Timing_Time());
}

TEST_F(Timing, ShortPreciseSleepSpinsWithoutNapping)
{
    // The spin ends only because each reading moves the fake time by 7; with a step of zero it
    // would never finish. A request of exactly 1000 still spins without a nap.
    EXPECT_GE(Elapsed(500, true), 500);
    EXPECT_TRUE(Fake::naps.empty());
    EXPECT_GE(Elapsed(1000, true), 1000);
    EXPECT_TRUE(Fake::naps.empty());
}

TEST_F(Timing, LongPreciseSleepNapsThenSpinsTheLastMillisecond)
{
    Fake::overshoot = 150;
    const int64_t took = Elapsed(10000, true);
    EXPECT_GE(took, 10000);
    EXPECT_LT(took, 10000 + 1000);
    ASSERT_FALSE(Fake::naps.empty());
    for (int64_t nap : Fake::naps) EXPECT_EQ(nap, 1000);
    // Each round costs 1000 for the nap, 150 overshoot and 7 for a reading. After seven rounds
    // about 1900 are left, enough for another nap; after eight about 740, which are spun.
    EXPECT_EQ(Fake::naps.size(), 8u); // 1157 fake microseconds per nap
}

TEST_F(Timing, PlainSleepIsOneNapCappedAtThreeSeconds)
{
    Elapsed(5000000, false);
    EXPECT_EQ(Fake::naps, std::vector<int64_t>{3000000});
    Fake::naps.clear();
    Elapsed(1234, false);
    EXPECT_EQ(Fake::naps, std::vector<int64_t>{1234});
    Fake::naps.clear();
    // The three-second cap holds for precise sleeps too, so the five seconds asked for end shortly
    // after three.
    const int64_t took = Elapsed(5000000, true);
    EXPECT_GE(took, 3000000);
    EXPECT_LT(took, 3001000);
}

TEST_F(Timing, NothingToSleep)
{
    Timing_Sleep(0, true);
    Timing_Sleep(-5, false);
    // The call returns before it even reads the clock.
    EXPECT_EQ(Fake::reads, 0);
    EXPECT_TRUE(Fake::naps.empty());
}

// Uses plain TEST, because the fixture would install the fake source.
TEST(TimingSystemClock, IsMonotonicMicroseconds)
{
    Timing_SetSource(nullptr);
    Timing_Init();
    const int64_t a = Timing_Time();
    const int64_t b = Timing_Time();
    EXPECT_GE(a, 0);
    EXPECT_GE(b, a);
    EXPECT_LT(b, 10000000) << "microseconds since Init, not an absolute reading";
}

} // namespace
