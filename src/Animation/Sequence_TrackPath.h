// Track paths and the track-path map: a key occurrence inside nested
// sequences is named by the objects walked to it (the played sequence, then
// tracks, keyframes, keys and sub-sequences), and a sequence instance keeps
// its per-occurrence data in an open-addressing map keyed by such paths.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "Code/Code_HashMap.h"

class BRObjectBase;

using TrackPath = std::vector<BRObjectBase*>;

// XOR over the path of each reference's low 32 bits turned by (k + 7) mod 32
// (the two shifts add up to 31), top bit cleared; 0 for an empty path.
int32_t PointerArrayMap_Hash(const TrackPath& key);

// Robin Hood probing with backward-shift removal, doubling past 0.6 of the
// capacity. Entries keep their own copy of the path.
template <class V>
class TrackPathMap {
public:
    struct Entry {
        std::pair<TrackPath, V> kv;
        int32_t hash = 0;  // 0: empty
    };

    class Iterator {
    public:
        Iterator(Entry* at, Entry* end) : m_at(at), m_end(end) { Skip(); }
        std::pair<TrackPath, V>& operator*() const { return m_at->kv; }
        std::pair<TrackPath, V>* operator->() const { return &m_at->kv; }
        Iterator& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator==(const Iterator& o) const { return m_at == o.m_at; }
        bool operator!=(const Iterator& o) const { return m_at != o.m_at; }

    private:
        void Skip()
        {
            while (m_at != m_end && m_at->hash == 0) ++m_at;
        }
        Entry* m_at;
        Entry* m_end;
    };

    Iterator begin() { return {m_entries.data(), m_entries.data() + m_entries.size()}; }
    Iterator end() { return {m_entries.data() + m_entries.size(), m_entries.data() + m_entries.size()}; }
    size_t size() const { return static_cast<size_t>(m_count); }
    bool empty() const { return m_count == 0; }

    // The entry index of an equal path, or -1.
    int32_t FindIndex(const TrackPath& key) const
    {
        if (m_entries.empty()) return -1;
        const int32_t h = StoredHash(key);
        int32_t i = h & Mask();
        for (int32_t d = 0;; ++d) {
            const Entry& e = m_entries[static_cast<size_t>(i)];
            if (e.hash == 0) return -1;
            if (e.hash == h && e.kv.first == key) return i;
            if (Distance(i, e.hash) < d) return -1;
            i = (i + 1) & Mask();
        }
    }
    V* Find(const TrackPath& key)
    {
        const int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &m_entries[static_cast<size_t>(i)].kv.second;
    }
    // Puts value under key, replacing an equal key's value.
    V& Insert(const TrackPath& key, const V& value)
    {
        if (V* found = Find(key)) {
            *found = value;
            return *found;
        }
        if (m_entries.empty()) Rehash(8);
        else if (m_count > HashMapThreshold(Capacity())) Rehash(Capacity() * 2);
        ++m_count;
        InsertNoGrow(Entry{{key, value}, StoredHash(key)});
        return *Find(key);
    }
    bool Erase(const TrackPath& key)
    {
        int32_t i = FindIndex(key);
        if (i < 0) return false;
        for (;;) {
            const int32_t next = (i + 1) & Mask();
            Entry& n = m_entries[static_cast<size_t>(next)];
            if (n.hash == 0 || Distance(next, n.hash) == 0) break;
            m_entries[static_cast<size_t>(i)] = std::move(n);
            i = next;
        }
        m_entries[static_cast<size_t>(i)] = Entry{};
        --m_count;
        return true;
    }
    void clear()
    {
        m_entries.clear();
        m_count = 0;
    }

private:
    // A path whose hash is 0 would read as an empty entry and never be found
    // again: it is stored under 1.
    static int32_t StoredHash(const TrackPath& key)
    {
        const int32_t h = PointerArrayMap_Hash(key);
        return h == 0 ? 1 : h;
    }
    int32_t Capacity() const { return static_cast<int32_t>(m_entries.size()); }
    int32_t Mask() const { return Capacity() - 1; }
    int32_t Distance(int32_t index, int32_t hash) const { return (index + Capacity() - (hash & Mask())) & Mask(); }
    void Rehash(int32_t capacity)
    {
        std::vector<Entry> old = std::move(m_entries);
        m_entries.assign(static_cast<size_t>(capacity), Entry{});
        for (Entry& e : old)
            if (e.hash != 0) InsertNoGrow(std::move(e));
    }
    void InsertNoGrow(Entry carried)
    {
        int32_t i = carried.hash & Mask();
        int32_t d = 0;
        for (;;) {
            Entry& e = m_entries[static_cast<size_t>(i)];
            if (e.hash == 0) {
                e = std::move(carried);
                return;
            }
            const int32_t rd = Distance(i, e.hash);
            if (rd < d) {
                std::swap(e, carried);
                d = rd;
            }
            i = (i + 1) & Mask();
            ++d;
        }
    }

    std::vector<Entry> m_entries;
    int32_t m_count = 0;
};
