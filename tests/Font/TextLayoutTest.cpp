// Text layout with the built-in font (every character advances 12, lines are
// 16 high): line breaks, wrapping, the legacy "#" rule, measuring and the
// alignment setters; and the glyph quads, texture coordinates and corner
// colours a font writes into the batch, on the recording device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Font/Font_Text.h"
#include "Font/Font_TrueType.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/RecordedDrawing.h"
#include "Support/Support.h"

namespace {

std::vector<std::u32string> Lines(const char* text, int32_t wrap)
{
    TextLines lines;
    SplitTextIntoLines(text, wrap, &lines);
    std::vector<std::u32string> out;
    for (size_t i = 0; i < lines.Count(); ++i) out.emplace_back(lines.Line(i));
    return out;
}

class TextLayout : public testing::Test {
protected:
    void SetUp() override { Text_SetFont(-1); }
    void TearDown() override
    {
        SetHashIsPlainCharacter(true);
        Text_ResetFont();
    }
};

TEST_F(TextLayout, SplitsAtLineBreaksAndWrapsAtSpaces)
{
    SetHashIsPlainCharacter(true);
    struct Case {
        const char* what;
        const char* text;
        int32_t wrap;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {"CR LF is one break", "abc\r\ndef", -1, {U"abc", U"def"}},
        {"LF CR is one break", "abc\n\rdef", -1, {U"abc", U"def"}},
        {"two LFs leave an empty line", "abc\n\ndef", -1, {U"abc", U"", U"def"}},
        {"a final break adds no line", "abc\n", -1, {U"abc"}},
        {"empty text", "", -1, {}},
        {"the space that reaches the width is trimmed", "aaa bbb", 48, {U"aaa", U"bbb"}},
        {"an over-long word stays whole", "aaaaaa bb", 36, {U"aaaaaa", U"bb"}},
        {"leading spaces stay but do not count", "  ab", 30, {U"  ab"}},
        {"breaks at the last space that fits", "ab cd ef", 60, {U"ab cd", U"ef"}},
        {"breaks inside wrapped text", "ab\r\ncd", 100, {U"ab", U"cd"}},
        {"a wrapped text that ends in a break", "ab\n", 100, {U"ab"}},
        {"multi-byte characters", "\xC3\xA9\xE2\x82\xAC", -1, {U"\u00E9\u20AC"}},
        {"hashes are plain in new packages", "a#b", -1, {U"a#b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.wrap), c.lines) << c.what;

    // Older packages: '#' breaks the line and "\#" is a plain '#'.
    SetHashIsPlainCharacter(false);
    EXPECT_EQ(Lines("a#b", -1), (std::vector<std::u32string>{U"a", U"b"}));
    EXPECT_EQ(Lines("a\\#b", -1), (std::vector<std::u32string>{U"a#b"}));
}

TEST_F(TextLayout, AFirstCharacterWiderThanTheWrapIsLoggedAndStopsTheSplit)
{
    testing::internal::CaptureStdout();
    const auto lines = Lines("ab\nxyz", 5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(out.find("string \"ab\nxyz\" with width 5 - unable to fit\ncallstack - "), std::string::npos) << out;
}

TEST_F(TextLayout, MeasuresWithSeparationAndWrap)
{
    EXPECT_EQ(StringWidth("ab\nabcd", -1), 48);
    EXPECT_EQ(StringWidth("", -1), 0);
    EXPECT_EQ(StringWidth("aaa bbb", 48), 36);
    EXPECT_EQ(StringHeight("a\nb\nc", -1, -1), 48);
    EXPECT_EQ(StringHeight("a\nb\nc", 10, -1), 36);
    EXPECT_EQ(StringHeight("aaa bbb", -1, 48), 32);
    EXPECT_EQ(StringHeight("", -1, -1), 0);
}

TEST_F(TextLayout, AlignmentsOutsideTheRangeBecomeZeroAndMissingFontsTheDefault)
{
    for (const int32_t bad : {3, -1}) {
        Text_SetHAlign(2);
        Text_SetHAlign(bad);
        EXPECT_EQ(Text_GetHAlign(), 0);
        Text_SetVAlign(1);
        Text_SetVAlign(bad);
        EXPECT_EQ(Text_GetVAlign(), 0);
    }
    Text_SetFont(42);
    EXPECT_EQ(Text_GetFont(), -1);
    ASSERT_NE(Text_ActiveFont(), nullptr);
    EXPECT_EQ(Text_ActiveFont()->faceName, "debug");
}

// The cache side halves while four times the characters would still fit.
TEST(GlyphCache, PageSideHalvesToTheFaceSize)
{
    EXPECT_EQ(TrueTypeCachePageSide(1024, 24, 28, 201), 512);
    EXPECT_EQ(TrueTypeCachePageSide(1024, 24, 28, 100000), 1024);
    // A script's setting cannot ask for a huge or empty texture.
    EXPECT_EQ(TrueTypeCachePageSide(1 << 30, 24, 28, 1 << 30), 8192);
    EXPECT_EQ(TrueTypeCachePageSide(-5, 24, 28, 10), 32);
}

// A font over one glyph (10 x 12 at cell (20, 30)) of a page entry at
// (100, 0) on a 256 x 256 texture.
class GlyphQuads : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        const std::vector<uint8_t> pixels(256 * 256 * 4, 255);
        texture = CreateTextureFromData(256, 256, pixels.data(), pixels.size());
        entry = TPageEntry{100, 0, 64, 64, 0, 0, 64, 64, 64, 64, static_cast<int16_t>(texture)};
        glyph = {'A', 20, 30, 10, 12, 11, 1, 0};
        glyph2 = {'B', 20, 30, 10, 12, 11, 1, 0};
        font.pageEntry = &entry;
        font.glyphs = {&glyph, &glyph2};
        font.lineHeight = 12;
    }
    void TearDown() override
    {
        SetCornerIdsEnabled(false);
        FreeTexture(texture);
        RecordedDrawing::TearDown();
    }
    std::vector<VertexPCT> Drawn()
    {
        FlushBatch();
        std::vector<VertexPCT> v;
        for (const RecordedCall* d : Draws()) {
            const auto part = VerticesOf<VertexPCT>(*d);
            v.insert(v.end(), part.begin(), part.end());
        }
        device.calls.clear();
        return v;
    }
    int32_t texture = -1;
    TPageEntry entry{};
    FontGlyph glyph{}, glyph2{};
    CFontQV font;
};

TEST_F(GlyphQuads, AGlyphCoversItsCellAndBorderAtTheEntrysCoordinates)
{
    font.Draw(U"A", 0xFFFFFF, 50, 40, 1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Vertices TL, TR, BR, BR, BL, TL.
    EXPECT_FLOAT_EQ(v[0].x, 50);
    EXPECT_FLOAT_EQ(v[0].y, 39);
    EXPECT_FLOAT_EQ(v[2].x, 62);
    EXPECT_FLOAT_EQ(v[2].y, 53);
    EXPECT_FLOAT_EQ(v[0].u, 119.0f / 256);
    EXPECT_FLOAT_EQ(v[0].v, 29.0f / 256);
    EXPECT_FLOAT_EQ(v[2].u, 131.0f / 256);
    EXPECT_FLOAT_EQ(v[2].v, 43.0f / 256);

    // Below 0.001 degrees the turned form takes the plain path.
    for (const float angle : {0.0005f, 0.001f}) {
        font.DrawTransformed(U"A", 0xFFFFFF, 50, 40, 1, 1, angle, 1);
        const auto t = Drawn();
        ASSERT_EQ(t.size(), 6u);
        const bool plain = t[0].x == 50.0f && t[0].y == 39.0f;
        EXPECT_EQ(plain, angle < 0.001f) << angle << ": " << t[0].x << ", " << t[0].y;
    }
}

TEST_F(GlyphQuads, ColoursSpreadFromTheFirstToTheLastCornersAndCarryCornerIds)
{
    font.DrawColour(U"AB", 0x0000FF, 0xFF0000, 0x00FF00, 0x000000, 0, 20, 1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // First glyph's left corners: colours 1 and 4; last glyph's right: 2 and 3.
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    EXPECT_EQ(v[4].colour, 0xFF000000u);
    EXPECT_EQ(v[6 + 1].colour, 0xFFFF0000u);
    EXPECT_EQ(v[6 + 2].colour, 0xFF00FF00u);

    SetCornerIdsEnabled(true);
    font.Draw(U"A", 0x204060, 0, 20, 1);
    const auto c = Drawn();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].colour, 0xFF204060u);  // top-left
    EXPECT_EQ(c[1].colour, 0xFF204061u);  // top-right: red bit
    EXPECT_EQ(c[2].colour, 0xFF214060u);  // bottom-right: blue bit
    EXPECT_EQ(c[4].colour, 0xFF214061u);  // bottom-left: both
}

TEST_F(GlyphQuads, KerningMovesThePenByThePairOfThePrecedingCharacter)
{
    // 'B' after 'A' moves 3 to the left; a font with no pair draws at the advance.
    const int16_t pairs[2] = {'A', -3};
    std::vector<uint8_t> record(sizeof(FontGlyph) + sizeof pairs);
    FontGlyph kerned = glyph2;
    kerned.kerningCount = 1;
    memcpy(record.data(), &kerned, sizeof kerned);
    memcpy(record.data() + sizeof kerned, pairs, sizeof pairs);
    font.glyphs[1] = reinterpret_cast<const FontGlyph*>(record.data());
    font.Draw(U"AB", 0xFFFFFF, 0, 20, 1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[6].x - v[0].x, 11 - 3);
    EXPECT_EQ(CFontQV::Kerning(font.glyphs[1], 'C'), 0);
}

} // namespace
