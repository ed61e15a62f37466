// Font records: the reset state, the FONT record reader, the sprite and
// built-in constructors, glyph lookup with its fallback, and measuring one line.
#include "Font/Font_Class.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_Package.h"
#include "Font/Font_TrueType.h"
#include "Graphics/Graphics_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Vector.h"
#include "Support/Utf8.h"

void CFontQV::Reset()
{
    faceName.clear();
    pageEntry = nullptr;
    // These pointers lead into ownedGlyphs or the package data, so they are dropped together with
    // the records cleared below.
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
    // The loaders only ever raise this to the tallest glyph, so it has to start from 0.
    lineHeight = 0;
    trueType.reset();
    ownedGlyphs.clear();
    if (textureId >= 0) FreeTexture(textureId);
    textureId = -1;
}

FontGlyph* CFontQV::AddOwnedGlyph(size_t kerningPairs)
{
    // The record and its kerning pairs, 4 bytes each, share one block, because Kerning looks for
    // the pairs directly behind the record.
    const size_t bytes = sizeof(FontGlyph) + 4 * kerningPairs;
    // Each glyph has its own allocation, so growing this vector does not move the records that
    // glyphs points to.
    ownedGlyphs.push_back(std::make_unique<uint8_t[]>(bytes));
    memset(ownedGlyphs.back().get(), 0, bytes);
    auto* g = reinterpret_cast<FontGlyph*>(ownedGlyphs.back().get());
    g->kerningCount = static_cast<int16_t>(kerningPairs);
    return g;
}

namespace {
// A glyph keeps its advance in 16 bits: a script's separation of any size
// gives the nearest advance that fits.
int16_t GlyphAdvance(int64_t advance) { return static_cast<int16_t>(std::clamp<int64_t>(advance, INT16_MIN, INT16_MAX)); }
} // namespace

void CFontQV::LoadFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    Reset();
    const CSprite* spr = SpriteData(sprite);
    if (!spr) {
        valid = false;
        return;
    }
    faceName = spr->name ? spr->name : "";
    if (spr->frames.empty() || !spr->frames[0]) {
        valid = false;
        return;
    }
    spriteIndex = sprite;
    std::vector<char32_t> codes;
    bool hasSpace = false;
    for (const char* c = characters ? characters : ""; *c;) {
        // Decoding moves c on past the character, which is why the loop has no step of its own.
        const char32_t code = Utf8DecodeNext(c);
        hasSpace |= code == 32;
        codes.push_back(code);
    }
    const size_t frames = static_cast<size_t>(std::max(spr->frameCount, 0));
    // Characters pair with frames in order, and whichever list is longer loses its tail.
    const size_t count = std::min(codes.size(), frames);
    const bool vector = spr->kind == static_cast<int32_t>(SpriteKind::Vector);
    // -999 marks that no character other than a space has been measured yet.
    int32_t widest = -999;
    // Gives the left and right edges of a frame's content: the drawn area of a vector frame, the
    // placed part of a page entry, or the full sprite width when there is no entry.
    auto extent = [&](size_t frame, int32_t* left, int32_t* right) {
        const TPageEntry* e = frame < spr->frames.size() ? spr->frames[frame] : nullptr;
        if (vector) {
            int32_t rect[4];
            VectorFrameContentRect(spr, static_cast<int32_t>(frame), rect);
            *left = rect[0];
            *right = rect[2];
        } else if (!e) {
            *left = 0;
            *right = spr->width;
        } else {
            *left = e->targetX;
            *right = e->targetX + e->targetWidth;
        }
    };
    // One round more than there are characters, for a space at the end. "AB" on a five-frame
    // sprite gives A with frame 0, B with frame 1 and a space with frame 2; a text that has its
    // own space stops at count.
    for (size_t i = 0; i <= count; ++i) {
        const bool appendedSpace = i == count;
        if (appendedSpace && hasSpace) break;
        FontGlyph* g = AddOwnedGlyph(0);
        g->character = static_cast<uint16_t>(appendedSpace ? 32 : codes[i]);
        // For a sprite font w holds the frame number, not a width.
        g->w = static_cast<int16_t>(i);
        g->h = static_cast<int16_t>(spr->height);
        if (proportional) {
            int32_t left = 0, right = spr->width;
            if (i < frames) extent(i, &left, &right);
            // Content from 3 to 11 with separation 2 advances by 10 and has offset -3, which moves
            // the empty left margin out. The sum is done in 64 bits so that a huge separation
            // cannot overflow before it is clamped.
            g->shift = GlyphAdvance(int64_t{right} - left + separation);
            g->offset = static_cast<int16_t>(-left);
        } else {
            g->shift = GlyphAdvance(int64_t{spr->width} + separation);
        }
        if (!appendedSpace && g->character != 32) widest = std::max<int32_t>(widest, g->shift);
        lineHeight = std::max<int32_t>(lineHeight, g->h);
        glyphs.push_back(g);
    }
    // Without a space in the text the loop ran its extra round, so the newest owned glyph is the
    // appended space.
    if (!hasSpace) {
        // The appended space advances like the widest character; with no
        // other character it keeps its own advance.
        auto* space = reinterpret_cast<FontGlyph*>(ownedGlyphs.back().get());
        if (widest != -999) space->shift = static_cast<int16_t>(widest);
    }
    // Find searches by halves and needs ascending codes. Being stable, the sort keeps repeated
    // characters in their given order, and Find returns the first of them.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->character < b->character; });
    first = glyphs.empty() ? 32 : glyphs.front()->character;
    // Follows from the number of glyphs, not from the highest code: a space, A and B give first 32
    // and last 35.
    last = first + static_cast<int32_t>(glyphs.size());
}

void CFontQV::LoadFromGlyphTable(const uint8_t* table, int32_t firstChar, int32_t lastChar, int32_t texture)
{
    faceName = "debug";
    size = 10.0f;
    first = firstChar;
    last = lastChar;
    antiAlias = 3;
    texelInset = 0.5f;
    for (int32_t c = firstChar; c <= lastChar; ++c) {
        // Each character has four bytes, x, y, width and height, counted from firstChar. With
        // firstChar 32, character 35 starts at byte 12.
        const uint8_t* t = table + 4 * (c - firstChar);
        FontGlyph* g = AddOwnedGlyph(0);
        g->character = static_cast<uint16_t>(c);
        g->x = t[0], g->y = t[1], g->w = t[2], g->h = t[3];
        g->shift = g->w;
        lineHeight = std::max<int32_t>(lineHeight, g->h);
        glyphs.push_back(g);
    }
    // The entry is a member because pageEntry goes on pointing to it after this call.
    madeEntry = TPageEntry{0, 0, 256, 128, 0, 0, 256, 128, 256, 128, static_cast<int16_t>(texture)};
    pageEntry = &madeEntry;
}

void CFontQV::LoadFromChunk(const PackageView& view, uint32_t offset, int32_t bytecodeVersion)
{
    Reset();
    const bool extended = bytecodeVersion > 16;
    // The extended record has one more word, the ascender offset, ahead of the glyph count.
    view.Check(offset, extended ? 48 : 44, "font record");
    const char* face = view.Text(view.U32(offset + 4ull));
    faceName = face ? face : "";
    const uint32_t sizeWord = view.U32(offset + 8ull);
    if (extended && static_cast<int32_t>(sizeWord) < 0) {
        // A float with its sign bit set marks a fractional size.
        float f;
        // The sign is only the marker, so it is removed: 0xC1480000 becomes 0x41480000, which is
        // 12.5. Without the sign bit the word is a whole number.
        const uint32_t magnitude = sizeWord & 0x7FFFFFFFu;
        memcpy(&f, &magnitude, sizeof f);
        size = f;
    } else {
        size = static_cast<float>(static_cast<int32_t>(sizeWord));
    }
    bold = view.U32(offset + 12ull) != 0;
    italic = view.U32(offset + 16ull) != 0;
    // One word packs three fields: 0x04010020 gives first 32, charset 1 and antiAlias 3, as the
    // top byte is stored one higher. A zero charset or top byte leaves that field unchanged.
    const uint32_t range = view.U32(offset + 20ull);
    first = static_cast<int32_t>(range & 0xFFFF);
    if ((range >> 16) & 0xFF) charset = static_cast<int32_t>((range >> 16) & 0xFF);
    if (range >> 24) antiAlias = static_cast<int32_t>(range >> 24) - 1;
    last = static_cast<int32_t>(view.U32(offset + 24ull));
    const uint32_t entry = view.U32(offset + 28ull);
    if (entry != 0) {
        view.Check(entry, sizeof(TPageEntry), "font page entry");
        // The entry is used in place, as are the glyphs below, so the package data must outlive
        // the font.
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
    // The count is checked against the package before reserve, so a broken one cannot ask for a
    // huge allocation.
    view.CheckArray(at, count, 4, "font glyph table");
    glyphs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = view.U32(at + 4ull * i);
        view.Check(g, sizeof(FontGlyph), "font glyph");
        const auto* glyph = reinterpret_cast<const FontGlyph*>(view.Data() + g);
        // Must come before the cast below, which would turn a negative count into an enormous one.
        if (glyph->kerningCount < 0) ThrowPackageError("chunk %s: glyph at offset %u has a negative kerning count", view.Chunk(), g);
        // Kerning reads the pairs without bounds checks and relies on this one.
        view.Check(g + 16ull, 4ull * static_cast<uint64_t>(glyph->kerningCount), "font kerning pairs");
        // The package's order is kept without sorting, and Find needs it to be ascending by
        // character.
        glyphs.push_back(glyph);
        lineHeight = std::max<int32_t>(lineHeight, glyph->h);
    }
}

int32_t CFontQV::Find(char32_t code) const
{
    // Glyph records store 16-bit codes, so nothing above 0xFFFF can match.
    if (code > 0xFFFF) return -1;
    const auto it = std::lower_bound(glyphs.begin(), glyphs.end(), code,
                                     [](const FontGlyph* g, char32_t c) { return g->character < c; });
    // The search gives the first glyph not below code, which may be a different character or the
    // end, hence both tests.
    return it != glyphs.end() && (*it)->character == code ? static_cast<int32_t>(it - glyphs.begin()) : -1;
}

const FontGlyph* CFontQV::GetGlyph(char32_t code) const
{
    int32_t i = Find(code);
    // A missing character is drawn as the fallback glyph. The result is null only when the font
    // lacks that too, so callers must check.
    if (i < 0 && code != kFallbackGlyph) i = Find(kFallbackGlyph);
    if (i < 0) return nullptr;
    if (trueType) TrueTypeTouchGlyph(trueType.get(), i);
    return glyphs[static_cast<size_t>(i)];
}

int32_t CFontQV::Kerning(const FontGlyph* glyph, char32_t previous)
{
    if (!glyph || glyph->kerningCount <= 0) return 0;
    // Pairs follow the record, possibly unaligned in the package.
    const auto* pairs = reinterpret_cast<const uint8_t*>(glyph) + sizeof(FontGlyph);
    // The search needs the pairs in ascending order of the preceding character.
    int32_t lo = 0, hi = glyph->kerningCount - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        int16_t pair[2];
        memcpy(pair, pairs + 4 * mid, 4);
        // Read as unsigned, so that codes from 0x8000 up do not turn negative and break the
        // comparison.
        const char32_t code = static_cast<uint16_t>(pair[0]);
        if (code == previous) return pair[1];
        if (code < previous) lo = mid + 1;
        else hi = mid - 1;
    }
    return 0;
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
        // The width is cut to a whole number after each character, not once at the end: two
        // advances of 5 at scale 1.5 give 7, then 14, not 15. Kerning is not included.
        width = static_cast<int32_t>(static_cast<float>(width) + static_cast<float>(GetCharShift(*text)) * xScale);
    }
    return width;
}
