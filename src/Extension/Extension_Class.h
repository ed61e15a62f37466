// The records of a game's native extensions as the package describes them:
// packages of library files, each with its functions and constants. Every
// record owns its texts.
#pragma once
#include <cstdint>

class CExtensionPackage;

// Replaces *slot by a copy of text (null stays null), freeing the old text.
void ExtensionSetText(char** slot, const char* text);

class CExtensionConstant {
public:
    CExtensionConstant() = default;
    virtual ~CExtensionConstant();
    char* name = nullptr;
    char* value = nullptr;
};

class CExtensionFunction {
public:
    static constexpr int32_t kTypes = 16;
    CExtensionFunction();
    virtual ~CExtensionFunction();
    // Beyond index 15 a type reads as 2 (real) and is not stored.
    int32_t GetArgType(int32_t i) const { return i >= 0 && i < kTypes ? argTypes[i] : 2; }
    void SetArgType(int32_t i, int32_t type)
    {
        if (i >= 0 && i < kTypes) argTypes[i] = type;
    }

    char* name = nullptr;
    char* externalName = nullptr;
    int32_t kind = 0;
    int32_t id = 0;
    int32_t argCount = -1;
    int32_t argTypes[kTypes];  // 1 string, 2 real
    int32_t returnType = 2;    // 1 string, 2 real
    char* help = nullptr;
    CExtensionPackage* package = nullptr;
};

class CExtensionFile {
public:
    CExtensionFile() = default;
    virtual ~CExtensionFile();
    // Destroys the surplus items and creates empty ones up to the count.
    void SetFunctionCount(int32_t count);
    void SetConstantCount(int32_t count);
    CExtensionFunction* FunctionByName(const char* name) const;
    CExtensionFunction* FunctionById(int32_t id) const;
    CExtensionConstant* ConstantByName(const char* name) const;

    char* fileName = nullptr;
    int32_t kind = 0;
    char* initName = nullptr;
    char* finalName = nullptr;
    int32_t functionCapacity = 0;
    CExtensionFunction** functions = nullptr;
    int32_t functionCount = 0;
    int32_t constantCapacity = 0;
    CExtensionConstant** constants = nullptr;
    int32_t constantCount = 0;
};

class CExtensionPackage {
public:
    CExtensionPackage();
    virtual ~CExtensionPackage();
    void SetFileCount(int32_t count);
    CExtensionFunction* FunctionByName(const char* name) const;
    CExtensionFunction* FunctionById(int32_t id) const;
    CExtensionConstant* ConstantByName(const char* name) const;

    char* textA = nullptr;
    char* name = nullptr;
    char* textB = nullptr;
    int32_t fileCapacity = 0;
    CExtensionFile** files = nullptr;
    int32_t fileCount = 0;
};
