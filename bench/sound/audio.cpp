// The audio layer's hot paths against their peers, same run:
//  - mixing 128 looping voices (varied gain, pitch and pan; 44.1 kHz mono
//    sources to 48 kHz stereo), one second of audio per iteration, against
//    the system OpenAL library mixing the same voices through its loopback
//    device (BM_Mix128Voices / BM_Mix128VoicesSystemLoopback);
//  - decoding 32 Ogg streams block by block as the workers do (memory image
//    callbacks, 16 KB fills) against vorbisfile in a plain loop over the same
//    images (BM_Decode32Streams / BM_Decode32StreamsPlain).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "Sound/AL_Objects.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Ogg.h"
#include "Sound/Audio_OggChannel.h"
#include "SystemOpenAL.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Times mixing and Ogg decoding, each as a pair of benchmarks fed from the same source. Both
// mixers take their samples from SourceSamples and their voice settings from VoiceAt, and render
// the same number of blocks per iteration. Both decoders read the images Streams encodes once,
// visit the streams in turn and stop after a pass in which no stream gave data. Devices, contexts,
// sources and images are prepared outside the timed loops, but opening and closing the Ogg streams
// is part of each timed iteration.
constexpr int kVoices = 128;
constexpr int kBlock = 800;
// 60 blocks of 800 frames are 48000 frames, one second at the output rate.
constexpr int kBlocksPerSecond = 60;

std::vector<int16_t> SourceSamples()
{
    std::vector<int16_t> s(44100);
    // The two sines peak at 12000 + 3000 = 15000 at most, so the cast to 16 bits cannot overflow.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(12000 * std::sin(0.031 * double(i)) + 3000 * std::sin(0.17 * double(i)));
    return s;
}

struct Voice {
    float gain, pitch, x, z;
};
// Fixed by the index, so both mixers get identical voices. Voice 127 has gain 0.2 + 0.006 * 27 =
// 0.362, pitch 0.6 + 0.889 = 1.489, x = 1 - 4 = -3 and z = 2 - 2 = 0.
Voice VoiceAt(int v) { return {0.2f + 0.006f * float(v % 100), 0.6f + 0.007f * float(v), float(v % 9) - 4.0f, float(v % 5) - 2.0f}; }

void BM_Mix128Voices(benchmark::State& state)
{
    ALCdevice_null device(false);
    aluInitPanning(&device);
    ALCcontext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);
    const std::vector<int16_t> samples = SourceSamples();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes, two per mono sample.
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), int32_t(samples.size() * 2), 44100);
    for (int v = 0; v < kVoices; ++v) {
        const Voice voice = VoiceAt(v);
        ALuint s = 0;
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_GAIN, voice.gain);
        alSourcef(s, AL_PITCH, voice.pitch);
        alSource3f(s, AL_POSITION, voice.x, 0, voice.z);
        alSourcePlay(s);
    }
    std::vector<int16_t> out(kBlock * 2);
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            // Mixing and moving the sources on are separate calls here; both must use the same
            // frame count, or the next block would not start where this one ended.
            aluMixData(&device, out.data(), kBlock, true);
            aluAdvanceSources(&device, kBlock);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("one second of audio per iteration");
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}
BENCHMARK(BM_Mix128Voices)->Unit(benchmark::kMillisecond);

void BM_Mix128VoicesSystemLoopback(benchmark::State& state)
{
    benchpeer::SystemOpenAL al;
    if (!al.Load()) {
        state.SkipWithError("the system OpenAL library or its loopback device is missing");
        return;
    }
    void* context = nullptr;
    // Asks for a few more sources than are played, so that every voice can get one.
    void* device = al.OpenLoopback(kVoices + 8, &context);
    if (!device) {
        state.SkipWithError("no loopback context");
        return;
    }
    const std::vector<int16_t> samples = SourceSamples();
    unsigned buffer = 0;
    al.alGenBuffers(1, &buffer);
    al.alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), int(samples.size() * 2), 44100);
    for (int v = 0; v < kVoices; ++v) {
        const Voice voice = VoiceAt(v);
        unsigned s = 0;
        al.alGenSources(1, &s);
        al.alSourcei(s, AL_BUFFER, int(buffer));
        al.alSourcei(s, AL_LOOPING, 1);
        al.alSourcef(s, AL_GAIN, voice.gain);
        al.alSourcef(s, AL_PITCH, voice.pitch);
        al.alSource3f(s, AL_POSITION, voice.x, 0, voice.z);
        al.alSourcePlay(s);
    }
    std::vector<int16_t> out(kBlock * 2);
    for (auto _ : state) {
        // One call both mixes and moves the sources on, so it stands against the pair of calls in
        // BM_Mix128Voices.
        for (int b = 0; b < kBlocksPerSecond; ++b) al.render(device, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("one second of audio per iteration");
    al.alcMakeContextCurrent(nullptr);
    al.alcDestroyContext(context);
    // The context has to be destroyed before the device it was created on is closed.
    al.alcCloseDevice(device);
}
BENCHMARK(BM_Mix128VoicesSystemLoopback)->Unit(benchmark::kMillisecond);

// ---- Ogg decoding ----

std::vector<uint8_t> Encode(int channels, int rate, int frames, float hz)
{
    return toolkit::EncodeOgg(
        channels, rate, frames,
        [=](int32_t i, int32_t ch) {
            const float t = float(i) / float(rate);
            // The amplitudes add up to at most 0.5, which leaves headroom below full scale. Adding
            // ch to the phase makes the two channels of a stereo stream differ.
            return 0.4f * std::sin(6.2831853f * hz * t + float(ch)) + 0.1f * std::sin(6.2831853f * 3.7f * hz * t);
        },
        0.4f);
}

const std::vector<std::vector<uint8_t>>& Streams()
{
    // Encoded on the first call and kept until the program ends, so pointers into the images stay
    // valid and later calls cost nothing. Even indexes are mono and odd ones stereo, three seconds
    // each, with base tones from 200 Hz to 200 + 37 * 31 = 1347 Hz.
    static const std::vector<std::vector<uint8_t>> streams = [] {
        std::vector<std::vector<uint8_t>> s;
        for (int i = 0; i < 32; ++i) s.push_back(Encode(1 + i % 2, 44100, 44100 * 3, 200.0f + 37.0f * float(i)));
        return s;
    }();
    return streams;
}

void BM_Decode32Streams(benchmark::State& state)
{
    ALCdevice_null device(false);
    ALCcontext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);
    const auto& images = Streams();
    std::deque<AudioSound> sounds(32);
    std::vector<SOggChannel> channels(32);
    std::vector<ALuint> buffers(32);
    OggMessages messages;
    for (int i = 0; i < 32; ++i) {
        // The sound only points at the bytes, which Streams keeps alive.
        sounds[i].compressed = images[i].data();
        sounds[i].compressedSize = int64_t(images[i].size());
        OggChannel_Make(&channels[i], 0, i, false);
        alGenBuffers(1, &buffers[i]);
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i) {
            // The channels are reused, so every iteration attaches the sound and opens the stream
            // again to decode from its start.
            channels[i].current = &sounds[i];
            OggChannel_Open(&channels[i], &messages);
        }
        // Round robin, 16 KB a stream at a time, each block lent to a buffer.
        for (bool any = true; any;) {
            any = false;
            for (int i = 0; i < 32; ++i) {
                SOggChannel& ch = channels[i];
                if (!ch.streamOpen) continue;
                const int32_t n = OggChannel_Decode(&ch, false, &messages);
                // No bytes means this stream is done. any is left alone, so the outer loop ends
                // after a pass in which no stream gave a block.
                if (n == 0) {
                    OggChannel_Close(&ch);
                    continue;
                }
                alBufferData(buffers[i], ch.streamChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
                             OggChannel_Block(&ch), n, ch.streamRate);
                // Flipped only after the block has been handed over, since OggChannel_Block is
                // asked for the block just decoded.
                ch.toggle ^= 1;
                bytes += n;
                any = true;
            }
        }
    }
    state.SetBytesProcessed(bytes);
    // Done while the context is still current, before it is destroyed below.
    for (auto& ch : channels) OggChannel_Release(&ch);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}
BENCHMARK(BM_Decode32Streams)->Unit(benchmark::kMillisecond);

// A read position in an image it does not own. ReadImage and SeekImage keep at within 0 and the
// image's size, so the subtraction in ReadImage cannot wrap.
struct Image {
    const std::vector<uint8_t>* bytes;
    size_t at;
};
// Returns bytes rather than items; the two agree because vorbisfile reads with an item size of 1.
// At the end of the image it returns 0, which vorbisfile takes as end of data.
size_t ReadImage(void* out, size_t size, size_t count, void* p)
{
    auto* im = static_cast<Image*>(p);
    const size_t n = std::min(size * count, im->bytes->size() - im->at);
    memcpy(out, im->bytes->data() + im->at, n);
    im->at += n;
    return n;
}
int SeekImage(void* p, ogg_int64_t offset, int whence)
{
    auto* im = static_cast<Image*>(p);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(im->at) : int64_t(im->bytes->size());
    // The position just past the last byte is allowed, since vorbisfile seeks to the end to learn
    // the length. A refused seek leaves the cursor where it was.
    if (base + offset < 0 || base + offset > int64_t(im->bytes->size())) return -1;
    im->at = size_t(base + offset);
    return 0;
}
long TellImage(void* p) { return long(static_cast<Image*>(p)->at); }

void BM_Decode32StreamsPlain(benchmark::State& state)
{
    const auto& images = Streams();
    // With no close callback, ov_clear frees only the decoder's state and leaves the image alone.
    const ov_callbacks callbacks = {ReadImage, SeekImage, nullptr, TellImage};
    std::vector<OggVorbis_File> files(32);
    // Sized once and never grown, because each open file keeps the address of its cursor.
    std::vector<Image> cursors(32);
    std::vector<char> block(16384);
    int64_t bytes = 0;
    for (auto _ : state) {
        std::vector<bool> open(32);
        for (int i = 0; i < 32; ++i) {
            cursors[i] = {&images[i], 0};
            open[i] = ov_open_callbacks(&cursors[i], &files[i], nullptr, 0, callbacks) == 0;
        }
        for (bool any = true; any;) {
            any = false;
            for (int i = 0; i < 32; ++i) {
                if (!open[i]) continue;
                int total = 0;
                // ov_read usually returns far less than asked for, so it is called until the block
                // is full. The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples.
                while (total < 16384) {
                    int bitstream = 0;
                    const long got = ov_read(&files[i], block.data() + total, 16384 - total, 0, 2, 1, &bitstream);
                    // Ends this fill at the end of the stream and on an error alike. A part-filled
                    // block still counts: 264600 bytes of mono make 16 full blocks and one of
                    // 2456, and the next pass gets nothing and closes the file.
                    if (got <= 0) break;
                    total += int(got);
                }
                if (total == 0) {
                    ov_clear(&files[i]);
                    open[i] = false;
                    continue;
                }
                benchmark::DoNotOptimize(block.data());
                bytes += total;
                any = true;
            }
        }
    }
    // The sum over all iterations, as the library divides it by the whole measured time.
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Decode32StreamsPlain)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
