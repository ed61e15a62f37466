/*
 * Checks the general helpers: the growing text buffer, the directory part of a path, the rewriting
 * of hashes to newlines, rounding up to a power of two, and the sleep wrapper. Most tests run a
 * table of inputs through one function and compare the result with a literal. Two of them touch
 * settings that outlive a test: the hash mode, which a fixture switches back, and the timing
 * source, which the sleep test restores on its last line. A new test that changes either must
 * restore it too, or later tests run under the wrong setting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/MemoryManager.h"
#include "Support/Linux/Timing.h"
#include "Support/Support.h"

namespace {
// AppendFormat returns the total length after the append, not the number of characters added: 4
// after "42-x", then 6 after "yz". An empty append returns 6 again and keeps the terminator.
TEST(TextBuilder, AppendsFormattedText)
{
    TextBuilder text;
    EXPECT_EQ(text.AppendFormat("%d-%s", 42, "x"), 4u);
    EXPECT_EQ(text.AppendFormat("%c%c", 'y', 'z'), 6u);
    EXPECT_STREQ(text.data, "42-xyz");
    EXPECT_EQ(text.length, 6u);
    EXPECT_EQ(text.AppendFormat("%s", ""), 6u);
    EXPECT_EQ(text.data[text.length], '\0');
}

TEST(TextBuilder, TextThatExactlyFillsTheFreeSpaceGrowsTheBuffer)
{
    TextBuilder text;
    // A first append makes sure there is a buffer whose capacity can be read.
    text.AppendFormat("%s", "ab");
    const uint32_t capacity = text.capacity;
    // Keeps the unsigned subtraction below from wrapping and leaves at least one character to add.
    ASSERT_GT(capacity, 3u);
    // Sized so that text and terminator fill the buffer to the last byte: with a capacity of 16
    // and a length of 2, this would be 13 characters. The append is still expected to grow the
    // buffer, so an exact fit counts as too small.
    const std::string fill(capacity - text.length - 1, 'x');
    text.AppendFormat("%s", fill.c_str());
    EXPECT_GT(text.capacity, capacity);
    EXPECT_EQ(std::string(text.data), "ab" + fill);
    EXPECT_EQ(text.length, 2 + fill.size());
}

TEST(TextBuilder, LongAppendsGrowRepeatedly)
{
    TextBuilder text;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        // Lengths jump about between 0 and 299, for example 296 at i = 8 and 33 at i = 9, so large
        // and small appends meet the buffer at many fill levels.
        const std::string piece(static_cast<size_t>(i * 37 % 300), char('a' + i % 26));
        text.AppendFormat("[%s|%d]", piece.c_str(), i);
        expected += "[" + piece + "|" + std::to_string(i) + "]";
    }
    EXPECT_EQ(std::string(text.data), expected);
    EXPECT_EQ(text.length, expected.size());
    // Strictly less, because the terminator needs a byte that length does not count.
    EXPECT_LT(text.length, text.capacity);
}

// The C library cannot render a non-ASCII wide character in the C locale;
// the append must give up rather than grow for ever.
TEST(TextBuilder, UnrenderableFormatLeavesTextUnchanged)
{
    TextBuilder text;
    text.AppendFormat("keep");
    const wchar_t wide[] = {0xE9, 0};
    // A failed append returns the old length, here the 4 of "keep".
    EXPECT_EQ(text.AppendFormat("%ls", wide), 4u);
    EXPECT_STREQ(text.data, "keep");
}

TEST(GetDirectoryPart, Table)
{
    // The flag decides whether the last separator stays on the result. For "/file" that separator
    // is the whole directory part, so the result is "/" or empty. A path without a separator gives
    // an empty string either way.
    const struct {
        const char* path;
        bool keep;
        const char* part;
    } cases[] = {
        {"dir/sub/file.txt", false, "dir/sub"},
        {"dir/sub/file.txt", true, "dir/sub/"},
        {"file.txt", false, ""},
        {"file.txt", true, ""},
        {"/file", false, ""},
        {"/file", true, "/"},
        {"dir\\sub/x\\file", false, "dir\\sub/x"},
        {"d\xC3\xA9j\xC3\xA0/f", true, "d\xC3\xA9j\xC3\xA0/"},
        {"", true, ""},
        {nullptr, false, ""},
    };
    for (const auto& c : cases) {
        char* part = GetDirectoryPart(c.path, c.keep);
        // Even a null path yields an allocated empty string, so the caller can free the result
        // without a special case.
        ASSERT_NE(part, nullptr);
        EXPECT_STREQ(part, c.part) << (c.path ? c.path : "(null)") << " keep " << c.keep;
        BR_FREE(part);
    }
}

// The hash mode is global, so it is switched back after each test; otherwise the test of the newer
// format would change how later ones treat '#'.
struct HashToNewline : ::testing::Test {
    void TearDown() override { SetHashIsPlainCharacter(false); }
};

TEST_F(HashToNewline, RewritesHashesInLegacyGames)
{
    // The count is in code points of the rewritten text, not bytes: "a#b\#c" becomes a, newline,
    // b, #, c, which is 5. A backslash directly before a hash is dropped and keeps that hash, so
    // "\##" gives a hash and then a newline.
    const struct {
        const char* text;
        const char* rewritten;
        int count;
    } cases[] = {
        {"a#b\\#c", "a\nb#c", 5},
        {"", "", 0},
        {"#", "\n", 1},
        {"\\#", "#", 1},
        {"##", "\n\n", 2},
        {"\\##", "#\n", 2},
        {"x\\\\#", "x\\#", 3},
        {"\xC3\xA9#\xE2\x82\xAC", "\xC3\xA9\n\xE2\x82\xAC", 3},
        {"a#\xE2\x82", "a\n\xE2\x82", 3},  // a cut-short sequence keeps its bytes
    };
    for (const auto& c : cases) {
        // The text is rewritten in place, so each literal is first copied into writable storage.
        // The result is never longer than the input.
        std::string buffer(c.text);
        EXPECT_EQ(ConvertHashToNewline(buffer.data()), c.count) << c.text;
        EXPECT_STREQ(buffer.c_str(), c.rewritten) << c.text;
    }
    EXPECT_EQ(ConvertHashToNewline(nullptr), 0);
}

TEST_F(HashToNewline, NewerFormatOnlyCounts)
{
    SetHashIsPlainCharacter(true);
    std::string buffer("a#b\\#c\xC3\xA9");
    // Hash and backslash count as ordinary characters here: a, #, b, \, #, c and the two-byte
    // character make 7.
    EXPECT_EQ(ConvertHashToNewline(buffer.data()), 7);
    EXPECT_EQ(buffer, "a#b\\#c\xC3\xA9");
}

TEST(NextPowerOfTwo, Table)
{
    // Powers of two map to themselves and zero stays zero. Above 0x80000000 the next power does
    // not fit in 32 bits, and the result is 0.
    const struct {
        uint32_t n, power;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}, {0x40000001u, 0x80000000u},
        {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(NextPowerOfTwo(c.n), c.power) << c.n;
}

// A fake clock records the sleeps that reach the platform.
struct FakeClock {
    static inline int64_t now = 0;
    static inline int64_t slept = 0;
    static inline int calls = 0;
    static int64_t Read() { return now; }
    static void Sleep(int64_t micros)
    {
        slept += micros;
        // Sleeping also moves the clock, so code that polls the time sees the nap pass.
        now += micros;
        ++calls;
    }
};

TEST(SupportSleep, PassesBothArgumentsToTheClock)
{
    // Static, so that the pointer handed to Timing_SetSource stays valid while the source is
    // installed.
    static const TimingSource source{FakeClock::Read, FakeClock::Sleep};
    Timing_SetSource(&source);
    FakeClock::now = 1000000;
    FakeClock::slept = 0;
    FakeClock::calls = 0;
    // Called after the source and the fake time are set, so that the start time comes from the
    // fake clock.
    Timing_Init();
    Support_Sleep(2500, false);
    EXPECT_EQ(FakeClock::slept, 2500);
    EXPECT_EQ(FakeClock::calls, 1);
    // Zero and negative durations do not reach the platform, so the call count stays at 1.
    Support_Sleep(0, false);
    Support_Sleep(-7, true);
    EXPECT_EQ(FakeClock::calls, 1);
    Support_Sleep(5000000, false);  // capped by the clock's sleep
    EXPECT_EQ(FakeClock::slept, 2500 + 3000000);
    // Null selects the system clock again; without this, later users of the clock would read a
    // fake time that only moves on sleeps.
    Timing_SetSource(nullptr);
}

TEST(Platform, NoByteSwapOnThisPlatform)
{
    EXPECT_FALSE(Platform_NeedsByteSwap());
}
} // namespace
