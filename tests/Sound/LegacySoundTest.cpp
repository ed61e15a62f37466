// The legacy sound interface on an unthreaded null device: effects on their
// four round-robin sources, master volume, pause and resume, and the Ogg
// music player streaming a bundle file to the output with its name mapping,
// looping, fades and stop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "IO/Linux/FileAreas.h"
#include "OggFiles.h"
#include "Run/Run_Launch.h"
#include "SoundFixture.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Services.h"
#include "Sound/SoundHardware.h"
#include "Support/Linux/Timing.h"
#include "toolkit/PackageBuilder.h"
#include "support/ScratchArea.h"

namespace {

using soundtest::FakeClock;

class LegacySound : public testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::now = 1000000;
        Timing_SetSource(&soundtest::kFakeClock);
        Timing_Init();
        Audio_SetOutputDevice(&device);
        testing::internal::CaptureStdout();
        g_SoundHardware.Init();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(alcGetCurrentContext(), nullptr);
    }
    void TearDown() override
    {
        g_SoundHardware.SetMasterVolume(1.0f);
        g_SoundHardware.Quit();
        EXPECT_EQ(alcGetCurrentContext(), nullptr);
        Audio_SetOutputDevice(nullptr);
        for (const std::string& f : files) remove(f.c_str());
        rmdir((std::string(GetBundlePrefix()) + "music").c_str());
        Timing_SetSource(nullptr);
        Timing_Init();
    }
    // One block mixed; its left channel.
    std::vector<int16_t> Block()
    {
        FakeClock::now += 33334;
        EXPECT_EQ(device.Pump(), 1);
        const int16_t* b = device.LastBlock();
        std::vector<int16_t> left(static_cast<size_t>(device.Format().updateSize));
        for (size_t i = 0; i < left.size(); ++i) left[i] = b[2 * i];
        return left;
    }
    int16_t Level() { return Block().back(); }
    void BundleFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = std::string(GetBundlePrefix()) + name;
        mkdir(GetBundlePrefix(), 0755);
        mkdir((std::string(GetBundlePrefix()) + "music").c_str(), 0755);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        files.push_back(path);
    }
    // Ticks the player and mixes a block whenever it has two buffers queued
    // (or one once the stream has ended), until it stops or frames are out.
    std::vector<int16_t> PlayMusic(size_t frames)
    {
        std::vector<int16_t> out;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.size() < frames && g_SoundHardware.PlayingMP3() && std::chrono::steady_clock::now() < limit) {
            g_SoundHardware.Tick();
            const std::vector<int16_t> b = Block();
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    // The bundle area ("assets/" below the working directory) is this test's
    // own: other suites run side by side in the same directory.
    ScratchDir scratch;
    CwdGuard cwd{scratch.Path()};
    ALCdevice_null device{false};
    std::vector<std::string> files;
};

TEST_F(LegacySound, EffectsTakeTheirFourSourcesInTurnAtTheirVolumeTimesTheMaster)
{
    const std::vector<uint8_t> wav = toolkit::EncodeWav(std::vector<int16_t>(48000, 8000), 1, 48000);
    SoundEffect* effect = g_SoundHardware.Load(wav.data(), static_cast<int64_t>(wav.size()));
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(g_SoundHardware.Playing(effect));
    g_SoundHardware.Play(effect, true);
    EXPECT_TRUE(g_SoundHardware.Playing(effect));
    // At the listener each channel gets the ambient share 1 / sqrt 2: 8000
    // becomes 5656.85, truncated.
    const double one = Level();
    ASSERT_EQ(one, 5656);
    g_SoundHardware.SetMasterVolume(0.5f);
    g_SoundHardware.Play(effect, true);  // the second source, at half
    EXPECT_NEAR(Level() / one, 1.5, 0.01);
    g_SoundHardware.Play(effect, false);
    g_SoundHardware.Play(effect, false);
    EXPECT_NEAR(Level() / one, 2.5, 0.01);
    EXPECT_EQ(effect->next, 0);
    ALint looping = -1;
    alGetSourcei(effect->sources[2], AL_LOOPING, &looping);
    EXPECT_EQ(looping, 0);

    // Pause holds all four; resume starts only what was paused.
    g_SoundHardware.Stop(effect);
    EXPECT_FALSE(g_SoundHardware.Playing(effect));
    EXPECT_EQ(Level(), 0);
    g_SoundHardware.SetMasterVolume(1.0f);
    g_SoundHardware.Play(effect, true);
    g_SoundHardware.Pause(effect);
    EXPECT_EQ(Level(), 0);
    g_SoundHardware.Resume(effect);
    EXPECT_NEAR(Level() / one, 1.0, 0.01) << "the three stopped sources stay stopped";
    g_SoundHardware.Free(effect);

    testing::internal::CaptureStdout();
    const uint8_t junk[16] = {'R', 'I', 'F', 'F'};
    EXPECT_EQ(g_SoundHardware.Load(junk, sizeof junk), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error on loading sfx\n"), std::string::npos);
    EXPECT_EQ(g_SoundHardware.FindDataChunk(junk, sizeof junk), 0);
    EXPECT_EQ(g_SoundHardware.FindSampleStart(junk, sizeof junk), 8);
}

// The effect keeps its own copy: the caller's image may go at once.
TEST_F(LegacySound, AnEffectOutlivesTheImageItWasLoadedFrom)
{
    auto* wav = new std::vector<uint8_t>(toolkit::EncodeWav(std::vector<int16_t>(48000, 6000), 1, 48000));
    SoundEffect* effect = g_SoundHardware.Load(wav->data(), static_cast<int64_t>(wav->size()));
    std::fill(wav->begin(), wav->end(), 0);
    delete wav;
    ASSERT_NE(effect, nullptr);
    g_SoundHardware.Play(effect, false);
    EXPECT_EQ(Level(), 4242);  // 6000 x 0.70710677
    g_SoundHardware.Free(effect);
}

TEST_F(LegacySound, MusicStreamsTheOggFileThatTheNameMapsTo)
{
    const std::vector<uint8_t> ogg = soundtest::ToneOgg(2, 48000, 40000, 440.0f, 0.5f);
    const std::vector<int16_t> reference = soundtest::DecodeOgg(ogg);
    BundleFile("music/theme.ogg", ogg);
    testing::internal::CaptureStdout();
    g_SoundHardware.PlayMP3("Music/Theme.MP3", false);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("OpenAL_PlayMP3: "), std::string::npos) << log;
    EXPECT_NE(log.find("music/theme.ogg\n"), std::string::npos) << log;
    EXPECT_NE(log.find("playing "), std::string::npos) << log;
    ASSERT_TRUE(g_SoundHardware.PlayingMP3());
    const std::vector<int16_t> out = PlayMusic(60000);
    EXPECT_FALSE(g_SoundHardware.PlayingMP3()) << "it ends with its stream";
    ASSERT_GE(out.size(), reference.size() / 2);
    // The left channel, sample for sample at the centre's gain; the last
    // frame of the queue ends the data.
    double xy = 0, xx = 0;
    const size_t frames = reference.size() / 2 - 1;
    for (size_t i = 0; i < frames; ++i) {
        xy += double(out[i]) * reference[2 * i];
        xx += double(reference[2 * i]) * reference[2 * i];
    }
    const double gain = xy / xx;
    EXPECT_GT(gain, 0.5);
    double worst = 0;
    for (size_t i = 0; i < frames; ++i) worst = std::max(worst, std::abs(out[i] - gain * reference[2 * i]));
    EXPECT_LE(worst, 2.0);

    // A MIDI name plays the same file; looping, it plays on past its end.
    g_SoundHardware.PlayMIDI("music/theme.mid", true);
    EXPECT_TRUE(g_SoundHardware.PlayingMP3());
    const std::vector<int16_t> looped = PlayMusic(100000);
    EXPECT_EQ(looped.size(), 100800u);
    EXPECT_TRUE(g_SoundHardware.PlayingMP3());
    // A fade of the music runs by the tick: no time is one step.
    g_SoundHardware.SetVolume(nullptr, 0.0f, 0);
    PlayMusic(4000);
    const std::vector<int16_t> faded = PlayMusic(1600);
    for (int16_t v : faded) ASSERT_EQ(v, 0);
    g_SoundHardware.StopMusic();
    EXPECT_FALSE(g_SoundHardware.PlayingMP3());

    testing::internal::CaptureStdout();
    g_SoundHardware.PlayMP3("missing.mp3", false);
    g_SoundHardware.PlayMP3("../../etc/passwd.mp3", false);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Could not open Ogg stream: Error "), std::string::npos) << log;
    EXPECT_FALSE(g_SoundHardware.PlayingMP3());
}

TEST_F(LegacySound, PausedMusicIsSilentUntilResumed)
{
    BundleFile("music/loop.ogg", soundtest::ToneOgg(1, 48000, 20000, 300.0f, 0.5f));
    g_SoundHardware.PlayMP3("music/loop.wav", true);
    ASSERT_TRUE(g_SoundHardware.PlayingMP3());
    g_SoundHardware.Tick();
    EXPECT_NE(Level(), 0);
    g_SoundHardware.PauseMusic();
    g_SoundHardware.Tick();
    const std::vector<int16_t> paused = Block();
    for (int16_t v : paused) ASSERT_EQ(v, 0);
    g_SoundHardware.ResumeMusic();
    g_SoundHardware.Tick();
    EXPECT_NE(Block(), paused);
}

// Under "-noaudio" the interface opens nothing and every operation is inert.
TEST(LegacySoundOff, WithoutAudioNothingOpensOrPlays)
{
    g_SoundHardware.Quit();
    g_Launch.noAudio = true;
    Audio_Init();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    const std::vector<uint8_t> wav = toolkit::EncodeWav(std::vector<int16_t>(480, 8000), 1, 48000);
    EXPECT_EQ(g_SoundHardware.Load(wav.data(), static_cast<int64_t>(wav.size())), nullptr);
    g_SoundHardware.PlayMP3("theme.mp3", false);
    EXPECT_FALSE(g_SoundHardware.PlayingMP3());
    g_SoundHardware.Tick();
    Audio_End();
    g_Launch.noAudio = false;
}

} // namespace
