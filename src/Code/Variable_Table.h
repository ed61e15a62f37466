// The built-in variable table: getter/setter pairs registered by name at
// start-up. An entry's index is the variable's id; instance built-ins come
// first, the global ones after InstanceBuiltinCount.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

using BuiltinGetter = bool (*)(BRObjectBase* self, int32_t arrayIndex, RValue* result);
using BuiltinSetter = bool (*)(BRObjectBase* self, int32_t arrayIndex, RValue* value);

struct BuiltinVariableEntry {
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    bool canSet;
};

constexpr int32_t kMaxBuiltinVariables = 500;

extern BuiltinVariableEntry g_BuiltinVariables[kMaxBuiltinVariables];
extern int32_t g_BuiltinVariableCount;
extern int32_t g_InstanceBuiltinCount;

// The registration lists of the instance and global built-ins; installed by
// the areas that own those variables, run in this order by the init.
using BuiltinRegistrationList = void (*)();
void SetBuiltinVariableLists(BuiltinRegistrationList instanceList, BuiltinRegistrationList globalList);

// Fresh name map, cleared entries, then the instance and the global lists.
void Variable_BuiltIn_Init();
void BuiltinVariable_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// Marks where the global built-ins start (the global list calls it first).
void BuiltinVariable_StartGlobals();
// Index of a registered name, or -1. Names are compared, not only hashes.
int32_t BuiltinVariable_Find(const char* name);
// The same for a name whose StrHashMap::HashOf the caller has.
int32_t BuiltinVariable_FindHashed(const char* name, int32_t hash);
const char* BuiltinVariable_GetName(int32_t index);
// Shutdown: frees the names and sets the count to 0.
void BuiltinVariable_Free();
