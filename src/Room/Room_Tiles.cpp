// The running tiles of a legacy room: adding with fresh ids, lookup by id
// through the last-found cache, deletion, the depth sort the legacy draw
// needs, and the operations by depth and by point. Also the tile id counter.
#include <cmath>
#include <utility>

#include "Room/Room_Services.h"

int32_t g_LastTileId = 0;

namespace {
int32_t NextTileId()
{
    g_LastTileId = static_cast<int32_t>(static_cast<uint32_t>(g_LastTileId) + 1u);
    return g_LastTileId;
}

// Left edge included, right edge excluded; a negative scale mirrors the box.
bool TileCovers(const RoomTile& t, float x, float y)
{
    const float x2 = t.x + static_cast<float>(t.width) * t.xscale;
    const float y2 = t.y + static_cast<float>(t.height) * t.yscale;
    return x >= std::fmin(t.x, x2) && x < std::fmax(t.x, x2) && y >= std::fmin(t.y, y2) && y < std::fmax(t.y, y2);
}

void FreeTiles(std::vector<RoomTile>& tiles) { std::vector<RoomTile>().swap(tiles); }
} // namespace

int32_t CRoom::AddTile(const RoomTile& tile)
{
    tiles.push_back(tile);
    tiles.back().id = NextTileId();
    lastTileIndex = static_cast<int32_t>(tiles.size()) - 1;
    return lastTileIndex;
}

int32_t CRoom::AddTileRecord(int32_t x, int32_t y, int32_t background, int32_t left, int32_t top, int32_t tileWidth,
                             int32_t tileHeight, int32_t depth, float xscale, float yscale, uint32_t colour)
{
    RoomTileRecord r;
    r.x = x;
    r.y = y;
    r.background = background;
    r.left = left;
    r.top = top;
    r.width = tileWidth;
    r.height = tileHeight;
    r.depth = depth;
    r.xscale = xscale;
    r.yscale = yscale;
    r.colour = colour;
    r.id = NextTileId();
    // Records are this room's own copy, so no running copy reads this list.
    tileRecords.push_back(r);
    hasRecord = true;
    return r.id;
}

void CRoom::ClearTiles()
{
    FreeTiles(tiles);
    lastTileIndex = -1;
}

void CRoom::ClearTileRecords() { tileRecords.clear(); }

int32_t CRoom::FindTile(int32_t id)
{
    const int32_t count = static_cast<int32_t>(tiles.size());
    if (lastTileIndex >= 0 && lastTileIndex < count && tiles[static_cast<size_t>(lastTileIndex)].id == id) return lastTileIndex;
    for (int32_t i = 0; i < count; ++i) {
        if (tiles[static_cast<size_t>(i)].id == id) return lastTileIndex = i;
    }
    return -1;
}

bool CRoom::DeleteTile(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(tiles.size())) return false;
    tiles.erase(tiles.begin() + index);
    if (tiles.empty()) FreeTiles(tiles);
    return true;
}

void CRoom::SortTilesByDepth()
{
    // Insertion sort: the list is nearly always sorted already, the order of
    // equal depths is kept, and a NaN depth cannot upset it.
    for (size_t i = 1; i < tiles.size(); ++i) {
        if (!(tiles[i - 1].depth < tiles[i].depth)) continue;
        RoomTile t = std::move(tiles[i]);
        size_t j = i;
        while (j > 0 && tiles[j - 1].depth < t.depth) {
            tiles[j] = std::move(tiles[j - 1]);
            --j;
        }
        tiles[j] = std::move(t);
    }
}

void CRoom::SetTilesVisibleAtDepth(float depth, bool visible)
{
    for (RoomTile& t : tiles) {
        if (t.depth == depth) t.visible = visible;
    }
}

void CRoom::DeleteTilesAtDepth(float depth)
{
    std::erase_if(tiles, [depth](const RoomTile& t) { return t.depth == depth; });
    if (tiles.empty()) FreeTiles(tiles);
}

void CRoom::ShiftTilesAtDepth(float depth, float dx, float dy)
{
    for (RoomTile& t : tiles) {
        if (t.depth != depth) continue;
        t.x += dx;
        t.y += dy;
    }
}

void CRoom::ChangeTileDepth(float depth, float newDepth)
{
    for (RoomTile& t : tiles) {
        if (t.depth == depth) t.depth = newDepth;
    }
}

int32_t CRoom::TileAtPoint(float depth, float x, float y)
{
    int32_t found = -1;
    double best = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const RoomTile& t = tiles[i];
        if (t.depth != depth || !TileCovers(t, x, y)) continue;
        const double cx = t.x + 0.5 * t.width * t.xscale - x;
        const double cy = t.y + 0.5 * t.height * t.yscale - y;
        const double d = cx * cx + cy * cy;
        if (found < 0 || d < best) {
            found = static_cast<int32_t>(i);
            best = d;
        }
    }
    if (found >= 0) lastTileIndex = found;
    return found;
}

void CRoom::DeleteTilesAtPoint(float depth, float x, float y)
{
    std::erase_if(tiles, [&](const RoomTile& t) { return t.depth == depth && TileCovers(t, x, y); });
    if (tiles.empty()) FreeTiles(tiles);
}
