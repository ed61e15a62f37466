// MemoryManager: the runner's single allocator. Requests of 1..512 bytes and
// of exactly 16384 bytes come from size-class pools; all others from the C
// heap behind a 32-byte guard header. An exhausted heap is reported through
// a fatal-error hook that the runner installs. Each thread caches a few free
// blocks of each class up to 512 bytes; the figures count them as free.
#pragma once
#include <cstdint>

class CBucketBase;

namespace MemoryManager {

using FatalHook = void (*)(const char* message, int code);
using StatsHook = int64_t (*)();

void Init();
void* Alloc(uint64_t size, const char* file, int line, bool clear);
void* RawAlloc(uint64_t size, bool clear);
void* AllocAligned(uint64_t size, int alignment, const char* file, int line, bool clear);
void Free(void* p);
void* ReAlloc(void* p, uint64_t size, const char* file, int line);
template <class T>
T* Resize(T*& p, uint64_t size, const char* file, int line)
{
    p = static_cast<T*>(ReAlloc(p, size, file, line));
    return p;
}
bool IsAllocated(const void* p);
int GetSize(const void* p);
void DumpMemory();
int64_t PoolFreeBytes();

void PushTag(const char* category);
void PopTag();
void TrackPoolChunk(unsigned poolBytes, unsigned blockSize);
void MarkMainLoopStart();
void CountFrame();
void FlagPoolCorruption(void* block, unsigned poolBytes, unsigned blockSize);

// Null (the state before runner start-up installs it) is a state of its own,
// not a missing no-op: a failed allocation then yields null without the
// memory-use line.
void SetFatalErrorHook(FatalHook hook);
FatalHook GetFatalErrorHook();
// The debugger's memory figure (heap in use less pool free bytes); null: the
// manager's own count of bytes held.
void SetMemoryStatsHook(StatsHook hook);
// The script VM stack pool whose free blocks count in PoolFreeBytes.
void SetVMStackPool(CBucketBase* pool);

// Statistics of the guarded heap blocks.
int64_t HeapBytesHeld();
int32_t HeapBlockCount();

// Gives the calling thread's cached pool blocks back (the thread wrapper
// calls it as a thread ends; other threads do it from a thread_local).
void ReturnThreadCache();

// Used by operator new and friends: allocation with the failure report.
void* AllocOrReport(uint64_t size);

// A chunk for a standalone pool, zeroed, never to be freed; null when the
// manager passes requests through to the C heap (then take it from there).
void* StandaloneChunk(uint64_t bytes);

} // namespace MemoryManager

#define BR_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define BR_ALLOC_NOCLEAR(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define BR_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define BR_FREE(p) MemoryManager::Free(p)
