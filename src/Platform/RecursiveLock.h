// Recursive locks: a thread that already holds one re-enters with no atomic
// operation, and taking a free one costs one compare-exchange. How a thread
// waits for a held lock, and so how the holder hands it over, is the lock's
// policy: the allocator's lock spins and yields and gives the lock back with
// a plain release store (SpinningWait); the "DsMutex" lock, held across whole
// structure operations, sleeps and gives it back with an exchange that tells
// whether to wake a sleeper (SleepingWait, in the Support area).
#pragma once
#include <atomic>
#include <cstdint>

// The lock word: free, or held (a policy may add marks of its own).
constexpr uint32_t kRecursiveLockFree = 0;
constexpr uint32_t kRecursiveLockHeld = 1;

// The calling thread's mark: the address of a thread-local byte.
inline const void* RecursiveLockThreadMark()
{
    static thread_local char mark;
    return &mark;
}

// Wait::Acquire(state), called when the first attempt found the lock held,
// returns once it moved the word from free to held (or to a held mark of its
// own); Wait::Release(state) makes it free again and wakes whoever it must.
template <typename Wait>
class BasicRecursiveLock {
public:
    constexpr BasicRecursiveLock() = default;
    BasicRecursiveLock(const BasicRecursiveLock&) = delete;
    BasicRecursiveLock& operator=(const BasicRecursiveLock&) = delete;

    // Memory order: the acquire of m_state when the lock is taken pairs with
    // the release when it is handed over, so everything the last holder wrote
    // (m_depth and what the lock guards) is seen by the next one. m_owner is
    // read without ordering by any thread: it can only equal the reader's own
    // mark if the reader stored it while holding the lock, and the holder
    // clears it before the release, so a stale read never shows a thread its
    // own mark. m_depth is touched only by the holder.
    void Lock()
    {
        const void* const me = RecursiveLockThreadMark();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        uint32_t expected = kRecursiveLockFree;
        if (__builtin_expect(!m_state.compare_exchange_strong(expected, kRecursiveLockHeld, std::memory_order_acquire,
                                                              std::memory_order_relaxed),
                             0))
            Wait::Acquire(m_state);
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
    }
    bool TryLock()
    {
        const void* const me = RecursiveLockThreadMark();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return true;
        }
        uint32_t expected = kRecursiveLockFree;
        if (!m_state.compare_exchange_strong(expected, kRecursiveLockHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed))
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
        Wait::Release(m_state);
    }
    // Whether the calling thread holds it (tests, assertions).
    bool HeldByThisThread() const { return m_owner.load(std::memory_order_relaxed) == RecursiveLockThreadMark(); }

private:
    std::atomic<uint32_t> m_state{kRecursiveLockFree};
    std::atomic<const void*> m_owner{nullptr};
    uint32_t m_depth = 0;
};

// The allocator's critical sections are a few stores long: a waiter spins
// briefly and then yields; handing over is a plain release store.
struct SpinningWait {
    static void Acquire(std::atomic<uint32_t>& state);
    static void Release(std::atomic<uint32_t>& state) { state.store(kRecursiveLockFree, std::memory_order_release); }
};

using RecursiveLock = BasicRecursiveLock<SpinningWait>;

class RecursiveLockHold {
public:
    explicit RecursiveLockHold(RecursiveLock& l) : m_lock(l) { m_lock.Lock(); }
    ~RecursiveLockHold() { m_lock.Unlock(); }
    RecursiveLockHold(const RecursiveLockHold&) = delete;
    RecursiveLockHold& operator=(const RecursiveLockHold&) = delete;
private:
    RecursiveLock& m_lock;
};
