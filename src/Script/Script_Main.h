// Scripts: the SCPT chunk's script table (index, id = kScriptFunctionBase + index, name),
// preparing their code units together with the global initialisation code,
// and running a script from native code with its own arguments.
#pragma once
#include <cstdint>

class BRObjectBase;
class CCode;
class CStream;
class PackageView;
struct RValue;

class CScript {
public:
    CScript() = default;
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    CStream* source = nullptr;  // owned; only LoadFromStream fills it
    CCode* code = nullptr;
    void* nativeEntry = nullptr;  // no script of this runner has one
    BRObjectBase* methodPrototype = nullptr;
    uint32_t codeIndex = 0;
    const char* name = nullptr;
    char* text = nullptr;  // packages without byte code: the record's text

    CCode* GetCode() const { return code; }
    bool Prepare();
    // A script stored as a stream: version 400, a compressed source block;
    // version 800, the code index. Clears everything but the name first;
    // false for another version or a block that cannot be read.
    bool LoadFromStream(CStream* stream);
};

// An argument list as native callers hand it over.
struct ScriptArguments {
    int32_t count;
    RValue* values;
};

void Script_Init();
bool Script_Load(PackageView& view, uint32_t offset, uint32_t length);
// Makes every script's code unit and runs the global initialisation code
// (globalCount CODE indices at package offset globalOffset, with the global
// object as self) while gameEndPending says no game end was asked for. A
// script whose code cannot be made is shown as a fatal error and gives false.
bool Script_Prepare(uint32_t globalCount, uint32_t globalOffset, bool (*gameEndPending)());
bool Script_Perform(int32_t script, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* result,
                    ScriptArguments* args);
void Script_Free();
int32_t Script_Count();
CScript* Script_Data(int32_t index);
bool Script_Exists(int32_t indexOrId);
const char* Script_GetName(int32_t index);
const char* Script_GetShortName(int32_t indexOrId);
int32_t Script_Find(const char* name);
int32_t Script_FindId(const char* name);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// The first script whose native entry is function; null when none (and for null).
CScript* Script_FindByFunction(const void* function);
// The script file that declares the last script named name: the script whose
// code unit starts its byte code (block offset 0) and shares it; null when none.
CScript* Script_FindOwner(const char* name);
// Installs the interpreter's and the registry's script lookups.
void Script_InstallHooks();
