// What a saved game asks of the areas that own its state: the game-wide
// values, the records of cameras, rooms and virtual keys, and the script
// buffers. The areas install them; the runner core writes and reads the
// stream (Runner/Runner_SaveGame.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SaveStream;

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
// The installed services and buffer access, as the stream's writer and reader
// call them.
const SaveGameServices& Run_SaveGameServices();
const SaveGameBufferAccess& Run_SaveGameBufferAccess();
