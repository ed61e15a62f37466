// Scripts: the SCPT table, preparing their code units with the global
// initialisation code, and running a script from native code.
#include "Script/Script_Main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "IO/CStream.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {
// kPrefixLength is the length of kPrefix without its terminating null, so the two must change
// together: Script_GetShortName compares and skips exactly that many characters.
constexpr const char* kPrefix = "qvl_Script_";
constexpr size_t kPrefixLength = 11;

// s_scripts and s_names run in parallel over s_count slots. A slot whose record offset was 0 has
// neither a script nor a name, so readers test for null before using one.
CScript** s_scripts = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
// Global initialisation units are kept apart from the script table: ReleaseAll leaves them alone
// and Script_Free deletes them.
CCode** s_globalCode = nullptr;
int32_t s_globalCodeCount = 0;

// Returns a copy the caller must release through MemoryManager::Free. Null is copied as an empty
// string, and the size includes the terminator, so "abc" takes 4 bytes.
char* CopyText(const char* text)
{
    const size_t n = strlen(text ? text : "") + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, "Files/Script/Script_Main", __LINE__, false));
    memcpy(copy, text ? text : "", n);
    return copy;
}

void ReleaseAll()
{
    // The interpreter is told while the old scripts still exist, before any of them is deleted.
    VM_ScriptTableChanged();
    for (int32_t i = 0; i < s_count; ++i) {
        delete s_scripts[i];
        MemoryManager::Free(s_names[i]);
    }
    MemoryManager::Free(s_scripts);
    MemoryManager::Free(s_names);
    s_scripts = nullptr;
    s_names = nullptr;
    s_count = 0;
}

// Accepts either form of script number: kScriptFunctionBase + 7 and plain 7 both give 7. There is
// no range check here; Script_Data does that.
int32_t IndexOf(int32_t indexOrId) { return indexOrId >= kScriptFunctionBase ? indexOrId - kScriptFunctionBase : indexOrId; }

// Adapters for g_VMScriptHooks. HookCode and HookName accept null, so the result of HookData can
// be passed on without a test.
CScript* HookData(int32_t index) { return Script_Data(index); }
CCode* HookCode(CScript* s) { return s ? s->code : nullptr; }
const char* HookName(CScript* s) { return s ? s->name : nullptr; }
bool HookExists(int32_t index) { return Script_Data(index) != nullptr; }
} // namespace

CScript::~CScript()
{
    // name is not released, because it comes from the package view or is a literal; the script
    // owns source, code and text.
    delete source;
    delete code;
    MemoryManager::Free(text);
}

bool CScript::LoadFromStream(CStream* stream)
{
    VM_ScriptTableChanged();
    delete source;
    source = nullptr;
    delete code;
    code = nullptr;
    nativeEntry = nullptr;
    methodPrototype = nullptr;
    codeIndex = 0;
    MemoryManager::Free(text);
    text = nullptr;
    // The fields are already cleared at this point, so a failed load leaves an empty script, not
    // the previous one.
    if (!stream || stream->GetSize() - stream->GetPosition() < 4) return false;
    switch (stream->ReadInteger()) {
    case 400:
        source = ZDecompressStream(stream);
        return source != nullptr;
    case 800:
        if (stream->GetSize() - stream->GetPosition() < 4) return false;
        // Only the index is stored; code stays null until Prepare builds the unit from it.
        codeIndex = static_cast<uint32_t>(stream->ReadInteger());
        return true;
    default: return false;
    }
}

bool CScript::Prepare()
{
    // Without byte code no unit can be made, and Script_Prepare reports this false as a fatal
    // error.
    if (!g_Package.hasCode) return false;
    delete code;
    code = new CCode(codeIndex, 0);
    VM_ScriptTableChanged();
    return true;
}

void Script_Init()
{
    if (s_scripts) g_LogConsole.Output("Script_Init called with Script_Main_number %d\n", s_count);
    ReleaseAll();
}

bool Script_Load(PackageView& view, uint32_t offset, uint32_t length)
{
    Script_Init();
    const uint32_t n = view.U32(offset);
    // Dividing the length avoids overflow in 4 * n. A chunk of 20 bytes has 16 left after the
    // count, so at most 4 offsets fit.
    if (n > (length - 4) / 4) ThrowPackageError("chunk SCPT: count %u is larger than the chunk", n);
    // Eight bytes per pointer plus one spare slot, so the size is never zero: 3 scripts take 32
    // bytes, none take 8.
    s_scripts = static_cast<CScript**>(MemoryManager::Alloc(8ull * n + 8, "Files/Script/Script_Main", __LINE__, true));
    s_names = static_cast<char**>(MemoryManager::Alloc(8ull * n + 8, "Files/Script/Script_Main", __LINE__, true));
    s_count = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // An empty record still uses up its index, so the scripts after it keep their numbers.
        if (rec == 0) continue;
        view.Check(rec, 8, "script record");
        CScript* s = new CScript();
        // Stored before the record is read further, so that ReleaseAll can already reach the
        // script.
        s_scripts[i] = s;
        const uint32_t nameOffset = view.U32(rec);
        s->name = nameOffset ? view.Text(nameOffset) : "";
        // The record's second word is a code index in packages with byte code, and otherwise the
        // offset of the script's text.
        if (g_Package.hasCode) {
            s->codeIndex = view.U32(rec + 4);
        } else {
            const uint32_t textOffset = view.U32(rec + 4);
            s->text = CopyText(textOffset ? view.Text(textOffset) : "");
        }
        s_names[i] = CopyText(s->name);
    }
    VM_ScriptTableChanged();
    return true;
}

bool Script_Prepare(uint32_t globalCount, uint32_t globalOffset, bool (*gameEndPending)())
{
    // Every script gets its unit before any global code runs, so that code can call scripts at any
    // index.
    for (int32_t i = 0; i < s_count; ++i) {
        if (!s_scripts[i]) continue;
        if (!s_scripts[i]->Prepare()) {
            // Shown rather than thrown: start-up then names the step that
            // failed. No source is compiled here, so no compile-error text follows.
            const char* name = s_scripts[i]->name ? s_scripts[i]->name : "";
            const std::string message = std::string("COMPILATION ERROR in Script: ") + name + "\n";
            ReportErrorWithCallStack(message.c_str(), true, true);
            return false;
        }
    }
    const PackageView& view = g_Package.view;
    // A list that does not lie wholly inside the package is skipped, and the function still
    // returns true.
    if (globalCount > 0 && view.Contains(globalOffset, 4ull * globalCount)) {
        s_globalCode = static_cast<CCode**>(
            MemoryManager::Alloc(8ull * globalCount, "Files/Script/Script_Main", __LINE__, true));
        for (uint32_t i = 0; i < globalCount; ++i) {
            // Asked before each unit, so a game end requested by one unit keeps the next from
            // running. s_globalCodeCount then holds only the units actually made.
            if (gameEndPending && gameEndPending()) break;
            CCode* code = new CCode(view.U32(globalOffset + 4ull * i), 0);
            s_globalCode[s_globalCodeCount++] = code;
            RValue result;
            SetUndefined(&result);
            Code_Execute(g_GlobalObject, g_GlobalObject, code, &result, false);
            FreeValue(&result);
        }
    }
    return true;
}

bool Script_Perform(int32_t script, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* result,
                    ScriptArguments* args)
{
    CScript* s = Script_Data(IndexOf(script));
    if (!s) return false;
    RValue* const savedArgs = VMArgumentArray;
    const int32_t savedCount = VMArgumentCount;
    // The script may read only the arguments it was given; they are consumed
    // whether or not there is code to run.
    const int32_t given = args ? std::min(argc, args->count) : 0;
    // A script without code counts as performed: the result is left untouched and the caller gets
    // true.
    if (!s->code || !s->code->code || s->code->code->size == 0) {
        for (int32_t i = 0; i < given; ++i) FreeAndUndefine(&args->values[i]);
        return true;
    }
    VMArgumentArray = args ? args->values : nullptr;
    VMArgumentCount = given;
    // The destructor restores the interpreter's arguments however this scope is left. It frees
    // through its own copy of the pointer, so it does not depend on what VMArgumentArray holds by
    // then.
    struct Restore {
        RValue* a;
        int32_t n;
        int32_t given;
        RValue* values;
        ~Restore()
        {
            for (int32_t i = 0; i < given; ++i) FreeAndUndefine(&values[i]);
            VMArgumentArray = a;
            VMArgumentCount = n;
        }
    } restore{savedArgs, savedCount, given, args ? args->values : nullptr};
    ExecuteCode(self, other, s->code, result, false);
    return true;
}

void Script_Free()
{
    g_LogConsole.Output("Script_Free called\n");
    ReleaseAll();
    for (int32_t i = 0; i < s_globalCodeCount; ++i) delete s_globalCode[i];
    MemoryManager::Free(s_globalCode);
    s_globalCode = nullptr;
    s_globalCodeCount = 0;
}

int32_t Script_Count() { return s_count; }

// Null stands for both an index out of range and an empty slot, so callers need only one test.
CScript* Script_Data(int32_t index) { return index >= 0 && index < s_count ? s_scripts[index] : nullptr; }

bool Script_Exists(int32_t indexOrId) { return Script_Data(IndexOf(indexOrId)) != nullptr; }

const char* Script_GetName(int32_t index)
{
    const CScript* s = Script_Data(index);
    return s && s->name ? s->name : "<undefined>";
}

const char* Script_GetShortName(int32_t indexOrId)
{
    const CScript* s = Script_Data(IndexOf(indexOrId));
    if (!s || !s->name) return "<undefined>";
    // "qvl_Script_move" gives "move"; the result points into the script's own name and is not a
    // copy.
    return strncmp(s->name, kPrefix, kPrefixLength) == 0 ? s->name + kPrefixLength : s->name;
}

int32_t Script_Find(const char* name)
{
    if (!name) return -1;
    // Searching from the end lets the last of several equal names win. The result is a plain
    // index, unlike that of Script_FindId.
    for (int32_t i = s_count - 1; i >= 0; --i) {
        if (s_names[i] && strcmp(s_names[i], name) == 0) return i;
    }
    return -1;
}

int32_t Script_FindId(const char* name)
{
    if (!name) return -1;
    char prefixed[1024];
    snprintf(prefixed, sizeof prefixed, "%s%s", kPrefix, name);
    for (int32_t i = s_count - 1; i >= 0; --i) {
        if (!s_names[i]) continue;
        // Both spellings are tried at each slot, so position decides, not spelling: with "a" at 4
        // and "qvl_Script_a" at 9, looking up "a" gives kScriptFunctionBase + 9.
        if (strcmp(s_names[i], name) == 0 || strcmp(s_names[i], prefixed) == 0) return kScriptFunctionBase + i;
    }
    return -1;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex)
{
    for (int32_t i = 0; i < s_count; ++i) {
        // Matches against the built unit and not the script's codeIndex field, so nothing is found
        // before Prepare has run.
        if (s_scripts[i] && s_scripts[i]->code && s_scripts[i]->code->index == codeIndex) return s_scripts[i];
    }
    return nullptr;
}

CScript* Script_FindByFunction(const void* function)
{
    if (!function) return nullptr;
    for (int32_t i = 0; i < s_count; ++i) {
        if (s_scripts[i] && s_scripts[i]->nativeEntry == function) return s_scripts[i];
    }
    return nullptr;
}

CScript* Script_FindOwner(const char* name)
{
    const CScript* named = Script_Data(Script_Find(name));
    if (!named || !named->code || !named->code->code || !named->code->code->bytes) return nullptr;
    const uint8_t* bytes = named->code->code->bytes;
    for (int32_t i = 0; i < s_count; ++i) {
        const CScript* s = s_scripts[i];
        // Scripts sharing byte code have the same bytes pointer and differ in block offset; the
        // one at offset 0 is the owner, which may be the named script itself.
        if (s && s->code && s->code->blockOffset == 0 && s->code->code && s->code->code->bytes == bytes)
            return s_scripts[i];
    }
    return nullptr;
}

void Script_InstallHooks()
{
    g_VMScriptHooks = VMScriptHooks{HookData, HookCode, HookName, HookExists};
    VM_ScriptTableChanged();
    // The registry is given Script_Find, so its lookups yield table indices, not ids.
    SetScriptLookup(Script_Find);
}
