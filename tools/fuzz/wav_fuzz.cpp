// libFuzzer target: any bytes as a WAV image in memory. A buffer made from it
// must lie inside the image, play through the mixer and be deleted again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "Sound/AL_Objects.h"
#include "Sound/AudioUtil.h"
#include "Sound/Audio_NullDevice.h"

namespace {

// Made once in LLVMFuzzerInitialize and shared by all inputs, as is the context made current
// there, so an input has to delete its source and buffer before it returns.
ALCdevice_null* g_device = nullptr;

// Lowest byte first, as RIFF stores numbers: Le(0x1234, 2) gives the bytes 34 12.
std::string Le(uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// Extra is put between the format and data chunks as it stands, so it must bring its own chunk
// header. For 2 channels of 16 bits at 44100 the derived fields are 176400 bytes a second and 4
// bytes a frame.
std::vector<uint8_t> Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& extra,
                         uint32_t dataBytes)
{
    std::string fmt = Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * channels * bits / 8, 4) +
                      Le(channels * bits / 8, 2) + Le(bits, 2);
    std::string body = "WAVEfmt " + Le(uint32_t(fmt.size()), 4) + fmt + extra + "data" + Le(dataBytes, 4);
    for (uint32_t i = 0; i < dataBytes; ++i) body += static_cast<char>(i * 37);
    const std::string image = "RIFF" + Le(uint32_t(body.size()), 4) + body;
    return std::vector<uint8_t>(image.begin(), image.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_device = new ALCdevice_null(false);
    aluInitPanning(g_device);
    alcMakeContextCurrent(alcCreateContext(g_device, nullptr));
    fuzz::WriteSeed("stereo16", Wav(1, 2, 44100, 16, "LIST" + Le(4, 4) + "INFO", 64));
    fuzz::WriteSeed("mono8", Wav(1, 1, 8000, 8, "junk" + Le(3, 4) + "abc\0", 33));
    fuzz::WriteSeed("mono16", Wav(1, 1, 48000, 16, "", 200));
    fuzz::WriteSeed("stereo8", Wav(1, 2, 22050, 8, "", 40));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that any read past it is seen.
    const std::vector<uint8_t> image(data, data + size);
    const ALuint buffer = ParseWav(image.data(), static_cast<int64_t>(image.size()));
    if (buffer == 0) {
        // A refused image must leave no buffer behind, neither its own nor one from an earlier
        // input.
        if (AL_BufferCount() != 0) __builtin_trap();
        return 0;
    }
    const ALbuffer* record = AL_FindBuffer(alcGetCurrentContext(), buffer);
    // The record has to point into the image itself, so the image must outlive the buffer.
    if (!record || record->data < image.data() || record->data + record->size > image.data() + image.size()) {
        __builtin_trap();
    }
    ALuint source = 0;
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    // Looping keeps a sound shorter than the 256 frames mixed below playing to the end of the
    // block.
    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
    int16_t block[2 * 256];
    aluMixData(g_device, block, 256, true);
    aluAdvanceSources(g_device, 256);
    alSourceStop(source);
    // OpenAL refuses to delete a buffer that is still attached to a source, so it is detached
    // first.
    alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    return 0;
}
