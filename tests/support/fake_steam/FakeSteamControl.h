// The control surface of the stand-in storefront library the tests build:
// plain C functions a test finds with dlsym in the library the runner opened.
// Each command is one line "word arguments..." (the list is at the top of
// FakeSteamApi.cpp); a file of such lines named by FAKE_STEAM_CONFIG is read
// when the runner starts the library. Every call the runner makes that
// changes something is written to the journal, one line each, and appended to
// the file FAKE_STEAM_JOURNAL names when it is set.
#pragma once

extern "C" {
// Forgets every setting, registration and journal line.
void FakeSteam_Reset();
// False for an unknown command or bad arguments.
bool FakeSteam_Command(const char* line);
// The journal since the last reset, lines joined with '\n'.
const char* FakeSteam_Journal();
}
