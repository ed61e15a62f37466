// The "DsMutex" lock: re-entry by its holder, exclusion of other threads
// until the outermost hold ends, and hand-over between threads that contend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Support/Support_DsLock.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Whether another thread can take the lock right now.
bool OtherThreadGetsIt(DsLock& lock)
{
    bool got = false;
    std::thread t([&] {
        got = lock.TryLock();
        if (got) lock.Unlock();
    });
    t.join();
    return got;
}

TEST(DsLock, TheHolderReentersAndOthersWaitForTheOutermostUnlock)
{
    DsLock lock;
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

TEST(DsLock, ContendingThreadsWithNestedHoldsLoseNoUpdate)
{
    // Each thread adds under a hold taken twice; a plain counter shows any
    // overlap of two holders (and ThreadSanitizer sees the ordering).
    DsLock& lock = *DsMutex();
    int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                DsLockHold outer(&lock);
                DsLockHold inner(&lock);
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

TEST(DsLock, AnErrorUnwindingThroughAHoldReleasesIt)
{
    DsLock lock;
    try {
        DsLockHold outer(&lock);
        DsLockHold inner(&lock);
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

} // namespace
