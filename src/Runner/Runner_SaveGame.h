// Saving the whole game state to a stream and loading it back: the stream
// format (852, then the game id), the game-wide values, the global variables,
// and the records of cameras, rooms with their instances and virtual keys,
// which the areas owning that state provide. A load is queued and carried
// out at the start of the next step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SaveStream;

constexpr int32_t kSaveFormat = 852;

// Items 3 to 18 of the stream.
struct SaveGameHeader {
    int32_t room = -1;
    int32_t roomRequest = -1;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = false;
    bool scoreShown = false;
    std::string captionScore;
    int32_t lives = 0;
    bool showLives = false;
    std::string captionLives;
    double health = 0;
    bool showHealth = false;
    std::string captionHealth;
    int32_t cursorSprite = -1;
    int32_t stepCount = 0;
    bool drawEvents = true;
};

// The state owners. Readers return false for a record they cannot take; a
// reader must not change anything before it has read its whole record.
struct SaveGameServices {
    void (*collectHeader)(SaveGameHeader* header) = nullptr;
    void (*applyHeader)(const SaveGameHeader& header) = nullptr;
    void (*writeCameras)(SaveStream* stream) = nullptr;
    bool (*readCameras)(SaveStream* stream) = nullptr;
    // Room count, last instance id, last tile id and every room's record.
    void (*writeRooms)(SaveStream* stream) = nullptr;
    bool (*readRooms)(SaveStream* stream, int32_t currentRoom) = nullptr;
    void (*writeVirtualKeys)(SaveStream* stream) = nullptr;
    bool (*readVirtualKeys)(SaveStream* stream) = nullptr;
};
void SetSaveGameServices(const SaveGameServices& services);
// Installs only the camera block's writer and reader.
void SetSaveGameCameras(void (*write)(SaveStream* stream), bool (*read)(SaveStream* stream));

// The script buffers, reached through the buffer area, which installs this:
// the stream's bytes written at a buffer's position, and a copy of a buffer's
// whole block to load from. Both give false when the index names no buffer;
// until installed every index names none.
struct SaveGameBufferAccess {
    bool (*write)(int32_t index, const uint8_t* bytes, size_t n) = nullptr;
    bool (*copy)(int32_t index, std::vector<uint8_t>* bytes) = nullptr;
};
void SetSaveGameBufferAccess(const SaveGameBufferAccess& access);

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
