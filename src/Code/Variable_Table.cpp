// The built-in variable table: getter and setter pairs registered by name at
// start-up, instance variables first; an entry's index is its id.
#include "Code/Variable_Table.h"

#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/StrHashMap.h"

// Entries are appended in registration order, and the name map stores the same index, so lookups
// by name and by id meet in this one array. Changing the order of the registration calls therefore
// changes the ids. The map's keys are the name copies the entries own, so names and map have to be
// renewed together.
BuiltinVariableEntry g_BuiltinVariables[kMaxBuiltinVariables];
int32_t g_BuiltinVariableCount = 0;
int32_t g_InstanceBuiltinCount = 0;

namespace {
StrHashMap s_builtinNames;  // BuiltinVariableNameMap: name -> index
BuiltinRegistrationList s_instanceList = nullptr;
BuiltinRegistrationList s_globalList = nullptr;
}

void SetBuiltinVariableLists(BuiltinRegistrationList instanceList, BuiltinRegistrationList globalList)
{
    s_instanceList = instanceList;
    s_globalList = globalList;
}

void Variable_BuiltIn_Init()
{
    s_builtinNames.Destroy();
    s_builtinNames.Create(128);
    for (BuiltinVariableEntry& e : g_BuiltinVariables) {
        MemoryManager::Free(e.name);
        e = BuiltinVariableEntry{};
    }
    if (s_instanceList) s_instanceList();
    // Without a global list nothing in this init would mark the boundary, so all entries
    // registered so far count as instance built-ins.
    if (!s_globalList) g_InstanceBuiltinCount = g_BuiltinVariableCount;
    if (s_globalList) s_globalList();
}

// If 60 instance variables were added before this call, ids 0 to 59 are instance built-ins and the
// global ones start at 60.
void BuiltinVariable_StartGlobals() { g_InstanceBuiltinCount = g_BuiltinVariableCount; }

void BuiltinVariable_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter)
{
    // A full table skips the new variable and leaves the existing ids, 0 to 499, as they are.
    if (g_BuiltinVariableCount >= kMaxBuiltinVariables) {
        // ShowMessage belongs to the start-up layer; the log line is the message.
        g_LogConsole.Output("ShowMessage: INTERNAL ERROR: Adding too many variables\n");
        return;
    }
    // Lets a variable be added while no map exists yet, for instance before the init has run.
    if (!s_builtinNames.entries) s_builtinNames.Create(128);
    const int32_t index = g_BuiltinVariableCount;
    BuiltinVariableEntry& e = g_BuiltinVariables[index];
    MemoryManager::Free(e.name);
    // The extra byte takes the terminating zero along.
    const size_t n = strlen(name) + 1;
    e.name = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(e.name, name, n);
    e.getter = getter;
    e.setter = setter;
    e.canSet = setter != nullptr;
    // Keyed by the entry's own copy so that callers may pass temporary texts.
    s_builtinNames.Insert(e.name, index);
    ++g_BuiltinVariableCount;
}

int32_t BuiltinVariable_Find(const char* name)
{
    int32_t index;
    return s_builtinNames.Find(name, &index) ? index : -1;
}

int32_t BuiltinVariable_FindHashed(const char* name, int32_t hash)
{
    int32_t index;
    return s_builtinNames.FindHashed(name, hash, &index) ? index : -1;
}

const char* BuiltinVariable_GetName(int32_t index)
{
    // A bad id gives a printable text instead of null. For a valid id the text belongs to the
    // entry and lasts until the table is freed or initialised again.
    if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
    return g_BuiltinVariables[index].name;
}

void BuiltinVariable_Free()
{
    for (BuiltinVariableEntry& e : g_BuiltinVariables) {
        MemoryManager::Free(e.name);
        e = BuiltinVariableEntry{};
    }
    g_BuiltinVariableCount = 0;
    g_InstanceBuiltinCount = 0;
    s_builtinNames.Destroy();
}
