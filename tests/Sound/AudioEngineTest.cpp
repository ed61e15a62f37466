// The audio engine in process on an unthreaded null device: toolkit-built
// packages with sounds, the start-up lines, voices and their ids, priorities
// and stealing, fades, gains and falloff as they reach the mixed samples,
// buffer sounds, play queues and malformed sound chunks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Function/Resource_Room_Builtins.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Linux/FileAreas.h"
#include "Option/Options.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_Load.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Services.h"
#include "Support/Linux/Timing.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using toolkit::PackageBuilder;

struct Clock {
    static inline int64_t now = 1000000;
    static int64_t Read() { return now; }
    static void Sleep(int64_t micros) { now += micros; }
};
const TimingSource kClock{Clock::Read, Clock::Sleep};

int QueuedAsyncEvents()
{
    int n = 0;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) ++n;
    return n;
}

// A constant mono signal: what reaches the output is its level times the gains.
std::vector<uint8_t> Tone(int16_t level, int frames = 48000)
{
    return toolkit::EncodeWav(std::vector<int16_t>(static_cast<size_t>(frames), level), 1, 48000);
}

// Options in the word layout with the audio switch (word 2) on.
std::vector<uint8_t> Options(bool audio)
{
    std::vector<uint8_t> optn(144, 0);
    optn[8] = audio ? 1 : 0;
    return optn;
}

class AudioEngine : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::now = 1000000;
        Timing_SetSource(&kClock);
        Timing_Init();
        Audio_Install();
        Audio_SetOutputDevice(&device);
    }
    void TearDown() override
    {
        Audio_End();
        g_OptionFlags.audioGroups = false;
        Audio_SetOutputDevice(nullptr);
        RunnerFreeGameData();
        Timing_SetSource(nullptr);
        Timing_Init();
    }

    // sounds: "snd_a" (plain, volume 1), an empty slot, "snd_b" (volume 0.5).
    PackageBuilder Game(bool audio = true)
    {
        PackageBuilder b;
        b.AddRawChunk("OPTN", Options(audio));
        b.AddAudioGroup("audiogroup_default");
        b.AddAudio(Tone(8000));
        b.AddSound({"snd_a", "a.wav", 101, 1.0f, 0, 0});
        b.AddEmptySoundSlot();
        b.AddSound({"snd_b", "b.wav", 101, 0.5f, 0, 0});
        return b;
    }
    bool Start(PackageBuilder& b, std::string* log = nullptr)
    {
        bytes = b.Build();
        g_Launch.noAudio = false;
        Options_RegisterChunkReader();
        g_LoaderConsole.SetPrinting(true);
        const bool loaded = pkgtest::Load(bytes, log);
        g_LoaderConsole.SetPrinting(false);
        if (!loaded) return false;
        Audio_Init();
        Audio_PrepareGroups();
        return true;
    }
    std::string Captured(void (*fn)(void*), void* arg)
    {
        testing::internal::CaptureStdout();
        fn(arg);
        return testing::internal::GetCapturedStdout();
    }
    // The left sample at the end of the next mixed block (the mixer glides
    // to new gains across a block), 40 ms on.
    int32_t MixedLevel()
    {
        Clock::now += 40000;
        Audio_Tick();
        device.Pump();
        const int32_t last = device.Format().updateSize - 1;
        return device.LastBlock() ? device.LastBlock()[2 * last] : 0;
    }

    ALCdevice_null device{false};
    std::vector<uint8_t> bytes;
};

TEST_F(AudioEngine, LoadsSoundsWithTheStartupLinesAndNamesEveryAsset)
{
    PackageBuilder b = Game();
    std::string log;
    ASSERT_TRUE(Start(b, &log)) << log;
    const size_t load = log.find("Audio_Load()\n"), groups = log.find("AudioGroup_Load()\n"),
                 wavs = log.find("Audio_WAVs()\n");
    ASSERT_NE(load, std::string::npos) << log;
    ASSERT_NE(groups, std::string::npos) << log;
    ASSERT_NE(wavs, std::string::npos) << log;
    EXPECT_LT(load, groups);
    EXPECT_LT(groups, wavs);
    EXPECT_EQ(Audio_GetSoundCount(), 3);
    EXPECT_EQ(Audio_FindSoundByName("snd_b"), 2);
    EXPECT_STREQ(Audio_GetName(0), "snd_a");
    EXPECT_TRUE(Audio_Exists(0));
    EXPECT_FALSE(Audio_Exists(1));
    EXPECT_FALSE(Audio_Exists(3));  // the sound count resolves to nothing
    EXPECT_FLOAT_EQ(Audio_GetGain(2), 0.5f);
    int32_t type = -1;
    EXPECT_EQ(AssetFindByName("snd_b", &type), 2);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(AssetGetByTypeAndIndex(2, 2), nullptr);  // sounds give no name here
    EXPECT_NEAR(Audio_GetSoundLength(0), 1.0f, 1e-6);
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_LoadProgress(0), 100);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_PlaySimpleSound(1, 0, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: no sound exists for soundid 1\n"), std::string::npos);
}

TEST_F(AudioEngine, WithAudioOffTheNamesStayButNothingPlays)
{
    PackageBuilder b = Game(false);
    ASSERT_TRUE(Start(b));
    EXPECT_FALSE(Audio_Enabled());
    EXPECT_EQ(Audio_FindSoundByName("snd_a"), 0);
    EXPECT_EQ(Audio_PlaySimpleSound(0, 0, 1), -1);
}

TEST_F(AudioEngine, ChannelCountsRoundUpToAMultipleOfFour)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int cases[][2] = {{1, 4}, {2, 4}, {3, 4}, {5, 8}, {7, 8}, {8, 8}};
    for (const auto& c : cases) {
        Audio_SetChannelCount(c[0]);
        EXPECT_EQ(Audio_ChannelCount(), c[1]) << c[0];
    }
    testing::internal::CaptureStdout();
    Audio_SetChannelCount(8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(AudioEngine, VoiceIdsCountUpAndAHigherPriorityStealsTheFirstLowestVoice)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    Audio_SetChannelCount(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Audio_PlaySimpleSound(0, 1, 5.0f), 400001 + i);
    EXPECT_EQ(Audio_PlaySimpleSound(0, 1, 5.0f), -1);  // an equal priority is never taken
    EXPECT_EQ(Audio_PlaySimpleSound(2, 1, 6.0f), 400005);
    EXPECT_EQ(Audio_Voices()[0]->voiceId, 400005);
    EXPECT_FALSE(Audio_IsPlaying(400001));
    EXPECT_TRUE(Audio_IsPlaying(400002));
    // A voice fading out is the first taken.
    Audio_StopSound(400003);
    EXPECT_EQ(Audio_PlaySimpleSound(0, 1, 0.0f), 400006);
    EXPECT_EQ(Audio_Voices()[2]->voiceId, 400006);
}

TEST_F(AudioEngine, AFadeOutStopSilencesAtOnceAndFreesTheVoiceOnTheSecondTick)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t v = Audio_PlaySimpleSound(0, 1, 1);
    EXPECT_NE(MixedLevel(), 0);
    Audio_StopSound(0);
    Audio_StopSound(0);  // the second finds it stopping
    const AudioVoice* voice = Audio_Voices()[0];
    EXPECT_EQ(voice->stopping, 1);
    EXPECT_LT(std::abs(MixedLevel()), 16);  // the glide ends a step from silence
    EXPECT_TRUE(voice->active);
    Audio_Tick();
    EXPECT_FALSE(voice->active);
    EXPECT_FALSE(Audio_IsPlaying(v));
}

TEST_F(AudioEngine, GainsMultiplyIntoTheMixedSamples)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t v = Audio_PlaySimpleSound(0, 1, 1);
    const double full = MixedLevel();
    ASSERT_GT(full, 1000);
    Audio_SetGain(0, 0, 0.5f);
    EXPECT_NEAR(MixedLevel() / full, 0.5, 0.01);
    Audio_SetGain(v, 0, 0.5f);
    EXPECT_NEAR(MixedLevel() / full, 0.25, 0.01);
    // A ramp of 1 s on the voice back to 1: half-way after 0.5 s.
    Audio_SetGain(v, 1000, 1.0f);
    Clock::now += 460000;
    EXPECT_NEAR(MixedLevel() / full, 0.5 * 0.75, 0.01);
    Audio_SetPitch(v, 0.0f);
    EXPECT_FLOAT_EQ(Audio_GetPitch(v), 0.0039f);
    Audio_SetPitch(v, 1000.0f);
    EXPECT_FLOAT_EQ(Audio_GetPitch(v), 256.0f);
}

TEST_F(AudioEngine, PausedVoicesAreSilentAndCountAsPlaying)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t v = Audio_PlaySimpleSound(0, 1, 1);
    Audio_PauseSound(0);
    EXPECT_TRUE(Audio_IsPaused(v));
    EXPECT_TRUE(Audio_IsPlaying(v));
    EXPECT_EQ(MixedLevel(), 0);
    Audio_ResumeAll();
    EXPECT_FALSE(Audio_IsPaused(0));
    EXPECT_NE(MixedLevel(), 0);
}

// The inverse-distance model with clamping: ref / (ref + factor (d - ref)).
TEST_F(AudioEngine, EmittersAttenuateByTheFalloffModel)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t e = Audio_CreateEmitter();
    Audio_SetFalloffModel(2);
    Audio_SetEmitterFalloff(e, 100, 1000, 1);
    Audio_PlaySound(e, 0, 1, 1);
    Audio_SetEmitterPosition(e, 0, 0, 50);  // inside the reference distance
    const double near = std::abs(MixedLevel());
    ASSERT_GT(near, 500);
    struct Case {
        float distance;
        double expected;
    };
    for (const Case& c : {Case{300, 1.0 / 3}, Case{500, 0.2}, Case{2000, 0.1}}) {
        Audio_SetEmitterPosition(e, 0, 0, c.distance);
        EXPECT_NEAR(std::abs(MixedLevel()) / near, c.expected, 0.01) << c.distance;
    }
    Audio_SetEmitterGain(e, -1);  // ignored
    Audio_SetEmitterGain(e, 0.5f);
    Audio_SetEmitterPosition(e, 0, 0, 50);
    EXPECT_NEAR(std::abs(MixedLevel()) / near, 0.5, 0.01);
    // Freed: its voice fades and leaves the list; the slot comes back.
    Audio_FreeEmitter(e);
    EXPECT_FALSE(Audio_EmitterExists(e));
    Audio_Tick();
    Audio_Tick();
    EXPECT_FALSE(Audio_Voices()[0]->active);
    EXPECT_EQ(Audio_CreateEmitter(), e);
    EXPECT_FLOAT_EQ(Audio_GetEmitter(e)->gain, 1.0f);
}

TEST_F(AudioEngine, TheNinthEmitterGrowsTheTableByEight)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Audio_CreateEmitter(), i);
    EXPECT_EQ(Audio_CreateEmitter(), 8);
    EXPECT_EQ(Audio_GetEmitterCount(), 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_PlaySound(20, 0, 0, 1), -1);
    Audio_FreeEmitter(3);
    EXPECT_EQ(Audio_PlaySound(3, 0, 0, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Attempting to play sound on inactive emitter 3\n"),
              std::string::npos);
}

// The sound plays its own copy: what the script writes into the buffer
// afterwards (or whether the buffer still exists) cannot reach the mixer.
TEST_F(AudioEngine, ABufferSoundPlaysACopyOfTheScriptBuffer)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t buffer = CreateBuffer(96000, 0, 1);
    std::vector<int16_t> samples(48000, 6000);
    GetBuffer(buffer)->WriteBytes(samples.data(), 2, 48000);
    const int32_t sound = Audio_CreateBufferSound(buffer, 4, 48000, 0, 0, 0);
    ASSERT_EQ(sound, 100000);
    EXPECT_NEAR(Audio_GetSoundLength(sound), 1.0f, 1e-6);
    EXPECT_FALSE(Audio_Exists(sound));
    Audio_PlaySimpleSound(sound, 1, 1);
    const int32_t before = MixedLevel();
    ASSERT_GT(before, 1000);
    memset(GetBuffer(buffer)->m_pData, 0x7f, 96000);
    EXPECT_EQ(MixedLevel(), before);
    EXPECT_TRUE(Audio_FreeBufferSound(sound));
    EXPECT_FALSE(Audio_FreeBufferSound(sound));
    EXPECT_EQ(GetBuffer(buffer)->m_InUseCount, 0);
    DeleteBuffer(buffer);
    EXPECT_EQ(MixedLevel(), 0);
}

TEST_F(AudioEngine, AQueuePlaysItsBuffersInOrderAndHandsEachBack)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t buffer = CreateBuffer(4800, 0, 1);
    std::vector<int16_t> samples(2400, 3000);
    GetBuffer(buffer)->WriteBytes(samples.data(), 2, 2400);
    testing::internal::CaptureStdout();
    const int32_t queue = Audio_CreatePlayQueue(4, 48000, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(queue, 200000);
    const int32_t voice = Audio_QueueSound(queue, buffer, 0, 4800);
    EXPECT_GT(voice, 400000);
    EXPECT_EQ(Audio_QueueSound(queue, buffer, 0, 4800), voice);
    EXPECT_GT(Audio_PlaySimpleSound(queue, 0, 1), voice);
    EXPECT_EQ(Audio_PlaySimpleSound(queue, 0, 1), -1);  // already playing
    DropAsyncRequests();
    EXPECT_NE(MixedLevel(), 0);
    // Freeing the second buffer sound while it waits in the queue takes it off
    // the queue with its samples: nothing reads them afterwards.
    EXPECT_TRUE(Audio_FreeBufferSound(100001));
    for (int i = 0; i < 5; ++i) MixedLevel();
    EXPECT_EQ(MixedLevel(), 0);
    EXPECT_EQ(QueuedAsyncEvents(), 1);  // the first buffer came back
    DropAsyncRequests();
    EXPECT_TRUE(Audio_FreePlayQueue(queue));
    EXPECT_FALSE(Audio_FreePlayQueue(queue));
    // The freed queue's buffer sounds went with it.
    EXPECT_FALSE(Audio_FreeBufferSound(100000));
    EXPECT_FALSE(Audio_FreeBufferSound(100001));
    EXPECT_EQ(GetBuffer(buffer)->m_InUseCount, 0);
    DeleteBuffer(buffer);
}

TEST_F(AudioEngine, AStreamOfAMissingFileIsRefusedWithItsMessage)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_CreateStream("no_such.ogg"), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("audio_create_stream : could not file file 'no_such.ogg'\n"),
              std::string::npos);
}

TEST_F(AudioEngine, HandlesOfStoppedVoicesAndFreedThingsAddressNothing)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    const int32_t v = Audio_PlaySimpleSound(0, 0, 1);
    Audio_StopAll();
    for (int32_t id : {v, 400999, -5, 99999, 150000, 350000}) {
        Audio_StopSound(id);
        Audio_SetGain(id, 0, 0.5f);
        Audio_SetPitch(id, 2);
        Audio_PauseSound(id);
        EXPECT_FALSE(Audio_IsPlaying(id)) << id;
        EXPECT_STREQ(Audio_GetName(id), "<undefined>") << id;
    }
    EXPECT_FALSE(AudioGroup_IsLoaded(7));
    EXPECT_STREQ(AudioGroup_GetName(7), "<undefined>");
    EXPECT_FALSE(AudioGroup_LoadFile(0));
    EXPECT_FALSE(AudioGroup_Unload(-1));
}

// Counts and offsets that point past the chunk or the package, and an entry
// whose size word claims more bytes than there are, fail the load with the
// chunk named instead of reading outside the image.
TEST_F(AudioEngine, MalformedSoundChunksFailTheLoadNamingTheChunk)
{
    struct Damage {
        const char* tag;
        size_t word;  // of the chunk's data
        uint32_t value;
        const char* expected;
    };
    const Damage cases[] = {
        {"SOND", 0, 0x10000000, "chunk SOND"},
        {"SOND", 1, 0x7ffffff0, "chunk SOND"},
        {"AGRP", 0, 0x10000000, "chunk AGRP"},
        {"AUDO", 0, 0x10000000, "chunk AUDO"},
        {"AUDO", 1, 0x7ffffff0, "chunk AUDO"},
    };
    for (const Damage& d : cases) {
        PackageBuilder b = Game();
        std::vector<uint8_t> p = b.Build();
        pkgtest::Put(p, pkgtest::ChunkData(p, d.tag) + 4 * d.word, d.value);
        std::string log;
        g_Launch.noAudio = false;
        Options_RegisterChunkReader();
        EXPECT_FALSE(pkgtest::Load(p, &log)) << d.tag << d.word;
        EXPECT_NE(log.find(d.expected), std::string::npos) << log;
    }
    // A sound record whose name lies past the package: the load fails with
    // nothing of the half-read record left behind (the leak check sees it).
    {
        PackageBuilder b = Game();
        std::vector<uint8_t> p = b.Build();
        const uint32_t record = pkgtest::Get(p, pkgtest::ChunkData(p, "SOND") + 4);
        pkgtest::Put(p, record + 12, 0x7ffffff0);
        std::string log;
        EXPECT_FALSE(pkgtest::Load(p, &log));
    }
    // An entry's size word that runs past the package.
    PackageBuilder b = Game();
    std::vector<uint8_t> p = b.Build();
    const size_t audo = pkgtest::ChunkData(p, "AUDO");
    const uint32_t entry = pkgtest::Get(p, audo + 4);
    pkgtest::Put(p, entry, 0x7fff0000);
    std::string log;
    EXPECT_FALSE(pkgtest::Load(p, &log));
    EXPECT_NE(log.find("chunk AUDO: audio entry 0 claims"), std::string::npos) << log;
}

// A group file in the bundle area beside the test program, removed after.
struct BundleFile {
    BundleFile(const char* name, const std::vector<uint8_t>& bytes) : path(std::string(GetBundlePrefix()) + name)
    {
        mkdir(GetBundlePrefix(), 0755);
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    ~BundleFile() { remove(path.c_str()); }
    std::string path;
};

TEST_F(AudioEngine, AnAudioGroupLoadsOnItsThreadAndPostsItsEventOnTheNextTick)
{
    PackageBuilder b = Game();
    b.AddAudioGroup("music");
    b.AddSound({"snd_music", "m.wav", 101, 1.0f, 1, 0});
    ASSERT_TRUE(Start(b));
    DropAsyncRequests();
    const int32_t music = Audio_FindSoundByName("snd_music");
    EXPECT_STREQ(AudioGroup_GetName(1), "music");
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_PlaySimpleSound(music, 0, 1), -1);
    EXPECT_FALSE(AudioGroup_LoadFile(1));  // no file yet
    {
        BundleFile bad("audiogroup1.dat", std::vector<uint8_t>(32, 'x'));
        EXPECT_FALSE(AudioGroup_LoadFile(1));
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("snd_music: Audio Group 1 is not loaded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to load audiogroup1.dat\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Format error loading audiogroup1.dat\n"), std::string::npos) << out;

    BundleFile good("audiogroup1.dat", toolkit::EncodeAudioGroupFile({Tone(4000)}));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AudioGroup_LoadFile(1));
    EXPECT_FALSE(AudioGroup_LoadFile(1));  // no longer unloaded
    for (int i = 0; i < 100000 && !AudioGroup_IsLoaded(1); ++i) Audio_Tick();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(AudioGroup_LoadProgress(1), 100);
    EXPECT_EQ(QueuedAsyncEvents(), 1);
    const int32_t v = Audio_PlaySimpleSound(music, 1, 1);
    EXPECT_GT(v, 400000);
    EXPECT_GT(MixedLevel(), 1000);
    // Unloading fades its sounds out; the group is unloaded once they stopped.
    EXPECT_TRUE(AudioGroup_Unload(1));
    Audio_Tick();
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    Audio_Tick();
    Audio_Tick();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio group 1 -> Loading...\nAudio group 1 -> Loaded\nAudio group 1 -> Unloading...\n"
                       "Audio group 1 -> Unloaded\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(AudioGroup_LoadFile(1));
    for (int i = 0; i < 100000 && !AudioGroup_IsLoaded(1); ++i) Audio_Tick();
    DropAsyncRequests();
}

TEST_F(AudioEngine, TheSystemStatusEventIsQueuedEvenWithAudioOff)
{
    PackageBuilder b = Game(false);
    ASSERT_TRUE(Start(b));
    DropAsyncRequests();
    PostAudioSystemStatusEvent();
    EXPECT_EQ(QueuedAsyncEvents(), 1);
    DropAsyncRequests();
}

TEST_F(AudioEngine, StreamsComeFromTheBundleAndDieAtOnceWhenDestroyed)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    BundleFile file("tune.ogg", {'O', 'g', 'g', 'S'});
    testing::internal::CaptureStdout();
    const int32_t stream = Audio_CreateStream("tune.ogg");
    EXPECT_EQ(stream, 300000);
    EXPECT_EQ(Audio_GetType(stream), 1);
    EXPECT_TRUE(Audio_DestroyStream(stream));
    EXPECT_EQ(Audio_GetType(stream), -1);
    EXPECT_FALSE(Audio_DestroyStream(400000));
    Audio_Tick();  // frees it: nothing plays it
    EXPECT_FALSE(Audio_DestroyStream(stream));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("create stream 300000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("audio_destroy_stream : Invalid stream id: 400000\n"), std::string::npos) << out;
}

TEST_F(AudioEngine, RecordingWithoutACaptureDeviceAnswersNoDevice)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    testing::internal::CaptureStdout();
    const int32_t count = Audio_GetRecorderCount();
    EXPECT_EQ(Audio_StartRecording(count), -1);
    EXPECT_EQ(Audio_GetRecorderInfo(count), -1);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_start_recording: device " + std::to_string(count) + " not available\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("audio_stop_recording : recorder 0 is not currently recording\n"), std::string::npos);
}

} // namespace
