// The highscore table: insertion order, its file written byte for byte, and
// loading files that are foreign, short or malformed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Highscore.h"
#include "support/ScratchArea.h"

namespace {

// Compares the table with files spelled out by hand. Le32, Entry and FileOf build the expected
// bytes without using the writer under test, and FromHex decodes one complete fixed file. The
// fixture points HOME and the working directory into a scratch directory, so saving and loading
// touch one known path. The table itself is global and is freed and set up again around each test.
std::string FromHex(const char* hex)
{
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

std::string Le32(int32_t v)
{
    // The shift works on the unsigned value, so a negative length such as -4 becomes FC FF FF FF.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// One entry is the name's length, the name filled up to a multiple of 4 with F0 bytes, and the
// score. "ab" with 5 takes 4 + 4 + 4 = 12 bytes.
std::string Entry(const std::string& name, int32_t score)
{
    // Rounds up: 2 becomes 4, while 4 and 0 stay as they are and get no filler.
    const size_t padded = (name.size() + 3) & ~size_t{3};
    return Le32(static_cast<int32_t>(name.size())) + name + std::string(padded - name.size(), '\xF0') + Le32(score);
}

std::string FileOf(const std::string& entries)
{
    // The stored length covers the whole file, including the 8 bytes of magic and length.
    return "HISC" + Le32(static_cast<int32_t>(8 + entries.size())) + entries;
}

class Highscore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Putting a file there makes the home directory exist before HOME names it.
        m_scratch.Put("home/u/.keep", "");
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("Scores");
        Run_SetWorkingDirectory("assets/");
        // The reset follows the new HOME, project name and working directory, so that no path from
        // an earlier test is kept.
        FileAreas_ResetForTests();
        Highscore_Free();
        Highscore_Init();
    }
    void TearDown() override
    {
        Highscore_Free();
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        m_home.reset();
        m_cwd.reset();
    }
    std::string SavedFile() const { return m_scratch.At("home/u/.config/Scores/hiscore.dat"); }
    void PutFile(const std::string& bytes) const { m_scratch.Put("home/u/.config/Scores/hiscore.dat", bytes); }
    static std::string Name(int n)
    {
        // A missing name is a null pointer, from which a std::string must not be built.
        const char* s = Highscore_GetName(n);
        return s ? s : "<none>";
    }

    // Declared first and so destroyed last: the directory is still there when the guards put the
    // environment back.
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(Highscore, FreshTableAndInsertionOrder)
{
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(Name(n), "<nobody>");
        EXPECT_EQ(Highscore_GetValue(n), 0);
    }
    // A new score goes below equal ones. 0 ties with all ten fresh entries, so it falls off the
    // end and the table counts as unchanged.
    Highscore_Add("zero", 0);
    EXPECT_FALSE(Highscore_Changed());
    EXPECT_EQ(Name(1), "<nobody>");

    Highscore_Add("a", 5);
    Highscore_Add("b", 7);
    Highscore_Add("c", 7);
    EXPECT_TRUE(Highscore_Changed());
    EXPECT_EQ(Name(1), "b");
    EXPECT_EQ(Name(2), "c");
    EXPECT_EQ(Name(3), "a");
    EXPECT_EQ(Highscore_GetValue(3), 5);
    EXPECT_EQ(Highscore_GetValue(4), 0);
    // Entries are numbered from 1 to 10; outside that the name is null and the score 0.
    EXPECT_EQ(Highscore_GetName(0), nullptr);
    EXPECT_EQ(Highscore_GetName(11), nullptr);
    EXPECT_EQ(Highscore_GetValue(11), 0);

    // Entry 10 drops out, also when it is the name being entered.
    for (int i = 0; i < 7; ++i) Highscore_Add("x", 3);
    // The name passed in belongs to the entry about to drop out, so it must be copied before that
    // entry is released. Score 4 lands below a's 5, at entry 4.
    Highscore_Add(Highscore_GetName(10), 4);
    EXPECT_EQ(Name(4), "x");
    EXPECT_EQ(Highscore_GetValue(4), 4);
    EXPECT_EQ(Highscore_GetValue(10), 3);
}

TEST_F(Highscore, FileIsByteExact)
{
    Highscore_Add("ab", 5);
    Highscore_Save();
    // A successful save clears the changed mark.
    EXPECT_FALSE(Highscore_Changed());
    std::string bytes;
    ASSERT_TRUE(SlurpFile(SavedFile(), bytes));
    // Laid out with Python's struct module.
    EXPECT_EQ(bytes, FromHex("48495343a4000000020000006162f0f005000000080000003c6e6f626f64793e00000000"
                             "080000003c6e6f626f64793e00000000080000003c6e6f626f64793e00000000"
                             "080000003c6e6f626f64793e00000000080000003c6e6f626f64793e00000000"
                             "080000003c6e6f626f64793e00000000080000003c6e6f626f64793e00000000"
                             "080000003c6e6f626f64793e00000000080000003c6e6f626f64793e00000000"));
    // 8 for the header, 12 for "ab" and 9 * 16 for the remaining entries.
    EXPECT_EQ(bytes.size(), 164u);
}

TEST_F(Highscore, PaddingAndNamelessEntries)
{
    Highscore_Add("q", 9);
    Highscore_Add("four", 8);
    Highscore_Add(nullptr, 7);
    char* data = nullptr;
    int32_t size = 0;
    Highscore_Serialise(&data, &size);
    // The buffer belongs to the caller, who copies what is needed before freeing it.
    const std::string bytes(data, size);
    MemoryManager::Free(data);
    // The nameless entry is written as length 0 and score 0, although it was added with 7.
    std::string expected = Entry("q", 9) + Entry("four", 8) + Le32(0) + Le32(0);
    for (int i = 0; i < 7; ++i) expected += Entry("<nobody>", 0);
    EXPECT_EQ(bytes, FileOf(expected));
}

// Clearing does not mark the table as changed, so the save that follows has nothing to write and
// the foreign content stays.
TEST_F(Highscore, ClearingDoesNotRewriteTheFile)
{
    PutFile("keep me");
    Highscore_Clear();
    Highscore_Save();
    std::string bytes;
    ASSERT_TRUE(SlurpFile(SavedFile(), bytes));
    EXPECT_EQ(bytes, "keep me");
}

TEST_F(Highscore, SaveThenLoadRoundTrips)
{
    Highscore_Add("longer name", -1 + 100);
    Highscore_Add("n", 40);
    Highscore_Save();
    // Empties the table in memory, so the names checked below can only come from the file.
    Highscore_Clear();
    Highscore_Load();
    EXPECT_EQ(Name(1), "longer name");
    EXPECT_EQ(Highscore_GetValue(1), 99);
    EXPECT_EQ(Name(2), "n");
    EXPECT_EQ(Name(3), "<nobody>");
    EXPECT_FALSE(Highscore_Changed());
}

TEST_F(Highscore, BadFilesLeaveEntriesAsTheyWere)
{
    struct Case {
        const char* what;
        std::string file;
        std::string first;   // name of entry 1 after loading
        std::string second;  // name of entry 2 after loading
    };
    const std::string rest = Entry("r", 1);
    // Loading stops at the first bad entry, keeps those before it and leaves the rest untouched.
    // The longest name taken is 256 bytes. In the cases that are one byte short, entry "a" ends at
    // byte 8 + 12 = 20 while the stored length says 19, so it is refused although its bytes are
    // there.
    const Case cases[] = {
        {"foreign magic", "HISX" + Le32(8), "<nobody>", "<nobody>"},
        {"too short", "HIS", "<nobody>", "<nobody>"},
        {"stored length past the data", FileOf(Entry("a", 3)).substr(0, 12) + Le32(1), "<nobody>", "<nobody>"},
        {"name of 300 bytes stops at entry 1", FileOf(Entry(std::string(300, 'x'), 3) + rest), "<nobody>", "<nobody>"},
        {"negative length stops at entry 2", FileOf(Entry("a", 3) + Le32(-4) + rest), "a", "<nobody>"},
        {"entry running past the end", FileOf(Entry("a", 3) + Le32(40) + "abc"), "a", "<nobody>"},
        {"name of 256 bytes is taken", FileOf(Entry(std::string(256, 'y'), 3)), std::string(256, 'y'), "<nobody>"},
        {"empty name is no name", FileOf(Le32(0) + Le32(0) + rest), "<none>", "r"},
        {"name of 257 bytes stops at entry 1", FileOf(Entry(std::string(257, 'z'), 3) + rest), "<nobody>", "<nobody>"},
        // The stored length, not the data behind it, bounds every entry.
        {"entries ending at the stored length", FileOf(Entry("a", 3) + rest), "a", "r"},
        {"score word one byte past the stored length", "HISC" + Le32(8 + 12 - 1) + Entry("a", 3), "<nobody>", "<nobody>"},
        {"second score one byte past the stored length", "HISC" + Le32(8 + 24 - 1) + Entry("a", 3) + rest, "a", "<nobody>"},
        {"name ending one byte past the stored length", "HISC" + Le32(8 + 4 + 4 - 1) + Entry("abcd", 3), "<nobody>", "<nobody>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh table for each case, because entries that a bad file does not reach would still
        // show the previous case's names.
        Highscore_Free();
        Highscore_Init();
        PutFile(c.file);
        Highscore_Load();
        EXPECT_EQ(Name(1), c.first);
        EXPECT_EQ(Name(2), c.second);
        EXPECT_FALSE(Highscore_Changed());
    }
}

TEST_F(Highscore, UnwritableFileKeepsChangesUnsaved)
{
    // A directory in the file's place makes the write fail.
    m_scratch.Put("home/u/.config/Scores/hiscore.dat/.keep", "");
    Highscore_Add("a", 1);
    Highscore_Save();
    // The mark must survive a failed write; without it a later save would take the new score as
    // already stored.
    EXPECT_TRUE(Highscore_Changed());
}

} // namespace
