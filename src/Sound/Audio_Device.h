// The audio output device: where the mixer's blocks go. The device sets the
// pace: it pulls blocks of mixed frames through the render callback, from its
// own thread or, in tests, on demand. Back-ends: the null device (mixes in
// real time and discards), the output and recording devices of the system
// library (Sound/ALC_Devices.h).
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

// The device base: output devices play, the recording device captures; each
// leaves the other half doing nothing.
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
    virtual void ResetPlayback() {}

    // Recording: frequency in Hz, samples the ring holds.
    virtual void OpenCapture(int32_t frequency, int32_t samples) {}
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    // Copies up to count 16-bit mono samples into buffer; the count copied.
    virtual int32_t CaptureSamples(void* buffer, int32_t count) { return 0; }
    virtual int32_t AvailableSamples() { return 0; }

    // The mixer mixes only sources whose listener mask shares a bit with this.
    uint32_t listenerMask = 1;
    int32_t channelCount = 2;
    // Filled by aluInitPanning: speaker s plays output channel speakerToChannel[s];
    // row p of the table is the per-channel gain of direction p.
    int32_t speakerToChannel[9] = {};
    float panning[512][9] = {};
};

// Test seam: the output device the audio engine opens; null restores the
// default, which is the null device until the system library's device exists.
void Audio_SetOutputDevice(ALCdevice_struct* device);
ALCdevice_struct* Audio_CurrentOutputDevice();
// The device a test installed, or null.
ALCdevice_struct* Audio_InstalledOutputDevice();
