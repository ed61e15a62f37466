// Expected words come from tests/Support/well512_model.py, an independent
// model of the reference WELL512a recurrence and of the seeding sequence.
#include <gtest/gtest.h>

#include "Support/Random.h"

namespace {
// State words that seed 0 must produce. They are checked once at program start and again after an
// explicit SeedRandom(0), so both routes have to agree.
const uint32_t kSeed0State[16] = {0x00000026u, 0x000000A2u, 0x00000237u, 0x00000762u, 0x00001842u, 0x00004F5Du,
                                  0x00000351u, 0x00000AFBu, 0x00002402u, 0x000075BCu, 0x0000809Fu, 0x0000A42Cu,
                                  0x00001844u, 0x00004F64u, 0x00000368u, 0x00000B46u};

// One seed with its first twenty outputs, in draw order.
struct SeedRun {
    uint32_t seed;
    uint32_t outputs[20];
};

// Seed 0 has to stay first, because the start-up test takes its expected draw from kRuns[0]. The
// last entry covers the largest 32-bit seed.
const SeedRun kRuns[] = {
    {0,
     {0xCF0C5FECu, 0xE6E40FCEu, 0x4D8D590Eu, 0xEE447205u, 0x8CA676E8u, 0x53EA9F82u, 0x77E5A50Eu,
      0xA138BB3Du, 0x61C429B5u, 0xC848E662u, 0x309085CBu, 0xAC9B93C6u, 0xF116DC81u, 0x654BBDCFu,
      0x29966548u, 0x39CCECA9u, 0xF732AD3Au, 0xB53AE9F4u, 0x5B49B85Fu, 0x7EEE74D8u}},
    {12345,
     {0x9F2E1BC8u, 0xEA6D9B00u, 0x3610B680u, 0x57740F7Fu, 0x855F164Bu, 0x7C933449u, 0xB6EED111u,
      0xEC909511u, 0x90C830ACu, 0x1DC4EB84u, 0x32AA4918u, 0x8E0EC0E4u, 0x4034DF40u, 0x28D1B568u,
      0x85DF6DB0u, 0x53BBF5D7u, 0xF34E2E2Du, 0x43E78AF1u, 0xFAC4B81Du, 0xCA995D5Cu}},
    {0xFFFFFFFFu,
     {0x012963B2u, 0xD56008E0u, 0xA3ED13C4u, 0xC68D1B96u, 0x0DF8CFA6u, 0x81A730E8u, 0x1A0D6BEEu,
      0x4DC5DE40u, 0x0A3465AAu, 0xB475D11Bu, 0x735D765Fu, 0x5EB4E7C0u, 0x1D6FC1CEu, 0x0DAC1817u,
      0x7AD785C4u, 0x35582E26u, 0xFA8012C3u, 0x58A02668u, 0x252D2369u, 0xED74AE55u}},
};

// Runs first in this program: nothing has seeded the generator yet.
TEST(Random, AStartsFromSeedZeroBeforeAnySeeding)
{
    // Seed, index and state are read before the first draw, since drawing changes the state.
    EXPECT_EQ(RandomLastSeed(), 0u);
    EXPECT_EQ(RandomStateIndex(), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(RandomStateWords()[i], kSeed0State[i]) << i;
    EXPECT_EQ(RandomNext(), kRuns[0].outputs[0]);
}

TEST(Random, SeedingFillsStateFromTheCongruentialSequence)
{
    // One draw moves the generator away from its freshly seeded state, so the checks below show
    // that SeedRandom resets the index as well as the words.
    RandomNext();
    EXPECT_EQ(SeedRandom(0), 0u);
    EXPECT_EQ(RandomStateIndex(), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(RandomStateWords()[i], kSeed0State[i]) << i;
    EXPECT_EQ(RandomStateWords()[0], 38u);
}

TEST(Random, SequencesMatchTheModel)
{
    for (const SeedRun& run : kRuns) {
        EXPECT_EQ(SeedRandom(run.seed), run.seed);
        EXPECT_EQ(RandomLastSeed(), run.seed);
        // Twenty draws exceed the sixteen state words, so the index wraps and words written by
        // earlier draws are used again.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(RandomNext(), run.outputs[i]) << "seed " << run.seed << " draw " << i;
    }
}

TEST(Random, IntegerDrawsUseTheMagnitudeOfTheRange)
{
    SeedRandom(7);
    // The ranges take turns over the twelve draws, so expected[1], [4], [7] and [10] belong to -6.
    // They are 4, 5, 0 and 0, all within 0 to 5 just as for a range of 6.
    const int32_t ranges[] = {6, -6, 1000};
    const uint32_t expected[] = {3, 4, 196, 0, 5, 949, 0, 0, 163, 3, 0, 507};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(RandomInt(ranges[i % 3]), expected[i]) << i;

    SeedRandom(1);
    for (int i = 0; i < 200; ++i) {
        EXPECT_LT(RandomInt(-6), 6u);
        // The magnitude of INT32_MIN is 2147483648, which does not fit in int32_t, so the bound is
        // unsigned.
        EXPECT_LT(RandomInt(INT32_MIN), 0x80000000u);
    }
    // No number lies below a bound of zero; the result is defined as 0.
    EXPECT_EQ(RandomInt(0), 0u);
}

TEST(Random, RealDrawsScaleTheWord)
{
    SeedRandom(99);
    EXPECT_DOUBLE_EQ(RandomReal(1.0), 0.9637003922834992);
    // A negative range keeps its sign, unlike in RandomInt: a unit draw of about 0.7477 scaled by
    // -10 gives about -7.477.
    EXPECT_DOUBLE_EQ(RandomReal(-10.0), -7.476933009456843);
    SeedRandom(3);
    // Zero is a possible result and the range itself is not. With -4.0 the excluded end is
    // therefore the lower one, which is why the comparisons differ between the two signs.
    for (int i = 0; i < 500; ++i) {
        const double unit = RandomReal(1.0);
        EXPECT_GE(unit, 0.0);
        EXPECT_LT(unit, 1.0);
        const double negative = RandomReal(-4.0);
        EXPECT_GT(negative, -4.0);
        EXPECT_LE(negative, 0.0);
    }
}

TEST(Random, SameSeedSameDraws)
{
    // Raw words, reals and integers take turns, so the test also shows that the mix of calls
    // repeats from one seed. A double holds any 32-bit word exactly, so comparing with EXPECT_EQ
    // loses nothing.
    double first[30];
    SeedRandom(424242);
    for (int i = 0; i < 30; ++i) first[i] = i % 3 == 0 ? RandomNext() : i % 3 == 1 ? RandomReal(7.5) : RandomInt(-13);
    SeedRandom(424242);
    for (int i = 0; i < 30; ++i) {
        const double again = i % 3 == 0 ? RandomNext() : i % 3 == 1 ? RandomReal(7.5) : RandomInt(-13);
        EXPECT_EQ(again, first[i]) << i;
    }
}

TEST(Random, ClockSeedMixesBothHalves)
{
    EXPECT_EQ(SeedRandomFromClock(0), 0u);
    // The low 32 bits of this reading are 0x71FB04CB, so the expected seed shows that the value is
    // mixed and not just cut to its low half.
    EXPECT_EQ(SeedRandomFromClock(1234567890123), 0x75307411u);
    // The mixed value, not the clock reading, is what gets recorded as the last seed.
    EXPECT_EQ(RandomLastSeed(), 0x75307411u);
    EXPECT_EQ(SeedRandomFromClock(0x0123456789ABCDEF), 0x47209AFDu);
    EXPECT_EQ(SeedRandomFromClock(-5), 0x00040005u);
}
} // namespace
