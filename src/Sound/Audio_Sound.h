// The part of a sound record that the Ogg player reads and fills. The audio
// engine owns the records (its sound table adds the rest of their fields).
#pragma once
#include <atomic>
#include <cstdint>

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
};
