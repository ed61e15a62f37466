// The extension table of the running game: read from the package, bound to
// native library symbols at preparation, called by extension id (function id
// kExtensionFunctionBase + id), and the initialisation and finalisation functions of its files.
#pragma once
#include <cstdint>

class PackageView;
class BRObjectBase;
class CExtensionPackage;
struct RValue;

bool ReadExtensionChunk(PackageView& view, uint32_t offset, uint32_t length);
bool Extension_Prepare();
bool Extension_RunInitFunctions();
bool Extension_RunFinalFunctions();
bool CallExtensionFunction(int32_t id, int32_t argc, RValue* args, RValue* result);
int32_t FindExtensionFunction(const char* name);
int32_t ExtensionArgCount(int32_t id);
const char* ExtensionFunctionName(int32_t id);
// Counts the 32-bit characters of a zero-terminated wide text.
int32_t WideStrLen(const uint32_t* text);

int32_t Extension_PackageCount();
CExtensionPackage* Extension_Package(int32_t i);  // null for an empty slot
int32_t Extension_MaxId();
int32_t Extension_Handle(int32_t id);  // -1 when none
// Frees the table and the per-id bindings.
void Extension_FreeAll();

// The temporary instance that initialisation scripts run with (the instance
// layer installs it); by default they run with no self. A null hook given to
// the setter keeps its default.
struct ExtensionInstanceHooks {
    BRObjectBase* (*create)() = []() -> BRObjectBase* { return nullptr; };
    void (*destroy)(BRObjectBase*) = [](BRObjectBase*) {};
};
void SetExtensionInstanceHooks(const ExtensionInstanceHooks& hooks);
// Installs the lookups and the interpreter's extension call.
void Extension_InstallHooks();
