// The package's languages (LANG): text keys, each language's translations,
// and which language is current.
#include "Language/Language.h"

#include <cstring>

#include "Code/Code_Package.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Package.h"

namespace {
// Turns the chunk into parallel tables: s_keys holds the key texts, and each LanguageEntry has a
// texts array indexed by the same key number. LANG_Load empties the old tables through
// Language_Free, fills new ones and makes language 0 current. Language_Select can then move
// s_current, and the getters read by range-checked index. The arrays are owned here, while the
// strings come from the package view and are not freed with them.
struct LanguageEntry {
    const char* name;
    const char* region;
    const char** texts;
};
LanguageEntry* s_languages = nullptr;
const char** s_keys = nullptr;
int32_t s_languageCount = 0;
int32_t s_keyCount = 0;
// -1 as long as no language is loaded.
int32_t s_current = -1;

// The copy belongs to the caller; null stays null.
char* Copy(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char* c = static_cast<char*>(BR_ALLOC_NOCLEAR(n + 1));
    memcpy(c, text, n + 1);
    return c;
}
// Null and empty count as equal, so a language stored without a region matches the region "".
bool Same(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }
} // namespace

void Language_Free()
{
    // The texts arrays go first, because their pointers are held in the table freed next.
    for (int32_t i = 0; i < s_languageCount; ++i) MemoryManager::Free(s_languages[i].texts);
    MemoryManager::Free(s_languages);
    MemoryManager::Free(s_keys);
    s_languages = nullptr;
    s_keys = nullptr;
    s_languageCount = s_keyCount = 0;
    s_current = -1;
}

bool LANG_Load(PackageView& view, uint32_t offset, uint32_t length)
{
    Language_Free();
    if (length < 12) ThrowPackageError("chunk LANG: %u bytes is too short for its header", length);
    const uint32_t languages = view.U32(offset + 4);
    const uint32_t keys = view.U32(offset + 8);
    // An empty chunk is valid: the tables stay empty and s_current stays -1.
    if (languages == 0 || keys == 0) return true;
    // Every word must lie inside the chunk before anything is allocated.
    const uint64_t words = 3ull + keys + static_cast<uint64_t>(languages) * (keys + 2ull);
    // With 2 languages and 3 keys there are 3 + 3 + 2 * 5 = 16 words, so a chunk below 64 bytes is
    // refused.
    if (words * 4 > length) {
        ThrowPackageError("chunk LANG: %u languages of %u texts do not fit in %u bytes", languages, keys, length);
    }
    s_keys = static_cast<const char**>(BR_ALLOC(sizeof(char*) * keys));
    s_keyCount = static_cast<int32_t>(keys);
    for (uint32_t k = 0; k < keys; ++k) s_keys[k] = view.Text(view.U32(offset + 12 + 4ull * k));
    s_languages = static_cast<LanguageEntry*>(BR_ALLOC(sizeof(LanguageEntry) * languages));
    // Each language block is name, region, then one word per key: 20 bytes with 3 keys.
    uint64_t at = offset + 12 + 4ull * keys;
    for (uint32_t l = 0; l < languages; ++l) {
        LanguageEntry& e = s_languages[l];
        // Counted entry by entry, so Language_Free reaches those already begun if reading a text
        // throws.
        s_languageCount = static_cast<int32_t>(l + 1);
        e.name = view.Text(view.U32(at));
        e.region = view.Text(view.U32(at + 4));
        e.texts = static_cast<const char**>(BR_ALLOC(sizeof(char*) * keys));
        for (uint32_t k = 0; k < keys; ++k) e.texts[k] = view.Text(view.U32(at + 8 + 4ull * k));
        at += 4ull * (keys + 2);
    }
    s_current = 0;
    return true;
}

void Language_Select(const char* name, const char* region)
{
    if (!name || !region || s_languageCount == 0) {
        if (s_languageCount > 0) s_current = 0;
        return;
    }
    // An exact match wins, then the last entry of that name without a region, then the first of
    // that name, then language 0. With en/US and en/"" loaded, en/GB selects the second.
    int32_t firstName = -1, lastEmptyRegion = -1;
    for (int32_t i = 0; i < s_languageCount; ++i) {
        if (!Same(s_languages[i].name, name)) continue;
        if (Same(s_languages[i].region, region)) {
            s_current = i;
            return;
        }
        if (firstName < 0) firstName = i;
        if (!s_languages[i].region || !*s_languages[i].region) lastEmptyRegion = i;
    }
    if (lastEmptyRegion >= 0) s_current = lastEmptyRegion;
    else if (firstName >= 0) s_current = firstName;
    else s_current = 0;
}

void Language_GetCurrent(char** name, char** region)
{
    if (s_current < 0 || s_current >= s_languageCount) {
        *name = *region = nullptr;
        return;
    }
    *name = Copy(s_languages[s_current].name);
    *region = Copy(s_languages[s_current].region);
}

int32_t Language_Count() { return s_languageCount; }
int32_t Language_KeyCount() { return s_keyCount; }
int32_t Language_CurrentIndex() { return s_current; }
const char* Language_Text(int32_t language, int32_t key)
{
    if (language < 0 || language >= s_languageCount || key < 0 || key >= s_keyCount) return nullptr;
    return s_languages[language].texts[key];
}
const char* Language_Key(int32_t key) { return key >= 0 && key < s_keyCount ? s_keys[key] : nullptr; }

void Language_RegisterChunkReader() { RegisterChunkReader("LANG", LANG_Load); }
