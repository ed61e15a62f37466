// The two file areas of a game: the read-only bundle area ("assets/" beside
// the executable) and the per-user save area under $HOME/.config/<project>//.
// Every game file name is mapped into one of them before it is opened, and the
// whole-file operations here read and write through that mapping.
#pragma once
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

// The text of /proc/self/exe, read once; the empty text when unreadable.
const char* GetExecutablePath();
const char* GetBundlePrefix();
// The save prefix, or the empty text while HOME or the project name is missing.
const char* GetSavePrefix();

// Map a game file name into the save or the bundle area. Return 0, or -1 with
// an empty destination when the name is null, would leave its area (".."
// components, absolute paths not granted) or does not fit the destination.
int MakeSavePath(char* dest, size_t size, const char* name);
int MakeBundlePath(char* dest, size_t size, const char* name);

// Paths mapped into the save area are reached without following a link that
// leads out of it (links that stay inside work); a path through such a link
// is refused with errno EACCES. Other paths (the bundle, granted paths) are
// used as given. The last component is never a link when opened.
int OpenGameFile(const char* path, int flags, mode_t mode = 0);
// True when the path names an entry; isDirectory (may be null) tells whether
// it is a folder.
bool GamePathKind(const char* path, bool* isDirectory);
// Creates the missing folders of the path: all of them with includeLast,
// else those above its last component (a path ending in '/' names a folder).
bool CreateGameDirectories(const char* path, bool includeLast);
// Removes the entry itself (a link, not its target; an empty folder too).
bool RemoveGameFile(const char* path);
// Renames the entry itself; both paths are checked.
bool RenameGameFile(const char* from, const char* to);

// Whole-file reads: a buffer from the memory manager, one byte longer than the
// file and NUL-terminated, that the caller frees; null when the file cannot be
// opened, is not a regular file, is larger than maxBytes (logged; 2 GB at
// most) or reads short.
char* ReadWholeFile(const char* path, int32_t* size, int32_t maxBytes = INT32_MAX - 1);
char* ReadSaveFile(const char* name, int32_t* size, int32_t maxBytes = INT32_MAX - 1);
char* ReadBundleFile(const char* name, int32_t* size);

// Writes the data into the save area, creating missing directories. False
// when there is no save area (no HOME, or a project name that names no single
// folder; logged with the reason), the name is refused, the file cannot be
// opened or the write is short (logged).
bool WriteSaveFile(const char* name, const void* data, int64_t length);

// Removes the mapped file; true when it was removed.
bool RemoveSaveFile(const char* name);

// True when the mapped name exists (any kind of entry).
bool SaveFileExists(const char* name);
bool BundleFileExists(const char* name);

// Forgets the cached executable path and save prefix (tests only).
void FileAreas_ResetForTests();
