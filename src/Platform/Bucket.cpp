// Fixed-size block pools: the chunks they are carved from, registered with
// the memory manager or kept by a standalone pool.
#include "Platform/Bucket.h"

#include "Platform/MemoryManager.h"

int64_t g_BucketValidatedBlocks = 0;

void CBucketBase::Reset()
{
    m_chunks = nullptr;
    m_freeList = nullptr;
    m_usedCount = 0;
}

void CBucketBase::ValidateRange(unsigned poolBytes, unsigned blockSize)
{
    if (!m_freeList) return;
    for (void* b = m_freeList; b; b = *static_cast<void**>(b)) {
        bool found = false;
        for (uint8_t* c = static_cast<uint8_t*>(m_chunks); c; c = *reinterpret_cast<uint8_t**>(c)) {
            if (static_cast<uint8_t*>(b) >= c + 16 && static_cast<uint8_t*>(b) < c + 16 + poolBytes) {
                found = true;
                break;
            }
        }
        if (!found) {
            MemoryManager::FlagPoolCorruption(b, poolBytes, blockSize);
            __builtin_trap();
        }
        ++g_BucketValidatedBlocks;
    }
}

void BucketTrackPoolChunk(unsigned poolBytes, unsigned blockSize)
{
    MemoryManager::TrackPoolChunk(poolBytes, blockSize);
}

void* BucketNewChunk(uint64_t bytes)
{
    // From the manager's huge-page regions, filled in by one call: a chunk
    // from the C heap took a fault for every 4 KB page, which on a virtual
    // machine cost more than a whole JSON reading's work in the cells. Both
    // come zeroed; the sanitizer build takes the heap's, so that it sees them.
    if (void* chunk = MemoryManager::StandaloneChunk(bytes)) return chunk;
    return ::operator new(bytes, std::nothrow_t{});
}
