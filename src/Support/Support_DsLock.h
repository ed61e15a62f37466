// The lock behind "DsMutex": recursive like the runner's other locks, but a
// thread that already holds it re-enters with no atomic operation, and taking
// or handing it over costs one atomic operation each way when nobody waits.
#pragma once
#include <atomic>
#include <cstdint>

class DsLock {
public:
    constexpr DsLock() = default;
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;

    // Memory order: the acquire of m_state when the lock is taken pairs with
    // the release when it is handed over, so everything the last holder wrote
    // (m_depth and what the lock guards) is seen by the next one. m_owner is
    // read without ordering by any thread: it can only equal the reader's own
    // mark if the reader stored it while holding the lock, and the holder
    // clears it before the release, so a stale read never shows a thread its
    // own mark. m_depth is touched only by the holder.
    void Lock()
    {
        const void* const me = ThreadMark();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        uint32_t expected = kFree;
        if (__builtin_expect(!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                                              std::memory_order_relaxed),
                             0))
            LockContended();
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
    }
    bool TryLock()
    {
        const void* const me = ThreadMark();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return true;
        }
        uint32_t expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }
    // Only by the holder, once per Lock or successful TryLock.
    void Unlock()
    {
        if (--m_depth != 0) return;
        m_owner.store(nullptr, std::memory_order_relaxed);
        if (__builtin_expect(m_state.exchange(kFree, std::memory_order_release) == kWaited, 0)) WakeOne();
    }
    // Whether the calling thread holds it (tests, assertions).
    bool HeldByThisThread() const { return m_owner.load(std::memory_order_relaxed) == ThreadMark(); }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kWaited = 2;  // held, and a thread may be asleep on it

    static const void* ThreadMark()
    {
        static thread_local char mark;
        return &mark;
    }
    void LockContended();
    void WakeOne();

    std::atomic<uint32_t> m_state{kFree};
    std::atomic<const void*> m_owner{nullptr};
    uint32_t m_depth = 0;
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
