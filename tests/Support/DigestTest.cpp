// MD5 vectors from RFC 1321, SHA-1 vectors from RFC 3174 and further digests
// from Python's hashlib; MurmurHash3 against its published reference outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/MurmurHash3.h"
#include "Support/Digest.h"

namespace {
// Checks MD5, SHA-1 and the 32-bit MurmurHash3 against known results. Helpers take a digest
// context through its life, from initialising through input to the final step, and print the
// outcome as lowercase hex so that it compares as a string. Input may arrive in pieces of
// differing size without changing the digest. A SHA-1 context can also become corrupted, after
// which asking for its result fails. MurmurHash3 needs no context: bytes, length and seed go into
// a single call.
std::string Hex(const uint8_t* bytes, int n)
{
    std::string out;
    // Two hex digits and the terminator that snprintf adds.
    char two[3];
    for (int i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string Md5Hex(const std::string& data)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, data.data(), data.size());
    Md5Final(&ctx);
    return Hex(ctx.digest, 16);
}

// The form the hash built-ins print: five words, "%08x" each.
std::string Sha1Words(Sha1Context& ctx)
{
    std::string out;
    char word[9];
    // Printing whole words as numbers makes the text independent of the machine's byte order, and
    // %08x keeps leading zeros.
    for (uint32_t w : ctx.intermediateHash) {
        snprintf(word, sizeof word, "%08x", w);
        out += word;
    }
    return out;
}

// Feeds the same data repeat times into one context, so a million-byte message needs no
// million-byte buffer.
std::string Sha1Hex(const std::string& data, int repeat = 1)
{
    Sha1Context ctx;
    Sha1Reset(&ctx);
    for (int i = 0; i < repeat; ++i) Sha1Input(&ctx, data.data(), data.size());
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function
    // returns a string.
    EXPECT_TRUE(Sha1Result(&ctx));
    return Sha1Words(ctx);
}

std::string Pattern1000()
{
    std::string d(1000, '\0');
    // Bytes run 3, 10, 17 and so on, wrapping from 255 at i 36 to 6 at i 37. The pattern repeats
    // only after 256 bytes, so neighbouring 64-byte blocks differ and a lost or repeated block
    // would change the digest.
    for (int i = 0; i < 1000; ++i) d[i] = char((i * 7 + 3) & 255);
    return d;
}

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

// Lengths around the padding boundary (hashlib).
TEST(Md5, PaddingBoundaries)
{
    // Padding takes at least 9 bytes, one marker and an 8-byte length. 55 + 9 fills one 64-byte
    // block exactly, 56 needs a second, and 119 + 9 fills two.
    EXPECT_EQ(Md5Hex(std::string(55, 'x')), "04364420e25c512fd958a70738aa8f72");
    EXPECT_EQ(Md5Hex(std::string(56, 'x')), "668a72d5ba17f08e62dabcafad6db14b");
    EXPECT_EQ(Md5Hex(std::string(63, 'x')), "7dc2ca208106a2f703567bdff99d8981");
    EXPECT_EQ(Md5Hex(std::string(64, 'x')), "c1bb4f81d892b2d57947682aeb252456");
    EXPECT_EQ(Md5Hex(std::string(119, 'x')), "ab347a5f68c8a443cfcddc633f12c24f");
}

TEST(Md5, UpdateInUnevenPiecesMatchesOneShot)
{
    const std::string d = Pattern1000();
    Md5Context ctx;
    Md5Init(&ctx);
    size_t at = 0;
    // 1 and 62 leave the block one byte short, 3 then crosses its end, and 64 and 65 arrive with
    // bytes already waiting. The empty piece must change nothing. Together they make 402 bytes;
    // the remaining 598 follow after the loop.
    for (size_t piece : {1, 62, 3, 64, 65, 0, 200, 7}) {
        Md5Update(&ctx, d.data() + at, piece);
        at += piece;
    }
    Md5Update(&ctx, d.data() + at, d.size() - at);
    Md5Final(&ctx);
    EXPECT_EQ(Hex(ctx.digest, 16), "10046f077f2082ac19676b8079f1cb1a");
}

TEST(Sha1, Rfc3174TestSuite)
{
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes, the shortest length whose padding spills into a second block.
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million separate one-byte inputs, so the block buffer is filled byte by byte.
    EXPECT_EQ(Sha1Hex("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Each of the ten inputs is exactly one 64-byte block.
    EXPECT_EQ(Sha1Hex("0123456701234567012345670123456701234567012345670123456701234567", 10),
              "dea356a2cddd90c7a7ecedc5ebb563934f460452");
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, PaddingBoundariesAndPieces)
{
    // SHA-1 has the same block size and length field as MD5, so the same lengths are the critical
    // ones.
    EXPECT_EQ(Sha1Hex(std::string(55, 'x')), "cef734ba81a024479e09eb5a75b6ddae62e6abf1");
    EXPECT_EQ(Sha1Hex(std::string(56, 'x')), "901305367c259952f4e7af8323f480d59f81335b");
    EXPECT_EQ(Sha1Hex(std::string(63, 'x')), "0ddc4e0cccd9a12850deb5abb0853a4425559fec");
    EXPECT_EQ(Sha1Hex(std::string(64, 'x')), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163");
    EXPECT_EQ(Sha1Hex(std::string(119, 'x')), "4300320394f7ee239bcdce7d3b8bcee173a0cd5c");

    const std::string d = Pattern1000();
    Sha1Context ctx;
    Sha1Reset(&ctx);
    size_t at = 0;
    for (size_t piece : {1, 62, 3, 64, 65, 200, 7}) {
        Sha1Input(&ctx, d.data() + at, piece);
        at += piece;
    }
    Sha1Input(&ctx, d.data() + at, d.size() - at);
    ASSERT_TRUE(Sha1Result(&ctx));
    EXPECT_EQ(Sha1Words(ctx), "4231a8a50a10fa9758db8ec71fdef855b751048a");
}

TEST(Sha1, DigestBytesAreTheWordsBigEndian)
{
    Sha1Context ctx;
    Sha1Reset(&ctx);
    Sha1Input(&ctx, "abc", 3);
    // Five words of four bytes. The first, 0xa9993e36, must come out as a9 99 3e 36, which is why
    // this hex equals the printed words.
    uint8_t digest[20];
    ASSERT_TRUE(Sha1Result(&ctx, digest));
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A second result call neither pads again nor changes the digest.
    ASSERT_TRUE(Sha1Result(&ctx, digest));
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, InputAfterResultCorruptsTheContext)
{
    Sha1Context ctx;
    Sha1Reset(&ctx);
    Sha1Input(&ctx, "abc", 3);
    ASSERT_TRUE(Sha1Result(&ctx));
    Sha1Input(&ctx, "abc", 0);  // empty input does nothing
    EXPECT_FALSE(ctx.corrupted);
    // The result call has already padded and closed the message, so one more byte cannot be
    // hashed; it marks the context instead, and the next result call reports failure.
    Sha1Input(&ctx, "d", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(Sha1Result(&ctx));
    Sha1Reset(&ctx);
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, BitLengthOverflowCorruptsTheContext)
{
    Sha1Context ctx;
    Sha1Reset(&ctx);
    // The length is counted in bits across two 32-bit halves. Setting them directly replaces an
    // input far too long to feed: one more byte adds 8, the low half wraps to 0 and its carry
    // wraps the high half too.
    ctx.lengthLow = 0xFFFFFFF8u;  // one byte short of 2^64 bits
    ctx.lengthHigh = 0xFFFFFFFFu;
    Sha1Input(&ctx, "a", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(Sha1Result(&ctx));
}

TEST(MurmurHash3, PublishedReferenceOutputs)
{
    // The length is given separately because the row of four zero bytes would measure 0 as a C
    // string. Lengths 4, 3, 2 and 1 cover a full four-byte block and each size of tail; 13 and 43
    // combine blocks with a tail.
    const struct {
        const char* bytes;
        size_t length;
        uint32_t seed;
        uint32_t expected;
    } cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"aaa", 3, 0x9747B28Cu, 0x283E0130u},
        {"aa", 2, 0x9747B28Cu, 0x5D211726u},
        {"a", 1, 0x9747B28Cu, 0x7FA09EA6u},
        {"abcd", 4, 0x9747B28Cu, 0xF0478627u},
        {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
        {"ab", 2, 0x9747B28Cu, 0x74875592u},
        {"Hello, world!", 13, 1234, 0xFAF6CDB3u},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 43, 0, 0x2E4FF723u},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MurmurHash3_x86_32(c.bytes, c.length, c.seed), c.expected) << c.bytes << " seed " << c.seed;
}

TEST(MurmurHash3, StringHashIsSeedZeroWithoutTerminator)
{
    EXPECT_EQ(StringHash(""), 0u);
    // Equals the row above with length 43 and seed 0, so the terminating zero is not part of the
    // hashed bytes.
    EXPECT_EQ(StringHash("The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);
}
} // namespace
