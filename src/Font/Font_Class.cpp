// Font records: the reset state, the FONT record reader, glyph lookup with
// its fallback, and measuring one line.
#include "Font/Font_Class.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_Texture.h"

void CFontQV::Reset()
{
    faceName.clear();
    pageEntry = nullptr;
    glyphs.clear();
    size = 12.0f;
    ascenderOffset = 0;
    xScale = yScale = 1.0f;
    texelInset = 0.0f;
    first = 32;
    last = 128;
    bold = italic = false;
    valid = true;
    spriteIndex = -1;
    lineHeight = 0;
    if (textureId >= 0) FreeTexture(textureId);
    textureId = -1;
}

void CFontQV::LoadFromChunk(const PackageView& view, uint32_t offset, int32_t bytecodeVersion)
{
    Reset();
    const bool extended = bytecodeVersion > 16;
    view.Check(offset, extended ? 48 : 44, "font record");
    const char* face = view.Text(view.U32(offset + 4ull));
    faceName = face ? face : "";
    const uint32_t sizeWord = view.U32(offset + 8ull);
    if (extended && static_cast<int32_t>(sizeWord) < 0) {
        // A float with its sign bit set marks a fractional size.
        float f;
        const uint32_t magnitude = sizeWord & 0x7FFFFFFFu;
        memcpy(&f, &magnitude, sizeof f);
        size = f;
    } else {
        size = static_cast<float>(static_cast<int32_t>(sizeWord));
    }
    bold = view.U32(offset + 12ull) != 0;
    italic = view.U32(offset + 16ull) != 0;
    const uint32_t range = view.U32(offset + 20ull);
    first = static_cast<int32_t>(range & 0xFFFF);
    if ((range >> 16) & 0xFF) charset = static_cast<int32_t>((range >> 16) & 0xFF);
    if (range >> 24) antiAlias = static_cast<int32_t>(range >> 24) - 1;
    last = static_cast<int32_t>(view.U32(offset + 24ull));
    const uint32_t entry = view.U32(offset + 28ull);
    if (entry != 0) {
        view.Check(entry, sizeof(TPageEntry), "font page entry");
        pageEntry = reinterpret_cast<const TPageEntry*>(view.Data() + entry);
        textureWidth = pageEntry->sourceWidth;
        textureHeight = pageEntry->sourceHeight;
    }
    xScale = view.F32(offset + 32ull);
    yScale = view.F32(offset + 36ull);
    uint64_t at = offset + 40ull;
    if (extended) {
        ascenderOffset = view.I32(at);
        at += 4;
    }
    const uint32_t count = view.U32(at);
    at += 4;
    view.CheckArray(at, count, 4, "font glyph table");
    glyphs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = view.U32(at + 4ull * i);
        view.Check(g, sizeof(FontGlyph), "font glyph");
        const auto* glyph = reinterpret_cast<const FontGlyph*>(view.Data() + g);
        if (glyph->kerningCount < 0) ThrowPackageError("chunk %s: glyph at offset %u has a negative kerning count", view.Chunk(), g);
        view.Check(g + 16ull, 4ull * static_cast<uint64_t>(glyph->kerningCount), "font kerning pairs");
        glyphs.push_back(glyph);
        lineHeight = std::max<int32_t>(lineHeight, glyph->h);
    }
}

const FontGlyph* CFontQV::Find(char32_t code) const
{
    if (code > 0xFFFF) return nullptr;
    const auto it = std::lower_bound(glyphs.begin(), glyphs.end(), code,
                                     [](const FontGlyph* g, char32_t c) { return g->character < c; });
    return it != glyphs.end() && (*it)->character == code ? *it : nullptr;
}

const FontGlyph* CFontQV::GetGlyph(char32_t code) const
{
    if (const FontGlyph* g = Find(code)) return g;
    return code == kFallbackGlyph ? nullptr : Find(kFallbackGlyph);
}

int32_t CFontQV::GetCharShift(char32_t code) const
{
    const FontGlyph* g = GetGlyph(code);
    return g ? g->shift : 0;
}

int32_t CFontQV::TextWidth(const char32_t* text) const
{
    if (!text) return 0;
    int32_t width = 0;
    for (; *text; ++text) {
        width = static_cast<int32_t>(static_cast<float>(width) + static_cast<float>(GetCharShift(*text)) * xScale);
    }
    return width;
}
