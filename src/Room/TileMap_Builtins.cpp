// The tile-map and tile-word built-ins: creating and finding tile-map
// elements on layers, their properties, and reading and writing cells by cell
// or by room position through the tile masks (rows of the layer group's table).
#include "Room/TileMap_Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_TileMap.h"

namespace {
using Args = RValue*;

// SetReal stores the number first and the kind is changed to bool afterwards, so the order of the
// two steps matters.
void SetBoolResult(RValue& result, bool b)
{
    SetReal(&result, b ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}

// The two forms differ once the top bit is set: 0x80000001 becomes 2147483649 here and -2147483647
// through SetSignedWord. Cells and masks are reported unsigned, while the tile_set_ functions
// return signed words.
void SetWord(RValue& result, uint32_t word) { SetReal(&result, static_cast<double>(word)); }
void SetSignedWord(RValue& result, uint32_t word) { SetReal(&result, static_cast<double>(static_cast<int32_t>(word))); }

// The count check of every member: the script name and the usual text.
bool CountIs(int32_t argc, int32_t want, const char* name)
{
    // Callers write their failure result before this test, so a false return lets them leave at
    // once with that result in place.
    if (argc == want) return true;
    RaiseError("%s() - wrong number of arguments", name);
    return false;
}

// A layer argument: a string names a layer (no case), anything else is an id.
CLayer* LayerArg(RoomLayers* room, Args args, int32_t i)
{
    // Callers pass the target room on unchecked, so a missing room ends here as a layer that was
    // not found.
    if (!room) return nullptr;
    if (args[i].Kind() == VALUE_STRING) return GetLayerFromName(room, BRGetString(args, i));
    return GetLayerFromID(room, BRGetInt32(args, i));
}

// The tile-map element with the id in argument 0 of the target room; an
// element of another kind is not found.
CLayerTilemapElement* TilemapArg(Args args)
{
    // The kind is tested before the cast, so callers can use the tile-map fields of a non-null
    // result without testing again.
    CLayerElement* e = GetElementFromID(GetTargetRoomLayers(), BRGetInt32(args, 0));
    return e && e->kind == ElementKind::Tilemap ? static_cast<CLayerTilemapElement*>(e) : nullptr;
}

// Widened before multiplying: 70000 by 70000 is 4900000000 cells, which does not fit an int32.
int64_t CellCount(const CLayerTilemapElement* e) { return int64_t{e->width} * e->height; }

// Has to hold before Cell is called with coordinates from a script, since Cell does no checking of
// its own.
bool CellInRange(const CLayerTilemapElement* e, int32_t cx, int32_t cy)
{
    return cx >= 0 && cy >= 0 && cx < e->width && cy < e->height;
}

// Cells lie row by row: in a map 10 wide, column 3 of row 2 is entry 23. It returns a reference,
// so the same helper serves reads and writes. The map must have cell storage.
uint32_t& Cell(CLayerTilemapElement* e, int32_t cx, int32_t cy)
{
    return e->cells[static_cast<size_t>(cy) * static_cast<size_t>(e->width) + static_cast<size_t>(cx)];
}

// The index the masks let through, tested against the tile count.
bool IndexFits(const CLayerTilemapElement* e, uint32_t word, const TileSetInfo& set)
{
    // A bit counts only if the global mask, the map's mask and the index bits all let it through.
    // A map mask of 0 therefore makes any word test as index 0. The masking is for this test
    // alone, and the callers store the word unmasked.
    const uint32_t index = g_TileMask & e->mask & word & kTileIndexBits;
    return static_cast<int64_t>(index) < set.tileCount;
}

// A room position over a tile map: its layer-relative cell, found through
// the single-precision reciprocal of the tile size as the drawing does.
struct PixelCell {
    // The map and its set are filled together, once both have been found; until then this stays
    // null.
    CLayerTilemapElement* map = nullptr;
    TileSetInfo set;
    // Meaningful only when inside is true; otherwise both stay 0, which would look like the first
    // cell.
    int32_t column = 0, row = 0;
    // Separate from FindPixelCell's return value: a position off the map is a successful lookup
    // with this left false.
    bool inside = false;
};

// False when the built-in is done (not found, or an error was raised).
bool FindPixelCell(Args args, int32_t xArg, const char* name, const char* tail, PixelCell* out)
{
    // The checks run from map to cells to tile set, and the first that fails decides the message.
    // A map that is not found, or has no layer, is only logged; the other two raise a script
    // error.
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e || !e->layer) {
        g_LogConsole.Output("%s() - couldn't find specified tilemap\n", name);
        return false;
    }
    if (!e->cells) {
        // The tail lets each caller keep its own message ending, such as a line break.
        RaiseError("%s() - tilemap element corrupted%s", name, tail);
        return false;
    }
    if (!TileMap_FindTileSet(e->tileSet, &out->set)) {
        RaiseError("%s() - could not find tileset for this map%s", name, tail);
        return false;
    }
    out->map = e;
    // Both the element's and the layer's offsets are taken off. With the layer at 100, the element
    // at 20 and an argument of 152, dx is 32; with tiles 16 wide that gives column 2.
    const float dx = BRGetFloat(args, xArg) - (e->x + e->layer->x);
    const float dy = BRGetFloat(args, xArg + 1) - (e->y + e->layer->y);
    const float tw = static_cast<float>(out->set.tileWidth), th = static_cast<float>(out->set.tileHeight);
    // The right and bottom edges are exclusive: a map of 10 tiles of 16 accepts dx from 0 to just
    // under 160. A tile size or a map side of 0 also returns here, before the reciprocal would
    // divide by zero.
    if (dx < 0 || dy < 0 || dy >= th * static_cast<float>(e->height) || dx >= tw * static_cast<float>(e->width)) return true;
    out->inside = true;
    // Multiplying by a rounded reciprocal can differ from a true division close to a tile border,
    // so changing this could pick another cell than the one drawn there.
    out->column = TruncateToInt(std::floor(dx * (1.0f / tw)));
    out->row = TruncateToInt(std::floor(dy * (1.0f / th)));
    return true;
}

// Call only with inside true, when the map has at least one column and one row and both clamp
// ranges are valid.
uint32_t& PixelCellWord(PixelCell& p)
{
    // The rounded reciprocal can push a position just under the right edge to column == width. The
    // clamp brings it back to the last column, so no cell outside the storage is touched.
    const int32_t cx = std::clamp(p.column, 0, p.map->width - 1);
    const int32_t cy = std::clamp(p.row, 0, p.map->height - 1);
    return Cell(p.map, cx, cy);
}


// The field is a template argument, so each setter is one line that names its member and its
// script name.
template <float CLayerTilemapElement::*Field>
void SetFloatField(RValue& result, int32_t argc, Args args, const char* name)
{
    // Stays the result even when the store succeeds; a script cannot tell success from a map that
    // was not found.
    SetReal(&result, -1);
    if (!CountIs(argc, 2, name)) return;
    if (CLayerTilemapElement* e = TilemapArg(args)) e->*Field = BRGetFloat(args, 1);
}

// The type is a parameter too because float positions and int32 sizes share this body; both
// convert to double without loss.
template <typename T, T CLayerTilemapElement::*Field>
void GetField(RValue& result, int32_t argc, Args args, const char* name)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, name)) return;
    // A missing map is silent and leaves -1, the same number a map placed at -1 would report.
    if (CLayerTilemapElement* e = TilemapArg(args)) SetReal(&result, static_cast<double>(e->*Field));
}

void SetSize(RValue& result, int32_t argc, Args args, const char* name, bool width)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, name)) return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) return;
    const int32_t value = BRGetInt32(args, 1);
    // One side takes the new value and the other is passed back unchanged, so a single resize
    // routine serves both setters. A refusal raises an error, and the result is -1 in either case.
    if (!ResizeTilemap(e, width ? value : e->width, width ? e->height : value)) {
        RaiseError("%s() - tilemap too large", name);
    }
}

// The size belongs to the tile set and not to the map, so it changes when tilemap_tileset assigns
// another set.
void GetTileSize(RValue& result, int32_t argc, Args args, const char* name, bool width)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, name)) return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) return;
    TileSetInfo set;
    // A map may name a tile set that does not exist, since neither creation nor tilemap_tileset
    // checks the index; that surfaces here as an error.
    if (!TileMap_FindTileSet(e->tileSet, &set)) {
        RaiseError("%s() - could not find tileset for this map", name);
        return;
    }
    SetReal(&result, width ? set.tileWidth : set.tileHeight);
}

void CellAtPixel(RValue& result, int32_t argc, Args args, const char* name, bool column)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 3, name)) return;
    PixelCell p;
    // The order matters: inside is meaningful only after the lookup succeeded. A position off the
    // map leaves -1 without a message.
    if (!FindPixelCell(args, 1, name, "", &p) || !p.inside) return;
    // Reports the cell as computed, without the clamp that PixelCellWord applies.
    SetReal(&result, column ? p.column : p.row);
}

// Tile words: the word as an int32, a flag as a number above 0.5.
uint32_t WordArg(Args args, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, i)); }

// Changes one flag in a word and touches no map; the script has to store the returned word itself
// with tilemap_set.
void SetWordBit(RValue& result, int32_t argc, Args args, const char* name, uint32_t bit)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, name)) return;
    const uint32_t word = WordArg(args, 0);
    // Exactly 0.5 clears the bit and 0.51 sets it. Setting a set bit or clearing a clear one
    // returns the word unchanged.
    SetSignedWord(result, BRGetFloat(args, 1) > 0.5f ? word | bit : word & ~bit);
}

void GetWordBit(RValue& result, int32_t argc, Args args, const char* name, uint32_t bit)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, name)) return;
    // The flag is reduced to 1 or 0, so its position in the word never shows in the result.
    SetReal(&result, (WordArg(args, 0) & bit) ? 1 : 0);
}
} // namespace

// ---------------------------------------------------------------- lifecycle

void F_LayerTilemapGetId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) {
        g_LogConsole.Output("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // A layer without a name cannot match an element, so the answer stays -1 with no message.
    if (!l->name) return;
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        // The map is found by carrying the layer's own name, ignoring case. A tile map under a
        // different name is passed over.
        if (!e->name || strcasecmp(e->name, l->name) != 0) continue;
        if (e->kind == ElementKind::Tilemap) SetReal(&result, e->id);
        // The first element with the name ends the search, whatever its kind. If a non-tile
        // element "ground" precedes the map "Ground" on that layer, the result is -1.
        return;
    }
}

void F_LayerTilemapExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The failure result is 0 here and not -1, because the script asks a yes or no question.
    SetReal(&result, 0);
    if (!CountIs(argc, 2, "layer_tilemap_exists")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) {
        g_LogConsole.Output("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    const int32_t id = BRGetInt32(args, 1);
    // Only the given layer is searched, so a map that lives on another layer of the room answers
    // 0.
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->id != id) continue;
        if (e->kind == ElementKind::Tilemap) SetReal(&result, 1);
        return;
    }
}

void F_LayerTilemapCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 6, "layer_tilemap_create")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        RaiseError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    const int32_t width = BRGetInt32(args, 4), height = BRGetInt32(args, 5);
    // Tested before the element is allocated, so a refusal leaves nothing to release.
    if (!TileMap_SizeAllowed(width, height)) {
        RaiseError("layer_tilemap_create() - tilemap too large");
        return;
    }
    auto* e = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
    e->x = BRGetFloat(args, 1);
    e->y = BRGetFloat(args, 2);
    e->tileSet = BRGetInt32(args, 3);
    e->width = width;
    e->height = height;
    const int64_t cells = CellCount(e);
    // Four bytes a cell: 10 by 5 cells take 200 bytes. A map without cells keeps a null pointer,
    // the state that the cell functions test for.
    e->cells = cells > 0 ? static_cast<uint32_t*>(BR_ALLOC(static_cast<size_t>(cells) * 4)) : nullptr;
    // Records that this storage was allocated for the element; it stays false when there is none.
    e->cellsOwned = e->cells != nullptr;
    // The element joins the layer only after its fields are filled. The last argument tells
    // whether the target room is also the running one.
    SetReal(&result, AddNewElement(room, l, e, g_RunRoom && room == &g_RunRoom->layers));
}

void F_LayerTilemapDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_tilemap_destroy")) return;
    // The result is -1 whether or not an element was removed.
    RemoveElement(GetTargetRoomLayers(), BRGetInt32(args, 0), true, false);
}

// ---------------------------------------------------------------- properties

void F_TilemapTileset(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "tilemap_tileset")) return;
    // The index is stored unchecked and the cells stay as they are. Later lookups resolve it, so
    // existing words then refer to the new set.
    if (CLayerTilemapElement* e = TilemapArg(args)) e->tileSet = BRGetInt32(args, 1);
}

// The position is relative to the layer: FindPixelCell adds the layer's own offset to it.
void F_TilemapX(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetFloatField<&CLayerTilemapElement::x>(r, c, a, "tilemap_x"); }
void F_TilemapY(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetFloatField<&CLayerTilemapElement::y>(r, c, a, "tilemap_y"); }
void F_TilemapGetTileset(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a)
{
    GetField<int32_t, &CLayerTilemapElement::tileSet>(r, c, a, "tilemap_get_tileset");
}
void F_TilemapGetX(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetField<float, &CLayerTilemapElement::x>(r, c, a, "tilemap_get_x"); }
void F_TilemapGetY(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetField<float, &CLayerTilemapElement::y>(r, c, a, "tilemap_get_y"); }
void F_TilemapGetWidth(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a)
{
    GetField<int32_t, &CLayerTilemapElement::width>(r, c, a, "tilemap_get_width");
}
void F_TilemapGetHeight(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a)
{
    GetField<int32_t, &CLayerTilemapElement::height>(r, c, a, "tilemap_get_height");
}
// The flag picks the side to change; the height is kept.
void F_TilemapSetWidth(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetSize(r, c, a, "tilemap_set_width", true); }
void F_TilemapSetHeight(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetSize(r, c, a, "tilemap_set_height", false); }
void F_TilemapGetTileWidth(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetTileSize(r, c, a, "tilemap_get_tile_width", true); }
void F_TilemapGetTileHeight(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetTileSize(r, c, a, "tilemap_get_tile_height", false); }

void F_TilemapGetFrame(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "tilemap_get_frame")) return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) {
        // The plain field getters stay silent about a missing map; this one logs it.
        g_LogConsole.Output("tilemap_get_frame() - couldn't find specified tilemap\n");
        return;
    }
    SetReal(&result, e->frame);
}

void F_TilemapSetMask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) {
        g_LogConsole.Output("tilemap_set_mask() - couldn't find specified tilemap\n");
        return;
    }
    // All 32 bits are taken. The mask filters the index test of later writes, and the stored cells
    // do not change.
    e->mask = BRGetUint32(args, 1);
}

void F_TilemapGetMask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "tilemap_get_mask")) return;
    // Written unsigned, so a mask with all bits set reads as 4294967295 and cannot be mistaken for
    // the -1 of a failure.
    if (CLayerTilemapElement* e = TilemapArg(args)) SetWord(result, e->mask);
}

void F_TilemapSetGlobalMask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "tilemap_set_global_mask")) return;
    // One mask shared by all tile maps; IndexFits combines it with each map's own.
    g_TileMask = BRGetUint32(args, 0);
}

// Takes no arguments into account: there is no count check and no failure result.
void F_TilemapGetGlobalMask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetWord(result, g_TileMask); }

// ---------------------------------------------------------------- cells

void F_TilemapSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // False is in place before any check, so each early return reports that nothing was written.
    SetBoolResult(result, false);
    if (argc != 4) {
        RaiseError("tilemap_set() - wrong number of arguments\n");
        return;
    }
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) {
        g_LogConsole.Output("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    // A map without cells is only logged here, while tilemap_get raises an error for it.
    if (!e->cells) {
        g_LogConsole.Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const uint32_t word = WordArg(args, 1);
    const int32_t cx = BRGetInt32(args, 2), cy = BRGetInt32(args, 3);
    // Cells off the map are refused without a message, and Cell relies on this test.
    if (!CellInRange(e, cx, cy)) return;
    TileSetInfo set;
    // The index is checked only if the tile set is found. With an unknown set the word is stored
    // unchecked.
    if (TileMap_FindTileSet(e->tileSet, &set) && !IndexFits(e, word, set)) {
        g_LogConsole.Output("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    Cell(e, cx, cy) = word;
    SetBoolResult(result, true);
}

void F_TilemapSetAtPixel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetBoolResult(result, false);
    if (!CountIs(argc, 4, "tilemap_set_at_pixel")) return;
    PixelCell p;
    // The word sits at argument 1, so the position starts at argument 2; the reading functions
    // have it at 1.
    if (!FindPixelCell(args, 2, "tilemap_set_at_pixel", "\n", &p) || !p.inside) return;
    const uint32_t word = WordArg(args, 1);
    // Unlike in tilemap_set, the set is known at this point, because the lookup fails without one.
    if (!IndexFits(p.map, word, p.set)) {
        g_LogConsole.Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    PixelCellWord(p) = word;
    SetBoolResult(result, true);
}

void F_TilemapGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) {
        g_LogConsole.Output("tilemap_get() - couldn't find specified tilemap\n");
        return;
    }
    if (!e->cells) {
        RaiseError("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t cx = BRGetInt32(args, 1), cy = BRGetInt32(args, 2);
    // Written unsigned, so no stored word can read as -1; that number means a missing map or a
    // cell outside it.
    if (CellInRange(e, cx, cy)) SetWord(result, Cell(e, cx, cy));
}

void F_TilemapGetAtPixel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 3, "tilemap_get_at_pixel")) return;
    PixelCell p;
    if (!FindPixelCell(args, 1, "tilemap_get_at_pixel", "", &p) || !p.inside) return;
    // Returns the stored word as it is; neither mask is applied to it.
    SetWord(result, PixelCellWord(p));
}

void F_TilemapGetCellXAtPixel(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { CellAtPixel(r, c, a, "tilemap_get_cell_x_at_pixel", true); }
void F_TilemapGetCellYAtPixel(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { CellAtPixel(r, c, a, "tilemap_get_cell_y_at_pixel", false); }

void F_TilemapClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* e = TilemapArg(args);
    // A missing map, or one that is on no layer, is left alone without a message.
    if (!e || !e->layer) return;
    if (!e->cells) {
        RaiseError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // The same word goes into each cell, without the tile-count test that the single-cell setters
    // make.
    std::fill_n(e->cells, static_cast<size_t>(CellCount(e)), WordArg(args, 1));
}

// ---------------------------------------------------------------- tile words

void F_TileSetEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "tile_set_empty")) return;
    // Index 0 stands for an empty tile, so clearing the index bits is enough; the other bits
    // survive.
    SetSignedWord(result, WordArg(args, 0) & ~kTileIndexBits);
}

void F_TileSetIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "tile_set_index")) return;
    // The old index has to be cleared before the new one is ORed in: 5 combined with 9 directly
    // would give 13. The second argument goes in whole, including bits above the index.
    SetSignedWord(result, (WordArg(args, 0) & ~kTileIndexBits) | WordArg(args, 1));
}

void F_TileSetMirror(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetWordBit(r, c, a, "tile_set_mirror", kTileMirrorBit); }
void F_TileSetFlip(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetWordBit(r, c, a, "tile_set_flip", kTileFlipBit); }
void F_TileSetRotate(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { SetWordBit(r, c, a, "tile_set_rotate", kTileRotateBit); }

void F_TileGetEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "tilemap_tile_get_empty")) return;
    // Only the index decides, so a word with index 0 still counts as empty when its mirror, flip
    // or rotate bit is set.
    SetReal(&result, (WordArg(args, 0) & kTileIndexBits) == 0 ? 1 : 0);
}

void F_TileGetIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "tilemap_tile_get_index")) return;
    // The flags are stripped, so the number can be compared directly with a tile count.
    SetReal(&result, WordArg(args, 0) & kTileIndexBits);
}

void F_TileGetMirror(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetWordBit(r, c, a, "tilemap_tile_get_mirror", kTileMirrorBit); }
void F_TileGetFlip(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetWordBit(r, c, a, "tilemap_tile_get_flip", kTileFlipBit); }
void F_TileGetRotate(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, Args a) { GetWordBit(r, c, a, "tilemap_tile_get_rotate", kTileRotateBit); }
