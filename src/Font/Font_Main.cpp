// The font table and its lookups, and the "FONT" chunk reader. Package fonts
// point into the package image, which outlives them.
#include "Font/Font_Main.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Package.h"
#include "Font/Font_Class.h"
#include "Graphics/Graphics_Texture.h"
#include "Run/Run_Package.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Utf8.h"

namespace {
// The slot's position in the table is the font's index. A null font marks an empty slot, which
// stays in place so that the indices after it do not shift.
struct FontSlot {
    std::unique_ptr<CFontQV> font;
    std::string name;
};
// Fonts are held by pointer, so growing the table does not move them; a pointer from FontData
// lasts until its slot is deleted or replaced or the table is cleared.
std::vector<FontSlot> s_fonts;
// Kept apart from the table, so FontInit and FontFreeAll leave it as it was.
bool s_addAntiAlias = true;
} // namespace

void FontInit() { s_fonts.clear(); }

// The chunk is a count followed by that many 4-byte offsets, each leading to a font record. The
// checks rely on ThrowPackageError not returning.
bool FontLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    FontInit();
    // This must precede the count test, where length - 4 would wrap around for a shorter chunk.
    if (length < 4) ThrowPackageError("chunk FONT: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    // Dividing the space left avoids the overflow that multiplying a huge count by 4 could cause.
    // A 20-byte chunk allows at most 4 fonts.
    if (n > (length - 4) / 4) ThrowPackageError("chunk FONT: count %u is larger than the chunk", n);
    s_fonts.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        // The sum is done in 64 bits, so a large offset cannot wrap to a low address.
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // A zero offset leaves the slot empty but still uses up its index.
        if (rec == 0) continue;
        auto font = std::make_unique<CFontQV>();
        font->LoadFromChunk(view, rec, g_Package.bytecodeVersion);
        // The record's first field is the offset of the name text. The slot is filled only after
        // the font has loaded, so a load error leaves this slot empty.
        const char* name = view.Text(view.U32(rec));
        s_fonts[i].name = name ? name : "";
        s_fonts[i].font = std::move(font);
    }
    return true;
}

int32_t FontCount() { return static_cast<int32_t>(s_fonts.size()); }

int32_t FontCountUsed()
{
    int32_t n = 0;
    for (const FontSlot& s : s_fonts) n += s.font ? 1 : 0;
    return n;
}

// The bounds check that the other lookups build on: null covers both an index outside the table
// and an empty slot.
CFontQV* FontData(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_fonts.size()) return nullptr;
    return s_fonts[static_cast<size_t>(index)].font.get();
}

bool FontExists(int32_t index) { return FontData(index) != nullptr; }

const char* FontName(int32_t index)
{
    // The pointer leads into the slot's own string, so it should be copied if the table may change
    // while it is in use.
    return FontData(index) ? s_fonts[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int32_t FontFind(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < s_fonts.size(); ++i) {
        // Empty slots are passed over, and among equal names the lowest index wins. The comparison
        // is case-sensitive.
        if (s_fonts[i].font && s_fonts[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

bool FontDelete(int32_t index)
{
    if (!FontData(index)) return false;
    // Destroys the font and clears the name, but the table keeps its length. AddFont does not
    // reuse the slot, as it appends.
    s_fonts[static_cast<size_t>(index)] = FontSlot{};
    return true;
}

namespace {

// Takes ownership either way: a font that is not valid is destroyed on return. With three slots in
// the table the new font gets index 3 and the name "__newfont3".
int32_t AddFont(std::unique_ptr<CFontQV> font)
{
    if (!font->valid) return -1;
    const int32_t index = static_cast<int32_t>(s_fonts.size());
    s_fonts.push_back(FontSlot{std::move(font), "__newfont" + std::to_string(index)});
    return index;
}

// One character per frame of the sprite, from first on, as UTF-8.
std::string SpriteCharacters(int32_t sprite, int32_t first)
{
    const CSprite* s = SpriteData(sprite);
    // A missing sprite counts as zero frames and yields an empty text.
    const int32_t frames = s ? std::max(s->frameCount, 0) : 0;
    std::string text;
    // With first 65 and three frames the result is "ABC". The limit is the last Unicode code
    // point; a larger first ends the loop at once, before the sum could overflow.
    for (int32_t i = 0; i < frames && first + i <= 0x10FFFF; ++i) {
        char buf[8];
        char* c = buf;
        // The call moves c past the bytes it wrote, so buf to c is exactly one encoded character.
        Utf8EncodeNext(c, static_cast<uint32_t>(std::max(first + i, 0)));
        text.append(buf, c);
    }
    return text;
}

bool ReplaceFont(int32_t index, std::unique_ptr<CFontQV> font)
{
    if (index < 0 || static_cast<size_t>(index) >= s_fonts.size() || !font->valid) return false;
    // The old font is destroyed here, so pointers to it from FontData end. An empty slot inside
    // the table can be filled this way too.
    s_fonts[static_cast<size_t>(index)].font = std::move(font);
    return true;
}

} // namespace

int32_t FontAdd(const char* name, bool bold, bool italic, int32_t first, int32_t last, float size)
{
    auto font = std::make_unique<CFontQV>();
    font->LoadTrueType(name, bold, italic, first, last, size);
    return AddFont(std::move(font));
}

int32_t FontAddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    auto font = std::make_unique<CFontQV>();
    font->LoadFromSprite(sprite, characters, proportional, separation);
    return AddFont(std::move(font));
}

int32_t FontAddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    // The temporary string lives until the whole call has returned, so passing its c_str() is
    // sound.
    return FontAddSpriteExt(sprite, SpriteCharacters(sprite, first).c_str(), proportional, separation);
}

bool FontReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                          int32_t separation)
{
    // Rejects a bad index before a font is built for nothing; ReplaceFont then also checks that
    // the new font is valid.
    if (index < 0 || static_cast<size_t>(index) >= s_fonts.size()) return false;
    auto font = std::make_unique<CFontQV>();
    font->LoadFromSprite(sprite, characters, proportional, separation);
    return ReplaceFont(index, std::move(font));
}

bool FontReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    return FontReplaceSpriteExt(index, sprite, SpriteCharacters(sprite, first).c_str(), proportional, separation);
}

void FontFreeAll()
{
    for (FontSlot& s : s_fonts) {
        // Only textures held by textureId are freed; the texture behind a page entry is not
        // touched here.
        if (s.font && s.font->textureId >= 0) {
            FreeTexture(s.font->textureId);
            // Clears the id before FontInit destroys the font, so the freed texture is no longer
            // referred to.
            s.font->textureId = -1;
        }
    }
    FontInit();
}

void FontSetAddAntiAlias(bool on) { s_addAntiAlias = on; }
bool FontAddAntiAlias() { return s_addAntiAlias; }

void Font_InstallServices() { RegisterChunkReader("FONT", FontLoad); }
