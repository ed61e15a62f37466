// The records of a game's native extensions (packages, files, functions,
// constants), each owning its texts.
#include "Extension/Extension_Class.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Platform/MemoryManager.h"
#include "Support/Random.h"

namespace {
// Grows or shrinks an owned pointer list to count items.
template <typename T>
void Resize(T**& items, int32_t& capacity, int32_t& count, int32_t wanted)
{
    // A negative count is treated as zero, so it empties the list.
    if (wanted < 0) wanted = 0;
    // Surplus items are destroyed but the array keeps its capacity: shrinking 5 items to 2 deletes
    // items 2 to 4, nulls their slots and leaves room to grow back to 5 without a new block.
    for (int32_t i = wanted; i < count; ++i) {
        delete items[i];
        items[i] = nullptr;
    }
    if (wanted > capacity) {
        items = static_cast<T**>(MemoryManager::ReAlloc(items, sizeof(T*) * static_cast<uint64_t>(wanted), __FILE__, __LINE__));
        capacity = wanted;
    }
    // Each new slot gets an object at once, so slots below count are never null. The lookups below
    // rely on this and follow the pointers without a check.
    for (int32_t i = count; i < wanted; ++i) items[i] = new T();
    count = wanted;
}
} // namespace

void ExtensionSetText(char** slot, const char* text)
{
    // The copy is made before the old text is freed, so text may point into *slot itself.
    char* copy = text ? StringDuplicate(text) : nullptr;
    MemoryManager::Free(*slot);
    *slot = copy;
}

CExtensionConstant::~CExtensionConstant()
{
    MemoryManager::Free(name);
    MemoryManager::Free(value);
}

CExtensionFunction::CExtensionFunction()
{
    // The array has no initialiser in the class. Code 2 is also what GetArgType returns for an
    // index outside it.
    for (int32_t& t : argTypes) t = 2;
}

CExtensionFunction::~CExtensionFunction()
{
    MemoryManager::Free(name);
    MemoryManager::Free(externalName);
    MemoryManager::Free(help);
}

CExtensionFile::~CExtensionFile()
{
    // Setting the counts to 0 deletes the records but leaves the pointer arrays allocated, so
    // those are freed afterwards, not before.
    SetFunctionCount(0);
    SetConstantCount(0);
    MemoryManager::Free(functions);
    MemoryManager::Free(constants);
    MemoryManager::Free(fileName);
    MemoryManager::Free(initName);
    MemoryManager::Free(finalName);
}

void CExtensionFile::SetFunctionCount(int32_t count) { Resize(functions, functionCapacity, functionCount, count); }
void CExtensionFile::SetConstantCount(int32_t count) { Resize(constants, constantCapacity, constantCount, count); }

CExtensionFunction* CExtensionFile::FunctionByName(const char* wanted) const
{
    // The first exact, case-sensitive match wins. Records without a name are passed over, and a
    // null wanted finds nothing.
    for (int32_t i = 0; i < functionCount; ++i) {
        if (wanted && functions[i]->name && strcmp(functions[i]->name, wanted) == 0) return functions[i];
    }
    return nullptr;
}

CExtensionFunction* CExtensionFile::FunctionById(int32_t id) const
{
    // A new record has id 0, so it answers to 0 until its own id is set.
    for (int32_t i = 0; i < functionCount; ++i) {
        if (functions[i]->id == id) return functions[i];
    }
    return nullptr;
}

CExtensionConstant* CExtensionFile::ConstantByName(const char* wanted) const
{
    for (int32_t i = 0; i < constantCount; ++i) {
        if (wanted && constants[i]->name && strcmp(constants[i]->name, wanted) == 0) return constants[i];
    }
    return nullptr;
}

CExtensionPackage::CExtensionPackage()
{
    char temp[32];
    // A placeholder name, which stands until ExtensionSetText replaces it.
    snprintf(temp, sizeof temp, "temp%d", static_cast<int>(RandomInt(999)));
    ExtensionSetText(&name, temp);
}

CExtensionPackage::~CExtensionPackage()
{
    SetFileCount(0);
    MemoryManager::Free(files);
    MemoryManager::Free(textA);
    MemoryManager::Free(name);
    MemoryManager::Free(textB);
}

void CExtensionPackage::SetFileCount(int32_t count) { Resize(files, fileCapacity, fileCount, count); }

CExtensionFunction* CExtensionPackage::FunctionByName(const char* wanted) const
{
    // Files are searched in list order, so when two files define the same name the earlier file's
    // function is returned.
    for (int32_t i = 0; i < fileCount; ++i) {
        if (CExtensionFunction* f = files[i]->FunctionByName(wanted)) return f;
    }
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FunctionById(int32_t id) const
{
    for (int32_t i = 0; i < fileCount; ++i) {
        if (CExtensionFunction* f = files[i]->FunctionById(id)) return f;
    }
    return nullptr;
}

CExtensionConstant* CExtensionPackage::ConstantByName(const char* wanted) const
{
    for (int32_t i = 0; i < fileCount; ++i) {
        if (CExtensionConstant* c = files[i]->ConstantByName(wanted)) return c;
    }
    return nullptr;
}
