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

    __attribute__((always_inline)) void Lock()
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) {
            const uint32_t depth = m_primaryInside.load(std::memory_order_relaxed);
            if (depth != 0) {
                m_primaryInside.store(depth + 1, std::memory_order_relaxed);
                return;
            }
            if (__builtin_expect(!PrimaryEnterMark(), 0)) m_word.Lock();
            return;
        }
        OtherLock();
    }
    bool TryLock()
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) {
            const uint32_t depth = m_primaryInside.load(std::memory_order_relaxed);
            if (depth != 0) {
                m_primaryInside.store(depth + 1, std::memory_order_relaxed);
                return true;
            }
            return PrimaryEnterMark() || m_word.TryLock();
        }
        return OtherTryLock();
    }
    // Only by the holder, once per Lock or successful TryLock.
    __attribute__((always_inline)) void Unlock()
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark()) {
            const uint32_t depth = m_primaryInside.load(std::memory_order_relaxed);
            if (__builtin_expect(depth != 0, 1)) {
                m_primaryInside.store(depth - 1, std::memory_order_release);
                return;
            }
            m_word.Unlock();
            return;
        }
        OtherUnlock();
    }
    // The primary's outermost hold taken without a call, for bodies whose
    // common case makes none: true when it holds now (end it with
    // LeaveInline before anything that may raise an error); false, holding
    // nothing, for any other thread, a nested hold or another thread counted.
    __attribute__((always_inline)) bool TryEnterInline()
    {
        if (m_primary.load(std::memory_order_relaxed) != RecursiveLockThreadMark() ||
            m_primaryInside.load(std::memory_order_relaxed) != 0)
            return false;
        return PrimaryEnterMark();
    }
    __attribute__((always_inline)) void LeaveInline() { m_primaryInside.store(0, std::memory_order_release); }
    bool HeldByThisThread() const
    {
        if (m_primary.load(std::memory_order_relaxed) == RecursiveLockThreadMark() &&
            m_primaryInside.load(std::memory_order_relaxed) != 0)
            return true;
        return m_word.HeldByThisThread();
    }

private:
    // The primary's hold when it has no mark hold: marks itself inside and
    // reads the count. With none counted it is in (true); else the mark is
    // taken back and the caller goes through the lock word.
    __attribute__((always_inline)) bool PrimaryEnterMark()
    {
        m_primaryInside.store(1, std::memory_order_relaxed);
        // Keeps the compiler from moving the count's read above the mark; the
        // processor's order comes from the others' barrier.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_others.load(std::memory_order_seq_cst) == 0, 1)) return true;
        m_primaryInside.store(0, std::memory_order_release);
        return false;
    }
    void OtherLock();
    bool OtherTryLock();
    void OtherUnlock();
    // Called by another thread once counted: true once the primary is
    // outside (or none is bound); with wait false it does not wait for that.
    bool PrimaryOutside(bool wait);

    BasicRecursiveLock<SleepingWait> m_word;
    std::atomic<const void*> m_primary{nullptr};
    // Written by the primary only: how deep its holds on the mark alone go
    // (0 when it holds none; then it may still hold the lock word). Once it
    // is above 0 every further hold is one more on the mark, so an unlock
    // that finds it above 0 ends a mark hold and one that finds 0 ends a
    // hold of the lock word.
    std::atomic<uint32_t> m_primaryInside{0};
    // Threads other than the primary that hold the lock word or are on their
    // way to it.
    std::atomic<uint32_t> m_others{0};
};

// Holds a DsLock for a scope (released also when an error unwinds).
class DsLockHold {
public:
    __attribute__((always_inline)) explicit DsLockHold(DsLock* lock) : m_lock(lock) { m_lock->Lock(); }
    __attribute__((always_inline)) ~DsLockHold() { m_lock->Unlock(); }
    DsLockHold(const DsLockHold&) = delete;
    DsLockHold& operator=(const DsLockHold&) = delete;

private:
    DsLock* m_lock;
};

// Ends a hold taken by TryEnterInline when the scope ends (also when an error
// unwinds): the general way of a body that took it.
class DsInlineHoldEnd {
public:
    explicit DsInlineHoldEnd(DsLock* lock) : m_lock(lock) {}
    ~DsInlineHoldEnd() { m_lock->LeaveInline(); }
    DsInlineHoldEnd(const DsInlineHoldEnd&) = delete;
    DsInlineHoldEnd& operator=(const DsInlineHoldEnd&) = delete;

private:
    DsLock* m_lock;
};
