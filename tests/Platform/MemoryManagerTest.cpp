#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManagerCore.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

namespace {

// A private manager with pools on, so routing can be observed in any build.
struct PoolCore : ::testing::Test {
    MemoryManagerCore core{false};
    void SetUp() override { core.Init(); }
    void TearDown() override { core.ReleaseAll(); }
};

uint32_t WordAt(const void* p, int off)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}

TEST_F(PoolCore, SizeRoutingByClass)
{
    struct Case {
        uint64_t size;
        bool pool;
        unsigned blockSize;  // class size for pool blocks
    } cases[] = {
        {1, true, 8},      {8, true, 8},      {9, true, 16},     {20, true, 32},
        {512, true, 512},  {513, false, 0},   {16383, false, 0}, {16384, true, 16384},
        {16385, false, 0}, {100000, false, 0},
    };
    for (const Case& c : cases) {
        void* p = core.Alloc(c.size, true);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(core.IsPoolBlock(p), c.pool) << c.size;
        EXPECT_EQ(core.IsAllocated(p), !c.pool) << c.size;
        if (c.pool) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.blockSize, 0u) << "pool blocks align to their class";
        } else {
            EXPECT_EQ(WordAt(p, -20), 0xdeadc0deu);
            EXPECT_EQ(WordAt(p, -16), 0xbaadb00bu);
            EXPECT_EQ(WordAt(p, -24), static_cast<uint32_t>(c.size));
            EXPECT_EQ(WordAt(p, -32), 0u);
            EXPECT_EQ(WordAt(p, -28), 0u);
            EXPECT_EQ(core.GetSize(p), static_cast<int>(c.size));
        }
        // Cleared allocations are zero whatever the route.
        std::vector<uint8_t> zero(c.size, 0);
        EXPECT_EQ(memcmp(p, zero.data(), c.size), 0) << c.size;
        core.Free(p);
    }
    // Only the pool chunks (counted as heap blocks) remain.
    EXPECT_EQ(core.blockCount, core.ChunkCount());
}

TEST_F(PoolCore, ZeroSizeGivesNull)
{
    EXPECT_EQ(core.Alloc(0, true), nullptr);
    EXPECT_EQ(core.AllocAligned(0, 16, true), nullptr);
    EXPECT_EQ(core.ReAlloc(nullptr, 0), nullptr);
    core.Free(nullptr);
}

// Standalone pools' chunks come zeroed from the regions, apart from each
// other and from every block the manager hands out or takes back; a
// pass-through manager and requests too large for a region give none.
TEST_F(PoolCore, StandaloneChunksAreZeroedAndApart)
{
    constexpr uint64_t kBytes = (uint64_t{1} << 20) + 32;
    auto* a = static_cast<uint8_t*>(core.StandaloneChunk(kBytes));
    auto* b = static_cast<uint8_t*>(core.StandaloneChunk(kBytes));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a + kBytes <= b || b + kBytes <= a);
    EXPECT_TRUE(std::all_of(a, a + kBytes, [](uint8_t x) { return x == 0; }));
    memset(a, 0xAB, kBytes);
    void* block = core.Alloc(64, false);
    EXPECT_TRUE(reinterpret_cast<uint8_t*>(block) + 64 <= a || reinterpret_cast<uint8_t*>(block) >= a + kBytes);
    core.Free(block);
    EXPECT_FALSE(core.IsPoolBlock(a + 64));
    EXPECT_FALSE(core.IsAllocated(a + 64));
    EXPECT_TRUE(std::all_of(b, b + kBytes, [](uint8_t x) { return x == 0; }));

    EXPECT_EQ(core.StandaloneChunk(uint64_t{64} << 20), nullptr);
    MemoryManagerCore passthrough{true};
    EXPECT_EQ(passthrough.StandaloneChunk(kBytes), nullptr);
}

TEST_F(PoolCore, HeapCountersFollowBlocks)
{
    const int64_t before = core.bytesHeld;
    const int32_t blocksBefore = core.blockCount;
    void* a = core.Alloc(1000, false);
    void* b = core.Alloc(70000, false);
    EXPECT_EQ(core.bytesHeld - before, 71000);
    EXPECT_EQ(core.bytesHeldCopy, core.bytesHeld);
    EXPECT_EQ(core.blockCount - blocksBefore, 2);
    core.Free(a);
    core.Free(b);
    EXPECT_EQ(core.bytesHeld, before);
    EXPECT_EQ(core.blockCount, blocksBefore);
}

TEST_F(PoolCore, FreedPoolBlocksAreReusedLastInFirstOut)
{
    void* a = core.Alloc(48, false);
    void* b = core.Alloc(48, false);
    // A fresh chunk hands out from the top down, one block apart.
    EXPECT_EQ(static_cast<uint8_t*>(a) - static_cast<uint8_t*>(b), 64);
    core.Free(a);
    core.Free(b);
    EXPECT_EQ(core.Alloc(60, false), b);
    EXPECT_EQ(core.Alloc(33, false), a);
}

TEST_F(PoolCore, ReAllocKeepsContentAcrossClasses)
{
    auto* p = static_cast<uint8_t*>(core.Alloc(20, true));
    for (int i = 0; i < 20; ++i) p[i] = uint8_t(i + 1);
    // The old size of a pool block is its class size, so 32 is "the same size".
    EXPECT_EQ(core.ReAlloc(p, 32), p);
    auto* q = static_cast<uint8_t*>(core.ReAlloc(p, 24));
    ASSERT_NE(q, p);
    EXPECT_TRUE(core.IsPoolBlock(q));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], i + 1);

    auto* r = static_cast<uint8_t*>(core.ReAlloc(q, 5000));  // pool -> heap
    EXPECT_TRUE(core.IsAllocated(r));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r[i], i + 1);
    for (int i = 24; i < 5000; ++i) ASSERT_EQ(r[i], 0) << "tail must be zero at " << i;

    auto* s = static_cast<uint8_t*>(core.ReAlloc(r, 16384));  // heap -> 16 KB pool
    EXPECT_TRUE(core.IsPoolBlock(s));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s[i], i + 1);
    EXPECT_EQ(core.ReAlloc(s, 0), nullptr);
}

// A heap block resized into another heap block goes through the C heap's
// resize, or grown past 8 MiB into a mapping of its own that later resizes
// remap, up and down, until it is small again: contents kept, the growth
// cleared (unless the resize was asked not to), the held figures exact.
TEST_F(PoolCore, AHeapBlockResizedInPlaceKeepsItsBytesAndTheFigures)
{
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "cleared" : "uncleared");
        const int64_t held = core.bytesHeld;
        const int64_t blocks = core.blockCount;
        auto* p = static_cast<uint8_t*>(core.Alloc(5000, false));
        for (int i = 0; i < 5000; ++i) p[i] = uint8_t(i * 7 + 1);
        uint8_t* q = p;
        for (uint64_t size : {uint64_t(40000), uint64_t(3) << 20, uint64_t(9000), uint64_t(24) << 20,
                              uint64_t(40) << 20, (uint64_t(30) << 20) + 12345, (uint64_t(33) << 20) + 7,
                              uint64_t(5) << 20}) {
            const uint64_t before = uint64_t(core.GetSize(q));
            q = static_cast<uint8_t*>(core.ReAlloc(q, size, clear));
            ASSERT_NE(q, nullptr);
            EXPECT_FALSE(core.IsPoolBlock(q));
            EXPECT_EQ(core.GetSize(q), int(size));
            EXPECT_EQ(core.bytesHeld, held + int64_t(size));
            EXPECT_EQ(core.bytesHeldCopy, core.bytesHeld);
            EXPECT_EQ(core.blockCount, blocks + 1);
            for (uint64_t i = 0; i < 5000 && i < size; ++i) ASSERT_EQ(q[i], uint8_t(i * 7 + 1)) << size << " at " << i;
            if (!clear) continue;
            for (uint64_t i = std::max<uint64_t>(before, 5000); i < size; i += 4093)
                ASSERT_EQ(q[i], 0) << size << " at " << i;
            if (size > before) EXPECT_EQ(q[size - 1], 0);
            // Bytes a shrink leaves behind must read zero again when the block regrows.
            if (size > 5000) memset(q + 5000, 0xa5, size - 5000);
        }
        core.Free(q);
        EXPECT_EQ(core.bytesHeld, held);
        EXPECT_EQ(core.blockCount, blocks);
    }
}

bool AllZero(const void* p, uint64_t size)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return size == 0 || (b[0] == 0 && memcmp(b, b + 1, size - 1) == 0);
}

// Large blocks asked zeroed leave the clearing to the C heap, which skips
// memory fresh from the kernel: reused memory must come back zero all the same.
TEST_F(PoolCore, LargeBlocksAskedZeroedAreZeroFreshOrReused)
{
    // Beside the heap's own blocks (1 MiB) and above its mapping threshold.
    for (uint64_t size : {uint64_t(1) << 20, (uint64_t(9) << 20) + 12345, uint64_t(48) << 20}) {
        auto* fresh = static_cast<uint8_t*>(core.Alloc(size, true));
        ASSERT_NE(fresh, nullptr);
        EXPECT_TRUE(AllZero(fresh, size)) << "fresh block of " << size;
        memset(fresh, 0xa5, size);
        core.Free(fresh);
        // Dirty blocks of the same size and a little smaller, freed, then taken again zeroed.
        for (uint64_t dirtySize : {size, size - 4096}) {
            auto* dirty = static_cast<uint8_t*>(core.Alloc(dirtySize, false));
            ASSERT_NE(dirty, nullptr);
            memset(dirty, 0x5a, dirtySize);
            core.Free(dirty);
            auto* again = static_cast<uint8_t*>(core.Alloc(size, true));
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(AllZero(again, size)) << "reused block of " << size << (again == dirty ? " (same address)" : "");
            EXPECT_EQ(core.GetSize(again), int(size));
            core.Free(again);
        }
    }
}

// The heap reuses a freed block's memory for the next block of its size: an
// aligned block cut from it must not be taken for a plain block because the
// old bytes below it look like a block header's guard words.
TEST_F(PoolCore, AnAlignedBlockOverStaleGuardWordsIsFreedAsAligned)
{
    constexpr uint64_t kSize = 3000;
    for (int round = 0; round < 64; ++round) {
        auto* old = static_cast<uint8_t*>(core.Alloc(kSize + 64, false));
        ASSERT_NE(old, nullptr);
        ASSERT_FALSE(core.IsPoolBlock(old));
        // Each 16-byte step reads as a header: size 1234 at 8, guard A at 12,
        // guard B at 16.
        for (uint64_t i = 0; i + 4 <= kSize + 64; i += 4) {
            const uintptr_t at = (reinterpret_cast<uintptr_t>(old) + i) % 16;
            const uint32_t word = at == 12 ? 0xdeadc0deu : at == 0 ? 0xbaadb00bu : at == 8 ? 1234u : 0u;
            memcpy(old + i, &word, 4);
        }
        core.Free(old);
        auto* p = static_cast<uint8_t*>(core.AllocAligned(kSize, 64, true));
        ASSERT_NE(p, nullptr);
        // Only plain blocks have a size here (an underlying block that was
        // aligned already is one); taken for one, the aligned block would show
        // the stale 1234, and its free would hand glibc a pointer inside a block.
        const int size = core.GetSize(p);
        ASSERT_TRUE(size == 0 || size >= int(kSize)) << "round " << round << ": size " << size;
        core.Free(p);
    }
}

TEST_F(PoolCore, AlignedBlocksCarryTheirTag)
{
    for (int align : {16, 64, 256, 4096}) {
        for (uint64_t size : {uint64_t(24), uint64_t(3000), uint64_t(20000)}) {
            auto* p = static_cast<uint8_t*>(core.AllocAligned(size, align, true));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            if (!core.IsPoolBlock(p)) {
                EXPECT_TRUE(core.IsAllocated(p)) << align << " " << size;
                if (WordAt(p, -20) != 0xdeadc0deu) {
                    EXPECT_EQ(WordAt(p, -8), 0x1234abcdu);
                    EXPECT_NE(WordAt(p, -4) & 0x80000000u, 0u);
                }
            }
            for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
            // A reallocated aligned block keeps its bytes (alignment is not kept).
            p[0] = 7;
            auto* q = static_cast<uint8_t*>(core.ReAlloc(p, size + 100));
            EXPECT_EQ(q[0], 7);
            core.Free(q);
        }
    }
    EXPECT_EQ(core.blockCount, core.ChunkCount());
}

TEST_F(PoolCore, ForeignPointersAreNotOurs)
{
    void* foreign = calloc(1, 64);
    EXPECT_FALSE(core.IsAllocated(foreign));
    EXPECT_FALSE(core.IsAllocated(nullptr));
    core.Free(foreign);  // handed to the C heap's free
    int local = 0;
    EXPECT_FALSE(core.IsAllocated(&local));
}

TEST_F(PoolCore, ChunkTableGrowsAndStaysSorted)
{
    std::vector<void*> blocks;
    EXPECT_EQ(core.ChunkCount(), 0);
    // Each 16 KB chunk holds 15 blocks: 20 chunks pass the first capacity of 16.
    for (int i = 0; i < 15 * 20; ++i) blocks.push_back(core.Alloc(16384, false));
    EXPECT_EQ(core.ChunkCount(), 20);
    EXPECT_EQ(core.ChunkCapacity(), 24);  // 16 -> 24 when the 16th chunk arrives
    for (void* b : blocks) ASSERT_TRUE(core.IsPoolBlock(b));
    for (void* b : blocks) core.Free(b);
    EXPECT_EQ(core.Pool(7)->m_usedCount, 0);
    EXPECT_EQ(core.Pool(7)->m_freeCount, 15 * 20);
    EXPECT_EQ(core.PoolFreeBytes(), int64_t(15 * 20) * 16384);
}

// Chunks of two classes side by side, past the end of the first mapping they
// are carved from: no blocks overlap, each is found and freed by its class,
// and the held figures count every chunk.
TEST_F(PoolCore, ChunksFromSeveralMappingsStayApartAndCounted)
{
    constexpr int kBig = 6;    // 512-byte blocks, chunks of 2 MiB
    constexpr int kSmall = 2;  // 32-byte blocks
    const int32_t perBig = int32_t(CBucket<512u, 2097152u, true>::kBlocksPerChunk);
    std::vector<std::pair<uint64_t*, uint64_t>> blocks;
    uint64_t tag = 0;
    for (int chunk = 0; chunk < 20; ++chunk) {
        for (int32_t i = 0; i < perBig; ++i) blocks.push_back({static_cast<uint64_t*>(core.Alloc(512, false)), 512});
        for (int32_t i = 0; i < 200; ++i) blocks.push_back({static_cast<uint64_t*>(core.Alloc(32, false)), 32});
    }
    for (auto& [p, size] : blocks) {
        ASSERT_NE(p, nullptr);
        p[0] = p[size / 8 - 1] = ++tag;
    }
    tag = 0;
    for (auto& [p, size] : blocks) {
        ++tag;
        ASSERT_EQ(p[0], tag);
        ASSERT_EQ(p[size / 8 - 1], tag);
        ASSERT_TRUE(core.IsPoolBlock(p));
    }
    EXPECT_EQ(core.ChunkCount(), 21);
    EXPECT_EQ(core.blockCount, 21);
    EXPECT_EQ(core.bytesHeld, int64_t(20 * CBucket<512u, 2097152u, true>::kChunkBytes +
                                      CBucket<32u, 262144u, true>::kChunkBytes));
    for (auto& [p, size] : blocks) core.Free(p);
    EXPECT_EQ(core.UsedBlocks(kBig), 0);
    EXPECT_EQ(core.UsedBlocks(kSmall), 0);
    EXPECT_EQ(core.FreeBlocks(kBig), 20 * perBig);
}

TEST_F(PoolCore, HookReportsFailureAndLockIsReleasedWhenItThrows)
{
    static std::string seen;
    core.fatalHook = [](const char* msg, int code) {
        seen = msg;
        EXPECT_EQ(code, 1);
        throw std::runtime_error("hook");
    };
    EXPECT_THROW(core.Alloc(~uint64_t(0) - 8, false), std::runtime_error);
    EXPECT_EQ(seen, "Memory allocation failed: Attempting to allocate 18446744073709551607 bytes\n");
    // Another thread must be able to take the manager's lock now.
    bool taken = false;
    std::thread t([&] {
        taken = core.GetMutex()->TryLock();
        if (taken) core.GetMutex()->Unlock();
    });
    t.join();
    EXPECT_TRUE(taken);

    // A hook that returns (errors suppressed) makes the allocation yield null.
    core.fatalHook = [](const char*, int) {};
    EXPECT_EQ(core.ReAlloc(core.Alloc(16, false), ~uint64_t(0) - 8), nullptr);
}

// Reporting a failure takes memory too: when that fails as well, the first
// failure's message is written and the process ends with status 1, rather
// than each nested failure reporting again until the stack overflows.
MemoryManagerCore* s_failingCore = nullptr;

TEST(MemoryFailureReport, AFailureWhileReportingEndsWithTheFirstMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the message goes to standard output
            static MemoryManagerCore core{false};
            s_failingCore = &core;
            core.fatalHook = [](const char*, int) { s_failingCore->Alloc(~uint64_t(0) - 16, false); };
            core.Alloc(~uint64_t(0) - 8, false);
        },
        testing::ExitedWithCode(1), "Memory allocation failed: Attempting to allocate 18446744073709551607 bytes");
}

TEST_F(PoolCore, ManyThreadsAllocateAndFree)
{
    constexpr int kThreads = 8;
    constexpr int kOps = 20000;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            std::vector<std::pair<uint8_t*, uint32_t>> live;
            for (int i = 0; i < kOps; ++i) {
                if (live.size() < 64 && (rng() & 1)) {
                    static const uint32_t sizes[] = {8, 24, 100, 512, 700, 16384, 20000};
                    uint32_t size = sizes[rng() % 7];
                    auto* p = static_cast<uint8_t*>(core.Alloc(size, false));
                    memset(p, t + 1, size);
                    live.emplace_back(p, size);
                } else if (!live.empty()) {
                    size_t k = rng() % live.size();
                    auto [p, size] = live[k];
                    for (uint32_t j = 0; j < size; j += 97)
                        if (p[j] != uint8_t(t + 1)) errors.fetch_add(1);
                    core.Free(p);
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            for (auto& [p, size] : live) core.Free(p);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);
    int used = 0;
    for (int c = 0; c < MemoryManagerCore::kClassCount; ++c) used += core.Pool(c)->m_usedCount;
    EXPECT_EQ(used, 0);
    EXPECT_EQ(core.blockCount, core.ChunkCount());
}

// Blocks that threads hold in their caches count as free in every figure,
// whichever thread allocated them and whichever freed them.
TEST_F(PoolCore, FiguresStayExactWhileThreadsCacheBlocks)
{
    constexpr int kCls = 2;  // 32-byte blocks
    constexpr int32_t kPerChunk = CBucket<32u, 262144u, true>::kBlocksPerChunk;
    std::vector<void*> blocks;
    std::barrier sync(3);
    auto figures = [&](int32_t used) {
        EXPECT_EQ(core.UsedBlocks(kCls), used);
        EXPECT_EQ(core.FreeBlocks(kCls), kPerChunk - used);
        EXPECT_EQ(core.UsedBlocks(kCls) + core.FreeBlocks(kCls), core.Pool(kCls)->m_usedCount + core.Pool(kCls)->m_freeCount);
        EXPECT_EQ(core.PoolFreeBytes(), int64_t(kPerChunk - used) * 32);
        // The heap figure that DumpMemory prints holds the one chunk.
        testing::internal::CaptureStdout();
        core.DumpMemory();
        const std::string line = testing::internal::GetCapturedStdout();
        const auto held = static_cast<long long>(CBucket<32u, 262144u, true>::kChunkBytes);
        char expected[96];
        snprintf(expected, sizeof expected, "Total memory used = %lld(0x%08llx) bytes\n", held, held);
        EXPECT_EQ(line, expected);
    };
    std::thread allocator([&] {
        for (int i = 0; i < 200; ++i) blocks.push_back(core.Alloc(24, true));
        sync.arrive_and_wait();  // handed over
        sync.arrive_and_wait();  // freed
        sync.arrive_and_wait();  // figures read
    });
    std::thread releaser([&] {
        sync.arrive_and_wait();
        for (int i = 0; i < 150; ++i) core.Free(blocks[i]);  // allocated on the other thread
        sync.arrive_and_wait();
        sync.arrive_and_wait();
    });
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    // Both threads are alive and hold blocks in their caches.
    EXPECT_GT(core.CachedBlocks(kCls), 0);
    EXPECT_GT(core.Pool(kCls)->m_usedCount, 50);
    figures(50);
    sync.arrive_and_wait();
    allocator.join();
    releaser.join();
    // Ended threads gave their caches back.
    EXPECT_EQ(core.CachedBlocks(kCls), 0);
    EXPECT_EQ(core.Pool(kCls)->m_usedCount, 50);
    figures(50);
    for (int i = 150; i < 200; ++i) core.Free(blocks[i]);
    figures(0);
}

TEST_F(PoolCore, ThreadWrapperReturnsTheCacheBeforeItReportsTheThreadFinished)
{
    Thread t;
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self) -> void* {
            auto* c = static_cast<MemoryManagerCore*>(self->argument);
            for (int i = 0; i < 10; ++i) c->Free(c->Alloc(100, false));
            return nullptr;
        },
        &core, "CacheThread", 0));
    while (t.running.load(std::memory_order_acquire)) std::this_thread::yield();
    EXPECT_EQ(core.CachedBlocks(4), 0);
    EXPECT_EQ(core.Pool(4)->m_usedCount, 0);
    Thread::Join(&t);
}

// Blocks change threads through a queue: each is freed where it was not
// allocated, and every byte a thread wrote is intact when another frees it.
TEST_F(PoolCore, BlocksFreedOnOtherThreadsGoBackToThePool)
{
    constexpr int kPairs = 3;
    constexpr int kBlocks = 20000;
    std::mutex queueMutex;
    std::vector<std::pair<uint8_t*, uint32_t>> queue;
    std::atomic<int> producing{kPairs};
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPairs; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int i = 0; i < kBlocks; ++i) {
                const uint32_t size = 1 + rng() % 512;
                auto* p = static_cast<uint8_t*>(core.Alloc(size, false));
                memset(p, uint8_t(size), size);
                std::lock_guard<std::mutex> lock(queueMutex);
                queue.emplace_back(p, size);
            }
            producing.fetch_sub(1, std::memory_order_release);
        });
        threads.emplace_back([&] {
            for (;;) {
                std::pair<uint8_t*, uint32_t> item{nullptr, 0};
                bool done = producing.load(std::memory_order_acquire) == 0;
                {
                    std::lock_guard<std::mutex> lock(queueMutex);
                    if (!queue.empty()) {
                        item = queue.back();
                        queue.pop_back();
                    }
                }
                if (!item.first) {
                    if (done) return;
                    std::this_thread::yield();
                    continue;
                }
                for (uint32_t j = 0; j < item.second; j += 31)
                    if (item.first[j] != uint8_t(item.second)) errors.fetch_add(1);
                core.Free(item.first);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);
    for (int c = 0; c < MemoryManagerCore::kCachedClasses; ++c) {
        EXPECT_EQ(core.Pool(c)->m_usedCount, 0) << c;
        EXPECT_EQ(core.UsedBlocks(c), 0) << c;
    }
}

// Refills take the chains that spills gave back whole; a change of the pool's
// list in between (a thread's cache returned, the plain path, a fresh chunk)
// must make them walk again, never hand out a block twice or lose one.
TEST_F(PoolCore, RefillsAfterSpillsHandOutEveryFreeBlockOnce)
{
    constexpr int kCls = 2;  // 32-byte blocks
    constexpr int32_t kPerChunk = CBucket<32u, 262144u, true>::kBlocksPerChunk;
    constexpr int kMany = 5000;
    auto allocate = [&](int count, std::vector<void*>* into) {
        for (int i = 0; i < count; ++i) {
            void* p = core.Alloc(24, false);
            ASSERT_NE(p, nullptr);
            memset(p, 0x5a, 24);  // a block still linked in a list would lose its link here
            into->push_back(p);
        }
    };
    auto distinct = [](std::vector<void*> v) {
        std::sort(v.begin(), v.end());
        return std::adjacent_find(v.begin(), v.end()) == v.end();
    };
    std::vector<void*> held;
    allocate(kMany, &held);
    for (void* p : held) core.Free(p);
    held.clear();
    // Half back through the spilled chains, as they were given back.
    allocate(kMany / 2, &held);
    EXPECT_TRUE(distinct(held));
    EXPECT_EQ(core.UsedBlocks(kCls), kMany / 2);
    EXPECT_EQ(core.FreeBlocks(kCls), kPerChunk - kMany / 2);

    // Another thread's cache goes back to the pool on top of the chains.
    std::vector<void*> other;
    std::thread([&] {
        allocate(100, &other);
        for (size_t i = 0; i < other.size(); i += 2) core.Free(other[i]);
    }).join();
    std::vector<void*> kept;
    for (size_t i = 1; i < other.size(); i += 2) kept.push_back(other[i]);
    // Blocks taken by the plain path, more than a spill gave back at once,
    // change the list too: a chain's recorded last block is then in use.
    std::vector<void*> direct;
    for (int i = 0; i < 200; ++i) {
        direct.push_back(core.RawAlloc(24, false));
        memset(direct.back(), 0x3c, 24);
    }

    allocate(kPerChunk - int(held.size()) - int(kept.size()) - int(direct.size()), &held);
    for (void* p : direct)
        for (int b = 0; b < 24; ++b) ASSERT_EQ(static_cast<uint8_t*>(p)[b], 0x3c);
    for (void* p : kept) held.push_back(p);
    for (void* p : direct) held.push_back(p);
    EXPECT_TRUE(distinct(held));
    EXPECT_EQ(int32_t(held.size()), kPerChunk);
    EXPECT_EQ(core.UsedBlocks(kCls), kPerChunk);
    EXPECT_EQ(core.FreeBlocks(kCls), 0);
    for (void* p : held) core.Free(p);
    EXPECT_EQ(core.UsedBlocks(kCls), 0);
    EXPECT_EQ(core.FreeBlocks(kCls), kPerChunk);
}

TEST(MemoryManagerPassthrough, HandsEveryRequestToTheCHeap)
{
    MemoryManagerCore core{true};
    core.Init();
    auto* p = static_cast<uint8_t*>(core.Alloc(40, true));
    EXPECT_FALSE(core.IsAllocated(p));
    EXPECT_FALSE(core.IsPoolBlock(p));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0);
    p[0] = 9;
    auto* q = static_cast<uint8_t*>(core.ReAlloc(p, 4000));
    EXPECT_EQ(q[0], 9);
    EXPECT_EQ(q[3999], 0);
    core.Free(q);
    void* a = core.AllocAligned(100, 256, true);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
    core.Free(a);
    core.ReleaseAll();
}

struct Untouched {
    int set;
    int notSet;
    double alsoNotSet;
    Untouched() : set(5) {}
};

TEST(GlobalOperators, NewGoesThroughTheManagerAndClears)
{
    MemoryManager::Init();
    // Dirty a block, free it, and take it again: new must clear what the
    // constructor leaves alone.
    for (int round = 0; round < 3; ++round) {
        auto* junk = new uint8_t[sizeof(Untouched)];
        memset(junk, 0xab, sizeof(Untouched));
        delete[] junk;
        Untouched* u = new Untouched;
        EXPECT_EQ(u->set, 5);
        EXPECT_EQ(u->notSet, 0);
        EXPECT_EQ(u->alsoNotSet, 0.0);
        delete u;
    }
    if (g_MemoryManager.Passthrough()) GTEST_SKIP() << "sanitizer build: the C heap serves everything";
    auto* small = new char[100];
    auto* big = new char[5000];
    EXPECT_TRUE(g_MemoryManager.IsPoolBlock(small));
    EXPECT_TRUE(MemoryManager::IsAllocated(big));
    delete[] small;
    delete[] big;
}

// Built before main, as every module's globals are: no pool is enabled yet.
struct StaticAllocation {
    char* small = new char[24];
} g_staticAllocation;

TEST(StaticInitialisation, BlocksBeforeInitAreGuardedAndPoolsFollowInit)
{
    if (g_MemoryManager.Passthrough()) GTEST_SKIP() << "sanitizer build: the C heap serves everything";
    EXPECT_TRUE(MemoryManager::IsAllocated(g_staticAllocation.small));
    EXPECT_EQ(MemoryManager::GetSize(g_staticAllocation.small), 24);
    MemoryManager::Init();
    char* after = new char[24];
    EXPECT_TRUE(g_MemoryManager.IsPoolBlock(after));
    delete[] after;
    // Blocks from before Init are still freed correctly afterwards.
    delete[] g_staticAllocation.small;
    g_staticAllocation.small = nullptr;
}

// Runs fn in a child process; returns its exit status and what it printed.
std::pair<int, std::string> RunChild(void (*fn)())
{
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        fn();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

TEST(MemoryFailure, LogsAndEndsTheProcessWithStatusOne)
{
    auto [status, out] = RunChild([] {
#if !defined(RUNTEST_ASAN) && !defined(RUNNER_TSAN)
        rlimit lim{uint64_t(1) << 31, uint64_t(1) << 31};
        setrlimit(RLIMIT_AS, &lim);
#endif
        MemoryManager::Init();
        MemoryManager::SetFatalErrorHook(MemoryFailureToRaiseError);
        try {
            // Over the address-space limit, and over any sanitizer's maximum.
            MemoryManager::Alloc(uint64_t(1) << 42, __FILE__, __LINE__, false);
        } catch (const BRQVLException& e) {
            ReportUnhandledException(e);
        }
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Total memory used = "), std::string::npos) << out;
    EXPECT_NE(out.find("Memory allocation failed: Attempting to allocate 4398046511104 bytes"), std::string::npos)
        << out;
}

TEST(MemoryFailure, WithoutHookAllocationYieldsNullSilently)
{
    MemoryManagerCore core{false};
    core.Init();
    EXPECT_EQ(core.Alloc(uint64_t(1) << 62, false), nullptr);
    core.ReleaseAll();
}

} // namespace
