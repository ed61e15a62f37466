// The running tiles of a legacy room: fresh ids from the counter, lookup by
// id, the depth sort, the operations by exact depth and the point query with
// its half-open boxes; and the room's list of sequence element ids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Room/Room_Services.h"

namespace {

// Builds sample tiles and runs them through a fresh CRoom per test, checking both what each call
// returns and the vectors it leaves behind. Most calls return or take an index into the tiles
// vector, while the ids come from a global counter, so tests read the surviving ids to see which
// tiles a call kept. Sorting and deleting shift indices but leave ids alone.
RoomTile Tile(float x, float y, float depth, int32_t w = 16, int32_t h = 16, float xs = 1, float ys = 1)
{
    RoomTile t;
    t.x = x;
    t.y = y;
    t.depth = depth;
    t.width = w;
    t.height = h;
    t.xscale = xs;
    t.yscale = ys;
    return t;
}

std::vector<int32_t> Ids(const CRoom& r)
{
    std::vector<int32_t> ids;
    for (const RoomTile& t : r.tiles) ids.push_back(t.id);
    return ids;
}

class RoomTiles : public ::testing::Test {
protected:
    // The counter is global and would carry over between tests; starting at 100 makes the first
    // tile 101, which the expected lists rely on.
    void SetUp() override { g_LastTileId = 100; }
    CRoom room;
};

TEST_F(RoomTiles, AddTakesTheNextIdAndFindUsesTheLastFoundIndex)
{
    RoomTile t = Tile(0, 0, 0);
    t.id = 7;  // whatever the copy carried is replaced
    // The result is the tile's index in the vector, not its id.
    EXPECT_EQ(room.AddTile(t), 0);
    EXPECT_EQ(room.AddTile(t), 1);
    EXPECT_EQ(room.AddTile(t), 2);
    EXPECT_EQ(Ids(room), (std::vector<int32_t>{101, 102, 103}));
    EXPECT_EQ(room.lastTileIndex, 2);
    EXPECT_EQ(room.FindTile(101), 0);
    EXPECT_EQ(room.lastTileIndex, 0);
    EXPECT_EQ(room.FindTile(7), -1);
    // A failed lookup leaves the last found index as it was.
    EXPECT_EQ(room.lastTileIndex, 0);
    // A stale cache past the end is not trusted.
    room.lastTileIndex = 50;
    EXPECT_EQ(room.FindTile(103), 2);
    // Records take ids from the same counter.
    EXPECT_EQ(room.AddTileRecord(1, 2, 3, 0, 0, 16, 16, 10, 1, 1, 0xFFFFFFFFu), 104);
    ASSERT_EQ(room.tileRecords.size(), 1u);
    EXPECT_EQ(room.tileRecords[0].id, 104);
    room.ClearTileRecords();
    EXPECT_TRUE(room.tileRecords.empty());
    room.ClearTiles();
    EXPECT_TRUE(room.tiles.empty());
    EXPECT_EQ(room.lastTileIndex, -1);
}

TEST_F(RoomTiles, DeleteAtIndexRefusesIndicesOutOfRange)
{
    for (int i = 0; i < 3; ++i) room.AddTile(Tile(0, 0, 0));
    // Valid indices are 0 to 2 here, so -1 and the size itself are both refused without a change.
    EXPECT_FALSE(room.DeleteTile(-1));
    EXPECT_FALSE(room.DeleteTile(3));
    EXPECT_TRUE(room.DeleteTile(1));
    EXPECT_EQ(Ids(room), (std::vector<int32_t>{101, 103}));
    EXPECT_EQ(room.FindTile(102), -1);
}

TEST_F(RoomTiles, SortPutsTheGreatestDepthFirstAndKeepsEqualDepthsInOrder)
{
    // Ids 101 to 107 follow this order, so the NaN tile is 106 and the two fives are 102 and 105.
    for (float d : {1.f, 5.f, 1.f, 9.f, 5.f, std::numeric_limits<float>::quiet_NaN(), 0.f}) room.AddTile(Tile(0, 0, d));
    room.SortTilesByDepth();
    std::vector<int32_t> byDepth;
    for (const RoomTile& t : room.tiles) {
        // The NaN tile's place is left open; the others must still be in order and no tile may be
        // lost.
        if (!std::isnan(t.depth)) byDepth.push_back(t.id);
    }
    EXPECT_EQ(byDepth, (std::vector<int32_t>{104, 102, 105, 101, 103, 107}));
    EXPECT_EQ(room.tiles.size(), 7u);
}

TEST_F(RoomTiles, OperationsByDepthTouchOnlyThatExactDepth)
{
    room.AddTile(Tile(0, 0, 10));
    // 10.5 lies close to 10 to show that depths are not rounded or cut to whole numbers before
    // they are compared.
    room.AddTile(Tile(0, 0, 10.5f));
    room.AddTile(Tile(0, 0, 10));
    room.SetTilesVisibleAtDepth(10, false);
    EXPECT_FALSE(room.tiles[0].visible);
    EXPECT_TRUE(room.tiles[1].visible);
    EXPECT_FALSE(room.tiles[2].visible);
    room.SetTilesVisibleAtDepth(10, true);
    EXPECT_TRUE(room.tiles[2].visible);
    room.ShiftTilesAtDepth(10, 3, -4);
    EXPECT_EQ(room.tiles[0].x, 3);
    EXPECT_EQ(room.tiles[2].y, -4);
    EXPECT_EQ(room.tiles[1].x, 0);
    room.ChangeTileDepth(10.5f, 20);
    EXPECT_EQ(room.tiles[1].depth, 20);
    room.DeleteTilesAtDepth(10);
    EXPECT_EQ(Ids(room), (std::vector<int32_t>{102}));
    room.DeleteTilesAtDepth(20);
    EXPECT_TRUE(room.tiles.empty());
}

TEST_F(RoomTiles, ThePointQueryTakesTheNearestCentreWithHalfOpenBoxes)
{
    room.AddTile(Tile(0, 0, 5, 32, 32));           // centre 16,16
    room.AddTile(Tile(8, 8, 5, 16, 16));           // centre 16,16 too: the earlier wins
    room.AddTile(Tile(10, 10, 5, 4, 4));           // centre 12,12
    room.AddTile(Tile(10, 10, 6, 4, 4));           // another depth
    room.AddTile(Tile(40, 0, 5, 16, 16, -1, 1));   // mirrored: covers 24..40
    struct Case {
        float x, y;
        int32_t expected;
    } cases[] = {
        {16, 16, 0}, {11, 11, 2}, {14, 14, 0}, {23.9f, 0, 0}, {32, 0, 4}, {24, 5, 4}, {40, 5, -1}, {-0.1f, 5, -1},
    };
    // At 14,14 the third tile, covering 10 up to but not including 14, drops out. At 24,5 tiles 0
    // and 4 both cover the point, and squared centre distances of 185 and 73 pick tile 4.
    for (const Case& c : cases) {
        EXPECT_EQ(room.TileAtPoint(5, c.x, c.y), c.expected) << c.x << "," << c.y;
        if (c.expected >= 0) {
            EXPECT_EQ(room.lastTileIndex, c.expected);
        }
    }
    // Unlike the query, deletion takes every tile of that depth under the point: 101, 102 and 103
    // go, 104 has depth 6 and 105 starts at x 24.
    room.DeleteTilesAtPoint(5, 12, 12);
    EXPECT_EQ(Ids(room), (std::vector<int32_t>{104, 105}));
}

TEST(RoomSequenceIds, RemovingAnIdMovesTheLastIntoItsFirstPlace)
{
    CRoom room;
    for (int32_t id : {4, 7, 4, 9}) room.AddSequenceElementId(id);
    // Only the first 4 goes: the last id, 9, fills slot 0 and the second 4 stays.
    room.RemoveSequenceElementId(4);
    EXPECT_EQ(room.sequenceElementIds, (std::vector<int32_t>{9, 7, 4}));
    room.RemoveSequenceElementId(5);
    EXPECT_EQ(room.sequenceElementIds.size(), 3u);
}

} // namespace
