// TrueType fonts: the face opened from the file's bytes through FreeType, one
// glyph record per character of its Unicode map with kerning pairs from the
// face's kerning table, and the glyph cache whose cells are reused oldest
// first. FreeType is initialised once per process.
#include "Font/Font_TrueType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Variables.h"
#include "Run/Run_Timing.h"

namespace {

constexpr int32_t kCellGap = 2;
// Bytes R, G, B = 255 and A = 0 in memory order.
constexpr uint32_t kClearWhite = 0x00FFFFFFu;
// Cache sides a script's page-size setting is kept within.
constexpr int32_t kMinCacheSide = 32, kMaxCacheSide = 8192;

int32_t Ceil26(FT_Pos v) { return static_cast<int16_t>((v + 63) >> 6); }

FT_Library Library()
{
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (const FT_Error e = FT_Init_FreeType(&lib)) {
            g_LogConsole.Output("Error while initialising FreeType %d\n", e);
            return static_cast<FT_Library>(nullptr);
        }
        return lib;
    }();
    return library;
}

} // namespace

struct CacheCell {
    CacheCell* newer = nullptr;
    CacheCell* older = nullptr;
    int32_t glyph = -1;  // index in the font's glyph array
    int32_t x = 0, y = 0;
    uint64_t lastUse = 0;
};

struct TrueTypeFace {
    const CFontQV* font = nullptr;
    char* file = nullptr;  // memory manager; the face reads it while it lives
    FT_Face face = nullptr;
    FT_Pos ascender = 0;
    bool antiAlias = true;
    std::vector<CacheCell> cells;
    std::vector<CacheCell*> cellOf;  // per glyph, null while not cached
    CacheCell* head = nullptr;       // most recently taken
    CacheCell* tail = nullptr;       // next to be reused
    int32_t cellWidth = 0, cellHeight = 0, side = 0;
    int32_t texture = -1;

    ~TrueTypeFace()
    {
        if (face) FT_Done_Face(face);
        MemoryManager::Free(file);
    }

    void Init(int32_t pageSide, int32_t glyphCount);
    CacheCell* AddGlyph(int32_t index);
};

void TrueTypeFaceDeleter::operator()(TrueTypeFace* face) const { delete face; }

int32_t TrueTypeCacheCells(const TrueTypeFace* face) { return face ? static_cast<int32_t>(face->cells.size()) : 0; }
int32_t TrueTypeCacheSide(const TrueTypeFace* face) { return face ? face->side : 0; }

int32_t TrueTypeCachePageSide(int32_t pageSize, int32_t cellWidth, int32_t cellHeight, int32_t glyphCount)
{
    int64_t side = std::clamp(pageSize, kMinCacheSide, kMaxCacheSide);
    const int64_t cell = std::max<int64_t>(1, int64_t{cellWidth} * cellHeight);
    while (side > kMinCacheSide && side * side / cell > 4 * int64_t{glyphCount}) side /= 2;
    return static_cast<int32_t>(side);
}

void TrueTypeFace::Init(int32_t pageSide, int32_t glyphCount)
{
    side = pageSide;
    cellWidth = std::max(1, Ceil26(face->size->metrics.max_advance));
    cellHeight = std::max(1, Ceil26(face->size->metrics.height));
    const int64_t across = (side - 4) / (cellWidth + kCellGap), down = (side - 4) / (cellHeight + kCellGap);
    const int64_t count = std::max<int64_t>(1, std::min<int64_t>(across * down, glyphCount));
    // White at alpha 0, so that filtering at a glyph's edge blends towards
    // white; the page is filled only when a glyph is first drawn.
    texture = CreateTextureFilled(side, side, kClearWhite);
    // Glyphs are written into the device texture as they are first drawn:
    // it holds the only copy of the cache, which a texture flush must keep.
    AddTextureFlags(texture, kTextureFlagKeep);
    cells.resize(static_cast<size_t>(count));
    int32_t x = kCellGap, y = kCellGap;
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i].x = x;
        cells[i].y = y;
        cells[i].newer = i > 0 ? &cells[i - 1] : nullptr;
        cells[i].older = i + 1 < cells.size() ? &cells[i + 1] : nullptr;
        x += cellWidth + kCellGap;
        if (x > side - cellWidth) {
            x = kCellGap;
            y += cellHeight + kCellGap;
        }
    }
    head = &cells.front();
    tail = &cells.back();
}

CacheCell* TrueTypeFace::AddGlyph(int32_t index)
{
    CacheCell* cell = tail;
    if (cell != head) {
        tail = cell->newer;
        tail->older = nullptr;
        cell->newer = nullptr;
        cell->older = head;
        head->newer = cell;
        head = cell;
    }
    if (cell->glyph >= 0) {
        // Quads already queued this frame sample the cell's old pixels.
        if (cell->lastUse == g_Frame.frameCounter) FlushBatch();
        auto* old = const_cast<FontGlyph*>(font->glyphs[static_cast<size_t>(cell->glyph)]);
        old->x = old->y = -1;
        cellOf[static_cast<size_t>(cell->glyph)] = nullptr;
    }
    cell->glyph = index;
    cellOf[static_cast<size_t>(index)] = cell;
    auto* glyph = const_cast<FontGlyph*>(font->glyphs[static_cast<size_t>(index)]);
    glyph->x = static_cast<int16_t>(cell->x);
    glyph->y = static_cast<int16_t>(cell->y);

    DeviceTexture* device = GetTextureApiObject(texture);
    uint8_t* block = device && device->width == side && device->height == side ? device->pixels : nullptr;
    if (!block) return cell;
    // The cell's rectangle, kept inside the texture.
    const int32_t w = std::min(cellWidth, side - cell->x), h = std::min(cellHeight, side - cell->y);
    for (int32_t row = 0; row < h; ++row) {
        uint8_t* p = block + (static_cast<size_t>(cell->y + row) * side + cell->x) * 4;
        for (int32_t col = 0; col < w; ++col, p += 4) p[0] = p[1] = p[2] = 255, p[3] = 0;
    }
    const FT_UInt gi = FT_Get_Char_Index(face, glyph->character);
    const bool drawn = FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) == 0 &&
                       FT_Render_Glyph(face->glyph, antiAlias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (drawn && bm.rows > 0 && bm.buffer) {
        const int32_t top = std::max<int32_t>(0, static_cast<int32_t>((ascender + 63 - face->glyph->metrics.horiBearingY) >> 6));
        const int32_t rows = std::min<int32_t>(static_cast<int32_t>(bm.rows), h - top);
        const int32_t cols = std::min<int32_t>(static_cast<int32_t>(bm.width), w);
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* src = bm.pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch
                                               : bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - r) * -bm.pitch;
            uint8_t* dst = block + (static_cast<size_t>(cell->y + top + r) * side + cell->x) * 4;
            for (int32_t c = 0; c < cols; ++c) {
                uint8_t a;
                switch (bm.pixel_mode) {
                case FT_PIXEL_MODE_MONO: a = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0; break;
                case FT_PIXEL_MODE_GRAY2: a = static_cast<uint8_t>(((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 63); break;
                case FT_PIXEL_MODE_GRAY4: a = static_cast<uint8_t>(((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 7); break;
                default: a = src[c]; break;
                }
                dst[c * 4 + 3] = a;
            }
        }
    }
    if (GraphicsDevice* d = Graphics_CurrentDevice()) d->UploadTextureRegion(device, cell->x, cell->y, w, h);
    return cell;
}

void TrueTypeTouchGlyph(TrueTypeFace* face, int32_t index)
{
    if (!face || face->cells.empty() || index < 0 || static_cast<size_t>(index) >= face->cellOf.size()) return;
    const FontGlyph* glyph = face->font->glyphs[static_cast<size_t>(index)];
    CacheCell* cell = face->cellOf[static_cast<size_t>(index)];
    if (glyph->x == -1 && glyph->y == -1) cell = face->AddGlyph(index);
    if (cell) cell->lastUse = g_Frame.frameCounter;
}

namespace {

// Kerned glyph pairs of the face's "kern" table (format 0 subtables of the
// horizontal kind), read once so that gathering pairs is linear in their number.
// Kerning pairs a glyph record can hold, and that one face gathers in all.
constexpr size_t kMaxGlyphKerning = 0x7FFF;
constexpr size_t kMaxFaceKerning = size_t{1} << 17;

std::vector<std::pair<FT_UInt, FT_UInt>> KernTablePairs(FT_Face face)
{
    std::vector<std::pair<FT_UInt, FT_UInt>> pairs;
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return pairs;
    std::vector<uint8_t> t(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, t.data(), &length) != 0) return pairs;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(t[at] << 8 | t[at + 1]); };
    if (u16(0) != 0) return pairs;  // only the common version 0 layout
    const uint32_t tables = u16(2);
    size_t at = 4;
    for (uint32_t i = 0; i < tables && at + 6 <= t.size(); ++i) {
        const uint32_t size = u16(at + 2), coverage = u16(at + 4);
        // Format 0, horizontal, not cross-stream.
        if ((coverage >> 8) == 0 && (coverage & 1) && !(coverage & 4) && at + 14 <= t.size()) {
            const size_t n = u16(at + 6);
            const size_t first = at + 14;
            for (size_t k = 0; k < n && first + 6 * k + 6 <= t.size(); ++k) {
                pairs.push_back({u16(first + 6 * k), u16(first + 6 * k + 2)});
            }
        }
        if (size < 6) break;
        at += size;
    }
    return pairs;
}

} // namespace

void CFontQV::LoadTrueType(const char* fileName, bool isBold, bool isItalic, int32_t firstChar, int32_t lastChar,
                           float pointSize)
{
    Reset();
    const char* name = fileName ? fileName : "";
    faceName = name;
    size = pointSize;
    bold = isBold;
    italic = isItalic;
    first = std::max(firstChar, 0);
    last = std::min(lastChar, 255);
    charset = 0;
    antiAlias = FontAddAntiAlias() ? 3 : 0;
    valid = false;

    FT_Library library = Library();
    int32_t length = 0;
    char* bytes = ReadSaveFile(name, &length);
    if (!bytes) bytes = ReadBundleFile(name, &length);
    if (!bytes || !library) {
        MemoryManager::Free(bytes);
        g_LogConsole.Output("FreeType :: unable to find font file %s\n", name);
        return;
    }
    auto tt = std::unique_ptr<TrueTypeFace, TrueTypeFaceDeleter>(new TrueTypeFace);
    tt->font = this;
    tt->file = bytes;
    tt->antiAlias = antiAlias != 0;
    FT_Error e = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes), length, 0, &tt->face);
    if (e) {
        tt->face = nullptr;
        g_LogConsole.Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name);
        return;
    }
    FT_Face face = tt->face;
    if ((e = FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(pointSize * 64), 96, 96))) {
        g_LogConsole.Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        return;
    }
    if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE))) {
        g_LogConsole.Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        return;
    }
    tt->ascender = face->size->metrics.ascender;

    // The map's codes in ascending order with their glyph indices.
    std::vector<std::pair<FT_ULong, FT_UInt>> codes;
    int32_t allCodes = 0;
    FT_UInt gi = 0;
    // A map may claim codes up to 2^32; the walk ends with Unicode, so a
    // hostile map costs at most a million steps, not billions.
    constexpr FT_ULong kLastUnicode = 0x10FFFF;
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0 && c <= kLastUnicode; c = FT_Get_Next_Char(face, c, &gi)) {
        ++allCodes;
        if (c <= 0xFFFF) codes.push_back({c, gi});
    }

    // Kerning pairs by the glyph that follows: (preceding code, amount).
    std::vector<std::vector<std::pair<uint16_t, int16_t>>> kerning(codes.size());
    if (FT_HAS_KERNING(face)) {
        std::vector<std::pair<FT_UInt, size_t>> byGlyph;  // glyph index -> position in codes
        for (size_t i = 0; i < codes.size(); ++i) byGlyph.push_back({codes[i].second, i});
        std::sort(byGlyph.begin(), byGlyph.end());
        auto positions = [&](FT_UInt g) {
            return std::equal_range(byGlyph.begin(), byGlyph.end(), std::pair<FT_UInt, size_t>{g, 0},
                                    [](const auto& a, const auto& b) { return a.first < b.first; });
        };
        // Characters that share a glyph multiply its pairs: a small face that
        // maps every character to one kerned glyph would ask for billions.
        // A glyph keeps at most kMaxGlyphKerning pairs, the face kMaxFaceKerning.
        size_t gathered = 0;
        for (const auto& [left, right] : KernTablePairs(face)) {
            if (gathered >= kMaxFaceKerning) break;
            FT_Vector v{};
            if (FT_Get_Kerning(face, left, right, FT_KERNING_DEFAULT, &v) != 0 || v.x == 0) continue;
            const auto lefts = positions(left), rights = positions(right);
            for (auto r = rights.first; r != rights.second && gathered < kMaxFaceKerning; ++r) {
                auto& list = kerning[r->second];
                for (auto l = lefts.first; l != lefts.second; ++l) {
                    if (l->second == r->second) continue;
                    if (list.size() >= kMaxGlyphKerning || gathered >= kMaxFaceKerning) break;
                    list.push_back({static_cast<uint16_t>(codes[l->second].first), static_cast<int16_t>(Ceil26(v.x))});
                    ++gathered;
                }
            }
        }
    }

    FontGlyph* space = AddOwnedGlyph(0);
    space->character = 32;
    if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) space->shift = static_cast<int16_t>(Ceil26(face->glyph->advance.x));
    glyphs.push_back(space);
    for (size_t i = 0; i < codes.size(); ++i) {
        auto& pairs = kerning[i];
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    pairs.end());
        const size_t kept = std::min<size_t>(pairs.size(), kMaxGlyphKerning);
        FontGlyph* g = AddOwnedGlyph(kept);
        g->character = static_cast<uint16_t>(codes[i].first);
        g->x = g->y = -1;
        if (FT_Load_Glyph(face, codes[i].second, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g->w = static_cast<int16_t>(Ceil26(m.width));
            g->h = static_cast<int16_t>((m.height + tt->ascender + 63 - m.horiBearingY) >> 6);
            g->shift = static_cast<int16_t>(Ceil26(face->glyph->advance.x));
            g->offset = static_cast<int16_t>(Ceil26(m.horiBearingX));
        }
        auto* out = reinterpret_cast<uint8_t*>(g) + sizeof(FontGlyph);
        for (size_t k = 0; k < kept; ++k) {
            const int16_t pair[2] = {static_cast<int16_t>(pairs[k].first), pairs[k].second};
            memcpy(out + 4 * k, pair, 4);
        }
        glyphs.push_back(g);
    }
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->character < b->character; });
    lineHeight = Ceil26(face->size->metrics.height);

    const int32_t cw = Ceil26(face->size->metrics.max_advance) + 4, ch = lineHeight + 4;
    const int32_t side = TrueTypeCachePageSide(Variables_FontTexturePageSize(), cw, ch, allCodes + 1);
    tt->Init(side, static_cast<int32_t>(glyphs.size()));
    tt->cellOf.assign(glyphs.size(), nullptr);
    if (tt->texture < 0) return;
    textureId = tt->texture;
    trueType = std::move(tt);
    valid = true;
}
