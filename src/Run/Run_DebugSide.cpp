// The debug side file and the tables taken from it: every table is checked
// against the file when it is taken, every record when it is read.
#include "Run/Run_DebugSide.h"

#include <cstring>
#include <string>

#include "Code/Code_Main.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {
// The debug side file and the tables taken from it (offsets into it).
struct DebugSide {
    uint8_t* image = nullptr;
    uint64_t size = 0;
    uint32_t indexCount = 0;   // DBGI: code index -> offset-table slot
    uint64_t indexTable = 0;
    uint32_t offsetCount = 0;  // DBGI: offsets of the debug records
    uint64_t offsetTable = 0;
    uint32_t instCount = 0;    // INST
    uint64_t instTable = 0;
    uint32_t scriptCount = 0;  // SCPT
    uint64_t scriptTable = 0;
} s_debug;

// Copies the word out, so the offset need not be aligned. There is no bounds check here: callers
// must have proved that four bytes lie at the offset.
uint32_t SideWord(uint64_t offset)
{
    uint32_t v;
    memcpy(&v, s_debug.image + offset, 4);
    return v;
}

// Resetting the whole record zeroes the counts along with the image, so later lookups return null.
void FreeDebugSide()
{
    MemoryManager::Free(s_debug.image);
    s_debug = DebugSide{};
}
} // namespace

// Takes ownership of the image and frees it on each failure path. The previous side file is
// dropped first, so a rejected file leaves none loaded. Tables are gathered in a local and
// published only after the whole chunk walk succeeds.
bool Run_SetDebugSideFile(uint8_t* image, uint64_t size)
{
    FreeDebugSide();
    uint32_t length = 0;
    if (size >= 8) memcpy(&length, image + 4, 4);
    // The word at offset 4 counts the bytes after the 8-byte header: a 100-byte file must store
    // 92. At least one byte must follow the header.
    if (size < 9 || length != size - 8) {
        MemoryManager::Free(image);
        return false;
    }
    DebugSide side;
    side.image = image;
    side.size = size;
    bool ok = true;
    uint64_t o = 8;
    while (ok && o < size) {
        if (size - o < 8) {
            ok = false;
            break;
        }
        char tag[5] = {};
        memcpy(tag, image + o, 4);
        uint32_t len;
        memcpy(&len, image + o + 4, 4);
        const uint64_t data = o + 8;
        // Comparing with the remaining bytes ensures that the chunk's data ends inside the file
        // before anything in it is read.
        if (len > size - data) {
            ok = false;
            break;
        }
        g_LoaderConsole.Output("Process Chunk: %s   %d\n", tag, static_cast<int32_t>(len));
        o = data + len;
        // The position has already moved on, so an empty chunk is skipped without touching the
        // tables.
        if (len == 0) continue;
        auto word = [&](uint64_t at, uint32_t& out) {
            if (at + 4 > data + len) return false;
            memcpy(&out, image + at, 4);
            return true;
        };
        if (memcmp(tag, "DBGI", 4) == 0) {
            uint32_t n = 0;
            uint32_t m = 0;
            // Layout is n, n slots, m, m offsets. With len 24 and n 2, the slots end at data + 12,
            // m is read there, and (24 - 16) / 4 allows at most 2 offsets. The order of the tests
            // matters: a failed word() stops the expression before len - 4 or the last subtraction
            // can wrap.
            ok = word(data, n) && n <= (len - 4) / 4 && word(data + 4 + 4ull * n, m) &&
                 m <= (data + len - (data + 8 + 4ull * n)) / 4;
            side.indexCount = n;
            side.indexTable = data + 4;
            side.offsetCount = m;
            side.offsetTable = data + 8 + 4ull * n;
        } else if (memcmp(tag, "INST", 4) == 0) {
            uint32_t n = 0;
            ok = word(data, n) && n <= (len - 4) / 4;
            side.instCount = n;
            side.instTable = data + 4;
        } else if (memcmp(tag, "SCPT", 4) == 0) {
            // The table follows a first word that a shorter chunk lacks.
            ok = len >= 4;
            // The entry count comes from the chunk's length, not from a stored count: 24 bytes
            // give 5 entries after the first word.
            side.scriptCount = ok ? (len - 4) / 4 : 0;
            side.scriptTable = data + 4;
        }
    }
    if (!ok) {
        g_LogConsole.Output("Error: the debug side file is broken; ignored\n");
        MemoryManager::Free(image);
        return false;
    }
    s_debug = side;
    // These functions look at s_debug on each call, so they may stay installed when the file is
    // replaced; with no image they return null.
    DebugSideTables tables;
    tables.debugRecord = DebugSide_Record;
    tables.sourceText = DebugSide_SourceText;
    SetDebugSideTables(tables);
    return true;
}

void Run_ReadDebugSideFile(const char* packageName)
{
    if (!packageName) return;
    std::string name = packageName;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return;
    name = name.substr(0, dot) + ".brdebug";
    if (!BundleFileExists(name.c_str())) return;
    int32_t size = 0;
    char* data = ReadBundleFile(name.c_str(), &size);
    // Ownership of the block passes on here, so it must not be freed afterwards, even when the
    // file is rejected.
    if (data) Run_SetDebugSideFile(reinterpret_cast<uint8_t*>(data), static_cast<uint64_t>(size));
}

const uint8_t* DebugSide_Image(uint64_t* size)
{
    *size = s_debug.image ? s_debug.size : 0;
    return s_debug.image;
}

const uint32_t* DebugSide_Record(uint32_t codeIndex)
{
    if (!s_debug.image || codeIndex >= s_debug.indexCount) return nullptr;
    // Two steps lead to a record: the code index selects a slot, and the slot selects a file
    // offset. Each is checked against its table's count before it is used.
    const uint32_t slot = SideWord(s_debug.indexTable + 4ull * codeIndex);
    if (slot >= s_debug.offsetCount) return nullptr;
    const uint32_t offset = SideWord(s_debug.offsetTable + 4ull * slot);
    // Offset 0 means no record. The alignment test is needed because the caller gets a pointer to
    // 32-bit words, and 4ull keeps the sum from wrapping for offsets near the 32-bit limit.
    if (offset == 0 || offset % 4 != 0 || offset + 4ull > s_debug.size) return nullptr;
    const uint32_t n = SideWord(offset);
    // The record's n words must fit behind its count: in a 100-byte file, a record at 80 can have
    // at most (100 - 80 - 4) / 4 = 4.
    if (n > (s_debug.size - offset - 4) / 4) return nullptr;
    return reinterpret_cast<const uint32_t*>(s_debug.image + offset);
}

const char* DebugSide_SourceText(uint32_t codeIndex)
{
    if (!s_debug.image || codeIndex >= s_debug.scriptCount) return nullptr;
    // The table entry is the offset of a word that in turn holds the text's offset, so both are
    // checked.
    const uint32_t at = SideWord(s_debug.scriptTable + 4ull * codeIndex);
    if (at == 0 || at + 4ull > s_debug.size) return nullptr;
    const uint32_t text = SideWord(at);
    if (text == 0 || text >= s_debug.size) return nullptr;
    // The text is returned as a C string, so its terminator must lie inside the file.
    if (!memchr(s_debug.image + text, 0, s_debug.size - text)) return nullptr;
    return reinterpret_cast<const char*>(s_debug.image + text);
}
