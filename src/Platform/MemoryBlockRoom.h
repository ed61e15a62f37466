// How much a block of the memory manager can hold, for code that grows a
// block it holds alone in place (string appends) instead of moving it.
#pragma once
#include <cstdint>

namespace MemoryManager {
// Bytes the block p can hold: its class for a pool block, what was asked for
// a heap block, 0 for anything else. Takes no lock.
int64_t BlockRoom(const void* p);
} // namespace MemoryManager
