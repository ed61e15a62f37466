#include "support/GameRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Recording.h"
#include "Linux/Linux_Startup.h"
#include "Linux/Window_Device.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_Services.h"
#include "Background/Background_Main.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Sprite/Sprite_Main.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"

#include "Code/Code_Function.h"
#include "Object/Object_Builtins.h"

namespace runtest {

void RegisterEventBuiltins()
{
    static const BuiltinBinding kEventBuiltins[] = {
        {"event_inherited", F_EventInherited, 0},
        {"event_perform", F_EventPerform, 2},
        {"event_user", F_EventUser, 1},
        {"event_perform_object", F_EventPerformObject, 3},
    };
    RegisterBuiltinTable(kEventBuiltins);
}

RecordingGraphicsDevice& RecordedGraphics()
{
    static RecordingGraphicsDevice s_device;
    return s_device;
}

bool LoadAndPrepare(const std::vector<uint8_t>& bytes, std::string* log)
{
    Runner_SetPackageImage(bytes.data(), bytes.size());
    testing::internal::CaptureStdout();
    GCSetLoading(true);
    const bool ok = Runner_LoadPackage();
    GCSetLoading(false);
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    // As the runner's start does: ids of new instances follow the package's.
    return ok && Script_Prepare(0, 0, nullptr) && Room_Prepare();
}

void FreeGame()
{
    FreeAllSurfaceTextures();
    AppSurface_Reset();
    Room_FreeAll();
    ChangedObjectList.Clear();
    ActivationChangeList.Clear();
    DepthChangedList.Clear();
    RunnerFreeGameData();
}

namespace {
// The built-ins the last package load registered: [begin, end), with the
// names at both ends to tell whether the registry still holds them there.
struct GroupRange {
    int32_t begin = -1;
    int32_t end = -1;
    std::string first, last;
};
GroupRange s_groups;

std::string BuiltinName(int32_t id)
{
    const char* name = "";
    GetBuiltinFunction(id, &name, nullptr, nullptr);
    return name;
}

bool StillRegistered(const GroupRange& r)
{
    return r.begin >= 0 && r.begin < r.end && r.end <= g_BuiltinFunctionCount && BuiltinName(r.begin) == r.first &&
           BuiltinName(r.end - 1) == r.last;
}

// Every package load registers the built-in groups. The runner loads one
// package per process, but a test program loads hundreds: appended each time,
// the ids would pass kScriptFunctionBase, and a test's own built-in
// registered then would be called as a script. So the previous load's groups
// are taken out first; what the tests registered keeps its order.
void RegisterGroupsInPlaceOfTheLast()
{
    if (StillRegistered(s_groups)) {
        struct Kept {
            std::string name;
            BuiltinFunction function;
            int32_t argc;
            BuiltinFastFunction fast;
        };
        std::vector<Kept> kept;
        for (int32_t id = 0; id < g_BuiltinFunctionCount; ++id) {
            if (id >= s_groups.begin && id < s_groups.end) continue;
            Kept k{BuiltinName(id), nullptr, 0, BuiltinFastEntry(id)};
            GetBuiltinFunction(id, nullptr, &k.function, &k.argc);
            kept.push_back(std::move(k));
        }
        FreeBuiltins();
        for (const Kept& k : kept) RegisterBuiltin(k.name.c_str(), k.function, k.argc, k.fast);
    }
    s_groups.begin = g_BuiltinFunctionCount;
    RegisterBuiltinGroupsForPackage();
    s_groups.end = g_BuiltinFunctionCount;
    if (s_groups.begin < s_groups.end) {
        s_groups.first = BuiltinName(s_groups.begin);
        s_groups.last = BuiltinName(s_groups.end - 1);
    }
}

// The runner frees its cameras when it ends; a test program that loaded
// games in process (their loads make the default camera) does so at its end.
class FreeCamerasAtProgramEnd : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest&) override { Cameras_FreeAll(); }
};
} // namespace

void ResetGameRuntime()
{
    static const bool s_listening = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new FreeCamerasAtProgramEnd);
        return true;
    }();
    (void)s_listening;
    Window_SetDevice(Window_NullDevice());
    RecordedGraphics().Reset();
    Graphics_SetDevice(&RecordedGraphics());
    Runner_InstallHooks();
    SetBuiltinGroupsRegistration(RegisterGroupsInPlaceOfTheLast);
    // As the headless runner: errors go to the log, never to a dialog.
    g_Launch.headless = true;
    VM_Init();
    BuiltinVariable_Free();
    Variable_BuiltIn_Init();
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
    g_NewRoomRequest = kRoomRequestNone;
}

} // namespace runtest
