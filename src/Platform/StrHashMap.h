// StrHashMap: open-addressing map from C text to int32 with Robin Hood
// probing. Hashes are 31 bits (0 marks an empty entry); the map doubles when
// its count passes 0.6 of the capacity. Keys are the caller's texts: the map
// neither copies nor frees them.
#pragma once
#include <cstdint>

struct StrHashEntry {
    int32_t value;
    const char* key;
    int32_t hash;
};

struct StrHashMap {
    using ReleaseCallback = void (*)(const char** keyField, StrHashEntry* entry);

    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    StrHashEntry* entries = nullptr;
    ReleaseCallback release = nullptr;

    void Create(int32_t initialCapacity);
    void Destroy();
    void Insert(const char* key, int32_t value);
    // Value of key, or false when absent.
    bool Find(const char* key, int32_t* value) const;

    static int32_t HashOf(const char* key);

private:
    void Grow();
};

void StrHashMap_Insert(StrHashMap* map, const char* key, int32_t value);
