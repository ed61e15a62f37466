// The disassembler's line format and the debug line information.
#include <gtest/gtest.h>

#include <regex>

#include "Code/Code_Main.h"
#include "Code/VM_Disasm.h"
#include "Platform/MemoryManager.h"
#include "support/PackageTestSupport.h"

namespace {

std::string Line(std::vector<uint32_t> words, uint32_t offset = 0)
{
    LineConsole c;
    DisassembleInstructionInBuffer(reinterpret_cast<const uint8_t*>(words.data()),
                                   static_cast<uint32_t>(words.size() * 4), offset, &c);
    return c.lines.at(0);
}

TEST(Disassembler, LineColumns)
{
    const std::string l = Line({0x840FFFFFu});  // push.i.e with immediate 0xFFFF
    EXPECT_TRUE(std::regex_match(l, std::regex("\\[[0-9a-f]{8}\\] 00000000 : ffff0f84                 push.i.e  -1")))
        << l;
    // An operand's bytes are shown too; a long mnemonic fills its column.
    const std::string d = Line({0xC0000000u, 0, 0x3FF80000u});
    EXPECT_NE(d.find(" : 000000c0000000000000f83f push.d    1.500000"), std::string::npos) << d;
    EXPECT_NE(Line({0xFFFFFFF7u}).find("restorearef-9"), std::string::npos);
}

TEST(Disassembler, OperandsAndTargets)
{
    // Low 23 bits all set: 4 bytes before the branch.
    EXPECT_EQ(pkgtest::StripColumns(Line({0, 0, 0xB67FFFFFu}, 8)), "b 0x00000004");
    EXPECT_EQ(pkgtest::StripColumns(Line({0xC0040000u, 2})), "push.b false");
    EXPECT_EQ(pkgtest::StripColumns(Line({0xC0040000u, 1})), "push.b true");
    EXPECT_EQ(pkgtest::StripColumns(Line({0xC0050000u, 0x00000005u})), "push.v $unknown$");
    EXPECT_EQ(pkgtest::StripColumns(Line({0x01000000u})), "unknown.d.d");
    EXPECT_EQ(pkgtest::StripColumns(Line({0xFF0F0001u})), "break 1");
    // An operand cut off by the end of the code is reported, not read.
    EXPECT_NE(Line({0xC0000000u, 0}).find("<operand past the end of the code>"), std::string::npos);
    EXPECT_EQ(VMOperandSize(7), 0u);
    EXPECT_EQ(VMOperandSize(3), 8u);
}

// A debug table over pairs {code offset, source position}.
struct Table {
    explicit Table(std::vector<DebugInfoEntry> pairs) : entries(std::move(pairs))
    {
        buffer.bytes = reinterpret_cast<uint8_t*>(entries.data());
        buffer.size = static_cast<int32_t>(entries.size() * 8);
    }
    ~Table() { buffer.bytes = nullptr; }
    std::vector<DebugInfoEntry> entries;
    VMBuffer buffer;
};

TEST(DebugLines, EntriesLinesAndDirectives)
{
    Table t({{8, 0}, {16, 6}, {24, 4}});
    EXPECT_EQ(DebugInfo_FindEntry(&t.buffer, 4), nullptr);
    EXPECT_EQ(DebugInfo_FindEntry(&t.buffer, 8)->sourcePosition, 0);
    EXPECT_EQ(DebugInfo_FindEntry(&t.buffer, 20)->sourcePosition, 6);
    EXPECT_EQ(DebugInfo_FindEntry(&t.buffer, 1000)->sourcePosition, 4);
    EXPECT_EQ(DebugInfo_GetLine(nullptr, "x", nullptr), -1);
    EXPECT_STREQ(DebugInfo_GetSourceLine(nullptr, "x"), "<unknown source line>");

    // The directive must stand one character after the line feed.
    static const char plain[] = "a=1;\nb=2;\n#line x 50\nd=4;";
    DebugInfoEntry e{0, 17};
    EXPECT_EQ(DebugInfo_GetLine(&e, plain, nullptr), 3);
    e.sourcePosition = 22;
    EXPECT_EQ(DebugInfo_GetLine(&e, plain, nullptr), 4);

    static const char directive[] = "a=1;\n #line foo 10\nc=3;";
    char* name = nullptr;
    e.sourcePosition = 8;
    EXPECT_EQ(DebugInfo_GetLine(&e, directive, &name), 10);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "foo");
    MemoryManager::Free(name);
    name = nullptr;
    e.sourcePosition = 20;
    EXPECT_EQ(DebugInfo_GetLine(&e, directive, &name), 11);
    EXPECT_STREQ(name, "foo");
    MemoryManager::Free(name);
    EXPECT_STREQ(DebugInfo_GetSourceLine(&e, directive), "c=3;");

    // A position on a line feed belongs to the line after it.
    e.sourcePosition = 4;
    EXPECT_EQ(DebugInfo_GetLine(&e, plain, nullptr), 2);
}

TEST(DebugLines, SourceLinesCountCodePoints)
{
    static const char text[] = "\xC3\xA9t\xC3\xA9\nsecond line";  // "été"
    DebugInfoEntry e{0, 2};
    EXPECT_STREQ(DebugInfo_GetSourceLine(&e, text), "\xC3\xA9t\xC3\xA9");
    e.sourcePosition = 5;
    EXPECT_STREQ(DebugInfo_GetSourceLine(&e, text), "second line");
    e.sourcePosition = 1000;  // past the end: the last line
    EXPECT_STREQ(DebugInfo_GetSourceLine(&e, text), "second line");
}

} // namespace
