// The buffer table: scripts and native code name buffers by their slot
// index. Slot reservation is guarded by the "Buffer_Alloc" mutex so any
// thread may create buffers; everything else runs on one thread at a time.
#pragma once
#include <cstdint>

#include "Buffer/IBuffer.h"

struct RValue;

// The first free slot, or the first new one after growing; marked reserved.
int32_t AllocBufferSlot();
// Stores a buffer into a slot that AllocBufferSlot reserved.
void StoreBufferInSlot(int32_t index, Buffers::IBuffer* buffer);
// Null for an index that holds no buffer.
Buffers::IBuffer* GetBuffer(int32_t index);
// The generation of the buffer at index (0 when there is none): a buffer
// made later in the same slot has another.
uint32_t BufferGeneration(int32_t index);
// The new index, or -1 (raised) for an unknown type.
int32_t CreateBuffer(int32_t size, int32_t type, int32_t alignment);
int32_t CreateBufferFromMemory(void* memory, int32_t size, bool owns, int32_t type, int32_t alignment);
// Reserves a slot for a buffer made elsewhere and stores it; the index.
int32_t AddBuffer(Buffers::IBuffer* buffer);
void DeleteBuffer(int32_t index);
int32_t CountLiveBuffers();
int32_t BufferSlotCount();
Buffers::IBuffer* FindBufferByData(const void* data);
// Raise "Illegal Buffer Index %d" and give -1 for an invalid index.
int32_t BufferWriteRawByIndex(int32_t index, const void* bytes, int32_t count);
int32_t BufferWriteByIndex(int32_t index, int32_t dataType, RValue* value);
