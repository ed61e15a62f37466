// The core built-in library as the runner core reaches it: its built-in
// groups (math, files, misc, data structures, and the input families whose
// state lives below the registry: gamepads, other platforms' desktop
// features) and the freeing of open files and data structures at shutdown.
#pragma once

void RegisterMathFunctions();
void RegisterActionFunctions();
void RegisterFileFunctions();
void RegisterMiscFunctions();
void RegisterDataStructureFunctions();
void RegisterGamepadFunctions();
void RegisterUnsupportedPlatformFunctions();
void CloseAllFiles();
void DataStructures_FreeAll();
