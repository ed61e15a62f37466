// Blocks of whole pages from mmap, aligned to 2 MB and advised to use huge
// pages when they span one; the advice is only that, so small pages still work.
#include "Platform/PageBlock.h"

#include <sys/mman.h>

namespace {
constexpr uint64_t kHugePage = uint64_t{2} << 20;
}

bool PageBlock::Allocate(uint64_t bytes)
{
    Free();
    if (bytes == 0) bytes = 1;
    if (bytes > (uint64_t{1} << 56)) return false;  // no address space holds it; keeps the sums below from wrapping
    const bool huge = bytes >= kHugePage;
    // The advice covers whole 2 MB pages: a partial one at the end would be
    // faulted in 4 KB at a time, which costs far more than zeroing the rest.
    const uint64_t advised = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const uint64_t length = huge ? advised + kHugePage : bytes;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    uintptr_t data = reinterpret_cast<uintptr_t>(base);
    if (huge) {
        data = (data + kHugePage - 1) & ~(kHugePage - 1);
        madvise(reinterpret_cast<void*>(data), advised, MADV_HUGEPAGE);
    }
    m_base = base;
    m_length = length;
    m_data = reinterpret_cast<uint8_t*>(data);
    m_size = bytes;
    return true;
}

void PageBlock::Free()
{
    if (m_base) munmap(m_base, m_length);
    m_base = nullptr;
    m_length = 0;
    m_data = nullptr;
    m_size = 0;
}
