// The running game's extension table: read from the package, bound to library
// symbols when the game is prepared, and called by extension id.
#include "Extension/Extension_Main.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_External.h"
#include "Code/Code_Function.h"
#include "Code/Code_Package.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Extension/Extension_Class.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"
#include "Script/Script_Main.h"
#include "Support/Linux/NativeLibrary.h"

namespace {
// Extension_Prepare removes a package with exactly this name before it works out the highest id.
constexpr const char* kMakerPackage = "BrannockGames";
// The one call kind that CallById carries out. Ids with no function hold -1 in s_kinds instead.
constexpr int32_t kCallNative = 0;
// The ids index tables as long as the highest one, and reach the function
// registry at kExtensionFunctionBase + id: this is far beyond any game's
// count of extension functions, and keeps within the registry's numbers.
constexpr int32_t kMaxFunctionId = 1 << 20;

// A slot may be null, either because the chunk gave offset 0 or because Extension_Prepare dropped
// the package. Each loop over the table has to test for it.
CExtensionPackage** s_packages = nullptr;
int32_t s_packageCount = 0;
int32_t s_maxId = 0;
// This table and the two below are indexed by function id and share one length, s_maxId + 1. They
// exist only between Extension_Prepare and FreeBindings.
int32_t* s_handles = nullptr;
int32_t* s_kinds = nullptr;
CExtensionFunction** s_records = nullptr;
ExtensionInstanceHooks s_instanceHooks;

void FreeBindings()
{
    MemoryManager::Free(s_handles);
    MemoryManager::Free(s_kinds);
    MemoryManager::Free(s_records);
    s_handles = nullptr;
    s_kinds = nullptr;
    s_records = nullptr;
    // With s_maxId at 0, id 0 still passes a range check, which is why callers also test whether
    // the tables are null.
    s_maxId = 0;
}

void FreePackages(CExtensionPackage** packages, int32_t count)
{
    // Deleting a null slot does nothing, so empty slots need no test here.
    for (int32_t i = 0; i < count; ++i) delete packages[i];
    MemoryManager::Free(packages);
}

// A list of count offset words at offset, checked to lie in the package.
uint32_t ListAt(PackageView& view, uint32_t offset, uint32_t count, const char* what)
{
    view.CheckArray(offset, count, 4, what);
    return offset;
}

void ReadFunction(PackageView& view, uint32_t at, CExtensionFunction* f)
{
    // The fixed part is six words: name, id, kind, return type, external name and argument count.
    // The argument types follow from byte 24.
    view.Check(at, 24, "extension function");
    ExtensionSetText(&f->name, view.Text(view.U32(at)));
    f->id = view.I32(at + 4);
    // Only the upper bound is enforced here. A negative id is accepted, and Extension_Prepare
    // later leaves that function unbound.
    if (f->id > kMaxFunctionId) {
        ThrowPackageError("chunk %s: extension function id %d is past %d", view.Chunk(), f->id, kMaxFunctionId);
    }
    f->kind = view.I32(at + 8);
    f->returnType = view.I32(at + 12);
    ExtensionSetText(&f->externalName, view.Text(view.U32(at + 16)));
    const uint32_t argc = view.U32(at + 20);
    ListAt(view, at + 24, argc, "extension argument types");
    f->argCount = static_cast<int32_t>(argc);
    // argCount keeps the full number while only the first 16 types are stored. With 20 arguments,
    // types 16 to 19 are not kept and GetArgType gives 2 for them.
    for (uint32_t i = 0; i < argc && i < CExtensionFunction::kTypes; ++i) f->SetArgType(static_cast<int32_t>(i), view.I32(at + 24 + 4 * i));
}

void ReadFile(PackageView& view, uint32_t at, CExtensionFile* file)
{
    // In the record the finalisation name comes before the initialisation name.
    view.Check(at, 20, "extension file");
    ExtensionSetText(&file->fileName, view.Text(view.U32(at)));
    ExtensionSetText(&file->finalName, view.Text(view.U32(at + 4)));
    ExtensionSetText(&file->initName, view.Text(view.U32(at + 8)));
    file->kind = view.I32(at + 12);
    const uint32_t count = view.U32(at + 16);
    const uint32_t list = ListAt(view, at + 20, count, "extension functions");
    // This creates the empty records that the loop fills. They belong to the file already, so if a
    // later read throws, deleting the package frees them too.
    file->SetFunctionCount(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) ReadFunction(view, view.U32(list + 4 * i), file->functions[i]);
}

void ReadPackage(PackageView& view, uint32_t at, CExtensionPackage* p)
{
    view.Check(at, 16, "extension package");
    ExtensionSetText(&p->name, view.Text(view.U32(at)));
    ExtensionSetText(&p->textA, view.Text(view.U32(at + 4)));
    ExtensionSetText(&p->textB, view.Text(view.U32(at + 8)));
    const uint32_t count = view.U32(at + 12);
    const uint32_t list = ListAt(view, at + 16, count, "extension files");
    p->SetFileCount(static_cast<int32_t>(count));
    // Each list word is an offset in the package, not relative to this record.
    for (uint32_t i = 0; i < count; ++i) ReadFile(view, view.U32(list + 4 * i), p->files[i]);
}

// Calls the function of id by its call kind; false when there is none.
bool CallById(int32_t id, int32_t argc, RValue* args, RValue* result)
{
    if (id < 0 || id > s_maxId || !s_kinds) return false;
    // Gaps between ids end here: if only ids 3 and 7 are defined, id 5 holds kind -1 and the call
    // returns false.
    if (s_kinds[id] != kCallNative) return false;
    // The handle may be -1 for a function without an external name. The true returned below says
    // that the id was bound, not that the native call succeeded.
    DLL_Call(s_handles[id], argc, args, result);
    return true;
}

// Runs the named initialisation or finalisation function of every file.
bool RunFileFunctions(bool init)
{
    // Files run in package order and then file order. The first failure ends the run, so later
    // files are not reached.
    for (int32_t p = 0; p < s_packageCount; ++p) {
        CExtensionPackage* package = s_packages[p];
        if (!package) continue;
        for (int32_t i = 0; i < package->fileCount; ++i) {
            const char* name = init ? package->files[i]->initName : package->files[i]->finalName;
            if (!name || !*name) continue;
            BRObjectBase* self = s_instanceHooks.create();
            // The destructor destroys the instance on every way out of this round: continue, the
            // error returns or an exception. It does nothing when create returned null, as the
            // default hook does.
            struct Release {
                BRObjectBase* self;
                ~Release()
                {
                    if (self) s_instanceHooks.destroy(self);
                }
            } release{self};
            char scriptName[1024];
            // A script with this prefix is tried first and takes the place of a library function
            // of the same name.
            snprintf(scriptName, sizeof scriptName, "qvl_Script_%s", name);
            const int32_t script = Script_Find(scriptName);
            RValue result;
            // The value starts undefined so that FreeAndUndefine has something valid to release
            // even when CallById returns false and writes nothing.
            SetUndefined(&result);
            if (script >= 0) {
                const bool ok = Script_Perform(script, self, self, 0, &result, nullptr);
                FreeAndUndefine(&result);
                if (!ok) {
                    // Both the error object and its text can be null, and RaiseError's %s must
                    // still get a string.
                    RaiseError("%s", g_LastErrorText && g_LastErrorText->text ? g_LastErrorText->text : "");
                    return false;
                }
                continue;
            }
            // The whole package is searched, so the function may be declared in another file than
            // the one naming it.
            CExtensionFunction* f = package->FunctionByName(name);
            if (!f) {
                char message[1024];
                snprintf(message, sizeof message,
                         init ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                         name);
                RaiseError("%s", message);
                return false;
            }
            // A function outside the bound ids is skipped without an error, and the run goes on to
            // the next file.
            if (f->id < 0 || f->id > s_maxId) continue;
            RValue none[16];
            for (RValue& v : none) SetUndefined(&v);
            // No arguments are passed and both outcomes are discarded: a false return or a failure
            // value from the library does not stop the run.
            CallById(f->id, 0, none, &result);
            FreeAndUndefine(&result);
        }
    }
    return true;
}

// Drops the bool so that the function fits the interpreter's hook. For an unbound id nothing is
// called and result is left as it was.
void CallHook(int32_t id, int32_t argc, RValue* args, RValue* result) { CallExtensionFunction(id, argc, args, result); }
} // namespace

bool ReadExtensionChunk(PackageView& view, uint32_t offset, uint32_t length)
{
    (void)length;
    // Read whole before the table is replaced: a broken chunk keeps nothing.
    CExtensionPackage** packages = nullptr;
    // Counts the slots already set, not the number expected, so the handler below frees only slots
    // that hold null or a package.
    int32_t count = 0;
    try {
        view.Check(offset, 4, "extension count");
        const uint32_t n = view.U32(offset);
        ListAt(view, offset + 4, n, "extension packages");
        if (n > 0) packages = static_cast<CExtensionPackage**>(BR_ALLOC(sizeof(CExtensionPackage*) * static_cast<uint64_t>(n)));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = view.U32(offset + 4 + 4 * i);
            // The slot is nulled and counted before anything is created. If the constructor or the
            // reader then throws, FreePackages sees either null or a whole object.
            packages[count++] = nullptr;
            // Offset 0 stands for an empty slot. It stays in the table so that later packages keep
            // their index.
            if (at == 0) continue;
            packages[count - 1] = new CExtensionPackage();
            ReadPackage(view, at, packages[count - 1]);
        }
    } catch (...) {
        FreePackages(packages, count);
        throw;
    }
    // From here nothing reads the chunk, so the old table can go. Its bindings go with it, and
    // calls by id return false until Extension_Prepare runs again.
    Extension_FreeAll();
    s_packages = packages;
    s_packageCount = count;
    return true;
}

bool Extension_Prepare()
{
    // Makes a repeated call possible: the old tables are released, and s_records no longer points
    // into packages that may be deleted below.
    FreeBindings();
    for (int32_t p = 0; p < s_packageCount; ++p) {
        CExtensionPackage* package = s_packages[p];
        if (!package) continue;
        if (package->name && strcmp(package->name, kMakerPackage) == 0) {
            // The slot is nulled rather than closed up, so other packages keep their index. As
            // this happens before the id scan, the dropped package's ids neither lengthen the
            // tables nor get bound.
            delete package;
            s_packages[p] = nullptr;
            continue;
        }
        for (int32_t i = 0; i < package->fileCount; ++i) {
            const CExtensionFile* file = package->files[i];
            for (int32_t c = 0; c < file->constantCount; ++c) ValidateMacroConstant(file->constants[c]->name);
        }
    }
    // Starting at 0 gives the tables at least one entry, even with no functions or only negative
    // ids.
    int32_t maxId = 0;
    for (int32_t p = 0; p < s_packageCount; ++p) {
        const CExtensionPackage* package = s_packages[p];
        if (!package) continue;
        for (int32_t i = 0; i < package->fileCount; ++i) {
            for (int32_t f = 0; f < package->files[i]->functionCount; ++f) {
                if (package->files[i]->functions[f]->id > maxId) maxId = package->files[i]->functions[f]->id;
            }
        }
    }
    s_maxId = maxId;
    const uint64_t n = static_cast<uint64_t>(maxId) + 1;
    s_handles = static_cast<int32_t*>(BR_ALLOC(sizeof(int32_t) * n));
    s_kinds = static_cast<int32_t*>(BR_ALLOC(sizeof(int32_t) * n));
    s_records = static_cast<CExtensionFunction**>(BR_ALLOC(sizeof(CExtensionFunction*) * n));
    for (uint64_t i = 0; i < n; ++i) {
        // Marks every id as unbound first, since the ids in use may have gaps.
        s_handles[i] = -1;
        s_kinds[i] = -1;
    }
    const char* prefix = GetBundlePrefix();
    for (int32_t p = 0; p < s_packageCount; ++p) {
        CExtensionPackage* package = s_packages[p];
        if (!package) continue;
        for (int32_t i = 0; i < package->fileCount; ++i) {
            const CExtensionFile* file = package->files[i];
            for (int32_t k = 0; k < file->functionCount; ++k) {
                CExtensionFunction* f = file->functions[k];
                f->package = package;
                // A negative id cannot index the tables, so such a function gets its package but
                // no binding.
                if (f->id < 0) continue;
                // If two functions share an id, the later one takes the table entries, while
                // ExtensionArgCount and ExtensionFunctionName return the first match they meet.
                s_records[f->id] = f;
                int32_t types[kExternalMaxArguments + 1] = {};
                // The record's codes become a flag: 1 (string) gives 1, anything else gives 0.
                // Types 1, 2, 1 turn into 1, 0, 1, and positions past the stored types read as 2
                // and so give 0.
                for (int32_t a = 0; a < kExternalMaxArguments; ++a) types[a] = f->GetArgType(a) == 1 ? 1 : 0;
                char path[1024];
                snprintf(path, sizeof path, "%s%s", prefix, file->fileName ? file->fileName : "");
                // Kind 12 passes 0 as the third argument and every other kind passes 1. Without an
                // external name there is no symbol to look up and the handle stays -1.
                s_handles[f->id] = f->externalName ? ExtensionDefine(path, f->externalName, f->kind != 12 ? 1 : 0,
                                                                    f->argCount, types, f->returnType == 1 ? 1 : 0)
                                                   : -1;
                s_kinds[f->id] = kCallNative;
            }
        }
    }
    return true;
}

bool Extension_RunInitFunctions() { return RunFileFunctions(true); }
bool Extension_RunFinalFunctions() { return RunFileFunctions(false); }

bool CallExtensionFunction(int32_t id, int32_t argc, RValue* args, RValue* result)
{
    if (id < 0 || id > s_maxId || !s_kinds) return false;
    return CallById(id, argc, args, result);
}

int32_t FindExtensionFunction(const char* name)
{
    if (!name) return -1;
    for (int32_t p = 0; p < s_packageCount; ++p) {
        if (!s_packages[p]) continue;
        for (int32_t i = 0; i < s_packages[p]->fileCount; ++i) {
            const CExtensionFile* file = s_packages[p]->files[i];
            for (int32_t k = 0; k < file->functionCount; ++k) {
                const CExtensionFunction* f = file->functions[k];
                // Functions with a negative id are passed over, so -1 can only mean that the name
                // was not found.
                if (f->id >= 0 && f->name && strcmp(f->name, name) == 0) return f->id;
            }
        }
    }
    return -1;
}

int32_t ExtensionArgCount(int32_t id)
{
    // -100 means no such function. It differs from -1, which is the argument count a new record
    // starts with.
    if (id < 0) return -100;
    for (int32_t p = 0; p < s_packageCount; ++p) {
        if (!s_packages[p]) continue;
        if (const CExtensionFunction* f = s_packages[p]->FunctionById(id)) return f->argCount;
    }
    return -100;
}

const char* ExtensionFunctionName(int32_t id)
{
    for (int32_t p = 0; p < s_packageCount; ++p) {
        if (!s_packages[p]) continue;
        for (int32_t i = 0; i < s_packages[p]->fileCount; ++i) {
            const CExtensionFile* file = s_packages[p]->files[i];
            for (int32_t k = 0; k < file->functionCount; ++k) {
                const CExtensionFunction* f = file->functions[k];
                // A match without a name does not end the search, as a later record with the same
                // id may have one. The text returned belongs to the record and lasts as long as
                // its package.
                if (f->id == id && f->name && *f->name) return f->name;
            }
        }
    }
    return nullptr;
}

int32_t WideStrLen(const uint32_t* text)
{
    int32_t n = 0;
    if (text) {
        while (text[n]) ++n;
    }
    return n;
}

int32_t Extension_PackageCount() { return s_packageCount; }
CExtensionPackage* Extension_Package(int32_t i) { return i >= 0 && i < s_packageCount ? s_packages[i] : nullptr; }
int32_t Extension_MaxId() { return s_maxId; }
// -1 covers an id out of range, a gap and a function without an external name alike.
int32_t Extension_Handle(int32_t id) { return s_handles && id >= 0 && id <= s_maxId ? s_handles[id] : -1; }

void Extension_FreeAll()
{
    FreeBindings();
    FreePackages(s_packages, s_packageCount);
    s_packages = nullptr;
    s_packageCount = 0;
}

void SetExtensionInstanceHooks(const ExtensionInstanceHooks& hooks)
{
    // A fresh object carries the default functions, so neither hook is ever null and
    // RunFileFunctions can call them untested.
    const ExtensionInstanceHooks none;
    s_instanceHooks.create = hooks.create ? hooks.create : none.create;
    s_instanceHooks.destroy = hooks.destroy ? hooks.destroy : none.destroy;
}

void Extension_InstallHooks()
{
    SetExtensionLookup(FindExtensionFunction, ExtensionArgCount);
    g_VMHooks.callExtension = CallHook;
}
