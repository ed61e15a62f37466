// The drawers of what a room holds: each kind of layer element (background,
// sprite, tile map, tile), single tiles, the legacy background slots and
// tiles, an instance's own sprite and the cursor sprite. Sprites and
// backgrounds live in higher areas and are reached through RoomArtHooks.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class CInstance;
class BRObjectBase;
class CRoom;
struct CLayer;
struct CLayerElement;
struct CLayerBackgroundElement;
struct CLayerSpriteElement;
struct CLayerTileElement;
struct CLayerTilemapElement;
struct DeviceTexture;
struct DrawRect;
struct RoomTile;
struct TPageEntry;

// A background as the tile drawers see it: its image and its tile-set fields.
struct TileSetArt {
    const TPageEntry* entry = nullptr;  // the image on its page; null for a whole texture
    int32_t texture = -1;               // the whole texture when there is no entry
    int32_t width = 0, height = 0;      // the image's untrimmed size
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t borderX = 0, borderY = 0;
    int32_t columns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    const uint8_t* frameTable = nullptr;  // tileCount x framesPerTile little-endian u32
};

// Installed by the sprite and background areas; until then no sprite or
// background exists and each drawer draws nothing. Never null. Colours are
// 0xBBGGRR, angles degrees; each draw answers false when the sprite does
// not exist.
struct RoomArtHooks {
    bool (*background)(int32_t index, TileSetArt* out) = [](int32_t, TileSetArt*) { return false; };
    bool (*spriteSize)(int32_t sprite, int32_t* width, int32_t* height) = [](int32_t, int32_t*, int32_t*) {
        return false;
    };
    bool (*drawSprite)(int32_t sprite, uint32_t colour, float frame, float x, float y, float xScale, float yScale,
                       float angle, float alpha) = [](int32_t, uint32_t, float, float, float, float, float, float,
                                                      float) { return false; };
    // Tiled over the area with the sprite's origin taken as (0, 0).
    bool (*drawSpriteTiled)(int32_t sprite, int32_t frame, bool htile, bool vtile, uint32_t colour, float x, float y,
                            float xScale, float yScale, const DrawRect& area, float alpha) =
        [](int32_t, int32_t, bool, bool, uint32_t, float, float, float, float, const DrawRect&, float) {
            return false;
        };
    bool (*drawSpritePart)(int32_t sprite, int32_t frame, uint32_t colour, float left, float top, float width,
                           float height, float x, float y, float xScale, float yScale, float alpha) =
        [](int32_t, int32_t, uint32_t, float, float, float, float, float, float, float, float, float) {
            return false;
        };
    // The instance's sprite with its own image fields (the simple form when
    // its simple-transform flag is set).
    void (*drawInstanceSprite)(CInstance* inst) = [](CInstance*) {};
    // As drawSprite at scale 1, angle 0, white, opaque, never culled by the view.
    bool (*drawSpriteUnculled)(int32_t sprite, float frame, float x, float y) = [](int32_t, float, float, float) {
        return false;
    };
};
void Room_SetArtHooks(const RoomArtHooks& hooks);
// The background at an index as a tile set; false when there is none.
bool Room_FindTileSet(int32_t index, TileSetArt* out);

// Texture and texture-coordinate steps of a tile set's image. Simple sets
// are drawn as batched quads; others tile by tile through the part drawer.
struct TileCoords {
    DeviceTexture* texture = nullptr;
    float uBorder = 0, vBorder = 0, uTile = 0, vTile = 0, uStride = 0, vStride = 0;
    float xFactor = 1, yFactor = 1;
    bool simple = false;
};
// False (nothing to draw) when the image has no usable texture.
bool TileSetTexCoords(const TileSetArt& set, TileCoords* out);

// The visible cell range of a simple tile map: first and past-last column
// and row, clamped to the map; empty when first >= past-last on either axis.
struct TileCellRange {
    int64_t firstColumn = 0, endColumn = 0, firstRow = 0, endRow = 0;
};
TileCellRange VisibleCells(const DrawRect& rect, float x, float y, int32_t tileWidth, int32_t tileHeight, int32_t width,
                       int32_t height);

// The image tile a tile word shows at an animation frame: the frame-table
// entry at frame + index x frames per tile, 0 (nothing) for an empty word
// or an entry outside the table.
uint32_t TileImage(const TileSetArt& set, uint32_t word, int64_t frame);

// A layer element of any kind but instance at its place in the layer walk;
// old tile maps draw nothing yet; particle systems and sequences draw
// through their own hooks.
void DrawLayerElement(const CLayer* layer, const CLayerElement* e, const DrawRect& rect);
void DrawBackgroundElement(const CLayer* layer, const CLayerBackgroundElement* e, const DrawRect& rect);
void DrawSpriteElement(const CLayer* layer, const CLayerSpriteElement* e);
void DrawTileElement(const CLayer* layer, const CLayerTileElement* e, const DrawRect& rect);
// With a layer the map sits at the layer offset plus its own position at the
// current draw depth; without one at (x, y) and depth z.
void DrawTilemapElement(const DrawRect& rect, const CLayer* layer, const CLayerTilemapElement* e, float x, float y,
                        float z);
void DrawTile(int32_t tileSet, uint32_t word, int32_t frame, float x, float y, float z);

// Legacy rooms: the visible background slots of one kind (foregrounds or
// the others), tiled over the rectangle; one running tile.
void DrawBackgroundSlots(const CRoom* room, const DrawRect& rect, bool foreground);
void DrawLegacyTile(const RoomTile& tile, const DrawRect& rect);

void DrawInstanceSprite(CInstance* inst);
// The cursor sprite at the mouse position in window space; nothing when
// the sprite does not exist.
void DrawCursorSprite(int32_t sprite, float frame, float x, float y, int32_t windowWidth, int32_t windowHeight);

void F_DrawTilemap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawTile(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
