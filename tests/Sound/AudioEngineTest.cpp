// The audio engine in process on an unthreaded null device: toolkit-built
// packages with sounds, the start-up lines, voices and their ids, priorities
// and stealing, fades, gains and falloff as they reach the mixed samples,
// buffer sounds, play queues and malformed sound chunks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "Buffer/Buffer_Manager.h"
#include "Code/ValueLayerFixture.h"
#include "FakeCapture.h"
#include "OggFiles.h"
#include "Code/Code_Function.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Package.h"
#include "Sound/Audio_Ogg.h"
#include "Function/DataStructure_Native.h"
#include "Support/Support_DsMap.h"
#include "support/LeakCheck.h"
#include "support/TimeLimit.h"
#include "Function/Resource_Room_Builtins.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Linux/FileAreas.h"
#include "Option/Options.h"
#include "Runner/Runner_Load.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Services.h"
#include "Support/Linux/Timing.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"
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
// A sound at the listener has no direction: each of the two channels gets
// the ambient share 1 / sqrt 2 (0.70710677 in single precision), and the
// mixer truncates: 8000 becomes 5656.85, written 5656.
constexpr int32_t kAtTheListener8000 = 5656;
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

    // Suites of every test program run side by side in one directory: the
    // bundle area ("assets/" below the working directory) is this test's own.
    ScratchDir scratch;
    CwdGuard cwd{scratch.Path()};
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
    EXPECT_EQ(MixedLevel(), kAtTheListener8000);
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
    ASSERT_EQ(full, kAtTheListener8000);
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
    EXPECT_EQ(MixedLevel(), kAtTheListener8000);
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

// Each model attenuates the voices started under it, by its own curve.
TEST_F(AudioEngine, LinearAndExponentFalloffFollowTheirCurves)
{
    PackageBuilder b = Game();
    ASSERT_TRUE(Start(b));
    struct Row {
        float distance;
        double expected;  // against the emitter inside the reference distance
    };
    struct Model {
        int32_t model;
        float factor;
        std::vector<Row> rows;
    };
    const Model models[] = {
        {4, 1, {{550, 0.5}, {775, 0.25}, {1000, 0.0}, {3000, 0.0}}},  // 1 - f (d - ref) / (max - ref)
        {6, 1, {{200, 0.5}, {400, 0.25}, {5000, 0.1}}},              // (d / ref) ^ -f, d at most max
        {6, 2, {{200, 0.25}, {400, 0.0625}}},
    };
    for (const Model& m : models) {
        const int32_t e = Audio_CreateEmitter();
        Audio_SetFalloffModel(m.model);
        Audio_SetEmitterFalloff(e, 100, 1000, m.factor);
        Audio_PlaySound(e, 0, 1, 1);
        Audio_SetEmitterPosition(e, 0, 0, 50);
        const double near = std::abs(MixedLevel());
        ASSERT_GT(near, 500) << m.model;
        for (const Row& r : m.rows) {
            Audio_SetEmitterPosition(e, 0, 0, r.distance);
            EXPECT_NEAR(std::abs(MixedLevel()) / near, r.expected, 0.01) << m.model << " at " << r.distance;
        }
        Audio_FreeEmitter(e);
        Audio_StopAll();
    }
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
    ASSERT_EQ(before, 4242);  // 6000 at the listener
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
    EXPECT_EQ(MixedLevel(), 2121);  // 3000 at the listener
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

// A sound or audio-group record whose name lies outside the package fails
// the load and leaves no record behind.
TEST_F(AudioEngine, ARecordWhoseNameIsOutsideThePackageLeaksNothing)
{
    struct Case {
        const char* chunk;
        uint32_t word;
    };
    // The sound's asset name and file name, the group's name.
    for (const Case c : {Case{"SOND", 0}, Case{"SOND", 3}, Case{"AGRP", 0}}) {
        PackageBuilder b = Game();
        std::vector<uint8_t> p = b.Build();
        const uint32_t record = pkgtest::Get(p, pkgtest::ChunkData(p, c.chunk) + 4);
        pkgtest::Put(p, record + 4 * c.word, 0x7ffffff0);
        std::string log;
        g_Launch.noAudio = false;
        Options_RegisterChunkReader();
        EXPECT_FALSE(pkgtest::Load(p, &log)) << c.chunk << c.word;
        EXPECT_NE(log.find(std::string("chunk ") + c.chunk), std::string::npos) << log;
        Audio_FreeAssets();
    }
#ifdef RUNTEST_HAVE_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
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

// The group loads on a thread of its own: on a loaded machine that takes
// time, not a count of ticks.
void TickUntilLoaded(int32_t group)
{
    const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
    while (!AudioGroup_IsLoaded(group) && std::chrono::steady_clock::now() < limit) {
        Audio_Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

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
    TickUntilLoaded(1);
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(AudioGroup_LoadProgress(1), 100);
    EXPECT_EQ(QueuedAsyncEvents(), 1);
    const int32_t v = Audio_PlaySimpleSound(music, 1, 1);
    EXPECT_GT(v, 400000);
    EXPECT_EQ(MixedLevel(), 2828);  // 4000 at the listener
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
    TickUntilLoaded(1);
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

// The number a queued event's map holds under key (-99 when absent).
double MapNumber(int32_t map, const char* key)
{
    RValue k = valuetest::Str(key);
    CDS_MapEntry* e = GetDsMap(map) ? GetDsMap(map)->Find(&k) : nullptr;
    FreeValue(&k);
    return e ? e->value.val : -99;
}

struct RecordingEvent {
    int32_t buffer, channel, length;
    std::vector<int16_t> samples;
};

class Recording : public AudioEngine {
protected:
    void SetUp() override
    {
        AudioEngine::SetUp();
        ALC_SetCaptureBackEnd(&capture);
        PackageBuilder b = Game();
        ASSERT_TRUE(Start(b));
        DropAsyncRequests();
    }
    void TearDown() override
    {
        AudioEngine::TearDown();
        ALC_SetCaptureBackEnd(nullptr);
        DropAsyncRequests();
    }
    // Ticks until the recording events queued hold `samples` samples in all
    // (the thread moves them in its own time); the events in order.
    std::vector<RecordingEvent> TickUntilDelivered(size_t samples)
    {
        std::vector<RecordingEvent> events;
        size_t total = 0;
        const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(20000);
        while (total < samples && std::chrono::steady_clock::now() < limit) {
            Audio_Tick();
            for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) {
                int32_t map = -1;
                if (c->onComplete(c, c->userData, &map) != 73) continue;
                RecordingEvent e{int32_t(MapNumber(map, "buffer_id")), int32_t(MapNumber(map, "channel_index")),
                                 int32_t(MapNumber(map, "data_len")), {}};
                const Buffers::IBuffer* b = GetBuffer(e.buffer);
                if (b) {
                    const auto* p = reinterpret_cast<const int16_t*>(b->m_pData);
                    e.samples.assign(p, p + b->m_UsedSize / 2);
                }
                total += e.samples.size();
                events.push_back(std::move(e));
            }
            // The events' buffers go with them.
            DropAsyncRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return events;
    }

    soundtest::FakeCapture capture{{"Mic One", "Mic Two", "Broken"}};
};

TEST_F(Recording, DevicesAreListedDescribedStartedOnceAndStopped)
{
    capture.refused.insert("Broken");
    EXPECT_EQ(Audio_GetRecorderCount(), 3);
    const int32_t info = Audio_GetRecorderInfo(1);
    ASSERT_GE(info, 0);
    EXPECT_EQ(MapNumber(info, "index"), 1);
    EXPECT_EQ(MapNumber(info, "data_format"), 4);
    EXPECT_EQ(MapNumber(info, "sample_rate"), 16000);
    EXPECT_EQ(MapNumber(info, "channels"), 0);
    RValue k = valuetest::Str("name");
    EXPECT_STREQ(GetDsMap(info)->Find(&k)->value.pRefString->text, "Mic Two");
    FreeValue(&k);
    DsMapDestroy(info);
    struct Case {
        int32_t (*call)(int32_t);
        int32_t argument, expected;
        const char* line;
    };
    const Case cases[] = {
        {Audio_GetRecorderInfo, 3, -1, "audio_get_recorder_info: device 3 no longer attached\n"},
        {Audio_GetRecorderInfo, 4, -1, "audio_get_recorder_info: device 4 not available\n"},
        {Audio_StartRecording, -1, -1, "audio_start_recording: device -1 out of range\n"},
        {Audio_StartRecording, 3, -1, "audio_start_recording: device 3 not available\n"},
        {Audio_StartRecording, 0, 0, nullptr},
        {Audio_StartRecording, 0, -1, "audio_start_recording: device 0 already recording\n"},
        {Audio_StartRecording, 2, -1, "audio_start_recording : Unable to open recording device 'Broken'\n"},
        {Audio_StartRecording, 1, 1, nullptr},
        {Audio_StopRecording, 0, 0, nullptr},
        {Audio_StopRecording, 0, -1, "audio_stop_recording : recorder 0 is not currently recording\n"},
        {Audio_StopRecording, 7, -1, "audio_stop_recording : recorder 7 is not currently recording\n"},
        {Audio_StartRecording, 0, 0, nullptr},  // the freed slot is taken again
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(c.argument), c.expected) << c.argument << " " << (c.line ? c.line : "");
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else EXPECT_EQ(out, "");
    }
    EXPECT_EQ(capture.opened, 3);
    // A device that has gone keeps its number until the list is read again.
    capture.names.clear();
    EXPECT_EQ(Audio_GetRecorderCount(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("device 0 not available"), std::string::npos);
}

TEST_F(Recording, CapturedSoundArrivesInBuffersOfMoreThanATenthOfASecond)
{
    ASSERT_EQ(Audio_GetRecorderCount(), 3);
    ASSERT_EQ(Audio_StartRecording(1), 0);
    // Not yet a tenth of a second: the thread moves 1,024 samples (64 ms).
    std::vector<int16_t> voice(1500);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = int16_t(i * 13 - 9000);
    capture.Push("Mic Two", voice);
    const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(20000);
    while (capture.Pending("Mic Two") > 1024 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Audio_Tick();
    EXPECT_EQ(QueuedAsyncEvents(), 0);

    std::vector<int16_t> more(5 * 1024 - voice.size());
    for (size_t i = 0; i < more.size(); ++i) more[i] = int16_t(i * 5 + 100);
    voice.insert(voice.end(), more.begin(), more.end());
    // Two blocks of silence behind the voice: ticks that fall between the
    // thread's blocks can hand over 2,048 samples at a time and leave up to
    // 1,024 below the tenth of a second, waiting for more sound.
    more.resize(more.size() + 2 * 1024, 7);
    capture.Push("Mic Two", more);
    const std::vector<RecordingEvent> events = TickUntilDelivered(voice.size());
    ASSERT_FALSE(events.empty());
    std::vector<int16_t> all;
    for (const RecordingEvent& e : events) {
        EXPECT_EQ(e.channel, 0);
        EXPECT_EQ(e.length, int32_t(e.samples.size() * 2));
        EXPECT_GT(e.samples.size(), 1600u) << "more than 0.1 s at 16 kHz";
        all.insert(all.end(), e.samples.begin(), e.samples.end());
    }
    ASSERT_GE(all.size(), voice.size());
    EXPECT_TRUE(std::equal(voice.begin(), voice.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + std::ptrdiff_t(voice.size()), all.end(), [](int16_t v) { return v == 7; }));
    // Stopped, it delivers nothing more; the end of the engine closes the rest.
    EXPECT_EQ(Audio_StopRecording(0), 0);
    capture.Push("Mic Two", std::vector<int16_t>(4096, 1));
    Audio_Tick();
    EXPECT_EQ(QueuedAsyncEvents(), 0);
    EXPECT_EQ(Audio_StartRecording(0), 0);
}

// ---- Ogg sounds, streams and sync groups through the engine ----

// Calls a sound built-in as a script would; its numeric answer.
double CallBuiltin(const char* name, std::initializer_list<double> arguments)
{
    if (FindBuiltinIndex(name) < 0) RegisterAudioFunctions();
    const int32_t index = FindBuiltinIndex(name);
    EXPECT_GE(index, 0) << name;
    if (index < 0) return -999;
    std::vector<RValue> args(arguments.size());
    size_t i = 0;
    for (double a : arguments) SetReal(&args[i++], a);
    RValue result;
    SetReal(&result, -12345);
    g_BuiltinFunctions[index].function(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result.val;
}

// The gain k that best maps reference onto out, and the largest difference
// left; the mixer scales by the source's speaker gains and truncates.
struct Fit {
    double gain = 0;
    double worst = 1e9;
};
Fit FitGain(const std::vector<int16_t>& out, const std::vector<int32_t>& reference, size_t n)
{
    double xy = 0, xx = 0;
    for (size_t i = 0; i < n; ++i) {
        xy += double(out[i]) * reference[i];
        xx += double(reference[i]) * reference[i];
    }
    Fit f;
    if (xx == 0) return f;
    f.gain = xy / xx;
    f.worst = 0;
    for (size_t i = 0; i < n; ++i) f.worst = std::max(f.worst, std::abs(out[i] - f.gain * reference[i]));
    return f;
}

class OggPlayback : public AudioEngine {
protected:
    void SetUp() override
    {
        AudioEngine::SetUp();
        a = soundtest::ToneOgg(1, 48000, 30000, 440.0f, 0.4f);
        b = soundtest::ToneOgg(1, 48000, 30000, 660.0f, 0.3f);
        PackageBuilder game = Game();
        game.AddAudio(a);
        game.AddAudio(b);
        game.AddSound({"snd_ogg_a", "", 102, 1.0f, 0, 1});
        game.AddSound({"snd_ogg_b", "", 102, 1.0f, 0, 2});
        game.AddSound({"snd_stream", "tune.ogg", 100, 1.0f, 0, 0});
        file = std::make_unique<BundleFile>("tune.ogg", b);
        ASSERT_TRUE(Start(game));
        DropAsyncRequests();
    }
    void TearDown() override
    {
        AudioEngine::TearDown();
        file.reset();
    }
    // Mixes a block (one 1600-frame step of the clock) whenever the source
    // has two decoded buffers waiting, or its last once the stream ends; the
    // left channel of every block, until the source stops or frames are out.
    std::vector<int16_t> PlayOut(ALuint source, const std::function<bool()>& ending, size_t frames)
    {
        std::vector<int16_t> left;
        const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(30000);
        bool started = false;
        while (left.size() < frames && std::chrono::steady_clock::now() < limit) {
            Audio_Tick();
            ALint state = 0, queued = 0, processed = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
            const ALint waiting = queued - processed;
            if (state == AL_PLAYING && (waiting >= 2 || (waiting == 1 && ending()))) {
                started = true;
                Clock::now += 33334;
                EXPECT_EQ(device.Pump(), 1);
                const int16_t* block = device.LastBlock();
                for (int32_t i = 0; i < device.Format().updateSize; ++i) left.push_back(block[2 * i]);
            } else if (started && state != AL_PLAYING && state != AL_PAUSED) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return left;
    }
    std::vector<int16_t> PlayVoice(int32_t voiceId, size_t frames)
    {
        const AudioVoice* voice = nullptr;
        for (const AudioVoice* v : Audio_Voices()) {
            if (v->voiceId == voiceId) voice = v;
        }
        EXPECT_NE(voice, nullptr) << voiceId;
        if (!voice) return {};
        const int32_t channel = voice->sourceIndex;
        return PlayOut(Audio_SourceOf(voice), [channel] {
            const SOggChannel* ch = g_OggAudio.FindChannel(channel, -1);
            return ch && ch->state.load() == kOggEnding;
        }, frames);
    }

    std::vector<uint8_t> a, b;
    std::unique_ptr<BundleFile> file;
};

// A compressed sound decoded as it plays, a streamed asset and a stream made
// at run time each reach the output as their decoded samples at one gain,
// then silence once they end.
TEST_F(OggPlayback, CompressedAndStreamedSoundsReachTheOutputSampleForSample)
{
    testing::internal::CaptureStdout();
    const int32_t stream = Audio_CreateStream("tune.ogg");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(stream, 300000);
    struct Case {
        int32_t sound;
        const std::vector<uint8_t>* image;
    };
    const Case cases[] = {{Audio_FindSoundByName("snd_ogg_a"), &a},
                          {Audio_FindSoundByName("snd_stream"), &b},
                          {stream, &b}};
    for (const Case& c : cases) {
        const std::vector<int16_t> decoded = soundtest::DecodeOgg(*c.image);
        ASSERT_EQ(decoded.size(), 30000u);
        const int32_t voice = Audio_PlaySimpleSound(c.sound, 0, 1);
        ASSERT_GT(voice, 400000) << c.sound;
        const std::vector<int16_t> out = PlayVoice(voice, 40000);
        ASSERT_GE(out.size(), decoded.size()) << c.sound;
        // The last frame of a queue ends the data and is not played.
        const std::vector<int32_t> reference(decoded.begin(), decoded.end() - 1);
        const Fit fit = FitGain(out, reference, reference.size());
        EXPECT_GT(fit.gain, 0.5) << c.sound;
        EXPECT_LE(fit.worst, 2.0) << c.sound << " at gain " << fit.gain;
        for (size_t i = reference.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << c.sound << " " << i;
        // The worker lets the channel go in its own time; the tick then frees the voice.
        const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
        while (Audio_IsPlaying(voice) && std::chrono::steady_clock::now() < limit) {
            Audio_Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(Audio_IsPlaying(voice)) << c.sound;
    }
    EXPECT_TRUE(Audio_DestroyStream(stream));
}

TEST_F(OggPlayback, SyncGroupBuiltinsPlayStemsInLockstep)
{
    const double plain = Audio_FindSoundByName("snd_a"), oggA = Audio_FindSoundByName("snd_ogg_a"),
                 oggB = Audio_FindSoundByName("snd_ogg_b");
    const double group = CallBuiltin("audio_create_sync_group", {1});
    ASSERT_EQ(group, 0);
    struct Refused {
        double sound;
        const char* line;
    };
    for (const Refused& r : {Refused{plain, "Error: cannot play uncompressed sounds in a sync group\n"},
                             Refused{99, "Error: no sound exists for soundid 99\n"}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(CallBuiltin("audio_play_in_sync_group", {group, r.sound}), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(r.line), std::string::npos) << r.line;
    }
    EXPECT_EQ(CallBuiltin("audio_play_in_sync_group", {group, oggA}), 0);
    EXPECT_EQ(CallBuiltin("audio_play_in_sync_group", {group, oggB}), 1);
    EXPECT_EQ(CallBuiltin("audio_sync_group_is_playing", {group}), 0);
    EXPECT_EQ(CallBuiltin("audio_start_sync_group", {group}), 0);
    EXPECT_EQ(CallBuiltin("audio_sync_group_is_playing", {group}), 1);

    const ALuint source = g_OggAudio.SyncGroupSource(static_cast<int32_t>(group));
    ASSERT_NE(source, 0u);
    const std::vector<int16_t> out = PlayOut(source, [] { return false; }, 16000);
    ASSERT_EQ(out.size(), 16000u);
    const std::vector<int16_t> ra = soundtest::DecodeOgg(a), rb = soundtest::DecodeOgg(b);
    std::vector<int32_t> sum(out.size());
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = int32_t(ra[i]) + rb[i];
    const Fit fit = FitGain(out, sum, sum.size());
    EXPECT_GT(fit.gain, 0.5);
    EXPECT_LE(fit.worst, 2.0) << "the stems sum sample for sample at gain " << fit.gain;
    const double position = CallBuiltin("audio_sync_group_get_track_pos", {group});
    // What has been heard: the decoder runs two blocks ahead of it.
    EXPECT_NEAR(position, 16000.0 / 48000.0, 0.001);

    // Pause and resume are carried out by the group's thread.
    const auto waitState = [&](ALint wanted) {
        const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
        ALint state = 0;
        while (std::chrono::steady_clock::now() < limit) {
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            if (state == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    EXPECT_EQ(CallBuiltin("audio_pause_sync_group", {group}), 0);
    EXPECT_TRUE(waitState(AL_PAUSED));
    EXPECT_EQ(CallBuiltin("audio_resume_sync_group", {group}), 0);
    EXPECT_TRUE(waitState(AL_PLAYING));
    EXPECT_EQ(CallBuiltin("audio_stop_sync_group", {group}), 0);
    EXPECT_EQ(CallBuiltin("audio_sync_group_is_playing", {group}), 0);
    EXPECT_EQ(CallBuiltin("audio_destroy_sync_group", {group}), 0);
    EXPECT_EQ(CallBuiltin("audio_sync_group_get_track_pos", {group}), -1);

    // A group without sounds does not start.
    const double empty = CallBuiltin("audio_create_sync_group", {0});
    CallBuiltin("audio_start_sync_group", {empty});
    EXPECT_EQ(CallBuiltin("audio_sync_group_is_playing", {empty}), 0);
}

} // namespace
