// Process entry.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Error.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Load.h"

static int RunnerMain(int argc, char** argv)
{
    MemoryManager::Init();
    MemoryManager::SetFatalErrorHook(MemoryFailureToRaiseError);

    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        if (char* slash = strrchr(exe, '/')) {
            *slash = '\0';
            if (chdir(exe) != 0) g_LogConsole.Output("Error: cannot change to %s\n", exe);
        }
    }

    std::string game = "game.unx";
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-game") == 0) game = argv[i + 1];
    }
    const std::string path = "assets/" + game;
    if (access(path.c_str(), R_OK) != 0) {
        g_LogConsole.Output("FAILED to load File %s\n", path.c_str());
        g_LogConsole.Output("ShowMessage: Unable to find game!!: %s\n", path.c_str());
        return 1;
    }
    if (!Runner_ReadPackageFile(path.c_str())) {
        g_LogConsole.Output("ShowMessage: Unable to find game!!: %s\n", path.c_str());
        return 1;
    }
    if (!Runner_LoadPackage()) {
        g_LogConsole.Output("Failed to load the game\n");
        return 1;
    }
    g_LogConsole.Output("Error: this runner cannot play game packages yet: %s\n", path.c_str());
    return 1;
}

int main(int argc, char** argv)
{
    try {
        return RunnerMain(argc, argv);
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
}
