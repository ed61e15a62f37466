// Memory-backed file handles over a scratch save area and bundle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen_File.h"
#include "IO/Run_Settings.h"
#include "support/ScratchArea.h"

namespace {

// Checks file handles that work on bytes in memory: calls move a position through them, and
// closing a writable handle puts the result into the save area. The fixture sets up a scratch home
// and bundle, and its Through helper opens a file, runs one step, closes it and returns what was
// saved. Tests of seeking, number reading and line reading use handles over plain memory instead.
// Files persist between calls within a test, so one close decides what the next open finds.
class FileHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch.Put("home/.keep", "");
        m_scratch.Put("assets/.keep", "");
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home").c_str());
        Run_SetProjectName("G");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        // Ends both guards while m_scratch still exists, as it is destroyed after this function.
        m_home.reset();
        m_cwd.reset();
    }
    std::string SaveAt(const std::string& name) const { return m_scratch.At("home/.config/G/" + name); }
    void PutSave(const std::string& name, const std::string& bytes) const
    {
        m_scratch.Put("home/.config/G/" + name, bytes);
    }
    // The marker tells a file that was never written from one saved empty, which reads as "".
    std::string SaveBytes(const std::string& name) const
    {
        std::string out;
        if (!SlurpFile(SaveAt(name), out)) return "<missing>";
        return out;
    }
    // Opens, runs the step, closes (writing back), returns the saved bytes.
    template <typename Step>
    std::string Through(const char* name, const char* mode, Step step)
    {
        LoadSaveFile* f = LoadSave_fopen(name, mode);
        EXPECT_NE(f, nullptr);
        // A fatal ASSERT cannot be used in a function that returns a value, so the null handle is
        // turned away by hand.
        if (!f) return "<no handle>";
        step(f);
        EXPECT_TRUE(LoadSave_fclose(f));
        return SaveBytes(name);
    }

    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(FileHandles, ModesDecideWhatIsReadAndWhatIsWrittenBack)
{
    PutSave("ten.bin", "0123456789");
    // "rw" keeps the existing bytes: writing one byte at position 2 replaces only the "2".
    EXPECT_EQ(Through("ten.bin", "rw", [](LoadSaveFile* f) {
                  LoadSave_fseek(f, 2, 0);
                  LoadSave_fwrite("X", 1, 1, f);
              }),
              "01X3456789");
    // Appending starts after the bytes saved by the previous close, so the "X" is still there.
    EXPECT_EQ(Through("ten.bin", "a+", [](LoadSaveFile* f) { LoadSave_fwrite("x", 1, 1, f); }), "01X3456789x");
    // "wb" drops the old contents even when nothing is written, leaving an empty file for the
    // read-only case below.
    EXPECT_EQ(Through("ten.bin", "wb", [](LoadSaveFile*) {}), "");
    // A new file in a folder that does not exist yet appears only at the close.
    LoadSaveFile* f = LoadSave_fopen("new/dir/out.txt", "w");
    ASSERT_NE(f, nullptr);
    // A line feed without a carriage return gains one, while an existing pair is left alone. Six
    // bytes become 2 + 1 + 2 + 1 + 2 = 8, and the result counts the bytes written.
    EXPECT_EQ(LoadSave_fputs(f, "\na\nb\r\n"), 8);
    EXPECT_EQ(SaveBytes("new/dir/out.txt"), "<missing>");
    EXPECT_TRUE(LoadSave_fclose(f));
    EXPECT_EQ(SaveBytes("new/dir/out.txt"), "\r\na\r\nb\r\n");
    // Reading only never writes back.
    EXPECT_EQ(Through("ten.bin", "rb", [](LoadSaveFile* f) { LoadSave_fwrite("zz", 1, 2, f); }), "");
}

TEST_F(FileHandles, ReadingFindsTheBundleFirstAndSkipsTheByteOrderMark)
{
    // Reading prefers the bundle copy here, while IniFile::Open takes the save copy first.
    m_scratch.Put("assets/both.txt", "\xEF\xBB\xBF" "A\n");
    PutSave("both.txt", "save");
    EXPECT_EQ(LoadSave_fopen("missing.txt", "r"), nullptr);

    LoadSaveFile* f = LoadSave_fopen("both.txt", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_fgetc(f), 'A');
    EXPECT_TRUE(LoadSave_feoln(f));
    EXPECT_EQ(LoadSave_fgetc(f), '\n');
    EXPECT_TRUE(LoadSave_feof(f));
    EXPECT_EQ(LoadSave_fgetc(f), -1);
    // The mark counts in the position: 3 bytes for it, then "A" and the line feed make 5, and the
    // failed read moves on by one more.
    EXPECT_EQ(LoadSave_ftell(f), 6);  // one past the end
    EXPECT_TRUE(LoadSave_feof(f));
    EXPECT_TRUE(LoadSave_fclose(f));

    // Without "t" the mark is data.
    f = LoadSave_fopen("both.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_fgetc(f), 0xEF);
    LoadSave_fclose(f);
}

TEST_F(FileHandles, NumbersAreReadFromTheTextAtThePosition)
{
    // Leading blanks are skipped but not counted: "  12.5e1x" consumes the 6 characters of
    // "12.5e1" and stops at 2 + 6 = 8. Text that is no number consumes nothing and leaves the
    // position alone.
    const struct {
        std::string text;
        int32_t consumed;
        double value;
        int32_t position;
    } cases[] = {
        {"  12.5e1x", 6, 125.0, 8},
        {"-3", 2, -3.0, 2},   // the number ends the file
        {" \r\n ", 0, 0.0, 4},  // only blanks: the end
        {"abc", 0, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LoadSaveFile* f = LoadSave_fopenMemory(c.text.data(), static_cast<int32_t>(c.text.size()));
        double value = 0;
        EXPECT_EQ(LoadSave_freadReal(f, &value), c.consumed);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(LoadSave_ftell(f), c.position);
        LoadSave_fclose(f);
    }
}

TEST_F(FileHandles, SeeksAndReadsStayInsideTheFile)
{
    LoadSaveFile* f = LoadSave_fopenMemory("abcdef", 6);
    // From the end, the offset counts backwards: 6 - 2 = 4. The next seek is relative to that, 4 -
    // 1 = 3.
    EXPECT_EQ(LoadSave_fseek(f, 2, 2), 4);
    EXPECT_EQ(LoadSave_fseek(f, -1, 1), 3);
    EXPECT_EQ(LoadSave_fseek(f, 9, 7), 3);  // unknown origin
    EXPECT_EQ(LoadSave_fseek(f, -5, 2), 6);  // never forward from the end
    // A seek before the start stops at 0.
    EXPECT_EQ(LoadSave_fseek(f, -5, 0), 0);
    char out[8] = {};
    // Asks for 8 bytes and gets the 6 there are. The zeroed buffer leaves a terminator behind them
    // for the string comparison.
    EXPECT_EQ(LoadSave_fread(out, 1, 8, f), 6);
    EXPECT_EQ(LoadSave_fread(out, 1, 8, f), 0);
    EXPECT_EQ(std::string(out), "abcdef");
    LoadSave_fclose(f);
}

TEST_F(FileHandles, AWriteBackOutsideTheSaveAreaIsRefused)
{
    // Opening succeeds even for a path that leaves the save area; the refusal comes at the close,
    // when the file would be written.
    LoadSaveFile* f = LoadSave_fopen("../escape.txt", "w");
    ASSERT_NE(f, nullptr);
    LoadSave_fputs(f, "x");
    EXPECT_FALSE(LoadSave_fclose(f));
    std::string out;
    EXPECT_FALSE(SlurpFile(m_scratch.At("home/.config/escape.txt"), out));
}

// Reading up to a line's end (kept, or taken with the line feed) gives the
// bytes and leaves the position as reading byte by byte does, through the
// end and past it: the position passes the end by one more for every read
// there.
TEST(LoadSaveLines, ReadsUpToALineEndAgreeWithReadingByteByByte)
{
    // The explicit length 7 keeps the embedded zero byte and takes in the literal's own
    // terminator. The 0xFF byte must read as 255 and not be mistaken for the -1 of the end.
    const std::string texts[] = {"",          "abc",       "ab\r\ncd\n", "\n\n\r\r",
                                 "x\ry\nz",    "\r",         std::string("a\0b\xff\nc", 7), "line\n"};
    for (bool toEnd : {true, false}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE((toEnd ? "to the line's end: " : "the line: ") + testing::PrintToString(text));
            LoadSaveFile* fast = LoadSave_fopenMemory(text.data(), static_cast<int32_t>(text.size()));
            LoadSaveFile* slow = LoadSave_fopenMemory(text.data(), static_cast<int32_t>(text.size()));
            ASSERT_TRUE(fast && slow);
            // Six reads carry every text past its end: "\n\n\r\r" needs four to step over its line
            // ends, and the last two read there.
            for (int read = 0; read < 6; ++read) {
                std::string expected;
                for (;;) {
                    const int32_t c = LoadSave_fgetc(slow);
                    // This read has already moved the position past the end, so "abc" leaves it at
                    // 4, not 3, and the fast handle must match.
                    if (c < 0) break;
                    if (toEnd && (c == '\r' || c == '\n')) {
                        // The line end was consumed to recognise it, so step back onto it.
                        LoadSave_fseek(slow, -1, 1);
                        break;
                    }
                    expected += static_cast<char>(c);
                    if (!toEnd && c == '\n') break;
                }
                const std::string got(toEnd ? LoadSave_freadToLineEnd(fast) : LoadSave_freadLine(fast));
                EXPECT_EQ(got, expected) << "read " << read;
                EXPECT_EQ(LoadSave_ftell(fast), LoadSave_ftell(slow)) << "read " << read;
                // A reading to the line's end stops at it: step over it as readln would.
                if (toEnd && LoadSave_feoln(fast) && !LoadSave_feof(fast)) {
                    // Both handles move together. Without this, each later read would stop at the
                    // same line end and return nothing.
                    LoadSave_fgetc(fast);
                    LoadSave_fgetc(slow);
                }
            }
            LoadSave_fclose(fast);
            LoadSave_fclose(slow);
        }
    }
}

} // namespace
