// Path and environment services of the Linux platform: directory tests, the
// name and extension parts of a path, recursive directory creation and
// environment lookup. New texts come from the memory manager; callers free them.
#pragma once

bool DirectoryExists(const char* path);
// This platform has no drive letters: a copy of the whole path.
char* GetDrivePart(const char* path);
// The text after the last '/' or '\', or a copy of the whole path.
char* GetFileNamePart(const char* path);
// The text from the last '.' on (dot included), or the empty text.
char* GetFileExtension(const char* path);
// Creates the directory and its missing parents. One trailing separator is
// removed from the text in place. Paths shorter than 3 bytes count as roots.
bool CreateDirectoryRecursive(char* path);
// Creates the directories of a file path up to its last separator.
bool CreateParentDirectories(const char* path);
// A copy of the variable's value, null when it is unset.
char* GetEnv(const char* name);
