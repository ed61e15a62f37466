// The debug side file: code units taking their records and texts from it,
// broken files ignored, and every length bounded exactly at the file's end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Code/Code_Main.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_DebugSide.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Assembles a small side file in memory, damages chosen words of it and checks what the loader
// accepts. SideFile makes the valid bytes, Put patches them, and Block makes the heap copy that
// goes to Run_SetDebugSideFile. Results are read through DebugSide_Record and
// DebugSide_SourceText, or through a CCode built after loading. The loaded tables are global, so a
// test that loads a file puts empty tables back before the next load.
void Put(std::vector<uint8_t>& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }
uint32_t Get(const std::vector<uint8_t>& p, size_t at)
{
    uint32_t v;
    // Copied bytewise because a byte vector promises no alignment for words.
    memcpy(&v, &p[at], 4);
    return v;
}

// Side file: FORM, DBGI {n=2: 0, 5; m=1: record}, SCPT {word, table}, record, text.
std::vector<uint8_t> SideFile()
{
    // The first 8 bytes are the FORM tag and its length, which is patched in last, when the size
    // is known.
    std::vector<uint8_t> f(8);
    memcpy(f.data(), "FORM", 4);
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    f.insert(f.end(), {'D', 'B', 'G', 'I'});
    word(20);
    word(2);
    word(0);
    word(5);
    word(1);
    // Offsets count from the start of the file and point forward, so a 0 is written now and
    // replaced once the target's place is known. This one is at byte 32 and ends up as 60.
    const size_t recordOffsetAt = f.size();
    word(0);
    f.insert(f.end(), {'S', 'C', 'P', 'T'});
    word(8);
    word(0);
    const size_t scriptAt = f.size();
    word(0);
    f.insert(f.end(), {'D', 'A', 'T', 'A'});
    const size_t lengthAt = f.size();
    word(0);
    const size_t record = f.size();
    // A record opens with the number of words that follow it, here two.
    word(2);
    word(0);
    word(3);
    const size_t pointer = f.size();
    // Texts are reached in two steps: the script table holds 72, the place of this word, and this
    // word holds 76, where the text starts.
    word(static_cast<uint32_t>(pointer + 4));
    const char text[] = "a=1;\nb=2;";
    // sizeof counts the terminating zero, so the text ends inside the file.
    f.insert(f.end(), text, text + sizeof text);
    while (f.size() % 4) f.push_back(0);
    // Takes the low four bytes of a size_t, which relies on a little-endian host.
    memcpy(&f[recordOffsetAt], &record, 4);
    memcpy(&f[scriptAt], &pointer, 4);
    // A chunk's length leaves out its tag and the length word itself: 88 - 56 - 4 = 28.
    const uint32_t dataLength = static_cast<uint32_t>(f.size() - lengthAt - 4);
    memcpy(&f[lengthAt], &dataLength, 4);
    const uint32_t length = static_cast<uint32_t>(f.size() - 8);
    memcpy(&f[4], &length, 4);
    return f;
}

// The copy comes from the runner's own allocator and is handed over with the call; the tests do
// not free it.
uint8_t* Block(const std::vector<uint8_t>& bytes)
{
    uint8_t* b = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes.size()));
    memcpy(b, bytes.data(), bytes.size());
    return b;
}

TEST(DebugSideFile, CodeUnitsTakeTheirRecordsAndTexts)
{
    toolkit::PackageBuilder b;
    b.AddCode("main", "exit.i\n");
    b.AddCode("other", "exit.i\n");
    ASSERT_TRUE(pkgtest::Load(b.Build()));
    const std::vector<uint8_t> side = SideFile();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Run_SetDebugSideFile(Block(side), side.size()));
    testing::internal::GetCapturedStdout();
    // The constructor looks the unit up in the tables, so the side file has to be loaded first.
    CCode unit(0, 0);
    ASSERT_NE(unit.debugInfo, nullptr);
    // Two words of 4 bytes; the count word is not included.
    EXPECT_EQ(unit.debugInfo->size, 8);
    ASSERT_NE(unit.source, nullptr);
    EXPECT_STREQ(unit.source, "a=1;\nb=2;");
    // Compares pointers: both fields share one text.
    EXPECT_EQ(unit.errorSource, unit.source);
    CCode other(1, 0);  // its slot lies outside the offset table
    EXPECT_EQ(other.debugInfo, nullptr);
    EXPECT_EQ(other.source, nullptr);
    SetDebugSideTables(DebugSideTables{});
}

TEST(DebugSideFile, BrokenSideFilesAreIgnored)
{
    std::vector<uint8_t> side = SideFile();
    // Turns the stored 80 into 81 while the file stays 88 bytes long.
    side[4] ^= 1;  // the length word no longer matches
    EXPECT_FALSE(Run_SetDebugSideFile(Block(side), side.size()));
    side = SideFile();
    // Byte 12 is the chunk's length word, so the chunk now claims far more than the 88 bytes of
    // the file.
    Put(side, 12, 0x40000000u);  // DBGI count larger than the chunk
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Run_SetDebugSideFile(Block(side), side.size()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: the debug side file is broken"), std::string::npos);
    EXPECT_EQ(DebugSide_Record(0), nullptr);

    // A script chunk too short for its first word, last in the file: nothing
    // after it may be read as its table.
    for (uint8_t len = 1; len < 4; ++len) {
        std::vector<uint8_t> shortScripts = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'S', 'C', 'P', 'T', len, 0, 0, 0};
        shortScripts.resize(shortScripts.size() + len, 0xEE);
        Put(shortScripts, 4, static_cast<uint32_t>(shortScripts.size() - 8));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Run_SetDebugSideFile(Block(shortScripts), shortScripts.size())) << int(len);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: the debug side file is broken"), std::string::npos);
        EXPECT_EQ(DebugSide_SourceText(0), nullptr);
        // Taking 4 from a length of 1 would wrap to a huge unsigned table size, and a far index
        // like this one would then be let through.
        EXPECT_EQ(DebugSide_SourceText(1000), nullptr);
    }
}

// Each length in a side file bounded exactly at the end of the file is
// taken; one word or byte more is refused.
TEST(DebugSideFile, RecordsAndTextsEndAtTheFileEnd)
{
    const std::vector<uint8_t> base = SideFile();
    // Bytes 32 and 48 hold the offsets that SideFile patched in: 60 for the record and 72 for the
    // text's pointer word.
    const uint32_t record = Get(base, 32);
    const uint32_t pointer = Get(base, 48);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        // Three separate outcomes: a table that overruns its chunk fails the whole load, while a
        // bad record or text is refused alone and leaves the other readable.
        bool loads, record, text;
    };
    // (88 - 60 - 4) / 4 = 6 words fit behind the record's count word.
    const uint32_t wordsLeft = static_cast<uint32_t>((base.size() - record - 4) / 4);
    // An INST chunk of three words appended: a count of two fills it.
    auto withInstances = [](uint32_t count) {
        // The count is captured by value because the returned function outlives this call.
        return [count](std::vector<uint8_t>& f) {
            f.insert(f.end(), {'I', 'N', 'S', 'T', 12, 0, 0, 0});
            f.resize(f.size() + 12, 0);
            // The count takes the first of the three words, leaving room for two entries. The FORM
            // length is then renewed, or the file would be refused for that instead.
            Put(f, f.size() - 12, count);
            Put(f, 4, static_cast<uint32_t>(f.size() - 8));
        };
    };
    // The last byte of the file, 87, is a padding zero, so a text starting there is empty but
    // terminated. Offset 88 has no byte left to read.
    const Case cases[] = {
        {"offset table filling its chunk", [](auto&) {}, true, true, true},
        {"offset table one word past its chunk", [](auto& f) { Put(f, 28, 2); }, false, false, false},
        {"record ending at the file end", [&](auto& f) { Put(f, record, wordsLeft); }, true, true, true},
        {"record one word past the file end", [&](auto& f) { Put(f, record, wordsLeft + 1); }, true, false, true},
        {"text at the last byte", [&](auto& f) { Put(f, pointer, static_cast<uint32_t>(f.size() - 1)); }, true, true, true},
        {"text at the file end", [&](auto& f) { Put(f, pointer, static_cast<uint32_t>(f.size())); }, true, true, false},
        {"instance table filling its chunk", withInstances(2), true, true, true},
        {"instance table one word past its chunk", withInstances(3), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> side = base;
        c.change(side);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Run_SetDebugSideFile(Block(side), side.size()), c.loads);
        testing::internal::GetCapturedStdout();
        if (!c.loads) continue;
        EXPECT_EQ(DebugSide_Record(0) != nullptr, c.record);
        EXPECT_EQ(DebugSide_SourceText(0) != nullptr, c.text);
        SetDebugSideTables(DebugSideTables{});
    }
}

} // namespace
