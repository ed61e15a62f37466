// The built-in function registry: every native function scripts can call,
// in registration order, which fixes its FunctionId. Linking resolves names
// with FindFunctionIndex (scripts, then extensions, then built-ins).
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

using BuiltinFunction = void (*)(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

struct BuiltinFunctionEntry {
    char name[64];
    BuiltinFunction function;
    int32_t argc;  // -1: any number of arguments
    int32_t reserved;
};

constexpr int32_t kScriptFunctionBase = 100000;
constexpr int32_t kScriptFromArgumentId = 499999;
constexpr int32_t kExtensionFunctionBase = 500000;

extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
// Registry name of the built-in being called; printed by the argument readers.
extern const char* g_CurrentBuiltinName;

void RegisterBuiltin(const char* name, BuiltinFunction function, int32_t argc);
void ReplaceBuiltin(const char* name, BuiltinFunction function);
void GetBuiltinFunction(int32_t index, const char** name, BuiltinFunction* function, int32_t* argc);
int32_t BuiltinArgCount(int32_t id);
bool FindFunctionIndex(const char* name, int32_t* id);
void FreeBuiltins();

// Lookups of the script table and the extensions, installed by their areas:
// index of the named script / extension function, or -1.
using NameLookup = int32_t (*)(const char* name);
void SetScriptLookup(NameLookup lookup);
void SetExtensionLookup(NameLookup findFunction, int32_t (*argCount)(int32_t extensionId));
