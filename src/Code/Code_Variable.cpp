// Variable names and their ids: the slots names are registered into, the name
// map, and the names of each code unit's locals read from the package.
#include "Code/Code_Variable.h"

#include <cstring>

#include "Code/Code_Package.h"
#include "Code/VM_Format.h"
#include "Code/Variable_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/StrHashMap.h"

namespace {
// The package's number of global variables (VARI header).
int32_t s_globalCount = 0;
StrHashMap s_nameMap;  // VariableNameMap
char** s_slotNames = nullptr;  // VariableSlotNames
// The slots a package registers names into; grows by 8 as names are added.
int32_t s_slotCapacity = 0;
int32_t s_slotCount = 0;
// Slots allocated, at least s_slotCapacity: they grow geometrically, so that
// adding many names (a document's member names) costs linear time.
int32_t s_slotAllocated = 0;
// Every slot below it holds a name: the search for a free one starts here.
int32_t s_firstFreeSlot = 0;
// The map names each slot from here on by the name the slot holds: they were
// made for new names, and no registration has come since that could have
// given one of those names another id.
int32_t s_trustedSlotsFrom = 0;

char** s_userNames = nullptr;  // UserVariableNames (byte code 14 and below)
int32_t s_userCount = 0;

struct LocalNameRow {
    char* codeName;
    int32_t count;
    char** names;
};
LocalNameRow* s_localRows = nullptr;  // CodeLocalNames
int32_t s_localRowCount = 0;

bool (*s_scriptRunning)() = nullptr;

// A copy of the length bytes of text, terminated.
char* StringDuplicate(const char* text, size_t length)
{
    if (!text) return nullptr;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* StringDuplicate(const char* text) { return StringDuplicate(text, text ? strlen(text) : 0); }

// Changes whenever a name is added or the map is rebuilt: what callers
// cached from LookupVariableSlot holds while it stays the same.
uint32_t s_nameGeneration = 1;

// The map owns its keys: a replaced key is freed.
void ReleaseKey(const char** keyField, StrHashEntry*) { MemoryManager::Free(const_cast<char*>(*keyField)); }

void FreeNameMap()
{
    for (int32_t i = 0; i < s_nameMap.capacity; ++i) {
        if (s_nameMap.entries[i].hash != 0) MemoryManager::Free(const_cast<char*>(s_nameMap.entries[i].key));
    }
    s_nameMap.Destroy();
    ++s_nameGeneration;
}

void MakeNameMap()
{
    FreeNameMap();
    s_nameMap.Create(128);
    s_nameMap.release = ReleaseKey;
    s_trustedSlotsFrom = s_slotCount;
}

void EnsureMap()
{
    if (!s_nameMap.entries) MakeNameMap();
}

void FreeSlotNames()
{
    for (int32_t i = 0; i < s_slotCount; ++i) MemoryManager::Free(s_slotNames[i]);
    MemoryManager::Free(s_slotNames);
    s_slotNames = nullptr;
    s_slotCapacity = 0;
    s_slotCount = 0;
    s_slotAllocated = 0;
    s_firstFreeSlot = 0;
    s_trustedSlotsFrom = 0;
}

void FreeLocalRows()
{
    for (int32_t r = 0; r < s_localRowCount; ++r) {
        for (int32_t i = 0; i < s_localRows[r].count; ++i) MemoryManager::Free(s_localRows[r].names[i]);
        MemoryManager::Free(s_localRows[r].names);
        MemoryManager::Free(s_localRows[r].codeName);
    }
    MemoryManager::Free(s_localRows);
    s_localRows = nullptr;
    s_localRowCount = 0;
}

void EnsureSlotArray()
{
    if (!s_slotNames && s_slotCapacity == 0) {
        s_slotCapacity = 8;
        s_slotAllocated = 8;
        s_slotNames = static_cast<char**>(BR_ALLOC(sizeof(char*) * 8));
    }
}
} // namespace

int32_t Variable_GlobalCount() { return s_globalCount; }

void InitVariableNameTables(int32_t globalCount, int32_t instanceCount)
{
    s_globalCount = globalCount > 0 ? globalCount : 0;
    // A new package: the names of the previous one go with their tables.
    FreeSlotNames();
    if (instanceCount > 0) {
        s_slotNames = static_cast<char**>(BR_ALLOC(sizeof(char*) * size_t(instanceCount)));
        s_slotCapacity = instanceCount;
        s_slotAllocated = instanceCount;
    }
    MakeNameMap();
}

int32_t RegisterVariableName(const char* name, int32_t scope, int32_t slot)
{
    EnsureMap();
    switch (vm::Scope(scope)) {
    case vm::Scope::Self:
    case vm::Scope::Global:
    case vm::Scope::Static: {
        if (slot >= 0 && slot < s_slotCapacity) {
            MemoryManager::Free(s_slotNames[slot]);
            s_slotNames[slot] = StringDuplicate(name);
            if (!s_slotNames[slot] && slot < s_firstFreeSlot) s_firstFreeSlot = slot;
            if (s_slotCount < slot + 1) s_slotCount = slot + 1;
        }
        ++s_nameGeneration;
        s_nameMap.Insert(StringDuplicate(name), kVariableSlotBase + slot);
        s_trustedSlotsFrom = s_slotCount;
        return kVariableSlotBase + slot;
    }
    case vm::Scope::Builtin: {
        int32_t id;
        if (s_nameMap.Find(name, &id) && id >= 0) return id;
        const int32_t builtin = BuiltinVariable_Find(name);
        if (builtin >= 0) return builtin;
        id = 1000000 + slot;
        ++s_nameGeneration;
        s_nameMap.Insert(StringDuplicate(name), id);
        return id;
    }
    default:
        return kVariableSlotBase + slot;
    }
}

int32_t FindOrAddVariable(const char* name)
{
    const int32_t builtin = BuiltinVariable_Find(name);
    if (builtin >= 0) return builtin;
    for (int32_t i = 0; i < s_userCount; ++i) {
        if (strcmp(s_userNames[i], name) == 0) return kVariableSlotBase + i;
    }
    s_userNames = static_cast<char**>(BR_REALLOC(s_userNames, sizeof(char*) * size_t(s_userCount + 1)));
    s_userNames[s_userCount] = StringDuplicate(name);
    return kVariableSlotBase + s_userCount++;
}

uint32_t VariableNamesGeneration() { return s_nameGeneration; }

int32_t LookupVariableSlot(const char* name)
{
    int32_t id;
    return s_nameMap.Find(name, &id) ? id : -1;
}

size_t LookupVariableSlots(const char* const* names, const uint32_t* lengths, size_t count, int32_t* ids,
                           int32_t* hashesOut)
{
    // A name's entry is asked for 2 * kAhead look-ups early and its text
    // kAhead early, when the entry says where the text is.
    constexpr size_t kAhead = 16;
    constexpr size_t kRing = 2 * kAhead + 1;
    int32_t hashes[kRing];
    const auto start = [&](size_t i) {
        hashes[i % kRing] = StrHashMap::HashOf(names[i], lengths[i]);
        s_nameMap.Prefetch(hashes[i % kRing]);
    };
    for (size_t i = 0; i < count && i < 2 * kAhead; ++i) start(i);
    size_t unknown = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + 2 * kAhead < count) start(i + 2 * kAhead);
        if (i + kAhead < count) s_nameMap.PrefetchKey(hashes[(i + kAhead) % kRing]);
        int32_t id;
        const bool found = s_nameMap.FindHashed(names[i], hashes[i % kRing], &id);
        ids[i] = found ? id : -1;
        if (hashesOut) hashesOut[i] = hashes[i % kRing];
        unknown += !found;
    }
    return unknown;
}

bool VariableSlotFollows(int32_t previous, const char* name, size_t length, int32_t* id)
{
    if (previous < kVariableSlotBase) return false;
    const int64_t k = int64_t{previous} - kVariableSlotBase + 1;
    if (k < s_trustedSlotsFrom || k >= s_slotCount) return false;
    const char* held = s_slotNames[k];
    if (!held) return false;
    for (size_t j = 0; j < length; ++j)
        if (held[j] != name[j] || held[j] == '\0') return false;
    if (held[length] != '\0') return false;
    *id = previous + 1;
    return true;
}

int32_t FindVariableSlot(const void* /*object*/, const char* name) { return LookupVariableSlot(name); }

namespace {
// A new slot for a name that is neither in the map nor a built-in's, of the
// given length and HashOf.
int32_t AddVariableSlot(const char* name, size_t length, int32_t hash)
{
    EnsureSlotArray();
    char* copy = StringDuplicate(name, length);
    int32_t k = s_firstFreeSlot;
    while (k < s_slotCount && s_slotNames[k] != nullptr) ++k;
    if (k == s_slotCount) {
        if (s_slotCount == s_slotCapacity) {
            s_slotCapacity += 8;
            if (s_slotCapacity > s_slotAllocated) {
                const int32_t grown = s_slotAllocated > INT32_MAX / 2 ? INT32_MAX : s_slotAllocated * 2;
                const int32_t n = grown > s_slotCapacity ? grown : s_slotCapacity;
                s_slotNames = static_cast<char**>(BR_REALLOC(s_slotNames, sizeof(char*) * size_t(n)));
                memset(s_slotNames + s_slotAllocated, 0, sizeof(char*) * size_t(n - s_slotAllocated));
                s_slotAllocated = n;
            }
        }
        ++s_slotCount;
    }
    s_slotNames[k] = copy;
    s_firstFreeSlot = k + 1;
    ++s_nameGeneration;
    s_nameMap.InsertHashed(StringDuplicate(name, length), kVariableSlotBase + k, hash);
    return kVariableSlotBase + k;
}
} // namespace

int32_t FindOrAddVariableSlot(const char* name)
{
    EnsureMap();
    const size_t length = name ? strlen(name) : 0;
    const int32_t hash = StrHashMap::HashOf(name, length);
    int32_t id;
    if (name && s_nameMap.FindHashed(name, hash, &id)) return id;
    // Built-in names are compared in full: a user name that merely shares a
    // built-in's hash stays a user variable.
    const int32_t builtin = name ? BuiltinVariable_FindHashed(name, hash) : -1;
    if (builtin >= 0) return builtin;
    return AddVariableSlot(name, length, hash);
}

void AddDistinctVariableSlots(const char* const* names, const uint32_t* lengths, size_t count, int32_t* ids,
                              const int32_t* hashes)
{
    EnsureMap();
    size_t absent = 0;
    for (size_t i = 0; i < count; ++i) absent += ids[i] < 0;
    if (absent == 0) return;
    // One growth of the map for the batch, then each new name's first entry
    // asked for kAhead names early: the map of many names has left the cache.
    // No name is looked for again: none can have come in with the batch.
    const int64_t total = int64_t{s_nameMap.count} + static_cast<int64_t>(absent);
    if (total < INT32_MAX / 2) s_nameMap.Reserve(static_cast<int32_t>(total));
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < count && i < kAhead; ++i)
        if (ids[i] < 0) s_nameMap.Prefetch(hashes[i]);
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count && ids[i + kAhead] < 0) s_nameMap.Prefetch(hashes[i + kAhead]);
        if (ids[i] >= 0) continue;
        const int32_t builtin = BuiltinVariable_FindHashed(names[i], hashes[i]);
        ids[i] = builtin >= 0 ? builtin : AddVariableSlot(names[i], lengths[i], hashes[i]);
    }
}

void SetScriptRunningQuery(bool (*query)()) { s_scriptRunning = query; }

int32_t FindVariableIdByScope(const char* name, int32_t kind)
{
    const int32_t builtin = BuiltinVariable_Find(name);
    if (builtin >= 0) return builtin;
    if (kind == 0 || kind == 1 || kind == 4) {
        const int32_t id = LookupVariableSlot(name);
        if (id >= 0) return id;
    }
    if ((kind == 2 || kind == 4) && s_scriptRunning && s_scriptRunning()) {
        for (uint32_t i = 0; i < g_Package.stringCount; ++i) {
            const char* s = Package_String(static_cast<int32_t>(i));
            if (s && strcmp(s, name) == 0) return kVariableSlotBase + static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t VariableSlot_Count()
{
    return g_Package.view.Data() && !g_Package.newCodeFormat ? s_userCount : s_slotCount;
}

const char* VariableName(int32_t id)
{
    if (id < kVariableSlotBase) return BuiltinVariable_GetName(id);
    const int32_t index = id - kVariableSlotBase;
    if (g_Package.view.Data() && !g_Package.newCodeFormat) {
        return index < s_userCount ? s_userNames[index] : "<unknown variable>";
    }
    if (index < s_slotCount) return s_slotNames[index];
    for (int32_t i = s_nameMap.capacity - 1; i >= 0; --i) {
        const StrHashEntry& e = s_nameMap.entries[i];
        if (e.hash != 0 && e.value == id) return e.key;
    }
    return "<unknown variable>";
}

void ReadCodeLocalNames(const PackageView& view, uint64_t offset, uint64_t end)
{
    if (offset + 4 > end) return;
    const uint32_t rows = view.U32(offset);
    offset += 4;
    // Every row takes at least two words: a count beyond that is broken.
    if (rows > (end - offset) / 8) ThrowPackageError("chunk %s: local-name count %u is larger than the data", view.Chunk(), rows);
    LocalNameRow* table = static_cast<LocalNameRow*>(BR_ALLOC(sizeof(LocalNameRow) * (rows ? rows : 1)));
    int32_t done = 0;
    try {
        for (uint32_t r = 0; r < rows; ++r) {
            if (offset + 8 > end) ThrowPackageError("chunk %s: local-name row %u runs past the chunk", view.Chunk(), r);
            const uint32_t n = view.U32(offset);
            const char* codeName = view.Text(view.U32(offset + 4));
            offset += 8;
            if (n > (end - offset) / 8) ThrowPackageError("chunk %s: local count %u is larger than the data", view.Chunk(), n);
            LocalNameRow& row = table[r];
            row.codeName = StringDuplicate(codeName);
            row.count = static_cast<int32_t>(n);
            row.names = static_cast<char**>(BR_ALLOC(sizeof(char*) * (n ? n : 1)));
            ++done;
            for (uint32_t i = 0; i < n; ++i) {
                row.names[i] = StringDuplicate(view.Text(view.U32(offset + 4)));
                offset += 8;
            }
        }
    } catch (const PackageError&) {
        for (int32_t r = 0; r < done; ++r) {
            for (int32_t i = 0; i < table[r].count; ++i) MemoryManager::Free(table[r].names[i]);
            MemoryManager::Free(table[r].names);
            MemoryManager::Free(table[r].codeName);
        }
        MemoryManager::Free(table);
        throw;
    }
    FreeLocalRows();
    s_localRows = table;
    s_localRowCount = static_cast<int32_t>(rows);
}

int32_t CodeLocalNames_Count() { return s_localRowCount; }

const char* CodeLocalNames_Row(int32_t row, int32_t* localCount, char*** names)
{
    if (row < 0 || row >= s_localRowCount) return nullptr;
    if (localCount) *localCount = s_localRows[row].count;
    if (names) *names = s_localRows[row].names;
    return s_localRows[row].codeName;
}

void CodeVariable_Free() {}

void CodeVariable_ReleaseArrays()
{
    FreeSlotNames();
    FreeNameMap();
    FreeLocalRows();
    for (int32_t i = 0; i < s_userCount; ++i) MemoryManager::Free(s_userNames[i]);
    MemoryManager::Free(s_userNames);
    s_userNames = nullptr;
    s_userCount = 0;
}
