// The built-in function registry: every native function scripts can call,
// in registration order, which fixes its FunctionId. Linking resolves names
// with FindFunctionIndex (scripts, then extensions, then built-ins).
#pragma once
#include <cstdint>
#include <span>

struct RValue;
class BRObjectBase;

using BuiltinFunction = void (*)(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// A built-in's optional second entry for callers that hold the arguments in
// their own cells (the fused loop): args[i] is argument i, argc as passed.
// It raises no error, runs no script, allocates nothing the collector sees
// and returns a result that owns nothing (in registers: no result cell to
// clear and read back); for a call it does not take it returns a value of
// kind kBuiltinFastDeclined having changed nothing, and the caller calls the
// body instead.
using BuiltinFastFunction = RValue (*)(const RValue* const* args, int32_t argc);
// No value has this kind word: a result owns nothing, so it carries no mark.
constexpr uint32_t kBuiltinFastDeclined = 0xFFFFFFFFu;

struct BuiltinFunctionEntry {
    char name[64];
    BuiltinFunction function;
    int32_t argc;  // -1: any number of arguments
    int32_t reserved;
};
// 80 bytes, which every call by id indexes: the fast entries, which only the
// fuser reads, are kept apart (BuiltinFastEntry).
static_assert(sizeof(BuiltinFunctionEntry) == 80);

constexpr int32_t kScriptFunctionBase = 100000;
constexpr int32_t kScriptFromArgumentId = 499999;
constexpr int32_t kExtensionFunctionBase = 500000;

extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
// Registry name of the built-in being called; printed by the argument readers.
extern const char* g_CurrentBuiltinName;

// Some slots exist only for some packages; a slot that is left out shifts the
// ids of every later built-in, exactly as the registration tables say.
enum class BuiltinWhen : uint8_t {
    Unconditional,
    Version2,     // header major version above 1
    NotSteam,     // Steam mode off (command line or package header)
    Gen8,         // package format 800 or later (a "GEN8" header)
    BeforeGen8,   // older package formats ("GEN7", "GENL")
    NewFormat,    // the header's new-format flag
};

struct BuiltinConditions {
    bool version2 = true;
    bool steamMode = false;
    bool gen8 = true;
    bool newFormat = true;
};

// One row of a family's registration table. A row without a function is a
// slot whose body is not built yet: it is registered as a stub that raises
// "<name> is not available in this runner yet", so function ids never move.
struct BuiltinBinding {
    const char* name;
    BuiltinFunction function;
    int32_t argc;  // -1: any number of arguments
    BuiltinWhen when = BuiltinWhen::Unconditional;
    BuiltinFastFunction fast = nullptr;
};

void RegisterBuiltin(const char* name, BuiltinFunction function, int32_t argc, BuiltinFastFunction fast = nullptr);
// Registers the rows of a table in order, skipping the rows whose condition
// does not hold for the package being started.
void RegisterBuiltinTable(std::span<const BuiltinBinding> table);
void SetBuiltinConditions(const BuiltinConditions& conditions);
const BuiltinConditions& GetBuiltinConditions();
bool BuiltinConditionHolds(BuiltinWhen when);
// True for a slot registered without a body.
bool BuiltinIsStub(int32_t id);
// The body of every slot not built yet; raises the "not available" error.
void BuiltinNotAvailable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The fast entry goes with the body it replaces.
void ReplaceBuiltin(const char* name, BuiltinFunction function);
void GetBuiltinFunction(int32_t index, const char** name, BuiltinFunction* function, int32_t* argc);
// The fast entry of a registered built-in, or null.
BuiltinFastFunction BuiltinFastEntry(int32_t id);
int32_t BuiltinArgCount(int32_t id);
bool FindFunctionIndex(const char* name, int32_t* id);
// The index of the built-in registered under name (scripts not looked at), or -1.
int32_t FindBuiltinIndex(const char* name);
void FreeBuiltins();

// Lookups of the script table and the extensions, installed by their areas:
// index of the named script / extension function, or -1.
using NameLookup = int32_t (*)(const char* name);
void SetScriptLookup(NameLookup lookup);
void SetExtensionLookup(NameLookup findFunction, int32_t (*argCount)(int32_t extensionId));
