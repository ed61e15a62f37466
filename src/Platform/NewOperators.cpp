// The process-wide allocation operators: every new and delete of the program
// (and of the libraries it runs) goes through the memory manager, and every
// object created with new starts zero-filled.
#include <cstddef>
#include <new>

#include "Platform/MemoryManager.h"

namespace {
// A throwing new-expression must never hand null to a constructor: when the
// failure hook returns (errors suppressed), report the failure as bad_alloc.
void* NewOrThrow(std::size_t size)
{
    if (size == 0) return nullptr;
    void* p = MemoryManager::AllocOrReport(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void* NewAlignedOrThrow(std::size_t size, std::align_val_t al)
{
    if (size == 0) return nullptr;
    void* p = MemoryManager::AllocAligned(size, static_cast<int>(al), "NewOperators.cpp", 0, true);
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t size) { return NewOrThrow(size); }
void* operator new[](std::size_t size) { return NewOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return MemoryManager::AllocOrReport(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return MemoryManager::AllocOrReport(size); }

void* operator new(std::size_t size, std::align_val_t al) { return NewAlignedOrThrow(size, al); }
void* operator new[](std::size_t size, std::align_val_t al) { return NewAlignedOrThrow(size, al); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return MemoryManager::AllocAligned(size, static_cast<int>(al), "NewOperators.cpp", 0, true);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return MemoryManager::AllocAligned(size, static_cast<int>(al), "NewOperators.cpp", 0, true);
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
