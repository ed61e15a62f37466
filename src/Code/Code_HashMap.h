// IntHashMap and PtrHashMap: open-addressing maps with Robin Hood probing and
// 31-bit hashes (0 marks an empty entry), keyed by slot id and by pointer.
// They double when the count passes 0.6 of the capacity.
#pragma once
#include <cstdint>

#include "Platform/MemoryManager.h"

inline int32_t HashInt(int32_t k)
{
    const uint32_t h = (static_cast<uint32_t>(k) * 0x9E3779B1u + 1u) & 0x7FFFFFFFu;
    // Two keys hash to 0, which would read as an empty entry: store them under 1.
    return h == 0 ? 1 : static_cast<int32_t>(h);
}

inline int32_t HashPointer(const void* p)
{
    const uint32_t h = (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 6) * 7u + 1u) & 0x7FFFFFFFu;
    return h == 0 ? 1 : static_cast<int32_t>(h);
}

inline bool IntKeyEquals(int32_t a, int32_t b) { return a == b; }

inline int32_t HashMapThreshold(int32_t capacity) { return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f); }

template <class K, class V, int32_t (*HashFn)(K)>
struct RobinHoodMap {
    struct Entry {
        V value;
        K key;
        int32_t hash;
    };
    using ReleaseCallback = void (*)(K* key, V* value);

    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    Entry* entries = nullptr;
    ReleaseCallback release = nullptr;

    static RobinHoodMap* New(int32_t initialCapacity)
    {
        RobinHoodMap* m = static_cast<RobinHoodMap*>(BR_ALLOC(sizeof(RobinHoodMap)));
        m->Init(initialCapacity);
        return m;
    }
    static void Delete(RobinHoodMap* m)
    {
        if (!m) return;
        BR_FREE(m->entries);
        BR_FREE(m);
    }

    void Init(int32_t initialCapacity)
    {
        capacity = initialCapacity;
        count = 0;
        mask = capacity - 1;
        growThreshold = HashMapThreshold(capacity);
        entries = static_cast<Entry*>(BR_ALLOC(sizeof(Entry) * static_cast<uint64_t>(capacity)));
        release = nullptr;
    }

    int32_t DistanceOf(int32_t index, int32_t hash) const { return (index + capacity - (hash & mask)) & mask; }

    // Index of key, or -1.
    int32_t FindIndex(K key) const
    {
        if (!entries) return -1;
        const int32_t h = HashFn(key);
        int32_t i = h & mask;
        for (int32_t d = 0;; ++d) {
            const Entry& e = entries[i];
            if (e.hash == 0) return -1;
            if (e.hash == h && e.key == key) return i;
            if (DistanceOf(i, e.hash) < d) return -1;
            i = (i + 1) & mask;
        }
    }

    V* Find(K key) const
    {
        const int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &entries[i].value;
    }

    void Insert(K key, V value)
    {
        if (count > growThreshold) Rehash(capacity * 2);
        ++count;
        InsertNoGrow(key, value, HashFn(key));
    }

    // Backward-shift deletion; true when the key was present.
    bool Remove(K key)
    {
        int32_t i = FindIndex(key);
        if (i < 0) return false;
        if (release) release(&entries[i].key, &entries[i].value);
        for (;;) {
            const int32_t next = (i + 1) & mask;
            const Entry& n = entries[next];
            if (n.hash == 0 || DistanceOf(next, n.hash) == 0) break;
            entries[i] = n;
            i = next;
        }
        entries[i] = Entry{};
        --count;
        return true;
    }

    // All entries empty, capacity kept.
    void Clear()
    {
        for (int32_t i = 0; i < capacity; ++i) entries[i] = Entry{};
        count = 0;
    }

    // Smallest power of two not below max(floor, count * 5/3), when smaller
    // than the present capacity.
    void Shrink(int32_t floor)
    {
        int32_t want = static_cast<int32_t>(static_cast<double>(count) * 1.6666666);
        if (want < floor) want = floor;
        int32_t cap = 1;
        while (cap < want) cap <<= 1;
        if (cap < capacity) Rehash(cap);
    }

    void Rehash(int32_t newCapacity)
    {
        Entry* old = entries;
        const int32_t oldCap = capacity;
        const int32_t oldCount = count;
        const ReleaseCallback cb = release;
        Init(newCapacity);
        release = cb;
        for (int32_t i = 0; i < oldCap; ++i)
            if (old[i].hash != 0) InsertNoGrow(old[i].key, old[i].value, old[i].hash);
        count = oldCount;
        BR_FREE(old);
    }

    // The capacity a map of capacity `from` reaches when Insert adds n keys
    // that all differ, one at a time.
    static int32_t GrownCapacity(int32_t from, int32_t n)
    {
        int32_t cap = from;
        while (n - 1 > HashMapThreshold(cap)) cap *= 2;
        return cap;
    }

    // A map of capacity `capacity` whose entries block has room for `room`
    // entries (a power of two not below it), for InsertWithin to grow into.
    static RobinHoodMap* NewWithRoom(int32_t capacity, int32_t room)
    {
        RobinHoodMap* m = static_cast<RobinHoodMap*>(BR_ALLOC(sizeof(RobinHoodMap)));
        // Only the entries in use are cleared: growth clears the rest as it
        // reaches them, so a large block is written once, not twice.
        m->entries = static_cast<Entry*>(BR_ALLOC_NOCLEAR(sizeof(Entry) * static_cast<uint64_t>(room)));
        for (int32_t i = 0; i < capacity; ++i) m->entries[i] = Entry{};
        m->count = 0;
        m->release = nullptr;
        m->SetCapacity(capacity);
        return m;
    }

    // Insert, for a map made by NewWithRoom: up to the room, growth stays in
    // the block and places the entries exactly as Insert's rehash would, so
    // walks see the same order; past it the map grows as Insert grows it.
    void InsertWithin(K key, V value, int32_t room)
    {
        if (count > growThreshold) {
            if (capacity * 2 > room) {
                Insert(key, value);
                return;
            }
            GrowWithin(capacity * 2);
        }
        ++count;
        InsertNoGrow(key, value, HashFn(key));
    }

    template <class F>
    void ForEach(F&& f) const
    {
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash != 0) f(entries[i].key, entries[i].value);
    }

private:
    void SetCapacity(int32_t cap)
    {
        capacity = cap;
        mask = cap - 1;
        growThreshold = HashMapThreshold(cap);
    }

    // Rehash(newCapacity) within the present block: the old entries are
    // added again in index order, as Rehash adds them.
    void GrowWithin(int32_t newCapacity)
    {
        const int32_t old = capacity;
        Entry few[64];
        Entry* previous = few;
        if (old > 64) previous = static_cast<Entry*>(BR_ALLOC_NOCLEAR(sizeof(Entry) * static_cast<uint64_t>(old)));
        for (int32_t i = 0; i < old; ++i) previous[i] = entries[i];
        SetCapacity(newCapacity);
        for (int32_t i = 0; i < newCapacity; ++i) entries[i] = Entry{};
        for (int32_t i = 0; i < old; ++i)
            if (previous[i].hash != 0) InsertNoGrow(previous[i].key, previous[i].value, previous[i].hash);
        if (previous != few) BR_FREE(previous);
    }

    void InsertNoGrow(K key, V value, int32_t h)
    {
        Entry carried{value, key, h};
        int32_t i = h & mask;
        int32_t d = 0;
        for (;;) {
            Entry& e = entries[i];
            if (e.hash == 0) {
                e = carried;
                return;
            }
            const int32_t rd = DistanceOf(i, e.hash);
            if (rd == d && e.hash == carried.hash && e.key == carried.key) {
                if (release) release(&e.key, &e.value);
                e = carried;
                --count;
                return;
            }
            if (rd < d) {
                Entry t = e;
                e = carried;
                carried = t;
                d = rd;
            }
            i = (i + 1) & mask;
            ++d;
        }
    }
};

struct RValue;
class BRObjectBase;

// Member map: slot id -> member cell.
using IntHashMap = RobinHoodMap<int32_t, RValue*, HashInt>;

inline int32_t HashObjectPointer(BRObjectBase* p) { return HashPointer(p); }
// Set of objects (key and value are the object).
using PtrHashMap = RobinHoodMap<BRObjectBase*, BRObjectBase*, HashObjectPointer>;

inline void PtrHashMap_Insert(PtrHashMap* m, BRObjectBase* p) { m->Insert(p, p); }
inline bool PointerMapDelete(PtrHashMap* m, BRObjectBase* p) { return m->Remove(p); }
inline void PtrHashMap_Shrink(PtrHashMap* m, int32_t floor) { m->Shrink(floor); }
