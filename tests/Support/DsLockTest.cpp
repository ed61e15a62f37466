// The recursive locks (the "DsMutex" lock, also with a primary thread bound,
// and the allocator's): re-entry by the holder, exclusion of other threads
// until the outermost hold ends, and hand-over between threads that contend,
// with either way of waiting.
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

// A "DsMutex" lock whose primary is the thread that made it (where the
// kernel has the barrier it needs; else it is a plain DsLock).
struct PrimaryDsLock : DsLock {
    PrimaryDsLock() { BindPrimary(); }
};

// Each lock's scope hold.
template <typename Lock>
struct Hold;
template <>
struct Hold<DsLock> : DsLockHold {
    explicit Hold(DsLock& lock) : DsLockHold(&lock) {}
};
template <>
struct Hold<PrimaryDsLock> : DsLockHold {
    explicit Hold(DsLock& lock) : DsLockHold(&lock) {}
};
template <>
struct Hold<RecursiveLock> : RecursiveLockHold {
    explicit Hold(RecursiveLock& lock) : RecursiveLockHold(lock) {}
};

template <typename Lock>
class RecursiveLocks : public testing::Test {};
using LockKinds = testing::Types<DsLock, PrimaryDsLock, RecursiveLock>;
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

// The primary holds with plain stores while no other thread is counted; with
// other threads coming and going its holds must still exclude theirs, nested
// or not, and a hold of its own must keep out a thread that asks meanwhile.
TEST(DsLockPrimary, ThePrimaryAndOtherThreadsExcludeEachOther)
{
    DsLock lock;
    const bool bound = lock.BindPrimary();
    EXPECT_EQ(lock.BindPrimary(), bound);  // again by the same thread: no change
    std::thread([&] { EXPECT_FALSE(lock.BindPrimary()); }).join();

    lock.Lock();
    EXPECT_TRUE(lock.HeldByThisThread());
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    std::atomic<int> stage{0};
    std::thread waiter([&] {
        lock.Lock();
        stage = 1;
        lock.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 0);
    lock.Unlock();
    waiter.join();
    EXPECT_EQ(stage.load(), 1);
    EXPECT_FALSE(lock.HeldByThisThread());

    int64_t counter = 0;
    constexpr int kOthers = 3;
    constexpr int kOtherRounds = 5000;
    std::atomic<int> running{kOthers};
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t) {
        others.emplace_back([&, t] {
            for (int i = 0; i < kOtherRounds; ++i) {
                DsLockHold outer(&lock);
                DsLockHold inner(&lock);
                const int64_t seen = counter;
                if (i % 16 == t) std::this_thread::yield();
                counter = seen + 1;
            }
            --running;
        });
    }
    // The primary keeps going until the others are done, and some more
    // alone (its holds then take no lock word).
    int64_t mine = 0;
    for (int tail = 0; running.load() > 0 || tail < 1000; tail += running.load() == 0) {
        DsLockHold outer(&lock);
        DsLockHold inner(&lock);
        const int64_t seen = counter;
        if (mine % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
        ++mine;
    }
    for (std::thread& t : others) t.join();
    EXPECT_EQ(counter, int64_t(kOthers) * kOtherRounds + mine);
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

// The primary's holds nest on the mark while no other thread is counted and
// through the lock word while one is: a mark hold inside a word hold must
// end without ending the word hold, and the inline entry holds only from a
// primary that holds nothing while no other thread is counted.
TEST(DsLockPrimary, MarkHoldsInsideAWordHoldAndTheInlineEntry)
{
    DsLock lock;
    if (!lock.BindPrimary()) GTEST_SKIP() << "the process-wide barrier is not available";
    ASSERT_TRUE(lock.TryEnterInline());
    EXPECT_TRUE(lock.HeldByThisThread());
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    EXPECT_FALSE(lock.TryEnterInline());  // held already: a nested hold goes the general way
    lock.LeaveInline();
    EXPECT_FALSE(lock.HeldByThisThread());
    std::thread([&] { EXPECT_FALSE(lock.TryEnterInline()); }).join();

    // Another thread holds, so the primary's Lock waits on the lock word and
    // gets it once that thread lets go (and is no longer counted).
    std::atomic<int> stage{0};
    std::thread other([&] {
        lock.Lock();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.Unlock();
    });
    while (stage.load() != 1) std::this_thread::yield();
    EXPECT_FALSE(lock.TryEnterInline());  // another thread is counted
    EXPECT_FALSE(lock.HeldByThisThread());
    stage = 2;
    lock.Lock();  // through the lock word
    other.join();
    lock.Lock();  // nobody counted now: on the mark
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
    lock.Unlock();
    EXPECT_TRUE(lock.HeldByThisThread());  // the word hold goes on
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_TRUE(OtherThreadGetsIt(lock));
    EXPECT_TRUE(lock.TryEnterInline());
    lock.LeaveInline();
}

} // namespace
