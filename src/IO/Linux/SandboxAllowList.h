// Paths the player granted outside the save area. Entries and queries are
// compared after lexical normalisation, whole path components at a time: a
// prefix entry in the same letter case, an exact entry in any letter case.
#pragma once
#include <cstddef>

// prefix: the entry grants itself and everything below it; else only itself.
bool SandboxAllowList_Add(const char* path, bool prefix);
void SandboxAllowList_Clear();
bool SandboxAllowList_Match(const char* path);
// Only the prefix entries are tried.
bool SandboxAllowList_MatchPrefix(const char* path);

// Lexical normal form: '\' becomes '/', empty and "." components go, ".."
// removes the component before it. False when ".." climbs above the start of
// the path or the result does not fit.
bool NormalisePath(const char* path, char* out, size_t outSize);
