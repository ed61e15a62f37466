// StrHashMap: open-addressing map from C text to int32 with Robin Hood
// probing. Hashes are 31 bits (0 marks an empty entry); the map doubles when
// its count passes 0.6 of the capacity. Keys are the caller's texts: the map
// neither copies nor frees them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/Prefetch.h"

struct StrHashEntry {
    const char* key;
    int32_t value;
    int32_t hash;
};
static_assert(sizeof(StrHashEntry) == 16, "four entries to a cache line");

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
    // Insert for a key whose HashOf the caller has.
    void InsertHashed(const char* key, int32_t value, int32_t hash);
    // Room for keys keys in all, so that a batch of inserts grows the map
    // once, not at every doubling.
    void Reserve(int32_t keys);
    // Value of key, or false when absent.
    bool Find(const char* key, int32_t* value) const;
    // Find for a key whose HashOf the caller has.
    bool FindHashed(const char* key, int32_t hash, int32_t* value) const;
    // For a batch of look-ups, run some keys ahead: Prefetch asks for the
    // first entry of a hash; once that has come, PrefetchKey asks for the
    // text of the entry that hash probably finds.
    void Prefetch(int32_t hash) const
    {
        if (entries) PrefetchLine(&entries[hash & mask]);
    }
    void PrefetchKey(int32_t hash) const;

    static int32_t HashOf(const char* key);
    // The same for a key of length bytes (its terminator not counted).
    static int32_t HashOf(const char* key, size_t length);

private:
    void Grow(int32_t newCapacity);
    // Insert once there is room, for a key of the given hash.
    void Place(const char* key, int32_t value, int32_t hash);
};

void StrHashMap_Insert(StrHashMap* map, const char* key, int32_t value);
