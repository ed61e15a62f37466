// A background: an image on a texture page that, in newer packages, is also
// a tile set (equal tiles with a border each, and a table of the cell that
// every animation frame of a tile shows).
#pragma once
#include <cstdint>

struct TPageEntry;
class PackageView;

class CBackground {
public:
    int32_t width = 0, height = 0;  // the entry's untrimmed size; 0 without one
    bool transparent = false, smooth = false, preload = false;
    int32_t textureId = -1;  // package backgrounds draw from their entry
    const TPageEntry* entry = nullptr;  // in the package, not owned

    int32_t tileWidth = 0, tileHeight = 0;
    int32_t borderX = 0, borderY = 0;
    int32_t tileColumns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int64_t frameTime = 0;  // microseconds per tile animation frame
    const uint8_t* tileTable = nullptr;  // tileCount x framesPerTile u32, in the package

    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    // The image cell shown for tile at animation frame (wrapped into
    // [0, framesPerTile)); 0 outside the table.
    uint32_t TileCell(int32_t tile, int32_t frame) const;
};

// Fills b from the record at offset; a damaged record throws a PackageError
// naming the view's chunk. Tile fields are read only when newFormat.
void BackgroundLoadRecord(CBackground* b, const PackageView& view, uint32_t offset, bool newFormat);
