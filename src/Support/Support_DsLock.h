// The lock behind "DsMutex": the runner's recursive lock (Platform/RecursiveLock.h)
// with a waiter that sleeps, since a holder may keep it for a whole structure
// operation, and a fast way in for the thread that runs the scripts.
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

// Scripts take the lock for every map operation, and other threads seldom
// want it (asynchronous results, extensions). So one thread, bound as the
// primary, holds it with plain stores while no other thread holds or waits:
// it marks itself inside, then reads the others' count. Another thread raises
// that count and then forces a full barrier on every thread of the process
// (membarrier), so either it sees the primary's mark and waits for it to go,
// or the primary sees the count and takes the lock word as everyone else
// does. Without the kernel's barrier nothing is bound and every thread takes
// the lock word.
class DsLock {
public:
    constexpr DsLock() = default;
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;

    // Binds the calling thread as the primary, once, before other threads use
    // the lock; false (nothing bound) where the barrier is not available or
    // another thread is bound already.
    bool BindPrimary();

    void Lock()
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) {
            if (m_primaryDepth++ == 0) PrimaryEnter();
            return;
        }
        OtherLock();
    }
    bool TryLock()
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) {
            if (m_primaryDepth == 0 && !PrimaryTryEnter()) return false;
            ++m_primaryDepth;
            return true;
        }
        return OtherTryLock();
    }
    // Only by the holder, once per Lock or successful TryLock.
    void Unlock()
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) {
            if (--m_primaryDepth == 0) PrimaryLeave();
            return;
        }
        OtherUnlock();
    }
    bool HeldByThisThread() const
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) return m_primaryDepth > 0;
        return m_word.HeldByThisThread();
    }

private:
    // The primary's outermost hold: inside on the mark alone while no other
    // thread is counted, else through the lock word.
    void PrimaryEnter()
    {
        PrimaryEnterMark();
        if (__builtin_expect(!m_primaryShort, 0)) m_word.Lock();
    }
    // Marks the primary inside and reads the count: with none counted it is
    // in (m_primaryShort); else the mark is taken back for the lock word.
    void PrimaryEnterMark()
    {
        m_primaryInside.store(1, std::memory_order_relaxed);
        // Keeps the compiler from moving the count's read above the mark; the
        // processor's order comes from the others' barrier.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        m_primaryShort = m_others.load(std::memory_order_seq_cst) == 0;
        if (__builtin_expect(!m_primaryShort, 0)) m_primaryInside.store(0, std::memory_order_release);
    }
    bool PrimaryTryEnter();
    void PrimaryLeave()
    {
        if (__builtin_expect(m_primaryShort, 1)) {
            m_primaryShort = false;
            m_primaryInside.store(0, std::memory_order_release);
            return;
        }
        m_word.Unlock();
    }
    void OtherLock();
    bool OtherTryLock();
    void OtherUnlock();
    // Called by another thread once counted: true once the primary is
    // outside (or none is bound); with wait false it does not wait for that.
    bool PrimaryOutside(bool wait);

    BasicRecursiveLock<SleepingWait> m_word;
    std::atomic<const void*> m_primary{nullptr};
    // Written by the primary only.
    std::atomic<uint32_t> m_primaryInside{0};
    uint32_t m_primaryDepth = 0;
    bool m_primaryShort = false;  // its outermost hold is on the mark alone
    // Threads other than the primary that hold the lock word or are on their
    // way to it.
    std::atomic<uint32_t> m_others{0};
};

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
