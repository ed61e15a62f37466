#include "Platform/RecursiveLock.h"

#include <sched.h>

void RecursiveLock::LockSlow()
{
    // The allocator's critical sections are a few stores long: spin briefly,
    // then give the processor to whoever holds the lock.
    for (int spins = 0;; ++spins) {
        uint32_t expected = 0;
        if (m_state.load(std::memory_order_relaxed) == 0 &&
            m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (spins < 64) __builtin_ia32_pause();
        else sched_yield();
    }
}
