// Where the platform layer puts temporary files.
#include "IO/Linux/TempDirectory.h"

#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"

// Copies the getenv result, terminator included, because a later change of the environment may
// invalidate the pointer getenv returned.
char* GetTempDirectory()
{
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    const size_t n = strlen(dir) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, dir, n);
    return copy;
}
