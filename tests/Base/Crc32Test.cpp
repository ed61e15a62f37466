// Expected values: Python's zlib.crc32 of the same bytes, complemented (this
// checksum skips the final inversion).
#include <gtest/gtest.h>

#include <cstring>

#include "Base/Crc32.h"

namespace {
// Checks the checksum's buffer, string, continued and integer forms against fixed values: known
// texts first, then empty input, embedded NULs, split input and repeated table set-up.
struct CrcCase {
    const char* text;
    uint32_t expected;
};

const CrcCase kCases[] = {
    {"abc", 0xCADBBE3Du},
    {"123456789", 0x340BC6D9u},
    {"a", 0x174841BCu},
    {"The quick brown fox jumps over the lazy dog", 0xBEB05CC6u},
};

TEST(Crc32, MatchesComplementedStandardCrc)
{
    Crc32InitTable();
    for (const CrcCase& c : kCases) {
        const int n = static_cast<int>(strlen(c.text));
        EXPECT_EQ(Crc32Buffer(c.text, n), c.expected) << c.text;
        EXPECT_EQ(Crc32String(c.text), c.expected) << c.text;
    }
}

TEST(Crc32, EmptyAndNullInputGiveStartValue)
{
    // With no bytes taken in, the start value comes back uninverted; standard CRC-32 would give 0.
    EXPECT_EQ(Crc32Buffer("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32Buffer("abc", -3), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32Buffer(nullptr, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32String(""), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32String(nullptr), 0xFFFFFFFFu);
}

TEST(Crc32, BytesAfterANulCount)
{
    // The NUL at index 1 is the array's only terminator, so the string form sums just "a".
    const char bytes[] = {'a', '\0', 'b'};
    EXPECT_NE(Crc32Buffer(bytes, 3), Crc32String(bytes));
    EXPECT_EQ(Crc32String(bytes), 0x174841BCu);
}

TEST(Crc32, ContinuedFormsAndIntegerForms)
{
    // Without a final inversion this result is the running state, so adding "56789" must match
    // "123456789" in kCases.
    const uint32_t head = Crc32Buffer("1234", 4);
    EXPECT_EQ(Crc32BufferFrom(head, "56789", 5), 0x340BC6D9u);
    EXPECT_EQ(Crc32StringFrom(head, "56789"), 0x340BC6D9u);
    EXPECT_EQ(Crc32Uint32(0x12345678u), 0x5092782Du);
    EXPECT_EQ(Crc32Uint64(0x0123456789ABCDEFull), 0xBBC41DB8u);
}

TEST(Crc32, InitTwiceAndSelfTest)
{
    Crc32InitTable();
    // A second set-up must leave the "abc" result unchanged.
    Crc32InitTable();
    EXPECT_TRUE(Crc32SelfTest());
    EXPECT_EQ(Crc32String("abc"), 0xCADBBE3Du);
}
} // namespace
