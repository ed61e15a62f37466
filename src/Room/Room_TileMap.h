// Tile maps: the tile word and its masks, resizing a tile map's cells and
// stepping its animation, and the tile sets as tile maps see them.
#pragma once
#include <cstdint>

struct CLayerTilemapElement;

// The tile word of a cell: bits 0-18 the tile index (0 is the empty tile),
// bit 28 mirror, bit 29 flip, bit 30 rotate; bits 19-27 are carried along.
inline constexpr uint32_t kTileIndexBits = 0x7FFFF;
inline constexpr uint32_t kTileMirrorBit = 0x10000000;
inline constexpr uint32_t kTileFlipBit = 0x20000000;
inline constexpr uint32_t kTileRotateBit = 0x40000000;

// What a tile map needs of its tile set.
struct TileSetInfo {
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileCount = 0;
    int32_t framesPerTile = 0;
    int64_t frameTime = 0;  // microseconds per animation frame
};
// The tile sets are read with the backgrounds, which sit in a higher area;
// until a lookup is installed no tile set exists.
struct TileSetHooks {
    bool (*find)(int32_t index, TileSetInfo* out) = [](int32_t, TileSetInfo*) { return false; };
};
void TileMap_SetTileSetHooks(const TileSetHooks& hooks);
// The tile set's information; false when it does not exist.
bool TileMap_FindTileSet(int32_t index, TileSetInfo* out);

// The most cells one tile map may hold; a larger (or negative) size from a
// script is an error rather than an allocation that ends the process.
inline constexpr int64_t kTileMapMaxCells = int64_t{1} << 26;
// A size of width by height cells is neither negative nor beyond the limit.
bool TileMap_SizeAllowed(int32_t width, int32_t height);

// New size in cells (each at least 1), keeping the top-left block of the
// old cells; false (nothing changed) when the size is beyond the limit.
bool ResizeTilemap(CLayerTilemapElement* e, int32_t width, int32_t height);

// One step of a tile map's animation at fps game frames per second: its
// frame moves on at the tile set's own rate and wraps at its frames per
// tile. A missing tile set, or one without frames or frame time, leaves it.
void TileMap_AdvanceFrame(CLayerTilemapElement* e, double fps);
