// The font record: glyph records sorted by character (used in place from the
// package, or owned), the image they are cut from, and the metrics that text
// layout measures with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class PackageView;
struct TPageEntry;

// One glyph, followed by kerningCount {preceding code, amount} pairs sorted by
// the preceding code. The same layout in the package and in memory.
#pragma pack(push, 1)
struct FontGlyph {
    uint16_t character;
    int16_t x, y;       // cell in the font image; -1, -1: not in a glyph cache
    int16_t w, h;       // cell size (sprite fonts: w is the frame)
    int16_t shift;      // horizontal advance
    int16_t offset;     // pen position to the cell's left edge
    int16_t kerningCount;
};
#pragma pack(pop)
static_assert(sizeof(FontGlyph) == 16, "the package's glyph record size");

// Missing characters fall back to this one (a white vertical rectangle).
constexpr char32_t kFallbackGlyph = 9647;

class CFontQV {
public:
    CFontQV() { Reset(); }
    virtual ~CFontQV() { Reset(); }
    CFontQV(const CFontQV&) = delete;
    CFontQV& operator=(const CFontQV&) = delete;

    // Fills the font from the FONT record at offset; the glyph records stay
    // in the package. Damage is a load error naming the chunk.
    void LoadFromChunk(const PackageView& view, uint32_t offset, int32_t bytecodeVersion);

    // The glyph of code, else the fallback glyph, else null.
    const FontGlyph* GetGlyph(char32_t code) const;
    int32_t GetCharShift(char32_t code) const;
    // Width of one line of codes ending in 0; kerning is not applied.
    int32_t TextWidth(const char32_t* text) const;
    int32_t TextHeight() const { return static_cast<int32_t>(static_cast<float>(lineHeight) * yScale); }
    // Where the image lies: the page entry when there is one, else textureId.
    const TPageEntry* PageEntry() const { return pageEntry; }
    int32_t TextureId() const { return textureId; }

    std::string faceName;
    const TPageEntry* pageEntry = nullptr;
    std::vector<const FontGlyph*> glyphs;  // ascending by character
    float size = 12.0f;
    int32_t ascenderOffset = 0;
    int32_t charset = 0;
    int32_t antiAlias = 0;
    int32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t lineHeight = 0;
    int32_t textureId = -1;
    float xScale = 1.0f, yScale = 1.0f;
    float texelInset = 0.0f;
    bool bold = false, italic = false;
    bool valid = true;

private:
    void Reset();
    const FontGlyph* Find(char32_t code) const;
};
