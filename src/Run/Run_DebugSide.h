// The debug side file: the debug records of the package's code units, the
// instance names and the scripts' source texts that a debugging session
// reads, from the file beside the package.
#pragma once
#include <cstdint>

// The file is the package name with its extension replaced by ".brdebug",
// read from the bundle area only. A side file whose length word does not
// match, or whose tables point outside it, is ignored.
void Run_ReadDebugSideFile(const char* packageName);
// Takes a memory-manager block as the side file; false when it was ignored.
bool Run_SetDebugSideFile(uint8_t* image, uint64_t size);
// Debug record of a code index (u32 n, then n words), or null.
const uint32_t* DebugSide_Record(uint32_t codeIndex);
// The side file's bytes as loaded (null and 0 when none was).
const uint8_t* DebugSide_Image(uint64_t* size);
// Script text of a code index from the side file, or null.
const char* DebugSide_SourceText(uint32_t codeIndex);
