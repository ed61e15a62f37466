// RecursiveLock: a recursive lock for the allocator's hot path. Uncontended it
// costs one compare-exchange to take and a plain release store to give back;
// waiters spin briefly and then yield.
#pragma once
#include <atomic>
#include <cstdint>

class RecursiveLock {
public:
    constexpr RecursiveLock() = default;

    void Lock()
    {
        const uintptr_t self = Self();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    bool TryLock()
    {
        const uintptr_t self = Self();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    void Unlock()
    {
        if (--m_depth != 0) return;
        m_owner.store(0, std::memory_order_relaxed);
        m_state.store(0, std::memory_order_release);
    }

private:
    static uintptr_t Self()
    {
        static thread_local char token;
        return reinterpret_cast<uintptr_t>(&token);
    }
    void LockSlow();

    std::atomic<uint32_t> m_state{0};  // 0 free, 1 held
    std::atomic<uintptr_t> m_owner{0};
    uint32_t m_depth = 0;
};

class RecursiveLockHold {
public:
    explicit RecursiveLockHold(RecursiveLock& l) : m_lock(l) { m_lock.Lock(); }
    ~RecursiveLockHold() { m_lock.Unlock(); }
    RecursiveLockHold(const RecursiveLockHold&) = delete;
    RecursiveLockHold& operator=(const RecursiveLockHold&) = delete;
private:
    RecursiveLock& m_lock;
};
