// libFuzzer target: any bytes as a TrueType file given to font_add: the face
// opened, its glyphs measured and its kerning table read, then the first
// glyphs of the face's characters (and a few outside it) rendered into the
// glyph cache and kerned, and the font deleted. Seeds: small faces written
// here, with and without a kerning table, and one whose characters share a
// kerned glyph. A crash, a hang, a leak or a read outside the file is a
// finding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "IO/Linux/FileAreas.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Out {
    std::vector<uint8_t> b;
    Out& u16(uint32_t v)
    {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Out& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
};

// A glyph of one closed contour through the points, all on the curve.
std::vector<uint8_t> Glyph(const std::vector<std::pair<int, int>>& points)
{
    Out g;
    int xMin = 9999, yMin = 9999, xMax = -9999, yMax = -9999;
    for (auto [x, y] : points) xMin = std::min(xMin, x), yMin = std::min(yMin, y), xMax = std::max(xMax, x), yMax = std::max(yMax, y);
    g.u16(1).u16(xMin & 0xFFFF).u16(yMin & 0xFFFF).u16(xMax & 0xFFFF).u16(yMax & 0xFFFF);
    g.u16(static_cast<uint32_t>(points.size() - 1)).u16(0);
    for (size_t i = 0; i < points.size(); ++i) g.b.push_back(1);
    int last = 0;
    for (auto [x, y] : points) g.u16((x - last) & 0xFFFF), last = x;
    last = 0;
    for (auto [x, y] : points) g.u16((y - last) & 0xFFFF), last = y;
    if (g.b.size() % 2) g.b.push_back(0);
    return g.b;
}

// A face of three glyphs (none, a square for 'A', a triangle for 'B') with
// a kerning pair for "AB" when kern is set; shared > 0 maps that many
// characters from 0x20 on to the square instead (a many-to-one map), which
// then kerns after itself.
std::vector<uint8_t> Face(bool kern, uint32_t shared = 0)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
    const std::vector<uint8_t> square = Glyph({{50, 0}, {550, 0}, {550, 700}, {50, 700}});
    const std::vector<uint8_t> triangle = Glyph({{50, 0}, {550, 0}, {300, 700}});
    Out cmap;
    if (shared) {
        cmap.u16(0).u16(1).u16(3).u16(10).u32(12);
        cmap.u16(13).u16(0).u32(28).u32(0).u32(1).u32(0x20).u32(0x20 + shared - 1).u32(1);
    } else {
        cmap.u16(0).u16(1).u16(3).u16(1).u32(12);
        cmap.u16(4).u16(32).u16(0).u16(4).u16(4).u16(1).u16(0);
        cmap.u16(0x42).u16(0xFFFF).u16(0).u16(0x41).u16(0xFFFF).u16(0x10000 - 64).u16(1).u16(0).u16(0);
    }
    tables.push_back({"cmap", cmap.b});
    std::vector<uint8_t> glyf = square;
    glyf.insert(glyf.end(), triangle.begin(), triangle.end());
    tables.push_back({"glyf", glyf});
    Out head;
    head.u32(0x10000).u32(0x10000).u32(0).u32(0x5F0F3CF5).u16(0x000B).u16(1000).u32(0).u32(0).u32(0).u32(0);
    head.u16(0).u16(0).u16(600).u16(700).u16(0).u16(8).u16(2).u16(0).u16(0);
    tables.push_back({"head", head.b});
    Out hhea;
    hhea.u32(0x10000).u16(800).u16(0x10000 - 200).u16(0).u16(600).u16(0).u16(0).u16(600).u16(1).u16(0).u16(0);
    hhea.u16(0).u16(0).u16(0).u16(0).u16(0).u16(3);
    tables.push_back({"hhea", hhea.b});
    Out hmtx;
    hmtx.u16(500).u16(0).u16(600).u16(50).u16(600).u16(50);
    tables.push_back({"hmtx", hmtx.b});
    if (kern) {
        Out k;
        k.u16(0).u16(1).u16(0).u16(20).u16(1).u16(1).u16(6).u16(0).u16(0).u16(1).u16(shared ? 1 : 2).u16(0x10000 - 400);
        tables.push_back({"kern", k.b});
    }
    Out loca;
    loca.u16(0).u16(0).u16(static_cast<uint32_t>(square.size() / 2)).u16(static_cast<uint32_t>(glyf.size() / 2));
    tables.push_back({"loca", loca.b});
    Out maxp;
    maxp.u32(0x10000).u16(3).u16(4).u16(1).u16(0).u16(0).u16(2);
    for (int i = 0; i < 8; ++i) maxp.u16(0);
    tables.push_back({"maxp", maxp.b});

    Out file;
    const auto n = static_cast<uint32_t>(tables.size());
    file.u32(0x10000).u16(n).u16(128).u16(3).u16(n * 16 - 128);
    uint32_t at = 12 + 16 * n;
    std::vector<uint8_t> body;
    for (const auto& [tag, data] : tables) {
        uint32_t sum = 0;
        for (size_t i = 0; i < data.size(); i += 4) {
            uint32_t w = 0;
            for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < data.size() ? data[i + k] : 0);
            sum += w;
        }
        file.b.insert(file.b.end(), tag.begin(), tag.end());
        file.u32(sum).u32(at).u32(static_cast<uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        while (body.size() % 4) body.push_back(0);
        at = 12 + 16 * n + static_cast<uint32_t>(body.size());
    }
    file.b.insert(file.b.end(), body.begin(), body.end());
    return file.b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    fuzz::WriteSeed("face-kerned.ttf", Face(true));
    fuzz::WriteSeed("face-plain.ttf", Face(false));
    fuzz::WriteSeed("face-shared-glyph.ttf", Face(true, 100));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteSaveFile("fuzz.ttf", data, static_cast<int64_t>(size))) abort();
    // The point size and the character range vary with the input's length.
    const float sizes[] = {12, 7.5f, 48};
    const int32_t font = FontAdd("fuzz.ttf", size & 1, size & 2, 32, size & 4 ? 127 : 300, sizes[size % 3]);
    if (font < 0) return 0;
    CFontQV* f = FontData(font);
    if (!f) abort();
    const char32_t text[] = {'A', 'B', 'A', ' ', 0x263A, 'V', 0};
    char32_t previous = 0;
    for (const char32_t* c = text; *c; ++c) {
        if (const FontGlyph* g = f->GetGlyph(*c)) (void)CFontQV::Kerning(g, previous);
        previous = *c;
    }
    // The first glyphs the face gave, rendered into the cache.
    for (size_t i = 0; i < f->glyphs.size() && i < 64; ++i) (void)f->GetGlyph(f->glyphs[i]->character);
    (void)f->TextWidth(text);
    FontDelete(font);
    return 0;
}
