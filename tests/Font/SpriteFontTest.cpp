// Fonts made at run time: sprite fonts (characters per frame, the appended
// space, proportional widths), replacing a font's sprite, and the slots and
// names the table gives them, with a TrueType file that is not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/ValueLayerFixture.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Runner/Runner_Load.h"
#include "support/GameRuntime.h"
#include "toolkit/PackageBuilder.h"

namespace {

using toolkit::PackageBuilder;

class SpriteFont : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Font_InstallServices();
        PackageBuilder b;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        // Frames 8 wide: the second's content is trimmed to x 2..4.
        auto entry = [&](int16_t targetX, int16_t width) {
            PackageBuilder::TexturePageDef e;
            e.sourceWidth = width, e.sourceHeight = 8;
            e.targetX = targetX, e.targetWidth = width, e.targetHeight = 8;
            e.untrimmedWidth = 8, e.untrimmedHeight = 8;
            return b.AddTexturePage(e);
        };
        PackageBuilder::SpriteDef s;
        s.name = "spr_glyphs";
        s.width = s.height = 8;
        s.frames = {entry(0, 8), entry(2, 3), entry(0, 6)};
        sprite = b.AddSprite(s);
        PackageBuilder::FontDef f;
        f.name = "fnt_package";
        f.glyphs = {{65, 0, 0, 4, 4, 5, 0, {}}};
        b.AddFont(f);
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        std::string log;
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes, &log)) << log;
    }
    void TearDown() override
    {
        FontInit();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }
    static std::u16string Characters(const CFontQV* f)
    {
        std::u16string out;
        for (const FontGlyph* g : f->glyphs) out += static_cast<char16_t>(g->character);
        return out;
    }
    std::vector<uint8_t> bytes;
    int sprite = 0;
};

TEST_F(SpriteFont, OneGlyphPerFrameAndASpaceAsWideAsTheWidest)
{
    struct Case {
        const char* characters;
        bool proportional;
        std::u16string glyphs;  // in code order
        int32_t last;
        int32_t spaceShift;
    };
    const Case cases[] = {
        // Three frames for four characters: the fourth is dropped.
        {"abcd", false, u" abc", 36, 9},
        // A space of its own keeps its frame and no other is added.
        {"a b", false, u" ab", 35, 9},
        // Proportional: the widths of the trimmed content plus 1.
        {"abc", true, u" abc", 36, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        const int32_t index = FontAddSpriteExt(sprite, c.characters, c.proportional, 1);
        ASSERT_GE(index, 0);
        const CFontQV* f = FontData(index);
        EXPECT_EQ(Characters(f), c.glyphs);
        EXPECT_EQ(f->first, 32);
        EXPECT_EQ(f->last, c.last);
        EXPECT_EQ(f->GetCharShift(U' '), c.spaceShift);
        EXPECT_EQ(f->spriteIndex, sprite);
        EXPECT_EQ(f->faceName, "spr_glyphs");
    }
    const CFontQV* proportional = FontData(FontCount() - 1);
    const FontGlyph* b = proportional->GetGlyph(U'b');
    EXPECT_EQ(b->w, 1);  // the frame drawn for it
    EXPECT_EQ(b->shift, 3 + 1);
    EXPECT_EQ(b->offset, -2);
    // The space of "a b" is frame 1.
    EXPECT_EQ(FontData(FontCount() - 2)->GetGlyph(U' ')->w, 1);
}

TEST_F(SpriteFont, RunTimeFontsTakeNewSlotsAndReplacingKeepsTheSlotsName)
{
    ASSERT_EQ(FontCount(), 1);
    EXPECT_EQ(FontAddSprite(sprite, '0', false, 0), 1);
    EXPECT_STREQ(FontName(1), "__newfont1");
    EXPECT_EQ(Characters(FontData(1)), u" 012");
    // A missing sprite or file makes no font and takes no slot.
    EXPECT_EQ(FontAddSprite(99, '0', false, 0), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FontAdd("no_such_font.ttf", false, false, 32, 128, 12), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FreeType :: unable to find font file no_such_font.ttf\n"),
              std::string::npos);
    EXPECT_EQ(FontCount(), 2);

    const CFontQV* before = FontData(1);
    EXPECT_FALSE(FontReplaceSpriteExt(1, 99, "xy", false, 0));
    EXPECT_EQ(FontData(1), before);
    EXPECT_FALSE(FontReplaceSprite(7, sprite, 'a', false, 0));
    EXPECT_TRUE(FontReplaceSpriteExt(1, sprite, "xy", false, 0));
    EXPECT_EQ(Characters(FontData(1)), u" xy");
    EXPECT_STREQ(FontName(1), "__newfont1");

    EXPECT_TRUE(FontDelete(1));
    EXPECT_EQ(FontAddSprite(sprite, 'a', false, 0), 2);
    EXPECT_FALSE(FontExists(1));
    EXPECT_STREQ(FontName(1), "<undefined>");
}

} // namespace
