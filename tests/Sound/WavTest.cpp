// WAV parsing: every format the parser accepts, and images whose chunk or
// data sizes lie about the file; the start-up utility's device and context.
#include <string>

#include "SoundFixture.h"
#include "Sound/AudioUtil.h"

namespace {
using soundtest::ALTest;

// Each byte is taken by a shift, low byte first, so the result does not depend on the host's byte
// order: 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
void Put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}
// The body is written as it is, while the size field can be made to lie through claimed; a
// negative claimed means the true size. The 64-bit type keeps a claim such as 0xfffffff0 positive,
// so it is not taken for the default.
std::string Chunk(const std::string& id, const std::string& body, int64_t claimed = -1)
{
    std::string c = id;
    Put32(c, static_cast<uint32_t>(claimed >= 0 ? claimed : int64_t(body.size())));
    c += body;
    // The pad byte follows an odd body but is not counted in the size field: "abc" gives a size of
    // 3 and 12 bytes in all.
    if (body.size() & 1) c += '\0';
    return c;
}
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0)
{
    std::string f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    // Bytes per second, for example 44100 * 2 * 16 / 8 = 176400. The arithmetic is unsigned
    // 32-bit, so the very large rates used below wrap around without undefined behaviour.
    Put32(f, rate * channels * bits / 8);
    Put16(f, static_cast<uint16_t>(channels * bits / 8));
    Put16(f, bits);
    f += std::string(extra, '\0');
    return Chunk("fmt ", f);
}
std::string Riff(const std::string& chunks)
{
    std::string r = "RIFF";
    // The outer size leaves out its own 8-byte header but counts the letters WAVE. It is computed
    // from the real bytes, so a chunk that lies sits inside an honest outer size.
    Put32(r, static_cast<uint32_t>(4 + chunks.size()));
    return r + "WAVE" + chunks;
}
std::string Samples(size_t bytes)
{
    std::string s;
    for (size_t i = 0; i < bytes; ++i) s += static_cast<char>(i * 7);
    return s;
}

class Wav : public ALTest {};

TEST_F(Wav, EveryAcceptedFormatBecomesABufferOverTheImage)
{
    struct Case {
        const char* what;
        std::string image;
        ALenum format;
        int32_t size, frequency;
    };
    const Case cases[] = {
        {"16-bit stereo with a LIST chunk",
         Riff(Fmt(1, 2, 44100, 16) + Chunk("LIST", "INFOabcd") + Chunk("data", Samples(400))), AL_FORMAT_STEREO16,
         400, 44100},
        {"fmt of 18 bytes", Riff(Fmt(1, 1, 22050, 16, 2) + Chunk("data", Samples(100))), AL_FORMAT_MONO16, 100, 22050},
        {"odd chunk then pad", Riff(Fmt(1, 1, 8000, 8) + Chunk("junk", "abc") + Chunk("data", Samples(33))),
         AL_FORMAT_MONO8, 33, 8000},
        {"8-bit stereo", Riff(Fmt(1, 2, 11025, 8) + Chunk("data", Samples(64))), AL_FORMAT_STEREO8, 64, 11025},
    };
    for (const Case& c : cases) {
        const int32_t before = AL_BufferCount();
        // The data chunk is last in each row, so its samples start at the image's end less their
        // size and pad. The odd row has 12 + 24 + 12 + 42 = 90 bytes, and 90 - 33 - 1 = 56 is just
        // past the data chunk's header.
        const auto* image = reinterpret_cast<const uint8_t*>(c.image.data());
        const ALuint b = ParseWav(image, static_cast<int64_t>(c.image.size()));
        ASSERT_NE(b, 0u) << c.what;
        EXPECT_EQ(AL_BufferCount(), before + 1);
        const ALbuffer* record = AL_FindBuffer(context, b);
        EXPECT_EQ(record->format, c.format) << c.what;
        EXPECT_EQ(record->size, c.size) << c.what;
        EXPECT_EQ(record->frequency, c.frequency) << c.what;
        // The samples are not copied: the buffer points at the data chunk's bytes.
        EXPECT_EQ(record->data, image + c.image.size() - c.size - (c.size & 1)) << c.what;
        // The buffer still points into c.image, so it is deleted while the images are alive.
        alDeleteBuffers(1, &b);
    }
}

// Refused images return 0 and leave no buffer behind (a refused format used
// to leave its generated buffer allocated on every play).
TEST_F(Wav, MalformedOrUnsupportedImagesAreRefusedWithoutALeak)
{
    const std::string data = Chunk("data", Samples(64));
    std::string tooLong = Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Samples(64), 1000000));
    // Read as a signed 32-bit number this size would be -16, which could send a chunk walk
    // backwards instead of past the end.
    std::string hugeChunk = Riff(Fmt(1, 2, 44100, 16) + Chunk("LIST", "x", 0xfffffff0u) + data);
    std::string cut = Riff(Fmt(1, 2, 44100, 16));
    // Two letters of a chunk id, too few for the 8-byte header.
    cut += "da";
    struct Case {
        const char* what;
        std::string image;
    };
    // The 24-bit and 6-channel rows bring their own data of ten whole frames (60 / 6 and 120 /
    // 12), so that a partial frame cannot be the reason for their refusal.
    const Case cases[] = {
        {"float samples", Riff(Fmt(3, 1, 44100, 32) + data)},
        {"extensible", Riff(Fmt(0xFFFE, 2, 44100, 16) + data)},
        {"24-bit", Riff(Fmt(1, 2, 44100, 24) + Chunk("data", Samples(60)))},
        {"6 channels", Riff(Fmt(1, 6, 44100, 16) + Chunk("data", Samples(120)))},
        {"data before fmt", Riff(data + Fmt(1, 2, 44100, 16))},
        {"no data chunk", Riff(Fmt(1, 2, 44100, 16))},
        {"a data size past the end", tooLong},
        {"a chunk size past the end", hugeChunk},
        {"a chunk header cut short", cut},
        {"fmt shorter than 16", Riff(Chunk("fmt ", "abcdefgh") + data)},
        {"not whole frames", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Samples(6)))},
        {"a rate of 0", Riff(Fmt(1, 2, 0, 16) + data)},
        {"a rate that rounds to 2^31 as a float", Riff(Fmt(1, 2, 0x7ffffffeu, 16) + data)},
        {"a rate of 2^31", Riff(Fmt(1, 2, 0x80000000u, 16) + data)},
        {"not RIFF", "RIFX" + Riff(data).substr(4)},
        {"not WAVE", Riff(data).replace(8, 4, "AVI ")},
        {"short", "RIFF"},
    };
    // Taken once, since no row may change it; checking after each row names the one that leaks.
    const int32_t before = AL_BufferCount();
    for (const Case& c : cases) {
        EXPECT_EQ(ParseWav(reinterpret_cast<const uint8_t*>(c.image.data()), int64_t(c.image.size())), 0u) << c.what;
        EXPECT_EQ(AL_BufferCount(), before) << c.what;
    }
    EXPECT_EQ(ParseWav(nullptr, 100), 0u);
}

// The data chunk's size is believed up to the image's last byte: 8-bit mono,
// so that every size is whole frames.
TEST_F(Wav, ADataChunkMayEndAtTheImagesLastByteButNotOnePast)
{
    const struct {
        uint32_t claimed;
        int32_t size;  // 0: refused
    } cases[] = {{64, 64}, {65, 0}};
    for (const auto& c : cases) {
        const std::string image = Riff(Fmt(1, 1, 8000, 8) + Chunk("data", Samples(64), c.claimed));
        // The headers take 12 + 24 + 8 = 44 bytes and 64 is even, so no pad byte follows and a
        // claim of 65 reaches exactly one byte past the image.
        ASSERT_EQ(image.size(), 44u + 64u);
        const ALuint b = ParseWav(reinterpret_cast<const uint8_t*>(image.data()), int64_t(image.size()));
        if (c.size == 0) {
            EXPECT_EQ(b, 0u) << c.claimed;
            continue;
        }
        ASSERT_NE(b, 0u) << c.claimed;
        EXPECT_EQ(AL_FindBuffer(context, b)->size, c.size);
        alDeleteBuffers(1, &b);
    }
}

TEST_F(Wav, AParsedSoundPlaysItsSamples)
{
    std::string pcm;
    // The ramp runs from -9000 to 16987, inside int16_t, and neighbouring samples differ by 13, so
    // a skipped or repeated sample shows up.
    for (int i = 0; i < 2000; ++i) Put16(pcm, static_cast<uint16_t>(int16_t(i * 13 - 9000)));
    const std::string image = Riff(Fmt(1, 1, 48000, 16) + Chunk("data", pcm));
    const ALuint b = ParseWav(reinterpret_cast<const uint8_t*>(image.data()), int64_t(image.size()));
    const ALuint s = Source();
    alSourcei(s, AL_NONPOSITIONAL, 1);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    alSourcePlay(s);
    const std::vector<int16_t> out = Mix();
    // Every second output value must equal the next source sample exactly, so the sound has to
    // play at one source sample per output frame and at full volume.
    for (int i = 0; i < 800; ++i) ASSERT_EQ(out[i * 2], int16_t(i * 13 - 9000)) << i;
}

TEST(AudioUtil, StartsOnceAndStopsOnce)
{
    ALCdevice_null device(false);
    Audio_SetOutputDevice(&device);
    int argc = 0;
    char* argv[] = {nullptr};
    EXPECT_FALSE(AudioUtil_Init(&argc, nullptr)) << "exactly one of the two is null";
    ASSERT_TRUE(AudioUtil_Init(&argc, argv));
    ALCcontext* first = alcGetCurrentContext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(alcGetContextsDevice(first), &device);
    EXPECT_STREQ(alcGetString(&device, ALC_DEVICE_SPECIFIER), "VOVaviZU Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    // A second start is refused while the first is running.
    EXPECT_FALSE(AudioUtil_Init(nullptr, nullptr));
    EXPECT_EQ(alcGetCurrentContext(), first) << "the first device and context stay";
    EXPECT_TRUE(AudioUtil_Exit());
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_FALSE(AudioUtil_Exit());
    // The device is a local object, so it is unregistered before it goes out of scope, and only
    // after the exit has ended its use.
    Audio_SetOutputDevice(nullptr);
}

} // namespace
