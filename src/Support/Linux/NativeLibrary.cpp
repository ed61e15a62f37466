// Native extension libraries: loading them from the bundle area only, and
// binding their functions into the external-function table.
#include "Support/Linux/NativeLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Resolves a library name to a bundle path, opens it with dlopen and records each bound function
// in a growing table whose indexes serve as handles. ExtensionDefine drives the path:
// LoadNativeLibrary opens or reuses the library, dlsym finds the function, and the record is
// reused or appended. Freeing a library clears its handles but keeps its records, so indexes stay
// valid and a later define binds them again. The table has no lock here, so callers must not
// change it concurrently; only the callback services pointer is atomic.
constinit ExternalFunctionTable g_ExternalFunctions{0, nullptr, 0};

namespace {

constexpr size_t kLibraryPathSize = 1024;

// Tried in order with the library's name less its last extension.
constexpr const char* kNamePatterns[] = {
    "%s.so",       "lib%s.so",          "%s_linux.so",           "lib%s_linux.so",         "%s_arm.so",
    "lib%s_arm.so", "lib%s_linux_arm.so", "%s_armeabi-v7a.so", "lib%s_armeabi-v7a.so", "lib%s_linux_armeabi-v7a.so",
};

// Only the pointer is kept, so the struct given to SetExtensionCallbackServices must outlive its
// use here.
std::atomic<const ExtensionCallbackServices*> s_services{nullptr};

// The n + 1 bytes include the terminating NUL. Null means the allocation failed, which
// ExtensionDefine checks before it publishes the record.
char* CopyRecordText(const char* text)
{
    const size_t n = strlen(text);
    char* out = static_cast<char*>(BR_ALLOC(n + 1));
    if (out) memcpy(out, text, n + 1);
    return out;
}

// Paths are compared as exact text, so path must be the form LoadNativeLibrary wrote to dest. A
// null function matches any record of that library. The scan runs backwards, so the newest match
// wins.
int32_t FindRecord(const char* path, const char* function)
{
    for (int32_t i = g_ExternalFunctions.count - 1; i >= 0; --i) {
        const ExternalFunction* r = g_ExternalFunctions.records[i];
        if (strcmp(r->libraryPath, path) == 0 && (!function || strcmp(r->functionName, function) == 0)) return i;
    }
    return -1;
}

// Tells whether a record still relies on this handle. LoadNativeLibrary may hand back a handle
// that other records share, and closing it would unload code they point to.
bool HandleInUse(const void* handle)
{
    for (int32_t i = 0; i < g_ExternalFunctions.count; ++i) {
        if (g_ExternalFunctions.records[i]->libraryHandle == handle) return true;
    }
    return false;
}

bool Reserve()
{
    ExternalFunctionTable& t = g_ExternalFunctions;
    if (t.count < t.capacity) return true;
    // Grows by five slots: with count and capacity both 5, the new capacity is 10. The table is
    // updated only after the allocation succeeds, so a failure leaves the old array and capacity
    // in force.
    const int32_t capacity = t.count + 5;
    void* grown = BR_REALLOC(t.records, sizeof(ExternalFunction*) * static_cast<uint64_t>(capacity));
    if (!grown) return false;
    t.records = static_cast<ExternalFunction**>(grown);
    t.capacity = capacity;
    return true;
}

using RegisterCallbacksFn = void (*)(void*, void*, void*, void*);

} // namespace

void SetExtensionCallbackServices(const ExtensionCallbackServices* services)
{
    s_services.store(services, std::memory_order_release);
}

void* LoadNativeLibrary(const char* name, char* dest, size_t destSize)
{
    if (!name || !dest || destSize == 0) return nullptr;
    // Libraries come from the bundle only: a save-area file is writable by
    // the game, and a bare name would reach the system search path.
    if (MakeBundlePath(dest, destSize, name) != 0 || !BundleFileExists(name)) {
        g_LogConsole.Output("error trying to load %s - %s\n", dest[0] ? dest : name, "not found in the bundle area");
        return nullptr;
    }
    // dest now holds the full path, the key under which records are stored. Reusing a recorded
    // handle avoids a second dlopen, whose extra reference the single dlclose in ExtensionFree
    // would not release.
    const int32_t known = FindRecord(dest, nullptr);
    if (known >= 0 && g_ExternalFunctions.records[known]->libraryHandle) {
        return g_ExternalFunctions.records[known]->libraryHandle;
    }
    // Lazy binding puts off resolving the library's undefined functions until their first call, so
    // a successful open does not prove that they all exist.
    void* handle = dlopen(dest, RTLD_LAZY);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        g_LogConsole.Output("error trying to load %s - %s\n", dest, why ? why : "unknown error");
    }
    return handle;
}

int32_t ExtensionDefine(const char* library, const char* function, int32_t callType, int32_t argumentCount,
                        const int32_t* argumentTypes, int32_t resultType)
{
    if (!library || !function || argumentCount < 0 || argumentCount > kExternalMaxArguments) return -1;
    if (argumentCount > 0 && !argumentTypes) return -1;
    // With more than four arguments each must be a real: types 0, 0, 0, 0, 1 are refused, while
    // four arguments may mix strings and reals.
    if (argumentCount > 4) {
        for (int32_t i = 0; i < argumentCount; ++i) {
            if (argumentTypes[i] != 0) return -1;
        }
    }

    char path[kLibraryPathSize];
    void* handle = LoadNativeLibrary(library, path, sizeof path);
    if (!handle) {
        // The name as given failed, so its last extension is dropped and the patterns are tried:
        // "ext.dll" becomes "ext", then "ext.so", "libext.so" and so on. A name without a dot gets
        // no second chance.
        const char* dot = strrchr(library, '.');
        if (!dot) return -1;
        const size_t baseLength = static_cast<size_t>(dot - library);
        if (baseLength >= kLibraryPathSize) return -1;
        char base[kLibraryPathSize];
        memcpy(base, library, baseLength);
        base[baseLength] = '\0';
        for (const char* pattern : kNamePatterns) {
            char candidate[kLibraryPathSize];
            const int n = snprintf(candidate, sizeof candidate, pattern, base);
            // snprintf returns the length it needed, so a value at or above the buffer size means
            // a truncated name, which is skipped.
            if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) continue;
            handle = LoadNativeLibrary(candidate, path, sizeof path);
            if (handle) break;
        }
        if (!handle) return -1;
    }

    // path is the one that actually opened, perhaps from a pattern, not the name the caller gave.
    // Defining the same function again finds its record and returns the same index with the new
    // signature.
    int32_t index = FindRecord(path, function);
    ExternalFunction* record = nullptr;
    if (index >= 0) {
        record = g_ExternalFunctions.records[index];
        if (!record->libraryHandle) {
            // Freed since it was bound: bind it again to the library just opened.
            dlerror();
            void* symbol = dlsym(handle, function);
            if (!symbol) return -1;
            record->libraryHandle = handle;
            record->function = symbol;
        }
    } else {
        if (!Reserve()) return -1;
        dlerror();
        void* symbol = dlsym(handle, function);
        if (!symbol) {
            // Closes the library only when no record uses it, that is, when this call opened it
            // just for the missing function.
            if (!HandleInUse(handle)) dlclose(handle);
            return -1;
        }
        record = new ExternalFunction{};
        record->libraryHandle = handle;
        record->libraryPath = CopyRecordText(path);
        record->functionName = CopyRecordText(function);
        record->function = symbol;
        // The record is not in the table yet, so a failed copy can be undone without touching
        // count or any index.
        if (!record->libraryPath || !record->functionName) {
            MemoryManager::Free(record->libraryPath);
            MemoryManager::Free(record->functionName);
            delete record;
            return -1;
        }
        index = g_ExternalFunctions.count;
        g_ExternalFunctions.records[g_ExternalFunctions.count++] = record;
    }

    record->callType = callType;
    record->argumentCount = argumentCount;
    // Clears types left by an earlier definition: going from four arguments to two leaves slots 2
    // and 3 at zero.
    memset(record->argumentTypes, 0, sizeof record->argumentTypes);
    if (argumentCount > 0) memcpy(record->argumentTypes, argumentTypes, sizeof(int32_t) * static_cast<size_t>(argumentCount));
    record->resultType = resultType;

    // Any function whose name contains this text is called at once, on each successful define. The
    // acquire load pairs with the release store in the setter, so the struct's fields are visible
    // before they are passed on.
    if (strstr(function, "RegisterCallbacks")) {
        const ExtensionCallbackServices* s = s_services.load(std::memory_order_acquire);
        if (s && record->function) {
            reinterpret_cast<RegisterCallbacksFn>(record->function)(s->createAsyncEventWithDSMap, s->createDsMap,
                                                                   s->dsMapAddRealDirect, s->dsMapAddStringDirect);
        }
    }
    return index;
}

void ExtensionFree(const char* libraryPath)
{
    if (!libraryPath) return;
    bool closed = false;
    for (int32_t i = 0; i < g_ExternalFunctions.count; ++i) {
        ExternalFunction* r = g_ExternalFunctions.records[i];
        if (!r->libraryHandle || strcmp(r->libraryPath, libraryPath) != 0) continue;
        // Many records can share one handle, so it is closed at the first match and merely cleared
        // in the rest.
        if (!closed) {
            dlclose(r->libraryHandle);
            closed = true;
        }
        r->libraryHandle = nullptr;
    }
}

// The name alone does not tell which pattern opened the library, so each candidate path is rebuilt
// as in ExtensionDefine and freed. Paths without records change nothing.
void ExtensionFreeByName(const char* library)
{
    if (!library || !library[0]) return;
    char path[kLibraryPathSize];
    if (MakeBundlePath(path, sizeof path, library) == 0) ExtensionFree(path);
    const char* dot = strrchr(library, '.');
    if (!dot) return;
    const size_t baseLength = static_cast<size_t>(dot - library);
    if (baseLength >= kLibraryPathSize) return;
    char base[kLibraryPathSize];
    memcpy(base, library, baseLength);
    base[baseLength] = '\0';
    for (const char* pattern : kNamePatterns) {
        char candidate[kLibraryPathSize];
        const int n = snprintf(candidate, sizeof candidate, pattern, base);
        if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) continue;
        if (MakeBundlePath(path, sizeof path, candidate) == 0) ExtensionFree(path);
    }
}
