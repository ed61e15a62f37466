// The toolkit's own errors: a wrong fixture says which line is wrong.
#include <gtest/gtest.h>

#include "toolkit/PackageBuilder.h"

namespace {

// The message is a fragment to be found in the error, not the whole text.
struct BadLine {
    const char* text;
    // Decides which forms exist: the rows with 13 are refused because of the older byte code.
    int version;
    const char* message;
};

const BadLine kBad[] = {
    {"nop", 17, "line 1: unknown instruction nop"},
    {"push.q 1", 17, "unknown type suffix .q"},
    {"add.d", 17, "unknown instruction add.d"},
    {"push.i twelve", 17, "expected a 32-bit integer"},
    {"push.b maybe", 17, "expected true or false"},
    {"push.s unquoted", 17, "expected a string in double quotes"},
    {"push.v score", 17, "expected a variable"},
    {"push.v nowhere.$x$", 17, "unknown scope nowhere"},
    {"push.v $x$ sideways", 17, "unknown variable flag sideways"},
    {"\n\nb nowhere", 17, "line 3: unknown label nowhere"},
    {"a: exit.i\na: exit.i", 17, "label a defined twice"},
    {"set.d.d sometimes", 17, "unknown comparison sometimes"},
    {"chkindex -2", 17, "sub-operation does not match"},
    {"push.l.v $x$", 13, "no form in older byte code"},
    {"set.d.d", 13, "needs a comparison kind"},
};

TEST(Toolkit, WrongLinesAreNamed)
{
    for (const BadLine& bad : kBad) {
        // A fresh builder for each row, so an error cannot carry over from the row before.
        toolkit::PackageBuilder b;
        b.header.bytecodeVersion = static_cast<uint8_t>(bad.version);
        b.AddCode("main", bad.text);
        // AddCode only takes the text; the mistake shows at Build, which then returns no bytes.
        EXPECT_TRUE(b.Build().empty()) << bad.text;
        EXPECT_NE(b.error().find(bad.message), std::string::npos) << bad.text << " -> " << b.error();
        // rfind with position 0 can match only at the very start, so this checks that the error
        // begins with the unit's name.
        EXPECT_EQ(b.error().rfind("code main: ", 0), 0u) << b.error();
    }
}

TEST(Toolkit, LabelsAndAbsoluteTargetsGiveTheSameWords)
{
    toolkit::PackageBuilder a;
    toolkit::PackageBuilder b;
    toolkit::AssembledCode ca;
    toolkit::AssembledCode cb;
    std::string error;
    ASSERT_TRUE(toolkit::Assemble("top: push.i.e 1\nbt top\nb end\nend: exit.i\n", false, a, ca, error)) << error;
    // The targets are byte addresses from the start of the code. Each instruction here takes one
    // word of 4 bytes: push at 0, bt at 4, b at 8 and exit at 12, which is 0x0000000c, the place
    // of the label end.
    ASSERT_TRUE(toolkit::Assemble("push.i.e 1\nbt 0x00000000\nb 0x0000000c\nexit.i\n", false, b, cb, error)) << error;
    // Equal bytes show that labels and addresses are both turned into the same relative offsets.
    EXPECT_EQ(ca.bytes, cb.bytes);
    // bt back one word: offset -1 in the low 23 bits.
    EXPECT_EQ(ca.bytes[4] | ca.bytes[5] << 8 | ca.bytes[6] << 16 | ca.bytes[7] << 24, 0xB77FFFFF);
}

TEST(Toolkit, DescriptionErrorsNameTheLine)
{
    std::vector<uint8_t> p;
    std::string error;
    EXPECT_FALSE(toolkit::BuildFromDescription("header version=17\nheader colour=red\n", p, error));
    EXPECT_EQ(error, "line 2: bad header field colour=red");
    EXPECT_FALSE(toolkit::BuildFromDescription("code main\n  exit.i\n", p, error));
    // Reported at the line that opens the unit, not at the end of the text where the end line was
    // missed.
    EXPECT_EQ(error, "line 1: code main has no end line");
    EXPECT_FALSE(toolkit::BuildFromDescription("\ncode main\n  exit.i\n  push.q\nend\n", p, error));
    EXPECT_EQ(error, "code main: line 4: unknown type suffix .q (push.q)");
    EXPECT_FALSE(toolkit::BuildFromDescription("globalinit missing\n", p, error));
    // No line number here: the error names the unit that was looked for instead.
    EXPECT_EQ(error, "global init: no code unit missing");
    EXPECT_FALSE(toolkit::BuildFromDescription("code main\n  exit.i\nend\ntimeline tl 0:main x:main\n", p, error));
    // The moment 0:main on the same line is accepted; only the one whose step is not a number is
    // named.
    EXPECT_EQ(error, "line 4: bad timeline moment x:main");
    EXPECT_FALSE(toolkit::BuildFromDescription("sprite spr 0 16\n", p, error));
    // The width of 0 falls below the allowed 1.
    EXPECT_EQ(error, "line 1: sprite needs a name, a width and a height (1 to 4096)");
    EXPECT_FALSE(toolkit::BuildFromDescription("object obj sprite=nothing\n", p, error));
    EXPECT_EQ(error, "line 1: bad object field sprite=nothing");
    // The same kind of object line as the refused one above, now naming a sprite that an earlier
    // line defines.
    EXPECT_TRUE(toolkit::BuildFromDescription("sprite spr 16 8 precise=1\nobject obj sprite=spr\n", p, error)) << error;
    EXPECT_NE(std::string(p.begin(), p.end()).find("SPRT"), std::string::npos);
    EXPECT_FALSE(toolkit::BuildFromDescription("frobnicate\n", p, error));
    EXPECT_EQ(error, "line 1: unknown keyword frobnicate");
    // A description without any content is no error: it still gives a package with its FORM
    // header.
    EXPECT_TRUE(toolkit::BuildFromDescription("# only a comment\n", p, error)) << error;
    EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "FORM");
}

} // namespace
