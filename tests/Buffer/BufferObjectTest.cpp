// The buffer object on its own: typed values against bytes packed by
// Python's struct module, alignment, wrap-around and growth, the byte
// helpers, and the bulk operations against hashlib, zlib and base64.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Crc32.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "support/ScratchArea.h"
#include "support/TimeLimit.h"

using namespace Buffers;

namespace {

// A script value that releases itself.
struct Value {
    RValue v;
    Value() { SetReal(&v, 0); }
    explicit Value(double d) { SetReal(&v, d); }
    explicit Value(const char* s) { InitValueString(&v, s); }
    ~Value() { FreeValue(&v); }
    Value(const Value&) = delete;
    RValue* operator&() { return &v; }
    std::string Text() const { return v.Kind() == VALUE_STRING ? v.pRefString->text : "<not a string>"; }
};

std::string Hex(const Buffers::IBuffer& b, int32_t from, int32_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += digits[b.m_pData[from + i] >> 4];
        s += digits[b.m_pData[from + i] & 15];
    }
    return s;
}

std::vector<uint8_t> Bytes(const Buffers::IBuffer& b) { return {b.m_pData, b.m_pData + b.m_Size}; }

struct TypeCase {
    const char* name;
    int32_t type;
    double written;
    const char* bytes;  // struct.pack('<...') in hexadecimal
    uint32_t readKind;
    double readBack;  // as a double (int kinds converted)
};

// Expected bytes from Python: struct.pack('<B', 200), '<b' -5, '<H' 65535,
// '<h' -2, '<I' 4294967295, '<i' -123456, '<e' 1.5, '<f' 3.14159, '<d' -2.5e300.
const TypeCase kTypes[] = {
    {"u8", kU8, 200, "c8", VALUE_INT32, 200},
    {"s8", kS8, -5, "fb", VALUE_INT32, -5},
    {"u16", kU16, 65535, "ffff", VALUE_INT32, 65535},
    {"s16", kS16, -2, "feff", VALUE_INT32, -2},
    {"u32", kU32, 4294967295.0, "ffffffff", VALUE_INT64, 4294967295.0},
    {"s32", kS32, -123456, "c01dfeff", VALUE_INT32, -123456},
    {"f16", kF16, 1.5, "003e", VALUE_REAL, 1.5},
    {"f32", kF32, 3.14159, "d00f4940", VALUE_REAL, 3.141590118408203},
    {"f64", kF64, -2.5e300, "039300aa4bdd4dfe", VALUE_REAL, -2.5e300},
    {"bool", kBool, 1, "01", VALUE_INT32, 1},
};

double AsDouble(const RValue& v)
{
    switch (v.Kind()) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    default: return v.val;
    }
}

// Every fixed-size type, after one leading byte, in every standard buffer
// kind with alignments 1 and 4: the value lands on the alignment grid, the
// bytes are the little-endian packing and it reads back with its kind.
TEST(BufferTypedAccess, EveryTypeInEveryKindAndAlignment)
{
    for (int32_t kind : {kBufferFixed, kBufferGrow, kBufferWrap, kBufferVertex}) {
        for (int32_t alignment : {1, 4}) {
            for (const TypeCase& c : kTypes) {
                SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind) + " alignment " +
                             std::to_string(alignment));
                Buffer_Standard b(kind == kBufferGrow ? 1 : 32, kind, alignment);
                Value lead(7), value(c.written);
                ASSERT_EQ(b.Write(kU8, &lead), kBufferOk);
                ASSERT_EQ(b.Write(c.type, &value), kBufferOk);
                const int32_t at = alignment == 1 ? 1 : 4;
                const int32_t n = static_cast<int32_t>(strlen(c.bytes) / 2);
                EXPECT_EQ(Hex(b, at, n), c.bytes);
                EXPECT_EQ(b.m_Position, at + n);
                EXPECT_EQ(b.m_UsedSize, at + n);
                b.Seek(kSeekStart, 0);
                Value first, back;
                ASSERT_EQ(b.Read(kU8, &first), kBufferOk);
                ASSERT_EQ(b.Read(c.type, &back), kBufferOk);
                EXPECT_EQ(back.v.Kind(), c.readKind);
                EXPECT_EQ(AsDouble(back.v), c.readBack);
                Value peeked;
                b.Peek(at, c.type, &peeked);
                EXPECT_EQ(AsDouble(peeked.v), c.readBack);
            }
        }
    }
}

TEST(BufferTypedAccess, IntegerEdgesReadBackAsStored)
{
    Buffer_Standard b(16, kBufferFixed, 1);
    Value ff(255), seven(7);
    for (int i = 0; i < 4; ++i) b.Poke(i, kU8, &ff);
    b.Poke(8, kU8, &seven);
    Value u32, s32, boolean;
    b.Peek(0, kU32, &u32);
    b.Peek(0, kS32, &s32);
    b.Peek(8, kBool, &boolean);
    EXPECT_EQ(u32.v.Kind(), VALUE_INT64);
    EXPECT_EQ(u32.v.v64, 4294967295);
    EXPECT_EQ(s32.v.Kind(), VALUE_INT32);
    EXPECT_EQ(s32.v.v32, -1);
    EXPECT_EQ(boolean.v.v32, 7);  // the stored byte, not a boolean

    // struct.pack('<Q', 2**63 + 5) = 0500000000000080; read as the 64 bits stored.
    RValue big{};
    big.v64 = INT64_MIN + 5;
    big.kind = VALUE_INT64;
    b.Poke(8, kU64, &big);
    EXPECT_EQ(Hex(b, 8, 8), "0500000000000080");
    Value u64;
    b.Peek(8, kU64, &u64);
    EXPECT_EQ(u64.v.v64, INT64_MIN + 5);
}

TEST(BufferTypedAccess, HalfFloatsRoundAndSaturate)
{
    // struct.pack('<e', v) where Python has it; 65520 and 100000 saturate to
    // infinity where Python refuses them.
    const struct {
        double value;
        uint16_t half;
    } cases[] = {{1.0, 0x3C00}, {65504, 0x7BFF}, {65520, 0x7C00}, {100000, 0x7C00}, {-0.0, 0x8000},
                 {NAN, 0x7E00}, {std::ldexp(1.0, -24), 0x0001}, {std::ldexp(1.0, -15), 0x0200},
                 {0.1, 0x2E66}, {-3.140625, 0xC248}, {1e-10, 0x0000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FloatToHalf(static_cast<float>(c.value)), c.half);
    }
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
    EXPECT_TRUE(std::isinf(HalfToFloat(0xFC00)) && HalfToFloat(0xFC00) < 0);
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
}

TEST(BufferTypedAccess, StringsAndTexts)
{
    Buffer_Standard b(8, kBufferFixed, 1);
    Value abc("abc");
    ASSERT_EQ(b.Write(kText, &abc), kBufferOk);
    EXPECT_EQ(b.m_Position, 3);
    b.Seek(kSeekStart, 0);
    Value text;
    b.Read(kText, &text);
    EXPECT_EQ(text.Text(), "abc");
    EXPECT_EQ(b.m_Position, 4);  // past the zero that ended it

    Buffer_Standard full(4, kBufferFixed, 1);
    Value abcd("abcd"), tooLong("abcd");
    EXPECT_EQ(full.Write(kString, &tooLong), kBufferNoRoom);  // needs 5 bytes
    full.Write(kText, &abcd);
    full.Seek(kSeekStart, 0);
    Value noZero;
    full.Read(kString, &noZero);
    EXPECT_EQ(noZero.Text(), "abcd");
    EXPECT_EQ(full.m_Position, 5);  // size + 1
    Value past;
    EXPECT_EQ(full.Read(kU8, &past), kBufferBadType);
    EXPECT_EQ(past.v.val, kReadOutsideMarker);

    Buffer_Standard s(1, kBufferGrow, 1);
    EXPECT_EQ(s.WriteString("hello"), kBufferOk);
    EXPECT_EQ(s.m_UsedSize, 6);
    s.Seek(kSeekStart, 0);
    char* back = s.ReadString();
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "hello");
    MemoryManager::Free(back);
}

TEST(BufferLayout, AlignmentGridOfFixedBuffers)
{
    Buffer_Standard b(16, kBufferFixed, 4);
    b.Seek(kSeekStart, 1);
    Value v(0x1234), w(9);
    b.Write(kU16, &v);
    EXPECT_EQ(Hex(b, 4, 2), "3412");
    b.Write(kU8, &w);
    EXPECT_EQ(b.m_pData[8], 9);

    Buffer_Standard small(3, kBufferFixed, 1);
    Value x(1);
    EXPECT_EQ(small.Write(kU32, &x), kBufferNoRoom);
    EXPECT_EQ(small.m_UsedSize, 0);
    EXPECT_EQ(small.m_Position, 0);
    Value r;
    EXPECT_EQ(small.Read(kU32, &r), kBufferBadType);
    EXPECT_EQ(r.v.val, kReadOutsideMarker);
    EXPECT_EQ(small.Write(99, &x), kBufferBadType);
}

TEST(BufferLayout, WrapBufferKeepsItsGridAcrossTheEnd)
{
    Buffer_Standard b(6, kBufferWrap, 4);
    Value first(0x11111111), second(0x44332211), third(0xAABBCCDD);
    b.Write(kU32, &first);
    b.Write(kU32, &second);
    // The second value's bytes at 4, 5, 0, 1.
    EXPECT_EQ(Hex(b, 4, 2), "1122");
    EXPECT_EQ(Hex(b, 0, 2), "3344");
    EXPECT_EQ(b.m_Position, 2);
    EXPECT_EQ(b.m_AlignmentPhase, 2);
    b.Write(kU32, &third);  // absolute offset 8 is offset 2 of the block
    EXPECT_EQ(Hex(b, 2, 4), "ddccbbaa");

    // Reads follow the same grid and wrap the same way.
    b.Seek(kSeekStart, 0);
    Value a, c;
    b.Read(kU32, &a);
    b.Read(kU32, &c);
    EXPECT_EQ(a.v.v64, 0xCCDD4433);  // 33 44 dd cc: the third value overwrote 2..5
    EXPECT_EQ(c.v.v64, 0x4433AABB);
    EXPECT_EQ(b.m_Position, 2);

    // Relative seeks wrap both ways and come back to the same place.
    const int64_t before = b.m_Position;
    const int32_t phase = b.m_AlignmentPhase;
    b.Seek(kSeekRelative, -6 * 1000 - 1);
    b.Seek(kSeekRelative, 6 * 1000 + 1);
    EXPECT_EQ(b.m_Position, before);
    EXPECT_EQ(b.m_AlignmentPhase, phase);
}

TEST(BufferLayout, GrowBuffersDoubleUntilTheValueFits)
{
    Buffer_Standard b(4, kBufferGrow, 1);
    Value v(1);
    b.Write(kU64, &v);
    EXPECT_EQ(b.m_Size, 8);
    Buffer_Standard c(4, kBufferGrow, 1);
    c.Seek(kSeekStart, 4);
    c.Write(kU64, &v);
    EXPECT_EQ(c.m_Size, 16);
    EXPECT_EQ(c.m_UsedSize, 12);

    // Growth never passes the largest block: refused, nothing written.
    Buffer_Standard huge(0, kBufferGrow, 1);
    huge.Seek(kSeekStart, INT32_MAX);
    EXPECT_EQ(huge.Write(kU8, &v), kBufferNoRoom);
    EXPECT_EQ(huge.m_Size, 0);
}

// Buffers of size 0: a grow buffer grows from nothing; a wrap buffer, with
// no period, behaves as an empty fixed block everywhere.
TEST(BufferLayout, ZeroSizeGrowAndWrapBuffers)
{
    Buffer_Standard grow(0, kBufferGrow, 1);
    Value v(0x01020304);
    ASSERT_EQ(grow.Write(kU32, &v), kBufferOk);
    EXPECT_EQ(grow.m_Size, 4);
    EXPECT_EQ(Hex(grow, 0, 4), "04030201");

    Buffer_Standard wrap(0, kBufferWrap, 4);
    EXPECT_EQ(wrap.Write(kU32, &v), kBufferNoRoom);
    Value r, peeked(42);
    EXPECT_EQ(wrap.Read(kU32, &r), kBufferBadType);
    EXPECT_EQ(r.v.val, kReadOutsideMarker);
    EXPECT_EQ(wrap.Seek(kSeekRelative, -5), 0);
    EXPECT_EQ(wrap.Seek(kSeekRelative, 5), 0);
    wrap.Peek(3, kU8, &peeked);
    EXPECT_EQ(peeked.v.val, 42);
    wrap.Poke(3, kU8, &v);
    uint8_t byte = 1;
    EXPECT_EQ(wrap.WriteBytes(&byte, 1, 1), 0);
    EXPECT_EQ(wrap.ReadBytes(&byte, 1, 1), 0);
    wrap.Fill(0, -1, kU8, &v, -1, true);
    Value digest;
    wrap.MD5(&digest, 0, -1);
    EXPECT_EQ(digest.Text(), "d41d8cd98f00b204e9800998ecf8427e");  // hashlib.md5(b'')
    Buffer_Standard src(4, kBufferFixed, 1);
    src.CopyTo(0, -1, &wrap, 0);
    EXPECT_EQ(wrap.m_UsedSize, 0);
}

TEST(BufferLayout, PeekPokeSeekAndResize)
{
    Buffer_Standard b(10, kBufferFixed, 1);
    Value v(0xABCD), out(5);
    b.Poke(9, kU16, &v);  // does not fit: nothing
    EXPECT_EQ(b.m_UsedSize, 0);
    b.Peek(9, kU16, &out);
    EXPECT_EQ(out.v.val, 5);  // untouched
    b.Poke(-1, kU8, &v);
    EXPECT_EQ(b.m_UsedSize, 0);
    b.Poke(8, kU16, &v);
    EXPECT_EQ(b.m_UsedSize, 10);
    EXPECT_EQ(b.m_Position, 0);

    EXPECT_EQ(b.Seek(kSeekEnd, 0), 10);
    EXPECT_EQ(b.Seek(kSeekEnd, -5), 10);
    EXPECT_EQ(b.Seek(kSeekEnd, 3), 7);
    EXPECT_EQ(b.Seek(kSeekRelative, -100), 0);
    EXPECT_EQ(b.Seek(kSeekStart, 50), 50);
    EXPECT_EQ(b.Seek(7, 1), 50);

    b.Resize(4);
    EXPECT_EQ(b.m_Position, 0);
    EXPECT_EQ(b.m_UsedSize, 4);
    b.Resize(8);
    EXPECT_EQ(Hex(b, 4, 4), "00000000");

    Buffer_Standard w(4, kBufferWrap, 1);
    w.Poke(6, kU32, &v);  // offset 2, wrapping
    EXPECT_EQ(Hex(w, 0, 4), "0000cdab");
    w.Poke(3, kU16, &v);
    EXPECT_EQ(Hex(w, 0, 4), "ab00cdcd");
    Value p;
    w.Peek(7, kU16, &p);
    EXPECT_EQ(p.v.v32, 0xABCD);
}

TEST(BufferLayout, FastBuffersTakeBytesOnly)
{
    Buffer_Fast b(2, kBufferFast, 8);
    Value v(300), r;
    EXPECT_EQ(b.Write(kS16, &v), kBufferNotBytes);
    EXPECT_EQ(b.Write(kU8, &v), kBufferOk);
    EXPECT_EQ(b.m_pData[0], 300 & 0xFF);
    EXPECT_EQ(b.m_UsedSize, 1);
    EXPECT_EQ(b.Write(kU8, &v), kBufferOk);
    EXPECT_EQ(b.Write(kU8, &v), kBufferNoRoom);
    b.Seek(kSeekStart, 0);
    EXPECT_EQ(b.Read(kU8, &r), kBufferOk);
    EXPECT_EQ(r.v.Kind(), VALUE_REAL);
    EXPECT_EQ(r.v.val, 44);
    b.Seek(kSeekStart, 2);
    EXPECT_EQ(b.Read(kU8, &r), kBufferNoRoom);
    EXPECT_EQ(r.v.val, 0);  // no marker
}

TEST(BufferBytes, RawWritesAndByteHelpers)
{
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    Buffer_Standard g(2, kBufferGrow, 1);
    EXPECT_EQ(g.WriteRaw(kU16, data, 6), kBufferNotBytes);
    EXPECT_EQ(g.WriteRaw(kU8, data, 6), kBufferOk);
    EXPECT_EQ(g.m_Size, 6);
    Buffer_Standard f(4, kBufferFixed, 1);
    EXPECT_EQ(f.WriteRaw(kU8, data, 6), kBufferNoRoom);
    EXPECT_EQ(f.WriteBytes(data, 2, 3), 4);  // clipped at the end
    EXPECT_EQ(f.m_Position, 4);

    Buffer_Standard w(4, kBufferWrap, 1);
    w.m_Position = -1;  // counts as 0
    EXPECT_EQ(w.WriteBytes(data, 1, 6), 6);
    EXPECT_EQ(Hex(w, 0, 4), "05060304");
    EXPECT_EQ(w.m_Position, 2);
    uint8_t out[6] = {};
    w.m_Position = 2;
    EXPECT_EQ(w.ReadBytes(out, 1, 6), 6);
    EXPECT_EQ(0, memcmp(out, "\x03\x04\x05\x06\x03\x04", 6));
}

// Digests of ranges against hashlib (md5/sha1 of b"abc", of b"" and of the
// wrapped range b"cab") and CRC-32 without final inversion (zlib.crc32 ^ 0xffffffff).
TEST(BufferBulk, DigestsOfRanges)
{
    Buffer_Standard b(3, kBufferFixed, 1);
    memcpy(b.m_pData, "abc", 3);
    Value md5, sha1, crc;
    b.MD5(&md5, 0, -1);
    b.SHA1(&sha1, 0, -1);
    b.CRC32(&crc, -5, -1);  // negative offset counts as 0
    EXPECT_EQ(md5.Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1.Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(crc.v.val, 3403398717.0);

    Buffer_Standard w(3, kBufferWrap, 1);
    memcpy(w.m_pData, "abc", 3);
    Value wrapped;
    w.MD5(&wrapped, -1, 3);  // back from the end: "c", then "ab"
    EXPECT_EQ(wrapped.Text(), "16ecfd64586ec6c1ab212762c2c38a90");  // hashlib.md5(b"cab")
    Value wrappedSha1, wrappedCrc;
    w.SHA1(&wrappedSha1, -1, 3);
    w.CRC32(&wrappedCrc, -1, 3);
    EXPECT_EQ(wrappedSha1.Text(), "098ea07aa4c6faf9be428797cb72b34aba30dd71");  // hashlib.sha1(b"cab")
    EXPECT_EQ(wrappedCrc.v.val, 2507475206.0);                                  // zlib.crc32(b"cab") ^ 0xffffffff

    // Long wrapped ranges: the word-wise CRC carried across the wrap agrees
    // with the byte-table one.
    Buffer_Standard big(1000, kBufferWrap, 1);
    for (int i = 0; i < 1000; ++i) big.m_pData[i] = static_cast<uint8_t>(i * 7 + i / 13);
    for (int start : {0, 1, 333, 999}) {
        Value c;
        big.CRC32(&c, start, 1000);
        const uint32_t head = Crc32BufferFrom(0xFFFFFFFFu, big.m_pData + start, 1000 - start);
        EXPECT_EQ(c.v.val, static_cast<double>(Crc32BufferFrom(head, big.m_pData, start))) << start;
    }
    Value beyond;
    b.CRC32(&beyond, 1, 100);  // clipped to "bc"
    EXPECT_EQ(beyond.v.val, static_cast<double>(crc32(0, reinterpret_cast<const Bytef*>("bc"), 2) ^ 0xFFFFFFFFu));
}

// Long ranges are hashed by another implementation than short ones; both
// sides of the switch, over a wrap buffer's many pieces, against hashlib of
// (b"cab" * 50000)[:count].
TEST(BufferBulk, DigestsOfLongWrappedRanges)
{
    Buffer_Standard w(3, kBufferWrap, 1);
    memcpy(w.m_pData, "abc", 3);
    struct Row {
        int32_t count;
        const char* md5;
        const char* sha1;
    };
    const Row rows[] = {
        {16383, "2ab8c52db1bbac719c306f443053bf7a", "98fce49c6e139bf3556029bdafacb13fa8e792c5"},
        {16384, "d19641923295bb86388d50a9293330b8", "8a0d2455891f3f3a2d804d0a4d65c2ae80d348ee"},
        {120001, "e68d4710444becbdddf29d4e522d50dc", "8726ef048c6134e844397274e75d9fd664275a24"},
    };
    for (const Row& row : rows) {
        Value md5, sha1;
        w.MD5(&md5, 2, row.count);
        w.SHA1(&sha1, 2, row.count);
        EXPECT_EQ(md5.Text(), row.md5) << row.count;
        EXPECT_EQ(sha1.Text(), row.sha1) << row.count;
    }
}

TEST(BufferBulk, Base64AndCompressionRoundTrip)
{
    Buffer_Standard b(8, kBufferGrow, 1);
    const uint8_t three[3] = {0x00, 0xFF, 0x10};
    b.WriteRaw(kU8, three, 3);
    Value text;
    b.Base64Encode(&text, 0, -1);
    EXPECT_EQ(text.Text(), "AP8Q");  // base64.b64encode(b"\x00\xff\x10")

    Buffer_Standard d;
    EXPECT_FALSE(d.Base64Decode("", 0, -1));
    ASSERT_TRUE(d.Base64Decode("AP8Q", 0, -1));
    EXPECT_EQ(Bytes(d), std::vector<uint8_t>(three, three + 3));

    // Small incompressible input still compresses (zlib's bound).
    Buffer_Standard s(64, kBufferFixed, 1);
    for (int i = 0; i < 64; ++i) s.m_pData[i] = static_cast<uint8_t>(i * 97 + 13);
    s.m_UsedSize = 64;
    int32_t n = 0;
    uint8_t* packed = s.Compress(0, -1, &n);
    ASSERT_NE(packed, nullptr);
    uLongf plainLength = 64;
    uint8_t plain[64];
    ASSERT_EQ(uncompress(plain, &plainLength, packed, static_cast<uLong>(n)), Z_OK);
    EXPECT_EQ(0, memcmp(plain, s.m_pData, 64));

    Buffer_Standard c;
    c.InitFromMemory(packed, n, kBufferGrow, 1, true);
    c.m_UsedSize = n;
    int32_t m = 0;
    uint8_t* unpacked = c.Decompress(&m);
    ASSERT_EQ(m, 64);
    EXPECT_EQ(0, memcmp(unpacked, s.m_pData, 64));
    MemoryManager::Free(unpacked);
}

TEST(BufferBulk, DecompressionRefusesBrokenAndEndlessStreams)
{
    Buffer_Standard junk(16, kBufferFixed, 1);
    memset(junk.m_pData, 0x5A, 16);
    junk.m_UsedSize = 16;
    int32_t n = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(junk.Decompress(&n), nullptr);

    // A truncated stream ends without its end marker.
    const std::vector<uint8_t> zeros(100000, 0);
    uLongf packedLength = compressBound(zeros.size());
    std::vector<uint8_t> packed(packedLength);
    compress(packed.data(), &packedLength, zeros.data(), zeros.size());
    Buffer_Standard cut(static_cast<int32_t>(packedLength / 2), kBufferFixed, 1);
    memcpy(cut.m_pData, packed.data(), packedLength / 2);
    cut.m_UsedSize = cut.m_Size;
    EXPECT_EQ(cut.Decompress(&n), nullptr);

    // A stream that inflates past the limit is refused, not followed.
    const int64_t limit = SetInflateLimit(1 << 20);
    uLongf bigLength = compressBound(zeros.size());
    Buffer_Standard bomb(static_cast<int32_t>(bigLength) * 30, kBufferGrow, 1);
    {
        // 3 MB of zeros as one stream, built with zlib directly.
        z_stream z{};
        deflateInit(&z, 9);
        z.next_out = bomb.m_pData;
        z.avail_out = static_cast<uInt>(bomb.m_Size);
        for (int i = 0; i < 30; ++i) {
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(zeros.size());
            deflate(&z, i == 29 ? Z_FINISH : Z_NO_FLUSH);
        }
        bomb.m_UsedSize = static_cast<int32_t>(z.total_out);
        deflateEnd(&z);
    }
    EXPECT_EQ(bomb.Decompress(&n), nullptr);
    SetInflateLimit(limit);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("inflate failed with error:-3 "), std::string::npos) << log;
    EXPECT_NE(log.find("inflate failed with error:-5 "), std::string::npos) << log;
    EXPECT_NE(log.find("inflate failed with error:-4 output too large"), std::string::npos) << log;
}

TEST(BufferBulk, AThousandfoldStreamInflatesInFewGrowthSteps)
{
    // 64 MB of a repeating byte squeezed to about 65 KB by zlib itself: grown
    // in steps of twice the input this took a copy per step and most of a
    // minute; the guard only catches that quadratic cost.
    constexpr int64_t kInflated = int64_t{64} << 20;
    const std::vector<uint8_t> chunk(1 << 20, 0x5A);
    std::vector<uint8_t> packed(1 << 20);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    for (int64_t i = 0; i < kInflated / static_cast<int64_t>(chunk.size()); ++i) {
        z.next_in = const_cast<Bytef*>(chunk.data());
        z.avail_in = static_cast<uInt>(chunk.size());
        deflate(&z, i + 1 == kInflated / static_cast<int64_t>(chunk.size()) ? Z_FINISH : Z_NO_FLUSH);
    }
    const auto packedLength = static_cast<int32_t>(z.total_out);
    deflateEnd(&z);
    ASSERT_LT(packedLength, 100000);

    Buffer_Standard bomb(packedLength, kBufferGrow, 1);
    memcpy(bomb.m_pData, packed.data(), static_cast<size_t>(packedLength));
    bomb.m_UsedSize = packedLength;
    int32_t n = 0;
    const auto began = std::chrono::steady_clock::now();
    uint8_t* out = bomb.Decompress(&n);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, kInflated);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[kInflated - 1], 0x5A);
    MemoryManager::Free(out);
    EXPECT_LT(seconds, runtest::TimeLimitMs(20000) / 1000.0);
}

TEST(BufferBulk, FillWalksTheAlignmentGrid)
{
    // The buffer starts as aa bytes; the fill value is -1.
    const struct {
        const char* name;
        int32_t kind, size, alignment, offset, type, count;
        const char* bytes;
    } cases[] = {
        {"u16 on a grid of 4", kBufferFixed, 12, 4, 0, kU16, 10, "ffff0000ffff0000ffffaaaa"},
        {"u32 with alignment 1", kBufferFixed, 12, 1, 0, kU32, 10, "ffffffffffffffff0000aaaa"},
        {"unaligned start skips to the grid", kBufferFixed, 8, 4, 1, kU32, -1, "aa000000ffffffff"},
        {"offset past the end", kBufferFixed, 4, 1, 4, kU8, -1, "aaaaaaaa"},
        {"negative offset of a fixed buffer", kBufferFixed, 4, 1, -1, kU8, -1, "aaaaaaaa"},
        {"wrap counts back from its end", kBufferWrap, 6, 2, -2, kU32, 6, "ffff0000ffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer_Standard b(c.size, c.kind, c.alignment);
        memset(b.m_pData, 0xAA, static_cast<size_t>(c.size));
        Value v(-1);
        b.Fill(c.offset, c.count, c.type, &v, -1, true);
        EXPECT_EQ(Hex(b, 0, c.size), c.bytes);
    }
    Buffer_Standard b(4, kBufferFixed, 1);
    Value empty("");
    b.Fill(0, -1, kText, &empty, -1, true);  // covers nothing: refused, not endless
    EXPECT_EQ(b.m_UsedSize, 0);
}

// The bytes a fill leaves in a wrap buffer, one range position at a time:
// elements of the value sit every period bytes from the first grid point,
// only whole ones are written, and what lies between them is zeroed or kept.
struct WrapFillModel {
    std::vector<uint8_t> bytes;
    int32_t used = 0;
};
WrapFillModel ModelWrapFill(std::vector<uint8_t> bytes, int64_t alignment, int64_t offset, int64_t count,
                            const std::vector<uint8_t>& value, int64_t stride, bool zeroGaps)
{
    const auto size = static_cast<int64_t>(bytes.size());
    const auto v = static_cast<int64_t>(value.size());
    const int64_t start = (offset % size + size) % size;
    const int64_t end = start + count;
    const int64_t e = (stride > 0 && stride < v) ? stride : v;
    const int64_t period = stride >= 1 ? stride : (e + alignment - 1) / alignment * alignment;
    const int64_t first = stride >= 1 ? start : (start + alignment - 1) / alignment * alignment;
    WrapFillModel m;
    for (int64_t p = start; p < end; ++p) {
        const auto at = static_cast<size_t>(p % size);
        m.used = std::max<int32_t>(m.used, static_cast<int32_t>(at) + 1);
        const int64_t element = p >= first ? first + (p - first) / period * period : -1;
        if (element >= 0 && p - element < e && element + e <= end)
            bytes[at] = value[static_cast<size_t>(p - element)];
        else if (zeroGaps)
            bytes[at] = 0;
    }
    m.bytes = std::move(bytes);
    return m;
}

TEST(BufferBulk, AWrapFillLongerThanTheBlockLeavesWhatItsLastPassesWrite)
{
    struct Kind {
        int32_t type;
        double number;
        const char* text;
        std::vector<uint8_t> bytes;  // what one element writes
    };
    const Kind kinds[] = {
        {kU8, 0xAB, nullptr, {0xAB}},
        {kU32, 0x04030201, nullptr, {1, 2, 3, 4}},
        {kText, 0, "abcde", {'a', 'b', 'c', 'd', 'e'}},
    };
    // Sizes that the period divides and sizes that it does not, strides that
    // cut the value, leave gaps or fall back to the alignment grid.
    for (const Kind& k : kinds) {
        for (int32_t size : {7, 8, 12}) {
            for (int32_t alignment : {1, 4}) {
                for (int32_t offset : {0, 3, -2}) {
                    for (int32_t stride : {-1, 3, 6}) {
                        for (bool zeroGaps : {true, false}) {
                            for (int32_t count : {5, 37, 1000, 1003}) {
                                SCOPED_TRACE(testing::Message() << "type " << k.type << " size " << size << " alignment "
                                                                << alignment << " offset " << offset << " stride "
                                                                << stride << " zero gaps " << zeroGaps << " count " << count);
                                Buffer_Standard b(size, kBufferWrap, alignment);
                                std::vector<uint8_t> before(static_cast<size_t>(size));
                                for (int32_t i = 0; i < size; ++i) before[static_cast<size_t>(i)] = b.m_pData[i] = static_cast<uint8_t>(0x80 + i);
                                Value v(k.number);
                                Value text(k.text ? k.text : "");
                                b.Fill(offset, count, k.type, k.text ? &text : &v, stride, zeroGaps);
                                const WrapFillModel m = ModelWrapFill(before, alignment, offset, count, k.bytes, stride, zeroGaps);
                                ASSERT_EQ(std::vector<uint8_t>(b.m_pData, b.m_pData + size), m.bytes);
                                ASSERT_EQ(b.m_UsedSize, m.used);
                            }
                        }
                    }
                }
            }
        }
    }

    // A fill of 2^31 - 1 bytes costs one pass over the block. The range
    // repeats itself in the block every lcm(period, size) bytes, so the model
    // runs a count shorter by a multiple of that.
    Buffer_Standard b(1001, kBufferWrap, 1);
    std::vector<uint8_t> before(1001, 0x11);
    memset(b.m_pData, 0x11, 1001);
    Value v(0x0201);
    const auto began = std::chrono::steady_clock::now();
    b.Fill(1, INT32_MAX, kU16, &v, -1, true);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const int64_t repeat = 2002;  // lcm(2, 1001)
    const int64_t shorter = INT32_MAX - (INT32_MAX / repeat - 3) * repeat;
    const WrapFillModel m = ModelWrapFill(before, 1, 1, shorter, {1, 2}, -1, true);
    EXPECT_EQ(std::vector<uint8_t>(b.m_pData, b.m_pData + 1001), m.bytes);
    EXPECT_EQ(b.m_UsedSize, 1001);
    EXPECT_LT(seconds, 5.0);
}

TEST(BufferBulk, CopyMemoryIntoBuffer)
{
    const uint8_t src[4] = {1, 2, 3, 4};
    Buffer_Standard fixed(4, kBufferFixed, 1);
    EXPECT_EQ(CopyMemoryIntoBuffer(&fixed, src, 4, 0, -1, 2, false, false, false), 4);
    EXPECT_EQ(Hex(fixed, 0, 4), "00000102");
    EXPECT_EQ(CopyMemoryIntoBuffer(&fixed, src, 4, 0, -1, 4, false, false, false), -1);
    EXPECT_EQ(CopyMemoryIntoBuffer(&fixed, src, 0, 0, -1, 0, false, false, false), -1);
    EXPECT_EQ(CopyMemoryIntoBuffer(&fixed, src, 4, 9, -1, 0, false, false, false), 1);  // clipped to the last byte

    Buffer_Standard grow(0, kBufferGrow, 1);
    EXPECT_EQ(CopyMemoryIntoBuffer(&grow, src, 4, 0, -1, 3, true, false, false), 7);
    EXPECT_EQ(grow.m_Size, 7);
    EXPECT_EQ(grow.m_Position, 0);  // the destination's position never moves

    Buffer_Standard wrap(3, kBufferWrap, 1);
    EXPECT_EQ(CopyMemoryIntoBuffer(&wrap, src, 4, 0, -1, 2, false, true, false), 0);
    EXPECT_EQ(Hex(wrap, 0, 3), "020304");  // 1 at offset 2, then 2, 3, 4 from offset 0

    // A wrapping source continues with its first bytes.
    Buffer_Standard into(6, kBufferFixed, 1);
    EXPECT_EQ(CopyMemoryIntoBuffer(&into, src, 4, -1, 6, 0, false, false, true), 0);  // modulo the size
    EXPECT_EQ(Hex(into, 0, 6), "040102030401");
}

// Slots are reused lowest first; the table starts at 32 slots and doubles.
TEST(BufferTable, SlotsAreReusedAndTheTableDoubles)
{
    const int32_t first = CreateBuffer(1, kBufferFixed, 1);
    DeleteBuffer(first);
    EXPECT_EQ(CreateBuffer(1, kBufferFixed, 1), first);
    std::vector<int32_t> made{first};
    while (made.size() < 33) made.push_back(CreateBuffer(0, kBufferGrow, 1));
    EXPECT_EQ(made.back(), first + 32);
    EXPECT_GE(BufferSlotCount(), 64);
    // Freed out of order, the slots still come back lowest first.
    DeleteBuffer(made[20]);
    DeleteBuffer(made[3]);
    made[3] = CreateBuffer(0, kBufferGrow, 1);
    made[20] = CreateBuffer(0, kBufferGrow, 1);
    made.push_back(CreateBuffer(0, kBufferGrow, 1));
    EXPECT_EQ(made[3], first + 3);
    EXPECT_EQ(made[20], first + 20);
    EXPECT_EQ(made.back(), first + 33);
    EXPECT_EQ(GetBuffer(-1), nullptr);
    EXPECT_EQ(GetBuffer(BufferSlotCount()), nullptr);
    const int32_t live = CountLiveBuffers();
    for (int32_t index : made) DeleteBuffer(index);
    EXPECT_EQ(CountLiveBuffers(), live - 34);
    EXPECT_EQ(GetBuffer(first), nullptr);

    // Memory given to a buffer: used whole, not copied; a fast buffer copies.
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(3, __FILE__, __LINE__, true));
    const int32_t over = CreateBufferFromMemory(block, 3, true, kBufferFixed, 4);
    EXPECT_EQ(GetBuffer(over)->m_pData, block);
    EXPECT_EQ(GetBuffer(over)->m_UsedSize, 3);
    const uint8_t bytes[2] = {7, 8};
    const int32_t fast = CreateBufferFromMemory(const_cast<uint8_t*>(bytes), 2, false, kBufferFast, 1);
    EXPECT_NE(GetBuffer(fast)->m_pData, bytes);
    EXPECT_EQ(GetBuffer(fast)->m_pData[1], 8);
    DeleteBuffer(over);
    DeleteBuffer(fast);
}

} // namespace

namespace {

// A whole-file load takes over the file's block: the buffer holds exactly the
// file, grows from it like any grow buffer, and an empty file gives an empty
// buffer.
TEST(BufferLoadWhole, TheFileBecomesAGrowBufferThatKeepsGrowing)
{
    ScratchDir scratch;
    scratch.Put("home/u/.config/Loads/data.bin", std::string("\x01\x02\x03", 3));
    scratch.Put("home/u/.config/Loads/empty.bin", "");
    CwdGuard cwd(scratch.Path());
    EnvGuard home("HOME", scratch.At("home/u").c_str());
    Run_SetProjectName("Loads");
    FileAreas_ResetForTests();

    Buffers::Buffer_Standard b;
    ASSERT_TRUE(b.LoadWhole("data.bin"));
    EXPECT_EQ(b.m_Size, 3);
    EXPECT_EQ(b.m_UsedSize, 3);
    EXPECT_EQ(b.m_Type, Buffers::kBufferGrow);
    EXPECT_EQ(b.m_Position, 0);
    b.m_Position = 3;
    RValue v;
    SetReal(&v, 0x04030201);
    EXPECT_EQ(b.Write(Buffers::kU32, &v), 0);
    EXPECT_GE(b.m_Size, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.m_pData), 7), std::string("\x01\x02\x03\x01\x02\x03\x04", 7));

    Buffers::Buffer_Standard empty;
    ASSERT_TRUE(empty.LoadWhole("empty.bin"));
    EXPECT_EQ(empty.m_Size, 0);
    Buffers::Buffer_Standard missing;
    EXPECT_FALSE(missing.LoadWhole("missing.bin"));

    Run_SetProjectName("");
    FileAreas_ResetForTests();
}

} // namespace
