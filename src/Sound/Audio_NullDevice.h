// The null audio output: a stand-in for machines without sound and for
// tests. It keeps the mixer running at the pace of the one clock, pulling
// blocks of the update size, and discards what it mixed.
#pragma once
#include <atomic>

#include "Platform/Thread.h"
#include "Sound/Audio_Device.h"

class Mutex;

class NullAudioDevice final : public AudioOutputDevice {
public:
    // threaded: Start runs a thread that pumps; otherwise the owner calls Pump.
    explicit NullAudioDevice(bool threaded = true);
    ~NullAudioDevice() override;
    NullAudioDevice(const NullAudioDevice&) = delete;
    NullAudioDevice& operator=(const NullAudioDevice&) = delete;

    bool Open(const char*) override { return true; }
    void Close() override;
    bool Start(AudioRenderFn render, void* user) override;
    void Stop() override;
    const AudioFormat& Format() const override { return m_format; }

    // Mixes every whole block due since Start by the clock; the count mixed.
    // From the device's own thread, or by the owner of an unthreaded device.
    int32_t Pump();
    // Blocks mixed since Start; readable from any thread.
    int64_t BlocksMixed() const { return m_blocks.load(std::memory_order_acquire); }
    // The block last mixed (update size x channels samples), for tests.
    const int16_t* LastBlock() const { return m_block; }

private:
    static void* ThreadMain(Thread* thread);

    AudioFormat m_format;
    const bool m_threaded;
    AudioRenderFn m_render = nullptr;
    void* m_user = nullptr;
    int16_t* m_block = nullptr;
    int64_t m_due = 0;  // clock reading at which the frame count was last taken
    std::atomic<int64_t> m_blocks{0};
    Thread m_thread;
    Mutex* m_termMutex = nullptr;
    bool m_threadStarted = false;
};
