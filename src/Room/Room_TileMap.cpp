// Tile maps: the tile sets as tile maps see them, stepping a tile map's
// animation and resizing its cells. The tile-map and tile-word built-ins that
// reach them from scripts are in TileMap_Builtins.cpp; drawing tile maps and
// single tiles belongs to the layer drawing.
#include "Room/Room_TileMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Room/Room_Layers.h"

namespace {
TileSetHooks s_tileSets;
} // namespace

void TileMap_SetTileSetHooks(const TileSetHooks& hooks)
{
    s_tileSets.find = hooks.find ? hooks.find : TileSetHooks{}.find;
}

bool TileMap_FindTileSet(int32_t index, TileSetInfo* out) { return s_tileSets.find(index, out); }

void TileMap_AdvanceFrame(CLayerTilemapElement* e, double fps)
{
    TileSetInfo set;
    if (!s_tileSets.find(e->tileSet, &set)) return;
    // A zero count or time would make the frame NaN or divide by zero.
    if (set.framesPerTile <= 0 || set.frameTime <= 0 || !(fps > 0)) return;
    const float sum = static_cast<float>(e->frame + 1000000.0 / static_cast<double>(set.frameTime) / fps);
    e->frame = std::fmod(sum, static_cast<float>(set.framesPerTile));
}

bool TileMap_SizeAllowed(int32_t width, int32_t height)
{
    const int64_t cells = int64_t{width} * height;
    return cells >= 0 && cells <= kTileMapMaxCells;
}

bool ResizeTilemap(CLayerTilemapElement* e, int32_t width, int32_t height)
{
    if (width == e->width && height == e->height) return true;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (!TileMap_SizeAllowed(width, height)) return false;
    auto* cells = static_cast<uint32_t*>(BR_ALLOC(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
    if (e->cells) {
        // A size below zero holds no reachable cell to keep.
        const int32_t rows = std::max(0, std::min(e->height, height));
        const int32_t columns = std::max(0, std::min(e->width, width));
        for (int32_t y = 0; y < rows; ++y) {
            memcpy(cells + static_cast<size_t>(y) * static_cast<size_t>(width),
                   e->cells + static_cast<size_t>(y) * static_cast<size_t>(e->width), static_cast<size_t>(columns) * 4);
        }
    }
    if (e->cellsOwned) BR_FREE(e->cells);
    e->cells = cells;
    e->cellsOwned = true;
    e->width = width;
    e->height = height;
    return true;
}
