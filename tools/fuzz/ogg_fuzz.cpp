// libFuzzer target: any bytes as an Ogg Vorbis image in memory, through the
// header path (the sound's information) and, for streams of a modest size,
// the whole-sound decode into a buffer.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "Platform/MemoryManager.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Ogg.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::vector<uint8_t> Encode(int channels, int rate, int frames)
{
    return toolkit::EncodeOgg(channels, rate, frames,
                              [](int32_t i, int32_t ch) { return 0.5f * std::sin(0.05f * float(i + ch)); }, 0.1f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static ALCdevice_null device(false);
    alcMakeContextCurrent(alcCreateContext(&device, nullptr));
    fuzz::WriteSeed("mono", Encode(1, 22050, 2000));
    fuzz::WriteSeed("stereo", Encode(2, 44100, 3000));
    fuzz::WriteSeed("empty", Encode(2, 48000, 0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> image(data, data + size);
    AudioSound sound;
    sound.name = "fuzz";
    sound.compressed = image.data();
    sound.compressedSize = static_cast<int64_t>(image.size());
    if (!Ogg_ReadSoundInfo(&sound)) return 0;
    if (sound.channels <= 0 || sound.rate <= 0) __builtin_trap();
    // The whole decode allocates what the stream's last page claims: keep the
    // fuzzer's runs to claims of a few megabytes.
    if (sound.totalSamples > 0 && sound.totalSamples * sound.channels <= (1 << 21)) {
        const ALuint buffer = Ogg_DecodeWhole(&sound);
        if (buffer != 0) {
            alBufferOwnsData(buffer);
            alDeleteBuffers(1, &buffer);
        }
    }
    if (AL_BufferCount() != 0) __builtin_trap();
    return 0;
}
