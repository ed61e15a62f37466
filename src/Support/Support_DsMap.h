// The script map: entries in the walk order scripts observe (buckets upward,
// each bucket in insertion order), kept as one linked list, with a hash index,
// a direct index for small whole-number keys and a table of each bucket's
// last entry once the map outgrows a few entries. Maps of keys 0, 1, 2 ...
// and maps of other whole-number keys keep lighter forms until something
// needs the list.
// Maps are guarded by the "DsMutex"; callers hold it.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

#include "Code/Code_Value.h"
#include "Platform/Mutex.h"
#include "Support/Support_Data_Structures.h"

class CStream;

constexpr int32_t kDsMapDefaultBuckets = 256;
// A larger count asked for by a script is clamped: the bucket table is
// allocated whole once the map outgrows a few entries.
constexpr int32_t kDsMapMaxBuckets = 1 << 16;

// Nodes live in slabs that double in size (8 nodes, 16, ... 262,144), so a
// large map's nodes lie together and a clear frees them in memory order; the
// largest slab (12 MB) is big enough for the memory manager to ask for 2 MB
// pages. Nodes are numbered by their place: slab s starts at 8 (2^s - 1)
// while slabs double, then every slab holds the most nodes.
namespace dsmap_slabs {
constexpr uint32_t kSlabMaxNodes = 1u << 18;
constexpr uint32_t kFirstSlabNodes = 8;
constexpr int32_t kDoublingSlabs = 16;  // 8, 16, ... kSlabMaxNodes
static_assert(kFirstSlabNodes << (kDoublingSlabs - 1) == kSlabMaxNodes);
// Nodes in the slabs that double; the slabs after them hold kSlabMaxNodes each.
constexpr uint32_t kDoublingNodes = kFirstSlabNodes * ((1u << kDoublingSlabs) - 1);

constexpr uint32_t SlabFirstNumber(int32_t s)
{
    return s < kDoublingSlabs ? kFirstSlabNodes * ((1u << s) - 1)
                              : kDoublingNodes + static_cast<uint32_t>(s - kDoublingSlabs) * kSlabMaxNodes;
}
} // namespace dsmap_slabs

// What DsPrecision() returns, read inline by look-ups.
extern double g_DsPrecision;

// The bits of the double 2^31, the end of the whole numbers the direct index takes.
constexpr uint64_t kDsMapDirectLimitBits = 0x41E0000000000000u;
static_assert(std::bit_cast<uint64_t>(2147483648.0) == kDsMapDirectLimitBits);

struct CDS_MapEntry {
    RValue key;
    RValue value;
};

class CDS_Map {
public:
    // A bucket count below 1 gives the default; above the maximum, the maximum.
    explicit CDS_Map(int32_t buckets = kDsMapDefaultBuckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // The entry of key; a map in its dense form gives up that form for it.
    __attribute__((always_inline)) CDS_MapEntry* Find(const RValue* key)
    {
        uint32_t slot;
        if (DirectAnswers(key, &slot)) {
            Node* n = DirectNode(key, slot);
            return n ? &n->entry : nullptr;
        }
        return FindSlow(key);
    }
    // The value of key (as stored, marks included), or null: what lookups
    // that need no key use, since the dense form keeps values alone.
    __attribute__((always_inline)) RValue* FindValue(const RValue* key)
    {
        uint32_t slot;
        if (m_denseCount != 0) {
            if (DirectKey(key, &slot) && g_DsPrecision < 1.0) {
                slot -= m_denseBase;  // below the base: wraps past the count
                return slot < m_denseCount ? &m_dense[slot] : nullptr;
            }
            return DenseFindOther(key);
        }
        if (DirectAnswers(key, &slot)) {
            Node* n = DirectNode(key, slot);
            return n ? &n->entry.value : nullptr;
        }
        if (m_flat) return FlatFindValue(key);
        CDS_MapEntry* e = FindSlow(key);
        return e ? &e->value : nullptr;
    }
    // The look-up and the store that the dense form answers without a call
    // (a key b, b+1, b+2 ... as a real; a store that needs no growth): true when
    // done, with *value the stored value (as FindValue gives it) or null for
    // an absent key; false when FindValue or Set must answer.
    __attribute__((always_inline)) bool FindDense(const RValue* key, const RValue** value) const
    {
        uint32_t slot;
        return m_denseCount != 0 && DirectKey(key, &slot) && FindDenseAt(slot, value);
    }
    // The same for a whole-number key that the direct index answers for.
    __attribute__((always_inline)) bool FindDirect(const RValue* key, const RValue** value) const
    {
        uint32_t slot;
        return DirectIndexAnswers() && DirectKey(key, &slot) && FindDirectAt(slot, key, value);
    }
    // The same for a real key that the hash index alone answers for, where
    // no comparison but of bits is needed: the probe stops at an empty slot,
    // or at the only slot of the key's hash holding the very same bits.
    // Anything else (a hash other slots may share, other bits that only the
    // comparison can settle, a NaN) is left to FindValue. Raises nothing.
    __attribute__((always_inline)) bool FindIndexed(const RValue* key, const RValue** value) const
    {
        if (m_flat) return FindFlat(key, value);
        if (!IndexAloneAnswers(key)) return false;
        return ProbeIndex(RealHash(key), value, [key](const RValue& stored) {
            return stored.kind == VALUE_REAL && stored.v64 == key->v64 && key->val == key->val ? KeyMatch::Same
                                                                                              : KeyMatch::Unsure;
        });
    }
    // The same for a text key, where the hash index alone answers: the map
    // has an index (so no dense or flat form), and no direct key could equal
    // the text (the map is merged, holds no direct key, or the text cannot
    // read as a number). The probe stops at an empty slot, or at the only
    // slot of the key's hash holding a text. Anything else (a hash other
    // slots may share, a stored key of another kind, a null text) is left
    // to FindValue. Raises nothing.
    bool FindTextIndexed(const RValue* key, const RValue** value) const;
    // Whether FindDenseAt or FindDirectAt may answer for a whole-number key;
    // for a map with neither form every real key is FindIndexed's (or
    // FindValue's), whatever its value.
    __attribute__((always_inline)) bool WholeKeysApart() const { return m_denseCount != 0 || DirectIndexAnswers(); }
    // The same two for a key that DirectKey took (slot: its number), for
    // callers that read the key before they hold "DsMutex"; SetDenseAt also
    // wants the key's flags 0 and a value that PlainValue takes.
    __attribute__((always_inline)) bool FindDenseAt(uint32_t slot, const RValue** value) const
    {
        if (m_denseCount == 0 || !(g_DsPrecision < 1.0)) return false;
        slot -= m_denseBase;
        *value = slot < m_denseCount ? &m_dense[slot] : nullptr;
        return true;
    }
    __attribute__((always_inline)) bool FindDirectAt(uint32_t slot, const RValue* key, const RValue** value) const
    {
        if (!DirectIndexAnswers()) return false;
        const Node* n = DirectNode(key, slot);
        *value = n ? &n->entry.value : nullptr;
        return true;
    }
    __attribute__((always_inline)) bool SetDenseAt(uint32_t slot, const RValue* value)
    {
        if (!(g_DsPrecision < 1.0)) return false;
        slot -= m_denseBase;
        if (slot < m_denseCount) {
            m_dense[slot] = *value;
            return true;
        }
        // A map that is not dense has neither count nor capacity, so this
        // test refuses it too.
        if (slot != m_denseCount || m_denseCount == m_denseCapacity) return false;
        m_dense[m_denseCount++] = *value;
        ++m_count;
        return true;
    }
    __attribute__((always_inline)) bool SetDense(const RValue* key, const RValue* value)
    {
        uint32_t slot;
        return m_denseCount != 0 && DenseTakes(key, value, &slot) && SetDenseAt(slot, value);
    }
    // False (nothing changes) when the key is present. Kind words are copied
    // whole, ownership marks included.
    bool Add(const RValue* key, const RValue* value);
    // The fill of a new map whose keys the caller knows to be texts without
    // a NUL, all different (a decoded object's names once its repeats are
    // dropped): each is appended without a search, and the hash index is
    // made once at the end instead of grown along the way. StartAbsentFill
    // is false, and the map unchanged, unless the map has never held an
    // entry. Nothing but AppendAbsent may reach the map until EndAbsentFill.
    bool StartAbsentFill();
    void AppendAbsent(const RValue* key, const RValue* value);
    // The same with the key's KeyHash, known to the caller.
    void AppendAbsent(const RValue* key, const RValue* value, uint32_t hash) { Append(hash, key, value); }
    void EndAbsentFill();
    bool AddStringOrReal(const char* key, const char* text, double real);
    // Add or overwrite; previous (when given) receives a copy of the old value,
    // or of the new one when the key was absent.
    __attribute__((always_inline)) void Set(const RValue* key, const RValue* value, RValue* previous)
    {
        uint32_t slot;
        if (!DenseTakes(key, value, &slot)) {
            SetSlow(key, value, previous);
            return;
        }
        if (slot - m_denseBase < m_denseCount) {
            if (previous) AssignValue(previous, &m_dense[slot - m_denseBase]);
            m_dense[slot - m_denseBase] = *value;
            return;
        }
        if (previous) AssignValue(previous, value);
        DenseAppend(value, slot);
    }
    // True when an existing value was replaced, false when the entry was added.
    bool Replace(const RValue* key, const RValue* value);
    // Removes the entry whose key equals key (hash and comparison both).
    void Delete(const RValue* key);
    bool Exists(const RValue* key) { return FindValue(key) != nullptr; }
    int32_t Size() const { return m_count; }
    // Whether any value carries an ownership mark.
    bool HasMarkedValues() const { return m_markedValues > 0; }
    bool Empty() const { return m_count == 0; }
    int32_t BucketCount() const { return m_mask + 1; }

    CDS_MapEntry* FindFirst() const;
    CDS_MapEntry* FindLast() const;
    // The entry after (before) the first one in walk order whose key compares
    // equal to key; null at the end or when none does.
    CDS_MapEntry* FindNext(const RValue* key);
    CDS_MapEntry* FindPrevious(const RValue* key);
    // Every entry in walk order; f(entry) returns false to stop.
    template <class F> void ForEach(F f) const
    {
        Settle();
        for (uint32_t r = m_head; r;) {
            Node* n = At(r);
            r = LinkOf(r).next;
            if (!f(&n->entry)) return;
        }
    }

    // Destroys what the values own (one destruction pass), releases every
    // entry and detaches the proxy.
    void Clear();
    // Releases every entry and detaches the proxy, destroying nothing that
    // the values own (a destruction pass that reached this map has done so).
    void ReleaseEntries();
    // For a destruction pass, which clears or destroys this map next: every
    // value to fn, each entry released once fn has seen it, so that the map's
    // nodes are walked once and not again when they are freed.
    void VisitAndRelease(void (*fn)(const RValue*, void*), void* context);
    // Replaces the contents by copies of source's entries; owned structures
    // are shared, not destroyed. Copying a map onto itself changes nothing.
    void Copy(CDS_Map* source);

    // A memory-manager text the caller frees.
    char* WriteToString() const;
    // Clears first; false for a text that is null, too short or not a map text.
    bool ReadFromString(const char* text);

    // Collector walks over keys and values in walk order.
    void MarkEntries() const;
    void GatherObjects(struct GCPointerList* list) const;
    void MarkObjectsShallow(uint32_t* bitmap, int32_t bitmapSize) const;

    static uint32_t KeyHash(const RValue* key);
    // KeyHash of a key whose kind is VALUE_REAL.
    static uint32_t RealHash(const RValue* key);
    // A value that owns nothing and carries no mark: the dense form holds only these.
    static bool PlainValue(const RValue* v)
    {
        // The kinds below 32 that IsRefKind, FreeValueReleases or IsObjectKind
        // name, in one test.
        constexpr uint32_t kOwning = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR) |
                                     (1u << VALUE_OBJECT) | (1u << VALUE_ACCESSOR);
        static_assert(VALUE_ACCESSOR < 32);
        const uint32_t k = v->kind & KIND_MASK;
        return !(v->kind & DS_MARKS) && !(k < 32 && ((kOwning >> k) & 1));
    }

    // Takes over other's entries and table (other is left empty).
    void TakeContents(CDS_Map* other);

    // Whether key is a direct key, a real that is exactly 0, 1, 2 ... below
    // 2^31 (slot: its number): the keys the dense form and the direct index
    // hold. -0 is none, since it hashes apart from 0.
    static bool DirectKey(const RValue* key, uint32_t* slot)
    {
        return key->kind == VALUE_REAL && DirectReal(key, slot);
    }
    // The same for a key the caller knows to be a real.
    static bool DirectReal(const RValue* key, uint32_t* slot)
    {
#if defined(__x86_64__)
        // The processor's truncation to 64 bits gives a direct key back bit
        // for bit. -0 (truncated to +0) and fractions do not come back, and
        // negatives, NaNs and numbers from 2^31 up truncate to a negative or
        // to 2^31 and more.
        int64_t t;
        asm("cvttsd2si %1, %0" : "=r"(t) : "x"(key->val));
        if (static_cast<uint64_t>(t) >= (uint64_t{1} << 31) ||
            std::bit_cast<uint64_t>(static_cast<double>(t)) != static_cast<uint64_t>(key->v64))
            return false;
        *slot = static_cast<uint32_t>(t);
        return true;
#else
        // Read as unsigned, the bits of +0 up to those of 2^31 (exclusive)
        // rise with the value; -0, negatives and NaNs all lie above.
        if (static_cast<uint64_t>(key->v64) >= kDsMapDirectLimitBits) return false;
        const double d = key->val;
        const uint32_t u = static_cast<uint32_t>(d);
        if (static_cast<double>(u) != d) return false;
        *slot = u;
        return true;
#endif
    }

    uint32_t m_visitStamp = 0;
    DS_GCProxy* m_proxy = nullptr;
    int32_t m_handle = -1;  // the pool slot it was created in

private:
    // Links and indexes name nodes by reference: the node's number plus one,
    // 0 for none. A node's key and value lie apart from its links: a look-up
    // reads the index and the entry alone, so a map of 100,000 keys is looked
    // up in 4 MB rather than 7, within the caches of most machines.
    struct Node {
        CDS_MapEntry entry;
    };
    static_assert(sizeof(Node) == 32);
    struct Link {
        uint32_t prev;  // neighbours in walk order
        uint32_t next;  // also the free list's link
        uint32_t hash;
        uint32_t order;  // rising with every insertion: the chain order
    };
    static_assert(sizeof(Link) == 16);
    // One block: the nodes, then their links in the same order.
    struct Slab {
        Node* nodes;
        // The addresses node number 0 and its link would have were this
        // slab's numbering to start there: node k of the slab's range lies
        // at base + 32 k, its link at linkBase + 16 k.
        uintptr_t base;
        uintptr_t linkBase;
        uint32_t size;
    };
    // A slot of the hash index: the node's number plus one (0 for an empty
    // slot) and its hash, so that a probe touches no other node. Eight bytes
    // rather than a pointer's sixteen halve the memory a look-up misses in.
    // The reference's top bit marks a hash that another slot may share: a
    // probe that meets an unmarked slot of its hash has found the only node
    // that can match and stops there. Marks are set when the index places a
    // slot and never cleared but by a rebuild, so a stale one only costs the
    // full scan. No map reaches 2^31 nodes (96 GB of them).
    struct IndexSlot {
        uint32_t node;
        uint32_t hash;
    };
    static constexpr uint32_t kSharedHash = 1u << 31;
    static constexpr uint32_t kRefBits = kSharedHash - 1;

    // The key's hash, computed when first asked for (a direct hit needs none).
    struct KeyRef {
        const RValue* key;
        uint32_t hash = 0;
        bool hashed = false;
        uint32_t Hash()
        {
            if (!hashed) hash = KeyHash(key), hashed = true;
            return hash;
        }
    };
    // Nodes appended with a real key and a value that owns nothing (numbers
    // m_linkedUpTo and up, in insertion order) are put into the walk order
    // only when something first needs them there: a large fill then touches
    // no older node. Until then the map has no proxy; each such node has its
    // chain order, and its hash unless the direct index holds it (the settle
    // computes those). Every reader of the links, or of a direct node's
    // hash, settles first; the walk order that results is the one that
    // linking each node at its insertion would have made.
    // A map in the dense form has m_linkedUpTo at kDenseMark (and no node),
    // so that one comparison tells both cases from a settled map.
    void Settle() const
    {
        if (__builtin_expect(m_linkedUpTo != m_nodesMade, 0)) const_cast<CDS_Map*>(this)->SettleSlow();
    }
    void SettleSlow();
    void LinkPending();
    static constexpr uint32_t kDenseMark = UINT32_MAX;

    // The dense form: a map whose keys are the reals b, b+1 ... b+n-1 (flags
    // 0; b, the base, is whatever direct key came first: 0 or 1 mostly), set
    // in that order with values that own nothing, keeps just those values in
    // an array (m_dense[k - b] for key k) and has no node, index, table or
    // proxy. Lookups and stores of those keys, and appends of key b+n, keep
    // the form; anything else first gives it up for good (until a clear),
    // making the nodes that setting the keys in order would have made.
    // m_count counts the dense entries too.
    // Whether a store of value at key keeps the dense form (slot: its key).
    __attribute__((always_inline)) bool DenseTakes(const RValue* key, const RValue* value, uint32_t* slot) const
    {
        if (!DirectKey(key, slot) || key->flags != 0 || !PlainValue(value) || !(g_DsPrecision < 1.0)) return false;
        if (m_denseCount != 0) return *slot - m_denseBase <= m_denseCount;
        return m_count == 0 && m_slabCount == 0 && !m_proxy;
    }
    // slot: the key's (the first one sets the base).
    __attribute__((always_inline)) void DenseAppend(const RValue* value, uint32_t slot)
    {
        if (m_denseCount == 0) m_denseBase = slot;
        if (m_denseCount == m_denseCapacity) DenseGrow();
        m_dense[m_denseCount++] = *value;
        ++m_count;
    }
    void DenseGrow();
    RValue* DenseFindOther(const RValue* key);
    // The flat form: a map whose keys are all whole numbers (reals, flags 0,
    // that an int64 holds exactly; not -0) and whose values own nothing, and
    // which the dense form cannot hold, keeps its entries in a hash table of
    // its own (a key that finds its home taken goes to a free slot chained
    // from that home; a key that finds its home lent to another chain takes
    // it back), so that a look-up waits for one line rather than for an
    // index slot and then a node. While the precision is below 1 no two
    // such keys compare equal, so a whole key is found by its bits alone and
    // any other key only at the whole numbers next to its value, as in the
    // dense form. A key's home is its value
    // modulo a prime: keys that step by a constant step through the table
    // by a constant too, which the processor fetches ahead of the reads. A
    // chain grown long (keys that share a remainder) turns the map to homes
    // of the value mixed. A slot's order is the entry's insertion number (1, 2
    // ...; 0: an empty slot). Look-ups, stores, adds and replacements keep the
    // form; anything else gives it up for good (until a clear), making the
    // nodes that the stores in insertion order would have made (see Unflat).
    // Like the dense form it has no node, index or proxy, and m_linkedUpTo
    // holds kDenseMark. Nothing is deleted in the form, so the orders are
    // 1 .. m_count.
    struct FlatSlot {
        int64_t key;  // the real's bits (v64)
        uint32_t order;
        uint32_t next;  // the chain's next slot plus one, 0 at its end
        RValue value;
    };
    static_assert(sizeof(FlatSlot) == 32);
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    // Whether key (a real) is a whole number of the flat form (t: its value).
    static bool WholeReal(const RValue* key, int64_t* t)
    {
#if defined(__x86_64__)
        // As in DirectReal: only a whole number within the int64 range comes
        // back bit for bit (NaNs and larger numbers truncate to -2^63, which
        // comes back as -2^63 alone).
        asm("cvttsd2si %1, %0" : "=r"(*t) : "x"(key->val));
#else
        if (!(key->val >= -9223372036854775808.0 && key->val < 9223372036854775808.0)) return false;
        *t = static_cast<int64_t>(key->val);
#endif
        return std::bit_cast<int64_t>(static_cast<double>(*t)) == key->v64;
    }
    uint32_t FlatHome(int64_t t) const
    {
        const uint64_t y = static_cast<uint64_t>(t) * m_flatMul;
        const uint32_t z = static_cast<uint32_t>(y) ^ static_cast<uint32_t>(y >> 32);
        // z modulo the prime by two multiplications (the remainder of the
        // reciprocal's fraction).
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m_flatMagic * z) * m_flatPrime) >> 64);
    }
    // FindIndexed for the flat form: whole reals, while the precision keeps
    // whole numbers apart; anything else is FlatFindValue's.
    __attribute__((always_inline)) bool FindFlat(const RValue* key, const RValue** value) const
    {
        int64_t t;
        if (key->kind != VALUE_REAL || !(g_DsPrecision < 1.0) || !WholeReal(key, &t)) return false;
        for (uint32_t i = FlatHome(t);;) {
            const FlatSlot& s = m_flat[i];
            if (s.key == key->v64 && s.order) {
                *value = &s.value;
                return true;
            }
            if (!s.next) {
                *value = nullptr;
                return true;
            }
            i = s.next - 1;
        }
    }
    // chain, when given, receives the length of the chain searched.
    uint32_t FlatSlotOf(int64_t bits, int64_t t, uint32_t* chain = nullptr) const;
    RValue* FlatFindValue(const RValue* key);
    RValue* FlatCandidate(const RValue* key, uint32_t hash, double real) const;
    // Whether the flat form takes a store of value at key: made ready for
    // it (from an empty map or the dense form) when it does, given up when
    // the map has it and the store does not fit it. t: the key's value.
    bool FlatTakes(const RValue* key, const RValue* value, int64_t* t);
    enum class FlatStoreMode { Add, Replace };
    // True when the key was present (its value replaced unless adding).
    bool FlatStore(const RValue* key, int64_t t, const RValue* value, RValue* previous, FlatStoreMode mode);
    void FlatAlloc(uint32_t entries);
    void FlatRehash(uint32_t entries);
    bool FlatHasLongChain() const;
    void FlatPlace(int64_t bits, uint32_t order, const RValue& value);
    void DenseToFlat();
    void Unflat();
    void FlatCopy(const CDS_Map* source);
    RValue* DenseCandidate(const RValue* key, uint32_t hash, double real) const;
    // The dense form's block and figures, the map left without them.
    struct DenseBlock {
        RValue* values;
        uint32_t count;
        uint32_t capacity;
        uint32_t base;
    };
    DenseBlock TakeDense();
    void Undense();
    void SetSlow(const RValue* key, const RValue* value, RValue* previous);
    void LinkAtBucketEnd(uint32_t ref);
    void LinkFilled();
    // Finds give a node's reference, 0 for none.
    uint32_t FindNode(KeyRef& key);
    CDS_MapEntry* FindSlow(const RValue* key);
    uint32_t FindInIndex(const RValue* key, uint32_t hash) const;
    uint32_t FindInSharedRun(const RValue* key, uint32_t hash, uint32_t from) const;
    void AskAheadAfter(uint32_t ref) const;
    // What a probe that stops at the only slot of its hash makes of that
    // node's key: the key itself, another key, or a question for the
    // general search (which compares under the precision).
    enum class KeyMatch { Same, Other, Unsure };
    // The probe of FindIndexed and FindTextIndexed: the run of the hash up
    // to an empty slot (absent), or to its first slot, whose node's key
    // match judges; a hash other slots may share is the general search's.
    template <class Match>
    __attribute__((always_inline)) bool ProbeIndex(uint32_t hash, const RValue** value, Match match) const
    {
        const uint32_t mask = m_indexCapacity - 1;
        for (uint32_t i = IndexHome(hash);; i = (i + 1) & mask) {
            const IndexSlot s = m_index[i];
            if (!s.node) {
                *value = nullptr;
                return true;
            }
            if (s.hash != hash) continue;
            if (s.node & kSharedHash) return false;
            const Node* n = NodeAt(s.node - 1);
            switch (match(n->entry.key)) {
            case KeyMatch::Unsure: return false;
            case KeyMatch::Other: *value = nullptr; return true;
            case KeyMatch::Same: break;
            }
            AskAheadAfter(s.node);
            *value = &n->entry.value;
            return true;
        }
    }
    uint32_t FindNodeByWalk(const RValue* key);
    uint32_t BucketOf(uint32_t ref) const { return LinkOf(ref).hash & static_cast<uint32_t>(m_mask); }
    // The node a new one of bucket b goes after; 0 for the front.
    uint32_t InsertionPoint(uint32_t b) const;
    void TableBuild();
    void TableDrop();
    // directSlot, when given, is an empty slot of a key the direct index
    // answers for (see DirectAnswers).
    Node* Append(uint32_t hash, const RValue* key, const RValue* value, const uint32_t* directSlot = nullptr);
    void AppendDirect(const RValue* key, const RValue* value, uint32_t slot);
    void Unlink(Node* n, uint32_t ref);
    void Overwrite(Node* n, const RValue* key, const RValue* value);
    Node* NewNode(uint32_t* ref);
    void AddSlab();
    void FreeNode(Node* n, uint32_t ref);
    void RenumberOrders();
    void FreeAll();
    void AttachProxyFor(const RValue* key, const RValue* value);
    // Keeps the counts of non-string keys and of values with ownership marks.
    void NoteEntry(const Node* n, int32_t delta);

    // Whole-number keys 0, 1, 2 ... (reals, exactly) live in a direct index
    // instead of the hash index while the map is split: no node of the hash
    // index could then compare equal to such a key (see CouldMatchDirect).
    // Anything that breaks that merges the two for good (until a clear).
    // Direct keys are those DirectKey takes.

    // Whether the direct index alone answers for direct keys, as the general
    // search would: the map is split and indexed, no other node could equal
    // a direct key, and the precision keeps whole numbers apart.
    bool DirectIndexAnswers() const
    {
        return m_split && m_index && m_matchableOthers == 0 && g_DsPrecision < 1.0;
    }
    bool DirectAnswers(const RValue* key, uint32_t* slot) const
    {
        return DirectIndexAnswers() && DirectKey(key, slot);
    }
    // The node of a key that DirectAnswers for. A map filled with 0, 1, 2 ...
    // in that order holds key k in node k: that node is tried first, which
    // spares a read of the direct index (free nodes hold undefined keys, and
    // no two live nodes hold the same direct key).
    Node* DirectNode(const RValue* key, uint32_t slot) const
    {
        if (slot < m_nodesMade) {
            Node* n = NodeAt(slot);
            if (n->entry.key.kind == VALUE_REAL && n->entry.key.v64 == key->v64) return n;
        }
        return slot < m_directCapacity ? At(m_direct[slot]) : nullptr;
    }
    // Whether key is a real that FindNode would look for in the hash index
    // alone: the map merged, or split with nothing direct and the key no
    // direct one (or other nodes that could match direct keys keeping the
    // direct index empty). Most keys that are not small whole numbers.
    bool IndexAloneAnswers(const RValue* key) const
    {
        uint32_t slot;
        return key->kind == VALUE_REAL && m_index &&
               (!m_split || (m_directCount == 0 && (m_matchableOthers != 0 || !DirectReal(key, &slot))));
    }
    bool DirectSlotOf(const Node* n, uint32_t ref, uint32_t* slot) const;
    bool PlaceNode(Node* n, uint32_t ref);
    uint32_t DirectRoomFor(uint32_t slot);
    void DirectGrow(uint32_t capacity);
    void Merge();
    void DirectDrop();
    uint32_t DirectCandidate(uint32_t best, const RValue* key, uint32_t hash, double real);

    Node* At(uint32_t ref) const { return ref ? NodeAt(ref - 1) : nullptr; }
    static int32_t SlabOf(uint32_t number)
    {
        using namespace dsmap_slabs;
        return number < kDoublingNodes
                   ? static_cast<int32_t>(std::bit_width(number / kFirstSlabNodes + 1)) - 1
                   : kDoublingSlabs + static_cast<int32_t>((number - kDoublingNodes) / kSlabMaxNodes);
    }
    Node* NodeAt(uint32_t number) const
    {
        return reinterpret_cast<Node*>(m_slabs[SlabOf(number)].base + uintptr_t{number} * sizeof(Node));
    }
    // The links of node ref (not 0).
    Link& LinkOf(uint32_t ref) const
    {
        const uint32_t number = ref - 1;
        return *reinterpret_cast<Link*>(m_slabs[SlabOf(number)].linkBase + uintptr_t{number} * sizeof(Link));
    }
    void IndexInsert(uint32_t ref) { IndexPlace(IndexSlot{ref, LinkOf(ref).hash}); }
    void IndexPlace(IndexSlot slot);
    void IndexRemove(uint32_t ref);
    void IndexBuild();
    void IndexBuildFilled();
    void IndexGrow();
    void IndexDrop();
    uint32_t IndexHome(uint32_t hash) const { return (hash * 0x9E3779B1u) >> m_indexShift; }

    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    // Null while the map is small (the list is then searched). Each bucket's
    // last node, and a bit per bucket that has one, so that the bucket before
    // an empty one is found a word at a time.
    uint32_t* m_lastOf = nullptr;
    uint64_t* m_filled = nullptr;
    int32_t m_mask = 0;
    int32_t m_count = 0;
    int32_t m_nonStringKeys = 0;
    int32_t m_markedValues = 0;  // a clear with none destroys nothing
    uint32_t m_nextOrder = 0;
    Slab* m_slabs = nullptr;
    int32_t m_slabCount = 0;
    uint32_t m_lastSlabUsed = 0;  // nodes handed out from the last slab
    uint32_t m_nodesMade = 0;  // nodes handed out from all slabs
    uint32_t m_linkedUpTo = 0;  // nodes below this number are in the walk order (or free)
    uint32_t m_freeNodes = 0;
    // Open addressing with linear probing over the nodes, built once the map
    // outgrows a few entries; null below that, when the chains are searched.
    IndexSlot* m_index = nullptr;
    uint32_t m_indexCapacity = 0;
    uint32_t m_indexShift = 32;
    int32_t m_indexed = 0;  // nodes in the hash index
    uint32_t* m_direct = nullptr;
    uint32_t m_directCapacity = 0;
    int32_t m_directCount = 0;
    // Hash-index nodes that could compare equal to a direct key; while any
    // exist, the direct index holds nothing.
    int32_t m_matchableOthers = 0;
    bool m_split = true;
    RValue* m_dense = nullptr;
    uint32_t m_denseCount = 0;
    uint32_t m_denseCapacity = 0;
    uint32_t m_denseBase = 0;
    FlatSlot* m_flat = nullptr;  // capacity a power of two, at most four fifths full
    uint32_t m_flatCapacity = 0;
    uint32_t m_flatFree = 0;  // every slot from here up is taken
    uint32_t m_flatPrime = 0;  // the largest below the capacity: homes lie below it
    uint64_t m_flatMagic = 0;  // 2^64 / m_flatPrime, rounded up
    uint64_t m_flatMul = 1;  // 1, or the mixing multiplier once a run grew long
    // VisitAndRelease left every node's key and value undefined.
    bool m_entriesReleased = false;
    // Between StartAbsentFill and EndAbsentFill: the index is made at the
    // end, and the first nodes' links at the end or with the bucket table.
    bool m_indexOwed = false;
    // The node the last look-up by the hash index found (its reference).
    mutable uint32_t m_lastFound = 0;
};

// The map pool, under the "DsMutex" (the callers hold it). A handle is
// valid when it is at least 0, below the pool's count and its slot is live.
// A new map in the first free slot (appending when none); its handle.
int32_t AllocMapSlot(int32_t buckets = kDsMapDefaultBuckets);
// The same for a map filled outside the pool (made with new), which becomes
// the slot's map.
int32_t AllocMapSlot(CDS_Map* filled);
// Null for an invalid handle, without an error.
CDS_Map* GetDsMap(int32_t handle);
// Null for an invalid handle, after "Data structure with index does not exist."
CDS_Map* DsMapFromHandle(int32_t handle);
// 0 <= handle < count (the slot may be free).
bool DsMapHandleInRange(int32_t handle);
int32_t DsMapPoolCount();
// Destroys the map at handle (its owned structures first) and frees the
// slot; nothing for an invalid handle or a free slot.
void DestroyDsMapSlot(int32_t handle);

// The "DsMutex" held for a scope (released also when an error unwinds).
class DsMutexHold {
public:
    __attribute__((always_inline)) DsMutexHold() : m_hold(DsMutex()) {}

private:
    DsLockHold m_hold;
};
