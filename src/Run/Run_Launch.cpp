// The launch settings, the restart loop's flags, the package name of this
// pass and the recorded parameters; the "-debug" and "-trace" switches.
#include "Run/Run_Launch.h"

#include <vector>

#include "Code/VM_Exec.h"
#include "Run/Run_DebugOverlay.h"

// Holds the process-wide launch state: settings, loop flags, room hooks, the package name and the
// script parameters. Most of it is plain storage, but the trace and debug switches also pass their
// state on to the interpreter, the overlay flags and the installed assertion hook.
LaunchSettings g_Launch;
bool g_RestartFlag = false;
bool g_RunningFlag = false;
GameRoomHooks g_GameRoomHooks;

namespace {
constexpr size_t kParameterLimit = 100;

std::string s_packageName;
bool s_havePackageName = false;
std::vector<std::string> s_parameters;
void NoAssertErrors() {}
void (*s_enableAssertErrors)() = NoAssertErrors;
} // namespace

const char* Run_GetPackageName() { return s_havePackageName ? s_packageName.c_str() : nullptr; }
void Run_SetPackageName(const char* name)
{
    // A separate flag keeps a null name distinct from an empty one.
    s_havePackageName = name != nullptr;
    s_packageName = name ? name : "";
}

int32_t ParameterCount() { return static_cast<int32_t>(s_parameters.size()); }
const char* ParameterString(int32_t index)
{
    if (index < 0 || index >= ParameterCount()) return nullptr;
    return s_parameters[static_cast<size_t>(index)].c_str();
}
void Run_ClearParameters() { s_parameters.clear(); }
void Run_AddParameter(const std::string& token)
{
    // Tokens past the hundredth are dropped silently.
    if (s_parameters.size() < kParameterLimit) s_parameters.push_back(token);
}

void SetEnableAssertErrorsHook(void (*hook)()) { s_enableAssertErrors = hook ? hook : NoAssertErrors; }

void SetTraceMode(bool on)
{
    g_Launch.traceMode = on;
    // The interpreter has its own switch, so both must change together.
    VM_SetTraceCalls(on);
}

void EnableDebugMode(bool on)
{
    g_Launch.debugMode = on;
    if (!on) return;
    // Turning debug mode on replaces both flag words outright, so overlay bits set earlier are
    // lost; turning it off leaves them alone.
    g_Launch.debugFlags = kDebugOverlayShow;
    g_DebugOverlayFlags = kDebugOverlayShow;
    s_enableAssertErrors();
}

void Launch_ResetForTests()
{
    g_Launch = LaunchSettings();
    VM_SetTraceCalls(false);
    g_RestartFlag = g_RunningFlag = false;
    s_packageName.clear();
    s_havePackageName = false;
    s_parameters.clear();
}
