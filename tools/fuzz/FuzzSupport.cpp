#include "fuzz/FuzzSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/VM_Break.h"
#include "Extension/Extension_Main.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "IO/Linux/FileAreas.h"
#include "Language/Language.h"
#include "Linux/Linux_MainLoop.h"
#include "Linux/Linux_Startup.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Option/Options.h"
#include "Room/Room_Services.h"
#include "Run/Run_Settings.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_GEN8.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_Load.h"
#include "Runner/Runner_Timing.h"
#include "Sprite/Sprite_Services.h"
#include "Sprite/Sprite_Main.h"
#include "TimeLine/TimeLine_Main.h"
#include "toolkit/PackageBuilder.h"

// The interpreter's switch to its checked loop (set by a debugger).
extern bool g_VMDebuggerAttached;

namespace fuzz {
namespace {

std::string s_home;

RecordingGraphicsDevice& Recorder()
{
    static RecordingGraphicsDevice s_device;
    return s_device;
}

// After every InitialiseRunner, which installs the runner's own hooks.
void TakeProcessEnds()
{
    g_ErrorReportHooks.exit = [](int status) { throw ProcessEnd{status}; };
}

void RemoveHome() { std::filesystem::remove_all(s_home); }

int64_t s_budget = 0;
int64_t s_left = 0;
// Instructions differ in cost (a caught error builds its report): a phase of
// the pass also ends after this long.
constexpr auto kPhaseTime = std::chrono::seconds(1);
std::chrono::steady_clock::time_point s_deadline;

// Asked before each instruction of the checked loop.
bool CountInstruction()
{
    if (--s_left < 0 || ((s_left & 255) == 0 && std::chrono::steady_clock::now() > s_deadline)) throw ProcessEnd{-1};
    return false;
}

void ArmBudget()
{
    s_left = s_budget;
    s_deadline = std::chrono::steady_clock::now() + kPhaseTime;
    g_VMDebuggerAttached = s_budget > 0;
    g_VMDebugger.linked = s_budget > 0 ? CountInstruction : nullptr;
}

} // namespace

void InstallRunner()
{
    static bool done = false;
    if (done) return;
    done = true;
    // The error lines of millions of inputs are not wanted.
    if (!getenv("RUNNER_FUZZ_VERBOSE") && !freopen("/dev/null", "w", stdout)) abort();
    char scratch[] = "/tmp/runner-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) abort();
    s_home = scratch;
    atexit(RemoveHome);
    setenv("HOME", scratch, 1);
    Run_SetProjectName("Fuzz");
    Run_SetWorkingDirectory("assets/");
    FileAreas_ResetForTests();
    g_Launch.headless = true;
    g_GC.headless = true;
    g_Frame.frameLimiting = false;
    Window_SetDevice(Window_NullDevice());
    Graphics_SetDevice(&Recorder());
    InitialiseRunner();
    TakeProcessEnds();
}

void InitialisePass()
{
    InitialiseRunner();
    TakeProcessEnds();
}

void FreeGameData()
{
    try {
        ShutdownRunner();
    } catch (const ProcessEnd&) {
    }
    // Not part of the runner's shutdown: the next package's readers replace them.
    Extension_FreeAll();
    Options_ForgetConstants();
}

void ForgetPackage()
{
    TimeLineFreeAll();
    SpriteInit();
    Room_FreeAll();
    Extension_FreeAll();
    Language_Free();
    Options_ForgetConstants();
    // The texture pages are used in place in the package that goes now.
    Texture_FreeAll();
    Cameras_FreeAll();
    RunnerFreeGameData();
    FreeBuiltins();
    RegisterCameraFunctions();
}

namespace {
// A step of the pass that may end the process: true when it did.
template <typename F>
bool Ends(F step)
{
    try {
        try {
            step();
        } catch (const BRQVLException& e) {
            ReportUnhandledException(e);
        }
    } catch (const ProcessEnd&) {
        return true;
    }
    return false;
}
} // namespace

void SetInstructionBudget(int64_t instructions) { s_budget = instructions; }

bool StartPass(const std::vector<uint8_t>& package)
{
    InitialisePass();
    ArmBudget();
    // The runner ends with the first fatal error; each pass starts without one.
    g_FatalErrorShown = false;
    g_ErrorOccurred = false;
    g_ErrorFlag = false;
    Recorder().Reset();
    Runner_SetPackageImage(package.data(), package.size());
    bool started = false;
    const bool ended = Ends([&] {
        if (!LoadGameHeader(Runner_PackageImage(), Runner_PackageSize())) return;
        if (!CreateDesktopWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight, "fuzz")) return;
        Graphics_SetWindowSize(Window_Width(), Window_Height());
        if (!RunnerInitGraphics()) return;
        IO_Init();
        BeginScene();
        ParticleCreateTextures();
        started = DoTheWork() && g_RunningFlag;
    });
    if (ended || !started) {
        EndPass();
        return false;
    }
    return true;
}

bool RunFrames(int frames)
{
    ArmBudget();
    for (int i = 0; i < frames && g_RunningFlag; ++i) {
        if (Ends([] { MainLoop_Tick(); })) {
            g_RunningFlag = false;
            break;
        }
        Recorder().Reset();
    }
    return g_RunningFlag;
}

void EndPass()
{
    ArmBudget();
    // Each step on its own: an error in the game's end still lets the areas go.
    Ends(EndGame);
    Ends(PreShutdown);
    Ends(ShutdownRunner);
    Ends(KillGLWindow);
    Ends(ResetPassState);
    g_RunningFlag = false;
    g_NewRoomRequest = kRoomRequestNone;
    Run_SetProjectName("Fuzz");
    Run_SetWorkingDirectory("assets/");
    Recorder().Reset();
}

std::vector<SeedPackage> SeedPackages(const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(RUNNER_FUZZ_SEEDS)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".txt") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<SeedPackage> packages;
    for (const std::string& n : names) {
        std::ifstream in(std::string(RUNNER_FUZZ_SEEDS) + "/" + n);
        std::stringstream text;
        text << in.rdbuf();
        SeedPackage seed{n, text.str(), {}};
        std::string error;
        if (!toolkit::BuildFromDescription(seed.text, seed.bytes, error)) {
            fprintf(stderr, "fuzz: seed %s does not build: %s\n", n.c_str(), error.c_str());
            abort();
        }
        packages.push_back(std::move(seed));
    }
    return packages;
}

void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const char* dir = getenv("RUNNER_FUZZ_SEED_OUT");
    if (!dir || !*dir) return;
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace fuzz
