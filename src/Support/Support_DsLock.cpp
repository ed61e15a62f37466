// The waiting side of the "DsMutex" lock: a short spin, then sleeping on the
// state word until the holder hands the lock over.
#include "Support/Support_DsLock.h"

#include <sched.h>

void SleepingWait::Acquire(std::atomic<uint32_t>& state)
{
    // Holders keep it briefly (one structure operation): a few yields
    // usually see it free without sleeping.
    for (int i = 0; i < 16; ++i) {
        uint32_t expected = kRecursiveLockFree;
        if (state.load(std::memory_order_relaxed) == kRecursiveLockFree &&
            state.compare_exchange_weak(expected, kRecursiveLockHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        sched_yield();
    }
    // Marked as waited on before sleeping, so that the holder's release wakes a sleeper.
    while (state.exchange(kWaited, std::memory_order_acquire) != kRecursiveLockFree) state.wait(kWaited, std::memory_order_relaxed);
}

void SleepingWait::WakeOne(std::atomic<uint32_t>& state) { state.notify_one(); }
