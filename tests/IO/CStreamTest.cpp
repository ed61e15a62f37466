// The memory stream: byte layouts checked against Python's struct and zlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IO/CStream.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "support/ScratchArea.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The end is the position and not the size: after writes the position marks the last byte put in,
// while the size may include room the stream has grown by.
Bytes Written(const CStream& s) { return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetPosition()); }

// A read stream over a copy of the bytes (the stream owns the copy).
std::unique_ptr<CStream> Over(const Bytes& bytes)
{
    // Empty input wraps a null pointer with size 0, so the cases that read at the end need no
    // buffer at all.
    auto s = std::make_unique<CStream>();
    void* copy = bytes.empty() ? nullptr : BR_ALLOC(bytes.size());
    if (copy) memcpy(copy, bytes.data(), bytes.size());
    s->Wrap(copy, static_cast<int64_t>(bytes.size()));
    return s;
}

// Puts the bytes into the form ZDecompressStream reads: a four-byte count of the compressed bytes,
// low byte first, then the bytes. The 17 bytes of kDictZlib get the prefix 11 00 00 00.
Bytes Block(const Bytes& zlibStream)
{
    const auto n = static_cast<uint32_t>(zlibStream.size());
    Bytes b(4 + zlibStream.size());
    // Shifting gives the low byte first whatever the byte order of the host: a count of 300
    // (0x12C) becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(zlibStream.begin(), zlibStream.end(), b.begin() + 4);
    return b;
}

std::string ToHex(const Bytes& b)
{
    std::string out;
    // Two digits and the null that snprintf adds.
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

// zlib.compress(b"The quick brown fox jumps over the lazy dog. " * 3) in Python.
const Bytes kFoxData = [] {
    std::string s;
    // The space at the end of each sentence counts: 45 bytes three times give the 135 that the
    // inflated stream must have.
    for (int i = 0; i < 3; ++i) s += "The quick brown fox jumps over the lazy dog. ";
    return Bytes(s.begin(), s.end());
}();
const Bytes kFoxZlib = {0x78, 0x9c, 0x0b, 0xc9, 0x48, 0x55, 0x28, 0x2c, 0xcd, 0x4c, 0xce, 0x56, 0x48, 0x2a,
                        0xca, 0x2f, 0xcf, 0x53, 0x48, 0xcb, 0xaf, 0x50, 0xc8, 0x2a, 0xcd, 0x2d, 0x28, 0x56,
                        0xc8, 0x2f, 0x4b, 0x2d, 0x52, 0x28, 0x01, 0x4a, 0xe7, 0x24, 0x56, 0x55, 0x2a, 0xa4,
                        0xe4, 0xa7, 0xeb, 0x29, 0x84, 0xd0, 0x4c, 0x31, 0x00, 0xf9, 0x3c, 0x30, 0x76};
// zlib.compressobj(zdict=b"quick brown"): a stream that asks for a dictionary.
const Bytes kDictZlib = {0x78, 0xbb, 0x1a, 0x49, 0x04, 0x66, 0x2b, 0x44, 0x30,
                         0x15, 0xc0, 0x6c, 0x00, 0x3b, 0xe2, 0x06, 0xa3};

TEST(CStreamRecords, LittleEndianLayoutMatchesPythonStruct)
{
    // Room for four bytes only, so the first integer fills the stream and the later writes have to
    // grow it. The layout check thus also shows that growing keeps the bytes already written.
    CStream s(4);
    s.WriteInteger(-2);
    s.WriteInt64(0x0102030405060708);
    s.WriteReal(1.5);
    s.WriteBoolean(true);
    s.WriteString("abc");
    // struct.pack("<i", -2) + pack("<q", 0x0102030405060708) + pack("<d", 1.5)
    //   + pack("<i", 1) + pack("<i", 3) + b"abc"
    EXPECT_EQ(ToHex(Written(s)), "FEFFFFFF0807060504030201000000000000F83F0100000003000000616263");

    auto r = Over(Written(s));
    EXPECT_EQ(r->ReadInteger(), -2);
    EXPECT_EQ(r->ReadInt64(), 0x0102030405060708);
    EXPECT_EQ(r->ReadReal(), 1.5);
    EXPECT_TRUE(r->ReadBoolean());
    // The text is an allocation of its own, which the caller must release with
    // MemoryManager::Free.
    char* text = r->ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    MemoryManager::Free(text);
    // Ending exactly at the size shows that the reads together took as many bytes as the writes
    // put in.
    EXPECT_EQ(r->GetPosition(), r->GetSize());
    EXPECT_FALSE(r->HasError());
}

TEST(CStreamRecords, BooleansAndEmptyStrings)
{
    EXPECT_TRUE(Over({1, 0, 0, 0})->ReadBoolean());
    // The whole 32-bit value decides, not its first byte: 0, 0, 0, 1 is 0x01000000 in
    // little-endian order and so is true.
    EXPECT_TRUE(Over({0, 0, 0, 1})->ReadBoolean());
    EXPECT_FALSE(Over({0, 0, 0, 0})->ReadBoolean());

    CStream s;
    s.WriteString("");
    s.WriteString(nullptr);
    // An empty string and a null one are written alike, as a length of 0 with no bytes after it.
    EXPECT_EQ(Written(s), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    auto r = Over(Written(s));
    // A zero length reads back as null while the position still moves past its four bytes. Null
    // alone is therefore no sign of failure; HasError tells the two apart.
    EXPECT_EQ(r->ReadString(), nullptr);
    EXPECT_EQ(r->GetPosition(), 4);
    EXPECT_FALSE(r->HasError());
}

TEST(CStreamRecords, ReadsThatDoNotFitAreRefused)
{
    const struct {
        const char* what;
        Bytes bytes;
        int reader; // 0 int32, 1 int64, 2 real, 3 bool, 4 string, 5 sub-stream
    } cases[] = {
        {"int32 with 3 bytes", {1, 2, 3}, 0},
        {"int64 with 7 bytes", {1, 2, 3, 4, 5, 6, 7}, 1},
        {"real with 4 bytes", {1, 2, 3, 4}, 2},
        {"bool at the end", {}, 3},
        {"negative string length", {0xff, 0xff, 0xff, 0xff, 'a'}, 4},
        {"string past the end", {5, 0, 0, 0, 'a', 'b'}, 4},
        {"string length cut short", {5, 0}, 4},
        {"huge string length", {0xff, 0xff, 0xff, 0x7f, 'a'}, 4},
        {"negative sub-stream", {0xfe, 0xff, 0xff, 0xff}, 5},
        {"sub-stream past the end", {9, 0, 0, 0, 1, 2}, 5},
        {"sub-stream at the end", {}, 5},
    };
    // The 0x7fffffff length is there for the arithmetic: added to the position 4 after the length
    // field, it no longer fits a signed 32-bit integer, so a narrow sum would turn negative and
    // seem to lie inside the data.
    for (const auto& c : cases) {
        auto r = Over(c.bytes);
        bool nonzero = false;
        switch (c.reader) {
        case 0: nonzero = r->ReadInteger() != 0; break;
        case 1: nonzero = r->ReadInt64() != 0; break;
        case 2: nonzero = r->ReadReal() != 0.0; break;
        case 3: nonzero = r->ReadBoolean(); break;
        case 4: nonzero = r->ReadString() != nullptr; break;
        case 5: {
            CStream* sub = r->ReadStream();
            nonzero = sub != nullptr;
            delete sub;
            break;
        }
        }
        EXPECT_FALSE(nonzero) << c.what;
        // A refused read leaves the position where it began, even when the length field itself
        // could be read: a string that claims 5 bytes with 2 left goes back to 0, not to 4.
        EXPECT_EQ(r->GetPosition(), 0) << c.what;
        EXPECT_TRUE(r->HasError()) << c.what;
    }
}

TEST(CStreamPosition, SeekAndSetPositionStayInsideTheData)
{
    auto r = Over(Bytes(10, 7));
    // Origin 0 counts from the start, 1 from the position and 2 from the end. In ten bytes, -4
    // from the end is 6, and 2 further is 8.
    EXPECT_EQ(r->Seek(-4, 2), 6);
    EXPECT_EQ(r->Seek(2, 1), 8);
    EXPECT_EQ(r->Seek(3, 0), 3);
    EXPECT_EQ(r->Seek(5, 7), 3) << "unknown origin leaves the position";
    EXPECT_FALSE(r->HasError());
    // A target outside 0 to 10 gives -1, keeps the position and sets the error flag, unlike the
    // unknown origin above, which sets no error.
    EXPECT_EQ(r->Seek(11, 0), -1);
    EXPECT_EQ(r->Seek(-4, 1), -1);
    EXPECT_EQ(r->Seek(1, 2), -1);
    // From position 3 this sum does not fit 64 bits, so the range check must not depend on adding
    // first.
    EXPECT_EQ(r->Seek(INT64_MAX, 1), -1);
    EXPECT_EQ(r->GetPosition(), 3);
    EXPECT_FALSE(r->SetPosition(-1));
    EXPECT_FALSE(r->SetPosition(11));
    // The position may equal the size, which is the end of the data; 11 is one too far.
    EXPECT_TRUE(r->SetPosition(10));
    // The flag stays set although the last SetPosition succeeded, so one check after a run of
    // calls still finds an earlier failure.
    EXPECT_TRUE(r->HasError());

    uint8_t out[4] = {};
    // At the end a plain read returns 0 bytes.
    EXPECT_EQ(r->Read(out, 4), 0);
    ASSERT_TRUE(r->SetPosition(8));
    EXPECT_EQ(r->Read(out, 4), 2) << "a plain read copies what is there";
    EXPECT_EQ(r->Read(nullptr, 4), 0);
}

TEST(CStreamGrowth, AFullStreamGrowsOnTheNextWrite)
{
    CStream s(4);
    EXPECT_EQ(s.WriteInteger(1), 4);
    EXPECT_EQ(s.GetSize(), 4);
    EXPECT_EQ(s.Write("x", 1), 1);
    // Only a lower bound is checked, so the stream is free to grow in larger steps.
    EXPECT_GE(s.GetSize(), 8);
    EXPECT_EQ(s.Write("x", 0), 0);
    EXPECT_EQ(s.Write(nullptr, 3), 0);
    // The integer and one byte make 5; the empty write and the null one moved nothing.
    EXPECT_EQ(s.GetPosition(), 5);

    CStream big;
    const Bytes chunk(1000, 0x5a);
    // ASSERT ends the test at the first short write, which says more than a difference somewhere
    // in 100000 bytes.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(big.Write(chunk.data(), 1000), 1000);
    EXPECT_EQ(big.GetPosition(), 100000);
    EXPECT_EQ(Written(big), Bytes(100000, 0x5a));
}

TEST(CStreamHex, UppercaseTextAndTolerantParsing)
{
    CStream s;
    s.Write("\x01\xAB", 2);
    char* hex = s.ConvertToHexString();
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex, "01AB");
    MemoryManager::Free(hex);
    // A stream without data gives null and not an empty text.
    EXPECT_EQ(CStream().ConvertToHexString(), nullptr);

    CStream r;
    // Digits are taken in pairs and the odd one at the end is dropped, so five digits give two
    // bytes. The position is 0 afterwards, ready for reading.
    r.ConvertFromHexString("01ab5");
    EXPECT_EQ(r.GetSize(), 2);
    EXPECT_EQ(r.GetPosition(), 0);
    EXPECT_EQ(Bytes(r.GetBuffer(), r.GetBuffer() + 2), (Bytes{0x01, 0xab}));
    r.ConvertFromHexString("");
    EXPECT_EQ(r.GetSize(), 2) << "empty text changes nothing";
    // The new text replaces the old bytes. Ff gives one byte, and the pair G0, which is no hex,
    // gives none.
    r.ConvertFromHexString("FfG0");
    EXPECT_EQ(r.GetSize(), 1);
    EXPECT_EQ(r.GetBuffer()[0], 0xff);
    // Text without a valid pair empties the stream, whereas the empty text above left it alone.
    r.ConvertFromHexString("zz");
    EXPECT_EQ(r.GetSize(), 0);
    EXPECT_EQ(r.ReadInteger(), 0);
}

TEST(CStreamCopy, WrapViewsAndCopiesAppend)
{
    auto src = Over({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(src->SetPosition(1));
    CStream view;
    // With true as the last argument nothing is copied: the view points into the source's buffer
    // at its position 1, and the source moves on to 4. The view must not be used after that buffer
    // is gone.
    EXPECT_EQ(view.CopyFrom(src.get(), 3, true), 3);
    EXPECT_TRUE(view.IsForeign());
    EXPECT_EQ(view.GetBuffer(), src->GetBuffer() + 1);
    EXPECT_EQ(src->GetPosition(), 4);
    // A view is all or nothing. Three bytes asked with two left give 0, and the source stays at 4.
    EXPECT_EQ(view.CopyFrom(src.get(), 3, true), 0) << "only two bytes are left";
    EXPECT_EQ(src->GetPosition(), 4);

    CStream copy;
    // A copy, unlike a view, takes what is there: 2 of the 10 bytes asked for.
    EXPECT_EQ(copy.CopyFrom(src.get(), 10, false), 2);
    EXPECT_EQ(Written(copy), (Bytes{5, 6}));
    // A count of 0 means the whole source from its start, wherever its position is. The six bytes
    // go after the two already copied, and the source ends at 6.
    EXPECT_EQ(copy.CopyFrom(src.get(), 0, false), 6);
    EXPECT_EQ(Written(copy), (Bytes{5, 6, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(src->GetPosition(), 6);
    // Writing to a view moves it onto a buffer of its own.
    view.SetPosition(3);
    EXPECT_EQ(view.Write("\x09", 1), 1);
    EXPECT_FALSE(view.IsForeign());
    // The view began at byte 1 and wrote at its own position 3, so a write through to the source
    // would have changed byte 4.
    EXPECT_EQ(src->GetBuffer()[4], 5);

    auto nested = Over({3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0});
    std::unique_ptr<CStream> sub(nested->ReadStream());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Bytes(sub->GetBuffer(), sub->GetBuffer() + sub->GetSize()), (Bytes{'a', 'b', 'c'}));
    std::unique_ptr<CStream> empty(nested->ReadStream());
    // A sub-stream of length 0 is an empty stream, unlike ReadString, which gives null for length
    // 0. Either way the caller owns the result.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetSize(), 0);
}

TEST(CStreamZlib, InflatesPythonsBlocks)
{
    auto r = Over(Block(kFoxZlib));
    std::unique_ptr<CStream> out(ZDecompressStream(r.get()));
    ASSERT_NE(out, nullptr);
    // The result comes rewound, so a caller can read it at once, and its size is the inflated
    // length without spare room.
    EXPECT_EQ(out->GetPosition(), 0);
    EXPECT_EQ(out->GetSize(), static_cast<int64_t>(kFoxData.size()));
    EXPECT_EQ(Bytes(out->GetBuffer(), out->GetBuffer() + out->GetSize()), kFoxData);
    // The source is left just behind the block, where whatever follows can be read.
    EXPECT_EQ(r->GetPosition(), r->GetSize());
}

TEST(CStreamZlib, BrokenBlocksGiveNull)
{
    // Cuts off the four checksum bytes and six bytes of compressed data. Block counts again, so
    // the length in front is right and the fault lies in the zlib data alone.
    Bytes truncated(kFoxZlib.begin(), kFoxZlib.end() - 10);
    Bytes corrupt = kFoxZlib;
    corrupt[20] ^= 0xff;
    Bytes badAdler = kFoxZlib;
    // The last byte belongs to the Adler-32 checksum, so the data still inflates and only the
    // final comparison can fail.
    badAdler.back() ^= 1;
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"truncated", Block(truncated)},
        {"corrupt", Block(corrupt)},
        {"bad checksum", Block(badAdler)},
        {"needs a dictionary", Block(kDictZlib)},
        {"zero length", Block({})},
        {"length past the data", Bytes{0x40, 0, 0, 0, 0x78, 0x9c}},
        {"negative length", Bytes{0xff, 0xff, 0xff, 0xff, 0x78}},
        {"no length", Bytes{0x01}},
    };
    // Block builds most cases with a matching length; the last three are written by hand because
    // the length itself is at fault, such as 0x40, which claims 64 bytes where 2 follow.
    for (const auto& c : cases) {
        auto r = Over(c.bytes);
        std::unique_ptr<CStream> out(ZDecompressStream(r.get()));
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

// Deterministic bytes, half of them compressible, spanning several 16 KB pieces.
Bytes Mixed(size_t n)
{
    Bytes b(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so each run and platform gets the same
        // sequence.
        x = x * 1103515245u + 12345u;
        // Bytes 0 to 4095 repeat a to g, 4096 to 8191 are noise, and so on in turn. The noise
        // takes the top byte because the low bits of such a generator repeat after few steps.
        b[i] = (i / 4096) % 2 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>('a' + i % 7);
    }
    return b;
}

TEST(CStreamZlib, CompressRoundTripKeepsTheSourcePosition)
{
    // No data, one byte, exactly one 16 KB piece, and six full pieces with 1696 bytes over.
    for (size_t n : {size_t{0}, size_t{1}, size_t{16384}, size_t{100000}}) {
        auto src = Over(Mixed(n));
        if (n) {
            // Starting halfway shows that the whole source is compressed, not just the rest, and
            // that its position is put back afterwards.
            ASSERT_TRUE(src->SetPosition(static_cast<int64_t>(n / 2)));
        }
        CStream packed;
        // An integer ahead of the block shows that the block is appended at the position; the
        // reader must take it off before inflating.
        packed.WriteInteger(77);
        ASSERT_TRUE(ZCompressStream(&packed, src.get()));
        EXPECT_EQ(src->GetPosition(), static_cast<int64_t>(n / 2));
        auto r = Over(Written(packed));
        EXPECT_EQ(r->ReadInteger(), 77);
        std::unique_ptr<CStream> out(ZDecompressStream(r.get()));
        ASSERT_NE(out, nullptr) << n;
        EXPECT_EQ(out->GetPosition(), 0);
        EXPECT_EQ(Bytes(out->GetBuffer(), out->GetBuffer() + out->GetSize()), Mixed(n)) << n;
        EXPECT_EQ(r->GetPosition(), r->GetSize());
    }
}

// Runs python3 on a script with two file arguments; false when python3 is absent.
bool RunPython(const std::string& script, const std::string& in, const std::string& out)
{
    if (system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) return false;
    // The script and both paths stand in single quotes for the shell, so none of them may contain
    // one. That is why the script uses double quotes only.
    const std::string cmd = "python3 -c '" + script + "' '" + in + "' '" + out + "'";
    return system(cmd.c_str()) == 0;
}

TEST(CStreamZlib, PythonReadsOurBlocksAndWeReadPythons)
{
    ScratchDir dir;
    const Bytes data = Mixed(70000);
    auto src = Over(data);
    CStream packed;
    ASSERT_TRUE(ZCompressStream(&packed, src.get()));
    const Bytes block = Written(packed);
    dir.Put("ours.bin", std::string(block.begin(), block.end()));

    // Python inflates our block and answers with its own level-9 block.
    const std::string script =
        "import sys, zlib, struct\n"
        "b = open(sys.argv[1], \"rb\").read()\n"
        "n = struct.unpack(\"<i\", b[:4])[0]\n"
        "assert n == len(b) - 4\n"
        "d = zlib.decompress(b[4:])\n"
        "c = zlib.compress(d, 9)\n"
        "open(sys.argv[2], \"wb\").write(struct.pack(\"<i\", len(c)) + c)\n";
    if (!RunPython(script, dir.At("ours.bin"), dir.At("theirs.bin"))) GTEST_SKIP() << "python3 with zlib is needed";
    std::string theirs;
    ASSERT_TRUE(SlurpFile(dir.At("theirs.bin"), theirs));
    auto r = Over(Bytes(theirs.begin(), theirs.end()));
    std::unique_ptr<CStream> out(ZDecompressStream(r.get()));
    ASSERT_NE(out, nullptr);
    // The data is compared and not the blocks, since two compressors or levels may pack the same
    // bytes differently.
    EXPECT_EQ(Bytes(out->GetBuffer(), out->GetBuffer() + out->GetSize()), data);
}

TEST(CStreamFiles, LoadFromFileSkipsAHeader)
{
    ScratchDir dir;
    CwdGuard cwd(dir.Path());
    EnvGuard home("HOME", dir.At("home").c_str());
    Run_SetProjectName("StreamGame");
    Run_SetWorkingDirectory("assets/");
    // The save prefix is kept for the process, so one held from an earlier test has to be dropped
    // before HOME and the project name set above can count.
    FileAreas_ResetForTests();
    dir.Put("assets/data.bin", "HDR\x01\x02");

    CStream s;
    // No save file exists yet, so the name is found, lower-cased, among the bundle's files. Offset
    // 3 skips HDR and leaves two bytes.
    ASSERT_TRUE(s.LoadFromFile("Data.bin", 3));
    EXPECT_EQ(Bytes(s.GetBuffer(), s.GetBuffer() + s.GetSize()), (Bytes{1, 2}));
    ASSERT_TRUE(WriteSaveFile("data.bin", "SAVED", 5));
    ASSERT_TRUE(s.LoadFromFile("data.bin", 0));
    EXPECT_EQ(s.GetSize(), 5) << "the save area comes first";
    // The file has 5 bytes, so an offset of 6 lies behind its end.
    EXPECT_FALSE(s.LoadFromFile("data.bin", 6));
    EXPECT_FALSE(s.LoadFromFile("data.bin", -1));
    EXPECT_FALSE(s.LoadFromFile("missing.bin", 0));
    // A failed load leaves the stream empty; the bytes of the earlier load are not kept.
    EXPECT_EQ(s.GetSize(), 0);

    Run_SetProjectName("");
    Run_SetWorkingDirectory("");
    FileAreas_ResetForTests();
}

} // namespace
