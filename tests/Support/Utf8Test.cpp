/*
 * Checks decoding, encoding, counting, comparing and searching of UTF-8 text. Decoding and
 * encoding move a cursor passed by reference, and the tests measure how far it went as well as
 * what was read or written. Length and comparison limits count code points, while search results
 * are pointers, so their expected offsets are in bytes. Text that ends inside a sequence is held
 * in ExactText, so that a read past its end can be detected.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Support/Utf8.h"

namespace {
// Copies bytes into an exactly sized heap block, so that AddressSanitizer
// reports any read past the terminator.
struct ExactText {
    explicit ExactText(const char* bytes) : data(bytes, bytes + strlen(bytes) + 1) {}
    // Valid only while the object lives. A temporary inside an EXPECT argument lasts until the
    // call it is passed to has returned, which is long enough.
    const char* c_str() const { return data.data(); }
    std::vector<char> data;
};

TEST(Utf8, DecodesEachSequenceLength)
{
    const struct {
        const char* bytes;
        uint32_t codePoint;
        int length;
    } cases[] = {
        {"A", 0x41, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    };
    for (const auto& c : cases) {
        ExactText text(c.bytes);
        const char* cursor = text.c_str();
        // Both the value and the cursor are checked, since the caller relies on the cursor to
        // reach the next character.
        EXPECT_EQ(Utf8DecodeNext(cursor), c.codePoint);
        EXPECT_EQ(cursor - text.c_str(), c.length);
    }
}

TEST(Utf8, EncodeRoundTripsAndWritesExpectedBytes)
{
    // Zero-filled, so that the encoded bytes can be compared as a string whether or not the
    // encoder ends them itself.
    char buffer[8] = {};
    char* cursor = buffer;
    Utf8EncodeNext(cursor, 0x20AC);
    EXPECT_EQ(cursor - buffer, 3);
    EXPECT_STREQ(buffer, "\xE2\x82\xAC");
    // Values on both sides of each length change: 0x7F takes one byte and 0x80 two, 0x7FF two and
    // 0x800 three, 0xFFFF three and 0x10000 four.
    for (uint32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char out[5] = {};
        char* w = out;
        Utf8EncodeNext(w, c);
        EXPECT_EQ(w - out, Utf8EncodedLength(c));
        const char* r = out;
        // Code point 0 encodes to the terminator itself, so there is no text to decode back.
        if (c) {
            EXPECT_EQ(Utf8DecodeNext(r), c);
        }
    }
}

// A sequence cut short by the terminator stops at the terminator.
TEST(Utf8, TruncatedSequencesNeverReadPastTheEnd)
{
    for (const char* bytes : {"\xC3", "\xE2\x82", "\xE2", "\xF0\x9F\x98", "\xF0", "a\xF0\x9F"}) {
        ExactText text(bytes);
        const char* cursor = text.c_str();
        // The loop stops only if the cursor lands exactly on the terminator. Moving by the length
        // that the first byte promises would jump over it.
        const char* end = cursor + strlen(cursor);
        while (*cursor) Utf8DecodeNext(cursor);
        EXPECT_EQ(cursor, end) << bytes;
    }
    ExactText cut("\xE2\x82");
    const char* cursor = cut.c_str();
    EXPECT_EQ(Utf8DecodeNext(cursor), kUtf8Truncated);
    EXPECT_EQ(*cursor, '\0');

    // The cut sequence counts as one code point: a, b and the remainder make 3.
    EXPECT_EQ(Utf8Length(ExactText("ab\xF0\x9F").c_str()), 3);
    // Both sequences are cut short and decode to the same marker, so they compare equal although
    // their bytes differ.
    EXPECT_EQ(Utf8CompareNoCase(ExactText("\xE2").c_str(), ExactText("\xE2\x82").c_str()), 0);
    EXPECT_NE(Utf8CompareN(ExactText("x\xC3").c_str(), ExactText("x").c_str(), 3), 0);
    EXPECT_EQ(Utf8FindSubstring(ExactText("\xF0\x9F").c_str(), ExactText("z").c_str()), nullptr);
}

TEST(Utf8, LengthCountsCodePoints)
{
    // Ten bytes in sequences of one, two, three and four make four code points.
    EXPECT_EQ(Utf8Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(Utf8Length(""), 0);
    EXPECT_EQ(Utf8Length(nullptr), 0);
}

TEST(Utf8, CompareNoCase)
{
    EXPECT_LT(Utf8CompareNoCase("ABC", "abd"), 0);
    EXPECT_EQ(Utf8CompareNoCase("abc", "ABC"), 0);
    // The end of the shorter text counts as 0, so the result is 'c' - 0, and -'c' with the
    // arguments swapped.
    EXPECT_EQ(Utf8CompareNoCase("abc", "ab"), 'c');
    EXPECT_EQ(Utf8CompareNoCase("ab", "abc"), -'c');
    // The difference is taken from the code points as they are.
    EXPECT_EQ(Utf8CompareNoCase("aB", "aX"), 'B' - 'X');
    // Only ASCII letters fold; other code points compare exactly.
    EXPECT_EQ(Utf8CompareNoCase("\xC3\xA9", "\xC3\x89"), 0xE9 - 0xC9);
    EXPECT_EQ(Utf8CompareNoCase("\xE2\x82\xAC", "\xE2\x82\xAC"), 0);
}

TEST(Utf8, CompareN)
{
    EXPECT_EQ(Utf8CompareN("abcdef", "abcxyz", 3), 0);
    EXPECT_EQ(Utf8CompareN("abcdef", "abcxyz", 4), 'd' - 'x');
    EXPECT_EQ(Utf8CompareN("abc", "abc", 10), 0);
    EXPECT_EQ(Utf8CompareN("ab", "abc", 3), -'c');
    EXPECT_EQ(Utf8CompareN("x", "y", 0), 0);
    EXPECT_EQ(Utf8CompareN("x", "y", -1), 0);
    // The limit counts code points: 2 covers the accented letter and the z. Counted in bytes it
    // would end after the first character and give 0.
    EXPECT_EQ(Utf8CompareN("\xC3\xA9z", "\xC3\xA9y", 2), 'z' - 'y');
}

TEST(Utf8, FindSubstring)
{
    // The literal is split because "\xA9b" would be read as one longer hex escape.
    const char* text = "a\xC3\xA9" "b";
    EXPECT_EQ(Utf8FindSubstring(text, "b"), text + 3);
    EXPECT_EQ(Utf8FindSubstring(text, "\xC3\xA9"), text + 1);
    EXPECT_EQ(Utf8FindSubstring(text, "ab"), nullptr);
    // An empty needle is found at the start of a text that is not empty, as the next check shows,
    // but not in an empty one.
    EXPECT_EQ(Utf8FindSubstring("", ""), nullptr);
    const char* a = "a";
    EXPECT_EQ(Utf8FindSubstring(a, ""), a);
    const char* repeated = "aaab";
    // The match at offset 0 fails on its third character. The search must resume at offset 1 and
    // not behind the compared part, or it would miss this match.
    EXPECT_EQ(Utf8FindSubstring(repeated, "aab"), repeated + 1);
}

TEST(Utf8, FindLastOf2)
{
    const char* path = "dir\\sub/file.txt";
    // Whichever separator comes last wins, regardless of the argument order. The slash is at byte
    // 7, behind the backslash at 3.
    EXPECT_EQ(Utf8FindLastOf2(path, '\\', '/'), path + 7);
    EXPECT_EQ(Utf8FindLastOf2(path, '.', '.'), path + 12);
    EXPECT_EQ(Utf8FindLastOf2("plain", '/', '\\'), nullptr);
    EXPECT_EQ(Utf8FindLastOf2("", '/', '\\'), nullptr);
    const char* wide = "/\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8FindLastOf2(wide, '/', '/'), wide);
    // Stray continuation bytes at the start do not move the search before it.
    EXPECT_EQ(Utf8FindLastOf2(ExactText("\x82\x82x").c_str(), '/', '\\'), nullptr);
}
} // namespace
