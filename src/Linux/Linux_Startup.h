// Bringing the runner up and down once per pass of the restart loop: the
// tables that need no package, the logged start-up steps that find and read
// the package, open the window and start the game, the registration of the
// built-in groups, and teardown in its fixed order.
#pragma once

// Every hook the areas of the runner provide to the areas below them, in one
// place; InitialiseRunner calls it first.
void Runner_InstallHooks();
bool InitialiseRunner();
// False when a step failed (the game did not start).
bool StartupSequence();
bool DoTheWork();
bool PrepareGame();
bool RunnerInitGraphics();
// Sets the package's registration conditions, then registers every built-in group.
void RegisterBuiltinGroupsForPackage();
// Finds and reads the package, "options.ini" and its settings; ends the
// process with status 1 when no package can be read.
int RunnerLoadGame();
void PreShutdown();
void ShutdownRunner();
// A modal message dialog over the window, or the log line "ShowMessage: ..."
// while there is no window.
void ShowMessage(const char* text);
// The code-error dialog; true to abort (always without can-ignore).
bool ShowCodeErrorDialog(const char* text, bool canIgnore);
