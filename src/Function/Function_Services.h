// The core built-in library as the runner core reaches it: its built-in
// groups (math, files, interaction, misc, data structures) and the freeing
// of open files and data structures at shutdown.
#pragma once

void RegisterMathFunctions();
void RegisterActionFunctions();
void RegisterFileFunctions();
void RegisterMiscFunctions();
void RegisterDataStructureFunctions();
void CloseAllFiles();
void DataStructures_FreeAll();
