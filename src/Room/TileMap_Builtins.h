// The tile-map and tile-word built-ins; their rows stand in the layer
// group's table.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

// Declares the script-facing functions that create, query and edit tile maps, along with pure
// helpers for tile words. They share one signature so that a table can hold them all: the answer
// goes into result, and argc says how many values args holds. A script usually gets a map's id
// from creation or lookup and passes it as argument 0 to the property and cell functions. Tile
// words travel by value: a script reads one from a cell, changes it with the word helpers and
// writes it back. The forward declaration is enough because objects appear here only as pointers.
class BRObjectBase;

// Takes a layer, by name or id, and answers with an element id; most of the functions below expect
// that element id and not the layer.
void F_LayerTilemapGetId(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LayerTilemapExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Arguments in order: layer, x, y, tile set, width and height in cells.
void F_LayerTilemapCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LayerTilemapDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Setters of this group answer -1 even when they succeed, so scripts have to read the value back
// to confirm it.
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
// In pixels of the tile set, whereas the map's width and height count cells.
void F_TilemapGetTileWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetTileHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetFrame(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapSetMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Affects the index check for all maps, not just one.
void F_TilemapSetGlobalMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetGlobalMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Arguments are map, word, column and row. The result is a bool that is true only when the cell
// was written.
void F_TilemapSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes a room position where tilemap_set takes a cell.
void F_TilemapSetAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetCellXAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapGetCellYAtPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilemapClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// From here to the rotate getter no map is involved: each works on the word it is given, and the
// setters return a changed copy.
void F_TileSetEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetMirror(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetFlip(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSetRotate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The script names of these getters start with tilemap_tile_, unlike those of the setters above.
void F_TileGetEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetMirror(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetFlip(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileGetRotate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Their bodies live with the background table.
void F_TilesetGetTexture(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilesetGetUVs(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TilesetGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
