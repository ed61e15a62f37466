/*
 * Checks the low-level building blocks one at a time: block pools, a recursive mutex, a thread
 * wrapper, a byte ring buffer, a string-keyed map and the trace writer. Several tests read the
 * types' own fields and exact numbers, so a change of chunk layout, growth threshold or record
 * format fails here even when callers would notice nothing. Pools, buffers and maps are local to
 * their test and released explicitly at its end. The trace is shared by the whole process, so its
 * tests open or close the writer themselves and register fresh names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Bucket.h"
#include "Platform/Mutex.h"
#include "Platform/RingBuffer.h"
#include "Platform/StrHashMap.h"
#include "Platform/Thread.h"
#include "Platform/Trace.h"

namespace {

template <class Pool>
void ReleaseChunks(Pool& pool)
{
    // Chunks from the allocator's regions are never given back; only the
    // sanitizer build's come from the heap.
#if defined(RUNNER_SANITIZE)
    for (void* c = pool.m_chunks; c;) {
        // The first word of a chunk links to the next one, so it has to be read before the chunk
        // is deleted.
        void* next = *static_cast<void**>(c);
        ::operator delete(c);
        c = next;
    }
#endif
    pool.Reset();
}

TEST(Bucket, FreshChunkLayout)
{
    CBucket<8u, 131072u, false> pool8;
    CBucket<16u, 1048576u, false> cells;
    CBucket<32768u, 1048576u, false> stacks;
    EXPECT_EQ(pool8.BlockSize(), 8u);
    EXPECT_EQ(stacks.BlockSize(), 32768u);
    // 262144 / 16384 gives 16 slots, one more than the 15 blocks a chunk hands out.
    EXPECT_EQ((CBucket<16384u, 262144u, true>::kBlocksPerChunk), 15u);
    // Here the chunk is larger than its nominal size by one block and 16 bytes: 262144 + 16384 +
    // 16 = 278544.
    EXPECT_EQ((CBucket<16384u, 262144u, true>::kChunkBytes), 278544u);

    uint8_t* a = static_cast<uint8_t*>(pool8.Alloc());
    uint8_t* b = static_cast<uint8_t*>(pool8.Alloc());
    EXPECT_EQ(a - b, 8) << "a fresh chunk hands out from the top downward";
    auto* chunk = static_cast<uint8_t*>(pool8.m_chunks);
    // Walk to the lowest free block: it lies 24 bytes after the chunk start.
    void* lowest = pool8.m_freeList;
    while (*static_cast<void**>(lowest)) lowest = *static_cast<void**>(lowest);
    // The free list runs from high to low addresses, so its last link is the lowest block. 24 is
    // 16 bytes plus one 8-byte block; the 16-byte pool below gives 16 + 16 = 32 in the same way.
    EXPECT_EQ(static_cast<uint8_t*>(lowest) - chunk, 24);
    // 131072 / 8 = 16384, less one is 16383 blocks, and a and b are out.
    EXPECT_EQ(pool8.m_freeCount, 16383 - 2);

    cells.Alloc();
    void* low16 = cells.m_freeList;
    while (*static_cast<void**>(low16)) low16 = *static_cast<void**>(low16);
    EXPECT_EQ(static_cast<uint8_t*>(low16) - static_cast<uint8_t*>(cells.m_chunks), 32);

    std::vector<void*> got;
    // 1048576 / 32768 - 1 = 31 allocations use up exactly one chunk, which leaves the free count
    // at zero.
    for (int i = 0; i < 31; ++i) got.push_back(stacks.Alloc());
    EXPECT_EQ(stacks.m_freeCount, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got[5]) % 32768, 0u);

    // Standalone pools refuse blocks outside their chunks, at both ends.
    EXPECT_FALSE(pool8.FreeBlock(chunk + 15));
    EXPECT_FALSE(pool8.FreeBlock(chunk + 16 + 131072));
    EXPECT_TRUE(pool8.FreeBlock(a));
    EXPECT_EQ(pool8.Alloc(), a) << "last freed, first reused";
    pool8.Validate();
    EXPECT_GT(g_BucketValidatedBlocks, 0);
    ReleaseChunks(pool8);
    ReleaseChunks(cells);
    ReleaseChunks(stacks);
}

TEST(MutexTest, IsRecursive)
{
    Mutex m("TestMutex");
    EXPECT_TRUE(m.Lock());
    EXPECT_TRUE(m.Lock());
    m.Unlock();
    bool other = true;
    // The attempt must come from another thread, because the owner's own TryLock would succeed on
    // a recursive mutex. The join orders the write to other before the check.
    std::thread([&] { other = m.TryLock(); }).join();
    EXPECT_FALSE(other) << "still held once";
    m.Unlock();
    std::thread([&] {
        other = m.TryLock();
        // The thread that took the lock gives it back itself, so the mutex is free when it is
        // destroyed.
        if (other) m.Unlock();
    }).join();
    EXPECT_TRUE(other);
    m.Destroy();
}

TEST(ThreadTest, RunsWithItsRecordAndClearsRunningOnReturn)
{
    Thread t;
    // Static storage lets the thread function use the flag without a capture.
    static std::atomic<bool> release{false};
    int value = 41;
    ASSERT_TRUE(Thread::Start(
        &t,
        [](Thread* self) -> void* {
            while (!release.load(std::memory_order_acquire) && !self->stopRequested.load()) SleepMs(1);
            ++*static_cast<int*>(self->argument);
            return nullptr;
        },
        &value, "TestThread", 0));
    EXPECT_EQ(t.error, 0);
    // Certain at this point, since the function loops until release is set below.
    EXPECT_TRUE(t.running.load());
    release.store(true, std::memory_order_release);
    // Running turns false when the function returns, before anyone joins.
    while (t.running.load(std::memory_order_acquire)) SleepMs(1);
    // Both t and value live on this stack frame, so the thread has to be joined before the test
    // returns.
    Thread::Join(&t);
    EXPECT_EQ(value, 42);
}

TEST(RingBufferTest, HoldsSizeMinusOneAndWraps)
{
    RingBuffer rb;
    RingBuffer::Init(&rb, 8);
    const char src[] = "0123456789";
    // One of the eight bytes stays unused, so a write of ten is cut to seven and reports that
    // count instead of failing.
    EXPECT_EQ(rb.Write(src, 10), 7);
    EXPECT_EQ(rb.Space(), 0u);
    EXPECT_EQ(rb.Available(), 7u);
    char out[16] = {};
    EXPECT_EQ(rb.Read(out, 10), 7);
    EXPECT_EQ(std::string(out, 7), "0123456");

    // Positions now sit at 7: the next write crosses the end of the storage.
    EXPECT_EQ(rb.Write("abcde", 5), 5);
    memset(out, 0, sizeof out);
    EXPECT_EQ(rb.Read(out, 3), 3);
    EXPECT_EQ(rb.Write("fgh", 3), 3);
    // After three of "abcde" are read, "de" and "fgh" remain: the read asks for 16 and returns
    // those 5 without waiting.
    EXPECT_EQ(rb.Read(out + 3, 16), 5);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    EXPECT_EQ(rb.Read(out, 1), 0);
    RingBuffer::Free(&rb);
    EXPECT_EQ(rb.storage, nullptr);
    EXPECT_EQ(rb.mutex, nullptr);
}

TEST(RingBufferTest, OneWriterOneReaderKeepOrder)
{
    RingBuffer rb;
    RingBuffer::Init(&rb, 64);
    constexpr int kTotal = 200000;
    std::thread writer([&] {
        int next = 0;
        while (next < kTotal) {
            uint8_t chunk[13];
            int n = 0;
            // Each byte is the low eight bits of its position in the stream. At most 63 bytes are
            // in the buffer at once, well below the 256 after which values repeat.
            for (; n < 13 && next + n < kTotal; ++n) chunk[n] = uint8_t(next + n);
            int w = rb.Write(chunk, uint64_t(n));
            // A write may take only part of the chunk; the next round rebuilds the rest from the
            // new position.
            next += w;
            if (w == 0) std::this_thread::yield();
        }
    });
    int got = 0;
    bool ordered = true;
    while (got < kTotal) {
        uint8_t buf[17];
        int r = rb.Read(buf, sizeof buf);
        for (int i = 0; i < r; ++i) ordered &= buf[i] == uint8_t(got + i);
        got += r;
        if (r == 0) std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(ordered);
    RingBuffer::Free(&rb);
}

TEST(StrHashMapTest, GrowsReplacesAndKeepsEveryKey)
{
    StrHashMap map;
    map.Create(128);
    EXPECT_EQ(map.growThreshold, 76);
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back("name" + std::to_string(i));
    // Keys 0 to 76 make 77 entries, one past the threshold of 76, and the capacity still holds;
    // growth comes with the insert after that.
    for (int i = 0; i < 77; ++i) map.Insert(keys[size_t(i)].c_str(), i);
    EXPECT_EQ(map.capacity, 128);
    map.Insert(keys[77].c_str(), 77);
    EXPECT_EQ(map.capacity, 256) << "the 78th key doubles the map";
    for (int i = 78; i < 200; ++i) map.Insert(keys[size_t(i)].c_str(), i);
    // Looks up every key after the growth, so an entry lost or mixed up while the map doubled
    // shows here.
    for (int i = 0; i < 200; ++i) {
        int32_t v = -1;
        ASSERT_TRUE(map.Find(keys[size_t(i)].c_str(), &v)) << keys[size_t(i)];
        EXPECT_EQ(v, i);
    }
    // Inserting a key that is present replaces its value and must not add an entry.
    const int32_t count = map.count;
    map.Insert(keys[3].c_str(), 1000);
    EXPECT_EQ(map.count, count);
    int32_t v;
    ASSERT_TRUE(map.Find(keys[3].c_str(), &v));
    EXPECT_EQ(v, 1000);
    EXPECT_FALSE(map.Find("absent", &v));
    // The empty name hashes to 0, which marks empty entries; it must not be lost.
    map.Insert("", 5);
    ASSERT_TRUE(map.Find("", &v));
    EXPECT_EQ(v, 5);
    map.Destroy();
}

std::string ReadAll(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// The trace keeps its names for the life of the process: each run of a test
// registers names no earlier run has.
std::string FreshTraceName(const char* stem)
{
    // One counter serves all stems, so a name stays unique when the tests are repeated in one
    // process.
    static int s_runs = 0;
    return std::string(stem) + "-" + std::to_string(++s_runs);
}

TEST(TraceTest, WritesNothingWithoutAWriter)
{
    TraceClose();
    TraceEvent("SwitchRoom to %s", "room0");  // no writer: returns at once
    const std::string name = FreshTraceName("trace-a");
    int id = -1;
    // The result tells whether the name was new; the id is filled in either way.
    EXPECT_TRUE(TraceNameId(name.c_str(), &id));
    int again = -1;
    EXPECT_FALSE(TraceNameId(name.c_str(), &again));
    EXPECT_EQ(again, id);
    EXPECT_EQ(TraceFindName(name.c_str()), id);
    EXPECT_EQ(TraceFindName("never-registered"), -1);
}

TEST(TraceTest, RecordsNamesOnceAndCutsLongEvents)
{
    for (int capacity : {0, 64}) {
        char path[] = "/tmp/trace-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // Only the unique path is needed, as TraceOpen is given the name and not the descriptor.
        close(fd);
        TraceOpen(path, capacity);
        const std::string name = FreshTraceName(("name-" + std::to_string(capacity)).c_str());
        TraceAddName(name.c_str());
        // The second registration must leave no record: a single NAME is expected below.
        TraceAddName(name.c_str());
        TraceEvent("SwitchRoom to %s", "room1");
        TraceEvent("%s", std::string(600, 'x').c_str());
        // Closing comes before reading, so that everything recorded is in the file.
        TraceClose();

        const std::string data = ReadAll(path);
        std::string expect;
        // Builds the expected bytes: a four-character tag, the payload length as 32 bits in native
        // byte order, then the payload without a terminator. "SwitchRoom to room1" has 19
        // characters and so makes 4 + 4 + 19 = 27 bytes.
        auto rec = [&](const char* tag, const std::string& payload) {
            expect += tag;
            uint32_t n = uint32_t(payload.size());
            expect.append(reinterpret_cast<const char*>(&n), 4);
            expect += payload;
        };
        rec("NAME", name);
        rec("EVNT", "SwitchRoom to room1");
        // The 600-character event is cut to 511, and its length field gives the cut size.
        rec("EVNT", std::string(511, 'x'));
        EXPECT_EQ(data, expect) << "capacity " << capacity;
        unlink(path);
    }
}

} // namespace
