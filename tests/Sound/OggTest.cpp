// The Ogg player: whole-sound decoding, streams on the worker threads
// (played out through the mixer and compared with a plain decode), looping,
// seeking, failures, and sync groups mixing their stems in lockstep.
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "OggFiles.h"
#include "toolkit/PackageBuilder.h"
#include "SoundFixture.h"
#include "Sound/Audio_Ogg.h"
#include "support/TimeLimit.h"

namespace {
using soundtest::ALTest;

// The page checksum of the Ogg format: CRC-32 with polynomial 0x04C11DB7,
// most significant bit first, starting at 0, without a final inversion,
// over the page with its checksum field zeroed.
uint32_t OggPageCrc(const uint8_t* page, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t{page[i]} << 24;
        for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A page of the Ogg format from its header fields and segments, with its
// checksum.
std::vector<uint8_t> OggPage(const uint8_t* header, uint8_t flags, uint64_t granule, uint32_t sequence,
                             const std::vector<uint8_t>& lacing, const uint8_t* body, size_t bodySize)
{
    std::vector<uint8_t> page(27 + lacing.size() + bodySize);
    memcpy(page.data(), header, 27);
    page[5] = flags;
    for (int k = 0; k < 8; ++k) page[6 + k] = static_cast<uint8_t>(granule >> (8 * k));
    for (int k = 0; k < 4; ++k) page[18 + k] = static_cast<uint8_t>(sequence >> (8 * k));
    memset(&page[22], 0, 4);
    page[26] = static_cast<uint8_t>(lacing.size());
    memcpy(&page[27], lacing.data(), lacing.size());
    memcpy(&page[27 + lacing.size()], body, bodySize);
    const uint32_t crc = OggPageCrc(page.data(), page.size());
    for (int k = 0; k < 4; ++k) page[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
    return page;
}

// The tone with a stream length of `frames` as a decoder reads it: the
// granule position of the last page. The encoder writes the audio as one
// page; it is split after its first packet into a page at granule 0 (so
// the samples before the last page count from 0) and a last page claiming
// the length.
std::vector<uint8_t> Claiming(const std::vector<uint8_t>& image, uint64_t frames)
{
    std::vector<size_t> pages;
    size_t at = 0;
    while (at + 27 <= image.size() && memcmp(&image[at], "OggS", 4) == 0) {
        pages.push_back(at);
        size_t size = 27 + image[at + 26];
        for (size_t k = 0; k < image[at + 26]; ++k) size += image[at + 27 + k];
        at += size;
    }
    EXPECT_EQ(at, image.size()) << "the image is whole pages";
    EXPECT_EQ(pages.size(), 3u) << "two header pages and one of audio";
    const uint8_t* audio = &image[pages.back()];
    const std::vector<uint8_t> lacing(audio + 27, audio + 27 + audio[26]);
    size_t split = 0;
    while (lacing[split] == 255) ++split;
    ++split;
    size_t firstBytes = 0;
    for (size_t k = 0; k < split; ++k) firstBytes += lacing[k];
    const uint8_t* body = audio + 27 + lacing.size();
    uint32_t sequence;
    memcpy(&sequence, audio + 18, 4);
    size_t restBytes = 0;
    for (size_t k = split; k < lacing.size(); ++k) restBytes += lacing[k];
    std::vector<uint8_t> out(image.begin(), image.begin() + static_cast<long>(pages.back()));
    const std::vector<uint8_t> head(lacing.begin(), lacing.begin() + long(split));
    const std::vector<uint8_t> tail(lacing.begin() + long(split), lacing.end());
    const std::vector<uint8_t> first = OggPage(audio, 0, 0, sequence, head, body, firstBytes);
    const std::vector<uint8_t> last = OggPage(audio, 4, frames, sequence + 1, tail, body + firstBytes, restBytes);
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

class Ogg : public ALTest {
protected:
    void SetUp() override
    {
        ALTest::SetUp();
        alGenSources(16, sources);
        for (ALuint s : sources) alSourcei(s, AL_NONPOSITIONAL, 1);
        g_OggAudio.Init(4, 16, sources, 16);
    }
    void TearDown() override
    {
        g_OggAudio.Free();
        ALTest::TearDown();
    }

    AudioSound& Sound(const std::vector<uint8_t>& image, const char* name = "sound")
    {
        AudioSound& s = sounds.emplace_back();
        s.name = name;
        // The workers may still read it after the test body ends, until TearDown frees them.
        const std::vector<uint8_t>& kept = images.emplace_back(image);
        s.compressed = kept.data();
        s.compressedSize = static_cast<int64_t>(kept.size());
        return s;
    }

    // Mixes blocks of `source` while keep() holds: a block whenever two
    // buffers wait to be played, or the last one once the stream ends. The
    // mixed frames (both channels) in order.
    std::vector<int16_t> PlayOut(ALuint source, const std::function<bool()>& keep, size_t maxFrames,
                                 const std::function<bool()>& ending)
    {
        std::vector<int16_t> out;
        const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(30000);
        while (keep() && out.size() < maxFrames * 2) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the stream did not move on";
                break;
            }
            const ALint waiting = Geti(source, AL_BUFFERS_QUEUED) - Geti(source, AL_BUFFERS_PROCESSED);
            if (Geti(source, AL_SOURCE_STATE) == AL_PLAYING && (waiting >= 2 || (waiting == 1 && ending()))) {
                const std::vector<int16_t> block = Mix(800);
                out.insert(out.end(), block.begin(), block.end());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return out;
    }
    std::vector<int16_t> PlayChannel(int channel, size_t maxFrames)
    {
        SOggChannel* ch = g_OggAudio.FindChannel(channel, -1);
        EXPECT_NE(ch, nullptr);
        if (!ch) return {};
        return PlayOut(
            sources[channel], [&] { return g_OggAudio.IsChannelBusy(channel); }, maxFrames,
            [ch] { return ch->state.load() == kOggEnding; });
    }
    // Waits for a condition the threads bring about.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        const auto limit = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    ALuint sources[16] = {};
    std::deque<AudioSound> sounds;
    std::deque<std::vector<uint8_t>> images;
};

TEST_F(Ogg, ASoundDecodedWholeBecomesOneBuffer)
{
    const std::vector<uint8_t> image = soundtest::ToneOgg(1, 22050, 22050, 440.0f, 0.5f);
    AudioSound& s = Sound(image, "tone");
    ASSERT_TRUE(Ogg_ReadSoundInfo(&s));
    EXPECT_EQ(s.rate, 22050);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.totalSamples, 22050);
    EXPECT_FLOAT_EQ(s.length, 1.0f);

    const ALuint b = Ogg_DecodeWhole(&s);
    ASSERT_NE(b, 0u);
    ALint v = 0;
    alGetBufferi(b, AL_SIZE, &v);
    EXPECT_EQ(v, 44100);
    alGetBufferi(b, AL_FREQUENCY, &v);
    EXPECT_EQ(v, 22050);
    alGetBufferi(b, AL_CHANNELS, &v);
    EXPECT_EQ(v, 1);
    const std::vector<int16_t> reference = soundtest::DecodeOgg(image);
    const ALbuffer* record = AL_FindBuffer(context, b);
    EXPECT_EQ(memcmp(record->data, reference.data(), 44100), 0);
    alBufferOwnsData(b);
    alDeleteBuffers(1, &b);

    // Not an Ogg stream: no buffer, none left behind.
    std::vector<uint8_t> junk(500, 0x4f);
    AudioSound& bad = Sound(junk, "junk");
    const int32_t before = AL_BufferCount();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ogg_DecodeWhole(&bad), 0u);
    EXPECT_FALSE(Ogg_ReadSoundInfo(&bad));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("opening ogg stream for junk"), std::string::npos);
    EXPECT_EQ(AL_BufferCount(), before);
}

// While it lives, the process may map little more than it has mapped now,
// so that a request of gigabytes fails rather than being met: the release
// build's memory manager writes every page of a large block at once. The
// address sanitizer's allocator maps lazily, and ends the process where a
// request is refused, so under it the cap is not set.
class AddressSpaceCap {
public:
    AddressSpaceCap()
    {
#if !defined(RUNTEST_ASAN)
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t kb = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0) kb = std::stoull(line.substr(7));
        }
        getrlimit(RLIMIT_AS, &m_saved);
        rlimit capped = m_saved;
        capped.rlim_cur = (kb << 10) + (uint64_t{256} << 20);
        m_set = kb > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
#endif
    }
    ~AddressSpaceCap()
    {
        if (m_set) setrlimit(RLIMIT_AS, &m_saved);
    }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// A whole decode asks for the stream's claimed size at once: a mono claim of
// 2^30 - 1 frames (2,147,483,646 bytes) still fits a buffer, 2^30 frames no
// longer does and is refused before anything is allocated.
TEST_F(Ogg, AWholeDecodeTakesAClaimUpToTwoGigabytesAndNoMore)
{
    const std::vector<uint8_t> tone = soundtest::ToneOgg(1, 22050, 44100, 440.0f, 0.5f);
    const struct {
        uint64_t frames;
        const char* said;  // the request's size, asked for and met, or refused
        bool refused;
    } cases[] = {
        {1073741823, "2147483646", false},
        {1073741824, "failed to allocate buffer of -1 bytes for sound claim", true},
    };
    for (const auto& c : cases) {
        AudioSound& s = Sound(Claiming(tone, c.frames), "claim");
        ASSERT_TRUE(Ogg_ReadSoundInfo(&s));
        EXPECT_EQ(s.totalSamples, static_cast<int64_t>(c.frames));
        testing::internal::CaptureStdout();
        ALuint b;
        {
            AddressSpaceCap cap;
            b = Ogg_DecodeWhole(&s);
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.said), std::string::npos) << c.frames << ": " << log;
        if (c.refused) {
            EXPECT_EQ(b, 0u) << c.frames;
        } else if (b != 0) {
            alBufferOwnsData(b);
            alDeleteBuffers(1, &b);
        }
    }
}

TEST_F(Ogg, ChannelsAreServedByEveryFourthWorker)
{
    ALuint many[130];
    alGenSources(130, many);
    g_OggAudio.Init(4, 130, many, 130);
    EXPECT_EQ(g_OggAudio.ServedChannels(), 128);
    const std::vector<uint8_t> image = soundtest::ToneOgg(1, 48000, 4800, 300.0f, 0.3f);
    EXPECT_EQ(g_OggAudio.PlaySound(9, &Sound(image), false, 1, -1, 0.0f), 2);
    SOggChannel* ch = g_OggAudio.FindChannel(9, -1);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->channelIndex, 9);
    EXPECT_EQ(ch->source, many[9]);
    EXPECT_EQ(g_OggAudio.PlaySound(128, &Sound(image), false, 1, -1, 0.0f), -1) << "beyond the served channels";
    EXPECT_EQ(g_OggAudio.FindChannel(2, -1), nullptr) << "its worker has not started";
    AudioSound& missing = sounds.emplace_back();
    missing.name = "gone";
    missing.streamedFromFile = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(g_OggAudio.PlaySound(5, &missing, false, 1, -1, 0.0f), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("could not find audio file for sound gone"),
              std::string::npos);
}

TEST_F(Ogg, AStreamPlaysOutSampleForSampleAndEnds)
{
    // Three and a half 16 KB blocks of 48 kHz mono: refills, then the end.
    const std::vector<uint8_t> image = soundtest::ToneOgg(1, 48000, 28000, 440.0f, 0.6f);
    const std::vector<int16_t> reference = soundtest::DecodeOgg(image);
    ASSERT_EQ(reference.size(), 28000u);
    ASSERT_EQ(g_OggAudio.PlaySound(1, &Sound(image), false, 1, -1, 0.0f), 0);
    const std::vector<int16_t> out = PlayChannel(1, 40000);
    ASSERT_GE(out.size(), 2 * reference.size());
    // The last frame of a queue is not counted: it ends the data.
    for (size_t i = 0; i + 1 < reference.size(); ++i) {
        ASSERT_EQ(out[i * 2], reference[i]) << i;
        ASSERT_EQ(out[i * 2 + 1], reference[i]) << i;
    }
    for (size_t i = reference.size() * 2 - 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(Geti(sources[1], AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Geti(sources[1], AL_BUFFERS_QUEUED), 0);
}

TEST_F(Ogg, ALoopingStreamRewindsWithoutAGapAndAnOffsetSeeksFirst)
{
    const std::vector<uint8_t> image = soundtest::ToneOgg(2, 48000, 10000, 220.0f, 0.5f);
    const std::vector<int16_t> reference = soundtest::DecodeOgg(image);
    ASSERT_EQ(reference.size(), 20000u);
    const size_t frames = reference.size() / 2;
    struct Case {
        float offset;
        size_t start;
    };
    for (const Case c : {Case{0.0f, 0}, Case{0.125f, 6000}}) {
        g_OggAudio.PlaySound(2, &Sound(image), true, 1, -1, c.offset);
        SOggChannel* ch = g_OggAudio.FindChannel(2, -1);
        ASSERT_TRUE(WaitFor([&] { return Geti(sources[2], AL_BUFFERS_QUEUED) == 2; }));
        const std::vector<int16_t> out = PlayOut(
            sources[2], [] { return true; }, 32000, [] { return false; });
        ASSERT_EQ(out.size(), 2u * 32000);
        for (size_t i = 0; i < 32000; ++i) {
            const size_t f = (c.start + i) % frames;
            ASSERT_EQ(out[i * 2], reference[f * 2]) << c.offset << " frame " << i;
            ASSERT_EQ(out[i * 2 + 1], reference[f * 2 + 1]) << c.offset << " frame " << i;
        }
        EXPECT_EQ(ch->state.load(), kOggLooping);
        g_OggAudio.StopChannel(2);
        ASSERT_TRUE(WaitFor([&] { return !g_OggAudio.IsChannelBusy(2) && ch->state.load() == kOggIdle; }));
    }
}

TEST_F(Ogg, ASeekRestartsThePlayingStreamAtThePosition)
{
    const std::vector<uint8_t> image = soundtest::ToneOgg(1, 48000, 30000, 330.0f, 0.5f);
    const std::vector<int16_t> reference = soundtest::DecodeOgg(image);
    g_OggAudio.PlaySound(6, &Sound(image), false, 1, -1, 0.0f);
    ASSERT_TRUE(WaitFor([&] { return Geti(sources[6], AL_BUFFERS_QUEUED) == 2; }));
    const std::vector<int16_t> first = Mix();
    EXPECT_EQ(first[100], reference[50]);
    g_OggAudio.SeekChannel(6, 0.25f);
    // The worker stops the source, refills from the new place and starts it again.
    ASSERT_TRUE(WaitFor([&] {
        return Geti(sources[6], AL_SOURCE_STATE) == AL_PLAYING && Geti(sources[6], AL_SAMPLE_OFFSET) == 0;
    }));
    const std::vector<int16_t> out = PlayChannel(6, 40000);
    ASSERT_GE(out.size(), 2 * (reference.size() - 12000));
    for (size_t i = 0; i + 12001 < reference.size(); ++i) ASSERT_EQ(out[i * 2], reference[12000 + i]) << i;
}

// A stream that cannot be opened ends its channel: the engine's voice is
// released at the next update instead of staying busy for ever.
TEST_F(Ogg, AStreamThatFailsToOpenFreesItsVoice)
{
    static std::vector<int32_t> reset;
    reset.clear();
    OggEngineHooks hooks;
    hooks.voiceCount = [] { return 16; };
    hooks.voiceIsActiveStream = [](int32_t voice) { return voice == 3; };
    hooks.resetVoice = [](int32_t voice) { reset.push_back(voice); };
    g_OggAudio.SetEngineHooks(hooks);
    std::vector<uint8_t> junk(4000, 0x11);
    ASSERT_EQ(g_OggAudio.PlaySound(3, &Sound(junk, "junk"), false, 1, -1, 0.0f), 0);
    EXPECT_TRUE(g_OggAudio.IsChannelBusy(3));
    const bool freed = WaitFor([] { return !g_OggAudio.IsChannelBusy(3); });
    testing::internal::CaptureStdout();
    g_OggAudio.Update();
    const std::string log = testing::internal::GetCapturedStdout();
    g_OggAudio.SetEngineHooks(OggEngineHooks{});
    EXPECT_TRUE(freed);
    EXPECT_EQ(reset, std::vector<int32_t>{3});
    EXPECT_NE(log.find("ThreadIndex:(3): ov_open_callbacks error"), std::string::npos) << log;
}

TEST_F(Ogg, SuspendedWorkersDoNothingUntilResumed)
{
    const std::vector<uint8_t> image = soundtest::ToneOgg(1, 48000, 20000, 440.0f, 0.6f);
    g_OggAudio.PlaySound(0, &Sound(image), false, 1, -1, 0.0f);
    testing::internal::CaptureStdout();
    g_OggAudio.SuspendThreads();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Ogg thread 0 suspended\n"), std::string::npos);
    g_OggAudio.ResumeThreads();
    EXPECT_TRUE(WaitFor([&] { return Geti(sources[0], AL_BUFFERS_QUEUED) == 2; }));
}

class OggSync : public Ogg {
protected:
    std::vector<int16_t> PlayGroup(int group, size_t frames)
    {
        const ALuint source = g_OggAudio.SyncGroupSource(group);
        EXPECT_TRUE(WaitFor([&] { return Geti(source, AL_BUFFERS_QUEUED) == 2; }));
        return PlayOut(source, [] { return true; }, frames, [] { return false; });
    }
};

TEST_F(OggSync, StemsMixInLockstepAndASilentStemJoinsWhenRaised)
{
    const std::vector<uint8_t> a = soundtest::ToneOgg(2, 48000, 48000, 220.0f, 0.7f);
    const std::vector<uint8_t> b = soundtest::ToneOgg(2, 48000, 48000, 330.0f, 0.7f);
    const std::vector<uint8_t> c = soundtest::ToneOgg(2, 48000, 48000, 440.0f, 0.5f);
    const std::vector<int16_t> ra = soundtest::DecodeOgg(a), rb = soundtest::DecodeOgg(b),
                               rc = soundtest::DecodeOgg(c);
    const int group = g_OggAudio.CreateSyncGroup(true);
    AudioSound& sa = Sound(a, "a");
    AudioSound& sb = Sound(b, "b");
    AudioSound& sc = Sound(c, "c");
    sc.volume = 0.0f;
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &sa, false, 1, group, 0), 0);
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &sb, false, 1, group, 0), 1);
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &sc, false, 1, group, 0), 2);
    g_OggAudio.PlaySyncGroup(group);
    EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(group));
    const std::vector<int16_t> out = PlayGroup(group, 8000);
    // Two full-scale-ish stems clip at 32767 and -32767.
    int clipped = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const int32_t sum = std::clamp(int32_t(ra[i]) + rb[i], -32767, 32767);
        ASSERT_EQ(out[i], sum) << i;
        clipped += std::abs(sum) == 32767;
    }
    EXPECT_GT(clipped, 0);
    const float position = g_OggAudio.GetSyncGroupPosition(group);
    EXPECT_GT(position, 0.09f);

    // Raised, the third stem joins at the group's position and fades in over a block.
    sc.volume = 1.0f;
    const std::vector<int16_t> more = PlayGroup(group, 40000);
    bool heard = false;
    for (size_t i = 0; i + out.size() < ra.size() && i < more.size(); ++i) {
        const size_t at = out.size() + i;
        if (more[i] != std::clamp(int32_t(ra[at]) + rb[at], -32767, 32767)) heard = true;
    }
    EXPECT_TRUE(heard);
    g_OggAudio.StopSyncGroup(group);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(group));
    const ALuint source = g_OggAudio.SyncGroupSource(group);
    EXPECT_TRUE(WaitFor([&] { return Geti(source, AL_SOURCE_STATE) == AL_STOPPED && Geti(source, AL_BUFFERS_QUEUED) == 0; }))
        << "every stem stops with the group";
    g_OggAudio.DestroySyncGroup(group);
    EXPECT_EQ(g_OggAudio.GetSyncGroupPosition(group), -1.0f);
}

// A stem whose stream holds no samples has length 0: the group goes on
// without dividing by it.
TEST_F(OggSync, AZeroLengthStemDoesNotStopTheGroup)
{
    const std::vector<uint8_t> empty = toolkit::EncodeOgg(2, 48000, 0, [](int, int) { return 0.0f; });
    const std::vector<uint8_t> tone = soundtest::ToneOgg(2, 48000, 20000, 220.0f, 0.4f);
    const std::vector<int16_t> reference = soundtest::DecodeOgg(tone);
    const int group = g_OggAudio.CreateSyncGroup(true);
    g_OggAudio.PlaySound(-1, &Sound(tone), false, 1, group, 0);
    g_OggAudio.PlaySound(-1, &Sound(empty), false, 1, group, 0);
    g_OggAudio.PlaySyncGroup(group);
    const std::vector<int16_t> out = PlayGroup(group, 30000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], reference[i % reference.size()]) << i;
    g_OggAudio.DestroySyncGroup(group);
}

TEST_F(OggSync, AFullGroupRefusesMoreSoundsAndEmptySlotsAreReused)
{
    const std::vector<uint8_t> tone = soundtest::ToneOgg(1, 48000, 4800, 220.0f, 0.4f);
    const int first = g_OggAudio.CreateSyncGroup(false);
    const int second = g_OggAudio.CreateSyncGroup(false);
    EXPECT_EQ(second, first + 1);
    // Sixteen served channels over four workers: four sounds per group.
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(g_OggAudio.PlaySound(-1, &Sound(tone), false, 1, first, 0), slot);
    testing::internal::CaptureStdout();
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &Sound(tone), false, 1, first, 0), 4);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Too many sounds added to sync group"), std::string::npos);
    EXPECT_EQ(g_OggAudio.PlaySound(-1, &Sound(tone), false, 1, 99, 0), 0) << "no such group";
    g_OggAudio.PlaySyncGroup(second);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(second)) << "a group without sounds does not start";
    g_OggAudio.DestroySyncGroup(first);
    EXPECT_EQ(g_OggAudio.CreateSyncGroup(false), first);
    EXPECT_EQ(g_OggAudio.SyncGroupCount(), 2);
}

// What the overlay's sync-group view reads: the chosen group's stems and
// counts, or the table's count alone for an index that names no group.
TEST_F(OggSync, TheDebugViewCopiesTheChosenGroup)
{
    const std::vector<uint8_t> tone = soundtest::ToneOgg(1, 48000, 4800, 220.0f, 0.4f);
    const int group = g_OggAudio.CreateSyncGroup(false);
    AudioSound& a = Sound(tone, "a");
    AudioSound& b = Sound(tone, "b");
    g_OggAudio.PlaySound(-1, &a, false, 1, group, 0);
    g_OggAudio.PlaySound(-1, &b, false, 1, group, 0);
    g_OggAudio.SetDebugSyncGroup(group);
    OggSyncDebugView v = g_OggAudio.DebugSyncGroupView();
    EXPECT_TRUE(v.exists);
    EXPECT_EQ(v.group, group);
    EXPECT_EQ(v.groupCount, g_OggAudio.SyncGroupCount());
    EXPECT_EQ(v.source, g_OggAudio.SyncGroupSource(group));
    EXPECT_EQ(v.added, 2);
    ASSERT_EQ(v.channelCount, 2);
    EXPECT_EQ(v.channels[0].sound, &a);
    EXPECT_EQ(v.channels[1].sound, &b);
    for (int none : {-1, group + 1}) {
        g_OggAudio.SetDebugSyncGroup(none);
        v = g_OggAudio.DebugSyncGroupView();
        EXPECT_FALSE(v.exists) << none;
        EXPECT_EQ(v.groupCount, g_OggAudio.SyncGroupCount());
    }
    g_OggAudio.SetDebugSyncGroup(0);
    g_OggAudio.DestroySyncGroup(group);
}

TEST_F(OggSync, AStemThatCannotOpenFailsTheGroup)
{
    std::vector<uint8_t> junk(3000, 0x22);
    const int group = g_OggAudio.CreateSyncGroup(false);
    g_OggAudio.PlaySound(-1, &Sound(junk), false, 1, group, 0);
    g_OggAudio.PlaySyncGroup(group);
    testing::internal::CaptureStdout();
    const bool released = WaitFor([&] {
        g_OggAudio.Update();
        return g_OggAudio.SyncGroupSource(group) == 0;
    });
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(released);
    EXPECT_NE(log.find("failed to open stream file!"), std::string::npos) << log;
}

} // namespace
