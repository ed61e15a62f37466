// IniFile: one INI text held in memory as sections of key/value pairs, read
// from a game file or a given text and written back, always quoted and with
// CR LF line ends, into the save area when it was changed.
#pragma once
#include <cstdint>

struct IniKey {
    IniKey* next;
    char* name;
    char* value;
};

struct IniSection {
    IniSection* next;
    IniKey* keys;
    char* name;
};

class IniFile {
public:
    // Where Open looks for the file: the save area first, or the bundle area
    // only (runner configuration never comes from the writable save area).
    enum class Source { SaveThenBundle, BundleOnly };

    // A new object for the name; *found tells whether a file was read. The
    // object is usable (and empty) when none was.
    static IniFile* Open(const char* name, bool* found = nullptr, Source source = Source::SaveThenBundle);
    // A new unnamed object parsed from a copy of the text; never written to a file.
    static IniFile* OpenFromText(const char* text);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    IniSection* FindSection(const char* section) const;
    IniKey* FindKey(const char* section, const char* key) const;
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    int32_t ReadInt(const char* section, const char* key, int32_t defaultValue) const;

    // False for a null section or key, and for texts that would not read back
    // as the same section and key (line ends, a key with '=' or starting with
    // '[', '#' or ';', a section name with ']').
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The text as written (memory manager, NUL-terminated; the caller frees
    // it); writes the file first when the object was changed.
    char* Serialise();

    const char* Name() const { return m_name; }
    bool IsDirty() const { return m_dirty; }
    IniSection* Sections() const { return m_sections; }

private:
    IniFile() = default;
    bool Parse(Source source);
    bool ReadFile(Source source);
    void SkipBlanksAndComments(int* lineEnds, int* comments);
    IniSection* ReadSection();
    IniKey* ReadKey();

    char* m_name = nullptr;
    int32_t m_length = 0;
    IniSection* m_sections = nullptr;
    int32_t m_position = 0;
    char* m_text = nullptr;
    int32_t m_line = 0;
    bool m_dirty = false;
};
