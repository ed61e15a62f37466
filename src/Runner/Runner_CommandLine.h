// The runner's command line: its parser, which sets the launch settings
// (Run/Run_Launch.h) and records its tokens as the scripts' parameters, and
// the hand-over to another game package that makes the restart loop run one
// more pass.
#pragma once
#include <cstdint>
#include <string>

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

// Forgets everything (tests).
void CommandLine_ResetForTests();
