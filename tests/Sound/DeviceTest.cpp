// The devices that reach the system OpenAL library. The library plays into
// its wave-file back-end (a configuration this program writes and names in
// ALSOFT_CONF before the library is first opened): the tests read back what
// reached the "speakers". Also: no library, a library without the entry
// points, the fallback to the null device, capture, and the executable not
// exporting al/alc symbols that the library could bind to.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "FakeCapture.h"
#include "Run/Run_Launch.h"
#include "SoundFixture.h"
#include "Sound/ALC_Devices.h"
#include "Sound/AudioUtil.h"
#include "Option/Options.h"
#include "Runner/Runner_Load.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_Services.h"
#include "support/BuildPaths.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"
#include "support/ScratchArea.h"
#include "support/TimeLimit.h"

namespace {

std::string g_waveFile;

// Names the wave back-end before anything opens the library.
class WaveBackEnd : public testing::Environment {
public:
    void SetUp() override
    {
        m_dir = new ScratchDir;
        g_waveFile = m_dir->At("speakers.wav");
        m_dir->Put("alsoft.conf", "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
                                  "frequency = 48000\n[wave]\nfile = " + g_waveFile + "\n");
        setenv("ALSOFT_CONF", m_dir->At("alsoft.conf").c_str(), 1);
    }
    void TearDown() override
    {
        delete m_dir;
    }

private:
    ScratchDir* m_dir = nullptr;
};
testing::Environment* const g_waveBackEnd = testing::AddGlobalTestEnvironment(new WaveBackEnd);

bool WaitFor(const std::function<bool()>& condition, int ms = 20000)
{
    const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int64_t FileSize(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    const int64_t n = ftell(f);
    fclose(f);
    return n;
}

// The 16-bit stereo frames of the wave file (header sizes may not be final).
std::vector<int16_t> ReadWave(const std::string& path)
{
    std::string bytes;
    if (!SlurpFile(path, bytes) || bytes.size() < 44) return {};
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = *reinterpret_cast<const uint32_t*>(bytes.data() + at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const size_t n = (bytes.size() - at - 8) / 2;
            std::vector<int16_t> out(n);
            memcpy(out.data(), bytes.data() + at + 8, n * 2);
            return out;
        }
        at += 8 + size;
    }
    return {};
}

struct Levels {
    double left = 0, right = 0;  // RMS of each channel over the tone's frames
    int period = 0;              // median frames between rising zero crossings
    size_t cycles = 0;           // whole cycles the median was taken over
    size_t frames = 0;           // frames that carry the tone
};
// The tone's frames are the stretches where a channel is louder than 300;
// eight quiet frames in a row (a 1 kHz tone of a few hundred or more never
// stays that long near zero) end a stretch. When the library's source runs
// dry under load it writes silence with its dither noise on it, and that
// noise crosses zero every few frames: measured within the stretches only,
// the period is the tone's however many gaps there were. A cycle counts
// only between two rising crossings of the same stretch, so the cycles
// broken at a gap's edges drop out too.
Levels Measure(const std::vector<int16_t>& s)
{
    constexpr int kQuiet = 300;
    constexpr size_t kGap = 8;
    const size_t frames = s.size() / 2;
    const auto loud = [&](size_t f) { return std::abs(s[2 * f]) > kQuiet || std::abs(s[2 * f + 1]) > kQuiet; };
    const auto mid = [&](size_t f) { return int(s[2 * f]) + s[2 * f + 1]; };
    Levels l;
    std::vector<int> periods;
    for (size_t f = 0; f < frames;) {
        while (f < frames && !loud(f)) ++f;
        const size_t begin = f;
        size_t end = f, quiet = 0;
        for (; f < frames && quiet < kGap; ++f) {
            if (loud(f)) {
                quiet = 0;
                end = f + 1;
            } else {
                ++quiet;
            }
        }
        size_t rising = 0;
        for (size_t g = begin; g < end; ++g) {
            l.left += double(s[2 * g]) * s[2 * g];
            l.right += double(s[2 * g + 1]) * s[2 * g + 1];
            if (g > begin && mid(g - 1) < 0 && mid(g) >= 0) {
                if (rising) periods.push_back(int(g - rising));
                rising = g;
            }
        }
        l.frames += end - begin;
    }
    if (l.frames == 0) return l;
    l.left = std::sqrt(l.left / l.frames);
    l.right = std::sqrt(l.right / l.frames);
    l.cycles = periods.size();
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        l.period = periods[periods.size() / 2];
    }
    return l;
}

class SystemOutput : public testing::Test {
protected:
    void SetUp() override { ALC_SetSystemLibraryNames(nullptr, nullptr); }
};

TEST_F(SystemOutput, ATonePlayedByTheMixerReachesTheSpeakers)
{
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AudioUtil_Init(nullptr, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    if (!ALC_SystemLibraryLoaded()) {
        AudioUtil_Exit();
        GTEST_SKIP() << "the system OpenAL library is not installed: " << log;
    }
    EXPECT_NE(log.find("Opened libopenal.so...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("alcCaptureSamples : 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("g_context is set as current\n"), std::string::npos) << log;
    auto* device = dynamic_cast<ALCdevice_openal*>(alcGetContextsDevice(alcGetCurrentContext()));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitFor([&] { return device->BlocksPlayed() > 4; }));

    // Four 800-frame blocks stay queued on the system source (one is out
    // briefly while it is refilled): about 67 ms.
    int32_t most = 0, least = 99;
    for (int i = 0; i < 200; ++i) {
        const int32_t q = ALC_SystemQueuedBlocks();
        most = std::max(most, q);
        least = std::min(least, q);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_EQ(most, 4);
    EXPECT_GE(least, 3);

    // One second of a 1 kHz full-scale tone at the centre, then one hard right.
    std::vector<int16_t> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(32767 * std::sin(6.2831853 * 1000.0 * i / 48000.0));
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), int32_t(tone.size() * 2), 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
    Levels centre, right;
    for (float x : {0.0f, 5.0f}) {
        alSource3f(source, AL_POSITION, x, 0, 0);
        const int64_t before = FileSize(g_waveFile);
        alSourcePlay(source);
        ASSERT_TRUE(WaitFor([&] {
            ALint state = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            return state == AL_STOPPED;
        }));
        // The tone's last blocks are still queued on the library's source, and
        // gaps may delay them: six more blocks taken from the queue (four deep,
        // and one being refilled) mean the library has played them, and a
        // tenth of a second more flushes them to the file.
        const int64_t blocks = device->BlocksPlayed();
        ASSERT_TRUE(WaitFor([&] { return device->BlocksPlayed() >= blocks + 6; }));
        const int64_t played = FileSize(g_waveFile);
        ASSERT_TRUE(WaitFor([&] { return FileSize(g_waveFile) > played + 4800 * 4; }));
        std::vector<int16_t> all = ReadWave(g_waveFile);
        ASSERT_GT(all.size(), size_t(before / 2));
        const std::vector<int16_t> part(all.begin() + (std::max<int64_t>(0, (before - 44) / 2) & ~int64_t{1}), all.end());
        (x == 0.0f ? centre : right) = Measure(part);
    }
    EXPECT_TRUE(AudioUtil_Exit());

    ASSERT_GT(centre.frames, 20000u);
    ASSERT_GT(centre.cycles, 500u);
    EXPECT_NEAR(centre.left / centre.right, 1.0, 0.05);
    // 0.7071 of full scale per channel before the library's own stereo mix.
    EXPECT_GT(centre.left, 0.25 * 32767 * 0.7071);
    EXPECT_LT(centre.left, 1.5 * 32767 * 0.7071);
    EXPECT_NEAR(centre.period, 48, 1) << "1 kHz at 48 kHz";
    ASSERT_GT(right.frames, 20000u);
    EXPECT_GT(right.right, 2.0 * right.left) << "a source hard right is heard on the right";
}

// The level written since byte `from` of the file: the median RMS of its
// 10 ms windows (both channels), so that a block lost under load (silence
// where the library ran dry) does not move it.
double LevelSince(int64_t from)
{
    const std::vector<int16_t> all = ReadWave(g_waveFile);
    const size_t first = size_t(std::max<int64_t>(0, (from - 44) / 2)) & ~size_t{1};
    constexpr size_t kWindow = 480 * 2;
    std::vector<double> levels;
    for (size_t at = first; at + kWindow <= all.size(); at += kWindow) {
        double sum = 0;
        for (size_t i = at; i < at + kWindow; ++i) sum += double(all[i]) * all[i];
        levels.push_back(std::sqrt(sum / kWindow));
    }
    if (levels.empty()) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

// The engine on the system library: an emitter's gain and the falloff
// models reach the speakers as the levels they set, as they do on the null
// device (AudioEngine.EmittersAttenuateByTheFalloffModel).
TEST_F(SystemOutput, EmitterGainsAndFalloffReachTheSpeakers)
{
    std::vector<int16_t> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(12000 * std::sin(6.2831853 * 500.0 * i / 48000.0));
    toolkit::PackageBuilder b;
    std::vector<uint8_t> optn(144, 0);
    optn[8] = 1;
    b.AddRawChunk("OPTN", optn);
    b.AddAudioGroup("audiogroup_default");
    b.AddAudio(toolkit::EncodeWav(sine, 1, 48000));
    b.AddSound({"snd_sine", "sine.wav", 101, 1.0f, 0, 0});
    const std::vector<uint8_t> bytes = b.Build();
    g_Launch.noAudio = false;
    Audio_Install();
    Options_RegisterChunkReader();
    ASSERT_TRUE(pkgtest::Load(bytes));
    testing::internal::CaptureStdout();
    Audio_Init();
    Audio_PrepareGroups();
    testing::internal::GetCapturedStdout();
    const bool system = ALC_SystemLibraryLoaded() &&
                        dynamic_cast<ALCdevice_openal*>(alcGetContextsDevice(alcGetCurrentContext())) != nullptr;
    if (system) {
        const int32_t e = Audio_CreateEmitter();
        Audio_SetEmitterFalloff(e, 100, 1000, 1);
        struct Case {
            float distance, gain;
            double expected;  // against the first row
        };
        struct Model {
            int32_t model;
            std::vector<Case> cases;
        };
        // The model in force when a voice starts is the one its source keeps.
        const Model models[] = {
            {2, {{50, 1, 1.0}, {300, 1, 1.0 / 3}, {500, 1, 0.2}, {2000, 1, 0.1}, {50, 0.5f, 0.5}}},
            {4, {{50, 1, 1.0}, {550, 1, 0.5}, {1000, 1, 0.0}, {1500, 1, 0.0}}},
        };
        for (const Model& m : models) {
            Audio_SetFalloffModel(m.model);
            Audio_PlaySound(e, 0, 1, 1);
            double reference = 0;
            for (const Case& c : m.cases) {
                Audio_SetEmitterGain(e, c.gain);
                Audio_SetEmitterPosition(e, 0, 0, c.distance);
                Audio_Tick();
                // Past what was queued before the change, then a quarter second of it.
                const int64_t now = FileSize(g_waveFile);
                ASSERT_TRUE(WaitFor([&] { return FileSize(g_waveFile) > now + 48000 * 4 / 5; }));
                const int64_t from = FileSize(g_waveFile);
                ASSERT_TRUE(WaitFor([&] { return FileSize(g_waveFile) > from + 48000 * 4 / 4; }));
                const double level = LevelSince(from);
                if (reference == 0) {
                    reference = level;
                    ASSERT_GT(reference, 1000) << "the sine is heard";
                }
                EXPECT_NEAR(level / reference, c.expected, 0.03)
                    << "model " << m.model << " at " << c.distance << " gain " << c.gain;
            }
            Audio_StopAll();
        }
    }
    Audio_End();
    RunnerFreeGameData();
    g_OptionFlags.audioGroups = false;
    if (!system) GTEST_SKIP() << "the system OpenAL library is not installed";
}

TEST_F(SystemOutput, WithoutTheLibraryThereIsADeviceButNoSound)
{
    ALC_SetSystemLibraryNames("libopenal-absent.so", "libopenal-absent.so.1");
    testing::internal::CaptureStdout();
    ALCdevice_struct* device = alcOpenDevice(nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("dlopen failed to open libopenal.so, there will be no sound!\n"), std::string::npos) << log;
    auto* openal = dynamic_cast<ALCdevice_openal*>(device);
    ASSERT_NE(openal, nullptr);
    EXPECT_FALSE(openal->HasThread()) << "nothing mixes, so no source advances";
    EXPECT_EQ(openal->BlocksPlayed(), 0);
    EXPECT_TRUE(alcCloseDevice(device));
    EXPECT_EQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(alcCaptureOpenDevice(nullptr, 16000, AL_FORMAT_MONO16, 32000), nullptr);
}

// A library that loads but lacks entry points counts as absent: nothing is
// ever called through a null entry.
TEST_F(SystemOutput, ALibraryWithoutTheEntryPointsIsNeverCalled)
{
    ALC_SetSystemLibraryNames("libz.so.1", nullptr);
    testing::internal::CaptureStdout();
    ALCdevice_struct* device = alcOpenDevice(nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("alGenBuffers : (nil)"), std::string::npos) << log;
    EXPECT_NE(log.find("lacks entry points, there will be no sound!"), std::string::npos) << log;
    EXPECT_FALSE(ALC_SystemLibraryLoaded());
    auto* openal = dynamic_cast<ALCdevice_openal*>(device);
    ASSERT_NE(openal, nullptr);
    EXPECT_FALSE(openal->HasThread());
    EXPECT_TRUE(alcCloseDevice(device));
    EXPECT_EQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
}

TEST_F(SystemOutput, APendingErrorSendsTheOutputToTheNullDevice)
{
    AL_SetError(AL_INVALID_VALUE);
    testing::internal::CaptureStdout();
    ALCdevice_struct* device = alcOpenDevice(nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Could not initialize audio output device.  Falling back to use dummy output.\n"),
              std::string::npos);
    auto* null = dynamic_cast<ALCdevice_null*>(device);
    ASSERT_NE(null, nullptr);
    EXPECT_TRUE(WaitFor([&] { return null->BlocksMixed() >= 1; })) << "it mixes 1600-frame blocks in real time";
    EXPECT_TRUE(alcCloseDevice(device));
}

TEST_F(SystemOutput, CaptureDeliversSamplesWhereADeviceExists)
{
    ALCdevice_struct* capture = alcCaptureOpenDevice(nullptr, 16000, AL_FORMAT_MONO16, 32000);
    if (!capture) GTEST_SKIP() << "no capture device can be opened on this machine";
    alcCaptureStart(capture);
    ALint available = 0;
    EXPECT_TRUE(WaitFor([&] {
        alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 4, &available);
        return available >= 1024;
    }));
    EXPECT_EQ(available % 1024, 0);
    EXPECT_LE(available, 31999);
    std::vector<int16_t> samples(1024);
    alcCaptureSamples(capture, samples.data(), 1024);
    alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 4, &available);
    EXPECT_LE(available, 31999);
    alcCaptureStop(capture);
    EXPECT_TRUE(alcCaptureCloseDevice(capture));
}

// The recording thread moves whole samples only: a full ring leaves no half
// sample behind to shift everything captured after it.
TEST(Capture, AFullRingKeepsWholeSamplesAndTheLaterOnesLineUp)
{
    soundtest::FakeCapture fake({"mic"});
    ALC_SetCaptureBackEnd(&fake);
    EXPECT_EQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), std::string("mic"));
    ALCdevice_struct* capture = alcCaptureOpenDevice("mic", 16000, AL_FORMAT_MONO16, 32000);
    ASSERT_NE(capture, nullptr);
    std::vector<int16_t> first(40 * 1024);
    for (size_t i = 0; i < first.size(); ++i) first[i] = int16_t(i * 7 - 30000);
    fake.Push("mic", first);
    alcCaptureStart(capture);
    ALint available = 0;
    // The ring holds 31,999 samples; the rest is dropped.
    ASSERT_TRUE(WaitFor([&] {
        alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 4, &available);
        return fake.Pending("mic") == 0 && available == 31999;
    })) << available;
    std::vector<int16_t> got(31999);
    alcCaptureSamples(capture, got.data(), 31999);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), first.begin()));

    std::vector<int16_t> later(2048);
    for (size_t i = 0; i < later.size(); ++i) later[i] = int16_t(0x1234 + i * 3);
    fake.Push("mic", later);
    ASSERT_TRUE(WaitFor([&] {
        alcGetIntegerv(capture, ALC_CAPTURE_SAMPLES, 4, &available);
        return available >= 2048;
    }));
    EXPECT_EQ(available, 2048);
    got.assign(2048, 0);
    alcCaptureSamples(capture, got.data(), 2048);
    EXPECT_EQ(got, later);
    alcCaptureStop(capture);
    EXPECT_TRUE(alcCaptureCloseDevice(capture));

    fake.refused.insert("mic");
    EXPECT_EQ(alcCaptureOpenDevice("mic", 16000, AL_FORMAT_MONO16, 32000), nullptr);
    ALC_SetCaptureBackEnd(nullptr);
}

// The runner exports its symbols (native extensions bind to it): none of them
// may be an al or alc entry, or the system library would call into ours.
TEST(RunnerSymbols, TheExecutableExportsNoOpenALNames)
{
    const std::string command = std::string("nm -D --defined-only ") + RUNNER_EXE;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    int symbols = 0;
    std::vector<std::string> found;
    while (fgets(line, sizeof line, pipe)) {
        ++symbols;
        const char* name = strrchr(line, ' ');
        if (!name) continue;
        ++name;
        if ((strncmp(name, "al", 2) == 0 && name[2] >= 'A' && name[2] <= 'Z') ||
            (strncmp(name, "alc", 3) == 0 && name[3] >= 'A' && name[3] <= 'Z') || strstr(name, "alGenBuffers") ||
            strstr(name, "alcOpenDevice")) {
            found.push_back(name);
        }
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_GT(symbols, 100) << "the executable exports its symbols";
    EXPECT_TRUE(found.empty()) << found.front();
}

} // namespace
