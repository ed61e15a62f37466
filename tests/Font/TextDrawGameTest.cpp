// Games on the real runner (Xvfb, Mesa) that draw text and read the pixels
// back: a package font at each alignment, wrapped and separated lines, a
// colour gradient, the built-in font, a sprite font and a TrueType font from
// the bundle whose glyphs and widths are checked against FreeType itself;
// missing, damaged and escaping font files.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Say;
using runtest::Str;

constexpr long long kBlack = 0, kWhite = 0xFFFFFF, kRed = 0x0000FF, kGreen = 0x00FF00;
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A 32x16 page, clear but for an 8x10 white cell at (1, 1).
std::vector<uint8_t> GlyphPage()
{
    std::vector<uint8_t> rgba(32 * 16 * 4, 0);
    for (int y = 1; y <= 10; ++y) {
        for (int x = 1; x <= 8; ++x) {
            uint8_t* p = &rgba[(y * 32 + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    }
    return rgba;
}

std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    return rgba;
}

std::vector<uint8_t> FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
    toolkit::PackageBuilder b;
    int font = 0, digits = 0;

    Fixture()
    {
        // Font 0: 'A' is the white cell (advance 10), ' ' a clear one.
        toolkit::PackageBuilder::TexturePageDef e;
        e.page = static_cast<int16_t>(b.AddTexture(toolkit::EncodePng(32, 16, GlyphPage())));
        e.sourceWidth = e.targetWidth = e.untrimmedWidth = 32;
        e.sourceHeight = e.targetHeight = e.untrimmedHeight = 16;
        toolkit::PackageBuilder::FontDef f;
        f.name = "fnt_block";
        f.faceName = "Block";
        f.page = b.AddTexturePage(e);
        f.glyphs = {{32, 20, 1, 8, 10, 10, 0, {}}, {53, 1, 1, 8, 10, 10, 0, {}}, {65, 1, 1, 8, 10, 10, 0, {{66, -1}}}};
        font = b.AddFont(f);
        // Two 4x4 frames, red and green.
        auto frame = [&](std::vector<uint8_t> rgba) {
            toolkit::PackageBuilder::TexturePageDef p;
            p.page = static_cast<int16_t>(b.AddTexture(toolkit::EncodePng(4, 4, rgba)));
            p.sourceWidth = p.targetWidth = p.untrimmedWidth = 4;
            p.sourceHeight = p.targetHeight = p.untrimmedHeight = 4;
            return b.AddTexturePage(p);
        };
        toolkit::PackageBuilder::SpriteDef s;
        s.name = "spr_digits";
        s.width = s.height = 4;
        s.bboxRight = s.bboxBottom = 3;
        s.frames = {frame(Solid(255, 0, 0)), frame(Solid(0, 255, 0))};
        digits = b.AddSprite(s);
    }

    runtest::RunResult Run(const std::string& draw, const runtest::Install& install)
    {
        b.AddCode("c_draw", draw + Say("text drawn"));
        runtest::RoomPlay play;
        play.events = {{EventType::Step, kStepNormal, "c_draw"}};
        play.object = "obj_draw";
        play.until = "text drawn";
        runtest::RunResult r = runtest::PlayRoom(install, b, play);
        EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
        return r;
    }
};

std::string Pixel(const std::string& tag, int x, int y)
{
    return Say("px " + tag) + Print(Call("draw_getpixel", {Int(x), Int(y)}));
}

// The line printed after "tag", or "<none>".
std::string After(const std::string& out, const std::string& tag)
{
    const std::string key = tag + "\n";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "<none>";
    const size_t end = out.find('\n', at + key.size());
    return out.substr(at + key.size(), end - at - key.size());
}

long long PixelOf(const std::string& out, const std::string& tag)
{
    const std::string v = After(out, "px " + tag);
    return v == "<none>" ? -1 : std::stoll(v);
}

struct Expected {
    std::string tag;
    int x, y;
    long long colour;
};

std::string Pixels(const std::vector<Expected>& table)
{
    std::string code;
    for (const Expected& e : table) code += Pixel(e.tag, e.x, e.y);
    return code;
}

void ExpectPixels(const std::string& out, const std::vector<Expected>& table)
{
    for (const Expected& e : table) EXPECT_EQ(PixelOf(out, e.tag), e.colour) << e.tag << "\n" << out;
}

// "A" and "B" joined by a line feed.
std::string TwoLines(const std::string& a, const std::string& b)
{
    return Call("string_replace_all", {Str(a + "|" + b), Str("|"), Call("chr", {Int(10)})});
}

class TextDrawGame : public runtest::DisplayTest {};

TEST_F(TextDrawGame, AlignsWrapsAndSeparatesLinesOfAPackageFont)
{
    Fixture f;
    runtest::Install install;
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_set_font", {Int(f.font)}));
    // Left and top: each 'A' covers 8x10 pixels from its pen position.
    c += Do(Call("draw_text", {Int(20), Int(20), Str("AA")}));
    // Centred: the 20-pixel line starts 10 to the left.
    c += Do(Call("draw_set_halign", {Int(1)}));
    c += Do(Call("draw_text", {Int(200), Int(20), Str("AA")}));
    // Right and bottom: the line ends at x and its 10-pixel line sits above y.
    c += Do(Call("draw_set_halign", {Int(2)}));
    c += Do(Call("draw_set_valign", {Int(2)}));
    c += Do(Call("draw_text", {Int(300), Int(60), Str("A")}));
    c += Do(Call("draw_set_halign", {Int(0)}));
    c += Do(Call("draw_set_valign", {Int(0)}));
    // Wrapped at 30: "AA AA" breaks at the space into two lines 10 apart,
    // and 25 apart with a separation of 25.
    c += Do(Call("draw_text_ext", {Int(20), Int(100), Str("AA AA"), Int(-1), Int(30)}));
    c += Do(Call("draw_text_ext", {Int(100), Int(100), Str("AA AA"), Int(25), Int(30)}));
    // A line feed breaks too.
    c += Do(Call("draw_text", {Int(200), Int(100), TwoLines("A", "AA")}));
    // The highscore table in rows of 12: the best entry's name at the left,
    // its score "5" ending at the right edge.
    c += Do(Call("highscore_clear", {}));
    c += Do(Call("highscore_add", {Str("A"), Int(5)}));
    c += Do(Call("draw_highscore", {Int(20), Int(300), Int(200), Int(420)}));
    const std::vector<Expected> table = {
        {"left first", 21, 21, kWhite},      {"left gap", 28, 21, kBlack},
        {"left second", 31, 29, kWhite},     {"left below", 31, 30, kBlack},
        {"centre first", 191, 21, kWhite},   {"centre before", 189, 21, kBlack},
        {"centre second", 207, 21, kWhite},  {"centre after", 208, 21, kBlack},
        {"right in", 297, 55, kWhite},       {"right past", 298, 55, kBlack},
        {"bottom above", 295, 49, kBlack},   {"bottom in", 291, 50, kWhite},
        {"wrap line 1", 31, 101, kWhite},    {"wrap no third", 51, 101, kBlack},
        {"wrap line 2", 31, 111, kWhite},    {"sep line 2", 111, 126, kWhite},
        {"sep gap", 111, 111, kBlack},       {"feed line 2", 211, 111, kWhite},
        {"feed line 1 end", 211, 101, kBlack},
        {"best name", 21, 301, kWhite},       {"best score", 191, 301, kWhite},
        {"second row", 21, 313, kBlack},
    };
    c += Pixels(table);
    c += Say("widths") + Print(Call("string_width", {Str("AA A")}));
    c += Print(Call("string_height", {TwoLines("A", "A")}));
    c += Print(Call("string_height_ext", {Str("AA AA"), Int(15), Int(30)}));
    c += Print(Call("string_width_ext", {Str("AA AA"), Int(-1), Int(30)}));
    c += Say("info") + Print(Call("json_stringify", {Call("font_get_info", {Int(f.font)})}));
    c += Say("deleted") + Print(Call("font_delete", {Int(f.font)})) + Print(Call("font_exists", {Int(f.font)}));
    c += Print(Call("draw_get_font", {}));
    const runtest::RunResult r = f.Run(c, install);
    ExpectPixels(r.out, table);
    runtest::ExpectInOrder(r.out, {"widths\n40\n20\n25\n20\n", "deleted\n1\n0\n0\n"});
    const std::string info = After(r.out, "info");
    for (const char* part : {"\"name\": \"Block\"", "\"spriteIndex\": -1.0", "\"A\": { ", "\"shift\": 10.0",
                             "\"kerning\": [ 66.0, -1.0 ]", "\"x\": 1.0"}) {
        EXPECT_NE(info.find(part), std::string::npos) << part << " in " << info;
    }
}

// Older packages break lines at '#'; from major version 2 on it is an
// ordinary character, in measuring and in drawing alike. The fixture's font
// has no '#', which so advances by nothing.
TEST_F(TextDrawGame, HashBreaksLinesOnlyInOlderPackages)
{
    for (const uint32_t major : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "major version " << major);
        Fixture f;
        f.b.header.majorVersion = major;
        runtest::Install install;
        std::string c = Do(Call("draw_clear", {Int(0)}));
        c += Do(Call("draw_set_font", {Int(f.font)}));
        c += Do(Call("draw_text", {Int(20), Int(20), Str("A#A")}));
        // Both 'A's on the first line, none below.
        const std::vector<Expected> table = {{"same line", 31, 21, kWhite}, {"next line", 21, 31, kBlack}};
        if (major >= 2) c += Pixels(table);
        c += Say("sizes") + Print(Call("string_width", {Str("A#A")})) + Print(Call("string_height", {Str("A#A")}));
        const runtest::RunResult r = f.Run(c, install);
        if (major >= 2) ExpectPixels(r.out, table);
        runtest::ExpectInOrder(r.out, {major >= 2 ? "sizes\n20\n10\n" : "sizes\n10\n20\n"});
    }
}

TEST_F(TextDrawGame, ScalesTurnsAndColoursLinesAndTheBuiltInFontDraws)
{
    Fixture f;
    runtest::Install install;
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_set_font", {Int(f.font)}));
    // Red on the left, blue on the right.
    c += Do(Call("draw_text_colour", {Int(20), Int(20), Str("AAAA"), Int(kRed), Int(0xFF0000), Int(0xFF0000),
                                      Int(kRed), Int(1)}));
    c += Pixel("gradient left", 21, 25) + Pixel("gradient right", 56, 25);
    // Twice the size; and turned by 90 degrees, reading upwards from (400, 200).
    c += Do(Call("draw_text_transformed", {Int(300), Int(100), Str("A"), Int(2), Int(2), Int(0)}));
    c += Do(Call("draw_text_transformed", {Int(400), Int(200), Str("A"), Int(1), Int(1), Int(90)}));
    const std::vector<Expected> table = {
        {"scaled in", 301, 101, kWhite},  {"scaled far corner", 315, 119, kWhite},
        {"scaled right", 316, 101, kBlack}, {"scaled below", 301, 120, kBlack},
        {"turned in", 404, 195, kWhite},  {"turned first row", 409, 199, kWhite},
        {"turned below", 404, 201, kBlack}, {"turned above", 404, 190, kBlack},
    };
    c += Pixels(table);
    c += Say("uvs") + Print(Call("json_stringify", {Call("font_get_uvs", {Int(f.font)})}));
    // The built-in font: the middle bar of its 'A' at rows 7 to 9.
    c += Do(Call("draw_set_font", {Int(-1)}));
    c += Do(Call("draw_text", {Int(100), Int(100), Str("A")}));
    c += Pixel("builtin bar", 105, 108) + Pixel("builtin above", 105, 96);
    c += Say("font") + Print(Call("draw_get_font", {}));
    const runtest::RunResult r = f.Run(c, install);
    const long long left = PixelOf(r.out, "gradient left"), right = PixelOf(r.out, "gradient right");
    EXPECT_GT(left & 0xFF, 0xE0) << r.out;
    EXPECT_LT(left >> 16, 0x20) << r.out;
    EXPECT_GT(right >> 16, 0xE0) << r.out;
    EXPECT_LT(right & 0xFF, 0x20) << r.out;
    EXPECT_EQ(PixelOf(r.out, "builtin bar"), kWhite) << r.out;
    EXPECT_EQ(PixelOf(r.out, "builtin above"), kBlack) << r.out;
    EXPECT_EQ(After(r.out, "font"), "-1");
    ExpectPixels(r.out, table);
    EXPECT_EQ(After(r.out, "uvs"), "[ 0.0, 0.0, 1.0, 1.0 ]");
}

TEST_F(TextDrawGame, SpriteFontsDrawFramesAndAdvanceOverSpaces)
{
    Fixture f;
    runtest::Install install;
    std::string c = Do(Call("draw_clear", {Int(0)}));
    // '0' is the red frame, '1' the green one; fixed width 4 + 1.
    c += runtest::Set("fnt", Call("font_add_sprite", {Int(f.digits), Int('0'), Int(0), Int(1)}));
    c += Say("sprite font") + Print(runtest::Var("fnt"));
    c += Print(Call("font_get_first", {runtest::Var("fnt")})) + Print(Call("font_get_last", {runtest::Var("fnt")}));
    c += Do(Call("draw_set_font", {runtest::Var("fnt")}));
    c += Do(Call("draw_text", {Int(50), Int(50), Str("01 0")}));
    c += Print(Call("string_width", {Str("01 0")}));
    const std::vector<Expected> table = {
        {"zero", 51, 51, kRed},   {"one", 56, 51, kGreen}, {"space", 61, 51, kBlack},
        {"zero again", 66, 51, kRed}, {"past", 70, 51, kBlack},
    };
    c += Pixels(table);
    // From a string, proportional; a missing sprite is an error.
    c += Print(Call("font_add_sprite_ext", {Int(f.digits), Str("xy"), Int(1), Int(0)}));
    c += Do(Call("font_add_sprite", {Int(99), Int(48), Int(0), Int(0)}));
    const runtest::RunResult r = f.Run(c, install);
    ExpectPixels(r.out, table);
    // Texture loading may log between the lines.
    runtest::ExpectInOrder(r.out, {"sprite font\n1\n32\n35\n", "\n20\n", "px past\n0\n2\n",
                                   "Trying to create font from non-existing sprite."});
}

// Separations of any size measure and place lines in full, never wrapped
// round 32 bits; a sprite font's advance, kept in 16, stops at its limits.
TEST_F(TextDrawGame, SeparationsOfAnySizeNeitherWrapNorOverflow)
{
    Fixture f;
    runtest::Install install;
    // Heights less 2^31 - 1: the line (10) and one separation.
    auto height = [](long long sep) {
        return Print(Call("string_height_ext", {TwoLines("A", "A"), Int(sep), Int(-1)}) + "push.d 2147483647\nsub.d.v\n");
    };
    std::string c = Do(Call("draw_clear", {Int(0)})) + Do(Call("draw_set_font", {Int(f.font)}));
    c += Say("heights") + height(2147483637) + height(2147483638) + height(2147483647);
    // Bottom-aligned, two lines 2^31 - 1 apart end far above the view.
    c += Do(Call("draw_set_valign", {Int(2)}));
    c += Do(Call("draw_text_ext", {Int(100), Int(100), TwoLines("A", "A"), Int(2147483647), Int(-1)}));
    c += Do(Call("draw_set_valign", {Int(0)}));
    const std::vector<Expected> table = {{"far above", 101, 103, kBlack}, {"far below", 101, 97, kBlack}};
    c += Pixels(table);
    // Frames 4 wide: the separation that fills 16 bits, one past it, and the
    // extremes of 32.
    c += Say("advances");
    for (long long sep : {32763LL, 32764LL, 2147483647LL, -2147483648LL}) {
        const std::string font = Call("font_add_sprite", {Int(f.digits), Int('0'), Int(0), Int(sep)});
        c += Do(Call("draw_set_font", {font})) + Print(Call("string_width", {Str("0")}));
    }
    const std::string proportional = Call("font_add_sprite_ext", {Int(f.digits), Str("0"), Int(1), Int(2147483647)});
    c += Do(Call("draw_set_font", {proportional})) + Print(Call("string_width", {Str("0")}));
    const runtest::RunResult r = f.Run(c, install);
    ExpectPixels(r.out, table);
    // The lowest advance measures as no width at all.
    runtest::ExpectInOrder(r.out, {"heights\n0\n1\n10\n", "advances\n32767\n32767\n32767\n0\n32767\n"});
}

// What FreeType itself says of a line of DejaVu Sans at size points and 96
// dpi: its width as measured (advances rounded up, no kerning), and for each
// character its pen position (with kerning), an opaque pixel of its glyph
// from the line's start and top, and the glyph's first column.
struct FaceFacts {
    int stringWidth = 0;
    std::vector<int> opaqueX, opaqueY, leftEdge;
};

FaceFacts DejaVuFacts(float size, const std::string& text)
{
    FaceFacts facts;
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return facts;
    FT_Face face;
    if (FT_New_Face(lib, kDejaVu, 0, &face) == 0) {
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64), 96, 96);
        int pen = 0;
        FT_UInt previous = 0;
        for (const char ch : text) {
            const FT_UInt gi = FT_Get_Char_Index(face, static_cast<FT_ULong>(ch));
            FT_Vector kern{};
            if (previous && FT_HAS_KERNING(face)) FT_Get_Kerning(face, previous, gi, FT_KERNING_DEFAULT, &kern);
            pen += static_cast<int>((kern.x + 63) >> 6);
            previous = gi;
            FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT);
            const FT_Pos bearingX = face->glyph->metrics.horiBearingX, bearingY = face->glyph->metrics.horiBearingY;
            const int advance = static_cast<int>((face->glyph->advance.x + 63) >> 6);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            const FT_Bitmap& bm = face->glyph->bitmap;
            const int top = static_cast<int>((face->size->metrics.ascender + 63 - bearingY) >> 6);
            const int left = pen + static_cast<int>((bearingX + 63) >> 6);
            facts.leftEdge.push_back(left);
            facts.opaqueX.push_back(-1);
            facts.opaqueY.push_back(-1);
            for (unsigned r = bm.rows / 2; r < bm.rows && facts.opaqueX.back() < 0; ++r) {
                for (unsigned col = 0; col < bm.width; ++col) {
                    if (bm.buffer[r * bm.pitch + col] == 255) {
                        facts.opaqueX.back() = left + static_cast<int>(col);
                        facts.opaqueY.back() = top + static_cast<int>(r);
                        break;
                    }
                }
            }
            facts.stringWidth += advance;
            pen += advance;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return facts;
}

// FreeType's kerning of every character of the face before `right`, as the
// "kerning" array of font_get_info prints it: [ code, amount, ... ].
std::string DejaVuKerningBefore(float size, FT_ULong right)
{
    std::string text;
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return text;
    FT_Face face;
    if (FT_New_Face(lib, kDejaVu, 0, &face) == 0) {
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64), 96, 96);
        const FT_UInt r = FT_Get_Char_Index(face, right);
        FT_UInt gi = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi)) {
            FT_Vector k{};
            if (c > 0xFFFF || c == right || FT_Get_Kerning(face, gi, r, FT_KERNING_DEFAULT, &k) || k.x == 0) continue;
            text += (text.empty() ? "[ " : ", ") + std::to_string(c) + ".0, " + std::to_string((k.x + 63) >> 6) + ".0";
        }
        if (!text.empty()) text += " ]";
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return text;
}

// A font's glyph cache lives in its texture: a texture flush keeps what it
// holds, so the glyphs cached before the flush still draw after it.
TEST_F(TextDrawGame, TrueTypeGlyphsCachedBeforeATextureFlushStillDraw)
{
    const std::vector<uint8_t> ttf = FileBytes(kDejaVu);
    if (ttf.empty()) GTEST_SKIP() << "no " << kDejaVu;
    const FaceFacts facts = DejaVuFacts(24, "H");
    ASSERT_GE(facts.opaqueX[0], 0);
    Fixture f;
    runtest::Install install;
    install.WriteAsset("dejavusans.ttf", ttf);
    std::string c = runtest::Set("tt", Call("font_add", {Str("DejaVuSans.ttf"), Int(24), Int(0), Int(0), Int(32),
                                                         Int(128)}));
    c += Do(Call("draw_set_font", {runtest::Var("tt")}));
    for (const char* when : {"before", "after"}) {
        c += Do(Call("draw_clear", {Int(0)}));
        c += Do(Call("draw_text", {Int(100), Int(100), Str("H")}));
        c += Pixel(when, 100 + facts.opaqueX[0], 100 + facts.opaqueY[0]);
        c += Do(Call("draw_texture_flush", {}));
    }
    const runtest::RunResult r = f.Run(c, install);
    EXPECT_EQ(PixelOf(r.out, "before"), kWhite) << r.out;
    EXPECT_EQ(PixelOf(r.out, "after"), kWhite) << r.out;
}

TEST_F(TextDrawGame, TrueTypeGlyphsAndWidthsMatchFreeType)
{
    const std::vector<uint8_t> ttf = FileBytes(kDejaVu);
    if (ttf.empty()) GTEST_SKIP() << "no " << kDejaVu;
    const FaceFacts facts = DejaVuFacts(24, "Hello"), cached = DejaVuFacts(24, "HIH");
    ASSERT_GE(facts.opaqueX[0], 0);
    ASSERT_GE(cached.opaqueX[1], 0);
    Fixture f;
    runtest::Install install;
    // Game file names are lower-cased on their way to the file areas.
    install.WriteAsset("fonts/dejavusans.ttf", ttf);
    install.WriteAsset("broken.ttf", std::vector<uint8_t>(400, 0x41));
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += runtest::Set("tt", Call("font_add", {Str("fonts/DejaVuSans.ttf"), Int(24), Int(0), Int(0), Int(32),
                                              Int(500)}));
    c += Say("tt") + Print(runtest::Var("tt"));
    c += Print(Call("font_get_name", {runtest::Var("tt")})) + Print(Call("font_get_last", {runtest::Var("tt")}));
    c += Do(Call("draw_set_font", {runtest::Var("tt")}));
    c += Print(Call("string_width", {Str("Hello")}));
    c += Do(Call("draw_text", {Int(100), Int(100), Str("H")}));
    c += Pixel("stem", 100 + facts.opaqueX[0], 100 + facts.opaqueY[0]);
    c += Pixel("before", 100 + facts.leftEdge[0] - 2, 100 + facts.opaqueY[0]);
    // A cache of one cell: every glyph of "HIH" reuses the cell of the one
    // before it in the same frame, and each still draws.
    c += Do(Call("draw_clear", {Int(0)}));
    f.b.DeclareBuiltin("font_texture_page_size");
    c += Int(32) + "pop.v.v builtin.$font_texture_page_size$\n";
    c += runtest::Set("one", Call("font_add", {Str("fonts/DejaVuSans.ttf"), Int(24), Int(0), Int(0), Int(32),
                                               Int(128)}));
    c += Do(Call("draw_set_font", {runtest::Var("one")}));
    c += Do(Call("draw_text", {Int(100), Int(200), Str("HIH")}));
    for (int i = 0; i < 3; ++i) {
        c += Pixel("cached " + std::to_string(i), 100 + cached.opaqueX[i], 200 + cached.opaqueY[i]);
    }
    // The kerning pairs of 'V' as the face's kerning table gives them.
    c += Say("kern V") + Print(Call("json_stringify", {Call("variable_struct_get", {
        Call("variable_struct_get", {Call("font_get_info", {runtest::Var("tt")}), Str("glyphs")}), Str("V")})}));
    // An 'O' with and without anti-aliasing: a row through it.
    const FaceFacts o = DejaVuFacts(24, "O");
    c += Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_set_font", {runtest::Var("tt")}));
    c += Do(Call("draw_text", {Int(100), Int(300), Str("O")}));
    c += Do(Call("font_add_enable_aa", {Int(0)}));
    c += runtest::Set("sharp", Call("font_add", {Str("fonts/DejaVuSans.ttf"), Int(24), Int(0), Int(0), Int(32),
                                                 Int(128)}));
    c += Do(Call("font_add_enable_aa", {Int(1)}));
    c += Do(Call("draw_set_font", {runtest::Var("sharp")}));
    c += Do(Call("draw_text", {Int(100), Int(400), Str("O")}));
    const int rowY = o.opaqueY[0] - 3;
    for (int x = o.leftEdge[0] - 1; x < o.leftEdge[0] + 24; ++x) {
        c += Pixel("smooth " + std::to_string(x), 100 + x, 300 + rowY);
        c += Pixel("sharp " + std::to_string(x), 100 + x, 400 + rowY);
    }
    // Files that are missing, damaged or outside the game's areas.
    c += Say("bad") + Print(Call("font_add", {Str("missing.ttf"), Int(12), Int(0), Int(0), Int(32), Int(128)}));
    c += Print(Call("font_add", {Str("broken.ttf"), Int(12), Int(0), Int(0), Int(32), Int(128)}));
    c += Print(Call("font_add", {Str("../../../../usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), Int(12), Int(0),
                                 Int(0), Int(32), Int(128)}));
    c += Say("after") + Print(Call("font_add", {Str("fonts/DejaVuSans.ttf"), Int(12), Int(0), Int(0), Int(32),
                                                Int(128)}));
    const runtest::RunResult r = f.Run(c, install);
    runtest::ExpectInOrder(r.out, {"tt\n1\n__newfont1\n255\n", "\n" + std::to_string(facts.stringWidth) + "\n"});
    EXPECT_EQ(PixelOf(r.out, "stem"), kWhite) << r.out;
    EXPECT_EQ(PixelOf(r.out, "before"), kBlack) << r.out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PixelOf(r.out, "cached " + std::to_string(i)), kWhite) << i << r.out;
    int greys = 0, sharpWhite = 0;
    for (int x = o.leftEdge[0] - 1; x < o.leftEdge[0] + 24; ++x) {
        const long long smooth = PixelOf(r.out, "smooth " + std::to_string(x));
        const long long sharp = PixelOf(r.out, "sharp " + std::to_string(x));
        greys += smooth != kBlack && smooth != kWhite;
        sharpWhite += sharp == kWhite;
        EXPECT_TRUE(sharp == kBlack || sharp == kWhite) << x << ": " << sharp;
    }
    EXPECT_GT(greys, 0) << r.out;
    const std::string kerning = DejaVuKerningBefore(24, 'V');
    ASSERT_FALSE(kerning.empty());
    EXPECT_NE(After(r.out, "kern V").find("\"kerning\": " + kerning), std::string::npos)
        << After(r.out, "kern V") << "\n" << kerning;
    EXPECT_GT(sharpWhite, 0) << r.out;
    runtest::ExpectInOrder(r.out, {"bad\n", "FreeType :: unable to find font file missing.ttf\n", "-1\n",
                                   "Unable to open font file broken.ttf\n", "-1\n",
                                   "FreeType :: unable to find font file ../../../../usr", "-1\n", "after\n4\n"});
}

} // namespace
