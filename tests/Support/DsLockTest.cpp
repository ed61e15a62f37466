// The recursive locks (the "DsMutex" lock and the allocator's): re-entry by
// the holder, exclusion of other threads until the outermost hold ends, and
// hand-over between threads that contend, with either way of waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#include "Platform/RecursiveLock.h"
#include "Support/Support_DsLock.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Each lock's scope hold.
template <typename Lock>
struct Hold;
template <>
struct Hold<DsLock> : DsLockHold {
    explicit Hold(DsLock& lock) : DsLockHold(&lock) {}
};
template <>
struct Hold<RecursiveLock> : RecursiveLockHold {
    explicit Hold(RecursiveLock& lock) : RecursiveLockHold(lock) {}
};

template <typename Lock>
class RecursiveLocks : public testing::Test {};
using LockKinds = testing::Types<DsLock, RecursiveLock>;
TYPED_TEST_SUITE(RecursiveLocks, LockKinds);

// Whether another thread can take the lock right now.
template <typename Lock>
bool OtherThreadGetsIt(Lock& lock)
{
    bool got = false;
    std::thread t([&] {
        got = lock.TryLock();
        if (got) lock.Unlock();
    });
    t.join();
    return got;
}

TYPED_TEST(RecursiveLocks, TheHolderReentersAndOthersWaitForTheOutermostUnlock)
{
    TypeParam lock;
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());
    lock.Lock();
    EXPECT_TRUE(lock.HeldByThisThread());
    for (int depth = 3; depth > 0; --depth) {
        SCOPED_TRACE(depth);
        EXPECT_FALSE(OtherThreadGetsIt(lock));
        lock.Unlock();
    }
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_TRUE(OtherThreadGetsIt(lock));

    // A thread blocked in Lock goes on once the holder lets go, and then holds it.
    lock.Lock();
    std::atomic<int> stage{0};
    std::thread waiter([&] {
        lock.Lock();
        stage = 1;
        EXPECT_TRUE(lock.HeldByThisThread());
        lock.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 0);
    lock.Unlock();
    waiter.join();
    EXPECT_EQ(stage.load(), 1);
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

// The data structures' own lock, and the allocator's kind.
template <typename Lock>
Lock& ContendedLock()
{
    if constexpr (std::is_same_v<Lock, DsLock>) {
        return *DsMutex();
    } else {
        static Lock lock;
        return lock;
    }
}

TYPED_TEST(RecursiveLocks, ContendingThreadsWithNestedHoldsLoseNoUpdate)
{
    // Each thread adds under a hold taken twice; a plain counter shows any
    // overlap of two holders (and ThreadSanitizer sees the ordering).
    TypeParam& lock = ContendedLock<TypeParam>();
    int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Hold<TypeParam> outer(lock);
                Hold<TypeParam> inner(lock);
                const int64_t seen = counter;
                if (i % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

TYPED_TEST(RecursiveLocks, AnErrorUnwindingThroughAHoldReleasesIt)
{
    TypeParam lock;
    try {
        Hold<TypeParam> outer(lock);
        Hold<TypeParam> inner(lock);
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

} // namespace
