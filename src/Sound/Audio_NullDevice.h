// The null audio output: a stand-in for machines without sound and for
// tests. It keeps the mixer running at the pace of the one clock, pulling
// blocks of the update size, and discards what it mixed.
#pragma once
#include <atomic>

#include "Platform/Thread.h"
#include "Sound/Audio_Device.h"

class Mutex;

class ALCdevice_null final : public ALCdevice_struct {
public:
    // threaded: StartPlayback runs a thread that pumps; otherwise the owner calls Pump.
    explicit ALCdevice_null(bool threaded = true);
    ~ALCdevice_null() override;
    ALCdevice_null(const ALCdevice_null&) = delete;
    ALCdevice_null& operator=(const ALCdevice_null&) = delete;

    bool OpenPlayback(const char*) override { return true; }
    void ClosePlayback() override;
    bool StartPlayback(AudioRenderFn render, void* user) override;
    void StopPlayback() override;
    const AudioFormat& Format() const override { return m_format; }

    // Mixes every whole block due since StartPlayback by the clock; the count mixed.
    // From the device's own thread, or by the owner of an unthreaded device.
    int32_t Pump();
    // Blocks mixed since StartPlayback; readable from any thread.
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
