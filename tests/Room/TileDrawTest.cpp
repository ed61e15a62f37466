// The tile drawers' arithmetic: which cells of a map a rectangle shows, and
// which image tile a word shows at a frame, never reading past the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Room/Room_Draw.h"
#include "Room/Room_DrawElements.h"

namespace {

// Checks two calculations against tables of worked cases. VisibleCells turns a rectangle, a map
// position and a tile size into half-open column and row ranges clamped to the map, with the
// rectangle's right and bottom edges counted as inside. For 40..200 over 16-pixel tiles, 40 / 16
// gives first column 2 and 200 / 16 gives 12, so the end is 13. TileImage looks a tile word up in
// a flat frame table.
TEST(TileDraw, VisibleCellsCoverTheRectangleAndStayInsideTheMap)
{
    struct Case {
        const char* what;
        DrawRect rect;
        float x, y;
        int32_t width, height;
        TileCellRange want;  // all 0: nothing drawn
        int32_t tileWidth = 16, tileHeight = 16;
    };
    // The fractional case pins truncation toward zero: keeping 0.9 would put x 32 at 31.1, in
    // column 1, and flooring -0.9 to -1 would put y 47 at 48, in row 3.
    const std::vector<Case> cases = {
        {"rectangle 40..200 over a map at 0", {40, 0, 200, 100}, 0, 0, 100, 100, {2, 13, 0, 7}},
        {"a map left of the rectangle starts at column 0", {0, 0, 20, 20}, -5, -5, 10, 10, {0, 2, 0, 2}},
        {"a map starting inside the rectangle", {0, 0, 20, 20}, 5, 5, 10, 10, {0, 1, 0, 1}},
        {"past-last clamped to the map", {0, 0, 1000, 1000}, 0, 0, 4, 3, {0, 4, 0, 3}},
        {"fractional position truncated", {32, 32, 47, 47}, 0.9f, -0.9f, 10, 10, {2, 3, 2, 3}},
        {"a map right of the rectangle", {0, 0, 50, 50}, 100, 100, 100, 100, {}},
        {"a huge position", {0, 0, 640, 480}, 3.0e38f, 0, 10, 10, {}},
        // Tiles 8 wide and 16 high: a rectangle ending at (24, 32) reaches
        // column 3 and row 2 by one pixel; ending one pixel before, it does not.
        {"last column and row reached", {0, 0, 24, 32}, 0, 0, 10, 10, {0, 4, 0, 3}, 8, 16},
        {"one pixel short of them", {8, 16, 23, 31}, 0, 0, 10, 10, {1, 3, 1, 2}, 8, 16},
        {"a map 5 wide and 2 high, all shown", {0, 0, 1000, 1000}, 0, 0, 5, 2, {0, 5, 0, 2}, 8, 16},
    };
    for (const Case& c : cases) {
        const TileCellRange r = VisibleCells(c.rect, c.x, c.y, c.tileWidth, c.tileHeight, c.width, c.height);
        // An empty range may come back in more than one form, so an end column of 0 marks such a
        // case and emptiness along either axis passes.
        if (c.want.endColumn == 0) {
            EXPECT_TRUE(r.firstColumn >= r.endColumn || r.firstRow >= r.endRow) << c.what;
            continue;
        }
        EXPECT_EQ(r.firstColumn, c.want.firstColumn) << c.what;
        EXPECT_EQ(r.endColumn, c.want.endColumn) << c.what;
        EXPECT_EQ(r.firstRow, c.want.firstRow) << c.what;
        EXPECT_EQ(r.endRow, c.want.endRow) << c.what;
    }
    const TileCellRange none = VisibleCells({0, 0, 100, 100}, 0, 0, 0, 16, 10, 10);
    EXPECT_GE(none.firstColumn, none.endColumn) << "a tile width of 0 shows nothing";
}

// The entry read is index * framesPerTile + frame: tile 2 frame 1 is 2 * 2 + 1 = 5, holding 10.
// Frame -1 of tile 1 gives 1, still inside the table, while frame -3 gives -1 and so image 0.
TEST(TileDraw, TileImageReadsOnlyInsideTheFrameTable)
{
    // Three tiles of two frames: tile 0 [5, 6], tile 1 [7, 8], tile 2 [9, 10].
    const std::vector<uint32_t> table = {5, 6, 7, 8, 9, 10};
    TileSetArt set;
    set.framesPerTile = 2;
    set.tileCount = 3;
    set.frameTable = reinterpret_cast<const uint8_t*>(table.data());
    struct Case {
        const char* what;
        uint32_t word;
        int64_t frame;
        uint32_t want;
    };
    const std::vector<Case> cases = {
        {"tile 1 frame 0", 1, 0, 7},
        {"tile 2 frame 1", 2, 1, 10},
        {"flag bits ignored", 2 | 0x70000000u, 0, 9},
        {"frame -1 reads the entry before", 1, -1, 6},
        {"the empty word", 0, 1, 0},
        {"index past the set", 3, 0, 0},
        {"frame past the table", 2, 2, 0},
        {"largest index", 0x7FFFF, 0, 0},
        {"before the table", 1, -3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TileImage(set, c.word, c.frame), c.want) << c.what;
    // Position 1 * 0 + 0 lies inside the table and holds 5, so a frame count of 0 has to be caught
    // by itself.
    set.framesPerTile = 0;
    EXPECT_EQ(TileImage(set, 1, 0), 0u) << "no frames per tile";
}

} // namespace
