// The memory manager's state and algorithms as one object. The process uses a
// single instance behind the MemoryManager functions; tests make private
// instances to observe routing without disturbing the process allocator.
#pragma once
#include <cstdint>

#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/RecursiveLock.h"

class MemoryManagerCore {
public:
    static constexpr int kClassCount = 8;
    static constexpr uint32_t kGuardA = 0xdeadc0de;
    static constexpr uint32_t kGuardB = 0xbaadb00b;
    static constexpr uint32_t kAlignTag = 0x1234abcd;

    // passthrough: every request goes straight to the C heap (sanitizer builds).
    explicit constexpr MemoryManagerCore(bool passthrough) : m_passthrough(passthrough) {}

    void Init();
    void* Alloc(uint64_t size, bool clear);
    void* RawAlloc(uint64_t size, bool clear) { return RawAllocImpl(size, clear, nullptr); }
    void* AllocAligned(uint64_t size, int alignment, bool clear);
    void Free(void* p);
    void* ReAlloc(void* p, uint64_t size);
    void* AllocOrReport(uint64_t size);
    bool IsAllocated(const void* p);
    int GetSize(const void* p);
    void DumpMemory();
    int64_t PoolFreeBytes() const;

    // Gives every chunk, the chunk table and the lock back to the C heap.
    // Only for private instances whose blocks are all dead (tests).
    void ReleaseAll();

    bool IsPoolBlock(const void* p);
    int ChunkCount() const { return m_chunkCount; }
    int ChunkCapacity() const { return m_chunkCapacity; }
    bool PoolStateCreated() const { return m_poolStateCreated; }
    CBucketBase* Pool(int cls);
    bool Passthrough() const { return m_passthrough; }

    MemoryManager::FatalHook fatalHook = nullptr;
    MemoryManager::StatsHook statsHook = nullptr;
    CBucketBase* vmStackPool = nullptr;

    int64_t bytesHeld = 0;
    int64_t bytesHeldCopy = 0;
    int32_t blockCount = 0;
    int32_t bytesHeld32 = 0;
    bool poolCorruption = false;
    uint64_t frameCount = 0;

    // "MemoryManagerMutex": recursive, since ReAlloc nests Alloc and Free.
    RecursiveLock* GetMutex() { return &m_lock; }

private:
    void* RawAllocImpl(uint64_t size, bool clear, bool* reported);
    void* HeapAlloc(uint64_t size, bool clear);
    void* PoolAlloc(int cls, bool clear, bool* reported);
    void CreatePoolState();
    bool AddChunk(int cls);
    int FindChunk(const void* p) const;
    void ReportFailure(uint64_t size);
    uint64_t OldSize(void* p, bool* known);

    bool m_passthrough;
    bool m_poolsEnabled = false;
    bool m_poolStateCreated = false;
    bool m_initialisedOnce = false;
    RecursiveLock m_lock;

    uint64_t* m_chunks = nullptr;  // pairs {first, last}, ascending
    int m_chunkCount = 0;
    int m_chunkCapacity = 0;

    CBucket<8u, 131072u, true> m_pool8;
    CBucket<16u, 262144u, true> m_pool16;
    CBucket<32u, 262144u, true> m_pool32;
    CBucket<64u, 524288u, true> m_pool64;
    CBucket<128u, 524288u, true> m_pool128;
    CBucket<256u, 1048576u, true> m_pool256;
    CBucket<512u, 2097152u, true> m_pool512;
    CBucket<16384u, 262144u, true> m_pool16k;
};

// Size class of a request: 0..6 for 1..512 bytes, 7 for exactly 16384, -1 heap.
inline int MemoryClassOf(uint64_t size)
{
    if (size == 0) return -1;
    if (size <= 8) return 0;
    if (size <= 512) return 64 - __builtin_clzll(size - 1) - 3;
    if (size == 16384) return 7;
    return -1;
}

// The process's instance.
extern MemoryManagerCore g_MemoryManager;
