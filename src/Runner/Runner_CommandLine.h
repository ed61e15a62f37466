// The runner's command line: the launch settings its options set, the list
// of its tokens that scripts read as parameters, and the hand-over to another
// game package that makes the restart loop run one more pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// The package of this pass as "-game" named it (later the path read).
const char* Run_GetPackageName();
void Run_SetPackageName(const char* name);
// "-exit": the package to run when this game ends (empty: none).
const std::string& Run_GetNextPackage();
void Run_SetNextPackage(const char* name);
// Moves the "-exit" package into the pending switch.
void Run_QueueNextPackage();

// The first pass's command line: every argument after the program name,
// wrapped in double quotes when it holds a blank or a tab, one blank after
// each, then "-game game.unx". Arguments that would overflow the 8,192-byte
// limit are left out.
std::string BuildEntryCommandLine(int argc, const char* const* argv);

// Tokenises the text and applies its options (null or empty: only the
// per-parse settings are cleared).
void ParseCommandLine(const char* text);
// The command line of the pass after a package switch; empty when none.
// Applies the pending switch's arguments as ready tokens, so a package name
// cannot be split or add options whatever characters it holds.
void ParsePendingSwitch();
// When a switch is pending, sets the restart flag for one more pass.
void SwitchGame();
// Reads the token at or after position, records it and returns the position
// after it.
int32_t ReadCommandToken(int32_t position, const char* text);

// Scripts' "parameter_count" / "parameter_string".
int32_t ParameterCount();
const char* ParameterString(int32_t index);  // null outside the list

// Installed by the physics area: "-debug" makes its assertions script errors.
// Does nothing until installed; null puts that back.
void SetEnableAssertErrorsHook(void (*hook)());
void EnableDebugMode(bool on);
// "-trace": the interpreter logs every script call and code unit it runs.
void SetTraceMode(bool on);

// Forgets everything (tests).
void CommandLine_ResetForTests();
