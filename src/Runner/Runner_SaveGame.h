// Saving the whole game state to a stream and loading it back: the stream
// format (852, then the game id), the game-wide values, the global variables,
// and the records of cameras, rooms with their instances and virtual keys,
// which the areas owning that state provide (Run/Run_SaveGameHooks.h). A
// load is queued and carried out at the start of the next step.
#pragma once
#include <cstdint>
#include <vector>

class SaveStream;

constexpr int32_t kSaveFormat = 852;

void SaveGameToStream(SaveStream* stream);
// Writes the stream into the buffer; false when there is no such buffer.
bool SaveGameToBuffer(int32_t index);
// Queues a copy of the buffer, taken now, so that the buffer may change or
// go before the load; false with a warning when nothing was queued.
bool QueueLoadFromBuffer(int32_t index);
// Writes the stream to the name mapped into the save area; false when the
// name is refused or the write fails.
bool SaveGameToFile(const char* name);
// Queues the file (save area first, else bundle area) for the next step.
bool QueueLoadFromFile(const char* name);
// Queues a stream given as bytes (tests and tools).
bool QueueLoadFromBytes(std::vector<uint8_t> bytes);
bool LoadQueued();
// Carries out the queued load; true when one happened. A load that fails
// part way restores the state it found.
bool ProcessQueuedLoad();
int32_t LastLoadFormat();
// Drops a queued load (end of a pass).
void ClearQueuedLoad();
