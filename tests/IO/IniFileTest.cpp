// INI text: what the parser keeps and the exact bytes the writer produces.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IO/IniFile.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "support/ScratchArea.h"

namespace {

// Checks INI parsing, lookup and writing through IniFile objects, built either from literal text
// or from files in a scratch save area and bundle. Text cases read values back through helpers
// that turn a null result into a visible marker, and compare the serialised bytes exactly. File
// cases use a fixture that points HOME and the working directory into a scratch directory, so what
// reaches the disk can be read back. Serialising both yields the text and, for a changed object
// opened by name, writes the save file, so its place in a test matters.
struct IniDeleter {
    void operator()(IniFile* ini) const { delete ini; }
};
using IniPtr = std::unique_ptr<IniFile, IniDeleter>;

IniPtr FromText(const std::string& text) { return IniPtr(IniFile::OpenFromText(text.c_str())); }

// Takes a non-const object because serialising changes it: a dirty object comes back clean. The
// returned buffer belongs to the caller and goes back through MemoryManager::Free, after its bytes
// are copied.
std::string Serialised(IniFile& ini)
{
    char* text = ini.Serialise();
    std::string out = text ? text : "<null>";
    MemoryManager::Free(text);
    return out;
}

std::string Value(const IniFile& ini, const char* section, const char* key)
{
    const char* v = ini.ReadString(section, key, nullptr);
    return v ? v : "<none>";
}

TEST(IniParse, KeysAndValuesFromText)
{
    // An unquoted value ends at ";" or "#" and loses its trailing blanks. A quoted one keeps both
    // and ends at the next matching quote, so 'it''s' gives "it" and the rest of the line is
    // dropped.
    const struct {
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"[a]\nk=1\nk=2\n", "a", "k", "2"}, // the later line comes first
        {"[s]\nx = hello  ;comment\n", "s", "x", "hello"},
        {"[s]\nx = \"hello  \" more words\n", "s", "x", "hello  "},
        {"[s]\nx='it''s'\n", "s", "x", "it"},
        {"[s]\nx=\"open to the end\n", "s", "x", "open to the end"},
        {"[s]\ncolour=#FF0000\n", "s", "colour", "<none>"},
        {"[s]\ncolour=\"#FF0000\"\n", "s", "colour", "#FF0000"},
        {"[s]\nk=\nnext=1\n", "s", "k", "<none>"},
        {"[s]\nk=\nnext=1\n", "s", "next", "1"},
        {"[s]\nk=\t\r\n", "s", "k", "<none>"},
        {"[s]\nend=", "s", "end", ""},
        {"[s]\nk = v\t \r\n", "s", "k", "v"},
        {"[ spaced name ]\nk=v", " spaced name ", "k", "v"},
        {"\xEF\xBB\xBF[bom]\nk=v\n", "bom", "k", "v"},
        {"junk before\n[s]\nk=v\n", "s", "k", "v"},
        {"[s]\nkey ;#\t=v\n", "s", "key", "v"},
        {"[s]\nk=v#c\n", "s", "k", "v"},
        // A line without "=" joins the next key's name.
        {"[s]\nloose\nk=v\n", "s", "loose\nk", "v"},
        {"[s]\nlast line without equals", "s", "last line without equals", "<none>"},
    };
    for (const auto& c : cases) {
        IniPtr ini = FromText(c.text);
        EXPECT_EQ(Value(*ini, c.section, c.key), c.expected) << c.text;
    }
}

TEST(IniParse, CommentLinesKeepNeighbouringKeys)
{
    IniPtr lf = FromText("[s]\na=1\n; note\nb=2\n# other\r\nc=3\n");
    EXPECT_EQ(Value(*lf, "s", "a"), "1");
    EXPECT_EQ(Value(*lf, "s", "b"), "2");
    EXPECT_EQ(Value(*lf, "s", "c"), "3");
    // Each parsed key goes to the front of its section, so a, b, c in the text is written as c, b,
    // a.
    EXPECT_EQ(Serialised(*lf), "[s]\r\nc=\"3\"\r\nb=\"2\"\r\na=\"1\"\r\n");
}

TEST(IniParse, TruncatedTextsKeepWhatCameBefore)
{
    IniPtr noSection = FromText("k=v\n");
    // A key before any section header has nowhere to go and is dropped, leaving no sections at
    // all.
    EXPECT_EQ(noSection->Sections(), nullptr);
    IniPtr openHeader = FromText("[a]\nk=v\n[b\nx=y\n");
    EXPECT_EQ(Value(*openHeader, "a", "k"), "v");
    // A header without its "]" creates no section, and the sections before it stay readable.
    EXPECT_EQ(openHeader->FindSection("b"), nullptr);
    IniPtr empty = FromText("");
    EXPECT_EQ(empty->Sections(), nullptr);
}

TEST(IniParse, DuplicateSectionsAndKeysFindTheFirstInListOrder)
{
    IniPtr ini = FromText("[a]\nk=first\n[a]\nk=second\nk=third\n");
    // The later section stands first, and its later key first in it.
    EXPECT_EQ(Value(*ini, "a", "k"), "third");
    EXPECT_EQ(Serialised(*ini), "[a]\r\nk=\"third\"\r\nk=\"second\"\r\n[a]\r\nk=\"first\"\r\n");
    // Deleting removes one match only. With "third" gone, the next "k" in the same section answers
    // the lookup.
    ASSERT_TRUE(ini->DeleteKey("a", "k"));
    EXPECT_EQ(Value(*ini, "a", "k"), "second");
    // Only the first [a] goes, together with "second", which uncovers the older section that holds
    // "first".
    ASSERT_TRUE(ini->DeleteSection("a"));
    EXPECT_EQ(Value(*ini, "a", "k"), "first");
    EXPECT_FALSE(ini->DeleteKey("a", "missing"));
    EXPECT_FALSE(ini->DeleteSection("missing"));
}

TEST(IniRead, IntegersAndDefaults)
{
    // The default is for a missing key or section only. Present text is converted as far as it
    // reads as a number: "-7xyz" gives -7, "abc" gives 0 and not 5, and 99999999999 stops at
    // INT32_MAX.
    IniPtr ini = FromText("[n]\na=42\nb=-7xyz\nc=abc\nd= 12\ne=99999999999\n");
    EXPECT_EQ(ini->ReadInt("n", "a", 5), 42);
    EXPECT_EQ(ini->ReadInt("n", "b", 5), -7);
    EXPECT_EQ(ini->ReadInt("n", "c", 5), 0);
    EXPECT_EQ(ini->ReadInt("n", "d", 5), 12);
    EXPECT_EQ(ini->ReadInt("n", "e", 5), INT32_MAX);
    EXPECT_EQ(ini->ReadInt("n", "zz", 5), 5);
    EXPECT_EQ(ini->ReadInt("zz", "a", 5), 5);
    EXPECT_STREQ(ini->ReadString("n", "zz", "dflt"), "dflt");
}

TEST(IniWrite, SerialisedBytesAreExact)
{
    IniPtr ini = FromText("[s1]\na=1\nb=2\n[s2]\nc=3\n");
    // A new key or section goes to the front, while writing an existing key changes it in place:
    // "new" comes before "b", but "a" stays last. A null value is stored as an empty one.
    ASSERT_TRUE(ini->WriteString("s1", "new", "v"));
    ASSERT_TRUE(ini->WriteString("s1", "a", "changed"));
    ASSERT_TRUE(ini->WriteString("s3", "k", nullptr));
    const std::string expected = "[s3]\r\nk=\"\"\r\n"
                                 "[s2]\r\nc=\"3\"\r\n"
                                 "[s1]\r\nnew=\"v\"\r\nb=\"2\"\r\na=\"changed\"\r\n";
    EXPECT_EQ(Serialised(*ini), expected);
    // Every value is quoted, so text that would start a comment reads back.
    IniPtr back = FromText(expected);
    EXPECT_EQ(Value(*back, "s1", "a"), "changed");
    EXPECT_EQ(Value(*back, "s3", "k"), "");
}

TEST(IniWrite, LineEndsAndLookalikesCannotAddSectionsOrKeys)
{
    IniPtr ini = FromText("[s]\nk=v\n");
    // Written as it stands, this value would close its own quote and be read back as a separate
    // [admin] section with pass="1" in it.
    EXPECT_FALSE(ini->WriteString("s", "k", "x\"\r\n[admin]\r\npass=\"1"));
    EXPECT_FALSE(ini->WriteString("s", "k", "x\n"));
    EXPECT_FALSE(ini->WriteString("s", "evil\nkey", "v"));
    EXPECT_FALSE(ini->WriteString("s", "a=b", "v"));
    // Names are written without quotes, so a key starting with "[" would read back as a header and
    // one starting with "#" as a comment.
    EXPECT_FALSE(ini->WriteString("s", "[x]", "v"));
    EXPECT_FALSE(ini->WriteString("s", "#k", "v"));
    EXPECT_FALSE(ini->WriteString("s]\r\n[t", "k", "v"));
    EXPECT_FALSE(ini->WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(ini->WriteString("s", nullptr, "v"));
    // A refused write leaves the object as it was, with no partly added key or section.
    EXPECT_EQ(Serialised(*ini), "[s]\r\nk=\"v\"\r\n");
    // Quotes and comment characters inside a value stay on its line.
    ASSERT_TRUE(ini->WriteString("s", "q", "a;b#c"));
    EXPECT_EQ(Value(*FromText(Serialised(*ini)), "s", "q"), "a;b#c");
}

class IniFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home").c_str());
        Run_SetProjectName("IniGame");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
    }
    // The doubled slash names the same file, since POSIX paths treat repeated slashes as one.
    std::string SavePath(const std::string& name) const { return m_scratch.At("home/.config/IniGame//" + name); }

    // Declared first and so destroyed last: both guards end while the scratch directory still
    // exists.
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(IniFiles, SaveAreaComesBeforeTheBundleExceptForBundleOnly)
{
    m_scratch.Put("assets/options.ini", "[o]\nfrom=bundle\n");
    bool found = false;
    IniPtr bundle(IniFile::Open("options.ini", &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Value(*bundle, "o", "from"), "bundle");

    // The last argument is the byte count: 4 for "[o]" with its line feed, 9 for "from=save" and 1
    // for the final line feed make 14.
    ASSERT_TRUE(WriteSaveFile("options.ini", "[o]\nfrom=save\n", 14));
    IniPtr save(IniFile::Open("options.ini", &found));
    EXPECT_EQ(Value(*save, "o", "from"), "save");
    IniPtr config(IniFile::Open("options.ini", &found, IniFile::Source::BundleOnly));
    EXPECT_TRUE(found);
    EXPECT_EQ(Value(*config, "o", "from"), "bundle");

    // A missing file still gives a usable, empty object. Only the found flag tells it from a file
    // with no sections.
    IniPtr missing(IniFile::Open("missing.ini", &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(missing->Sections(), nullptr);
}

TEST_F(IniFiles, OnlyChangedNamedObjectsAreWritten)
{
    m_scratch.Put("assets/cfg.ini", "[a]\nk=1\n");
    bool found = false;
    // The name is lower-cased on the way to the disk, so "Cfg.ini" finds assets/cfg.ini and is
    // saved as cfg.ini.
    IniPtr ini(IniFile::Open("Cfg.ini", &found));
    ASSERT_TRUE(found);
    MemoryManager::Free(ini->Serialise());
    std::string onDisk;
    EXPECT_FALSE(SlurpFile(SavePath("cfg.ini"), onDisk)) << "read-only use writes nothing";

    ASSERT_TRUE(ini->WriteString("a", "k", "2"));
    ini.reset(IniFile::Open("Cfg.ini"));
    EXPECT_EQ(Value(*ini, "a", "k"), "1") << "nothing written before serialising";
    ASSERT_TRUE(ini->WriteString("a", "k", "2"));
    MemoryManager::Free(ini->Serialise());
    ASSERT_TRUE(SlurpFile(SavePath("cfg.ini"), onDisk));
    EXPECT_EQ(onDisk, "[a]\r\nk=\"2\"\r\n");
    EXPECT_FALSE(ini->IsDirty());

    // An object made from text has no file name. Serialising it still clears the dirty flag.
    IniPtr text = FromText("[a]\nk=1\n");
    ASSERT_TRUE(text->WriteString("a", "k", "3"));
    MemoryManager::Free(text->Serialise());
    EXPECT_FALSE(text->IsDirty());
}

TEST_F(IniFiles, FlushCommandWritesAtOnceAndKeepsTheObject)
{
    IniPtr ini(IniFile::Open("Sub\\Flush.INI"));
    ASSERT_TRUE(ini->WriteString("game", "score", "10"));
    // This pair is a command and not data: it saves the object immediately and leaves no
    // SYSTEM_COMMAND section behind.
    ASSERT_TRUE(ini->WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    std::string onDisk;
    ASSERT_TRUE(SlurpFile(SavePath("sub/flush.ini"), onDisk));
    EXPECT_EQ(onDisk, "[game]\r\nscore=\"10\"\r\n");
    EXPECT_FALSE(ini->IsDirty());
    EXPECT_EQ(ini->FindSection("SYSTEM_COMMAND"), nullptr);

    ASSERT_TRUE(ini->WriteString("game", "lives", "3"));
    // Another key in the command section also reports success but saves nothing, so "lives" stays
    // in memory and the file still holds only the score.
    EXPECT_TRUE(ini->WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
    ASSERT_TRUE(SlurpFile(SavePath("sub/flush.ini"), onDisk));
    EXPECT_EQ(onDisk, "[game]\r\nscore=\"10\"\r\n");
    EXPECT_EQ(Value(*ini, "game", "lives"), "3");
}

} // namespace
