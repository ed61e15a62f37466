// The buffer table and the creation and destruction operations that every
// subsystem uses to reach buffers by index.
#include "Buffer/Buffer_Manager.h"

#include <algorithm>

#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Services.h"
#include "Buffer/Gif_Output.h"
#include "Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

Buffers::IBuffer** g_Buffers = nullptr;
int32_t g_BufferCapacity = 0;
// Each reservation of a slot gives it a new generation, so that a holder of
// an index can tell its buffer from a later one in the same slot.
uint32_t* g_Generations = nullptr;
uint32_t g_LastGeneration = 0;

// Marks a slot between its reservation and the store of its buffer.
Buffers::IBuffer* const kReserved = reinterpret_cast<Buffers::IBuffer*>(uintptr_t{1});
// No slot below it is free, under "Buffer_Alloc": a step that makes a
// buffer for each of a thousand network packets would otherwise scan the
// taken slots for each one. Slots are still handed out lowest first.
int32_t g_FirstFree = 0;

Mutex& BufferAllocMutex()
{
    static Mutex s_mutex("Buffer_Alloc");
    return s_mutex;
}

} // namespace

int32_t AllocBufferSlot()
{
    MutexHold hold(&BufferAllocMutex());
    for (int32_t i = g_FirstFree; i < g_BufferCapacity; ++i) {
        if (!g_Buffers[i]) {
            g_Buffers[i] = kReserved;
            g_Generations[i] = ++g_LastGeneration;
            g_FirstFree = i + 1;
            return i;
        }
    }
    const int32_t index = g_BufferCapacity;
    const int32_t capacity = g_BufferCapacity == 0 ? 32 : g_BufferCapacity * 2;
    g_Buffers = static_cast<Buffers::IBuffer**>(
        MemoryManager::ReAlloc(g_Buffers, sizeof(Buffers::IBuffer*) * static_cast<uint64_t>(capacity), __FILE__, __LINE__));
    g_Generations = static_cast<uint32_t*>(
        MemoryManager::ReAlloc(g_Generations, sizeof(uint32_t) * static_cast<uint64_t>(capacity), __FILE__, __LINE__));
    for (int32_t i = index; i < capacity; ++i) g_Buffers[i] = nullptr;
    g_BufferCapacity = capacity;
    g_Buffers[index] = kReserved;
    g_Generations[index] = ++g_LastGeneration;
    g_FirstFree = index + 1;
    return index;
}

void StoreBufferInSlot(int32_t index, Buffers::IBuffer* buffer)
{
    if (buffer) {
        g_Buffers[index] = buffer;
        return;
    }
    MutexHold hold(&BufferAllocMutex());
    g_Buffers[index] = nullptr;
    g_FirstFree = std::min(g_FirstFree, index);
}

Buffers::IBuffer* GetBuffer(int32_t index)
{
    if (index < 0 || index >= g_BufferCapacity) return nullptr;
    Buffers::IBuffer* b = g_Buffers[index];
    return b == kReserved ? nullptr : b;
}

uint32_t BufferGeneration(int32_t index) { return GetBuffer(index) ? g_Generations[index] : 0; }

int32_t AddBuffer(Buffers::IBuffer* buffer)
{
    const int32_t index = AllocBufferSlot();
    StoreBufferInSlot(index, buffer);
    return index;
}

int32_t CreateBuffer(int32_t size, int32_t type, int32_t alignment)
{
    if (type < Buffers::kBufferFixed || type > Buffers::kBufferVertex) {
        RaiseError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                   "buffer_vbuffer");
        return -1;
    }
    Buffers::IBuffer* b = type == Buffers::kBufferFast ? static_cast<Buffers::IBuffer*>(new Buffers::Buffer_Fast(size, type, alignment))
                                              : new Buffers::Buffer_Standard(size, type, alignment);
    return AddBuffer(b);
}

int32_t CreateBufferFromMemory(void* memory, int32_t size, bool owns, int32_t type, int32_t alignment)
{
    Buffers::IBuffer* b;
    if (type == Buffers::kBufferFast) {
        b = new Buffers::Buffer_Fast(size, type, alignment);
        b->WriteRaw(Buffers::kU8, memory, size);
    } else {
        b = new Buffers::Buffer_Standard();
        b->InitFromMemory(memory, size, type, alignment, owns);
    }
    b->m_UsedSize = size;
    return AddBuffer(b);
}

void DeleteBuffer(int32_t index)
{
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) return;
    delete b;
    StoreBufferInSlot(index, nullptr);
}

void FreeAllBuffers()
{
    // Queued entries name buffers by index; they must not outlive the table.
    BufferAsync_Reset();
    // An animation still open writes its end into its buffer as it closes.
    GifAnimations_FreeAll();
    for (int32_t i = 0; i < g_BufferCapacity; ++i) DeleteBuffer(i);
}

int32_t CountLiveBuffers()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_BufferCapacity; ++i) n += GetBuffer(i) != nullptr;
    return n;
}

int32_t BufferSlotCount() { return g_BufferCapacity; }

Buffers::IBuffer* FindBufferByData(const void* data)
{
    for (int32_t i = 0; i < g_BufferCapacity; ++i) {
        Buffers::IBuffer* b = GetBuffer(i);
        if (b && b->m_pData == data) return b;
    }
    return nullptr;
}

int32_t BufferWriteRawByIndex(int32_t index, const void* bytes, int32_t count)
{
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->WriteRaw(Buffers::kU8, bytes, count);
}

int32_t BufferWriteByIndex(int32_t index, int32_t dataType, RValue* value)
{
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("Illegal Buffer Index %d", index);
        return -1;
    }
    return b->Write(dataType, value);
}
