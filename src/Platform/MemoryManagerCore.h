// The memory manager's state and algorithms as one object. The process uses a
// single instance behind the MemoryManager functions; tests make private
// instances to observe routing without disturbing the process allocator.
// Each thread keeps a small cache of free blocks per class of up to 512 bytes,
// so that most requests take no lock; the figures count those blocks as free.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/RecursiveLock.h"

struct MemoryThreadCache;
struct MemoryPageEntry;

class MemoryManagerCore {
public:
    static constexpr int kClassCount = 8;
    // Classes 0..6 (8..512 bytes) are cached per thread; 16 KB blocks are
    // too large to park in every thread and always come from the pool.
    static constexpr int kCachedClasses = 7;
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
    // clear false: the bytes past the old contents are left as they come.
    void* ReAlloc(void* p, uint64_t size, bool clear = true);
    void* AllocOrReport(uint64_t size);
    bool IsAllocated(const void* p);
    int GetSize(const void* p);
    int64_t BlockRoom(const void* p) const;
    void DumpMemory();
    int64_t PoolFreeBytes() const;

    // Gives every chunk, the chunk table and the lock back to the C heap and
    // drops every thread's cache of this instance. Only for private instances
    // whose blocks are all dead and that no thread uses any more (tests).
    void ReleaseAll();

    // Memory for a standalone pool's chunk (the variable cells, the script
    // stacks), carved like the registered pools' chunks and never given back;
    // null when passing through to the C heap or for a request too large.
    void* StandaloneChunk(uint64_t bytes);

    // Exact block figures of a class: in use by the program, and free wherever
    // they sit (the pool's free list or a thread's cache). The pool's own
    // m_usedCount also counts the blocks that threads hold in their caches.
    int32_t UsedBlocks(int cls);
    int32_t FreeBlocks(int cls);
    int32_t CachedBlocks(int cls);
    // Gives the calling thread's cached blocks of every instance back to the
    // pools. Runs when a thread ends; the thread wrapper calls it before it
    // reports the thread finished, so the figures are exact from then on.
    static void ReturnThreadCaches();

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
    friend struct MemoryThreadCache;

    void* AllocSlow(uint64_t size, bool clear);
    void* AllocLocked(uint64_t size, bool clear);
    void FreeSlow(void* p, int cls);
    void FreeLocked(void* p);
    MemoryThreadCache* CacheFor();
    MemoryThreadCache* ClaimCache();
    bool Refill(MemoryThreadCache* cache, int cls);
    void Spill(MemoryThreadCache* cache, int cls);
    bool TakeSpilledBatch(int cls, void* first, void** last, int32_t* n);
    void ListChanged(int cls) { m_listStamp[cls] = ++m_stampSource; }
    void ListChanged(const CBucketBase* pool);
    void DetachCache(MemoryThreadCache* cache, bool keepBlocks);
    int32_t CachedBlocksLocked(int cls) const;
    int PoolClassOf(const void* p) const;
    void MapChunk(uint64_t first, int cls);
    void UnmapAll();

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
    // Caches may be taken once the pool state exists (read without the lock).
    std::atomic<bool> m_cachesAllowed{false};
    mutable RecursiveLock m_lock;

    // Threads' caches of this instance, linked under the lock.
    MemoryThreadCache* m_caches = nullptr;
    // Lock-free map from address to pool chunk for Free's fast path: a
    // two-level table of 128 KB granules. A miss is not an answer; the
    // chunk table under the lock decides.
    std::atomic<std::atomic<MemoryPageEntry*>*> m_pageTop{nullptr};

    uint64_t* m_chunks = nullptr;  // pairs {first, last}, ascending
    // Chunks are carved from large mappings on huge pages (never given back
    // before ReleaseAll); m_regionNext..m_regionEnd is the rest of the last.
    void* NewChunkMemory(uint64_t bytes);
    void** m_regions = nullptr;
    int m_regionCount = 0;
    int m_regionCapacity = 0;
    uint8_t* m_regionNext = nullptr;
    uint8_t* m_regionEnd = nullptr;
    int m_chunkCount = 0;
    int m_chunkCapacity = 0;

    // The chains that spills pushed onto the pools' free lists, most recent
    // last, so that a refill takes one whole without walking blocks that have
    // long left the cache. A record is good while its pool's list is exactly
    // as that spill left it: every other change of a list gives it a new
    // stamp, and taking a batch restores the stamp it had before the spill.
    struct SpillBatch {
        void* first = nullptr;
        void* last = nullptr;
        int32_t count = 0;
        uint64_t before = 0;
        uint64_t after = 0;
    };
    // From the C heap, grown as spills outnumber refills; a spill that finds
    // no room goes unrecorded (its chain is then walked as before).
    SpillBatch* m_spills[kCachedClasses]{};
    int32_t m_spillCount[kCachedClasses]{};
    int32_t m_spillCapacity[kCachedClasses]{};
    uint64_t m_listStamp[kClassCount]{};
    uint64_t m_stampSource = 0;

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
