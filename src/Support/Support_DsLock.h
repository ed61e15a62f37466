// The lock behind "DsMutex": the runner's recursive lock (Platform/RecursiveLock.h)
// with a waiter that sleeps, since a holder may keep it for a whole structure
// operation.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/RecursiveLock.h"

// A short spin, then sleeping on the state word; the release that finds a
// sleeper marked wakes one.
struct SleepingWait {
    static constexpr uint32_t kWaited = 2;  // held, and a thread may be asleep on it
    static void Acquire(std::atomic<uint32_t>& state);
    static void Release(std::atomic<uint32_t>& state)
    {
        if (__builtin_expect(state.exchange(kRecursiveLockFree, std::memory_order_release) == kWaited, 0))
            WakeOne(state);
    }
    static void WakeOne(std::atomic<uint32_t>& state);
};

using DsLock = BasicRecursiveLock<SleepingWait>;

// Holds a DsLock for a scope (released also when an error unwinds).
class DsLockHold {
public:
    explicit DsLockHold(DsLock* lock) : m_lock(lock) { m_lock->Lock(); }
    ~DsLockHold() { m_lock->Unlock(); }
    DsLockHold(const DsLockHold&) = delete;
    DsLockHold& operator=(const DsLockHold&) = delete;

private:
    DsLock* m_lock;
};
