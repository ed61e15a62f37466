// How a thread waits for the allocator's recursive lock: its critical sections
// are a few stores long, so it spins briefly, then yields.
#include "Platform/RecursiveLock.h"

#include <sched.h>

void SpinningWait::Acquire(std::atomic<uint32_t>& state)
{
    // The allocator's critical sections are a few stores long: spin briefly,
    // then give the processor to whoever holds the lock.
    for (int spins = 0;; ++spins) {
        uint32_t expected = kRecursiveLockFree;
        if (state.load(std::memory_order_relaxed) == kRecursiveLockFree &&
            state.compare_exchange_weak(expected, kRecursiveLockHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (spins < 64) __builtin_ia32_pause();
        else sched_yield();
    }
}
