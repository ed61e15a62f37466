// Settings of the running game that the file areas read: the project name of
// the package header (it names the save area), the sandbox switch of the game
// options and the working-directory text that the package loader sets. They
// live here, below every area that sets them, so that the path mapper reads
// nothing above it.
#pragma once

// The project name of the package header (GEN8); the empty text until a
// header was read. Setting it replaces the stored copy, cut to 255 bytes.
const char* Run_GetProjectName();
void Run_SetProjectName(const char* name);

// sandboxOff: game file names are not confined to the save area.
bool Run_GetSandboxOff();
void Run_SetSandboxOff(bool off);

// The prefix that scripts see as "working_directory"; the empty text while the
// loader has not set it.
const char* Run_GetWorkingDirectory();
void Run_SetWorkingDirectory(const char* text);
