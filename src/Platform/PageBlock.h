// Large blocks taken straight from the kernel, zeroed and on 2 MB pages where
// it grants them: for data that is written all over once it is allocated (the
// package image, the loader's tables), where a fault per 4 KB page costs more
// than the work. Not counted by the memory manager.
#pragma once
#include <cstdint>

class PageBlock {
public:
    PageBlock() = default;
    ~PageBlock() { Free(); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    // Replaces the block with a zeroed one of at least bytes; false (and no
    // block) when the kernel refuses.
    bool Allocate(uint64_t bytes);
    void Free();
    uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    void* m_base = nullptr;  // of the mapping, which starts before m_data to align it
    uint64_t m_length = 0;
};
