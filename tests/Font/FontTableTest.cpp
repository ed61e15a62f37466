// Font records as the package gives them in both record layouts; damaged
// records refused as load errors naming the chunk; the table's lookups,
// glyph lookup with its fallback, and measuring.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/ValueLayerFixture.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Function/Resource_Builtins.h"
#include "Graphics/Graphics_Texture.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::ChunkData;
using pkgtest::Get;
using pkgtest::Put;
using toolkit::PackageBuilder;

class FontTable : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Font_InstallServices();
    }
    void TearDown() override
    {
        FontInit();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    bool Load(std::vector<uint8_t> package, std::string* log = nullptr)
    {
        bytes = std::move(package);
        return runtest::LoadAndPrepare(bytes, log);
    }

    // Slot 0 "fnt_Main" (glyphs A, B with a kerning pair, on a 64 x 32 entry,
    // x scale 1.5), slot 1 empty, slot 2 "fnt_box" whose only glyph is the
    // fallback rectangle.
    std::vector<uint8_t> Package(uint8_t bytecodeVersion, float size = 14.0f)
    {
        b = PackageBuilder();
        b.header.bytecodeVersion = bytecodeVersion;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        PackageBuilder::TexturePageDef e;
        e.sourceWidth = 64;
        e.sourceHeight = 32;
        b.AddTexturePage(e);
        PackageBuilder::FontDef a;
        a.name = "fnt_Main";
        a.faceName = "Sans";
        a.size = size;
        a.bold = true;
        a.first = 127;
        a.antiAlias = 3;
        a.last = 200;
        a.page = 0;
        a.xScale = 1.5f;
        a.yScale = 2.0f;
        a.ascenderOffset = 4;
        a.glyphs = {{65, 1, 2, 8, 10, 5, 0, {}}, {66, 10, 2, 9, 13, 6, 1, {{65, -1}, {70, 2}}}};
        b.AddFont(a);
        b.AddEmptyFontSlot();
        PackageBuilder::FontDef box;
        box.name = "fnt_box";
        box.italic = true;
        box.glyphs = {{static_cast<uint16_t>(kFallbackGlyph), 0, 0, 4, 4, 7, 0, {}}};
        b.AddFont(box);
        std::vector<uint8_t> p = b.Build();
        EXPECT_FALSE(p.empty()) << b.error();
        return p;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(FontTable, ReadsBothRecordLayoutsIntoTheTable)
{
    for (const uint8_t version : {16, 17}) {
        SCOPED_TRACE(testing::Message() << "byte-code version " << int(version));
        std::string log;
        ASSERT_TRUE(Load(Package(version), &log)) << log;
        ASSERT_EQ(FontCount(), 3);
        EXPECT_EQ(FontCountUsed(), 2);
        const CFontQV* f = FontData(0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->faceName, "Sans");
        EXPECT_EQ(f->size, 14.0f);
        EXPECT_TRUE(f->bold);
        EXPECT_FALSE(f->italic);
        // Range word: first 127, character set 0 (left as it was), level 3 - 1.
        EXPECT_EQ(f->first, 127);
        EXPECT_EQ(f->charset, 0);
        EXPECT_EQ(f->antiAlias, 2);
        EXPECT_EQ(f->last, 200);
        EXPECT_EQ(f->xScale, 1.5f);
        EXPECT_EQ(f->ascenderOffset, version > 16 ? 4 : 0);
        ASSERT_NE(f->PageEntry(), nullptr);
        EXPECT_EQ(f->textureWidth, 64);
        EXPECT_EQ(f->textureHeight, 32);
        EXPECT_EQ(f->lineHeight, 13);
        EXPECT_EQ(f->TextHeight(), 26);
        const FontGlyph* g = f->GetGlyph(U'B');
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->x, 10);
        EXPECT_EQ(g->offset, 1);
        EXPECT_EQ(g->kerningCount, 2);

        EXPECT_EQ(FontData(1), nullptr);
        EXPECT_FALSE(FontExists(1));
        EXPECT_FALSE(FontExists(3));
        EXPECT_FALSE(FontExists(-1));
        EXPECT_TRUE(FontExists(2));
        EXPECT_EQ(FontData(2)->PageEntry(), nullptr);
        EXPECT_EQ(FontData(2)->textureWidth, 0);
        EXPECT_STREQ(FontName(0), "fnt_Main");
        EXPECT_STREQ(FontName(1), "<undefined>");
        EXPECT_STREQ(FontName(7), "<undefined>");
        EXPECT_EQ(FontFind("fnt_Main"), 0);
        EXPECT_EQ(FontFind("fnt_main"), -1);
        EXPECT_EQ(FontFind(""), -1);  // the empty slot's name
        EXPECT_EQ(FontFind("fnt_box"), 2);
        FontInit();
        RunnerFreeGameData();
    }
}

TEST_F(FontTable, SizeWordIsAnIntegerOrANegatedFloatAbove16)
{
    std::string log;
    ASSERT_TRUE(Load(Package(17, 12.5f), &log)) << log;
    EXPECT_EQ(FontData(0)->size, 12.5f);
    FontInit();
    RunnerFreeGameData();
    ASSERT_TRUE(Load(Package(17, 14.0f), &log)) << log;
    EXPECT_EQ(FontData(0)->size, 14.0f);
}

TEST_F(FontTable, MissingCharactersFallBackToTheRectangleGlyphWhenThereIsOne)
{
    ASSERT_TRUE(Load(Package(17)));
    const CFontQV* plain = FontData(0);
    const CFontQV* box = FontData(2);
    EXPECT_EQ(plain->GetGlyph(U'Z'), nullptr);
    EXPECT_EQ(plain->GetGlyph(kFallbackGlyph), nullptr);
    EXPECT_EQ(plain->GetCharShift(U'Z'), 0);
    for (const char32_t code : {U'A', U'Z', char32_t(0x1F600), char32_t(0x10041)}) {
        const FontGlyph* g = box->GetGlyph(code);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->character, kFallbackGlyph);
    }
    // A code above 0xFFFF never matches the glyph of its low 16 bits.
    EXPECT_EQ(plain->GetGlyph(char32_t(0x10041)), nullptr);
}

TEST_F(FontTable, TextWidthTruncatesAfterEveryScaledShift)
{
    ASSERT_TRUE(Load(Package(17)));
    const CFontQV* f = FontData(0);
    // 5 x 1.5 = 7.5 -> 7, then 7 + 6 x 1.5 = 16; unknown characters add 0.
    const char32_t ab[] = {U'A', U'B', 0};
    const char32_t aZb[] = {U'A', U'Z', U'B', 0};
    const char32_t none[] = {0};
    EXPECT_EQ(f->TextWidth(ab), 16);
    EXPECT_EQ(f->TextWidth(aZb), 16);
    EXPECT_EQ(f->TextWidth(none), 0);
    EXPECT_EQ(f->TextWidth(nullptr), 0);
    // No kerning in measuring: B after A is not narrowed by the pair.
    const char32_t ba[] = {U'B', U'A', 0};
    EXPECT_EQ(f->TextWidth(ba), 16);
}

TEST_F(FontTable, DamagedRecordsAreLoadErrorsNamingTheChunk)
{
    // Record words (version 17): 7 page entry, 11 glyph count, 12.. glyph offsets.
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&, uint32_t chunk, uint32_t record)> apply;
    };
    const Damage damages[] = {
        {"slot count larger than the chunk", [](auto& p, uint32_t c, uint32_t) { Put(p, c, 0x40000000u); }},
        {"record offset past the end", [](auto& p, uint32_t c, uint32_t) { Put(p, c + 4, static_cast<uint32_t>(p.size()) - 8); }},
        {"face name outside", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4, 0xFFFFFF00u); }},
        {"page entry outside", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 7, static_cast<uint32_t>(p.size()) - 10); }},
        {"glyph count past the end", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 11, 0x3FFFFFFFu); }},
        {"huge glyph count", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 11, 0xFFFFFFF0u); }},
        {"glyph offset outside", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 12, static_cast<uint32_t>(p.size()) - 6); }},
        {"kerning pairs past the end", [](auto& p, uint32_t, uint32_t r) {
             const uint32_t g = Get(p, r + 4 * 13);
             Put(p, g + 12, (Get(p, g + 12) & 0xFFFFu) | 0x7FFF0000u);
         }},
        {"negative kerning count", [](auto& p, uint32_t, uint32_t r) {
             const uint32_t g = Get(p, r + 4 * 13);
             Put(p, g + 12, (Get(p, g + 12) & 0xFFFFu) | 0xFFFF0000u);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> p = Package(17);
        const uint32_t chunk = static_cast<uint32_t>(ChunkData(p, "FONT"));
        d.apply(p, chunk, Get(p, chunk + 4));
        std::string log;
        EXPECT_FALSE(Load(p, &log));
        EXPECT_NE(log.find("Error: chunk FONT"), std::string::npos) << log;
        FontInit();
        RunnerFreeGameData();
    }
}

// Glyph B's kerning pairs (4 bytes each after its 16-byte record) may end
// exactly at the end of the package; one pair more is refused.
TEST_F(FontTable, KerningPairsMayEndExactlyAtThePackageEnd)
{
    std::vector<uint8_t> base = Package(17);
    const uint32_t chunk = static_cast<uint32_t>(ChunkData(base, "FONT"));
    const uint32_t glyph = Get(base, Get(base, chunk + 4) + 4 * 13);
    // The last chunk grows by the bytes that make the room a whole number of pairs.
    pkgtest::GrowLastChunk(base, static_cast<uint32_t>((4 - (base.size() - glyph - 16) % 4) % 4));
    const uint64_t room = base.size() - (glyph + 16ull);
    ASSERT_EQ(room % 4, 0u);
    const uint32_t fits = static_cast<uint32_t>(room / 4);
    ASSERT_LT(fits, 0x7FFFu);
    for (const uint32_t count : {fits, fits + 1}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> p = base;
        Put(p, glyph + 12, (Get(p, glyph + 12) & 0xFFFFu) | (count << 16));
        std::string log;
        EXPECT_EQ(Load(p, &log), count == fits) << log;
        EXPECT_EQ(log.find("font kerning pairs") != std::string::npos, count > fits) << log;
        FontInit();
        RunnerFreeGameData();
    }
}

TEST_F(FontTable, QueryBuiltinsAnswerForFontsAndTheirDefaultsForNone)
{
    ASSERT_TRUE(Load(Package(17, 12.5f)));
    FreeBuiltins();
    RegisterResourceFunctions();
    auto call = [](const char* name, std::initializer_list<RValue> args) {
        const int32_t id = FindBuiltinIndex(name);
        EXPECT_GE(id, 0) << name;
        return valuetest::CallBuiltin(g_BuiltinFunctions[id].function, args);
    };
    struct Row {
        const char* name;
        double ofFont0, ofEmptySlot;
    };
    for (const Row& r : {Row{"font_exists", 1, 0}, Row{"font_get_size", 12.5, 0}, Row{"font_get_bold", 1, 0},
                         Row{"font_get_italic", 0, 0}, Row{"font_get_first", 127, -1}, Row{"font_get_last", 200, -1}}) {
        EXPECT_EQ(call(r.name, {valuetest::Real(0)}).val, r.ofFont0) << r.name;
        EXPECT_EQ(call(r.name, {valuetest::Real(1)}).val, r.ofEmptySlot) << r.name;
    }
    EXPECT_EQ(call("font_get_italic", {valuetest::Real(2)}).val, 1);
    auto text = [&](const char* name, int32_t index, const char* expected) {
        RValue v = call(name, {valuetest::Real(index)});
        EXPECT_STREQ(valuetest::Text(v), expected) << name;
        FreeValue(&v);
    };
    text("font_get_name", 2, "fnt_box");
    text("font_name", 1, "<undefined>");
    text("font_get_fontname", 0, "Sans");
    text("font_get_fontname", 9, "");

    EXPECT_EQ(call("font_add_get_enable_aa", {}).val, 1);
    call("font_add_enable_aa", {valuetest::Real(0)});
    EXPECT_EQ(call("font_add_get_enable_aa", {}).val, 0);
    FontSetAddAntiAlias(true);

    // Deleting leaves the slot empty without moving the others.
    EXPECT_EQ(call("font_delete", {valuetest::Real(0)}).val, 1);
    EXPECT_FALSE(FontExists(0));
    EXPECT_EQ(FontCount(), 3);
    EXPECT_EQ(FontFind("fnt_box"), 2);
    FreeBuiltins();
}

// A TrueType face of two glyphs whose character map gives every one of n
// characters from 0x20 on the same glyph 1, and whose kerning table kerns
// glyph 1 after itself (a few hundred bytes whatever n is).
std::vector<uint8_t> OneGlyphFace(uint32_t n)
{
    std::string out;
    auto u16 = [](std::string& s, uint32_t v) { s += char(v >> 8), s += char(v & 0xFF); };
    auto u32 = [&](std::string& s, uint32_t v) { u16(s, v >> 16), u16(s, v & 0xFFFF); };
    std::string glyf;  // glyph 1: a square, one contour of four points on the curve
    for (uint32_t v : {1u, 0u, 0u, 500u, 700u, 3u, 0u}) u16(glyf, v);
    glyf += std::string(4, '\1');
    for (uint32_t v : {0u, 500u, 0u, 0x10000u - 500u, 0u, 0u, 700u, 0u}) u16(glyf, v);
    std::string cmap;  // format 13: one group, many characters to one glyph
    for (uint32_t v : {0u, 1u, 3u, 10u}) u16(cmap, v);
    u32(cmap, 12);
    u16(cmap, 13), u16(cmap, 0), u32(cmap, 28), u32(cmap, 0), u32(cmap, 1);
    u32(cmap, 0x20), u32(cmap, 0x20 + n - 1), u32(cmap, 1);
    std::string head;
    u32(head, 0x10000), u32(head, 0x10000), u32(head, 0), u32(head, 0x5F0F3CF5), u16(head, 0xB), u16(head, 1000);
    head += std::string(16, '\0');
    for (uint32_t v : {0u, 0u, 500u, 700u, 0u, 8u, 2u, 0u, 0u}) u16(head, v);
    std::string hhea;
    u32(hhea, 0x10000);
    for (uint32_t v : {800u, 0x10000u - 200u, 0u, 600u, 0u, 0u, 600u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u}) u16(hhea, v);
    std::string hmtx;
    for (uint32_t v : {500u, 0u, 600u, 0u}) u16(hmtx, v);
    std::string kern;
    for (uint32_t v : {0u, 1u, 0u, 20u, 1u, 1u, 6u, 0u, 0u, 1u, 1u, 0x10000u - 400u}) u16(kern, v);
    std::string loca;
    for (uint32_t v : {0u, 0u, uint32_t(glyf.size() / 2)}) u16(loca, v);
    std::string maxp;
    u32(maxp, 0x10000);
    for (uint32_t v : {2u, 4u, 1u, 0u, 0u, 2u}) u16(maxp, v);
    maxp += std::string(16, '\0');
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
        {"hmtx", hmtx}, {"kern", kern}, {"loca", loca}, {"maxp", maxp}};
    u32(out, 0x10000), u16(out, 8), u16(out, 128), u16(out, 3), u16(out, 0);
    std::string body;
    for (const auto& [tag, data] : tables) {
        out += tag;
        u32(out, 0), u32(out, static_cast<uint32_t>(12 + 16 * tables.size() + body.size()));
        u32(out, static_cast<uint32_t>(data.size()));
        body += data;
        while (body.size() % 4) body += '\0';
    }
    out += body;
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Pairs by character multiply when characters share a glyph: the face still
// loads with its kerning, gathered only up to a bound (before, 4,000
// characters gave 16 million pairs, and 65,000 more than memory holds).
TEST_F(FontTable, TrueTypeKerningOfCharactersSharingAGlyphIsBounded)
{
    ScratchDir dir;
    const std::vector<uint8_t> face = OneGlyphFace(4000);
    dir.Put("assets/shared.ttf", std::string(face.begin(), face.end()));
    CwdGuard cwd(dir.Path());
    const int32_t font = FontAdd("shared.ttf", false, false, 32, 127, 12);
    ASSERT_GE(font, 0);
    const CFontQV* f = FontData(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphs.size(), 4001u);  // the space and every character of the map
    size_t pairs = 0;
    for (const FontGlyph* g : f->glyphs) pairs += static_cast<size_t>(g->kerningCount);
    EXPECT_GT(pairs, 0u);
    EXPECT_LE(pairs, size_t{1} << 17);
    EXPECT_TRUE(FontDelete(font));
}

// A map whose one group runs to the top of the 32-bit codes is walked only
// to the end of Unicode: the font loads with every character up to 0xFFFF.
TEST_F(FontTable, TrueTypeMapClaimingEveryCodeEndsWithUnicode)
{
    ScratchDir dir;
    const std::vector<uint8_t> face = OneGlyphFace(0xFFFFFFFFu - 0x20u + 1u);
    dir.Put("assets/wide.ttf", std::string(face.begin(), face.end()));
    CwdGuard cwd(dir.Path());
    const int32_t font = FontAdd("wide.ttf", false, false, 32, 127, 12);
    ASSERT_GE(font, 0);
    const CFontQV* f = FontData(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphs.size(), size_t{0x10000 - 0x20 + 1});  // the space and 0x20..0xFFFF
    EXPECT_TRUE(FontDelete(font));
}

} // namespace
