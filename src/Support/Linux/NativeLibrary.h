// Native extension libraries: loading them from the bundle area and binding
// their functions into the external-function table that external calls use.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kExternalMaxArguments = 16;

// One bound function. Records are allocated with operator new.
struct ExternalFunction {
    char* libraryPath;
    void* libraryHandle;
    char* functionName;
    void* function;
    int32_t callType;
    int32_t argumentCount;
    int32_t argumentTypes[kExternalMaxArguments]; // 1 string, 0 real
    int32_t unused;
    int32_t resultType; // 1 string, 0 real
    uint64_t reserved;
};
static_assert(sizeof(ExternalFunction) == 120);

// A handle is an index into records.
struct ExternalFunctionTable {
    int32_t capacity;
    ExternalFunction** records;
    int32_t count;
};
extern ExternalFunctionTable g_ExternalFunctions;

// The four runner services a library's "RegisterCallbacks" function receives,
// in call order. Installed by the area that owns them; while unset such a
// function is bound but not called.
struct ExtensionCallbackServices {
    void* createAsyncEventWithDSMap;
    void* createDsMap;
    void* dsMapAddRealDirect;
    void* dsMapAddStringDirect;
};
void SetExtensionCallbackServices(const ExtensionCallbackServices* services);

// Opens the library at the bundle-area path of name (written to dest); null
// when it is not in the bundle area or the loader refuses it.
void* LoadNativeLibrary(const char* name, char* dest, size_t destSize);

// Binds a function; the index of its record, or -1.
int32_t ExtensionDefine(const char* library, const char* function, int32_t callType, int32_t argumentCount,
                        const int32_t* argumentTypes, int32_t resultType);

// Closes the library opened under that path and clears every record's handle.
void ExtensionFree(const char* libraryPath);
// The same for a library named as a game names it to ExtensionDefine: its
// bundle path, and the paths of the other names tried for it.
void ExtensionFreeByName(const char* library);
