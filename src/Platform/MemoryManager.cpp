// The runner's single allocator: size-class pools with per-thread caches, the
// guarded C-heap blocks, the figures, and the fatal hook for an exhausted
// heap. The sanitizer build hands every request to the C heap.
#include "Platform/MemoryManager.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryBlockRoom.h"
#include "Platform/MemoryManagerCore.h"

#if defined(RUNNER_SANITIZE)
constinit MemoryManagerCore g_MemoryManager{true};
#else
constinit MemoryManagerCore g_MemoryManager{false};
#endif

namespace {

constexpr uint64_t kChunkBytes[MemoryManagerCore::kClassCount] = {
    CBucket<8u, 131072u, true>::kChunkBytes,
    CBucket<16u, 262144u, true>::kChunkBytes,
    CBucket<32u, 262144u, true>::kChunkBytes,
    CBucket<64u, 524288u, true>::kChunkBytes,
    CBucket<128u, 524288u, true>::kChunkBytes,
    CBucket<256u, 1048576u, true>::kChunkBytes,
    CBucket<512u, 2097152u, true>::kChunkBytes,
    CBucket<16384u, 262144u, true>::kChunkBytes,
};
constexpr unsigned kBlockBytes[MemoryManagerCore::kClassCount] = {8, 16, 32, 64, 128, 256, 512, 16384};

// A foreign pointer may sit at the very start of a mapping; reading the bytes
// below it must not fault, so check that the page below is mapped first.
bool BytesBelowReadable(const void* p, uintptr_t back)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a < 4096 + back) return false;
    if ((a & 4095u) >= back) return true;
    // Rare path: let the kernel try the read (it fails with EFAULT on pages
    // that are unmapped or not readable instead of faulting).
    unsigned char probe[32];
    iovec local{probe, back};
    iovec remote{reinterpret_cast<void*>(a - back), back};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(back);
}

// Reads below a pointer that may not be ours: the sanitizers must not judge it.
__attribute__((no_sanitize("address", "thread"))) uint32_t ReadU32(const void* p, intptr_t off)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}

__attribute__((no_sanitize("address"))) bool HasGuard(const void* p)
{
    return BytesBelowReadable(p, 32) && ReadU32(p, -20) == MemoryManagerCore::kGuardA &&
           ReadU32(p, -16) == MemoryManagerCore::kGuardB;
}

// The distance to the underlying guarded block of a tagged aligned block, or 0.
__attribute__((no_sanitize("address"))) uint32_t AlignedDistance(const void* p)
{
    if (!BytesBelowReadable(p, 8)) return 0;
    int32_t word = static_cast<int32_t>(ReadU32(p, -4));
    if (word >= 0 || ReadU32(p, -8) != MemoryManagerCore::kAlignTag) return 0;
    uint32_t dist = static_cast<uint32_t>(word) & 0x7fffffffu;
    if (dist == 0) return 0;
    const uint8_t* base = static_cast<const uint8_t*>(p) - dist;
    return HasGuard(base) ? dist : 0;
}

int32_t HeaderSize(const void* p)
{
    int32_t s;
    memcpy(&s, static_cast<const uint8_t*>(p) - 24, 4);
    return s;
}

void*& NextOf(void* block) { return *static_cast<void**>(block); }

// A thread's bin holds at most kCacheLimit blocks; a refill takes, and a spill
// gives back, kCacheBatch of them under the lock.
constexpr int32_t kCacheLimit = 64;
constexpr int32_t kCacheBatch = 32;
// Instances one thread can cache for at once (the process's and a few tests').
constexpr int kCacheSlots = 4;

// Every chunk is longer than a granule, so a granule meets at most two
// chunks: one that covers its first byte and one that starts inside it.
constexpr int kGranuleBits = 17;
constexpr int kLeafBits = 15;
constexpr uint64_t kTopEntries = uint64_t(1) << (47 - kGranuleBits - kLeafBits);

} // namespace

// One thread's cache for one instance. Only the owning thread touches the
// lists; counts are atomics so that the figures can be read from any thread
// (under the instance's lock, which every refill and spill also holds).
struct MemoryThreadCache {
    struct Bin {
        void* head = nullptr;
        std::atomic<int32_t> count{0};
    };
    std::atomic<MemoryManagerCore*> core{nullptr};
    MemoryThreadCache* prev = nullptr;  // the instance's list, under its lock
    MemoryThreadCache* next = nullptr;
    Bin bins[MemoryManagerCore::kCachedClasses];
};

// Chunk heads tagged with their class in the low bits (chunks are 16-aligned):
// 'low' covers the granule's first byte, 'high' starts inside the granule.
struct MemoryPageEntry {
    std::atomic<uintptr_t> low;
    std::atomic<uintptr_t> high;
};

namespace {

struct ThreadCaches {
    MemoryThreadCache slots[kCacheSlots];
    bool dead = false;  // the thread's destructors have run: no new caches
};
constinit thread_local ThreadCaches t_caches;

// Its destructor gives a thread's caches back when the thread ends, however
// it was started. Touched when the thread takes its first cache.
struct CacheReaper {
    bool armed = false;
    ~CacheReaper()
    {
        MemoryManagerCore::ReturnThreadCaches();
        t_caches.dead = true;
    }
};
thread_local CacheReaper t_reaper;

// The C heap's own ceiling for its sliding mapping threshold.
constexpr int kHeapMapThreshold = 32 << 20;

void AddToCount(std::atomic<int32_t>& count, int32_t delta)
{
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

} // namespace

void MemoryManagerCore::Init()
{
    m_poolsEnabled = true;
    m_initialisedOnce = true;
    // Texts and arrays grow a little at a time (a string built by repeated
    // concatenation is one piece longer each time). Under the C heap's
    // sliding threshold each such block above it would be a fresh mapping,
    // faulted in page by page and unmapped again when freed: take blocks up
    // to 32 MiB from the heap and keep up to 64 MiB of its free top.
    if (!m_passthrough) {
        mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold);
        mallopt(M_TRIM_THRESHOLD, 2 * kHeapMapThreshold);
    }
}

CBucketBase* MemoryManagerCore::Pool(int cls)
{
    switch (cls) {
    case 0: return &m_pool8;
    case 1: return &m_pool16;
    case 2: return &m_pool32;
    case 3: return &m_pool64;
    case 4: return &m_pool128;
    case 5: return &m_pool256;
    case 6: return &m_pool512;
    case 7: return &m_pool16k;
    default: return nullptr;
    }
}

void MemoryManagerCore::CreatePoolState()
{
    m_chunkCapacity = 16;
    m_chunkCount = 0;
    m_chunks = static_cast<uint64_t*>(calloc(size_t(m_chunkCapacity) * 2, sizeof(uint64_t)));
    if (!m_chunks) abort();
    for (int c = 0; c < kClassCount; ++c) {
        CBucketBase* b = Pool(c);
        b->m_chunks = nullptr;
        b->m_freeList = nullptr;
        b->m_usedCount = 0;
        b->m_freeCount = 0;
        ListChanged(c);
    }
    // Without the map Free takes the lock for every block, as it may.
    auto* top = static_cast<std::atomic<MemoryPageEntry*>*>(calloc(kTopEntries, sizeof(std::atomic<MemoryPageEntry*>)));
    m_pageTop.store(top, std::memory_order_release);
    m_poolStateCreated = true;
    m_cachesAllowed.store(true, std::memory_order_release);
}

void MemoryManagerCore::MapChunk(uint64_t first, int cls)
{
    std::atomic<MemoryPageEntry*>* top = m_pageTop.load(std::memory_order_relaxed);
    if (!top || (first & 15) != 0) return;
    const uint64_t last = first + kChunkBytes[cls] - 1;
    const uintptr_t tagged = first | 8u | unsigned(cls);
    for (uint64_t g = first >> kGranuleBits; g <= last >> kGranuleBits; ++g) {
        const uint64_t t = g >> kLeafBits;
        if (t >= kTopEntries) return;
        MemoryPageEntry* leaf = top[t].load(std::memory_order_relaxed);
        if (!leaf) {
            leaf = static_cast<MemoryPageEntry*>(calloc(size_t(1) << kLeafBits, sizeof(MemoryPageEntry)));
            if (!leaf) return;
            top[t].store(leaf, std::memory_order_release);
        }
        MemoryPageEntry& e = leaf[g & ((uint64_t(1) << kLeafBits) - 1)];
        if ((g << kGranuleBits) >= first) e.low.store(tagged, std::memory_order_release);
        else e.high.store(tagged, std::memory_order_release);
    }
}

void MemoryManagerCore::UnmapAll()
{
    std::atomic<MemoryPageEntry*>* top = m_pageTop.exchange(nullptr, std::memory_order_acq_rel);
    if (!top) return;
    for (uint64_t t = 0; t < kTopEntries; ++t) free(top[t].load(std::memory_order_relaxed));
    free(top);
}

// The class of a pool block, or -1 when the map does not know the address
// (a heap block, a foreign pointer, or a chunk the map could not record).
inline int MemoryManagerCore::PoolClassOf(const void* p) const
{
    std::atomic<MemoryPageEntry*>* top = m_pageTop.load(std::memory_order_acquire);
    if (!top) return -1;
    const uint64_t a = reinterpret_cast<uintptr_t>(p);
    const uint64_t g = a >> kGranuleBits;
    if ((g >> kLeafBits) >= kTopEntries) return -1;
    MemoryPageEntry* leaf = top[g >> kLeafBits].load(std::memory_order_acquire);
    if (!leaf) return -1;
    const MemoryPageEntry& e = leaf[g & ((uint64_t(1) << kLeafBits) - 1)];
    // As in the chunk table, first < a <= last.
    uintptr_t tagged = e.high.load(std::memory_order_acquire);
    if (!tagged || a <= (tagged & ~uintptr_t(15))) tagged = e.low.load(std::memory_order_acquire);
    if (!tagged) return -1;
    const int cls = int(tagged & 7u);
    if (a - (tagged & ~uintptr_t(15)) - 1 < kChunkBytes[cls] - 1) return cls;
    return -1;
}

// ---- Per-thread caches ------------------------------------------------------

inline MemoryThreadCache* MemoryManagerCore::CacheFor()
{
    for (MemoryThreadCache& slot : t_caches.slots)
        if (slot.core.load(std::memory_order_relaxed) == this) return &slot;
    return ClaimCache();
}

__attribute__((noinline)) MemoryThreadCache* MemoryManagerCore::ClaimCache()
{
    if (t_caches.dead || !m_cachesAllowed.load(std::memory_order_acquire)) return nullptr;
    MemoryThreadCache* slot = nullptr;
    for (MemoryThreadCache& s : t_caches.slots) {
        if (!s.core.load(std::memory_order_relaxed)) {
            slot = &s;
            break;
        }
    }
    if (!slot) return nullptr;
    t_reaper.armed = true;
    RecursiveLockHold hold(m_lock);
    if (!m_poolStateCreated) return nullptr;
    slot->prev = nullptr;
    slot->next = m_caches;
    if (m_caches) m_caches->prev = slot;
    m_caches = slot;
    slot->core.store(this, std::memory_order_relaxed);
    return slot;
}

// Moves up to a batch of free blocks from the pool to the cache, in the
// pool's order; false when the pool has none (the caller then takes the
// plain path, which adds a chunk or reports the failure).
__attribute__((noinline)) bool MemoryManagerCore::Refill(MemoryThreadCache* cache, int cls)
{
    RecursiveLockHold hold(m_lock);
    CBucketBase* pool = Pool(cls);
    void* first = pool->m_freeList;
    if (!first) return false;
    void* last = first;
    int32_t n = 1;
    if (!TakeSpilledBatch(cls, first, &last, &n)) {
        while (n < kCacheBatch && NextOf(last)) {
            last = NextOf(last);
            ++n;
        }
        ListChanged(cls);
    }
    pool->m_freeList = NextOf(last);
    pool->m_freeCount -= n;
    pool->m_usedCount += n;
    MemoryThreadCache::Bin& bin = cache->bins[cls];
    NextOf(last) = bin.head;
    bin.head = first;
    AddToCount(bin.count, n);
    return true;
}

// Keeps the most recently freed blocks and gives the older ones back.
__attribute__((noinline)) void MemoryManagerCore::Spill(MemoryThreadCache* cache, int cls)
{
    MemoryThreadCache::Bin& bin = cache->bins[cls];
    void* keepLast = bin.head;
    for (int32_t i = 1; i < kCacheLimit - kCacheBatch; ++i) keepLast = NextOf(keepLast);
    void* first = NextOf(keepLast);
    void* last = first;
    int32_t n = 1;
    while (NextOf(last)) {
        last = NextOf(last);
        ++n;
    }
    RecursiveLockHold hold(m_lock);
    CBucketBase* pool = Pool(cls);
    NextOf(keepLast) = nullptr;
    NextOf(last) = pool->m_freeList;
    pool->m_freeList = first;
    pool->m_freeCount += n;
    pool->m_usedCount -= n;
    AddToCount(bin.count, -n);
    const uint64_t before = m_listStamp[cls];
    ListChanged(cls);
    if (m_spillCount[cls] == m_spillCapacity[cls]) {
        const int32_t capacity = m_spillCapacity[cls] ? m_spillCapacity[cls] * 2 : 256;
        auto* grown = capacity > m_spillCapacity[cls]
                          ? static_cast<SpillBatch*>(realloc(m_spills[cls], size_t(capacity) * sizeof(SpillBatch)))
                          : nullptr;
        if (!grown) return;
        m_spills[cls] = grown;
        m_spillCapacity[cls] = capacity;
    }
    m_spills[cls][m_spillCount[cls]++] = SpillBatch{first, last, n, before, m_listStamp[cls]};
}

// Under the lock: the last spill's chain when the list still starts with it
// unchanged (*last its last block, *n its length); else every record of the
// class is dropped, since none below a changed list can be trusted.
bool MemoryManagerCore::TakeSpilledBatch(int cls, void* first, void** last, int32_t* n)
{
    if (m_spillCount[cls] == 0) return false;
    const SpillBatch& record = m_spills[cls][m_spillCount[cls] - 1];
    if (record.after != m_listStamp[cls] || record.first != first) {
        m_spillCount[cls] = 0;
        return false;
    }
    *last = record.last;
    *n = record.count;
    m_listStamp[cls] = record.before;
    --m_spillCount[cls];
    return true;
}

void MemoryManagerCore::ListChanged(const CBucketBase* pool)
{
    for (int cls = 0; cls < kClassCount; ++cls)
        if (Pool(cls) == pool) ListChanged(cls);
}

// Under the lock: unlinks a cache from this instance, giving its blocks back
// to the pools (or dropping them when the chunks are about to go).
void MemoryManagerCore::DetachCache(MemoryThreadCache* cache, bool keepBlocks)
{
    for (int cls = 0; cls < kCachedClasses; ++cls) {
        MemoryThreadCache::Bin& bin = cache->bins[cls];
        if (bin.head && keepBlocks) {
            void* last = bin.head;
            while (NextOf(last)) last = NextOf(last);
            CBucketBase* pool = Pool(cls);
            const int32_t n = bin.count.load(std::memory_order_relaxed);
            NextOf(last) = pool->m_freeList;
            pool->m_freeList = bin.head;
            pool->m_freeCount += n;
            pool->m_usedCount -= n;
            ListChanged(cls);
        }
        bin.head = nullptr;
        bin.count.store(0, std::memory_order_relaxed);
    }
    if (cache->prev) cache->prev->next = cache->next;
    else m_caches = cache->next;
    if (cache->next) cache->next->prev = cache->prev;
    cache->prev = cache->next = nullptr;
    cache->core.store(nullptr, std::memory_order_relaxed);
}

void MemoryManagerCore::ReturnThreadCaches()
{
    for (MemoryThreadCache& slot : t_caches.slots) {
        MemoryManagerCore* core = slot.core.load(std::memory_order_relaxed);
        if (!core) continue;
        RecursiveLockHold hold(core->m_lock);
        core->DetachCache(&slot, true);
    }
}

int32_t MemoryManagerCore::CachedBlocksLocked(int cls) const
{
    if (cls < 0 || cls >= kCachedClasses) return 0;
    int32_t total = 0;
    for (const MemoryThreadCache* c = m_caches; c; c = c->next) total += c->bins[cls].count.load(std::memory_order_relaxed);
    return total;
}

int32_t MemoryManagerCore::CachedBlocks(int cls)
{
    RecursiveLockHold hold(m_lock);
    return CachedBlocksLocked(cls);
}

int32_t MemoryManagerCore::UsedBlocks(int cls)
{
    RecursiveLockHold hold(m_lock);
    return Pool(cls)->m_usedCount - CachedBlocksLocked(cls);
}

int32_t MemoryManagerCore::FreeBlocks(int cls)
{
    RecursiveLockHold hold(m_lock);
    return Pool(cls)->m_freeCount + CachedBlocksLocked(cls);
}

namespace {

// Blocks this large (buffers filled from files, decompressed data) are
// touched whole soon after they are made. Taking them in 2 MiB pages and
// having the kernel fill the page tables in one call saves a fault per page,
// which on a virtual machine costs far more than the copy into it (a 200 MB
// file read took 10-20x the read alone when faulted page by page). Advice
// only; a refusal or an older kernel changes nothing.
constexpr uint64_t kHugePageAdviceBytes = uint64_t{8} << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

void AdviseHugePages(void* block, uint64_t size)
{
    if (size < kHugePageAdviceBytes) return;
    // The advice covers every page the block touches. A block of its own
    // mapping then leaves that mapping whole: advice over part of it splits
    // it in the kernel's records, and a resize can no longer remap a mapping
    // in pieces, so the C heap copied the whole block instead.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

// Pool chunks come from mappings of this size, aligned to and advised onto
// 2 MiB pages. A new chunk's free list is written through every page of it
// at once: a fault per 4 KiB page (each one a trap into a virtual machine's
// host) cost more than all the work done in the blocks of a JSON reading.
constexpr uint64_t kRegionBytes = uint64_t{32} << 20;
constexpr uint64_t kHugePageBytes = uint64_t{2} << 20;
// Chunk starts keep the low bits free for the page map's class tag.
constexpr uint64_t kChunkAlign = 64;

// One call that fills the page tables of a chunk's pages.
void PopulateChunk(void* chunk, uint64_t size)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(chunk) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(chunk) + size) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

// A region of kRegionBytes on a 2 MiB boundary, or null. The unaligned ends
// of the mapping are given back at once.
uint8_t* MapRegion()
{
    const uint64_t length = kRegionBytes + kHugePageBytes;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t start = (b + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (start > b) munmap(base, start - b);
    const uintptr_t tail = start + kRegionBytes;
    if (b + length > tail) munmap(reinterpret_cast<void*>(tail), b + length - tail);
    madvise(reinterpret_cast<void*>(start), kRegionBytes, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(start);
}

// A guarded block that a resize grows to this size or more (header included)
// moves to a mapping of its own, a whole number of 2 MiB pages long, advised
// onto 2 MiB pages and filled in one call; its later resizes remap it. A
// mapping of such a length lies on a 2 MiB boundary, old and new alike, so the
// kernel moves its page tables whole. The C heap's own large blocks are a few
// bytes longer than whole pages and move page by page instead, and on a
// virtual machine every moved page then faults again at its next touch (a
// 60 MB array read after its last growth took longer than filling it).
// Blocks made large stay the C heap's: it keeps the pages of a freed one for
// the next, where a mapping of its own would fault them all again.
constexpr uint64_t kMappedBlockBytes = kHugePageAdviceBytes;

uint64_t MappingLength(uint64_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

// The length of the mapping a guarded block's header (at base) owns; 0 for a
// block of the C heap.
uint64_t MappedLength(const uint8_t* base)
{
    uint64_t length;
    memcpy(&length, base, 8);
    return length;
}

void AdviseMapped(uint8_t* from, uint64_t length)
{
    madvise(from, length, MADV_HUGEPAGE);
    madvise(from, length, MADV_POPULATE_WRITE);
}

// A mapping for a guarded block of `bytes` (header included), its length
// written where the header starts, or null. Fresh pages read zero.
uint8_t* MapBlock(uint64_t bytes)
{
    const uint64_t length = MappingLength(bytes);
    void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uint8_t* const base = static_cast<uint8_t*>(m);
    AdviseMapped(base, length);
    memcpy(base, &length, 8);
    return base;
}

// Gives back a guarded block by the start of its header.
void ReleaseGuarded(uint8_t* base)
{
    if (const uint64_t length = MappedLength(base)) {
        munmap(base, length);
        return;
    }
    free(base);
}

} // namespace

void* MemoryManagerCore::NewChunkMemory(uint64_t bytes)
{
    static_assert(kChunkBytes[6] <= kRegionBytes && kChunkBytes[7] <= kRegionBytes);
    if (static_cast<uint64_t>(m_regionEnd - m_regionNext) < bytes) {
        if (m_regionCount == m_regionCapacity) {
            const int cap = m_regionCapacity ? m_regionCapacity * 2 : 8;
            auto* grown = static_cast<void**>(realloc(m_regions, size_t(cap) * sizeof(void*)));
            if (!grown) return nullptr;
            m_regions = grown;
            m_regionCapacity = cap;
        }
        uint8_t* region = MapRegion();
        if (!region) return nullptr;
        m_regions[m_regionCount++] = region;
        m_regionNext = region;
        m_regionEnd = region + kRegionBytes;
    }
    uint8_t* chunk = m_regionNext;
    m_regionNext += (bytes + kChunkAlign - 1) & ~(kChunkAlign - 1);
    PopulateChunk(chunk, bytes);
    // Held bytes and blocks count chunks as the heap blocks they once were.
    bytesHeld += static_cast<int64_t>(bytes);
    bytesHeldCopy += static_cast<int64_t>(bytes);
    bytesHeld32 += static_cast<int32_t>(bytes);
    ++blockCount;
    return chunk;
}

void* MemoryManagerCore::StandaloneChunk(uint64_t bytes)
{
    // A request above a quarter of a region would leave most of one unused.
    if (m_passthrough || bytes == 0 || bytes > kRegionBytes / 4) return nullptr;
    RecursiveLockHold hold(m_lock);
    return NewChunkMemory(bytes);
}

void* MemoryManagerCore::HeapAlloc(uint64_t size, bool clear)
{
    if (size > UINT64_MAX - 32) return nullptr;
    // The C heap knows which memory comes fresh from the kernel (a new
    // mapping, a grown top) and clears only what it hands out again; a clear
    // of our own would write every fresh page a second time.
    uint8_t* block = static_cast<uint8_t*>(clear ? calloc(1, size + 32) : malloc(size + 32));
    if (!block) return nullptr;
    AdviseHugePages(block, size + 32);
    const uint64_t heapBlock = 0;
    memcpy(block, &heapBlock, 8);
    const int32_t size32 = static_cast<int32_t>(size);
    memcpy(block + 8, &size32, 4);
    memcpy(block + 12, &kGuardA, 4);
    memcpy(block + 16, &kGuardB, 4);
    bytesHeld += static_cast<int64_t>(size);
    bytesHeldCopy += static_cast<int64_t>(size);
    bytesHeld32 += size32;
    ++blockCount;
    return block + 32;
}

bool MemoryManagerCore::AddChunk(int cls)
{
    const uint64_t bytes = kChunkBytes[cls];
    void* chunk = NewChunkMemory(bytes);
    if (!chunk) {
        ReportFailure(bytes);
        return false;
    }
    switch (cls) {
    case 0: m_pool8.AddChunk(chunk); break;
    case 1: m_pool16.AddChunk(chunk); break;
    case 2: m_pool32.AddChunk(chunk); break;
    case 3: m_pool64.AddChunk(chunk); break;
    case 4: m_pool128.AddChunk(chunk); break;
    case 5: m_pool256.AddChunk(chunk); break;
    case 6: m_pool512.AddChunk(chunk); break;
    default: m_pool16k.AddChunk(chunk); break;
    }
    ListChanged(cls);
    if (m_chunkCount + 1 >= m_chunkCapacity) {
        int cap = m_chunkCapacity * 3 / 2;
        auto* grown = static_cast<uint64_t*>(realloc(m_chunks, size_t(cap) * 2 * sizeof(uint64_t)));
        if (!grown) abort();
        m_chunks = grown;
        m_chunkCapacity = cap;
    }
    const uint64_t first = reinterpret_cast<uintptr_t>(chunk);
    const uint64_t last = first + bytes - 1;
    MapChunk(first, cls);
    int pos = 0;
    while (pos < m_chunkCount && m_chunks[pos * 2] <= first) ++pos;
    memmove(&m_chunks[(pos + 1) * 2], &m_chunks[pos * 2], size_t(m_chunkCount - pos) * 2 * sizeof(uint64_t));
    m_chunks[pos * 2] = first;
    m_chunks[pos * 2 + 1] = last;
    ++m_chunkCount;
    return true;
}

void* MemoryManagerCore::PoolAlloc(int cls, bool clear, bool* reported)
{
    CBucketBase* pool = Pool(cls);
    if (!pool->m_freeList && !AddChunk(cls)) {
        if (reported) *reported = true;
        return nullptr;
    }
    void* b = pool->TakeBlock();
    ListChanged(cls);
    if (clear) memset(b, 0, kBlockBytes[cls]);
    return b;
}

void* MemoryManagerCore::RawAllocImpl(uint64_t size, bool clear, bool* reported)
{
    if (m_passthrough) return clear ? calloc(1, size) : malloc(size);
    RecursiveLockHold hold(m_lock);
    if (!m_poolStateCreated) {
        if (!m_poolsEnabled) return HeapAlloc(size, clear);
        CreatePoolState();
    }
    const int cls = MemoryClassOf(size);
    if (cls < 0) return HeapAlloc(size, clear);
    return PoolAlloc(cls, clear, reported);
}

void* MemoryManagerCore::Alloc(uint64_t size, bool clear)
{
    // The fast path takes a block from this thread's bin and calls nothing
    // else, so that it needs no saved registers; the rest is AllocSlow.
    const int cls = MemoryClassOf(size);
    if (!m_passthrough && unsigned(cls) < unsigned(kCachedClasses)) {
        for (MemoryThreadCache& slot : t_caches.slots) {
            if (slot.core.load(std::memory_order_relaxed) != this) continue;
            MemoryThreadCache::Bin& bin = slot.bins[cls];
            void* b = bin.head;
            if (!b) break;
            // Blocks a refill took whole were not touched on the way: asking
            // for the next one now overlaps its miss with the caller's work.
            bin.head = NextOf(b);
            __builtin_prefetch(bin.head, 1);
            AddToCount(bin.count, -1);
            return clear ? memset(b, 0, kBlockBytes[cls]) : b;
        }
    }
    return AllocSlow(size, clear);
}

__attribute__((noinline)) void* MemoryManagerCore::AllocSlow(uint64_t size, bool clear)
{
    if (size == 0) return nullptr;
    const int cls = MemoryClassOf(size);
    if (!m_passthrough && unsigned(cls) < unsigned(kCachedClasses)) {
        if (MemoryThreadCache* cache = CacheFor()) {
            MemoryThreadCache::Bin& bin = cache->bins[cls];
            if (bin.head || Refill(cache, cls)) {
                void* b = bin.head;
                bin.head = NextOf(b);
                __builtin_prefetch(bin.head, 1);
                AddToCount(bin.count, -1);
                if (clear) memset(b, 0, kBlockBytes[cls]);
                return b;
            }
        }
    }
    return AllocLocked(size, clear);
}

__attribute__((noinline)) void* MemoryManagerCore::AllocLocked(uint64_t size, bool clear)
{
    bool reported = false;
    void* p = RawAllocImpl(size, clear, &reported);
    if (!p) {
        if (!reported) ReportFailure(size);
        return nullptr;
    }
    return p;
}

void* MemoryManagerCore::AllocOrReport(uint64_t size)
{
    return Alloc(size, true);
}

void* MemoryManagerCore::AllocAligned(uint64_t size, int alignment, bool clear)
{
    if (size == 0) return nullptr;
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (m_passthrough) {
        void* p = nullptr;
        size_t a = alignment < int(sizeof(void*)) ? sizeof(void*) : size_t(alignment);
        if (posix_memalign(&p, a, size) != 0) return nullptr;
        if (clear) memset(p, 0, size);
        return p;
    }
    RecursiveLockHold hold(m_lock);
    bool reported = false;
    uint8_t* raw = static_cast<uint8_t*>(RawAllocImpl(size + uint64_t(alignment) - 1, false, &reported));
    if (!raw) return nullptr;
    uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + uintptr_t(alignment) - 1) & ~uintptr_t(alignment - 1);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(a);
    if (aligned != raw) {
        const uint32_t dist = static_cast<uint32_t>(aligned - raw);
        const uint32_t tagged = dist ^ 0x80000000u;
        // Free and the size query test for a plain block's guard words first,
        // 20 and 16 bytes below the pointer: stale words of an earlier block
        // there would send the aligned pointer to free() as a block start.
        memset(raw, 0, dist);
        memcpy(aligned - 8, &kAlignTag, 4);
        memcpy(aligned - 4, &tagged, 4);
    }
    if (clear) memset(aligned, 0, size);
    return aligned;
}

void MemoryManagerCore::ReleaseAll()
{
    m_cachesAllowed.store(false, std::memory_order_release);
    {
        RecursiveLockHold hold(m_lock);
        while (m_caches) DetachCache(m_caches, false);
        UnmapAll();
    }
    for (int i = 0; i < m_chunkCount; ++i) {
        const uint64_t bytes = m_chunks[i * 2 + 1] - m_chunks[i * 2] + 1;
        bytesHeld -= static_cast<int64_t>(bytes);
        bytesHeldCopy -= static_cast<int64_t>(bytes);
        bytesHeld32 -= static_cast<int32_t>(bytes);
        --blockCount;
    }
    for (int i = 0; i < m_regionCount; ++i) munmap(m_regions[i], kRegionBytes);
    free(m_regions);
    m_regions = nullptr;
    m_regionCount = m_regionCapacity = 0;
    m_regionNext = m_regionEnd = nullptr;
    free(m_chunks);
    m_chunks = nullptr;
    m_chunkCount = m_chunkCapacity = 0;
    for (int cls = 0; cls < kCachedClasses; ++cls) {
        free(m_spills[cls]);
        m_spills[cls] = nullptr;
        m_spillCount[cls] = m_spillCapacity[cls] = 0;
    }
    m_poolStateCreated = false;
}

int MemoryManagerCore::FindChunk(const void* p) const
{
    if (!m_chunks || m_chunkCount == 0) return -1;
    const uint64_t a = reinterpret_cast<uintptr_t>(p);
    // Lower bound over {first, last, first, last, ...}: an odd position means
    // first < a <= last of the entry before it.
    int lo = 0, hi = m_chunkCount * 2;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        if (m_chunks[mid] < a) lo = mid + 1;
        else hi = mid;
    }
    return (lo & 1) ? (lo >> 1) : -1;
}

bool MemoryManagerCore::IsPoolBlock(const void* p)
{
    if (m_passthrough || !p) return false;
    RecursiveLockHold hold(m_lock);
    return FindChunk(p) >= 0;
}

void MemoryManagerCore::Free(void* p)
{
    if (!p) return;
    if (m_passthrough) {
        free(p);
        return;
    }
    // As in Alloc: the fast path parks the block in this thread's bin.
    const int cls = PoolClassOf(p);
    if (unsigned(cls) < unsigned(kCachedClasses)) {
        for (MemoryThreadCache& slot : t_caches.slots) {
            if (slot.core.load(std::memory_order_relaxed) != this) continue;
            MemoryThreadCache::Bin& bin = slot.bins[cls];
            NextOf(p) = bin.head;
            bin.head = p;
            const int32_t n = bin.count.load(std::memory_order_relaxed) + 1;
            bin.count.store(n, std::memory_order_relaxed);
            if (n > kCacheLimit) Spill(&slot, cls);
            return;
        }
    }
    FreeSlow(p, cls);
}

__attribute__((noinline)) void MemoryManagerCore::FreeSlow(void* p, int cls)
{
    if (unsigned(cls) < unsigned(kCachedClasses)) {
        if (MemoryThreadCache* cache = CacheFor()) {
            MemoryThreadCache::Bin& bin = cache->bins[cls];
            NextOf(p) = bin.head;
            bin.head = p;
            const int32_t n = bin.count.load(std::memory_order_relaxed) + 1;
            bin.count.store(n, std::memory_order_relaxed);
            if (n > kCacheLimit) Spill(cache, cls);
            return;
        }
    }
    FreeLocked(p);
}

__attribute__((noinline)) void MemoryManagerCore::FreeLocked(void* p)
{
    RecursiveLockHold hold(m_lock);
    const int chunk = FindChunk(p);
    if (chunk >= 0) {
        CBucketBase* owner;
        memcpy(&owner, reinterpret_cast<const uint8_t*>(m_chunks[chunk * 2]) + 8, sizeof owner);
        owner->FreeBlock(p);
        ListChanged(owner);
        return;
    }
    uint8_t* block = static_cast<uint8_t*>(p);
    if (HasGuard(block)) {
        const int64_t size = HeaderSize(block);
        bytesHeld -= size;
        bytesHeldCopy -= size;
        bytesHeld32 -= static_cast<int32_t>(size);
        --blockCount;
        ReleaseGuarded(block - 32);
        return;
    }
    if (uint32_t dist = AlignedDistance(block)) {
        uint8_t* base = block - dist;
        const int64_t size = HeaderSize(base);
        bytesHeld -= size;
        bytesHeldCopy -= size;
        bytesHeld32 -= static_cast<int32_t>(size);
        --blockCount;
        ReleaseGuarded(base - 32);
        return;
    }
    free(p);
}

uint64_t MemoryManagerCore::OldSize(void* p, bool* known)
{
    *known = true;
    const int chunk = FindChunk(p);
    if (chunk >= 0) {
        CBucketBase* owner;
        memcpy(&owner, reinterpret_cast<const uint8_t*>(m_chunks[chunk * 2]) + 8, sizeof owner);
        return owner->BlockSize();
    }
    if (HasGuard(p)) return static_cast<uint32_t>(HeaderSize(p));
    if (uint32_t dist = AlignedDistance(p)) {
        return static_cast<uint32_t>(HeaderSize(static_cast<uint8_t*>(p) - dist)) - dist;
    }
    *known = false;
    return 0;
}

void* MemoryManagerCore::ReAlloc(void* p, uint64_t size, bool clear)
{
    if (!p) return size == 0 ? nullptr : AllocOrReport(size);
    if (m_passthrough) {
        if (size == 0) {
            free(p);
            return nullptr;
        }
        const uint64_t old = malloc_usable_size(p);
        void* n = calloc(1, size);
        if (!n) {
            ReportFailure(size);
            return nullptr;
        }
        memcpy(n, p, old < size ? old : size);
        free(p);
        return n;
    }
    RecursiveLockHold hold(m_lock);
    bool known;
    const uint64_t old = OldSize(p, &known);
    if (!known) {
        g_LogConsole.Output("Why are we reallocing a block that we didn't alloc?!\n");
        __builtin_trap();
    }
    if (size == old) return p;
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    // A heap block that stays one: a mapped block is remapped, a block of
    // the C heap resized by it in place or moved, or grown into a mapping of
    // its own. A mapped block shrunk below the mapped size moves below.
    uint8_t* const base = static_cast<uint8_t*>(p) - 32;
    const uint64_t mapped = MemoryClassOf(size) < 0 && size <= UINT64_MAX - 32 && FindChunk(p) < 0 && HasGuard(p)
                                ? MappedLength(base)
                                : ~uint64_t(0);
    const bool large = size + 32 >= kMappedBlockBytes;
    if (mapped == 0 && large && size > old) {
        if (uint8_t* const block = MapBlock(size + 32)) {
            const int64_t was = HeaderSize(p);
            memcpy(block + 32, p, old);
            const int32_t size32 = static_cast<int32_t>(size);
            memcpy(block + 8, &size32, 4);
            memcpy(block + 12, &kGuardA, 4);
            memcpy(block + 16, &kGuardB, 4);
            free(base);
            bytesHeld += static_cast<int64_t>(size) - was;
            bytesHeldCopy += static_cast<int64_t>(size) - was;
            bytesHeld32 = static_cast<int32_t>(static_cast<uint32_t>(bytesHeld32) + static_cast<uint32_t>(size32) -
                                               static_cast<uint32_t>(was));
            return block + 32;
        }
    }
    if (mapped == 0 || (mapped != ~uint64_t(0) && large)) {
        const int64_t was = HeaderSize(p);
        uint8_t* moved;
        // The bytes past the old contents that may hold something: a mapping's
        // fresh pages read zero already.
        uint64_t dirtyEnd = size;
        if (mapped) {
            const uint64_t length = MappingLength(size + 32);
            moved = length == mapped ? base : static_cast<uint8_t*>(mremap(base, mapped, length, MREMAP_MAYMOVE));
            if (moved == MAP_FAILED) {
                ReportFailure(size);
                return nullptr;
            }
            if (length > mapped) AdviseMapped(moved + mapped, length - mapped);
            memcpy(moved, &length, 8);
            dirtyEnd = std::min(size, mapped - 32);
        } else {
            moved = static_cast<uint8_t*>(realloc(base, size + 32));
            if (!moved) {
                ReportFailure(size);
                return nullptr;
            }
            AdviseHugePages(moved, size + 32);
        }
        const int32_t size32 = static_cast<int32_t>(size);
        memcpy(moved + 8, &size32, 4);
        bytesHeld += static_cast<int64_t>(size) - was;
        bytesHeldCopy += static_cast<int64_t>(size) - was;
        bytesHeld32 = static_cast<int32_t>(static_cast<uint32_t>(bytesHeld32) + static_cast<uint32_t>(size32) -
                                           static_cast<uint32_t>(was));
        if (clear && dirtyEnd > old) memset(moved + 32 + old, 0, dirtyEnd - old);
        return moved + 32;
    }
    bool reported = false;
    // Only the bytes beyond the old contents need clearing: growing a large
    // block then touches each byte once instead of twice.
    void* n = RawAllocImpl(size, false, &reported);
    if (!n) {
        if (!reported) ReportFailure(size);
        return nullptr;
    }
    const uint64_t kept = old < size ? old : size;
    memcpy(n, p, kept);
    // A pool block is as long as its class, and the next move copies all of it.
    if (clear) {
        bool known_n;
        const uint64_t room = OldSize(n, &known_n);
        memset(static_cast<uint8_t*>(n) + kept, 0, (known_n && room > size ? room : size) - kept);
    }
    Free(p);
    return n;
}

bool MemoryManagerCore::IsAllocated(const void* p)
{
    if (!p || m_passthrough) return false;
    RecursiveLockHold hold(m_lock);
    if (FindChunk(p) >= 0) return false;
    return HasGuard(p) || AlignedDistance(p) != 0;
}

int MemoryManagerCore::GetSize(const void* p)
{
    if (!p) return 0;
    if (m_passthrough) return static_cast<int>(malloc_usable_size(const_cast<void*>(p)));
    RecursiveLockHold hold(m_lock);
    if (FindChunk(p) >= 0 || !HasGuard(p)) return 0;
    return HeaderSize(p) & 0x7fffffff;
}

int64_t MemoryManagerCore::BlockRoom(const void* p) const
{
    if (!p) return 0;
    if (m_passthrough) return static_cast<int64_t>(malloc_usable_size(const_cast<void*>(p)));
    // The page table and a live block's own header change only with the block.
    const int cls = PoolClassOf(p);
    if (cls >= 0) return kBlockBytes[cls];
    if (!HasGuard(p)) return 0;
    return HeaderSize(p) & 0x7fffffff;
}

int64_t MemoryManagerCore::PoolFreeBytes() const
{
    RecursiveLockHold hold(m_lock);
    int64_t total = 0;
    for (int cls = 0; cls < kCachedClasses; ++cls) total += int64_t(CachedBlocksLocked(cls)) << (cls + 3);
    total += int64_t(m_pool8.m_freeCount) * 8;
    total += int64_t(m_pool16.m_freeCount) * 16;
    total += int64_t(m_pool32.m_freeCount) * 32;
    total += int64_t(m_pool64.m_freeCount) * 64;
    total += int64_t(m_pool128.m_freeCount) * 128;
    total += int64_t(m_pool256.m_freeCount) * 256;
    total += int64_t(m_pool512.m_freeCount) * 512;
    total += int64_t(m_pool16k.m_freeCount) * 16384;
    if (vmStackPool) total += int64_t(vmStackPool->m_freeCount) * 32768;
    return total;
}

void MemoryManagerCore::DumpMemory()
{
    RecursiveLockHold hold(m_lock);
    const long long used = statsHook ? statsHook() : bytesHeld;
    g_LogConsole.Output("Total memory used = %lld(0x%08llx) bytes\n", used,
                        static_cast<unsigned long long>(used));
}

void MemoryManagerCore::ReportFailure(uint64_t size)
{
    if (!fatalHook) return;
    // The report needs memory of its own (error text, call stack). When that
    // fails as well, the first failure's message is written as it stands and
    // the process ends with the same status, instead of reporting each
    // nested failure until the stack runs out.
    static std::atomic<bool> reporting{false};
    static char first[1024];
    if (reporting.exchange(true)) {
        fputs(first, stdout);
        fflush(stdout);
        _exit(1);
    }
    struct Done {
        ~Done() { reporting.store(false); }
    } done;
    snprintf(first, sizeof first, "Memory allocation failed: Attempting to allocate %llu bytes\n",
             static_cast<unsigned long long>(size));
    char message[sizeof first];
    memcpy(message, first, sizeof message);
    DumpMemory();
    fatalHook(message, 1);
}

// ---------------------------------------------------------------------------

namespace MemoryManager {

void Init() { g_MemoryManager.Init(); }
void* Alloc(uint64_t size, const char*, int, bool clear) { return g_MemoryManager.Alloc(size, clear); }
void* RawAlloc(uint64_t size, bool clear) { return g_MemoryManager.RawAlloc(size, clear); }
void* AllocAligned(uint64_t size, int alignment, const char*, int, bool clear)
{
    return g_MemoryManager.AllocAligned(size, alignment, clear);
}
void Free(void* p) { g_MemoryManager.Free(p); }
void* ReAlloc(void* p, uint64_t size, const char*, int) { return g_MemoryManager.ReAlloc(p, size); }
bool IsAllocated(const void* p) { return g_MemoryManager.IsAllocated(p); }
int GetSize(const void* p) { return g_MemoryManager.GetSize(p); }
int64_t BlockRoom(const void* p) { return g_MemoryManager.BlockRoom(p); }
void DumpMemory() { g_MemoryManager.DumpMemory(); }
int64_t PoolFreeBytes() { return g_MemoryManager.PoolFreeBytes(); }
void* AllocOrReport(uint64_t size) { return g_MemoryManager.AllocOrReport(size); }
void* StandaloneChunk(uint64_t bytes) { return g_MemoryManager.StandaloneChunk(bytes); }
void ReturnThreadCache() { MemoryManagerCore::ReturnThreadCaches(); }

void PushTag(const char*) {}
void PopTag() {}
void TrackPoolChunk(unsigned, unsigned) {}
void MarkMainLoopStart() {}
void CountFrame() { ++g_MemoryManager.frameCount; }
void FlagPoolCorruption(void*, unsigned, unsigned)
{
    if (!g_MemoryManager.poolCorruption) g_MemoryManager.poolCorruption = true;
}

void SetFatalErrorHook(FatalHook hook) { g_MemoryManager.fatalHook = hook; }
FatalHook GetFatalErrorHook() { return g_MemoryManager.fatalHook; }
void SetMemoryStatsHook(StatsHook hook) { g_MemoryManager.statsHook = hook; }
void SetVMStackPool(CBucketBase* pool) { g_MemoryManager.vmStackPool = pool; }
int64_t HeapBytesHeld() { return g_MemoryManager.bytesHeld; }
int32_t HeapBlockCount() { return g_MemoryManager.blockCount; }

} // namespace MemoryManager
