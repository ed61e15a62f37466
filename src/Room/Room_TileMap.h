// Tile maps: the tile word and its masks, resizing a tile map's cells, the
// tile sets as tile maps see them, and the tile-map and tile-word built-ins
// (their rows stand in the layer group's table).
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

struct CLayerTilemapElement;
class BRObjectBase;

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

// The most cells one tile map may hold; a larger (or negative) size from a
// script is an error rather than an allocation that ends the process.
inline constexpr int64_t kTileMapMaxCells = int64_t{1} << 26;

// New size in cells (each at least 1), keeping the top-left block of the
// old cells; false (nothing changed) when the size is beyond the limit.
bool ResizeTilemap(CLayerTilemapElement* e, int32_t width, int32_t height);

// One step of a tile map's animation at fps game frames per second: its
// frame moves on at the tile set's own rate and wraps at its frames per
// tile. A missing tile set, or one without frames or frame time, leaves it.
void TileMap_AdvanceFrame(CLayerTilemapElement* e, double fps);

#define TILEMAP_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
TILEMAP_BUILTIN(F_LayerTilemapGetId);
TILEMAP_BUILTIN(F_LayerTilemapExists);
TILEMAP_BUILTIN(F_LayerTilemapCreate);
TILEMAP_BUILTIN(F_LayerTilemapDestroy);
TILEMAP_BUILTIN(F_TilemapTileset);
TILEMAP_BUILTIN(F_TilemapX);
TILEMAP_BUILTIN(F_TilemapY);
TILEMAP_BUILTIN(F_TilemapGetTileset);
TILEMAP_BUILTIN(F_TilemapGetX);
TILEMAP_BUILTIN(F_TilemapGetY);
TILEMAP_BUILTIN(F_TilemapGetWidth);
TILEMAP_BUILTIN(F_TilemapGetHeight);
TILEMAP_BUILTIN(F_TilemapSetWidth);
TILEMAP_BUILTIN(F_TilemapSetHeight);
TILEMAP_BUILTIN(F_TilemapGetTileWidth);
TILEMAP_BUILTIN(F_TilemapGetTileHeight);
TILEMAP_BUILTIN(F_TilemapGetFrame);
TILEMAP_BUILTIN(F_TilemapSetMask);
TILEMAP_BUILTIN(F_TilemapGetMask);
TILEMAP_BUILTIN(F_TilemapSetGlobalMask);
TILEMAP_BUILTIN(F_TilemapGetGlobalMask);
TILEMAP_BUILTIN(F_TilemapSet);
TILEMAP_BUILTIN(F_TilemapSetAtPixel);
TILEMAP_BUILTIN(F_TilemapGet);
TILEMAP_BUILTIN(F_TilemapGetAtPixel);
TILEMAP_BUILTIN(F_TilemapGetCellXAtPixel);
TILEMAP_BUILTIN(F_TilemapGetCellYAtPixel);
TILEMAP_BUILTIN(F_TilemapClear);
TILEMAP_BUILTIN(F_TileSetEmpty);
TILEMAP_BUILTIN(F_TileSetIndex);
TILEMAP_BUILTIN(F_TileSetMirror);
TILEMAP_BUILTIN(F_TileSetFlip);
TILEMAP_BUILTIN(F_TileSetRotate);
TILEMAP_BUILTIN(F_TileGetEmpty);
TILEMAP_BUILTIN(F_TileGetIndex);
TILEMAP_BUILTIN(F_TileGetMirror);
TILEMAP_BUILTIN(F_TileGetFlip);
TILEMAP_BUILTIN(F_TileGetRotate);
// Their bodies live with the background table.
TILEMAP_BUILTIN(F_TilesetGetTexture);
TILEMAP_BUILTIN(F_TilesetGetUVs);
TILEMAP_BUILTIN(F_TilesetGetName);
#undef TILEMAP_BUILTIN
