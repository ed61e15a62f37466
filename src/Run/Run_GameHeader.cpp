// The package header's values and their reset before a package is read.
#include "Run/Run_GameHeader.h"

#include "IO/Run_Settings.h"
#include "Support/Support.h"

GameHeader g_GameHeader;

void GameHeader_Reset()
{
    g_GameHeader = GameHeader{};
    Run_SetProjectName("");
    SetHashIsPlainCharacter(false);
}
