// Bodies of json_encode, json_decode, json_stringify and json_parse, and the
// value conversions they share with the secure map files.
#include "Function/Json_Builtins.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Json/Json_Doc.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"

namespace {

// Marks a structure as being converted; the old stamp comes back on scope exit
// so that side-by-side repeats convert again.
constexpr uint32_t kJsonVisiting = 0xFFFFFFFDu;

class VisitGuard {
public:
    explicit VisitGuard(uint32_t* stamp) : m_stamp(stamp), m_saved(*stamp) { *stamp = kJsonVisiting; }
    ~VisitGuard() { *m_stamp = m_saved; }
    VisitGuard(const VisitGuard&) = delete;
    VisitGuard& operator=(const VisitGuard&) = delete;

private:
    uint32_t* m_stamp;
    uint32_t m_saved;
};

const char* TextOfValue(const RValue* v)
{
    return v->pRefString ? v->pRefString->text : nullptr;
}

// The printers nest no deeper than the reader reads (kJsonMaxDepth), so no
// value can use up the native stack and every text printed reads back. A
// value with more containers around it than that is not printed: the
// printing is marked too deep and its caller fails as a whole.
thread_local int32_t t_printDepth = 0;
thread_local bool t_printTooDeep = false;

// Whether a value may be printed at the current depth; notes when not.
bool PrintRoom()
{
    if (t_printDepth < kJsonMaxDepth) return true;
    t_printTooDeep = true;
    return false;
}

// One container open in the printing while it lives.
struct PrintLevel {
    PrintLevel() { ++t_printDepth; }
    ~PrintLevel() { --t_printDepth; }
    PrintLevel(const PrintLevel&) = delete;
    PrintLevel& operator=(const PrintLevel&) = delete;
};

// A whole printing: starts clean, and tells afterwards whether it went too deep.
class Printing {
public:
    Printing() : m_savedDepth(t_printDepth), m_savedTooDeep(t_printTooDeep) { t_printTooDeep = false; }
    ~Printing()
    {
        t_printDepth = m_savedDepth;
        t_printTooDeep = m_savedTooDeep;
    }
    Printing(const Printing&) = delete;
    Printing& operator=(const Printing&) = delete;
    bool TooDeep() const { return t_printTooDeep; }

private:
    int32_t m_savedDepth;
    bool m_savedTooDeep;
};

// The texts of map keys that may run a script (a struct's toString, or an
// array holding such a struct). A script run in the middle of the walk could
// destroy or change any map, list, array or struct the walk is inside, so the
// printing first only gathers these keys, their texts are made with no walk
// under way, and the printing runs again with them. A key the first printing
// did not meet (one those scripts added) has no text: its entry is left out.
class KeyTexts {
public:
    static bool MayRunScript(const RValue* key)
    {
        return (key->Kind() == VALUE_OBJECT && key->pObj) || (key->Kind() == VALUE_ARRAY && key->pArray);
    }

    ~KeyTexts()
    {
        if (m_held)
            for (RValue& k : m_held->keys) FreeValue(&k);
    }

    bool Gathering() const { return m_gathering; }
    bool Empty() const { return !m_held; }

    // Gathering: notes the key (it is held until the texts are made), null.
    // Afterwards: the key's text, null for a key that was not gathered.
    const char* Text(const RValue* key)
    {
        const void* payload = key->Kind() == VALUE_OBJECT ? static_cast<const void*>(key->pObj) : key->pArray;
        if (!m_held) {
            if (!m_gathering) return nullptr;
            m_held = std::make_unique<Held>();
        }
        const auto found = m_held->index.find(payload);
        if (!m_gathering) return found == m_held->index.end() ? nullptr : m_held->texts[found->second].c_str();
        if (found == m_held->index.end()) {
            m_held->index.emplace(payload, m_held->keys.size());
            m_held->keys.emplace_back();
            SetUndefined(&m_held->keys.back());
            AssignValue(&m_held->keys.back(), key);
        }
        return nullptr;
    }

    // Runs the scripts; no walk may be under way.
    void Make()
    {
        m_gathering = false;
        if (!m_held) return;
        m_held->texts.reserve(m_held->keys.size());
        for (const RValue& k : m_held->keys) {
            ValueTextBuffer text;
            text.Write(&k);
            m_held->texts.emplace_back(text.Text());
        }
    }

private:
    struct Held {
        std::vector<RValue> keys;
        std::vector<std::string> texts;  // texts[i] is the text of keys[i]
        std::unordered_map<const void*, size_t> index;
    };
    bool m_gathering = true;
    std::unique_ptr<Held> m_held;  // made for the first key that needs a text
};

thread_local KeyTexts* t_keyTexts = nullptr;

// Prints with print(out, again), in two printings when a key's text needs a
// script; again is true for the second, before which those scripts may have
// destroyed what the first one printed.
template <class Print>
void PrintKeyingOnce(std::string& out, Print print)
{
    KeyTexts texts;
    KeyTexts* const outer = t_keyTexts;
    struct Restore {
        KeyTexts* outer;
        ~Restore() { t_keyTexts = outer; }
    } restore{outer};
    t_keyTexts = &texts;
    print(out, false);
    if (texts.Empty()) return;
    // A json_encode in one of the scripts keys its own printing.
    t_keyTexts = outer;
    texts.Make();
    t_keyTexts = &texts;
    out.clear();
    t_printTooDeep = false;
    print(out, true);
}

JsonObject* Int64ToJson(int64_t v)
{
    if (v >= -2147483647 && v <= 2147483646) return JsonObject_NewInt(static_cast<int32_t>(v));
    const double d = static_cast<double>(v);
    // 2^63 itself does not convert back; every other double here does.
    if (d < 9223372036854775808.0 && static_cast<int64_t>(d) == v) return JsonObject_NewDouble(d);
    char text[48];
    std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
    return JsonObject_NewString(text);
}

JsonObject* ListToJsonArray(CDS_List* list)
{
    PrintLevel level;
    JsonObject* a = JsonObject_NewArray();
    for (int32_t i = 0; i < list->Size(); ++i) JsonArray_Add(a, JsonFromValue(list->At(i)));
    return a;
}

JsonObject* StructToJsonObject(BRObjectBase* o)
{
    PrintLevel level;
    JsonObject* j = JsonObject_NewObject();
    if (!o->m_vars) return j;
    o->m_vars->ForEach([j](int32_t id, RValue* cell) {
        if (!cell || cell->Kind() == VALUE_UNSET) return;
        if (cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_FUNCTION) return;
        JsonObject_ObjectAdd(j, VariableName(id), JsonFromValue(cell));
    });
    return j;
}

// A string that carries a 64-bit integer the printer could not keep as a double.
bool ScanInt64Text(const std::string& s, int64_t* out)
{
    if (s.size() < 11 || s.compare(0, 5, "@i64@") != 0 || s.compare(s.size() - 5, 5, "$i64$") != 0) return false;
    unsigned long long v = 0;
    if (std::sscanf(s.c_str(), "@i64@%llx", &v) != 1) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

void JsonArrayIntoList(JsonObject* array, CDS_List* list);

// The map and list style of a JSON value; inMap picks how a missing value reads.
void ValueFromJson(RValue* out, JsonObject* j, bool inMap)
{
    if (!j) {
        if (inMap) {
            out->ptr = nullptr;
            out->flags = 0;
            out->kind = VALUE_PTR;
        } else {
            SetUndefined(out);
        }
        return;
    }
    switch (j->type) {
    case json_type_null:
        out->ptr = nullptr;
        out->flags = 0;
        out->kind = VALUE_PTR;
        return;
    case json_type_boolean:
    case json_type_double:
    case json_type_int: SetReal(out, JsonObject_GetDouble(j)); return;
    case json_type_string: {
        int64_t v = 0;
        if (ScanInt64Text(*j->u.string, &v)) {
            out->v64 = v;
            out->flags = 0;
            out->kind = VALUE_INT64;
        } else {
            InitValueString(out, j->u.string->c_str());
        }
        return;
    }
    case json_type_object:
        SetReal(out, JsonObjectToNewMap(j));
        DsSetOwnerMark(out, DS_MARK_MAP);
        return;
    case json_type_array: {
        const int32_t handle = DsListCreate();
        JsonArrayIntoList(j, g_DsListPool.Find(handle));
        SetReal(out, handle);
        DsSetOwnerMark(out, DS_MARK_LIST);
        return;
    }
    }
    SetUndefined(out);
}

void JsonArrayIntoList(JsonObject* array, CDS_List* list)
{
    if (!list) return;
    for (int32_t i = 0; i < JsonArray_Length(array); ++i) {
        RValue v;
        ValueFromJson(&v, JsonArray_GetAt(array, i), false);
        list->Add(&v);
        FreeValue(&v);
    }
}

void JsonObjectIntoMap(JsonObject* object, CDS_Map* map)
{
    for (JsonMember* m = JsonObject_GetObject(object)->Head(); m; m = m->next) {
        RValue key, value;
        InitValueString(&key, m->key.c_str());
        ValueFromJson(&value, m->value, true);
        map->Add(&key, &value);
        FreeValue(&key);
        FreeValue(&value);
    }
}

// --- reading straight from a document -----------------------------------------
//
// These build the same maps, lists, structs and arrays as the conversions of
// JsonObject values above, in the same order (a list takes its handle before
// its elements are made, a map after its members are), without the
// intermediate values.

// The text of a string node as a script string keeps it: up to its first zero byte.
uint32_t ScriptLength(const JsonNode& n)
{
    const void* zero = n.size ? std::memchr(n.text, 0, n.size) : nullptr;
    return zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - n.text) : n.size;
}

bool ScanInt64Node(const JsonNode& n, int64_t* out)
{
    if (n.size < 11 || std::memcmp(n.text, "@i64@", 5) != 0) return false;
    return ScanInt64Text(std::string(n.text, n.size), out);
}

// The record was made in this reading and the container now holds it too:
// the count cannot reach zero and no other thread has seen the record yet,
// so the reference is dropped without a full release.
void DropFreshReference(RValue* v)
{
    if (v->Kind() == VALUE_STRING && v->pRefString) v->pRefString->refCount.fetch_sub(1, std::memory_order_relaxed);
    else FreeValue(v);
}

// The document the built-ins read into, kept from one call to the next: a
// reading reuses the arena and scratch that the last one grew, pages that
// are already mapped and often still in the cache, instead of growing fresh
// blocks each time (for a large text, fresh pages cost more than the
// reading). A reading begun while the kept document is in use gets one of
// its own; one that grew the document past kKeptDocBytes gives it all back.
constexpr size_t kKeptDocBytes = size_t{32} << 20;
thread_local JsonDoc t_keptDoc;
thread_local bool t_keptDocBusy = false;

class ReadingDoc {
public:
    ReadingDoc() : kept_(!t_keptDocBusy) { t_keptDocBusy = true; }
    ~ReadingDoc()
    {
        if (!kept_) return;
        // What the reading left must not show in the next one, which starts
        // from Read; the blocks go when there are too many to keep.
        if (t_keptDoc.HeldBytes() > kKeptDocBytes) t_keptDoc.Release();
        else t_keptDoc.Reset();
        t_keptDocBusy = false;
    }
    ReadingDoc(const ReadingDoc&) = delete;
    ReadingDoc& operator=(const ReadingDoc&) = delete;

    JsonDoc& operator*() { return kept_ ? t_keptDoc : own_; }
    JsonDoc* operator->() { return &**this; }

private:
    bool kept_;
    JsonDoc own_;
};

// Member names of one reading: each distinct name gets one shared text
// record (map keys) or one variable-id look-up (struct members).
// A text key made of a name table's record, which keeps the reference.
RValue RecordKey(RefString* record)
{
    RValue key;
    key.pRefString = record;
    key.flags = 0;
    key.kind = VALUE_STRING;
    return key;
}

class NameTable {
public:
    // zeros: whether a string of the document may hold a zero byte.
    explicit NameTable(bool zeros) : slots_(64), zeros_(zeros) {}
    ~NameTable()
    {
        for (Entry& e : slots_)
            if (e.record) ReleaseString(e.record);
        for (RefString* r : unshared_) ReleaseString(r);
    }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    bool Zeros() const { return zeros_; }
    // ScriptLength, without a search for a document that holds no zero byte.
    uint32_t Length(const JsonNode& n) const { return zeros_ ? ScriptLength(n) : n.size; }

    // The table's record of the text, which it keeps until it goes. Past
    // kSharedRecords distinct texts a new one gets a record of its own: the
    // texts that repeat have shown up by then, and a table of every key of a
    // large object would leave the cache, a miss for each key it looks up.
    RefString* Record(const JsonNode& name)
    {
        Entry* e = Find(name, records_ < kSharedRecords);
        if (!e) {
            unshared_.push_back(RefString::Create(name.text, static_cast<int32_t>(Length(name))));
            return unshared_.back();
        }
        if (!e->record) {
            e->record = RefString::Create(name.text, static_cast<int32_t>(e->length));
            ++records_;
        }
        return e->record;
    }

    // The variable id of a member name. Past kSharedIds distinct names a new
    // one is looked up on its own, for the reason Record gives: a table of
    // every key of one large object only grows, and repeats nothing.
    int32_t VariableId(const JsonNode& name)
    {
        Entry* e = Find(name, ids_ < kSharedIds);
        if (!e) return FindOrAddVariableSlot(std::string(name.text, Length(name)).c_str());
        if (e->id == kNoId) {
            e->id = FindOrAddVariableSlot(std::string(name.text, e->length).c_str());
            ++ids_;
        }
        return e->id;
    }

    // The ids of the member names of the object n that are registered
    // already, looked up together (-1 for the others), for an object of
    // many members: the name map has left the cache by then. New names take
    // their ids in the order they are met, also those a member's members
    // bring: the new names of the members before the first that holds an
    // object or an array are registered here, together; the others are the
    // caller's, in their turn.
    void KnownIds(const JsonNode& n, std::vector<int32_t>* ids)
    {
        ids->resize(n.size);
        int32_t* id = ids->data();
        // An object read before names its members in the order of their
        // slots: the names are followed through the slots, not looked up.
        uint32_t from = 0;
        const JsonNode* name = &n.items[0];
        id[0] = LookupVariableSlot(std::string(name->text, Length(*name)).c_str());
        if (id[0] >= 0) {
            from = 1;
            for (; from < n.size; ++from) {
                name = &n.items[2 * from];
                if (!VariableSlotFollows(id[from - 1], name->text, Length(*name), &id[from])) break;
            }
        }
        if (from == n.size) return;
        const uint32_t rest = n.size - from;
        texts_.clear();
        lengths_.resize(rest);
        for (uint32_t i = 0; i < rest; ++i) {
            name = &n.items[2 * (from + i)];
            lengths_[i] = Length(*name);
            texts_.append(name->text, lengths_[i]);
            texts_.push_back('\0');
        }
        starts_.resize(rest);
        for (size_t i = 0, at = 0; i < rest; at += lengths_[i] + 1, ++i) starts_[i] = texts_.data() + at;
        hashes_.resize(rest);
        if (LookupVariableSlots(starts_.data(), lengths_.data(), rest, id + from, hashes_.data()) == 0) return;
        uint32_t flat = 0;
        while (flat < n.size && n.items[2 * flat + 1].type != json_type_object &&
               n.items[2 * flat + 1].type != json_type_array)
            ++flat;
        // The reader dropped repeated names, and no zero byte cut two to one.
        if (flat > from) AddDistinctVariableSlots(starts_.data(), lengths_.data(), flat - from, id + from, hashes_.data());
    }

    // The same two for the name of member index of an object of members
    // members. Each such place remembers the last name met there: the
    // objects of a document mostly repeat a few shapes, so the name is
    // usually that one.
    int32_t MemberVariableId(const JsonNode& name, uint32_t members, uint32_t index)
    {
        if (members > kShapeMembers) return VariableId(name);
        Recent& r = Place(members, index);
        const uint32_t length = Length(name);
        if (r.id != kNoId && Holds(r, name, length)) return r.id;
        r = Recent{name.text, length, VariableId(name), nullptr, 0};
        return r.id;
    }
    // With the record, its hash as a map's key (the place keeps it too).
    RefString* MemberRecord(const JsonNode& name, uint32_t members, uint32_t index, uint32_t* keyHash)
    {
        if (members > kShapeMembers) {
            RefString* record = Record(name);
            *keyHash = KeyHashOf(record);
            return record;
        }
        Recent& r = Place(members, index);
        const uint32_t length = Length(name);
        if (!r.record || !Holds(r, name, length)) {
            RefString* record = Record(name);
            r = Recent{name.text, length, kNoId, record, KeyHashOf(record)};
        }
        *keyHash = r.keyHash;
        return r.record;
    }

private:
    static constexpr int32_t kNoId = INT32_MIN;
    static constexpr uint32_t kShapeMembers = 16;
    // Left unset until its row is first used: most readings are of small
    // documents, and clearing every place would cost them more than it saves.
    struct Recent {
        const char* text;
        uint32_t length;
        int32_t id;
        RefString* record;
        uint32_t keyHash;
    };
    static uint32_t KeyHashOf(RefString* record)
    {
        const RValue key = RecordKey(record);
        return CDS_Map::KeyHash(&key);
    }
    Recent& Place(uint32_t members, uint32_t index)
    {
        Recent* row = &recent_[(members - 1) * kShapeMembers];
        const uint32_t bit = 1u << (members - 1);
        if (!(rowsInUse_ & bit)) {
            rowsInUse_ |= bit;
            for (uint32_t k = 0; k < kShapeMembers; ++k) row[k] = Recent{nullptr, 0, kNoId, nullptr, 0};
        }
        return row[index];
    }
    static bool Holds(const Recent& r, const JsonNode& name, uint32_t length)
    {
        return r.length == length && JsonSameBytes(r.text, name.text, length);
    }
    struct Entry {
        const char* text = nullptr;
        uint32_t length = 0;
        uint32_t hash = 0;
        RefString* record = nullptr;
        int32_t id = kNoId;
    };

    // KnownIds' copies of the names, zero-terminated.
    std::string texts_;
    std::vector<uint32_t> lengths_;
    std::vector<const char*> starts_;
    std::vector<int32_t> hashes_;

    static constexpr size_t kSharedRecords = 4096;
    static constexpr size_t kSharedIds = 4096;

    // The entry of the text; a new one when add, else null for a text not there.
    Entry* Find(const JsonNode& name, bool add)
    {
        const uint32_t length = Length(name);
        const uint32_t h = Hash(name.text, length);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& e = slots_[i];
            if (!e.text) {
                if (!add) return nullptr;
                if (2 * (used_ + 1) > slots_.size()) {
                    Grow();
                    return Find(name, add);
                }
                ++used_;
                e.text = name.text;
                e.length = length;
                e.hash = h;
                return &e;
            }
            if (e.hash == h && e.length == length && JsonSameBytes(e.text, name.text, length)) return &e;
        }
    }

    // The table's own hash, seen by nothing else. A word at a time: most
    // look-ups are of names under 17 bytes, and a byte at a time chained a
    // multiplication per byte. The words overlap where the length is not a
    // multiple of theirs.
    static uint32_t Hash(const char* p, uint32_t n)
    {
        constexpr uint64_t kMix = 0x9E3779B97F4A7C15u;
        uint64_t h = (uint64_t{n} + 1) * kMix;
        if (n >= 8) {
            for (uint32_t i = 0; i + 8 < n; i += 8) h = (h ^ JsonWord8(p + i)) * kMix;
            h = (h ^ JsonWord8(p + n - 8)) * kMix;
        } else if (n >= 4) {
            h = (h ^ (uint64_t{JsonWord4(p)} << 32 | JsonWord4(p + n - 4))) * kMix;
        } else if (n > 0) {
            const auto byte = [p](uint32_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
            h = (h ^ (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16)) * kMix;
        }
        h ^= h >> 29;
        h *= kMix;
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    void Grow()
    {
        std::vector<Entry> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (Entry& e : old) {
            if (!e.text) continue;
            size_t i = e.hash & mask;
            while (slots_[i].text) i = (i + 1) & mask;
            slots_[i] = e;
        }
    }

    std::vector<Entry> slots_;
    Recent recent_[kShapeMembers * kShapeMembers];
    uint32_t rowsInUse_ = 0;
    size_t used_ = 0;
    size_t records_ = 0;
    size_t ids_ = 0;
    std::vector<RefString*> unshared_;
    bool zeros_;
};

// Short texts repeat in most documents (names of kinds, flags, colours), so
// one reading shares a record per distinct short text, as it does for names.
constexpr uint32_t kSharedTextLimit = 32;

void InitNodeString(RValue* out, const JsonNode& n, NameTable& names)
{
    if (n.size <= kSharedTextLimit) {
        out->pRefString = names.Record(n);
        RetainString(out->pRefString);
    } else {
        out->pRefString = RefString::Create(n.text, static_cast<int32_t>(names.Length(n)));
    }
    out->flags = 0;
    out->kind = VALUE_STRING;
}

void SetNullPointer(RValue* out)
{
    out->ptr = nullptr;
    out->flags = 0;
    out->kind = VALUE_PTR;
}

// Scalars of both styles; false for a container.
bool ScalarFromNode(RValue* out, const JsonNode& n, bool inMap, NameTable& names)
{
    switch (n.type) {
    case json_type_null:
        if (inMap) SetNullPointer(out);
        else SetUndefined(out);
        return true;
    case json_type_boolean: SetReal(out, n.boolean); return true;
    case json_type_int: SetReal(out, n.integer); return true;
    case json_type_double: SetReal(out, n.real); return true;
    case json_type_string: {
        int64_t v = 0;
        if (ScanInt64Node(n, &v)) {
            out->v64 = v;
            out->flags = 0;
            out->kind = VALUE_INT64;
        } else {
            InitNodeString(out, n, names);
        }
        return true;
    }
    default: return false;
    }
}

void NodeIntoMap(const JsonNode& object, CDS_Map* map, NameTable& names);

void MapStyleFromNode(RValue* out, const JsonNode& n, bool inMap, NameTable& names)
{
    if (ScalarFromNode(out, n, inMap, names)) return;
    if (n.type == json_type_object) {
        auto* filled = new CDS_Map(kDsMapDefaultBuckets);
        NodeIntoMap(n, filled, names);
        SetReal(out, AllocMapSlot(filled));
        DsSetOwnerMark(out, DS_MARK_MAP);
        return;
    }
    const int32_t handle = DsListCreate();
    if (CDS_List* list = g_DsListPool.Find(handle)) {
        for (uint32_t i = 0; i < n.size; ++i) {
            RValue v;
            MapStyleFromNode(&v, n.items[i], false, names);
            const int32_t before = list->Size();
            list->Add(&v);
            if (list->Size() > before) DropFreshReference(&v);
            else FreeValue(&v);
        }
    }
    SetReal(out, handle);
    DsSetOwnerMark(out, DS_MARK_LIST);
}

// Whether the object's names are all different keys: the reader dropped
// repeated names, but a key's text ends at a NUL, so two names that differ
// only after one would be the same key.
bool NamesAreDistinctKeys(const JsonNode& object, const NameTable& names)
{
    for (uint32_t i = 0; i < object.size; ++i)
        if (names.Length(object.items[2 * i]) != object.items[2 * i].size) return false;
    return true;
}

void NodeIntoMap(const JsonNode& object, CDS_Map* map, NameTable& names)
{
    // A new map takes its keys without a search for each; the fill ends
    // also when an error unwinds through it.
    const bool absent = NamesAreDistinctKeys(object, names) && map->StartAbsentFill();
    struct FillEnd {
        CDS_Map* map;
        ~FillEnd()
        {
            if (map) map->EndAbsentFill();
        }
    } end{absent ? map : nullptr};
    for (uint32_t i = 0; i < object.size; ++i) {
        uint32_t keyHash;
        const RValue key = RecordKey(names.MemberRecord(object.items[2 * i], object.size, i, &keyHash));
        RValue value;
        MapStyleFromNode(&value, object.items[2 * i + 1], true, names);
        if (absent) {
            map->AppendAbsent(&key, &value, keyHash);
            DropFreshReference(&value);
        } else if (map->Add(&key, &value)) {
            DropFreshReference(&value);
        } else {
            FreeValue(&value);
        }
    }
}

// A new empty struct in out, as a script's {} makes it.
BRObjectBase* NewPlainStruct(RValue* out)
{
    InitValueStruct(out);
    BRObjectBase* o = out->pObj;
    g_ValueLayerHooks.initPlainObject(o);
    o->m_className = "___struct___";
    return o;
}

void ValueStyleFromNode(RValue* out, const JsonNode& n, NameTable& names)
{
    switch (n.type) {
    case json_type_object: {
        BRObjectBase* o = NewPlainStruct(out);
        // Rooted while its members are made: making them may run the collector.
        GCHolderScope holder(o);
        // The reader dropped repeated names, so the ids differ, unless a zero
        // byte cut two names to one text: then the members go in one by one.
        const int32_t room =
            !names.Zeros() && o->IsExtensible() ? o->ReserveMembers(static_cast<int32_t>(n.size)) : 0;
        // A large object's names are looked up together (KnownIds), and its
        // member table's entries asked for ahead. A new name KnownIds leaves
        // is looked up in its turn.
        constexpr uint32_t kManyMembers = 256;
        constexpr uint32_t kAhead = 16;
        std::vector<int32_t> known;
        if (room > 0 && n.size >= kManyMembers) names.KnownIds(n, &known);
        for (uint32_t i = 0; i < n.size; ++i) {
            if (i + kAhead < known.size() && known[i + kAhead] >= 0) o->PrefetchMember(known[i + kAhead]);
            const int32_t id =
                i < known.size() && known[i] >= 0 ? known[i] : names.MemberVariableId(n.items[2 * i], n.size, i);
            RValue member;
            ValueStyleFromNode(&member, n.items[2 * i + 1], names);
            constexpr uint32_t kFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
            if (room > 0) {
                // A fresh cell takes the fresh value over: a string's record
                // moves, with no count raised and dropped again.
                RValue* cell = o->AddAbsentMember(id, room);
                cell->kind = member.kind;
                if (member.Kind() == VALUE_STRING || !IsRefKind(member.kind)) {
                    cell->v64 = member.v64;
                } else {
                    CopyValue(cell, &member);
                    DropFreshReference(&member);
                }
                cell->flags = kFlags;
                continue;
            }
            // What AddValue does once the name is an id.
            RValue* cell = o->IsExtensible() ? o->FindOrAllocVarById(id) : nullptr;
            if (cell) {
                if (IsRefKind(cell->kind)) FreeValue(cell);
                cell->kind = member.kind;
                if (IsRefKind(member.kind)) CopyValue(cell, &member);
                else cell->v64 = member.v64;
                cell->flags = kFlags;
                DropFreshReference(&member);
            } else {
                FreeValue(&member);
            }
        }
        return;
    }
    case json_type_array: {
        RefDynamicArrayOfRValue* a = NewArray();
        const auto n32 = static_cast<int32_t>(n.size);
        out->pArray = a;
        out->flags = 0;
        out->kind = VALUE_ARRAY;
        GCHolderScope holder(a);
        a->Resize(n32);
        for (int32_t i = n32 - 1; i >= 0; --i) ValueStyleFromNode(&a->m_elements[i], n.items[i], names);
        return;
    }
    default: ScalarFromNode(out, n, true, names); return;
    }
}

// A new map of the members of the document's root object (its handle), else -1.
int32_t NodeToNewMap(const JsonDoc& doc)
{
    const JsonNode& object = doc.Root();
    if (object.type != json_type_object) return -1;
    DsMutexHold hold;
    NameTable names(doc.ZeroInStrings());
    auto* filled = new CDS_Map(kDsMapDefaultBuckets);
    NodeIntoMap(object, filled, names);
    return AllocMapSlot(filled);
}

// --- printing straight from script values ---------------------------------------
//
// The text JsonPrint gives for JsonFromValue's value, written as the values
// are walked. A map or struct whose member names could repeat (a key that is
// not a string, names shared by two variables) goes through JsonFromValue,
// whose member table decides which member stays.

void PrintValue(const RValue* value, std::string& out);

bool StringKeysOnly(CDS_Map* map)
{
    bool only = true;
    map->ForEach([&](CDS_MapEntry* e) {
        only = e->key.Kind() == VALUE_STRING && TextOfValue(&e->key);
        return only;
    });
    return only;
}

void PrintTree(JsonObject* j, std::string& out)
{
    JsonPrint(j, out);
    JsonObject_Put(j);
}

void PrintMap(CDS_Map* map, std::string& out)
{
    if (!StringKeysOnly(map)) {
        PrintTree(MapToJsonObject(map), out);
        return;
    }
    VisitGuard guard(&map->m_visitStamp);
    PrintLevel level;
    out += '{';
    bool first = true;
    map->ForEach([&](CDS_MapEntry* e) {
        out += first ? " " : ", ";
        first = false;
        const RefString* key = e->key.pRefString;
        JsonPrintString(key->text, std::strlen(key->text), out);
        out += ": ";
        PrintValue(&e->value, out);
        return true;
    });
    out += " }";
}

bool StructMember(int32_t, const RValue* cell)
{
    if (!cell || cell->Kind() == VALUE_UNSET) return false;
    return !(cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_FUNCTION);
}

// Whether two of the struct's members print under one name.
bool NamesRepeat(BRObjectBase* o)
{
    constexpr size_t kFew = 16;
    const char* few[kFew];
    std::vector<const char*> many;
    size_t n = 0;
    o->m_vars->ForEach([&](int32_t id, RValue* cell) {
        if (!StructMember(id, cell)) return;
        if (n < kFew) {
            few[n++] = VariableName(id);
            return;
        }
        if (many.empty()) many.assign(few, few + kFew);
        many.push_back(VariableName(id));
        ++n;
    });
    if (n <= kFew) {
        for (size_t i = 1; i < n; ++i)
            for (size_t j = 0; j < i; ++j)
                if (std::strcmp(few[i], few[j]) == 0) return true;
        return false;
    }
    std::sort(many.begin(), many.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (size_t i = 1; i < many.size(); ++i)
        if (std::strcmp(many[i - 1], many[i]) == 0) return true;
    return false;
}

void PrintStruct(BRObjectBase* o, std::string& out)
{
    if (!o->m_vars) {
        out += "{ }";
        return;
    }
    if (NamesRepeat(o)) {
        PrintTree(StructToJsonObject(o), out);
        return;
    }
    PrintLevel level;
    out += '{';
    bool first = true;
    o->m_vars->ForEach([&](int32_t id, RValue* cell) {
        if (!StructMember(id, cell)) return;
        out += first ? " " : ", ";
        first = false;
        const char* name = VariableName(id);
        JsonPrintString(name, std::strlen(name), out);
        out += ": ";
        PrintValue(cell, out);
    });
    out += " }";
}

template <class Each>
void PrintArray(int32_t count, Each each, std::string& out)
{
    PrintLevel level;
    out += '[';
    for (int32_t i = 0; i < count; ++i) {
        out += i == 0 ? " " : ", ";
        PrintValue(each(i), out);
    }
    out += " ]";
}

void PrintValue(const RValue* value, std::string& out)
{
    if (!PrintRoom()) {
        out += "null";
        return;
    }
    if (value->kind & (DS_MARK_MAP | DS_MARK_LIST)) {
        DsType type{};
        int32_t handle = -1;
        if (DsOwnedTarget(value, &type, &handle)) {
            if (type == DsType::Map) {
                CDS_Map* m = g_DsMapPool.Find(handle);
                if (m && m->m_visitStamp != kJsonVisiting) {
                    PrintMap(m, out);
                    return;
                }
            } else if (type == DsType::List) {
                CDS_List* l = g_DsListPool.Find(handle);
                if (l && l->m_visitStamp != kJsonVisiting) {
                    VisitGuard guard(&l->m_visitStamp);
                    PrintArray(l->Size(), [l](int32_t i) { return l->At(i); }, out);
                    return;
                }
            }
        }
        out += "null";
        return;
    }
    switch (value->Kind()) {
    case VALUE_REAL: JsonPrintDouble(value->val, out); return;
    case VALUE_STRING: {
        const char* text = TextOfValue(value);
        JsonPrintString(text ? text : "", text ? std::strlen(text) : 0, out);
        return;
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = value->pArray;
        if (!a || a->m_arrayVisitStamp == kJsonVisiting) break;
        VisitGuard guard(&a->m_arrayVisitStamp);
        PrintArray(a->m_length, [a](int32_t i) { return &a->m_elements[i]; }, out);
        return;
    }
    case VALUE_OBJECT: {
        BRObjectBase* o = value->pObj;
        if (!o || o->m_visitStamp == kJsonVisiting) break;
        VisitGuard guard(&o->m_visitStamp);
        PrintStruct(o, out);
        return;
    }
    case VALUE_INT32: JsonPrintInt(value->v32, out); return;
    case VALUE_BOOL: out += value->val != 0.0 ? "true" : "false"; return;
    case VALUE_INT64:
    case VALUE_PTR: PrintTree(JsonFromValue(value), out); return;
    default: break;
    }
    out += "null";
}

} // namespace

JsonObject* MapToJsonObject(CDS_Map* map)
{
    DsMutexHold hold;
    VisitGuard guard(&map->m_visitStamp);
    PrintLevel level;
    JsonObject* j = JsonObject_NewObject();
    std::string scratch;
    map->ForEach([&](CDS_MapEntry* e) {
        const char* name = e->key.Kind() == VALUE_STRING ? TextOfValue(&e->key) : nullptr;
        if (!name && t_keyTexts && KeyTexts::MayRunScript(&e->key)) {
            name = t_keyTexts->Text(&e->key);
            if (!name && !t_keyTexts->Gathering()) return true;
            if (!name) name = "";
        } else if (!name) {
            ValueTextBuffer text;
            text.Write(&e->key);
            scratch = text.Text();
            name = scratch.c_str();
        }
        JsonObject_ObjectAdd(j, name, JsonFromValue(&e->value));
        return true;
    });
    return j;
}

JsonObject* JsonFromValue(const RValue* value)
{
    DsMutexHold hold;
    if (!PrintRoom()) return nullptr;
    if (value->kind & (DS_MARK_MAP | DS_MARK_LIST)) {
        DsType type{};
        int32_t handle = -1;
        if (!DsOwnedTarget(value, &type, &handle)) return nullptr;
        if (type == DsType::Map) {
            CDS_Map* m = g_DsMapPool.Find(handle);
            if (!m || m->m_visitStamp == kJsonVisiting) return nullptr;
            return MapToJsonObject(m);
        }
        if (type == DsType::List) {
            CDS_List* l = g_DsListPool.Find(handle);
            if (!l || l->m_visitStamp == kJsonVisiting) return nullptr;
            VisitGuard guard(&l->m_visitStamp);
            return ListToJsonArray(l);
        }
        return nullptr;
    }
    switch (value->Kind()) {
    case VALUE_REAL: return JsonObject_NewDouble(value->val);
    case VALUE_STRING: return JsonObject_NewString(TextOfValue(value));
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = value->pArray;
        if (!a || a->m_arrayVisitStamp == kJsonVisiting) return nullptr;
        VisitGuard guard(&a->m_arrayVisitStamp);
        PrintLevel level;
        JsonObject* j = JsonObject_NewArray();
        for (int32_t i = 0; i < a->m_length; ++i) JsonArray_Add(j, JsonFromValue(&a->m_elements[i]));
        return j;
    }
    case VALUE_PTR: {
        if (!value->ptr) return JsonObject_NewNull();
        char text[32];
        std::snprintf(text, sizeof text, "%p", value->ptr);
        return JsonObject_NewString(text);
    }
    case VALUE_UNDEFINED: return JsonObject_NewNull();
    case VALUE_OBJECT: {
        BRObjectBase* o = value->pObj;
        if (!o || o->m_visitStamp == kJsonVisiting) return nullptr;
        VisitGuard guard(&o->m_visitStamp);
        return StructToJsonObject(o);
    }
    case VALUE_INT32: return JsonObject_NewInt(value->v32);
    case VALUE_INT64: return Int64ToJson(value->v64);
    case VALUE_BOOL: return JsonObject_NewBoolean(value->val != 0.0);
    default: return nullptr;
    }
}

int32_t JsonObjectToNewMap(JsonObject* object)
{
    if (!JsonObject_GetObject(object)) return -1;
    DsMutexHold hold;
    auto* filled = new CDS_Map(kDsMapDefaultBuckets);
    JsonObjectIntoMap(object, filled);
    return AllocMapSlot(filled);
}

int32_t JsonTextToMap(const char* text, int32_t map)
{
    ReadingDoc doc;
    if (!text || doc->Read(text) != json_success) return -1;
    const JsonNode& root = doc->Root();
    if (root.type != json_type_object) return -1;
    DsMutexHold hold;
    if (map < 0) return NodeToNewMap(*doc);
    if (CDS_Map* m = GetDsMap(map)) {
        NameTable names(doc->ZeroInStrings());
        NodeIntoMap(root, m, names);
    }
    return -1;
}

bool MapToJsonText(int32_t map, std::string* out)
{
    DsMutexHold hold;
    CDS_Map* m = GetDsMap(map);
    if (!m) return false;
    std::string text;
    Printing printing;
    PrintKeyingOnce(text, [&](std::string& o, bool again) {
        if (again) m = GetDsMap(map);
        if (m) PrintMap(m, o);
    });
    if (!m || printing.TooDeep()) return false;
    *out = std::move(text);
    return true;
}

void JsonToValue(RValue* out, JsonObject* j)
{
    if (!j || j->type == json_type_null) {
        out->ptr = nullptr;
        out->flags = 0;
        out->kind = VALUE_PTR;
        return;
    }
    switch (j->type) {
    case json_type_object: {
        BRObjectBase* o = NewPlainStruct(out);
        // Rooted while its members are made: making them may run the collector.
        GCHolderScope holder(o);
        for (JsonMember* m = j->u.object->Head(); m; m = m->next) {
            RValue member;
            JsonToValue(&member, m->value);
            o->AddValue(m->key.c_str(), &member, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
            FreeValue(&member);
        }
        return;
    }
    case json_type_array: {
        RefDynamicArrayOfRValue* a = NewArray();
        const int32_t n = JsonArray_Length(j);
        out->pArray = a;
        out->flags = 0;
        out->kind = VALUE_ARRAY;
        GCHolderScope holder(a);
        a->Resize(n);
        for (int32_t i = n - 1; i >= 0; --i) JsonToValue(&a->m_elements[i], JsonArray_GetAt(j, i));
        return;
    }
    default: ValueFromJson(out, j, true); return;
    }
}

void F_JsonEncode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    const int32_t handle = BRGetInt32(args, 0);
    if (handle >= 0 && handle < DsMapPoolCount()) {
        DsMutexHold hold;
        if (CDS_Map* m = GetDsMap(handle)) {
            // Nested deeper than json_decode reads: the empty text, as for no map.
            std::string text;
            Printing printing;
            PrintKeyingOnce(text, [&](std::string& o, bool again) {
                if (again) m = GetDsMap(handle);
                if (m) PrintMap(m, o);
            });
            SetValueString(&result, !m || printing.TooDeep() ? nullptr : text.c_str());
            return;
        }
    }
    SetValueString(&result, nullptr);
}

namespace {
std::string Wrapped(const char* before, std::string_view text, const char* after)
{
    std::string s = before;
    s += text;
    s += after;
    return s;
}

bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

void F_JsonDecode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, -1.0);
    // The argument's own text is read where it lies when it is an object
    // already, as most texts are: a copy of a large text costs fresh memory.
    std::string number;
    std::string_view text;
    if (args[0].Kind() == VALUE_STRING) {
        const char* t = TextOfValue(&args[0]);
        if (!t) return;
        text = t;
    } else {
        char buf[400];
        std::snprintf(buf, sizeof buf, "{ \"default\" : \"%.2f\" }", BRGetReal(args, 0));
        number = buf;
        text = number;
    }
    if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    size_t last = text.size();
    while (last > first && IsBlank(text[last - 1])) --last;
    const char a = first < last ? text[first] : 0;
    const char z = first < last ? text[last - 1] : 0;
    std::string tried;
    // text ends where the argument's text ends, so its data is zero-terminated.
    const char* read = text.data();
    if (a == '[' && z == ']') tried = Wrapped("{ \"default\" : ", text, " }");
    else if (a != '{' || z != '}') tried = Wrapped("{ \"default\" : \"", text, "\" }");
    if (!tried.empty()) read = tried.c_str();
    ReadingDoc doc;
    if (doc->Read(read) != json_success) {
        tried = Wrapped("{ \"default\" : \"", read, "\" }");
        if (doc->Read(tried.c_str()) != json_success) return;
    }
    SetReal(&result, NodeToNewMap(*doc));
}

void F_JsonStringify(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        RaiseErrorText("json_stringify expects a parameter");
        return;
    }
    std::string text;
    bool tooDeep;
    {
        DsMutexHold hold;
        Printing printing;
        PrintKeyingOnce(text, [args](std::string& o, bool) { PrintValue(&args[0], o); });
        tooDeep = printing.TooDeep();
    }
    if (tooDeep) {
        RaiseError("json_stringify : value nested deeper than %d levels", kJsonMaxDepth);
        return;
    }
    SetValueString(&result, text.c_str());
}

void F_JsonParse(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        RaiseErrorText("json_parse : expects a string argument");
        return;
    }
    FreeValue(&result);
    SetUndefined(&result);
    const char* text = TextOfValue(&args[0]);
    ReadingDoc doc;
    if (!text || doc->Read(text) != json_success || doc->Root().type == json_type_null) {
        RaiseErrorText("JSON parse error");
        return;
    }
    NameTable names(doc->ZeroInStrings());
    ValueStyleFromNode(&result, doc->Root(), names);
}
