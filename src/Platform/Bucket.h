// CBucket: fixed-size block pools carved from large chunks that are never
// given back. The memory manager owns eight registered pools (their chunks are
// found through its chunk table); standalone pools find their own chunks.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>

class CBucketBase {
public:
    void* m_chunks = nullptr;    // most recent chunk; chunks chain through word 0
    void* m_freeList = nullptr;  // free blocks chain through their first 8 bytes
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;

    constexpr CBucketBase() = default;

    virtual void Reset();
    virtual void Validate() = 0;
    virtual unsigned BlockSize() const = 0;
    virtual bool FreeBlock(void* block) = 0;

    // Free-list pop; the list must not be empty.
    void* TakeBlock()
    {
        void* b = m_freeList;
        m_freeList = *static_cast<void**>(b);
        ++m_usedCount;
        --m_freeCount;
        return b;
    }
    void PushBlock(void* b)
    {
        *static_cast<void**>(b) = m_freeList;
        m_freeList = b;
        ++m_freeCount;
        --m_usedCount;
    }

protected:
    // Debug check shared by all instances: every free block lies inside a chunk.
    void ValidateRange(unsigned poolBytes, unsigned blockSize);
};

// Process-wide count of blocks that CBucket::Validate found inside a chunk.
extern int64_t g_BucketValidatedBlocks;

void BucketTrackPoolChunk(unsigned poolBytes, unsigned blockSize);
void* BucketNewChunk(uint64_t bytes);

template <unsigned B, unsigned P, bool Registered>
class CBucket : public CBucketBase {
    static_assert((B & (B - 1)) == 0, "block size must be a power of two");
    static_assert(P % B == 0, "pool bytes must be a multiple of the block size");

public:
    static constexpr unsigned kBlockSize = B;
    static constexpr unsigned kPoolBytes = P;
    static constexpr uint64_t kChunkBytes = uint64_t(P) + B + 16;
    static constexpr unsigned kBlocksPerChunk = P / B - 1;

    constexpr CBucket() = default;

    void Validate() override { ValidateRange(P, B); }
    unsigned BlockSize() const override { return B; }

    bool FreeBlock(void* block) override
    {
        if constexpr (!Registered) {
            if (!FindChunk(block)) return false;
        }
        PushBlock(block);
        return true;
    }

    // Carves a fresh chunk of kChunkBytes: link, and free list with the
    // highest block first, so a fresh chunk hands out from the top downward.
    // A block holds nothing its taker may rely on unless it asks for it
    // cleared, so the chunk is not filled.
    void AddChunk(void* chunkMem)
    {
        uint8_t* chunk = static_cast<uint8_t*>(chunkMem);
        *reinterpret_cast<void**>(chunk) = m_chunks;
        *reinterpret_cast<void**>(chunk + 8) = Registered ? static_cast<void*>(this) : nullptr;
        m_chunks = chunk;
        uintptr_t first = (reinterpret_cast<uintptr_t>(chunk) + 16 + B) & ~uintptr_t(B - 1);
        void* prev = m_freeList;
        for (unsigned i = 0; i < kBlocksPerChunk; ++i) {
            void* blk = reinterpret_cast<void*>(first + uintptr_t(i) * B);
            *static_cast<void**>(blk) = prev;
            prev = blk;
        }
        m_freeList = prev;
        m_freeCount += static_cast<int32_t>(kBlocksPerChunk);
    }

    // Standalone pools allocate for themselves.
    void* Alloc()
    {
        static_assert(!Registered, "registered pools are served by the memory manager");
        if (!m_freeList) {
            BucketTrackPoolChunk(P, B);
            void* chunk = BucketNewChunk(kChunkBytes);
            if (!chunk) return nullptr;
            AddChunk(chunk);
        }
        return TakeBlock();
    }

    bool FindChunk(const void* block) const
    {
        const uint8_t* b = static_cast<const uint8_t*>(block);
        for (const uint8_t* c = static_cast<const uint8_t*>(m_chunks); c;
             c = *reinterpret_cast<const uint8_t* const*>(c)) {
            if (b >= c + 16 && b < c + 16 + P) return true;
        }
        return false;
    }
};
