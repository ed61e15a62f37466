// The null audio output device: a stand-in that mixes in real time by the
// one clock and throws the blocks away; the device selection seam.
#include "Sound/Audio_NullDevice.h"

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Support/Linux/Timing.h"

namespace {
AudioOutputDevice* s_installed = nullptr;
} // namespace

void Audio_SetOutputDevice(AudioOutputDevice* device) { s_installed = device; }

AudioOutputDevice* Audio_CurrentOutputDevice()
{
    // Never destroyed: the memory manager may be gone at process exit.
    static NullAudioDevice* s_null = new NullAudioDevice;
    return s_installed ? s_installed : s_null;
}

NullAudioDevice::NullAudioDevice(bool threaded) : m_threaded(threaded) {}

NullAudioDevice::~NullAudioDevice() { Close(); }

bool NullAudioDevice::Start(AudioRenderFn render, void* user)
{
    Stop();
    if (!render) return false;
    m_render = render;
    m_user = user;
    if (!m_block) {
        const int64_t bytes = int64_t{m_format.bitsPerSample / 8} * m_format.channels * m_format.updateFrames;
        m_block = static_cast<int16_t*>(BR_ALLOC(bytes));
    }
    m_due = Timing_Time();
    m_blocks.store(0, std::memory_order_release);
    if (!m_threaded) return true;
    if (!m_termMutex) m_termMutex = new Mutex("TermMutex");
    m_thread.stopRequested.store(false, std::memory_order_release);
    m_threadStarted = Thread::Start(&m_thread, ThreadMain, this, "ALCdevice_null thread", 0);
    return m_threadStarted;
}

int32_t NullAudioDevice::Pump()
{
    if (!m_render) return 0;
    const int64_t perBlock = int64_t{m_format.updateFrames} * 1000000 / m_format.frequency;
    int64_t dueFrames = (Timing_Time() - m_due) * m_format.frequency / 1000000;
    int32_t mixed = 0;
    while (dueFrames >= m_format.updateFrames) {
        m_render(m_user, m_block, m_format.updateFrames);
        dueFrames -= m_format.updateFrames;
        m_due += perBlock;
        ++mixed;
        m_blocks.fetch_add(1, std::memory_order_acq_rel);
    }
    return mixed;
}

void* NullAudioDevice::ThreadMain(Thread* thread)
{
    auto* self = static_cast<NullAudioDevice*>(thread->argument);
    while (!thread->stopRequested.load(std::memory_order_acquire)) {
        if (self->Pump() == 0) Timing_Sleep(1000, false);
    }
    return nullptr;
}

void NullAudioDevice::Stop()
{
    if (m_threadStarted) {
        {
            MutexHold hold(m_termMutex);
            m_thread.stopRequested.store(true, std::memory_order_release);
        }
        Thread::Join(&m_thread);
        m_threadStarted = false;
    }
    m_render = nullptr;
    m_user = nullptr;
}

void NullAudioDevice::Close()
{
    Stop();
    MemoryManager::Free(m_block);
    m_block = nullptr;
    if (m_termMutex) {
        m_termMutex->Destroy();
        delete m_termMutex;
        m_termMutex = nullptr;
    }
}
