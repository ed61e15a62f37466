#include "Code/Code_Variable.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/StrHashMap.h"

namespace {
StrHashMap s_nameMap;  // VariableNameMap
char** s_slotNames = nullptr;  // VariableSlotNames
int32_t s_slotCapacity = 0;
int32_t s_slotCount = 0;

char* StringDuplicate(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, text, n);
    return copy;
}

void EnsureMap()
{
    if (!s_nameMap.entries) s_nameMap.Create(128);
}
} // namespace

void InitVariableNameTables(int32_t /*globalCount*/, int32_t instanceCount)
{
    MemoryManager::Free(s_slotNames);
    s_slotNames = nullptr;
    s_slotCapacity = 0;
    s_slotCount = 0;
    if (instanceCount > 0) {
        s_slotNames = static_cast<char**>(BR_ALLOC(sizeof(char*) * size_t(instanceCount)));
        s_slotCapacity = instanceCount;
    }
    // The old map's keys may still be referenced by code units; keep them.
    s_nameMap = StrHashMap{};
    s_nameMap.Create(128);
}

int32_t LookupVariableSlot(const char* name)
{
    int32_t id;
    return s_nameMap.Find(name, &id) ? id : -1;
}

int32_t FindOrAddVariableSlot(const char* name)
{
    EnsureMap();
    int32_t id;
    if (s_nameMap.Find(name, &id)) return id;
    char* copy = StringDuplicate(name);
    int32_t k = 0;
    while (k < s_slotCount && s_slotNames[k] != nullptr) ++k;
    if (k == s_slotCount) {
        if (s_slotCount == s_slotCapacity) {
            s_slotCapacity += 8;
            s_slotNames = static_cast<char**>(BR_REALLOC(s_slotNames, sizeof(char*) * size_t(s_slotCapacity)));
        }
        ++s_slotCount;
    }
    s_slotNames[k] = copy;
    s_nameMap.Insert(copy, kVariableSlotBase + k);
    return kVariableSlotBase + k;
}

const char* VariableName(int32_t id)
{
    if (id < kVariableSlotBase) return "<unknown built-in variable>";
    const int32_t index = id - kVariableSlotBase;
    if (index < s_slotCount) return s_slotNames[index];
    for (int32_t i = s_nameMap.capacity - 1; i >= 0; --i) {
        const StrHashEntry& e = s_nameMap.entries[i];
        if (e.hash != 0 && e.value == id) return e.key;
    }
    return "<unknown variable>";
}
