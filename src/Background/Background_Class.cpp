// Background records as the package holds them, and the tile table lookup.
#include "Background/Background_Class.h"

#include <cstring>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_Texture.h"

namespace {
// Decodes one background record from the package and answers which image cell a tile shows at a
// given frame. The entry and the tile table are kept as pointers into the package bytes, so those
// must outlive the background. The loader checks exactly the number of words that TileCell can
// index.
constexpr uint32_t kTileDataVersion = 2;
constexpr uint64_t kTileTableOffset = 64;
} // namespace

uint32_t CBackground::TileCell(int32_t tile, int32_t frame) const
{
    if (!tileTable || framesPerTile <= 0 || tile < 0 || tile >= tileCount) return 0;
    // The remainder keeps the sign of frame: with 4 frames, -1 % 4 is -1, and adding 4 gives frame
    // 3.
    int32_t f = frame % framesPerTile;
    if (f < 0) f += framesPerTile;
    uint32_t cell;
    // The frames of one tile lie together: with 4 frames per tile, tile 2 at frame 1 is word 9,
    // byte 36. memcpy avoids relying on the table's alignment.
    memcpy(&cell, tileTable + 4 * (static_cast<uint64_t>(tile) * static_cast<uint64_t>(framesPerTile) + f), 4);
    return cell;
}

void BackgroundLoadRecord(CBackground* b, const PackageView& view, uint32_t rec, bool newFormat)
{
    view.Check(rec, newFormat ? 24 : 20, "background record");
    b->transparent = view.U32(rec + 4) != 0;
    b->smooth = view.U32(rec + 8) != 0;
    b->preload = view.U32(rec + 12) != 0;
    if (const uint32_t entry = view.U32(rec + 16); entry != 0) {
        view.Check(entry, sizeof(TPageEntry), "background entry");
        b->entry = reinterpret_cast<const TPageEntry*>(view.Data() + entry);
        b->width = b->entry->untrimmedWidth;
        b->height = b->entry->untrimmedHeight;
    }
    // The order matters: an old record was only checked for 20 bytes, so the word at 20 may be
    // read only in the new format.
    if (!newFormat || view.U32(rec + 20) < kTileDataVersion) return;

    view.Check(rec, kTileTableOffset, "background tile data");
    auto field = [&](uint64_t at, const char* what) {
        const int32_t v = view.I32(rec + at);
        if (v < 0) ThrowPackageError("chunk %s: background %s is negative (%d)", view.Chunk(), what, v);
        return v;
    };
    b->tileWidth = field(24, "tile width");
    b->tileHeight = field(28, "tile height");
    b->borderX = field(32, "border x");
    b->borderY = field(36, "border y");
    b->tileColumns = field(40, "tile columns");
    b->framesPerTile = field(44, "frames per tile");
    b->tileCount = field(48, "tile count");
    b->frameTime = static_cast<int64_t>(view.U32(rec + 56) | (static_cast<uint64_t>(view.U32(rec + 60)) << 32));
    // Both factors are known to be non-negative here, and widening them first keeps the product
    // from overflowing 32 bits.
    const uint64_t words = static_cast<uint64_t>(b->tileCount) * static_cast<uint64_t>(b->framesPerTile);
    view.CheckArray(rec + kTileTableOffset, words, 4, "background tile table");
    b->tileTable = view.Data() + rec + kTileTableOffset;
}
