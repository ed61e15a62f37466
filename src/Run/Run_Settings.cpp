#include "Run/Run_Settings.h"

#include <atomic>
#include <string>

namespace {
// Written by the main thread while a package is loaded, before any worker
// that maps file names runs.
std::string& ProjectName()
{
    static std::string s;
    return s;
}
std::string& WorkingDirectory()
{
    static std::string s;
    return s;
}
std::atomic<bool> s_sandboxOff{false};
} // namespace

const char* Run_GetProjectName() { return ProjectName().c_str(); }
void Run_SetProjectName(const char* name) { ProjectName() = name ? name : ""; }

bool Run_GetSandboxOff() { return s_sandboxOff.load(std::memory_order_acquire); }
void Run_SetSandboxOff(bool off) { s_sandboxOff.store(off, std::memory_order_release); }

const char* Run_GetWorkingDirectory() { return WorkingDirectory().c_str(); }
void Run_SetWorkingDirectory(const char* text) { WorkingDirectory() = text ? text : ""; }
