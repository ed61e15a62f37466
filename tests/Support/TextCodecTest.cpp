// Base64 vectors from RFC 4648, section 10.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "Platform/MemoryManager.h"
#include "Support/TextCodec.h"

namespace {
// The lengths cover each remainder modulo 3, and so each amount of padding: two '=' for "f", one
// for "fo", none for "foo".
const struct {
    const char* plain;
    const char* encoded;
} kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},
    {"M", "TQ=="},
};

TEST(Base64, EncodesRfcVectors)
{
    for (const auto& v : kRfc4648) {
        const size_t n = strlen(v.plain);
        // Four characters for each started group of three bytes, plus the terminator: n = 4 gives
        // 6 / 3 * 4 + 1 = 9. The filler is not zero, so a terminator that was not written would
        // show.
        std::string out((n + 2) / 3 * 4 + 1, '\x7f');
        Base64Encode(v.plain, n, out.data());
        EXPECT_STREQ(out.c_str(), v.encoded);
        EXPECT_EQ(out.size(), strlen(v.encoded) + 1);  // the buffer is filled exactly
    }
}

TEST(Base64, DecodesRfcVectorsAndTheirLengths)
{
    for (const auto& v : kRfc4648) {
        const int length = Base64DecodedLength(v.encoded);
        EXPECT_EQ(length, static_cast<int>(strlen(v.plain))) << v.encoded;
        char out[16];
        memset(out, 'X', sizeof out);
        // The size includes the terminator, hence length + 1, and the last argument asks for that
        // terminator.
        Base64Decode(v.encoded, length + 1, out, true);
        EXPECT_STREQ(out, v.plain);
    }
}

TEST(Base64, DecodeBinaryBytes)
{
    // The data holds a zero byte and bytes above 0x7F, so it cannot be treated as a C string. It
    // is decoded without a terminator into a buffer of exactly seven bytes and compared with
    // memcmp.
    const uint8_t bytes[] = {0x00, 0xFF, 0x10, 0x80, 0x7F, 0xFE, 0x01};
    char text[16];
    Base64Encode(bytes, sizeof bytes, text);
    EXPECT_STREQ(text, "AP8QgH/+AQ==");  // Python base64.b64encode
    uint8_t back[sizeof bytes] = {};
    Base64Decode(text, sizeof back, back, false);
    EXPECT_EQ(memcmp(back, bytes, sizeof bytes), 0);
}

TEST(Base64, DecodeNeverWritesPastTheBuffer)
{
    char out[8];
    // '#' marks the bytes that must stay untouched. Each check looks at least one byte past the
    // permitted size.
    memset(out, '#', sizeof out);
    Base64Decode("TWFu", 4, out, true);
    EXPECT_EQ(std::string(out, 5), std::string("Man\0#", 5));

    memset(out, '#', sizeof out);
    // A full group may use the whole buffer even when a terminator is asked for: with room for
    // three, "Man" is written and no NUL follows.
    Base64Decode("TWFu", 3, out, true);
    EXPECT_EQ(std::string(out, 4), "Man#");

    memset(out, '#', sizeof out);
    // The limit falls inside the second group, of which only the first byte is written.
    Base64Decode("Zm9vYmFy", 4, out, false);
    EXPECT_EQ(std::string(out, 5), "foob#");

    // Bytes of a final short group never take the last byte when a NUL is
    // asked for.
    memset(out, '#', sizeof out);
    Base64Decode("Zm8=", 3, out, true);
    EXPECT_EQ(std::string(out, 4), std::string("fo\0#", 4));
    memset(out, '#', sizeof out);
    // Unlike the full group above, the short group holds back its 'o' here. The terminator is not
    // written either, so the second byte keeps its '#'.
    Base64Decode("Zm8=", 2, out, true);
    EXPECT_EQ(std::string(out, 3), "f##");
    memset(out, '#', sizeof out);
    // Without a terminator the same two bytes of room take both characters.
    Base64Decode("Zm8=", 2, out, false);
    EXPECT_EQ(std::string(out, 3), "fo#");

    memset(out, '#', sizeof out);
    // A size of zero or less writes nothing, not even a terminator.
    Base64Decode("TWFu", 0, out, true);
    Base64Decode("TWFu", -5, out, true);
    EXPECT_EQ(out[0], '#');
}

TEST(Base64, DecodeStopsAtFirstNonAlphabetCharacter)
{
    char out[16];
    memset(out, 0, sizeof out);
    // Decoding ends at the line break and does not skip it, so the second "TWFu" is lost.
    Base64Decode("TWFu\nTWFu", sizeof out, out, true);
    EXPECT_STREQ(out, "Man");
    memset(out, 0, sizeof out);
    // The two characters before the '-' carry 12 bits, enough for one whole byte, so 'M' still
    // comes out.
    Base64Decode("TW-Fu", sizeof out, out, true);
    EXPECT_STREQ(out, "M");
    memset(out, 0, sizeof out);
    Base64Decode("TW\xC3\xA9u", sizeof out, out, true);
    EXPECT_STREQ(out, "M");
}

TEST(Base64, CharValues)
{
    EXPECT_EQ(Base64CharValue('A'), 0);
    EXPECT_EQ(Base64CharValue('Z'), 25);
    EXPECT_EQ(Base64CharValue('a'), 26);
    EXPECT_EQ(Base64CharValue('z'), 51);
    EXPECT_EQ(Base64CharValue('0'), 52);
    EXPECT_EQ(Base64CharValue('9'), 61);
    EXPECT_EQ(Base64CharValue('+'), 62);
    EXPECT_EQ(Base64CharValue('/'), 63);
    // Includes the neighbours of the letter ranges ('@', '[', '`', '{') and the '-' and '_' of the
    // URL-safe alphabet. The last two values are negative where char is signed and must still give
    // -1.
    for (char c : {'=', '{', '~', '-', '_', ' ', '\0', '@', '[', '`', '\x80', '\xFF'}) EXPECT_EQ(Base64CharValue(c), -1);
}

TEST(Base64, DecodedLengthCountsTheLastGroup)
{
    EXPECT_EQ(Base64DecodedLength("TQ=="), 1);
    EXPECT_EQ(Base64DecodedLength("TWE="), 2);
    EXPECT_EQ(Base64DecodedLength("TWFu"), 3);
    EXPECT_EQ(Base64DecodedLength(""), 0);
    EXPECT_EQ(Base64DecodedLength(nullptr), 0);
    // Six characters are one full group plus two more: 3 + 1 = 4 bytes, the same as with padding.
    EXPECT_EQ(Base64DecodedLength("TWFuTQ"), 4);  // unpadded
}

TEST(IntToString, RadixTable)
{
    // Radix 1 and 37, just outside 2 to 36, give an empty string. Negative numbers get a minus
    // sign in each valid radix, not a two's complement pattern. INT_MIN matters because its
    // magnitude does not fit in int32_t.
    const struct {
        int32_t value;
        int radix;
        const char* text;
    } cases[] = {
        {255, 16, "ff"},
        {-255, 16, "-ff"},
        {5, 1, ""},
        {5, 37, ""},
        {0, 10, "0"},
        {0, 2, "0"},
        {-1, 10, "-1"},
        {10, 2, "1010"},
        {35, 36, "z"},
        {-35, 36, "-z"},
        {1295, 36, "zz"},
        {INT_MAX, 10, "2147483647"},
        {INT_MIN, 10, "-2147483648"},
        {INT_MIN, 16, "-80000000"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {123456789, 8, "726746425"},
    };
    for (const auto& c : cases) {
        // The longest result is INT_MIN in radix 2: a sign, 32 digits and the terminator, so the
        // constant must be at least 34.
        char buffer[kIntToStringBufferSize];
        EXPECT_EQ(IntToString(c.value, buffer, c.radix), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value << " radix " << c.radix;
    }
}

TEST(StringDupTrimmed, TrimsBytesBelowBang)
{
    // Only the ends are trimmed; the space inside "A B" stays. Control characters go as well as
    // spaces, and so do multi-byte characters at either end, while '!' is the lowest character
    // kept.
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  name  ", "name"},
        {"\t\r\nA B\x01", "A B"},
        {"    ", ""},
        {"", ""},
        {"!x!", "!x!"},
        {"caf\xC3\xA9", "caf"},            // trailing multi-byte character dropped
        {"\xC3\xA9t\xC3\xA9 ", "t"},
    };
    // Has to start as null, because each call frees what the variable held before.
    char* variable = nullptr;
    for (const auto& c : cases) {
        StringDupTrimmed(&variable, c.text);  // frees the previous copy
        ASSERT_NE(variable, nullptr);
        EXPECT_STREQ(variable, c.trimmed);
    }
    const char* source = "  keep  ";
    StringDupTrimmed(&variable, source);
    EXPECT_STREQ(source, "  keep  ");
    // A null source frees the old copy and leaves the variable null, so nothing remains to be
    // released after the test.
    StringDupTrimmed(&variable, nullptr);
    EXPECT_EQ(variable, nullptr);
}
} // namespace
