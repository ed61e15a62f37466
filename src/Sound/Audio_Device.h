// The audio output device: where the mixer's blocks go. The device sets the
// pace: it pulls blocks of mixed frames through the render callback, from its
// own thread or, in tests, on demand. Back-ends: the null device (mixes in
// real time and discards); the system library's device comes with playback.
#pragma once
#include <cstdint>

// Interleaved signed 16-bit stereo at 48000 Hz for every device.
struct AudioFormat {
    int32_t frequency = 48000;
    int32_t channels = 2;
    int32_t bitsPerSample = 16;
    int32_t updateSize = 1600;  // frames per block the null device pulls
};

// Mixes frames frames into block (frames x channels samples) and advances
// the playing sources by as many. Runs on the device's thread.
using AudioRenderFn = void (*)(void* user, int16_t* block, int32_t frames);

// The playback half of the device base; the recording device adds capture
// with the audio engine.
class ALCdevice_struct {
public:
    virtual ~ALCdevice_struct() = default;
    // name may be null (the default output); false when no output opens.
    virtual bool OpenPlayback(const char* name) = 0;
    virtual void ClosePlayback() = 0;
    // Begins pulling blocks through render; false when it cannot.
    virtual bool StartPlayback(AudioRenderFn render, void* user) = 0;
    // Returns once no render call runs or will run.
    virtual void StopPlayback() = 0;
    virtual const AudioFormat& Format() const = 0;
};

// Test seam: the output device the audio engine opens; null restores the
// default, which is the null device until the system library's device exists.
void Audio_SetOutputDevice(ALCdevice_struct* device);
ALCdevice_struct* Audio_CurrentOutputDevice();
