// The font record: glyph records sorted by character (used in place from the
// package, or owned), the image they are cut from, and the metrics that text
// layout measures with.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/Graphics_Texture.h"

class PackageView;
struct TrueTypeFace;
struct TrueTypeFaceDeleter {
    void operator()(TrueTypeFace* face) const;
};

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
    // A font whose glyphs are the frames of a sprite, one per character of
    // the UTF-8 text; not valid when the sprite or its first frame is missing.
    void LoadFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation);
    // The built-in font: 4 bytes (x, y, w, h) per character first..last over
    // a 256 x 128 image on texture (which the font does not own).
    void LoadFromGlyphTable(const uint8_t* table, int32_t firstChar, int32_t lastChar, int32_t texture);
    // A TrueType font from a file of the game's file areas (Font_TrueType.cpp);
    // logs the reason and clears valid when it cannot be loaded.
    void LoadTrueType(const char* fileName, bool isBold, bool isItalic, int32_t firstChar, int32_t lastChar,
                      float pointSize);

    // The glyph of code, else the fallback glyph, else null. A TrueType glyph
    // is rendered into the glyph cache when it is not there.
    const FontGlyph* GetGlyph(char32_t code) const;
    // The kerning amount when previous precedes glyph; 0 when there is none.
    static int32_t Kerning(const FontGlyph* glyph, char32_t previous);
    int32_t GetCharShift(char32_t code) const;
    // Width of one line of codes ending in 0; kerning is not applied.
    int32_t TextWidth(const char32_t* text) const;
    int32_t TextHeight() const { return static_cast<int32_t>(static_cast<float>(lineHeight) * yScale); }
    // Where the image lies: the page entry when there is one, else textureId.
    const TPageEntry* PageEntry() const { return pageEntry; }
    int32_t TextureId() const { return textureId; }
    bool IsSpriteFont() const { return spriteIndex >= 0; }

    // One line of codes ending in 0 (Font_Draw.cpp). Colours 0xBBGGRR, alpha
    // 0..1, angles in degrees; the four colours are those of the line's
    // top-left, top-right, bottom-right and bottom-left corners.
    void Draw(const char32_t* text, uint32_t colour, float x, float y, float alpha) const;
    void DrawTransformed(const char32_t* text, uint32_t colour, float x, float y, float sx, float sy, float angle,
                         float alpha) const;
    void DrawColour(const char32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                    float alpha) const;
    void DrawTransformedColour(const char32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                               float y, float sx, float sy, float angle, float alpha) const;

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

    // Glyph records the font owns (sprite, built-in and TrueType fonts);
    // each record's kerning pairs follow it in its block.
    std::vector<std::unique_ptr<uint8_t[]>> ownedGlyphs;
    // TrueType only: the face, its file bytes and the glyph cache.
    std::unique_ptr<TrueTypeFace, TrueTypeFaceDeleter> trueType;
    // The page entry of the built-in font, made up over its whole image.
    TPageEntry madeEntry{};

private:
    void Reset();
    // Index of the glyph of code in glyphs, -1 when there is none.
    int32_t Find(char32_t code) const;
    FontGlyph* AddOwnedGlyph(size_t kerningPairs);
};
