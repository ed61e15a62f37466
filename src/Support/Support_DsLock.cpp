// The waiting side of the "DsMutex" lock: a short spin, then sleeping on the
// state word until the holder hands the lock over.
#include "Support/Support_DsLock.h"

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

// ---------------------------------------------------------------- DsLock

namespace {

// A full memory barrier on every running thread of the process.
bool BarrierOnEveryThread()
{
    return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

} // namespace

bool DsLock::BindPrimary()
{
    const void* const me = RecursiveLockThreadMark();
    const void* bound = m_primary.load(std::memory_order_seq_cst);
    if (bound) return bound == me;
    // A hold taken through the lock word must end through it.
    if (m_word.HeldByThisThread()) return false;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0) return false;
    return m_primary.compare_exchange_strong(bound, me, std::memory_order_seq_cst);
}

bool DsLock::PrimaryOutside(bool wait)
{
    if (!m_primary.load(std::memory_order_seq_cst)) return true;
    // Registration succeeded when the primary was bound, so the barrier
    // cannot fail for want of it.
    BarrierOnEveryThread();
    // The primary's holds are one structure operation: a few yields usually
    // see it leave; past those, short sleeps.
    for (int i = 0; m_primaryInside.load(std::memory_order_acquire); ++i) {
        if (!wait) return false;
        if (i < 32) {
            sched_yield();
        } else {
            const timespec pause{0, 50 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    return true;
}

void DsLock::OtherLock()
{
    if (m_word.HeldByThisThread()) {
        m_word.Lock();
        return;
    }
    m_others.fetch_add(1, std::memory_order_seq_cst);
    PrimaryOutside(true);
    m_word.Lock();
}

bool DsLock::OtherTryLock()
{
    if (m_word.HeldByThisThread()) return m_word.TryLock();
    m_others.fetch_add(1, std::memory_order_seq_cst);
    if (PrimaryOutside(false) && m_word.TryLock()) return true;
    m_others.fetch_sub(1, std::memory_order_release);
    return false;
}

void DsLock::OtherUnlock()
{
    m_word.Unlock();
    if (!m_word.HeldByThisThread()) m_others.fetch_sub(1, std::memory_order_release);
}
