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

void F_LayerTilemapGetId(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LayerTilemapExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LayerTilemapCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LayerTilemapDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapTileset(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetTileset(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSetWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSetHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetTileWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetTileHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetFrame(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSetMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSetGlobalMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetGlobalMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSetAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetCellXAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetCellYAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetMirror(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetFlip(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetRotate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetMirror(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetFlip(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetRotate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Their bodies live with the background table.
void F_TilesetGetTexture(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilesetGetUVs(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilesetGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
