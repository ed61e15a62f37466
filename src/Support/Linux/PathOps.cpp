// Path and environment services of the Linux platform: directory tests, path
// parts and recursive directory creation.
#include "Support/Linux/PathOps.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

// Splits paths at either kind of slash, tests and creates directories through stat and mkdir, and
// reads environment variables. Results are fresh NUL-terminated copies made by CopyText, which
// returns null when allocation fails. CreateParentDirectories hands a private copy to
// CreateDirectoryRecursive, which edits its argument and calls itself on each parent before making
// the directory.
char* CopyText(const char* text, size_t length)
{
    char* out = static_cast<char*>(BR_ALLOC(length + 1));
    if (!out) return nullptr;
    if (length) memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

// Null text is copied as an empty text, so here a null result can only mean a failed allocation.
char* CopyText(const char* text) { return CopyText(text ? text : "", text ? strlen(text) : 0); }

// Index of the last '/' or '\', or -1.
long LastSeparator(const char* path, size_t length)
{
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == '/' || path[i - 1] == '\\') return static_cast<long>(i - 1);
    }
    return -1;
}

} // namespace

bool DirectoryExists(const char* path)
{
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st{};
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

char* GetDrivePart(const char* path) { return CopyText(path); }

char* GetFileNamePart(const char* path)
{
    if (!path) return CopyText("");
    const size_t length = strlen(path);
    const long sep = LastSeparator(path, length);
    if (sep < 0) return CopyText(path, length);
    // For "a/b.txt" the length is 7 and the separator is at 1, so 5 bytes from index 2 are copied.
    // A path ending in a separator gives an empty text.
    return CopyText(path + sep + 1, length - static_cast<size_t>(sep) - 1);
}

char* GetFileExtension(const char* path)
{
    if (!path) return CopyText("");
    const char* dot = strrchr(path, '.');
    return CopyText(dot ? dot : "");
}

bool CreateDirectoryRecursive(char* path)
{
    if (!path || !path[0]) return false;
    size_t length = strlen(path);
    if (length >= 2 && (path[length - 1] == '/' || path[length - 1] == '\\')) path[--length] = '\0';
    if (length < 3) return true;
    if (DirectoryExists(path)) return true;

    // The directory part without its separator; empty when there is none.
    const long sep = LastSeparator(path, length);
    // For "/ab/cd" the separator is at 3 and the parent is "/ab". That one's separator is at 0, so
    // its parent is empty and the length test above ends the recursion with true.
    const size_t partLength = sep > 0 ? static_cast<size_t>(sep) : 0;
    if (partLength == length) return true;
    char* parent = CopyText(path, partLength);
    if (!parent) return false;
    const bool parentOk = CreateDirectoryRecursive(parent);
    MemoryManager::Free(parent);
    if (!parentOk) return false;
    // The process umask may remove some of these permission bits.
    if (mkdir(path, 0775) == 0) return true;
    // Another creator may have won the race.
    return errno == EEXIST && DirectoryExists(path);
}

bool CreateParentDirectories(const char* path)
{
    if (!path) return false;
    const long sep = LastSeparator(path, strlen(path));
    if (sep < 0) return true;
    // The separator is kept, since CreateDirectoryRecursive strips it: "saves/a.txt" gives
    // "saves/", then "saves".
    char* dir = CopyText(path, static_cast<size_t>(sep) + 1);
    if (!dir) return false;
    const bool ok = CreateDirectoryRecursive(dir);
    MemoryManager::Free(dir);
    return ok;
}

char* GetEnv(const char* name)
{
    const char* value = name ? getenv(name) : nullptr;
    // A variable set to nothing gives an empty text, not null.
    return value ? CopyText(value) : nullptr;
}
