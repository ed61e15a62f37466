// Spatialisation: the stereo panning table and each source's gains and
// Doppler pitch for the listener, from the distance models, cones and limits.
#include <cmath>

#include "SoundFixture.h"

namespace {
using soundtest::ALTest;

// Checks the numbers the mixer works from, not rendered sound: the panning table, and the channel
// gains and pitch worked out for one source. A test sets properties through the al calls, and
// Params() then finds the source's record by name and computes its parameters directly, with no
// playing or mixing needed. The table-driven tests create a new source for each row, but listener
// settings carry over from row to row, so a row that depends on the listener must set it.
class Spatial : public ALTest {
protected:
    MixParams Params(ALuint name)
    {
        // Starts zeroed, so a gain that the calculation leaves alone reads as 0. The name must
        // belong to an existing source, as the record found is passed on unchecked.
        MixParams p{};
        CalcSourceParams(AL_FindSource(context, name), context, &device, &p, true);
        return p;
    }
};

TEST_F(Spatial, ThePanningTableIsAnEnergyPreservingStereoPan)
{
    struct Row {
        int p;
        float left, right;
    };
    // The index goes once round the listener in 512 steps, so 128 is a quarter turn. Rows 64 and
    // 192 hold the same pair, as do 0 and 256: two channels cannot tell front from back.
    const Row rows[] = {{0, 0.7071f, 0.7071f},   {32, 0.5847f, 0.8112f},  {64, 0.3827f, 0.9239f},
                        {128, 0.0f, 1.0f},       {192, 0.3827f, 0.9239f}, {256, 0.7071f, 0.7071f},
                        {320, 0.9239f, 0.3827f}, {384, 1.0f, 0.0f},       {448, 0.9239f, 0.3827f}};
    for (const Row& r : rows) {
        EXPECT_NEAR(device.panning[r.p][0], r.left, 0.00005f) << r.p;
        EXPECT_NEAR(device.panning[r.p][1], r.right, 0.00005f) << r.p;
    }
    for (int p = 0; p < 512; ++p) {
        const float* row = device.panning[p];
        // The squares of the two gains add up to 1, as in 0.7071² + 0.7071², which keeps the power
        // the same in every direction. The columns past the second belong to no stereo channel and
        // must be exactly 0.
        ASSERT_NEAR(row[0] * row[0] + row[1] * row[1], 1.0f, 1e-5f) << p;
        for (int c = 2; c < 9; ++c) ASSERT_EQ(row[c], 0.0f);
    }
    EXPECT_EQ(device.channelCount, 2);
    // Directions: ahead 0, right 128, behind 256, left 384.
    EXPECT_EQ(alu_DirectionIndex(0, -1), 0);
    EXPECT_EQ(alu_DirectionIndex(1, 0), 128);
    EXPECT_EQ(alu_DirectionIndex(0, 1), 256);
    EXPECT_EQ(alu_DirectionIndex(-1, 0), 384);
    // A source with no horizontal direction is treated as straight ahead, not as an error.
    EXPECT_EQ(alu_DirectionIndex(0, 0), 0);
}

TEST_F(Spatial, DistanceModelsConesAndPanGiveTheChannelGains)
{
    struct Case {
        const char* what;
        float x, y, z;
        ALenum model;
        float reference, maxDistance, rolloff;
        float left, right;
    };
    const float big = 3.4e38f;
    // The distance gain multiplies the pan, which is 0.7071 per side straight ahead. Ten ahead,
    // inverse: 1 / (1 + 1 * (10 - 1)) = 0.1, giving 0.07071. Linear halfway: 1 - 10 / 20 = 0.5.
    // Exponent: 4 to the power -2 = 0.0625, giving 0.04419. A maximum below the reference turns
    // attenuation off. Within one unit the pan blends towards the centre: half a unit right takes
    // half of (0, 1) and half of (0.7071, 0.7071), giving 0.3536 and 0.8536.
    const Case cases[] = {
        {"at the listener", 0, 0, 0, AL_INVERSE_DISTANCE_CLAMPED, 1, big, 1, 0.7071f, 0.7071f},
        {"ten ahead", 0, 0, -10, AL_INVERSE_DISTANCE_CLAMPED, 1, big, 1, 0.07071f, 0.07071f},
        {"two right", 2, 0, 0, AL_NONE, 1, big, 1, 0.0f, 1.0f},
        {"half a unit right", 0.5f, 0, 0, AL_NONE, 1, big, 1, 0.3536f, 0.8536f},
        {"maximum below reference", 0, 0, -50, AL_INVERSE_DISTANCE_CLAMPED, 10, 5, 1, 0.7071f, 0.7071f},
        {"inverse, unclamped", 0, 0, -4, AL_INVERSE_DISTANCE, 2, big, 1, 0.3536f, 0.3536f},
        {"linear, clamped at max", 0, 0, -30, AL_LINEAR_DISTANCE_CLAMPED, 0, 20, 1, 0.0f, 0.0f},
        {"linear halfway", 0, 0, -10, AL_LINEAR_DISTANCE, 0, 20, 1, 0.3536f, 0.3536f},
        {"exponent", 0, 0, -4, AL_EXPONENT_DISTANCE, 1, big, 2, 0.04419f, 0.04419f},
        {"exponent clamped", 0, 0, -0.5f, AL_EXPONENT_DISTANCE_CLAMPED, 1, big, 2, 0.7071f, 0.7071f},
        {"above the listener", 0, 3, 0, AL_NONE, 1, big, 1, 0.7071f, 0.7071f},
    };
    for (const Case& c : cases) {
        const ALuint s = Source();
        alSource3f(s, AL_POSITION, c.x, c.y, c.z);
        alSourcei(s, AL_DISTANCE_MODEL, c.model);
        alSourcef(s, AL_REFERENCE_DISTANCE, c.reference);
        alSourcef(s, AL_MAX_DISTANCE, c.maxDistance);
        alSourcef(s, AL_ROLLOFF_FACTOR, c.rolloff);
        const MixParams p = Params(s);
        EXPECT_NEAR(p.gains[0], c.left, 0.0001f) << c.what;
        EXPECT_NEAR(p.gains[1], c.right, 0.0001f) << c.what;
        EXPECT_EQ(p.pitch, 1.0f) << c.what;
    }
}

TEST_F(Spatial, TheListenerFrameTurnsWithItsOrientation)
{
    // The first three values point forward and the last three up. Facing +x with y up puts +z on
    // the right, so the source at z = -5 is heard fully on the left.
    const float orientation[6] = {1, 0, 0, 0, 1, 0};  // looking along +x
    alListenerfv(AL_ORIENTATION, orientation);
    const ALuint s = Source();
    alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    alSource3f(s, AL_POSITION, 0, 0, -5);
    MixParams p = Params(s);
    EXPECT_NEAR(p.gains[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p.gains[1], 0.0f, 1e-5f);
    // Relative sources ignore the listener's frame; the listener gain scales all.
    alSourcei(s, AL_SOURCE_RELATIVE, 1);
    const float half = 0.5f;
    alListenerfv(AL_GAIN, &half);
    p = Params(s);
    EXPECT_NEAR(p.gains[0], 0.5f * 0.7071f, 1e-4f);
    const float negative = -1.0f;
    alListenerfv(AL_GAIN, &negative);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // Orientation needs six values, so the three-value call rejects the parameter itself.
    alListener3f(AL_ORIENTATION, 0, 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(Spatial, ConesAndGainLimits)
{
    struct Case {
        float listenerX, listenerZ;  // the source sits at the origin facing +z
        float inner, outer, outerGain, minGain, maxGain;
        float gain;
    };
    // The angle between the source's direction and the listener is compared with the inner and
    // outer angles as they stand, without halving them. At 135 degrees, halfway from 90 to 180,
    // the gain is halfway from 1 to 0.5, which is 0.75. In the last row the cone gives 1, the
    // maximum cuts it to 0.3 and the minimum, applied after it, raises it to 0.6.
    const Case cases[] = {
        {0, -1, 90, 180, 0.5f, 0, 1, 0.5f},     // straight behind the source's direction
        {1, -1, 90, 180, 0.5f, 0, 1, 0.75f},    // 135 degrees
        {0, 1, 90, 180, 0.5f, 0, 1, 1.0f},      // in front
        {0, -1, 10, 20, 0.2f, 0, 1, 0.2f},      // beyond the outer angle
        {0, -1, 90, 180, 0.5f, 0.8f, 1, 0.8f},  // the minimum lifts it
        {0, 1, 90, 180, 0.5f, 0.6f, 0.3f, 0.6f},  // the minimum wins over the maximum
    };
    for (const Case& c : cases) {
        alListener3f(AL_POSITION, c.listenerX, 0, c.listenerZ);
        const ALuint s = Source();
        alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
        // Takes panning out of the result, so both channels carry the bare gain, while the cone
        // still applies.
        alSourcei(s, AL_NONPOSITIONAL, 1);
        alSource3f(s, AL_DIRECTION, 0, 0, 1);
        alSourcef(s, AL_CONE_INNER_ANGLE, c.inner);
        alSourcef(s, AL_CONE_OUTER_ANGLE, c.outer);
        alSourcef(s, AL_CONE_OUTER_GAIN, c.outerGain);
        alSourcef(s, AL_MIN_GAIN, c.minGain);
        alSourcef(s, AL_MAX_GAIN, c.maxGain);
        const MixParams p = Params(s);
        EXPECT_NEAR(p.gains[0], c.gain, 1e-4f) << c.listenerX << "," << c.listenerZ << " " << c.inner;
        EXPECT_EQ(p.gains[1], p.gains[0]);
    }
}

TEST_F(Spatial, DopplerShiftsThePitchFactor)
{
    struct Case {
        float velocityZ;  // the source sits 10 ahead (z = -10)
        float sourceFactor;
        float pitch;
    };
    // The pitch is 343.3 / (343.3 - v), where v is the speed towards the listener at the origin.
    // With v = 34.33 that is about 1.111. For v = -400 the limit gives 343.3 + 342.3 = 685.6 as
    // the divisor, about 0.501. A source factor of 0 switches the shift off.
    const Case cases[] = {
        {34.33f, 1.0f, 343.3f / (343.3f - 34.33f)},   // approaching
        {-400.0f, 1.0f, 343.3f / 685.6f},             // receding faster than sound: limited to -342.3
        {34.33f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const ALuint s = Source();
        alSource3f(s, AL_POSITION, 0, 0, -10);
        alSource3f(s, AL_VELOCITY, 0, 0, c.velocityZ);
        alSourcef(s, AL_DOPPLER_FACTOR, c.sourceFactor);
        EXPECT_NEAR(Params(s).pitch, c.pitch, 1e-4f) << c.velocityZ;
    }
}

} // namespace
