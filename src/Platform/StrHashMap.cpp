// The open-addressing map from text to int32 (Robin Hood probing) over keys
// the caller owns.
#include "Platform/StrHashMap.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/MurmurHash3.h"

namespace {
int32_t ThresholdOf(int32_t capacity) { return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f); }
}

int32_t StrHashMap::HashOf(const char* key) { return HashOf(key, key ? strlen(key) : 0); }

int32_t StrHashMap::HashOf(const char* key, size_t length)
{
    // 0 marks an empty entry, so a key that hashes to 0 (the empty text does)
    // is stored under 1 rather than lost.
    const int32_t h = static_cast<int32_t>(MurmurHash3_x86_32(key, length, 0) & 0x7fffffffu);
    return h == 0 ? 1 : h;
}

void StrHashMap::Create(int32_t initialCapacity)
{
    capacity = initialCapacity;
    count = 0;
    mask = capacity - 1;
    growThreshold = ThresholdOf(capacity);
    entries = static_cast<StrHashEntry*>(BR_ALLOC(sizeof(StrHashEntry) * size_t(capacity)));
}

void StrHashMap::Destroy()
{
    MemoryManager::Free(entries);
    entries = nullptr;
    capacity = count = mask = growThreshold = 0;
}

bool StrHashMap::Find(const char* key, int32_t* value) const
{
    return key && FindHashed(key, HashOf(key), value);
}

void StrHashMap::PrefetchKey(int32_t hash) const
{
    if (!entries) return;
    // The first few entries of the probe: a longer run is rare at this load.
    for (int32_t p = hash & mask, steps = 0; steps < 4; p = (p + 1) & mask, ++steps) {
        const StrHashEntry& e = entries[p];
        if (e.hash == 0) return;
        if (e.hash == hash) {
            PrefetchLine(e.key);
            return;
        }
    }
}

bool StrHashMap::FindHashed(const char* key, int32_t h, int32_t* value) const
{
    if (!entries || !key) return false;
    int32_t p = h & mask;
    int32_t steps = 0;
    for (;;) {
        const StrHashEntry& e = entries[p];
        if (e.hash == 0) return false;
        if (e.hash == h && strcmp(e.key, key) == 0) {
            if (value) *value = e.value;
            return true;
        }
        const int32_t dist = (p + capacity - (e.hash & mask)) & mask;
        if (dist < steps) return false;
        p = (p + 1) & mask;
        ++steps;
    }
}

void StrHashMap::Grow(int32_t newCapacity)
{
    StrHashEntry* old = entries;
    const int32_t oldCap = capacity;
    Create(newCapacity);
    for (int32_t i = 0; i < oldCap; ++i) {
        // The stored hash spares reading each key again.
        if (old[i].hash > 0) Place(old[i].key, old[i].value, old[i].hash);
    }
    MemoryManager::Free(old);
}

void StrHashMap::Insert(const char* key, int32_t value) { InsertHashed(key, value, HashOf(key)); }

void StrHashMap::InsertHashed(const char* key, int32_t value, int32_t hash)
{
    if (!entries) Create(8);
    if (count > growThreshold) Grow(capacity * 2);
    Place(key, value, hash);
}

void StrHashMap::Reserve(int32_t keys)
{
    if (!entries) Create(8);
    // Insert grows once the count passes the threshold: the last key of the
    // batch finds keys - 1 there.
    int32_t cap = capacity;
    while (keys - 1 > ThresholdOf(cap) && cap <= INT32_MAX / 2) cap *= 2;
    if (cap != capacity) Grow(cap);
}

void StrHashMap::Place(const char* key, int32_t value, int32_t hash)
{
    ++count;
    StrHashEntry carried{key, value, hash};
    int32_t carriedDist = 0;
    int32_t p = carried.hash & mask;
    for (;;) {
        StrHashEntry& e = entries[p];
        if (e.hash == 0) {
            e = carried;
            return;
        }
        const int32_t d = (p + capacity - (e.hash & mask)) & mask;
        if (d < carriedDist) {
            StrHashEntry resident = e;
            e = carried;
            carried = resident;
            carriedDist = d;
        } else if (e.hash == carried.hash && d == carriedDist && strcmp(e.key, carried.key) == 0) {
            if (release) release(&e.key, &e);
            e = carried;
            --count;
            return;
        }
        ++carriedDist;
        p = (p + 1) & mask;
    }
}

void StrHashMap_Insert(StrHashMap* map, const char* key, int32_t value) { map->Insert(key, value); }
