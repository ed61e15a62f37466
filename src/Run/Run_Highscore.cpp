// The ten best scores and their file "hiscore.dat" in the save area.
#include "Run/Run_Highscore.h"

#include <cstring>

#include "Code/Code_Conversion.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"

namespace {
// Keeps ten name and score pairs in rank order and converts them to and from a padded binary file.
// Insertion shifts lower entries down and marks the table changed, which is what lets a save write
// it. Each entry owns its name, so replacing one frees the old string. The table should be
// initialised before loading, because entries that the file does not supply keep what they held.
constexpr const char* kFileName = "hiscore.dat";
constexpr const char* kDefaultName = "<nobody>";
constexpr int32_t kLongestName = 256;
constexpr char kMagic[4] = {'H', 'I', 'S', 'C'};

struct Entry {
    char* name = nullptr;
    int32_t score = 0;
};
Entry s_table[kHighscoreEntries];
bool s_changed = false;

// Writes the lowest byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
void PutI32(char* p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int32_t GetI32(const char* p)
{
    uint32_t u = 0;
    // The cast through unsigned char stops bytes of 0x80 and above from being sign-extended over
    // the higher bits.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<int32_t>(u);
}
} // namespace

void Highscore_Init() { Highscore_Clear(); }

void Highscore_Clear()
{
    for (Entry& e : s_table) {
        char* old = e.name;
        e.name = StringDuplicate(kDefaultName);
        e.score = 0;
        MemoryManager::Free(old);
    }
}

void Highscore_Add(const char* name, int32_t score)
{
    // Stops at the first strictly lower score: adding 40 to 50, 40, 40, 10 gives p = 3. A score of
    // 0 does not enter a freshly cleared table, whose entries all hold 0.
    int32_t p = 0;
    while (p < kHighscoreEntries && s_table[p].score >= score) ++p;
    if (p == kHighscoreEntries) return;
    // Copied before the last entry's name is freed: the name may be that one.
    char* copy = name ? StringDuplicate(name) : nullptr;
    MemoryManager::Free(s_table[kHighscoreEntries - 1].name);
    // Moves the name pointers along with their scores, from the bottom up so that none is
    // overwritten before it is copied. Slot p's old name then belongs to p + 1, so only the last
    // entry's name had to be freed.
    for (int32_t i = kHighscoreEntries - 1; i > p; --i) s_table[i] = s_table[i - 1];
    s_table[p].name = copy;
    s_table[p].score = score;
    s_changed = true;
}

const char* Highscore_GetName(int32_t n)
{
    if (n < 1 || n > kHighscoreEntries) return nullptr;
    return s_table[n - 1].name;
}

int32_t Highscore_GetValue(int32_t n)
{
    if (n < 1 || n > kHighscoreEntries) return 0;
    return s_table[n - 1].score;
}

bool Highscore_Changed() { return s_changed; }

void Highscore_Serialise(char** data, int32_t* size)
{
    // Eight bytes hold the magic and the total size.
    int32_t total = 8;
    for (const Entry& e : s_table) {
        const int32_t len = e.name ? static_cast<int32_t>(strlen(e.name)) : 0;
        // Length word, name rounded up to a multiple of 4, then score. The 8-character default
        // name takes 4 + 8 + 4 = 16 bytes, so a cleared table gives 8 + 160 = 168. The writing
        // loop below must compute the same sizes, or it would overrun the block.
        total += 4 + ((len + 3) & ~3) + 4;
    }
    char* out = static_cast<char*>(MemoryManager::Alloc(total, __FILE__, __LINE__, true));
    memcpy(out, kMagic, 4);
    PutI32(out + 4, total);
    char* p = out + 8;
    for (const Entry& e : s_table) {
        const int32_t len = e.name ? static_cast<int32_t>(strlen(e.name)) : 0;
        PutI32(p, len);
        p += 4;
        if (len > 0) memcpy(p, e.name, len);
        const int32_t padded = (len + 3) & ~3;
        // Fills the 0 to 3 bytes after the name, so no uninitialised memory reaches the file.
        memset(p + len, 0xF0, padded - len);
        p += padded;
        // An entry without a name keeps no score on disk.
        PutI32(p, len > 0 ? e.score : 0);
        p += 4;
    }
    *data = out;
    *size = total;
}

void Highscore_Save()
{
    if (!s_changed) return;
    char* data = nullptr;
    int32_t size = 0;
    Highscore_Serialise(&data, &size);
    // A table that could not be written stays marked, so a later save retries.
    if (WriteSaveFile(kFileName, data, size)) s_changed = false;
    MemoryManager::Free(data);
}

void Highscore_Load()
{
    int32_t size = 0;
    char* data = ReadSaveFile(kFileName, &size);
    s_changed = false;
    if (!data) return;
    if (size >= 8 && memcmp(data, kMagic, 4) == 0) {
        const int32_t stored = GetI32(data + 4);
        if (stored >= 8 && stored <= size) {
            // Entries are read within the stored length; the first one that is
            // malformed ends loading and it and those after it keep their values.
            int32_t at = 8;
            for (Entry& e : s_table) {
                if (stored - at < 4) break;
                const int32_t len = GetI32(data + at);
                // Checked before rounding up, so len + 3 cannot overflow.
                if (len < 0 || len > kLongestName) break;
                const int32_t padded = (len + 3) & ~3;
                // The padded name and the score must both fit before the entry is changed.
                if (stored - at - 4 < padded + 4) break;
                char* name = nullptr;
                // A zero length loads as a null name, the counterpart of how a missing name is
                // written.
                if (len > 0) {
                    name = static_cast<char*>(MemoryManager::Alloc(len + 1, __FILE__, __LINE__, true));
                    memcpy(name, data + at + 4, len);
                    name[len] = '\0';
                }
                MemoryManager::Free(e.name);
                e.name = name;
                e.score = GetI32(data + at + 4 + padded);
                at += 4 + padded + 4;
            }
        }
    }
    MemoryManager::Free(data);
}

void Highscore_Free()
{
    for (Entry& e : s_table) {
        MemoryManager::Free(e.name);
        e.name = nullptr;
        e.score = 0;
    }
    s_changed = false;
}
