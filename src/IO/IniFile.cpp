// One INI text in memory: parsing it from a game file or a text, the edits,
// and writing it back to the save area when it changed.
#include "IO/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"

namespace {

// Returns a NUL-terminated copy that the caller frees with MemoryManager::Free, or null when the
// allocation fails. The source needs no terminator, so the parser can cut names and values
// straight out of m_text.
char* CopyRange(const char* text, size_t length)
{
    char* out = static_cast<char*>(BR_ALLOC_NOCLEAR(length + 1));
    if (!out) return nullptr;
    if (length) memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

// A null text becomes an allocated empty string, so a null result means only that the allocation
// failed.
char* CopyText(const char* text) { return text ? CopyRange(text, strlen(text)) : CopyRange("", 0); }

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The texts come from the memory manager but the struct from new, so each goes back its own way.
// The key must already be unlinked, or its whole list be on its way out.
void FreeKey(IniKey* key)
{
    MemoryManager::Free(key->name);
    MemoryManager::Free(key->value);
    delete key;
}

void FreeSection(IniSection* section)
{
    for (IniKey* k = section->keys; k;) {
        // The link is read before FreeKey destroys the node that holds it.
        IniKey* next = k->next;
        FreeKey(k);
        k = next;
    }
    MemoryManager::Free(section->name);
    delete section;
}

bool HasLineEnd(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// Writes to this section are commands to WriteString and are never stored as keys.
constexpr char kSystemSection[] = "SYSTEM_COMMAND";

} // namespace

// The caller owns the result. The name is kept even when no file was read, so that Serialise can
// later create the file in the save area.
IniFile* IniFile::Open(const char* name, bool* found, Source source)
{
    IniFile* ini = new IniFile();
    ini->m_name = name ? CopyText(name) : nullptr;
    const bool ok = ini->m_name && ini->Parse(source);
    if (found) *found = ok;
    return ini;
}

IniFile* IniFile::OpenFromText(const char* text)
{
    IniFile* ini = new IniFile();
    const size_t length = text ? strlen(text) : 0;
    // Positions and lengths are int32_t, so a longer text is not parsed and the object stays
    // empty.
    if (length <= INT32_MAX) {
        ini->m_text = CopyRange(text ? text : "", length);
        ini->m_length = static_cast<int32_t>(length);
        // The source has no effect here: Parse calls ReadFile only while m_text is null.
        if (ini->m_text) ini->Parse(Source::SaveThenBundle);
    }
    return ini;
}

// Does not write pending changes; Serialise has to run first if they are to be kept.
IniFile::~IniFile()
{
    for (IniSection* s = m_sections; s;) {
        IniSection* next = s->next;
        FreeSection(s);
        s = next;
    }
    MemoryManager::Free(m_name);
    MemoryManager::Free(m_text);
}

bool IniFile::ReadFile(Source source)
{
    if (!m_name) return false;
    int32_t size = 0;
    // A save copy replaces the bundle file as a whole: the two are not merged, and a save copy
    // that exists but cannot be read does not fall back to the bundle.
    char* text = (source == Source::SaveThenBundle && SaveFileExists(m_name)) ? ReadSaveFile(m_name, &size)
                                                                                : ReadBundleFile(m_name, &size);
    if (!text) return false;
    m_text = text;
    m_length = size;
    return true;
}

// Either counter may be null. A line end that closes a comment is not added to *lineEnds, so a
// caller that wants to know whether the line was left must look at both counts.
void IniFile::SkipBlanksAndComments(int* lineEnds, int* comments)
{
    while (m_position < m_length) {
        const char c = m_text[m_position];
        if (IsBlank(c)) {
            if (c == '\n') {
                ++m_line;
                if (lineEnds) ++*lineEnds;
            }
            ++m_position;
            continue;
        }
        if (c != '#' && c != ';') return;
        if (comments) ++*comments;
        while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n') ++m_position;
        // The comment's line end goes with it.
        if (m_position < m_length && m_text[m_position] == '\r') ++m_position;
        if (m_position < m_length && m_text[m_position] == '\n') {
            ++m_position;
            ++m_line;
        }
    }
}

// Skips whatever stands before the next '[', so keys ahead of the first section are dropped. The
// name is taken untrimmed up to ']'; without a ']' the text is used up and the result is null.
IniSection* IniFile::ReadSection()
{
    SkipBlanksAndComments(nullptr, nullptr);
    while (m_position < m_length && m_text[m_position] != '[') ++m_position;
    if (m_position >= m_length) return nullptr;
    const int32_t start = ++m_position;
    while (m_position < m_length && m_text[m_position] != ']') ++m_position;
    if (m_position >= m_length) return nullptr;
    char* name = CopyRange(m_text + start, static_cast<size_t>(m_position - start));
    ++m_position;
    if (!name) return nullptr;
    IniSection* section = new IniSection{nullptr, nullptr, name};
    return section;
}

// Null has several meanings: end of text, a '[' ahead, a key without a value, or a failed
// allocation. Parse tells them apart by where m_position stands afterwards.
IniKey* IniFile::ReadKey()
{
    SkipBlanksAndComments(nullptr, nullptr);
    if (m_position >= m_length || m_text[m_position] == '[') return nullptr;
    const int32_t start = m_position;
    while (m_position < m_length && m_text[m_position] != '=') ++m_position;
    if (m_position >= m_length) return nullptr;
    // Trims the name backwards from '=': in "speed = 4" end goes from 6 to 5, giving "speed".
    int32_t end = m_position;
    while (end > start && (IsBlank(m_text[end - 1]) || m_text[end - 1] == '#' || m_text[end - 1] == ';')) --end;
    ++m_position;

    int lineEnds = 0;
    int comments = 0;
    SkipBlanksAndComments(&lineEnds, &comments);
    // With "a=" on one line and "b=1" on the next, m_position is now at 'b': a is dropped, so
    // reads of it give their default, and Parse carries on with b. An empty value in quotes is
    // kept.
    if (lineEnds || comments) return nullptr; // no value on the key's line

    int32_t valueStart = m_position;
    int32_t valueEnd = m_position;
    // Inside quotes ';', '#' and outer blanks belong to the value, which ends at the same quote
    // character or at the line end. What follows the closing quote on that line is ignored.
    if (m_position < m_length && (m_text[m_position] == '"' || m_text[m_position] == '\'')) {
        const char quote = m_text[m_position++];
        valueStart = m_position;
        while (m_position < m_length && m_text[m_position] != quote && m_text[m_position] != '\r' &&
               m_text[m_position] != '\n') {
            ++m_position;
        }
        valueEnd = m_position;
        if (m_position < m_length && m_text[m_position] == quote) {
            while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n') ++m_position;
        }
    } else {
        // An unquoted value ends at a comment or line end and loses trailing blanks: "a = 5 ; x"
        // gives "5".
        while (m_position < m_length) {
            const char c = m_text[m_position];
            if (c == ';' || c == '#' || c == '\r' || c == '\n') break;
            ++m_position;
        }
        valueEnd = m_position;
        while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
    }

    char* name = CopyRange(m_text + start, static_cast<size_t>(end - start));
    char* value = CopyRange(m_text + valueStart, static_cast<size_t>(valueEnd - valueStart));
    if (!name || !value) {
        MemoryManager::Free(name);
        MemoryManager::Free(value);
        return nullptr;
    }
    return new IniKey{nullptr, name, value};
}

// True means that a text was there, even if it held no section. The text is freed at the end, as
// the lists hold their own copies.
bool IniFile::Parse(Source source)
{
    if (!m_text && !ReadFile(source)) return false;
    m_position = 0;
    m_line = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_text);
    // Steps over a UTF-8 byte order mark. Left in place, it would hide a comment at the very
    // start, and a '[' in that comment would be taken for a section.
    if (m_length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) m_position = 3;

    IniSection* current = ReadSection();
    if (current) {
        current->next = m_sections;
        m_sections = current;
        while (m_position < m_length) {
            const int32_t before = m_position;
            if (IniKey* key = ReadKey()) {
                // New entries go to the front of their lists, and lookups take the first match, so
                // of two equal names the one later in the text is found.
                key->next = current->keys;
                current->keys = key;
            } else if (m_position < m_length && m_text[m_position] == '[') {
                IniSection* next = ReadSection();
                if (!next) break;
                next->next = m_sections;
                m_sections = next;
                current = next;
            } else if (m_position == before) {
                // Every pass has to move m_position or leave the loop, otherwise it would never
                // end.
                break;
            }
        }
    }
    MemoryManager::Free(m_text);
    m_text = nullptr;
    m_length = 0;
    m_position = 0;
    return true;
}

// Names match exactly, including case and any blanks inside the brackets.
IniSection* IniFile::FindSection(const char* section) const
{
    if (!section) return nullptr;
    for (IniSection* s = m_sections; s; s = s->next) {
        if (strcmp(s->name, section) == 0) return s;
    }
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const
{
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniKey* k = s->keys; k; k = k->next) {
        if (strcmp(k->name, key) == 0) return k;
    }
    return nullptr;
}

const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const
{
    const IniKey* k = FindKey(section, key);
    // The pointer belongs to the key and is valid until that key is rewritten or deleted, or the
    // object is destroyed.
    return k && k->value ? k->value : defaultValue;
}

int32_t IniFile::ReadInt(const char* section, const char* key, int32_t defaultValue) const
{
    const IniKey* k = FindKey(section, key);
    if (!k || !k->value) return defaultValue;
    // The default is for a missing key only: "12abc" reads as 12 and "abc" as 0. Values out of
    // range are clamped, so "3000000000" gives 2147483647.
    const long v = strtol(k->value, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool IniFile::WriteString(const char* section, const char* key, const char* value)
{
    // Set ahead of the command check because the flush depends on it: Serialise writes the file
    // only when the object is marked as changed.
    m_dirty = true;
    if (section && strcmp(section, kSystemSection) == 0) {
        if (key && value && strcmp(key, "INI_FILE_FLUSH") == 0 && strcmp(value, "NOW") == 0) {
            // Called for its file write; the returned text is not needed.
            MemoryManager::Free(Serialise());
        }
        return true;
    }
    if (!section || !key) return false;
    // Anything that would read back as another section or key is refused.
    if (HasLineEnd(section) || strchr(section, ']') || HasLineEnd(key) || strchr(key, '=') || key[0] == '[' ||
        key[0] == '#' || key[0] == ';' || (value && HasLineEnd(value))) {
        return false;
    }
    // Copied before the old value is freed, so value may point at the text this key holds now, as
    // ReadString returns it. A null value is stored as the empty text.
    char* copy = CopyText(value);
    if (!copy) return false;

    IniSection* s = FindSection(section);
    if (!s) {
        char* name = CopyText(section);
        if (!name) {
            MemoryManager::Free(copy);
            return false;
        }
        s = new IniSection{m_sections, nullptr, name};
        m_sections = s;
    }
    IniKey* k = nullptr;
    for (IniKey* it = s->keys; it; it = it->next) {
        if (strcmp(it->name, key) == 0) {
            k = it;
            break;
        }
    }
    if (k) {
        MemoryManager::Free(k->value);
    } else {
        char* name = CopyText(key);
        if (!name) {
            MemoryManager::Free(copy);
            return false;
        }
        k = new IniKey{s->keys, name, nullptr};
        s->keys = k;
    }
    // Serialise takes strlen of every value, so no key may stay in a list with a null one.
    k->value = copy;
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key)
{
    IniSection* s = FindSection(section);
    if (!s || !key) return false;
    // link points at the pointer that leads to the current key, so removing the first key needs no
    // special case.
    for (IniKey** link = &s->keys; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, key) == 0) {
            IniKey* gone = *link;
            *link = gone->next;
            FreeKey(gone);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

bool IniFile::DeleteSection(const char* section)
{
    if (!section) return false;
    for (IniSection** link = &m_sections; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, section) == 0) {
            IniSection* gone = *link;
            *link = gone->next;
            // Frees the section's keys along with it, so pointers obtained from them end here too.
            FreeSection(gone);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

char* IniFile::Serialise()
{
    // Must count exactly what the put calls below write, since put checks no bounds. A section
    // adds 4 for "[", "]" and CR LF, a key 5 for "=", two quotes and CR LF: section a with b set
    // to 1 takes 5 + 7 = 12 bytes.
    uint64_t length = 0;
    for (const IniSection* s = m_sections; s; s = s->next) {
        length += strlen(s->name) + 4;
        for (const IniKey* k = s->keys; k; k = k->next) length += strlen(k->name) + strlen(k->value) + 5;
    }
    char* text = static_cast<char*>(BR_ALLOC_NOCLEAR(length + 1));
    // The changed mark is still set here, so a later call can write the file.
    if (!text) return nullptr;
    char* p = text;
    auto put = [&p](const char* t, size_t n) {
        memcpy(p, t, n);
        p += n;
    };
    for (const IniSection* s = m_sections; s; s = s->next) {
        put("[", 1);
        put(s->name, strlen(s->name));
        put("]\r\n", 3);
        for (const IniKey* k = s->keys; k; k = k->next) {
            put(k->name, strlen(k->name));
            put("=\"", 2);
            put(k->value, strlen(k->value));
            put("\"\r\n", 3);
        }
    }
    *p = '\0';
    if (m_dirty) {
        // Objects made from a text have no name and so reach no file.
        if (m_name) WriteSaveFile(m_name, text, static_cast<int64_t>(length));
        m_dirty = false;
    }
    return text;
}
