// The null audio output device: a stand-in that mixes in real time by the
// one clock and throws the blocks away; the device selection seam.
#include "Sound/Audio_NullDevice.h"

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Support/Linux/Timing.h"

namespace {
// Drives the mixer without hardware by turning elapsed clock time into calls of the render
// function. StartPlayback stores that function and notes the time, Pump renders the blocks that
// have come due since, and StopPlayback ends the thread before it clears the function. With the
// threaded form the device's own thread calls Pump; otherwise the owner does. The functions at the
// top choose between an installed device and a shared null one.
ALCdevice_struct* s_installed = nullptr;
} // namespace

void Audio_SetOutputDevice(ALCdevice_struct* device) { s_installed = device; }

ALCdevice_struct* Audio_InstalledOutputDevice() { return s_installed; }

ALCdevice_struct* Audio_CurrentOutputDevice()
{
    // Never destroyed: the memory manager may be gone at process exit.
    static ALCdevice_null* s_null = new ALCdevice_null;
    return s_installed ? s_installed : s_null;
}

ALCdevice_null::ALCdevice_null(bool threaded) : m_threaded(threaded) {}

ALCdevice_null::~ALCdevice_null() { ClosePlayback(); }

bool ALCdevice_null::StartPlayback(AudioRenderFn render, void* user)
{
    // A restart must end the old thread first, since that thread uses the render function and
    // clock mark set below.
    StopPlayback();
    if (!render) return false;
    m_render = render;
    m_user = user;
    if (!m_block) {
        const int64_t bytes = int64_t{m_format.bitsPerSample / 8} * m_format.channels * m_format.updateSize;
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

int32_t ALCdevice_null::Pump()
{
    if (!m_render) return 0;
    const int64_t perBlock = int64_t{m_format.updateSize} * 1000000 / m_format.frequency;
    // Elapsed microseconds become frames: at 48000 Hz, 50000 us give 2400 frames, so two blocks of
    // 1024 are mixed and 352 frames are left over.
    int64_t dueFrames = (Timing_Time() - m_due) * m_format.frequency / 1000000;
    int32_t mixed = 0;
    while (dueFrames >= m_format.updateSize) {
        m_render(m_user, m_block, m_format.updateSize);
        dueFrames -= m_format.updateSize;
        // Moving on by a block's length instead of to the present keeps the left-over time for the
        // next call.
        m_due += perBlock;
        ++mixed;
        m_blocks.fetch_add(1, std::memory_order_acq_rel);
    }
    return mixed;
}

void* ALCdevice_null::ThreadMain(Thread* thread)
{
    auto* self = static_cast<ALCdevice_null*>(thread->argument);
    while (!thread->stopRequested.load(std::memory_order_acquire)) {
        if (self->Pump() == 0) Timing_Sleep(1000, false);
    }
    return nullptr;
}

void ALCdevice_null::StopPlayback()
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

void ALCdevice_null::ClosePlayback()
{
    StopPlayback();
    MemoryManager::Free(m_block);
    m_block = nullptr;
    if (m_termMutex) {
        m_termMutex->Destroy();
        delete m_termMutex;
        m_termMutex = nullptr;
    }
}
