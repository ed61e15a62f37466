// The file areas' settings (project name, sandbox switch, working
// directory), published before any worker reads them.
#include "IO/Run_Settings.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {
// Written by the main thread while a package is loaded, before any worker
// that maps file names runs.
char s_projectName[256] = "";
std::string& WorkingDirectory()
{
    static std::string s;
    return s;
}
std::atomic<bool> s_sandboxOff{false};
} // namespace

const char* Run_GetProjectName() { return s_projectName; }

void Run_SetProjectName(const char* name)
{
    char* dest = s_projectName;
    const size_t size = sizeof s_projectName;
    const size_t n = name ? strnlen(name, size - 1) : 0;
    if (n) memcpy(dest, name, n);
    dest[n] = '\0';
}

bool Run_GetSandboxOff() { return s_sandboxOff.load(std::memory_order_acquire); }
void Run_SetSandboxOff(bool off) { s_sandboxOff.store(off, std::memory_order_release); }

const char* Run_GetWorkingDirectory() { return WorkingDirectory().c_str(); }
void Run_SetWorkingDirectory(const char* text) { WorkingDirectory() = text ? text : ""; }
