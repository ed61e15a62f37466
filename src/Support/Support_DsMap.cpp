// The script map: the walk-ordered list that scripts observe, the hash index
// that makes lookups independent of the bucket count, and the dense and flat
// forms that number-keyed maps take, with the operations over all of them.
#include "Support/Support_DsMap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "Base/Crc32.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Up to this many entries the list is searched and no hash index exists;
// the index costs more than it saves on the small maps that carry event
// data or decoded objects.
constexpr int32_t kIndexFrom = 8;
// Up to this many entries a new node finds its place by walking back from
// the tail, which stays in the cache; the bucket table (a 1 KB block for the
// default bucket count) would be most of a decoded object's memory.
constexpr int32_t kTableFrom = 32;

using dsmap_slabs::kDoublingNodes;
using dsmap_slabs::kDoublingSlabs;
using dsmap_slabs::kFirstSlabNodes;
using dsmap_slabs::kSlabMaxNodes;
using dsmap_slabs::SlabFirstNumber;

// A released dense block of at least kSpareFrom values (and at most
// kSpareMax) is kept for the next dense map that grows to within an eighth
// of it: a script that fills a large map and drops it again and again then
// grows each one without copying it or asking the heap. One block, the
// largest released, touched only under "DsMutex" (maps made outside it free
// and allocate as usual).
constexpr uint32_t kSpareFrom = 4096;
constexpr uint32_t kSpareMax = 1u << 20;
struct SpareDense {
    RValue* block = nullptr;
    uint32_t capacity = 0;
};
SpareDense g_spareDense;

// The spare block for a dense map that wants room for capacity values (its
// own capacity in *got); null when there is none that fits.
RValue* TakeSpareDense(uint32_t capacity, uint32_t* got)
{
    SpareDense& s = g_spareDense;
    if (!s.block || capacity > s.capacity || capacity < s.capacity / 8 || !DsMutex()->HeldByThisThread())
        return nullptr;
    RValue* const block = s.block;
    *got = s.capacity;
    s = SpareDense{};
    return block;
}

// Frees a dense block of capacity values, or keeps it as the spare.
void ReleaseDense(RValue* block, uint32_t capacity)
{
    SpareDense& s = g_spareDense;
    if (block && capacity >= kSpareFrom && capacity <= kSpareMax && capacity > s.capacity &&
        DsMutex()->HeldByThisThread()) {
        BR_FREE(s.block);
        s.block = block;
        s.capacity = capacity;
        return;
    }
    BR_FREE(block);
}

// Direct keys are reals that are exactly 0, 1, 2 ... below this.
constexpr double kDirectLimit = 2147483648.0;
// The direct index is at least this long, and otherwise at most four times
// its entries (keys that would stretch it further go to the hash index).
constexpr uint32_t kDirectMinCapacity = 64;

// The number a string key compares as against a number (strtod's reading);
// false for text that reads as none. Text whose first characters after white
// space cannot start a number is turned away without the conversion.
bool NumericText(const RValue* key, double* number)
{
    const char* text = key->pRefString && key->pRefString->text ? key->pRefString->text : "";
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char c = *p;
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N'))
        return false;
    // A letter starts a number only as "inf" or "nan" does, in either case:
    // keys such as "id" or "name" are turned away here too.
    const auto lower = [](char x) { return static_cast<char>(x | 0x20); };
    if (lower(c) == 'i' && !(lower(p[1]) == 'n' && lower(p[2]) == 'f')) return false;
    if (lower(c) == 'n' && !(lower(p[1]) == 'a' && lower(p[2]) == 'n')) return false;
    bool failed = false;
    *number = StringToReal(text, false, &failed);
    return !failed;
}

// Whether a stored key could compare equal to some direct key while the
// precision is below 1: numbers within 1 of the direct range, the integer
// kinds, unset (whose comparison raises), and text that reads as such a number.
bool CouldMatchDirect(const RValue* key)
{
    switch (key->Kind()) {
    case VALUE_REAL: return key->val > -1.0 && key->val < kDirectLimit;
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_UNSET: return true;
    case VALUE_STRING: {
        double number;
        return NumericText(key, &number) && number > -1.0 && number < kDirectLimit;
    }
    default: return false;
    }
}

// How a key that is no whole real stands against maps whose keys are all
// whole reals (the dense and flat forms), while the precision is below 1:
// only the whole numbers next to its number can equal it. General: only the
// general search can tell (a precision of 1 or more, unset, an int32 that a
// float does not hold exactly, or int32Exact false: stored keys a float may
// round).
enum class WholeMatch { Number, None, General };
WholeMatch NumberAgainstWholeKeys(const RValue* key, bool int32Exact, double* number)
{
    if (!(g_DsPrecision < 1.0)) return WholeMatch::General;
    switch (key->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: *number = key->val; return WholeMatch::Number;
    case VALUE_INT64: *number = static_cast<double>(key->v64); return WholeMatch::Number;
    case VALUE_INT32:
        // Compared as floats, which are exact for both only below 2^24.
        if (key->v32 > -(1 << 24) && key->v32 < (1 << 24) && int32Exact) {
            *number = key->v32;
            return WholeMatch::Number;
        }
        return WholeMatch::General;
    case VALUE_STRING: return NumericText(key, number) ? WholeMatch::Number : WholeMatch::None;
    case VALUE_UNSET: return WholeMatch::General;
    default: return WholeMatch::None;
    }
}

int32_t ClampMapBuckets(int32_t n)
{
    if (n < 1) return kDsMapDefaultBuckets;
    return n > kDsMapMaxBuckets ? kDsMapMaxBuckets : n;
}

// The bucket of a hash is hash AND (buckets - 1), also for counts that are
// not powers of two (which then use only some buckets).

// The map's slot: the one it was given at creation, else found by a scan
// (maps that other code put into the pool); -1 for a map outside the pool.
int32_t MapHandleOf(const CDS_Map* m)
{
    if (g_DsMapPool.Find(m->m_handle) == m) return m->m_handle;
    CDS_Map* const* slots = g_DsMapPool.Slots();
    for (int32_t h = 0; h < g_DsMapPool.Count(); ++h)
        if (slots[h] == m) return h;
    return -1;
}

// Keys that the comparison would call equal without looking further: the same
// string record, or the same real (not a NaN, which equals nothing).
inline bool SameKey(const RValue* stored, const RValue* key)
{
    if (stored->kind != key->kind || stored->v64 != key->v64) return false;
    return stored->kind == VALUE_STRING || (stored->kind == VALUE_REAL && key->val == key->val);
}

// The checksum of 8 bytes eight table look-ups at a time (slicing by 8): the
// same value as the byte-wise checksum that number keys have always hashed
// by, at a third of its work.
struct Crc8Tables {
    uint32_t t[8][256];
};

constexpr Crc8Tables MakeCrc8Tables()
{
    Crc8Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
        tables.t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables.t[k][i] = (tables.t[k - 1][i] >> 8) ^ tables.t[0][tables.t[k - 1][i] & 0xFF];
    return tables;
}
constexpr Crc8Tables kCrc8 = MakeCrc8Tables();

// The first four table look-ups of a value whose low four bytes are zero,
// as those of whole numbers below 2^21 are.
constexpr uint32_t kCrc8ZeroLow = kCrc8.t[7][0xFF] ^ kCrc8.t[6][0xFF] ^ kCrc8.t[5][0xFF] ^ kCrc8.t[4][0xFF];

inline uint32_t Crc32Of8(const void* bytes)
{
    unsigned char b[8];
    memcpy(b, bytes, 8);
    if ((b[0] | b[1] | b[2] | b[3]) == 0)
        return kCrc8ZeroLow ^ kCrc8.t[3][b[4]] ^ kCrc8.t[2][b[5]] ^ kCrc8.t[1][b[6]] ^ kCrc8.t[0][b[7]];
    const uint32_t lo = (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24) ^ 0xFFFFFFFFu;
    return kCrc8.t[7][lo & 0xFF] ^ kCrc8.t[6][(lo >> 8) & 0xFF] ^ kCrc8.t[5][(lo >> 16) & 0xFF] ^ kCrc8.t[4][lo >> 24] ^
           kCrc8.t[3][b[4]] ^ kCrc8.t[2][b[5]] ^ kCrc8.t[1][b[6]] ^ kCrc8.t[0][b[7]];
}

// The checksum Crc32String gives a key's text (up to its first zero byte),
// taken eight, then four, then the last one to three bytes at a time while
// the recorded length allows and no zero byte is among them.
__attribute__((always_inline)) inline uint32_t TextHash(const RefString* s)
{
    if (!s || !s->text) return Crc32String(nullptr);
    const auto* p = reinterpret_cast<const unsigned char*>(s->text);
    size_t n = s->length > 0 ? static_cast<size_t>(s->length) : 0;
    const auto& t = kCrc8.t;
    uint32_t c = 0xFFFFFFFFu;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) break;
        const uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
            t[1][p[6]] ^ t[0][p[7]];
    }
    if (n >= 4 && n < 8 && p[0] && p[1] && p[2] && p[3]) {
        const uint32_t x = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
        c = t[3][x & 0xFF] ^ t[2][(x >> 8) & 0xFF] ^ t[1][(x >> 16) & 0xFF] ^ t[0][x >> 24];
        p += 4;
        n -= 4;
    }
    if (n == 3 && p[0] && p[1] && p[2]) {
        const uint32_t x = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
        c = (c >> 24) ^ t[2][x & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][(x >> 16) & 0xFF];
        p += 3;
    } else if (n == 2 && p[0] && p[1]) {
        const uint32_t x = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8);
        c = (c >> 16) ^ t[1][x & 0xFF] ^ t[0][(x >> 8) & 0xFF];
        p += 2;
    }
    // The rest one byte at a time: a single last byte, or text that a zero
    // byte cut short or that runs past the recorded length.
    for (; *p; ++p) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    return c;
}

// A copy into a node slot that holds nothing yet.
inline void CopyIntoEmpty(RValue* slot, const RValue* value)
{
    if (IsRefKind(value->kind)) {
        AssignValue(slot, value);
        return;
    }
    *slot = *value;
}

} // namespace

uint32_t CDS_Map::KeyHash(const RValue* key)
{
    switch (key->Kind()) {
    case VALUE_STRING: return TextHash(key->pRefString);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
    case VALUE_REAL: return Crc32Of8(&key->v64);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    case VALUE_INT32: {
        const double d = key->v32;
        return Crc32Of8(&d);
    }
    case VALUE_INT64: {
        const double d = static_cast<double>(key->v64);
        return Crc32Of8(&d);
    }
    case VALUE_BOOL: return Crc32Of8(&key->val);
    default: {
        const double d = ValueToReal(key);
        return Crc32Of8(&d);
    }
    }
}

uint32_t CDS_Map::RealHash(const RValue* key) { return Crc32Of8(&key->v64); }

CDS_Map::CDS_Map(int32_t buckets)
{
    const int32_t n = ClampMapBuckets(buckets);
    m_mask = n - 1;
}

CDS_Map::~CDS_Map()
{
    Clear();
    FreeAll();
    DsDetachProxy(&m_proxy);
}

// ---------------------------------------------------------------- index

// At most four fifths full: slots carry their hash, so a longer probe mostly
// stays within the line it started in, and a smaller index leaves more of the
// cache to the nodes.
static bool IndexOverFull(uint64_t indexed, uint32_t capacity) { return indexed * 5 > uint64_t{capacity} * 4; }

// Room for m_indexed nodes; the old index's slots are moved over (they hold
// the hashes, so no node is touched).
void CDS_Map::IndexGrow()
{
    uint32_t capacity = 32;
    while (IndexOverFull(static_cast<uint32_t>(m_indexed), capacity)) capacity <<= 1;
    if (m_index && capacity <= m_indexCapacity) return;
    IndexSlot* old = m_index;
    const uint32_t oldCapacity = m_indexCapacity;
    m_index = static_cast<IndexSlot*>(BR_ALLOC(sizeof(IndexSlot) * capacity));
    m_indexCapacity = capacity;
    m_indexShift = 32 - static_cast<uint32_t>(__builtin_ctz(capacity));
    if (!old) return;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].node) IndexPlace(IndexSlot{old[i].node & kRefBits, old[i].hash});  // marks anew
    BR_FREE(old);
}

// The indexes of a map that has just outgrown the list search.
void CDS_Map::IndexBuild()
{
    Settle();
    m_indexed = 0;
    IndexGrow();
    for (uint32_t r = m_head; r;) {
        if (PlaceNode(At(r), r)) return;  // merged: every node is in the index
        r = LinkOf(r).next;
    }
}

// IndexBuild for a map that only appended (every node made is live), sized
// for all its nodes at once and filled in the order they were made: once the
// index outgrows the caches each placement waits for its slot's line, so
// the slots of the nodes a few places on are asked for ahead.
void CDS_Map::IndexBuildFilled()
{
    if (m_freeNodes || m_nodesMade != static_cast<uint32_t>(m_count)) {
        IndexBuild();
        return;
    }
    Settle();
    m_indexed = m_count;
    IndexGrow();
    m_indexed = 0;
    constexpr uint32_t kAhead = 16;
    for (uint32_t r = 1; r <= m_nodesMade; ++r) {
        if (r + kAhead <= m_nodesMade) __builtin_prefetch(&m_index[IndexHome(LinkOf(r + kAhead).hash)], 1);
        if (PlaceNode(At(r), r)) return;  // merged: every node is in the index
    }
}

// Into the direct index or the hash index. True when the map merged its
// indexes on the way (the hash index then holds every node of the list).
bool CDS_Map::PlaceNode(Node* n, uint32_t ref)
{
    if (m_split) {
        uint32_t slot;
        if (DirectKey(&n->entry.key, &slot) && m_matchableOthers == 0) {
            if (slot < DirectRoomFor(slot) && !m_direct[slot]) {
                m_direct[slot] = ref;
                ++m_directCount;
                return false;
            }
        }
        if (CouldMatchDirect(&n->entry.key)) {
            if (m_directCount > 0) {
                Merge();
                return true;
            }
            ++m_matchableOthers;
        }
    }
    ++m_indexed;
    if (IndexOverFull(static_cast<uint32_t>(m_indexed), m_indexCapacity)) IndexGrow();
    IndexInsert(ref);
    return false;
}

// The direct index's length once it has room for slot where its limit allows.
uint32_t CDS_Map::DirectRoomFor(uint32_t slot)
{
    if (slot >= m_directCapacity) {
        const uint32_t want = std::max(kDirectMinCapacity, std::bit_ceil(slot + 1));
        const uint64_t allowed = std::max<uint64_t>(kDirectMinCapacity, 4 * (static_cast<uint64_t>(m_directCount) + 1));
        if (want <= allowed) DirectGrow(want);
    }
    return m_directCapacity;
}

void CDS_Map::DirectGrow(uint32_t capacity)
{
    m_direct = static_cast<uint32_t*>(BR_REALLOC(m_direct, sizeof(uint32_t) * static_cast<uint64_t>(capacity)));
    memset(m_direct + m_directCapacity, 0, sizeof(uint32_t) * (capacity - m_directCapacity));
    m_directCapacity = capacity;
}

void CDS_Map::DirectDrop()
{
    BR_FREE(m_direct);
    m_direct = nullptr;
    m_directCapacity = 0;
    m_directCount = 0;
    m_matchableOthers = 0;
    m_split = true;
}

// Every node into the hash index, for the rest of the map's life (until a
// clear): lookups then compare as the plain hash search does.
void CDS_Map::Merge()
{
    Settle();
    DirectDrop();
    m_split = false;
    IndexDrop();
    m_indexed = m_count;
    IndexGrow();
    for (uint32_t r = m_head; r; r = LinkOf(r).next) IndexInsert(r);
}

bool CDS_Map::DirectSlotOf(const Node* n, uint32_t ref, uint32_t* slot) const
{
    return m_direct && DirectKey(&n->entry.key, slot) && *slot < m_directCapacity && m_direct[*slot] == ref;
}

void CDS_Map::IndexDrop()
{
    BR_FREE(m_index);
    m_index = nullptr;
    m_indexCapacity = 0;
    m_indexShift = 32;
    m_indexed = 0;
}

void CDS_Map::IndexPlace(IndexSlot slot)
{
    const uint32_t mask = m_indexCapacity - 1;
    uint32_t i = IndexHome(slot.hash);
    // Slots of one hash share their home, so the run up to the free slot
    // holds every other slot of this one's.
    for (; m_index[i].node; i = (i + 1) & mask) {
        if (m_index[i].hash == slot.hash) {
            m_index[i].node |= kSharedHash;
            slot.node |= kSharedHash;
        }
    }
    m_index[i] = slot;
}

// Backward-shift deletion keeps every probe run unbroken without tombstones.
void CDS_Map::IndexRemove(uint32_t ref)
{
    const uint32_t mask = m_indexCapacity - 1;
    uint32_t i = IndexHome(LinkOf(ref).hash);
    while ((m_index[i].node & kRefBits) != ref) i = (i + 1) & mask;
    uint32_t hole = i;
    for (uint32_t j = (hole + 1) & mask; m_index[j].node; j = (j + 1) & mask) {
        const uint32_t home = IndexHome(m_index[j].hash);
        // Move j into the hole unless its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_index[hole] = m_index[j];
            hole = j;
        }
    }
    m_index[hole] = IndexSlot{0, 0};
}

// The first node in walk order whose hash and key match (nodes of one hash
// share a bucket, so this is the first in its bucket's insertion order).
uint32_t CDS_Map::FindNode(KeyRef& ref)
{
    const RValue* key = ref.key;
    if (IndexAloneAnswers(key)) {
        ref.hash = Crc32Of8(&key->v64);  // KeyHash of a real
        ref.hashed = true;
        return FindInIndex(key, ref.hash);
    }
    const double eps = g_DsPrecision;
    // Nodes whose links wait have their hash and order already, except
    // direct keys' hashes, which only DirectCandidate reads.
    if (!m_index) {
        Settle();
        const uint32_t hash = ref.Hash();
        for (uint32_t r = m_head; r; r = LinkOf(r).next) {
            const RValue* k = &At(r)->entry.key;
            if (LinkOf(r).hash == hash && (SameKey(k, key) || CompareValues(k, key, eps) == 0)) return r;
        }
        return 0;
    }
    if (!m_split) return FindInIndex(key, ref.Hash());
    // Direct keys differ by at least 1, so below a precision of 1 none of
    // them compares equal to another.
    if (m_directCount > 0 && !(eps < 1.0)) {
        Merge();
        return FindInIndex(key, ref.Hash());
    }
    uint32_t slot;
    if (m_matchableOthers == 0 && DirectKey(key, &slot)) return slot < m_directCapacity ? m_direct[slot] : 0;
    const uint32_t best = FindInIndex(key, ref.Hash());
    if (m_directCount == 0) return best;
    // A key of another form may still equal a direct key: only the whole
    // numbers next to its value can (the precision is below 1).
    switch (key->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return DirectCandidate(best, key, ref.Hash(), key->val);
    case VALUE_INT64: return DirectCandidate(best, key, ref.Hash(), static_cast<double>(key->v64));
    case VALUE_INT32:
        // Compared as floats, which are exact for both only below 2^24.
        if (key->v32 > -(1 << 24) && key->v32 < (1 << 24) && m_directCapacity <= (1u << 24))
            return DirectCandidate(best, key, ref.Hash(), key->v32);
        break;
    case VALUE_STRING: {
        double number;
        return NumericText(key, &number) ? DirectCandidate(best, key, ref.Hash(), number) : best;
    }
    case VALUE_UNSET: break;
    default: return best;
    }
    Merge();
    return FindInIndex(key, ref.Hash());
}

uint32_t CDS_Map::DirectCandidate(uint32_t best, const RValue* key, uint32_t hash, double real)
{
    Settle();  // the hashes of direct keys whose links wait
    const double eps = DsPrecision();
    const double below = std::floor(real), above = std::ceil(real);
    for (double c : {below, above}) {
        if (!(c >= 0.0 && c < static_cast<double>(m_directCapacity))) continue;
        const uint32_t r = m_direct[static_cast<uint32_t>(c)];
        if (!r) continue;
        const RValue* k = &At(r)->entry.key;
        if (LinkOf(r).hash == hash && (!best || LinkOf(r).order < LinkOf(best).order) &&
            (SameKey(k, key) || CompareValues(k, key, eps) == 0))
            best = r;
    }
    return best;
}

uint32_t CDS_Map::FindInIndex(const RValue* key, uint32_t hash) const
{
    const uint32_t mask = m_indexCapacity - 1;
    for (uint32_t i = IndexHome(hash);; i = (i + 1) & mask) {
        const IndexSlot s = m_index[i];
        if (!s.node) return 0;
        if (s.hash != hash) continue;
        if (s.node & kSharedHash) return FindInSharedRun(key, hash, i);
        // The only node of this hash, so no earlier one can match.
        const RValue* k = &NodeAt(s.node - 1)->entry.key;
        if (!SameKey(k, key) && CompareValues(k, key, g_DsPrecision) != 0) return 0;
        AskAheadAfter(s.node);
        return s.node;
    }
}

bool CDS_Map::FindTextIndexed(const RValue* key, const RValue** value) const
{
    const RefString* const text = key->pRefString;
    if (!m_index || !text || !text->text) return false;
    // Only text that can read as a number may equal a direct key, and such
    // text starts with white space, a digit, a sign, a point, "inf" or "nan":
    // all below 'A' but the last two.
    const unsigned char first = static_cast<unsigned char>(text->text[0]);
    if (m_split && m_directCount != 0 && (first < 'A' || (first | 0x20) == 'i' || (first | 0x20) == 'n'))
        return false;
    return ProbeIndex(TextHash(text), value, [text](const RValue& stored) {
        if (stored.Kind() != VALUE_STRING) return KeyMatch::Unsure;
        const RefString* const other = stored.pRefString;
        if (other == text) return KeyMatch::Same;
        if (!other || !other->text) return KeyMatch::Unsure;
        // Texts compare as strcmp does, as the comparison of two keys.
        return strcmp(other->text, text->text) == 0 ? KeyMatch::Same : KeyMatch::Other;
    });
}

// A loop that reads a map's keys in the order they were set finds node after
// node: its next reads' index slots are asked for a few nodes ahead, so that
// they do not wait one after the other. Look-ups in any other order ask for
// nothing.
void CDS_Map::AskAheadAfter(uint32_t ref) const
{
    constexpr uint32_t kAhead = 4;
    const uint32_t last = m_lastFound;
    m_lastFound = ref;
    if (ref != last + 1 || ref + kAhead > m_nodesMade) return;
    __builtin_prefetch(&m_index[IndexHome(LinkOf(ref + kAhead).hash)]);
}

// from: the run's first slot of the hash. Several nodes may share it; the
// rest of the run is looked at so that the earliest in its chain wins, as a
// chain search would find it.
uint32_t CDS_Map::FindInSharedRun(const RValue* key, uint32_t hash, uint32_t from) const
{
    const double eps = g_DsPrecision;
    const uint32_t mask = m_indexCapacity - 1;
    uint32_t best = 0;
    for (uint32_t i = from; m_index[i].node; i = (i + 1) & mask) {
        if (m_index[i].hash != hash) continue;
        const uint32_t r = m_index[i].node & kRefBits;
        if (best && LinkOf(best).order < LinkOf(r).order) continue;
        const RValue* k = &At(r)->entry.key;
        if (SameKey(k, key) || CompareValues(k, key, eps) == 0) best = r;
    }
    return best;
}

// ---------------------------------------------------------------- chains

CDS_Map::Node* CDS_Map::NewNode(uint32_t* ref)
{
    if (const uint32_t r = m_freeNodes) {
        m_freeNodes = LinkOf(r).next;
        *ref = r;
        return At(r);
    }
    if (m_slabCount == 0 || m_lastSlabUsed == m_slabs[m_slabCount - 1].size) AddSlab();
    *ref = ++m_nodesMade;
    return &m_slabs[m_slabCount - 1].nodes[m_lastSlabUsed++];
}

constexpr uint64_t kAlignedSlabBytes = 64 * 1024;

void CDS_Map::AddSlab()
{
    const uint32_t size =
        m_slabCount == 0 ? kFirstSlabNodes : std::min<uint32_t>(m_slabs[m_slabCount - 1].size * 2, kSlabMaxNodes);
    m_slabs = static_cast<Slab*>(BR_REALLOC(m_slabs, sizeof(Slab) * static_cast<uint64_t>(m_slabCount + 1)));
    // A large slab puts two nodes to a cache line, never one across two;
    // small ones (most maps) come from the pools, which are quicker.
    const uint64_t bytes = (sizeof(Node) + sizeof(Link)) * uint64_t{size};
    void* block = bytes >= kAlignedSlabBytes ? MemoryManager::AllocAligned(bytes, 64, __FILE__, __LINE__, false) : nullptr;
    if (!block) block = BR_ALLOC_NOCLEAR(bytes);  // which reports a failure
    Node* nodes = static_cast<Node*>(block);
    const uintptr_t first = SlabFirstNumber(m_slabCount);
    const uintptr_t base = reinterpret_cast<uintptr_t>(nodes) - first * sizeof(Node);
    const uintptr_t linkBase = reinterpret_cast<uintptr_t>(nodes + size) - first * sizeof(Link);
    m_slabs[m_slabCount++] = Slab{nodes, base, linkBase, size};
    m_lastSlabUsed = 0;
}

// The node's values are released already; it waits on the free list.
void CDS_Map::FreeNode(Node* n, uint32_t ref)
{
    SetUndefined(&n->entry.key);
    SetUndefined(&n->entry.value);
    LinkOf(ref).next = m_freeNodes;
    m_freeNodes = ref;
}

// Orders only rank nodes of one chain: on wrapping they are dealt out again
// in walk order.
void CDS_Map::RenumberOrders()
{
    m_nextOrder = 0;
    for (uint32_t r = m_head; r; r = LinkOf(r).next) LinkOf(r).order = m_nextOrder++;
}

void CDS_Map::TableBuild()
{
    const uint64_t buckets = static_cast<uint64_t>(m_mask) + 1;
    m_lastOf = static_cast<uint32_t*>(BR_ALLOC(sizeof(uint32_t) * buckets));
    m_filled = static_cast<uint64_t*>(BR_ALLOC(sizeof(uint64_t) * ((buckets + 63) / 64)));
    for (uint32_t r = m_head; r; r = LinkOf(r).next) {
        const uint32_t b = BucketOf(r);
        m_lastOf[b] = r;
        m_filled[b / 64] |= uint64_t{1} << (b % 64);
    }
}

void CDS_Map::TableDrop()
{
    BR_FREE(m_lastOf);
    BR_FREE(m_filled);
    m_lastOf = nullptr;
    m_filled = nullptr;
}

uint32_t CDS_Map::InsertionPoint(uint32_t b) const
{
    if (!m_lastOf) {
        uint32_t after = m_tail;
        while (after && BucketOf(after) > b) after = LinkOf(after).prev;
        return after;
    }
    if (m_lastOf[b]) return m_lastOf[b];
    // The last node of the nearest filled bucket below b.
    int64_t w = b / 64;
    uint64_t bits = m_filled[w] & ((uint64_t{1} << (b % 64)) - 1);
    while (!bits) {
        if (--w < 0) return 0;
        bits = m_filled[w];
    }
    return m_lastOf[w * 64 + 63 - __builtin_clzll(bits)];
}

CDS_Map::Node* CDS_Map::Append(uint32_t hash, const RValue* key, const RValue* value, const uint32_t* directSlot)
{
    // A real key and a plain value into a fresh node of an indexed map
    // without a proxy: its link into the walk order waits, as those of
    // AppendDirect do, so that a large fill touches no older node.
    if (key->kind == VALUE_REAL && PlainValue(value) && m_lastOf && !m_proxy && !m_freeNodes &&
        m_nextOrder != UINT32_MAX && !m_indexOwed) {
        if (m_slabCount == 0 || m_lastSlabUsed == m_slabs[m_slabCount - 1].size) AddSlab();
        Node* const n = &m_slabs[m_slabCount - 1].nodes[m_lastSlabUsed++];
        const uint32_t ref = ++m_nodesMade;
        LinkOf(ref) = Link{0, 0, hash, m_nextOrder++};
        n->entry.key = *key;
        n->entry.value = *value;
        ++m_count;
        ++m_nonStringKeys;
        if (directSlot && *directSlot < m_directCapacity) {
            m_direct[*directSlot] = ref;
            ++m_directCount;
        } else {
            PlaceNode(n, ref);
        }
        return n;
    }
    Settle();
    if (m_nextOrder == UINT32_MAX) RenumberOrders();
    uint32_t ref;
    Node* n = NewNode(&ref);
    m_linkedUpTo = m_nodesMade;
    LinkOf(ref) = Link{0, 0, hash, m_nextOrder++};
    SetUndefined(&n->entry.key);
    SetUndefined(&n->entry.value);
    if (!m_proxy && !IsObjectKind(key->kind) && !IsObjectKind(value->kind)) {
        CopyIntoEmpty(&n->entry.key, key);
        CopyIntoEmpty(&n->entry.value, value);
    } else {
        AttachProxyFor(key, value);
        DsStoreScope scope(m_proxy);
        AssignValue(&n->entry.key, key);
        AssignValue(&n->entry.value, value);
    }
    // A fill links its first nodes at once when the bucket table is made,
    // and the nodes after them as they come.
    if (!m_indexOwed || m_lastOf) LinkAtBucketEnd(ref);
    ++m_count;
    NoteEntry(n, 1);
    if (directSlot && *directSlot < m_directCapacity) {
        m_direct[*directSlot] = ref;
        ++m_directCount;
    } else if (m_index) {
        PlaceNode(n, ref);
    } else if (m_count > kIndexFrom && !m_indexOwed) {
        IndexBuild();
    }
    if (!m_lastOf && m_count > kTableFrom && (m_index || m_indexOwed)) {
        if (m_indexOwed) LinkFilled();
        TableBuild();
    }
    return n;
}

bool CDS_Map::StartAbsentFill()
{
    if (m_count != 0 || m_nodesMade != 0 || m_denseCount != 0 || m_flat || m_index || m_proxy) return false;
    m_indexOwed = true;
    return true;
}

void CDS_Map::AppendAbsent(const RValue* key, const RValue* value)
{
    KeyRef ref{key};
    Append(ref.Hash(), key, value);
}

void CDS_Map::EndAbsentFill()
{
    if (!m_lastOf) LinkFilled();
    m_indexOwed = false;
    if (m_count > kIndexFrom) IndexBuildFilled();
}

// Links the nodes of an absent fill, numbered 1 .. m_nodesMade in insertion
// order and at most kTableFrom + 1, into the list (empty before the fill)
// where linking each as it came would have put it: by bucket, each bucket's
// in insertion order. A sort of a few numbers in place of a walk of the list
// for each node.
void CDS_Map::LinkFilled()
{
    constexpr uint32_t kMost = kTableFrom + 1;
    const uint32_t count = m_nodesMade;
    if (count > kMost) {
        for (uint32_t r = 1; r <= count; ++r) LinkAtBucketEnd(r);
        return;
    }
    // By bucket, then number: the nodes come in number order, so each moves
    // only past later-numbered nodes of higher buckets.
    uint64_t keys[kMost];
    for (uint32_t r = 1; r <= count; ++r) {
        const uint64_t key = uint64_t{BucketOf(r)} << 32 | r;
        uint32_t i = r - 1;
        for (; i > 0 && keys[i - 1] > key; --i) keys[i] = keys[i - 1];
        keys[i] = key;
    }
    uint32_t prev = 0;
    uint32_t* link = &m_head;  // where the next node's number goes
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = static_cast<uint32_t>(keys[i]);
        LinkOf(r).prev = prev;
        *link = r;
        link = &LinkOf(r).next;
        prev = r;
    }
    *link = 0;
    m_tail = prev;
}

// Append for a key the direct index answers for and that it lacks. The common
// case (a value that holds nothing, room in the direct index, no free node,
// no proxy) is written out: key and value are copied as bits into the next
// fresh node, which joins the walk order when the map is next settled; of the
// kind counts only that of non-string keys changes.
void CDS_Map::AppendDirect(const RValue* key, const RValue* value, uint32_t slot)
{
    if (m_proxy || !PlainValue(value) || !m_lastOf || m_freeNodes || m_nextOrder == UINT32_MAX ||
        (slot >= m_directCapacity && slot >= DirectRoomFor(slot))) {
        Append(Crc32Of8(&key->v64), key, value, &slot);
        return;
    }
    if (m_slabCount == 0 || m_lastSlabUsed == m_slabs[m_slabCount - 1].size) AddSlab();
    Node* const n = &m_slabs[m_slabCount - 1].nodes[m_lastSlabUsed++];
    const uint32_t ref = ++m_nodesMade;
    LinkOf(ref).order = m_nextOrder++;
    n->entry.key = *key;
    n->entry.value = *value;
    ++m_count;
    ++m_nonStringKeys;
    m_direct[slot] = ref;
    ++m_directCount;
}

void CDS_Map::SettleSlow()
{
    if (m_denseCount != 0)
        Undense();
    else if (m_flat)
        Unflat();
    if (m_linkedUpTo != m_nodesMade) LinkPending();
}

// Fresh nodes are numbered in the order they were made, so linking them by
// number links them in insertion order. Every waiting node got its order
// when it was appended; its hash is computed here (direct keys were stored
// without one), from its key as it now is: one that took another form in
// its place (int64 for the real) was found by that same hash. Many are linked bucket by bucket, each
// bucket's in number order after its last node, which is where linking them
// one at a time would put them, touching each older node at most once.
void CDS_Map::LinkPending()
{
    const uint32_t first = m_linkedUpTo;
    const uint32_t count = m_nodesMade - first;
    m_linkedUpTo = m_nodesMade;
    const uint32_t buckets = static_cast<uint32_t>(m_mask) + 1;
    if (count < 64 || !m_lastOf) {
        for (uint32_t r = first + 1; r <= m_nodesMade; ++r) {
            LinkOf(r).hash = KeyHash(&At(r)->entry.key);
            LinkAtBucketEnd(r);
        }
        return;
    }
    // A counting sort of the waiting nodes by bucket: at[b] .. at[b + 1] of
    // sorted hold bucket b's references in number order.
    uint32_t* const at = static_cast<uint32_t*>(BR_ALLOC(sizeof(uint32_t) * (uint64_t{buckets} + 1)));
    uint32_t* const sorted = static_cast<uint32_t*>(BR_ALLOC_NOCLEAR(sizeof(uint32_t) * uint64_t{count}));
    for (uint32_t r = first + 1; r <= m_nodesMade; ++r) {
        LinkOf(r).hash = KeyHash(&At(r)->entry.key);
        ++at[BucketOf(r) + 1];
    }
    for (uint32_t b = 0; b < buckets; ++b) at[b + 1] += at[b];
    for (uint32_t r = first + 1; r <= m_nodesMade; ++r) sorted[at[BucketOf(r)]++] = r;
    // at[b] is now where bucket b's run ends.
    uint32_t begin = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        const uint32_t end = at[b];
        if (begin == end) continue;
        const uint32_t afterRef = InsertionPoint(b);
        const uint32_t nextRef = afterRef ? LinkOf(afterRef).next : m_head;
        uint32_t prev = afterRef;
        for (uint32_t i = begin; i < end; ++i) {
            const uint32_t r = sorted[i];
            LinkOf(r).prev = prev;
            (prev ? LinkOf(prev).next : m_head) = r;
            prev = r;
        }
        LinkOf(prev).next = nextRef;
        (nextRef ? LinkOf(nextRef).prev : m_tail) = prev;
        m_lastOf[b] = prev;
        m_filled[b / 64] |= uint64_t{1} << (b % 64);
        begin = end;
    }
    BR_FREE(sorted);
    BR_FREE(at);
}

void CDS_Map::LinkAtBucketEnd(uint32_t ref)
{
    const uint32_t b = BucketOf(ref);
    const uint32_t afterRef = InsertionPoint(b);
    Link& l = LinkOf(ref);
    l.prev = afterRef;
    l.next = afterRef ? LinkOf(afterRef).next : m_head;
    (l.next ? LinkOf(l.next).prev : m_tail) = ref;
    (afterRef ? LinkOf(afterRef).next : m_head) = ref;
    if (m_lastOf) {
        m_lastOf[b] = ref;
        m_filled[b / 64] |= uint64_t{1} << (b % 64);
    }
}

void CDS_Map::NoteEntry(const Node* n, int32_t delta)
{
    if (n->entry.key.Kind() != VALUE_STRING) m_nonStringKeys += delta;
    if (n->entry.value.kind & DS_MARKS) m_markedValues += delta;
}

void CDS_Map::Unlink(Node* n, uint32_t ref)
{
    Settle();
    uint32_t slot;
    if (DirectSlotOf(n, ref, &slot)) {
        m_direct[slot] = 0;
        --m_directCount;
    } else if (m_index) {
        IndexRemove(ref);
        --m_indexed;
        if (m_split && CouldMatchDirect(&n->entry.key)) --m_matchableOthers;
    }
    const Link l = LinkOf(ref);
    if (m_lastOf) {
        const uint32_t b = BucketOf(ref);
        if (m_lastOf[b] == ref) {
            m_lastOf[b] = l.prev && BucketOf(l.prev) == b ? l.prev : 0;
            if (!m_lastOf[b]) m_filled[b / 64] &= ~(uint64_t{1} << (b % 64));
        }
    }
    (l.prev ? LinkOf(l.prev).next : m_head) = l.next;
    (l.next ? LinkOf(l.next).prev : m_tail) = l.prev;
    NoteEntry(n, -1);
    --m_count;
}

// The walk compares keys only (no hashes), so a key of another kind that
// compares equal is found too. When the key and every stored key are strings,
// equal keys have equal hashes and the hashed search finds the same node.
uint32_t CDS_Map::FindNodeByWalk(const RValue* key)
{
    Settle();
    if (key->Kind() == VALUE_STRING && m_nonStringKeys == 0) {
        KeyRef ref{key};
        return FindNode(ref);
    }
    const double eps = DsPrecision();
    for (uint32_t r = m_head; r; r = LinkOf(r).next) {
        RValue k = At(r)->entry.key;
        k.kind &= KIND_MASK;
        if (CompareValues(&k, key, eps) == 0) return r;
    }
    return 0;
}

void CDS_Map::AttachProxyFor(const RValue* key, const RValue* value)
{
    Settle();  // nodes wait unlinked only in a map without a proxy
    DsAttachProxyFor(&m_proxy, DsType::Map, this, key);
    DsAttachProxyFor(&m_proxy, DsType::Map, this, value);
}

// ---------------------------------------------------------------- dense form

// Doubling; the new room is written before it is read, so it is not cleared.
void CDS_Map::DenseGrow()
{
    uint32_t capacity = m_denseCapacity ? m_denseCapacity * 2 : 16;
    RValue* grown = capacity >= kSpareFrom ? TakeSpareDense(capacity, &capacity) : nullptr;
    if (!grown) grown = static_cast<RValue*>(BR_ALLOC_NOCLEAR(sizeof(RValue) * static_cast<uint64_t>(capacity)));
    if (m_dense) memcpy(grown, m_dense, sizeof(RValue) * static_cast<uint64_t>(m_denseCount));
    ReleaseDense(m_dense, m_denseCapacity);
    m_dense = grown;
    m_denseCapacity = capacity;
    m_linkedUpTo = kDenseMark;
}

// Lookups of keys that are not 0, 1, 2 ... as reals, answered as the split
// map's search answers them with nothing in its hash index: only the whole
// numbers next to the key's value can equal it (the precision is below 1).
RValue* CDS_Map::DenseFindOther(const RValue* key)
{
    double number;
    switch (NumberAgainstWholeKeys(key, uint64_t{m_denseBase} + m_denseCount <= (1u << 24), &number)) {
    case WholeMatch::Number: return DenseCandidate(key, KeyHash(key), number);
    case WholeMatch::None: return nullptr;
    case WholeMatch::General: break;
    }
    Undense();
    CDS_MapEntry* e = FindSlow(key);
    return e ? &e->value : nullptr;
}

RValue* CDS_Map::DenseCandidate(const RValue* key, uint32_t hash, double real) const
{
    const double eps = DsPrecision();
    for (const double c : {std::floor(real), std::ceil(real)}) {
        if (!(c >= static_cast<double>(m_denseBase) && c < static_cast<double>(m_denseBase) + m_denseCount)) continue;
        // The stored key is +0 where c is -0.
        const uint32_t slot = static_cast<uint32_t>(c);
        RValue stored;
        SetReal(&stored, slot);
        if (Crc32Of8(&stored.v64) == hash && (SameKey(&stored, key) || CompareValues(&stored, key, eps) == 0))
            return &m_dense[slot - m_denseBase];
    }
    return nullptr;
}

CDS_Map::DenseBlock CDS_Map::TakeDense()
{
    const DenseBlock block{m_dense, m_denseCount, m_denseCapacity, m_denseBase};
    m_dense = nullptr;
    m_denseBase = 0;
    m_denseCount = 0;
    m_denseCapacity = 0;
    return block;
}

// The nodes and indexes that setting keys 0 .. n-1 in order would have made.
void CDS_Map::Undense()
{
    const auto [values, count, capacity, base] = TakeDense();
    m_linkedUpTo = 0;
    m_count = 0;
    for (uint32_t k = 0; k < count; ++k) {
        RValue key;
        SetReal(&key, base + k);
        uint32_t slot;
        if (DirectAnswers(&key, &slot))
            AppendDirect(&key, &values[k], slot);
        else
            Append(Crc32Of8(&key.v64), &key, &values[k]);
    }
    ReleaseDense(values, capacity);
}

// ---------------------------------------------------------------- flat form

namespace {

// The largest prime below 2^k, for k = 4 .. 31: the flat table of 2^k slots
// takes its homes modulo it.
constexpr uint32_t kFlatPrimes[] = {13,       31,        61,        127,       251,       509,       1021,
                                    2039,     4093,      8191,      16381,     32749,     65521,     131071,
                                    262139,   524287,    1048573,   2097143,   4194301,   8388593,   16777213,
                                    33554393, 67108859,  134217689, 268435399, 536870909, 1073741789, 2147483647};
constexpr uint32_t kFlatMinCapacity = 16;
// A chain this long turns the map to mixed homes: keys that share remainders
// (multiples of the prime) would otherwise make every look-up walk it.
constexpr uint32_t kFlatLongChain = 32;
constexpr uint64_t kFlatMixer = 0x9E3779B97F4A7C15u;

int64_t FlatValueOf(int64_t bits) { return static_cast<int64_t>(std::bit_cast<double>(bits)); }

} // namespace

// A table with room for entries at most four fifths full (its slots clear).
void CDS_Map::FlatAlloc(uint32_t entries)
{
    uint32_t capacity = kFlatMinCapacity;
    while (IndexOverFull(entries, capacity)) capacity <<= 1;
    // Lines of two whole slots: a look-up's first slot is one line.
    m_flat = static_cast<FlatSlot*>(
        MemoryManager::AllocAligned(sizeof(FlatSlot) * uint64_t{capacity}, 64, __FILE__, __LINE__, true));
    m_flatCapacity = capacity;
    m_flatFree = capacity;
    m_flatPrime = kFlatPrimes[__builtin_ctz(capacity) - __builtin_ctz(kFlatMinCapacity)];
    m_flatMagic = UINT64_MAX / m_flatPrime + 1;
    m_linkedUpTo = kDenseMark;
}

// A new table for entries, the old one's slots placed anew. Homes by value
// that the new prime gathers into a long chain (keys that are its multiples)
// turn the map to mixed homes at once: the stores that would find the chain
// may never come.
void CDS_Map::FlatRehash(uint32_t entries)
{
    FlatSlot* const old = m_flat;
    const uint32_t oldCapacity = m_flatCapacity;
    FlatAlloc(entries);
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].order) FlatPlace(old[i].key, old[i].order, old[i].value);
    BR_FREE(old);
    if (m_flatMul == 1 && FlatHasLongChain()) {
        m_flatMul = kFlatMixer;
        FlatRehash(entries);
    }
}

bool CDS_Map::FlatHasLongChain() const
{
    for (uint32_t i = 0; i < m_flatCapacity; ++i) {
        const FlatSlot& s = m_flat[i];
        if (!s.order || !s.next || FlatHome(FlatValueOf(s.key)) != i) continue;
        uint32_t length = 1;
        for (uint32_t j = s.next; j; j = m_flat[j - 1].next)
            if (++length >= kFlatLongChain) return true;
    }
    return false;
}

// Places a key that is absent; the table has a free slot (it is at most four
// fifths full).
void CDS_Map::FlatPlace(int64_t bits, uint32_t order, const RValue& value)
{
    const uint32_t h = FlatHome(FlatValueOf(bits));
    FlatSlot* const home = &m_flat[h];
    if (!home->order) {
        *home = FlatSlot{bits, order, 0, value};
        return;
    }
    // Nothing is freed in the form, so every free slot lies below m_flatFree.
    uint32_t f;
    do f = --m_flatFree;
    while (m_flat[f].order);
    const uint32_t other = FlatHome(FlatValueOf(home->key));
    if (other != h) {
        // The occupant came through here on another home's chain: it moves
        // to the free slot, and the key takes its home.
        uint32_t p = other;
        while (m_flat[p].next - 1 != h) p = m_flat[p].next - 1;
        m_flat[p].next = f + 1;
        m_flat[f] = *home;
        *home = FlatSlot{bits, order, 0, value};
        return;
    }
    m_flat[f] = FlatSlot{bits, order, home->next, value};
    home->next = f + 1;
}

uint32_t CDS_Map::FlatSlotOf(int64_t bits, int64_t t, uint32_t* chain) const
{
    uint32_t length = 0;
    for (uint32_t i = FlatHome(t);; ++length) {
        const FlatSlot& s = m_flat[i];
        if (s.key == bits && s.order) return i;
        if (!s.next) break;
        i = s.next - 1;
    }
    if (chain) *chain = length;
    return kNoSlot;
}

// Look-ups that FindFlat leaves, answered as the split map's search answers
// them with every key in its direct index: a whole real by its bits, other
// keys at the whole numbers next to their value (as DenseFindOther). What
// that search would merge its indexes for gives up the form.
RValue* CDS_Map::FlatFindValue(const RValue* key)
{
    int64_t t;
    if (key->Kind() == VALUE_REAL && g_DsPrecision < 1.0 && WholeReal(key, &t)) {
        const uint32_t i = FlatSlotOf(key->v64, t);
        return i == kNoSlot ? nullptr : &m_flat[i].value;
    }
    // Stored keys of 2^24 and above round, as floats, to no int32 below it.
    double number;
    switch (NumberAgainstWholeKeys(key, true, &number)) {
    case WholeMatch::Number: return FlatCandidate(key, KeyHash(key), number);
    case WholeMatch::None: return nullptr;
    case WholeMatch::General: break;
    }
    Unflat();
    CDS_MapEntry* e = FindSlow(key);
    return e ? &e->value : nullptr;
}

RValue* CDS_Map::FlatCandidate(const RValue* key, uint32_t hash, double real) const
{
    const double eps = DsPrecision();
    const FlatSlot* best = nullptr;
    for (const double c : {std::floor(real), std::ceil(real)}) {
        RValue stored;
        SetReal(&stored, c + 0.0);  // the stored key is +0 where c is -0
        int64_t t;
        if (!WholeReal(&stored, &t)) continue;
        const uint32_t i = FlatSlotOf(stored.v64, t);
        if (i == kNoSlot || (best && best->order < m_flat[i].order)) continue;
        if (Crc32Of8(&stored.v64) == hash && (SameKey(&stored, key) || CompareValues(&stored, key, eps) == 0))
            best = &m_flat[i];
    }
    return best ? const_cast<RValue*>(&best->value) : nullptr;
}

bool CDS_Map::FlatTakes(const RValue* key, const RValue* value, int64_t* t)
{
    if (key->kind != VALUE_REAL || key->flags != 0 || !PlainValue(value) || !(g_DsPrecision < 1.0) ||
        !WholeReal(key, t)) {
        if (m_flat) Unflat();
        return false;
    }
    if (m_flat) return true;
    if (m_denseCount != 0) {
        DenseToFlat();
        return true;
    }
    if (m_count != 0 || m_slabCount != 0 || m_proxy || m_indexOwed) return false;
    FlatAlloc(1);
    m_flatMul = 1;
    return true;
}

bool CDS_Map::FlatStore(const RValue* key, int64_t t, const RValue* value, RValue* previous, FlatStoreMode mode)
{
    uint32_t chain = 0;
    const uint32_t found = FlatSlotOf(key->v64, t, &chain);
    if (found != kNoSlot) {
        RValue& stored = m_flat[found].value;
        if (previous) AssignValue(previous, &stored);
        if (mode != FlatStoreMode::Add) stored = *value;
        return true;
    }
    if (previous) AssignValue(previous, value);
    const uint32_t count = static_cast<uint32_t>(m_count) + 1;
    if (IndexOverFull(count, m_flatCapacity)) FlatRehash(count);
    m_count = static_cast<int32_t>(count);
    FlatPlace(key->v64, count, *value);
    if (chain >= kFlatLongChain && m_flatMul == 1) {
        m_flatMul = kFlatMixer;
        FlatRehash(count);
    }
    return false;
}

// The dense entries, in key order (their insertion order), into a flat table.
void CDS_Map::DenseToFlat()
{
    const auto [values, count, capacity, base] = TakeDense();
    FlatAlloc(count + 1);
    m_flatMul = 1;
    // m_count stays: it counted the dense entries.
    for (uint32_t k = 0; k < count; ++k) {
        RValue key;
        SetReal(&key, base + k);
        FlatPlace(key.v64, k + 1, values[k]);
    }
    ReleaseDense(values, capacity);
}

// The nodes and indexes that storing the entries in insertion order would
// have made (each store that found its key changed that key's entry in
// place, which is where its slot's order keeps it).
void CDS_Map::Unflat()
{
    FlatSlot* const slots = m_flat;
    const uint32_t capacity = m_flatCapacity;
    const uint32_t count = static_cast<uint32_t>(m_count);
    m_flat = nullptr;
    m_flatCapacity = 0;
    m_linkedUpTo = 0;
    m_count = 0;
    uint32_t* const byOrder = static_cast<uint32_t*>(BR_ALLOC_NOCLEAR(sizeof(uint32_t) * (uint64_t{count} + 1)));
    for (uint32_t i = 0; i < capacity; ++i)
        if (slots[i].order) byOrder[slots[i].order - 1] = i;
    for (uint32_t k = 0; k < count; ++k) {
        const FlatSlot& s = slots[byOrder[k]];
        RValue key;
        key.v64 = s.key;
        key.flags = 0;
        key.kind = VALUE_REAL;
        uint32_t slot;
        if (DirectAnswers(&key, &slot))
            AppendDirect(&key, &s.value, slot);
        else
            Append(Crc32Of8(&key.v64), &key, &s.value);
    }
    BR_FREE(byOrder);
    BR_FREE(slots);
}

// A copy of a flat source's table, for a map that FreeAll emptied.
void CDS_Map::FlatCopy(const CDS_Map* source)
{
    const uint64_t bytes = sizeof(FlatSlot) * uint64_t{source->m_flatCapacity};
    m_flat = static_cast<FlatSlot*>(MemoryManager::AllocAligned(bytes, 64, __FILE__, __LINE__, false));
    memcpy(m_flat, source->m_flat, bytes);
    m_flatCapacity = source->m_flatCapacity;
    m_flatFree = source->m_flatFree;
    m_flatPrime = source->m_flatPrime;
    m_flatMagic = source->m_flatMagic;
    m_flatMul = source->m_flatMul;
    m_count = source->m_count;
    m_linkedUpTo = kDenseMark;
}

// ---------------------------------------------------------------- operations

CDS_MapEntry* CDS_Map::FindSlow(const RValue* key)
{
    if (IndexAloneAnswers(key)) {
        Node* n = At(FindInIndex(key, Crc32Of8(&key->v64)));
        return n ? &n->entry : nullptr;
    }
    KeyRef ref{key};
    Node* n = At(FindNode(ref));
    return n ? &n->entry : nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value)
{
    uint32_t slot;
    if (DenseTakes(key, value, &slot)) {
        if (slot - m_denseBase < m_denseCount) return false;
        DenseAppend(value, slot);
        return true;
    }
    int64_t whole;
    if (FlatTakes(key, value, &whole)) return !FlatStore(key, whole, value, nullptr, FlatStoreMode::Add);
    if (DirectAnswers(key, &slot)) {
        if (DirectNode(key, slot)) return false;
        AppendDirect(key, value, slot);
        return true;
    }
    KeyRef ref{key};
    if (FindNode(ref)) return false;
    Append(ref.Hash(), key, value);
    return true;
}

bool CDS_Map::AddStringOrReal(const char* key, const char* text, double real)
{
    RValue k, v;
    k.pRefString = RefString::Create(key);
    k.flags = 0;
    k.kind = VALUE_STRING;
    if (text) {
        v.pRefString = RefString::Create(text);
        v.flags = 0;
        v.kind = VALUE_STRING;
    } else {
        SetReal(&v, real);
    }
    const bool added = Add(&k, &v);
    FreeValue(&k);
    FreeValue(&v);
    return added;
}

void CDS_Map::SetSlow(const RValue* key, const RValue* value, RValue* previous)
{
    int64_t whole;
    if (FlatTakes(key, value, &whole)) {
        FlatStore(key, whole, value, previous, FlatStoreMode::Replace);
        return;
    }
    uint32_t slot;
    // A direct key is a real, which is a legal key.
    if (DirectAnswers(key, &slot)) {
        Node* n = DirectNode(key, slot);
        if (!n) {
            if (previous) AssignValue(previous, value);
            AppendDirect(key, value, slot);
            return;
        }
        if (previous) AssignValue(previous, &n->entry.value);
        // The stored key is this very real, so nothing moves.
        Overwrite(n, key, value);
        return;
    }
    switch (key->Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: break;
    case VALUE_OBJECT:
        if (!key->pObj || key->pObj->m_objectKind != OBJECT_KIND_FUNCTION) break;
        [[fallthrough]];
    default: RaiseError("Illegal key type for ds_map"); return;
    }
    KeyRef ref{key};
    Node* n = At(FindNode(ref));
    if (!n) {
        if (previous) AssignValue(previous, value);
        Append(ref.Hash(), key, value);
        return;
    }
    if (previous) AssignValue(previous, &n->entry.value);
    // The stored key takes the new one's form, which can change where it
    // belongs; the indexes merge rather than move it.
    const RValue* old = &n->entry.key;
    if (m_split && m_index && !(old->kind == key->kind && (old->v64 == key->v64 || key->Kind() == VALUE_STRING)))
        Merge();
    Overwrite(n, key, value);
}

// The node's key and value become copies of key and value (in the node's
// place: the caller has seen to the indexes).
void CDS_Map::Overwrite(Node* n, const RValue* key, const RValue* value)
{
    if (!m_proxy && PlainValue(value) && PlainValue(&n->entry.value) && PlainValue(key) && PlainValue(&n->entry.key)) {
        // Neither kind counts change: no string key, no mark either side.
        n->entry.key = *key;
        n->entry.value = *value;
        return;
    }
    AttachProxyFor(key, value);
    DsStoreScope scope(m_proxy);
    NoteEntry(n, -1);
    // Copy before releasing: the new key or value may be the stored one.
    RValue k, v;
    SetUndefined(&k);
    SetUndefined(&v);
    AssignValue(&k, key);
    AssignValue(&v, value);
    FreeValue(&n->entry.key);
    FreeValue(&n->entry.value);
    n->entry.key = k;
    n->entry.value = v;
    NoteEntry(n, 1);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value)
{
    uint32_t slot;
    Node* n;
    if (DenseTakes(key, value, &slot)) {
        const bool present = slot - m_denseBase < m_denseCount;
        if (present)
            m_dense[slot - m_denseBase] = *value;
        else
            DenseAppend(value, slot);
        return present;
    }
    int64_t whole;
    if (FlatTakes(key, value, &whole)) return FlatStore(key, whole, value, nullptr, FlatStoreMode::Replace);
    if (DirectAnswers(key, &slot)) {
        n = DirectNode(key, slot);
        if (!n) {
            AppendDirect(key, value, slot);
            return false;
        }
    } else {
        KeyRef ref{key};
        n = At(FindNode(ref));
        if (!n) {
            Append(ref.Hash(), key, value);
            return false;
        }
    }
    if (!m_proxy && PlainValue(value) && PlainValue(&n->entry.value)) {
        n->entry.value = *value;
        return true;
    }
    Settle();  // nodes wait unlinked only in a map without a proxy
    DsAttachProxyFor(&m_proxy, DsType::Map, this, value);
    DsStoreScope scope(m_proxy);
    NoteEntry(n, -1);
    RValue v;
    SetUndefined(&v);
    AssignValue(&v, value);
    FreeValue(&n->entry.value);
    n->entry.value = v;
    NoteEntry(n, 1);
    return true;
}

void CDS_Map::Delete(const RValue* key)
{
    KeyRef ref{key};
    const uint32_t nodeRef = FindNode(ref);
    if (!nodeRef) return;
    Node* n = At(nodeRef);
    Unlink(n, nodeRef);
    FreeValue(&n->entry.key);
    FreeValue(&n->entry.value);
    FreeNode(n, nodeRef);
}

CDS_MapEntry* CDS_Map::FindFirst() const
{
    Settle();
    return m_head ? &At(m_head)->entry : nullptr;
}

CDS_MapEntry* CDS_Map::FindLast() const
{
    Settle();
    return m_tail ? &At(m_tail)->entry : nullptr;
}

CDS_MapEntry* CDS_Map::FindNext(const RValue* key)
{
    const uint32_t r = FindNodeByWalk(key);
    Node* n = r ? At(LinkOf(r).next) : nullptr;
    return n ? &n->entry : nullptr;
}

CDS_MapEntry* CDS_Map::FindPrevious(const RValue* key)
{
    const uint32_t r = FindNodeByWalk(key);
    Node* n = r ? At(LinkOf(r).prev) : nullptr;
    return n ? &n->entry : nullptr;
}

void CDS_Map::FreeAll()
{
    // Dense values own nothing.
    ReleaseDense(m_dense, m_denseCapacity);
    m_dense = nullptr;
    m_denseCount = 0;
    m_denseCapacity = 0;
    m_denseBase = 0;
    BR_FREE(m_flat);  // flat values own nothing either
    m_flat = nullptr;
    m_flatCapacity = 0;
    IndexDrop();
    DirectDrop();
    TableDrop();
    // Slab by slab: free nodes hold undefined values, which release nothing.
    for (int32_t i = 0; i < m_slabCount; ++i) {
        const uint32_t used = i == m_slabCount - 1 ? m_lastSlabUsed : m_slabs[i].size;
        for (uint32_t k = 0; k < used && !m_entriesReleased; ++k) {
            FreeValue(&m_slabs[i].nodes[k].entry.key);
            FreeValue(&m_slabs[i].nodes[k].entry.value);
        }
        BR_FREE(m_slabs[i].nodes);
    }
    m_entriesReleased = false;
    BR_FREE(m_slabs);
    m_slabs = nullptr;
    m_slabCount = 0;
    m_lastSlabUsed = 0;
    m_nodesMade = 0;
    m_linkedUpTo = 0;
    m_freeNodes = 0;
    m_head = m_tail = 0;
    m_count = 0;
    m_nonStringKeys = 0;
    m_markedValues = 0;
    m_nextOrder = 0;
}

void CDS_Map::VisitAndRelease(void (*fn)(const RValue*, void*), void* context)
{
    // Slab by slab, in memory order rather than walk order: the pass needs no
    // order, so nothing waiting is linked, and the reads run forward through
    // memory a destruction of a large document finds out of the cache. Free
    // nodes hold undefined values, which fn passes over.
    for (int32_t i = 0; i < m_slabCount; ++i) {
        const uint32_t used = i == m_slabCount - 1 ? m_lastSlabUsed : m_slabs[i].size;
        Node* nodes = m_slabs[i].nodes;
        for (uint32_t k = 0; k < used; ++k) {
            __builtin_prefetch(&nodes[k + 4]);
            CDS_MapEntry* e = &nodes[k].entry;
            fn(&e->value, context);
            FreeAndUndefine(&e->key);
            FreeAndUndefine(&e->value);
        }
    }
    m_entriesReleased = true;
}

void CDS_Map::ReleaseEntries()
{
    FreeAll();
    DsDetachProxy(&m_proxy);
}

void CDS_Map::Clear()
{
    DsMutexHold hold;
    // Owned structures go first, all in one pass: a structure that owns this
    // map (or itself) is stamped and not destroyed twice. A map outside the
    // pool is named by no mark and its marks name nothing it could reach.
    if (m_markedValues > 0) {
        const int32_t handle = MapHandleOf(this);
        if (handle >= 0) DsDestroyOwned(DsType::Map, handle);
    }
    FreeAll();
    DsDetachProxy(&m_proxy);
}

void CDS_Map::TakeContents(CDS_Map* other)
{
    FreeAll();
    DsDetachProxy(&m_proxy);
    std::swap(m_head, other->m_head);
    std::swap(m_tail, other->m_tail);
    std::swap(m_lastOf, other->m_lastOf);
    std::swap(m_filled, other->m_filled);
    std::swap(m_mask, other->m_mask);
    std::swap(m_count, other->m_count);
    std::swap(m_nonStringKeys, other->m_nonStringKeys);
    std::swap(m_markedValues, other->m_markedValues);
    std::swap(m_nextOrder, other->m_nextOrder);
    std::swap(m_slabs, other->m_slabs);
    std::swap(m_slabCount, other->m_slabCount);
    std::swap(m_lastSlabUsed, other->m_lastSlabUsed);
    std::swap(m_nodesMade, other->m_nodesMade);
    std::swap(m_linkedUpTo, other->m_linkedUpTo);
    std::swap(m_freeNodes, other->m_freeNodes);
    std::swap(m_index, other->m_index);
    std::swap(m_indexCapacity, other->m_indexCapacity);
    std::swap(m_indexShift, other->m_indexShift);
    std::swap(m_indexed, other->m_indexed);
    std::swap(m_direct, other->m_direct);
    std::swap(m_directCapacity, other->m_directCapacity);
    std::swap(m_directCount, other->m_directCount);
    std::swap(m_matchableOthers, other->m_matchableOthers);
    std::swap(m_split, other->m_split);
    std::swap(m_dense, other->m_dense);
    std::swap(m_denseCount, other->m_denseCount);
    std::swap(m_denseCapacity, other->m_denseCapacity);
    std::swap(m_denseBase, other->m_denseBase);
    std::swap(m_flat, other->m_flat);
    std::swap(m_flatCapacity, other->m_flatCapacity);
    std::swap(m_flatFree, other->m_flatFree);
    std::swap(m_flatPrime, other->m_flatPrime);
    std::swap(m_flatMagic, other->m_flatMagic);
    std::swap(m_flatMul, other->m_flatMul);
    std::swap(m_proxy, other->m_proxy);
    if (m_proxy) m_proxy->m_structure = this;
}

void CDS_Map::Copy(CDS_Map* source)
{
    // Onto itself: the copy already holds what it should.
    if (source == this) return;
    FreeAll();
    DsAttachProxyLike(&m_proxy, DsType::Map, this, source->m_proxy);
    if (source->m_denseCount != 0 && !m_proxy) {
        m_dense = static_cast<RValue*>(BR_ALLOC_NOCLEAR(sizeof(RValue) * static_cast<uint64_t>(source->m_denseCount)));
        memcpy(m_dense, source->m_dense, sizeof(RValue) * static_cast<uint64_t>(source->m_denseCount));
        m_denseCount = m_denseCapacity = source->m_denseCount;
        m_denseBase = source->m_denseBase;
        m_count = source->m_count;
        m_linkedUpTo = kDenseMark;
        return;
    }
    if (source->m_flat && !m_proxy) {
        FlatCopy(source);
        return;
    }
    DsStoreScope scope(m_proxy);
    source->ForEach([this](CDS_MapEntry* e) {
        Append(KeyHash(&e->key), &e->key, &e->value);
        return true;
    });
}
