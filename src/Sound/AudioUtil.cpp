// Audio start-up and shutdown (device plus context), and WAV parsing. Every
// field of a WAV image is checked against the image itself: a chunk or a
// "data" size that reaches past the end ends the walk with no buffer.
#include "Sound/AudioUtil.h"

#include <cstring>

#include "Sound/AL_Objects.h"
#include "Sound/Audio_Device.h"

namespace {
bool s_initialised = false;
ALCcontext* s_context = nullptr;

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

ALenum WavFormat(int bits, int channels)
{
    if (bits == 8 && channels == 1) return AL_FORMAT_MONO8;
    if (bits == 16 && channels == 1) return AL_FORMAT_MONO16;
    if (bits == 8 && channels == 2) return AL_FORMAT_STEREO8;
    if (bits == 16 && channels == 2) return AL_FORMAT_STEREO16;
    return 0;
}
} // namespace

bool AudioUtil_Init(int* argc, char** argv)
{
    if (s_initialised) return false;
    if ((argc == nullptr) != (argv == nullptr)) return false;
    ALCdevice_struct* device = alcOpenDevice(nullptr);
    if (!device) return false;
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (context && alcMakeContextCurrent(context)) {
        s_context = context;
        s_initialised = true;
        return true;
    }
    alcDestroyContext(context);
    alcCloseDevice(device);
    return false;
}

bool AudioUtil_Exit()
{
    if (!s_initialised || !alcMakeContextCurrent(nullptr)) return false;
    ALCdevice_struct* device = alcGetContextsDevice(s_context);
    // The device's thread stops before the context it mixes goes.
    alcCloseDevice(device);
    alcDestroyContext(s_context);
    s_context = nullptr;
    s_initialised = false;
    return true;
}

ALuint ParseWav(const uint8_t* image, int64_t length)
{
    if (!image || length < 12 || memcmp(image, "RIFF", 4) != 0 || memcmp(image + 8, "WAVE", 4) != 0) return 0;
    bool haveFormat = false;
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    int64_t at = 12;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    while (!data) {
        if (at + 8 > length) return 0;
        const uint8_t* chunk = image + at;
        const uint32_t size = U32(chunk + 4);
        const int64_t body = at + 8;
        if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return 0;
            // The size field is believed only as far as the image reaches.
            if (int64_t{size} > length - body) return 0;
            data = image + body;
            dataSize = size;
            break;
        }
        if (int64_t{size} > length - body) return 0;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return 0;
            const uint8_t* f = image + body;
            if (U16(f) != 1) return 0;
            channels = U16(f + 2);
            rate = U32(f + 4);
            bits = U16(f + 14);
            haveFormat = true;
        }
        at = body + size + (size & 1);
    }
    // Checked before a buffer is made, so a refused image leaves none behind;
    // a rate of 0 would hold a source at its first frame for ever. The rate
    // reaches the buffer as a float, where rates from 2^31 - 64 up round to
    // 2^31, which no int holds.
    const ALenum format = WavFormat(bits, channels);
    const float rateAsFloat = static_cast<float>(rate);
    if (format == 0 || rate == 0 || !(rateAsFloat < 2147483648.0f)) return 0;
    if (dataSize > 0x7fffffffu) return 0;

    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || buffer == 0) return 0;
    alBufferData(buffer, format, data, static_cast<ALsizei>(dataSize), static_cast<ALsizei>(rateAsFloat));
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}
