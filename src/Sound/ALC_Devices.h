// The output device that feeds the system OpenAL library (opened at run time)
// from its playback thread, the recording device that polls a capture
// back-end (the library's capture device, or a test's fake) into a ring
// buffer, and the seams the tests use.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/RingBuffer.h"
#include "Platform/Thread.h"
#include "Sound/Audio_Device.h"

class Mutex;

class ALCdevice_openal final : public ALCdevice_struct {
public:
    ALCdevice_openal();
    ~ALCdevice_openal() override;
    ALCdevice_openal(const ALCdevice_openal&) = delete;
    ALCdevice_openal& operator=(const ALCdevice_openal&) = delete;

    bool OpenPlayback(const char* name) override;
    void ClosePlayback() override;
    bool StartPlayback(AudioRenderFn render, void* user) override;
    void StopPlayback() override;
    const AudioFormat& Format() const override { return m_format; }

    // Blocks handed to the system library since StartPlayback.
    int64_t BlocksPlayed() const { return m_blocks.load(std::memory_order_acquire); }
    bool HasThread() const { return m_termMutex != nullptr; }

private:
    static void* ThreadMain(Thread* thread);

    AudioFormat m_format;
    AudioRenderFn m_render = nullptr;
    void* m_user = nullptr;
    Thread m_thread;
    Mutex* m_termMutex = nullptr;  // null: no system library, no thread
    bool m_threadStarted = false;
    std::atomic<int64_t> m_blocks{0};
};

// One opened capture device: 16-bit mono samples as they arrive. Start and
// Stop come from the main thread, Available and Read from the recording
// thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual int32_t Available() = 0;
    // Copies count samples (at most Available()) into out.
    virtual void Read(int16_t* out, int32_t count) = 0;
};

// Where captured sound comes from. The default asks the system library; a
// machine without it, or without a capture device, has no devices.
class CaptureBackEnd {
public:
    virtual ~CaptureBackEnd() = default;
    // The device names, each ended by a NUL and the list by an empty name;
    // null when there are none. Valid until the next call.
    virtual const char* DeviceNames() = 0;
    // The named device (null: the default) opened for 16-bit mono at
    // frequency Hz; null when it cannot be opened. The caller owns it.
    virtual CaptureStream* Open(const char* name, int32_t frequency) = 0;
};

// Test seam: the capture back-end alc's capture calls use; null restores the
// system library's.
void ALC_SetCaptureBackEnd(CaptureBackEnd* backEnd);

class ALCdevice_capture_openal final : public ALCdevice_struct {
public:
    // Takes ownership of stream.
    explicit ALCdevice_capture_openal(CaptureStream* stream);
    ~ALCdevice_capture_openal() override;
    ALCdevice_capture_openal(const ALCdevice_capture_openal&) = delete;
    ALCdevice_capture_openal& operator=(const ALCdevice_capture_openal&) = delete;

    bool OpenPlayback(const char*) override { return false; }
    void ClosePlayback() override {}
    bool StartPlayback(AudioRenderFn, void*) override { return false; }
    void StopPlayback() override {}
    const AudioFormat& Format() const override { return m_format; }

    void OpenCapture(int32_t frequency, int32_t samples) override;
    void CloseCapture() override;
    void StartCapture() override;
    void StopCapture() override;
    int32_t CaptureSamples(void* buffer, int32_t count) override;
    int32_t AvailableSamples() override;

private:
    static void* ThreadMain(Thread* thread);
    void StopThread();

    AudioFormat m_format;
    CaptureStream* m_stream;
    RingBuffer m_ring;
    Thread m_thread;
    Mutex* m_termMutex = nullptr;
    std::atomic<bool> m_capturing{false};
    bool m_opened = false;
    bool m_threadStarted = false;
};

// Tests: the two names tried for the system library (null restores
// "libopenal.so" and "libopenal.so.1"); forgets a library already loaded.
void ALC_SetSystemLibraryNames(const char* first, const char* second);
// True when the system library is loaded with every entry point.
bool ALC_SystemLibraryLoaded();
// Blocks queued on the system source now (0 without one).
int32_t ALC_SystemQueuedBlocks();
