// The INI file scripts have open; the ini_* built-ins that read and write it
// are Function/File_Ini_Builtins.cpp.
#include "IO/IO_OpenIni.h"

#include "IO/IniFile.h"
#include "Platform/MemoryManager.h"

namespace {
IniFile* s_ini = nullptr;
} // namespace

IniFile* OpenIni_Get() { return s_ini; }

void OpenIni_Set(IniFile* ini) { s_ini = ini; }

std::string OpenIni_Close()
{
    if (!s_ini) return {};
    char* text = s_ini->Serialise();
    std::string out = text ? text : "";
    MemoryManager::Free(text);
    delete s_ini;
    s_ini = nullptr;
    return out;
}
