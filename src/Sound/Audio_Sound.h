// The sound record shared by sound assets, buffer sounds, play queues and
// streams. The Ogg player reads and fills the first block of fields; the
// audio engine owns the records and the rest.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct AudioVoice;

struct AudioSound {
    const char* name = "";
    // Written by the engine, read by the decoding threads as they mix.
    std::atomic<float> volume{1.0f};
    bool streamedFromFile = false;
    // Held in memory: the compressed image (the engine keeps it alive).
    const uint8_t* compressed = nullptr;
    int64_t compressedSize = 0;
    // Streamed from a file: its resolved path, null until found.
    const char* path = nullptr;
    // Filled by Ogg_ReadSoundInfo.
    float length = 0.0f;
    int32_t rate = 0;
    int32_t channels = 0;
    int64_t totalSamples = 0;

    // Engine fields.
    std::string fileName;     // name points at it
    std::string resolvedPath;  // path points at it once found
    float pitch = 1.0f;
    float rampStart = 0.0f, rampTarget = 0.0f;
    int64_t rampStartTime = 0, rampEndTime = 0;  // end 0: no ramp
    // The embedded image (checked to lie inside its package or group file).
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    int32_t bufferId = -1;       // buffer sounds: the script buffer
    // A data event's buffer goes with its event even while a sound holds it:
    // only the buffer of this generation is the sound's to release.
    uint32_t bufferGeneration = 0;
    int32_t audioIndex = 0;
    int32_t alBuffer = -1;       // 0 or less: none
    bool isCompressed = false;
    bool decompressOnLoad = false;
    bool destroyed = false;
    float startOffset = 0.0f;
    int32_t group = 0;
    // Play queues and buffer sounds.
    int32_t queueFormat = 0, queueChannels = 0;
    AudioVoice* queueVoice = nullptr;
    bool queue = false;
    uint8_t* ownedSamples = nullptr;  // a buffer sound's own copy

    float Gain() const { return volume.load(std::memory_order_relaxed); }
    void SetGain(float g) { volume.store(g, std::memory_order_relaxed); }
    bool PlaysThroughOgg() const { return streamedFromFile || isCompressed; }
};
