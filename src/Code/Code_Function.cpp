// The built-in function registry: registration in the order that fixes each
// function's id, the stubs of slots not built yet, and name lookup.
#include "Code/Code_Function.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Code/Code_Error.h"
#include "Platform/MemoryManager.h"

// Keeps the built-ins in a growing array where a function's index is its id, with a parallel array
// of fast entries under the same index. Registration appends to both, so the order of the calls
// decides the ids, and the conditions must be set before the tables are registered. Name lookups
// go through a hash map that is rebuilt on the first lookup after a change. Ids at or above the
// script and extension bases come from lookups that other areas install.
BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
const char* g_CurrentBuiltinName = "";

namespace {
int32_t s_capacity = 0;
BuiltinFastFunction* s_fast = nullptr;  // by id, as g_BuiltinFunctions
BuiltinConditions s_conditions;
NameLookup s_findScript = nullptr;
NameLookup s_findExtension = nullptr;
int32_t (*s_extensionArgCount)(int32_t) = nullptr;

// Name -> first index, rebuilt after registrations (its keys view the entries).
std::unordered_map<std::string_view, int32_t>* s_byName = nullptr;
// Growth can move the entries and FreeBuiltins releases them, so while this is true the map's keys
// may point at old memory. BuiltinIndexOf rebuilds the map before it searches.
bool s_byNameStale = true;

int32_t BuiltinIndexOf(const char* name)
{
    if (!s_byName) s_byName = new std::unordered_map<std::string_view, int32_t>();
    if (s_byNameStale) {
        s_byName->clear();
        // emplace keeps an existing key, so a name registered twice resolves to the lower id.
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) s_byName->emplace(g_BuiltinFunctions[i].name, i);
        s_byNameStale = false;
    }
    // A registered name longer than the entry was stored cut; the package
    // still spells it whole.
    std::string_view key(name);
    if (key.size() >= sizeof(BuiltinFunctionEntry::name)) key = key.substr(0, sizeof(BuiltinFunctionEntry::name) - 1);
    auto it = s_byName->find(key);
    return it == s_byName->end() ? -1 : it->second;
}
}

void SetScriptLookup(NameLookup lookup) { s_findScript = lookup; }

void SetExtensionLookup(NameLookup findFunction, int32_t (*argCount)(int32_t))
{
    s_findExtension = findFunction;
    s_extensionArgCount = argCount;
}

void RegisterBuiltin(const char* name, BuiltinFunction function, int32_t argc, BuiltinFastFunction fast)
{
    if (g_BuiltinFunctionCount >= s_capacity) {
        // The first registration allocates 500 slots and the 501st grows both arrays to 1000. They
        // share s_capacity and must grow together, and a pointer into either is void afterwards.
        s_capacity += 500;
        g_BuiltinFunctions = static_cast<BuiltinFunctionEntry*>(MemoryManager::ReAlloc(
            g_BuiltinFunctions, sizeof(BuiltinFunctionEntry) * size_t(s_capacity), "Files/Code/Code_Function", __LINE__));
        s_fast = static_cast<BuiltinFastFunction*>(MemoryManager::ReAlloc(
            s_fast, sizeof(BuiltinFastFunction) * size_t(s_capacity), "Files/Code/Code_Function", __LINE__));
    }
    s_fast[g_BuiltinFunctionCount] = fast;
    s_byNameStale = true;
    BuiltinFunctionEntry& e = g_BuiltinFunctions[g_BuiltinFunctionCount++];
    // Names are at most 63 characters; a longer one is cut rather than overrun.
    strncpy(e.name, name, sizeof e.name - 1);
    e.name[sizeof e.name - 1] = '\0';
    e.function = function;
    e.argc = argc;
    e.reserved = -1;
}

void BuiltinNotAvailable(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    RaiseError("%s is not available in this runner yet", g_CurrentBuiltinName);
}

void SetBuiltinConditions(const BuiltinConditions& conditions) { s_conditions = conditions; }

const BuiltinConditions& GetBuiltinConditions() { return s_conditions; }

bool BuiltinConditionHolds(BuiltinWhen when)
{
    switch (when) {
    case BuiltinWhen::Unconditional: return true;
    case BuiltinWhen::Version2: return s_conditions.version2;
    case BuiltinWhen::NotSteam: return !s_conditions.steamMode;
    case BuiltinWhen::Gen8: return s_conditions.gen8;
    case BuiltinWhen::BeforeGen8: return !s_conditions.gen8;
    case BuiltinWhen::NewFormat: return s_conditions.newFormat;
    }
    // Reached only by a value outside the enum; such a row is registered.
    return true;
}

void RegisterBuiltinTable(std::span<const BuiltinBinding> table)
{
    for (const BuiltinBinding& row : table) {
        // A skipped row takes no id: if the third of five rows fails, the fourth gets the id the
        // third would have had.
        if (!BuiltinConditionHolds(row.when)) continue;
        RegisterBuiltin(row.name, row.function ? row.function : BuiltinNotAvailable, row.argc, row.fast);
    }
}

bool BuiltinIsStub(int32_t id)
{
    return id >= 0 && id < g_BuiltinFunctionCount && g_BuiltinFunctions[id].function == BuiltinNotAvailable;
}

void ReplaceBuiltin(const char* name, BuiltinFunction function)
{
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            // The first match keeps its id and argument count. Clearing the fast entry keeps
            // callers from bypassing the new body.
            g_BuiltinFunctions[i].function = function;
            s_fast[i] = nullptr;
            return;
        }
    }
}

void GetBuiltinFunction(int32_t index, const char** name, BuiltinFunction* function, int32_t* argc)
{
    // An index out of range leaves the outputs as the caller set them.
    if (index < 0 || index >= g_BuiltinFunctionCount) return;
    const BuiltinFunctionEntry& e = g_BuiltinFunctions[index];
    if (name) *name = e.name;
    if (function) *function = e.function;
    if (argc) *argc = e.argc;
}

int32_t BuiltinArgCount(int32_t id)
{
    // Tested from the highest base down, since an extension id also passes the script test. Id
    // 500003 asks for extension function 3. The result -100 means no such function, while -1 means
    // any count.
    if (id >= kExtensionFunctionBase) return s_extensionArgCount ? s_extensionArgCount(id - kExtensionFunctionBase) : -100;
    if (id >= kScriptFunctionBase) return -1;
    if (id < 0 || id >= g_BuiltinFunctionCount) return -100;
    return g_BuiltinFunctions[id].argc;
}

int32_t FindBuiltinIndex(const char* name) { return name ? BuiltinIndexOf(name) : -1; }

bool FindFunctionIndex(const char* name, int32_t* id)
{
    *id = -1;
    if (!name || !*name) return false;
    // A script hides an extension function or built-in of the same name; script index 7 becomes id
    // 100007.
    if (s_findScript) {
        const int32_t i = s_findScript(name);
        if (i >= 0) {
            *id = kScriptFunctionBase + i;
            return true;
        }
    }
    if (s_findExtension) {
        const int32_t e = s_findExtension(name);
        if (e >= 0) {
            *id = kExtensionFunctionBase + e;
            return true;
        }
    }
    const int32_t index = BuiltinIndexOf(name);
    if (index >= 0) {
        *id = index;
        return true;
    }
    return false;
}

BuiltinFastFunction BuiltinFastEntry(int32_t id)
{
    return id >= 0 && id < g_BuiltinFunctionCount ? s_fast[id] : nullptr;
}

void FreeBuiltins()
{
    MemoryManager::Free(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    MemoryManager::Free(s_fast);
    s_fast = nullptr;
    g_BuiltinFunctionCount = 0;
    s_capacity = 0;
    // The map still views the freed names; this makes the next lookup clear it first.
    s_byNameStale = true;
}
