// The software mixer: known inputs through aluMixData and aluAdvanceSources,
// checked against output samples worked out from the mixing rules outside
// this program (fixed-point resampling, linear interpolation in single
// precision, gain ramps, truncation to 16 bits, clamping).
#include <cmath>

#include "SoundFixture.h"

#if defined(RUNTEST_ASAN)
// The address sanitizer's allocation hooks (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {
using soundtest::ALTest;
using soundtest::FakeClock;

class Mixer : public ALTest {
protected:
    // A source that every output channel hears at its own gain, no pan.
    ALuint Flat(ALuint buffer, float gain = 1.0f)
    {
        const ALuint s = Source();
        alSourcei(s, AL_NONPOSITIONAL, 1);
        alSourcef(s, AL_GAIN, gain);
        if (buffer) alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        return s;
    }
};

TEST_F(Mixer, AFullScaleMonoSourceAtTheCentreGivesAbout0_7071InBothChannels)
{
    const ALuint s = Source();
    alSourcei(s, AL_BUFFER, static_cast<ALint>(Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(2000, 32767))));
    alSourcePlay(s);
    const std::vector<int16_t> out = Mix();
    // 32767 x 0.70710677 (the single-precision 1 / sqrt 2), truncated.
    for (int i = 0; i < 800; ++i) {
        ASSERT_EQ(out[i * 2], 23169) << i;
        ASSERT_EQ(out[i * 2 + 1], 23169) << i;
    }
}

TEST_F(Mixer, PitchResamplesWithFourteenBitStepsAndLinearInterpolation)
{
    std::vector<int16_t> ramp(4000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    struct Case {
        int32_t frequency;
        float pitch;
        uint32_t step;
        int16_t at[7];  // frames 0, 1, 2, 3, 100, 401 and 799
    };
    // The step is 2^14 x the rate ratio x the pitch (44100 on 48000 at pitch
    // 1: 15052.8, truncated). Frame i reads sample q = (i x step) >> 14 and
    // the next, weighted by the step's low 14 bits f: out = trunc(32768 x
    // 0.5 x (r[q+1] / 32768 x f / 16384 + r[q] / 32768 x (1 - f / 16384))),
    // in single precision.
    const Case cases[] = {
        {44100, 1.0f, 15052, {-5000, -4983, -4966, -4949, -3300, 1815, -1420}},
        {48000, 2.0f, 32768, {-5000, -4963, -4926, -4889, -1300, -163, 4563}},
        {22050, 0.75f, 5644, {-5000, -4993, -4987, -4980, -4362, -2444, 91}},
        {48000, 1.0f, 16384, {-5000, -4981, -4963, -4944, -3150, 2418, -218}},
    };
    const int frames[7] = {0, 1, 2, 3, 100, 401, 799};
    for (const Case& c : cases) {
        const ALuint s = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, ramp, c.frequency), 0.5f);
        alSourcef(s, AL_PITCH, c.pitch);
        alSourcePlay(s);
        const std::vector<int16_t> out = Mix();
        for (int k = 0; k < 7; ++k) EXPECT_EQ(out[frames[k] * 2], c.at[k]) << c.frequency << " frame " << frames[k];
        for (uint32_t i = 0; i < 800; ++i) ASSERT_EQ(out[i * 2 + 1], out[i * 2]) << i;
        EXPECT_EQ(static_cast<uint32_t>(Geti(s, AL_SAMPLE_OFFSET)), (800 * c.step) >> 14) << c.frequency;
        alSourceStop(s);
    }
}

TEST_F(Mixer, ASingleBufferEndsOneFrameEarlyAndStopsWithItsBufferKept)
{
    std::vector<int16_t> data(100);
    for (int i = 0; i < 100; ++i) data[i] = static_cast<int16_t>(100 * (i + 1));
    const ALuint s = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, data));
    alSourcePlay(s);
    const std::vector<int16_t> out = Mix();
    for (int i = 0; i < 99; ++i) ASSERT_EQ(out[i * 2], 100 * (i + 1)) << i;
    for (int i = 99; i < 800; ++i) ASSERT_EQ(out[i * 2], 0) << i;
    EXPECT_EQ(Geti(s, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Geti(s, AL_BUFFER), 1);
    alSourcePlay(s);
    EXPECT_EQ(Mix()[0], out[0]) << "playing again starts from the beginning";
}

TEST_F(Mixer, QueuedBuffersFollowEachOtherWithoutAGap)
{
    const ALuint s = Flat(0);
    ALuint b[3];
    for (int k = 0; k < 3; ++k) b[k] = Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(100, int16_t(1000 * (k + 1))));
    alSourceQueueBuffers(s, 3, b);
    alSourcePlay(s);
    const std::vector<int16_t> out = Mix(150);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(out[i * 2], i < 100 ? 1000 : 2000) << i;
    EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 50);
    // A looping source wraps in its buffer and never moves on.
    alSourceStop(s);
    alSourcei(s, AL_LOOPING, 1);
    alSourcePlay(s);
    const std::vector<int16_t> looped = Mix(250);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(looped[i * 2], 2000) << i;  // b[1] is current
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 50);
}

TEST_F(Mixer, StereoSourcesKeepTheirChannelsApart)
{
    std::vector<int16_t> frames;
    for (int i = 0; i < 1000; ++i) frames.insert(frames.end(), {10000, -5000});
    const ALuint b = Buffer<int16_t>(AL_FORMAT_STEREO16, frames);
    struct Case {
        float x;
        int16_t left, right;
    };
    // At the listener: the ambient share on both, 0.70710677 (10000 x it is
    // 7071.07, -5000 x it -3535.53, truncated); two units right: right only.
    const Case cases[] = {{0.0f, 7071, -3535}, {2.0f, 0, -5000}};
    for (const Case& c : cases) {
        const ALuint s = Source();
        alSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
        alSource3f(s, AL_POSITION, c.x, 0, 0);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
        alSourcePlay(s);
        const std::vector<int16_t> out = Mix();
        for (int i = 0; i < 800; ++i) {
            ASSERT_EQ(out[i * 2], c.left) << c.x << " " << i;
            ASSERT_EQ(out[i * 2 + 1], c.right) << c.x << " " << i;
        }
        alSourceStop(s);
    }
}

TEST_F(Mixer, AGainChangeFadesLinearlyOverTheNextBlock)
{
    const ALuint s = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(4000, 16384)));
    alSourcePlay(s);
    std::vector<int16_t> out = Mix();
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1598], 16384);
    alSourcef(s, AL_GAIN, 0.0f);
    out = Mix();
    // The gain steps from 1 by -1/800 a frame, summed in single precision:
    // 16384 x it, truncated.
    const std::pair<int, int16_t> ramp[] = {{0, 16384}, {1, 16363}, {2, 16343}, {399, 8212},
                                            {400, 8191}, {798, 40},   {799, 20}};
    for (const auto& [frame, value] : ramp) EXPECT_EQ(out[frame * 2], value) << frame;
    out = Mix();
    EXPECT_EQ(out[0], 0) << "at or below 0.001 a source adds nothing";
}

TEST_F(Mixer, SumsBeyondFullScaleAreClampedNotWrapped)
{
    for (int16_t v : {int16_t(24576), int16_t(-24576)}) {
        const ALuint b = Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(1000, v));
        const ALuint s1 = Flat(b), s2 = Flat(b);
        alSourcePlay(s1);
        alSourcePlay(s2);
        const std::vector<int16_t> out = Mix();
        EXPECT_EQ(out[0], v > 0 ? 32767 : -32768);
        EXPECT_EQ(out[1599], v > 0 ? 32767 : -32768);
        alSourceStop(s1);
        alSourceStop(s2);
    }
}

TEST_F(Mixer, EverySampleFormatIsReadAtItsScale)
{
    struct Case {
        ALenum format;
        std::vector<uint8_t> frame;  // one frame, repeated
        int16_t left, right;
    };
    const float f = 0.25f, h = -0.5f;
    auto bytesOf = [](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + n);
    };
    const int16_t s16[2] = {8192, -16384};
    const float f32[2] = {f, h};
    // 0.5 is 16384 at 16 bits, 0.25 8192: 8-bit samples are offset by 128.
    const Case cases[] = {
        {AL_FORMAT_MONO8, {192}, 16384, 16384},
        {AL_FORMAT_STEREO8, {64, 160}, -16384, 8192},
        {AL_FORMAT_MONO16, bytesOf(s16, 2), 8192, 8192},
        {AL_FORMAT_STEREO16, bytesOf(s16, 4), 8192, -16384},
        {AL_FORMAT_MONO_FLOAT32, bytesOf(f32, 4), 8192, 8192},
        {AL_FORMAT_STEREO_FLOAT32, bytesOf(f32, 8), 8192, -16384},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data;
        for (int i = 0; i < 900; ++i) data.insert(data.end(), c.frame.begin(), c.frame.end());
        const ALuint s = Flat(Buffer<uint8_t>(c.format, data));
        alSourcePlay(s);
        const std::vector<int16_t> out = Mix();
        EXPECT_EQ(out[10], c.left) << std::hex << c.format;
        EXPECT_EQ(out[11], c.right) << std::hex << c.format;
        alSourceStop(s);
    }
}

TEST_F(Mixer, ALateStartBeginsInsideTheBlock)
{
    FakeClock::now += 5000;
    Mix();  // the last mix time is now the clock's reading
    const int64_t last = alu_LastMixTime();
    ASSERT_GT(last, 0);
    alSetTickTime(last + 10000);
    const ALuint s = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(4000, 8000)));
    alSourcePlay(s);
    const std::vector<int16_t> out = Mix();
    for (int i = 0; i < 480; ++i) ASSERT_EQ(out[i * 2], 0) << i;
    for (int i = 480; i < 800; ++i) ASSERT_EQ(out[i * 2], 8000) << i;
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 320);
    Mix();
    EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 1120);
}

// A buffer of an absurd rate (as a broken WAV header gives) and a start time
// far from the last mix: the late-start product would pass 64 bits.
TEST_F(Mixer, ALateStartNeverOverflows)
{
    const ALuint s = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(4000, 8000), 2000000000));
    alSourcei(s, AL_LOOPING, 1);
    for (int64_t start : {int64_t{0}, int64_t{1} << 40}) {
        alu_SetLastMixTime(int64_t{1} << 36);
        alSetTickTime(start);
        alSourcePlay(s);
        const std::vector<int16_t> out = Mix();
        EXPECT_EQ(out[0], 8000) << start;
    }
}

TEST_F(Mixer, SourcesOutsideTheDeviceMaskOrWithoutAReaderAreSilentButAdvance)
{
    const ALuint masked = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, std::vector<int16_t>(4000, 8000)));
    alSetPlayListenerMask(2);
    alSourcePlay(masked);
    alSetPlayListenerMask(1);
    std::vector<double> doubles(4000, 0.5);
    const ALuint noReader = Flat(Buffer<double>(AL_FORMAT_MONO_DOUBLE_EXT, doubles));
    alSourcePlay(noReader);
    testing::internal::CaptureStdout();
    const std::vector<int16_t> out = Mix();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("no mixing function for 1 source channels 8 source bytes\n"), std::string::npos) << log;
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(Geti(masked, AL_SAMPLE_OFFSET), 800);
    EXPECT_EQ(Geti(noReader, AL_SAMPLE_OFFSET), 800);
}

// An offset set past the end of the buffer (a track position beyond the
// sound) is the end of the data: nothing past the buffer is read.
TEST_F(Mixer, AnOffsetPastTheEndNeverReadsOutsideTheBuffer)
{
    std::vector<int16_t> data(100);
    for (int i = 0; i < 100; ++i) data[i] = static_cast<int16_t>(300 * i);
    const ALuint once = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, data));
    alSourcePlay(once);
    alSourcef(once, AL_SAMPLE_OFFSET, 100000.0f);
    std::vector<int16_t> out = Mix();
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(Geti(once, AL_SOURCE_STATE), AL_STOPPED);

    const ALuint looped = Flat(Buffer<int16_t>(AL_FORMAT_MONO16, data, 4800));
    alSourcei(looped, AL_LOOPING, 1);
    alSourcePlay(looped);
    alSourcef(looped, AL_SEC_OFFSET, 0.0255f);  // frame 122: 22 in the second pass
    out = Mix(10);
    // A step of 1638 (4800 / 48000 x 16384, truncated) from sample 22 (6600)
    // towards 23 (6900): 6600 + 300 x 1638 i / 16384, truncated.
    const int16_t want[10] = {6600, 6629, 6659, 6689, 6719, 6749, 6779, 6809, 6839, 6869};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(out[i * 2], want[i]) << i;
    EXPECT_EQ(Geti(looped, AL_SOURCE_STATE), AL_PLAYING);
}

#if defined(RUNTEST_ASAN)
thread_local bool t_counting = false;
std::atomic<int64_t> s_allocations{0};
void CountMalloc(const volatile void*, size_t)
{
    if (t_counting) s_allocations.fetch_add(1);
}
void IgnoreFree(const volatile void*) {}
#endif

TEST_F(Mixer, MixingAllocatesNothingOnceItsArraysHaveGrown)
{
#if !defined(RUNTEST_ASAN)
    GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#else
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree) != 0;
    ASSERT_TRUE(installed);
    std::vector<int16_t> mono(44100);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(i * 31);
    const ALuint b = Buffer<int16_t>(AL_FORMAT_MONO16, mono, 44100);
    for (int v = 0; v < 128; ++v) {
        const ALuint s = Source();
        alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_GAIN, 0.1f + 0.005f * v);
        alSourcef(s, AL_PITCH, 0.5f + 0.01f * v);
        alSource3f(s, AL_POSITION, float(v % 7) - 3.0f, 0.0f, float(v % 5) - 2.0f);
        alSourcePlay(s);
    }
    std::vector<int16_t> out(1600);
    aluMixData(&device, out.data(), 800, true);  // grows the arrays
    aluAdvanceSources(&device, 800);
    s_allocations = 0;
    t_counting = true;
    for (int block = 0; block < 10; ++block) {
        aluMixData(&device, out.data(), 800, true);
        aluAdvanceSources(&device, 800);
    }
    t_counting = false;
    EXPECT_EQ(s_allocations.load(), 0);
#endif
}

} // namespace
