// The waiting side of the "DsMutex" lock: a short spin, then sleeping on the
// state word until the holder hands the lock over.
#include "Support/Support_DsLock.h"

#include <sched.h>

void DsLock::LockContended()
{
    // Holders keep it briefly (one structure operation): a few yields
    // usually see it free without sleeping.
    for (int i = 0; i < 16; ++i) {
        uint32_t expected = kFree;
        if (m_state.load(std::memory_order_relaxed) == kFree &&
            m_state.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        sched_yield();
    }
    // Marked as waited on before sleeping, so that the holder's release wakes a sleeper.
    while (m_state.exchange(kWaited, std::memory_order_acquire) != kFree) m_state.wait(kWaited, std::memory_order_relaxed);
}

void DsLock::WakeOne() { m_state.notify_one(); }
