// The launch settings that the command line and "options.ini" set and the
// areas read, the restart loop's flags, the package this pass plays, the
// command line's tokens that scripts read as parameters, the hooks by which
// the game starts, steps and ends in its rooms, and the debug and trace
// switches. The parser is the runner core's (Runner/Runner_CommandLine.h).
#pragma once
#include <cstdint>
#include <string>

struct LaunchSettings {
    // Cleared at the start of every parse.
    bool debugMode = false;
    uint32_t debugFlags = 0;
    bool extensionsOff = false;      // "-ext"
    bool recordInput = false;        // "-record"
    bool playbackInput = false;      // "-playback"
    bool noAudio = false;            // "-noaudio"
    bool inAWindow = false;          // "-inawindow"
    // Kept across passes.
    bool traceMode = false;
    bool steamMode = false;
    bool networkDebug = false;
    bool intelWorkaroundA = false;
    bool intelWorkaroundB = false;
    bool headless = false;
    bool newDebugger = false;        // "options.ini" NewDebugger
    std::string recordFile;
    std::string playbackFile;
    std::string debugOutputFile;
    std::string profileDumpFile;
    int32_t profileDumpFrames = 0;
    int32_t sleepMargin = 10;
    std::string debugAddress;        // "options.ini" debugIP
    int32_t debugAnnouncePort = 0;
};
extern LaunchSettings g_Launch;

// Restart loop flags: another pass is due / the frame loop runs.
extern bool g_RestartFlag;
extern bool g_RunningFlag;

// The room side of starting and ending the game (installed by the rooms):
// the start of the first room as a new game, and room end with game end.
// Without rooms each does nothing; never null.
struct GameRoomHooks {
    void (*startFirstRoom)() = [] {};
    void (*endGame)() = [] {};
    // One step of game logic in the running room.
    void (*step)() = [] {};
    // Closes the game's sockets and servers when it ends or restarts; set by
    // the networking area.
    void (*closeSockets)() = [] {};
    // Stops every voice at once as the game ends or restarts; set by the
    // sound area.
    void (*stopSounds)() = [] {};
};
extern GameRoomHooks g_GameRoomHooks;

// The package of this pass as "-game" named it (later the path read).
const char* Run_GetPackageName();
void Run_SetPackageName(const char* name);
// Scripts' "parameter_count" / "parameter_string": the command line's tokens
// as the parser recorded them, at most 100.
int32_t ParameterCount();
const char* ParameterString(int32_t index);  // null outside the list
void Run_ClearParameters();
void Run_AddParameter(const std::string& token);

// Installed by the physics area: "-debug" makes its assertions script errors.
// Does nothing until installed; null puts that back.
void SetEnableAssertErrorsHook(void (*hook)());
void EnableDebugMode(bool on);
// "-trace": the interpreter logs every script call and code unit it runs.
void SetTraceMode(bool on);

// The settings, flags, package name and parameters of a fresh process (tests).
void Launch_ResetForTests();
