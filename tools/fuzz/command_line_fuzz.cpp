// libFuzzer target: the runner's command line and its "options.ini". The
// input's part before its first two zero bytes gives the process arguments
// (one per zero-separated piece), which are joined into the first pass's
// command line and parsed, and read back as scripts read them; the part
// after it is the "options.ini" beside the package. When the command line
// names the package the target keeps in the bundle area (the first pass's
// line ends by naming it), the start-up's load step runs: the options file is read and applied, the debug side file
// looked for and the package read, and the virtual buttons the options
// describe are made. A crash, a hang, a leak or a read outside the input is
// a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Code/Code_Constant.h"
#include "Code/Code_Value.h"
#include "IO/IO_Input.h"
#include "IO/IniFile.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Linux/Linux_Startup.h"
#include "Option/Options.h"
#include "Run/Run_Launch.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_Load.h"
#include "fuzz/FuzzSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// The package the first pass's command line names, and its options file,
// in the bundle area (relative to the working directory, as that area is).
const char* const kPackage = "game.unx";
const char* const kPackageFile = "assets/game.unx";
const char* const kOptionsFile = "assets/options.ini";

void RemoveFiles()
{
    std::filesystem::remove(kPackageFile);
    std::filesystem::remove(kOptionsFile);
}

void Write(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool Constant(const char* name, double* value)
{
    const RValue* v = FindConstant(name);
    if (!v || v->Kind() != VALUE_REAL) return false;
    *value = v->val;
    return true;
}

std::vector<uint8_t> Seed(const std::vector<std::string>& args, const std::string& ini)
{
    std::vector<uint8_t> s;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s.push_back(0);
        s.insert(s.end(), args[i].begin(), args[i].end());
    }
    s.push_back(0);
    s.push_back(0);
    s.insert(s.end(), ini.begin(), ini.end());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    IO_Init();
    std::filesystem::create_directories("assets");
    atexit(RemoveFiles);
    toolkit::PackageBuilder b;
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    const std::vector<uint8_t> package = b.Build();
    Write(kPackageFile, package.data(), package.size());
    const std::string buttons =
        "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=3\nTEXTURE=buttons.png\n"
        "[IO_BUTTON_0]\nX=10\nY=20\nW=64\nH=64\nKEY=VK_LEFT\n"
        "[IO_BUTTON_1]\nX=2147483647\nY=-5\nW=10\nH=10\nKEY=A\nBUTTON=MB_LEFT\n"
        "[IO_BUTTON_2]\nKEY=\n";
    fuzz::WriteSeed("options-buttons",
                    Seed({"-debug", "-noaudio", "level two", "x=\"1\""}, buttons));
    fuzz::WriteSeed("options-linux",
                    Seed({"-record", "input.rec", "-sleepmargin", "4"},
                         "[Linux]\nDisplayName=\"Fuzz\"\nNewDebugger=1\ndebugIP=127.0.0.1:6502\n"));
    fuzz::WriteSeed("arguments", Seed({"-inawindow", "-exit", "next.unx", "-playback", "", "-game", "\"quoted\" name",
                                       "-profile", "out.txt", "12", "\t-ext"},
                                      ""));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* end = data + size;
    const uint8_t* split = data;
    while (split + 1 < end && !(split[0] == 0 && split[1] == 0)) ++split;
    const bool hasIni = split + 1 < end;
    std::vector<std::string> pieces{"runner"};
    for (const uint8_t* p = data; p < (hasIni ? split : end);) {
        const uint8_t* z = p;
        while (z < (hasIni ? split : end) && *z) ++z;
        pieces.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(z - p));
        p = z + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& s : pieces) argv.push_back(s.c_str());
    const std::string ini = hasIni ? std::string(reinterpret_cast<const char*>(split + 2), reinterpret_cast<const char*>(end)) : std::string();
    Write(kOptionsFile, ini.data(), ini.size());

    CommandLine_ResetForTests();
    const std::string line = BuildEntryCommandLine(static_cast<int>(argv.size()), argv.data());
    ParseCommandLine(line.c_str());
    for (int32_t i = -1; i <= ParameterCount(); ++i) {
        if (const char* p = ParameterString(i)) (void)strlen(p);
    }
    // Only the package kept here is read: a missing package ends the process.
    char path[4096], kept[4096];
    const char* name = Run_GetPackageName();
    if (name && MakeBundlePath(path, sizeof path, name) == 0 && MakeBundlePath(kept, sizeof kept, kPackage) == 0 &&
        strcmp(path, kept) == 0) {
        RunnerLoadGame();
        if (g_OptionsIni) {
            VirtualButtons_ClearAll();
            VirtualButtons_Load(*g_OptionsIni, Constant);
        }
        delete g_OptionsIni;
        g_OptionsIni = nullptr;
        RunnerFreeGameData();
    }
    Run_SetProjectName("Fuzz");
    Run_SetWorkingDirectory("assets/");
    return 0;
}
