// Tile maps through their built-ins on a running room's layers: creation and
// lookup, cells by index and by room position through both masks, resizing,
// the logged and raised failures, and the tile-word arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "support/ScratchArea.h"
#include "Code/ValueLayerFixture.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_TileMap.h"
#include "Room/TileMap_Builtins.h"

namespace {

using valuetest::BuiltinErrorOf;
using valuetest::Real;
using valuetest::Str;

// Tile set 3: 16 x 8 pixel tiles, 10 of them.
bool FindTileSet(int32_t index, TileSetInfo* out)
{
    // Any other index counts as missing. The tests use tile set 4 for that, both to reach the
    // tileset errors and to store cells without an index limit.
    if (index != 3) return false;
    out->tileWidth = 16;
    out->tileHeight = 8;
    out->tileCount = 10;
    return true;
}

// Gives each test a room with one layer at (100, 50) and a hook that knows one tile set. The
// built-ins find both through globals, so SetUp installs them after the base fixture is ready and
// TearDown takes them out before the base is torn down.
class TileMap : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        TileSetHooks hooks;
        hooks.find = FindTileSet;
        TileMap_SetTileSetHooks(hooks);
        // The global mask outlives a test, and one test sets it to 0; it is put back here and in
        // TearDown so that index checks work in the next one.
        g_TileMask = 0x7FFFFFFF;
        g_RunRoom = &room;
        layer = AddLayer(&room.layers, 0, "Ground");
        layer->x = 100;
        layer->y = 50;
    }
    void TearDown() override
    {
        // The global points at a member of this fixture and must not outlast it.
        g_RunRoom = nullptr;
        TileMap_SetTileSetHooks(TileSetHooks{});
        g_TileMask = 0x7FFFFFFF;
        ValueLayerTest::TearDown();
    }

    double Num(BuiltinFunction f, std::initializer_list<RValue> args)
    {
        // The number is copied out before the result is freed. This suits built-ins that answer
        // with a number; a string result would not be in val.
        RValue r = valuetest::CallBuiltin(f, args);
        const double d = r.val;
        FreeValue(&r);
        return d;
    }
    // A 4 x 3 map of tile set 3 at (20, 10) on the layer.
    int32_t Create(double tileSet = 3, double w = 4, double h = 3)
    {
        // The layer is named "Ground" but asked for as "ground", so a valid id also shows that the
        // layer lookup ignores case.
        return static_cast<int32_t>(Num(F_LayerTilemapCreate, {Str("ground"), Real(20), Real(10), Real(tileSet), Real(w), Real(h)}));
    }
    CLayerTilemapElement* Map(int32_t id)
    {
        // The cast is unchecked: pass only ids of tile map elements.
        return static_cast<CLayerTilemapElement*>(GetElementFromID(&room.layers, id));
    }

    CRoom room;
    CLayer* layer = nullptr;
};

// Follows one map through storing, refusing and clearing. The masks affect only the index test,
// never the word that is stored, and they stay in force for the later steps of the test.
TEST_F(TileMap, CellsStoreUnmaskedWordsAndRefuseIndicesBeyondTheTileSet)
{
    const int32_t id = Create();
    ASSERT_GE(id, 0);
    EXPECT_EQ(Num(F_TilemapGetWidth, {Real(id)}), 4);
    EXPECT_EQ(Num(F_LayerTilemapExists, {Str("Ground"), Real(id)}), 1);
    LogCapture log;
    const uint32_t rotated9 = kTileRotateBit | 9;
    // Index 9 is the last of the 10 tiles, and the rotate bit does not count toward the index. The
    // word read back is 0x40000000 + 9 = 1073741833.
    EXPECT_EQ(Num(F_TilemapSet, {Real(id), Real(rotated9), Real(3), Real(2)}), 1);
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(3), Real(2)}), 1073741833.0) << "unsigned, unmasked";
    // Index 10 is the tile count: refused, until the map's mask hides bit 3.
    EXPECT_EQ(Num(F_TilemapSet, {Real(id), Real(10), Real(0), Real(0)}), 0);
    EXPECT_EQ(log.Text(), "tilemap_set() - tile index outside tile set size\n");
    Num(F_TilemapSetMask, {Real(id), Real(0x7FFFFFF7)});
    // With bit 3 masked away, 10 is tested as 2, which is below 10, yet the cell keeps the full
    // 10.
    EXPECT_EQ(Num(F_TilemapSet, {Real(id), Real(10), Real(0), Real(0)}), 1);
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(0), Real(0)}), 10);
    // Out of range: false or -1, nothing logged. The last column and row
    // (3 and 2 of the 4 x 3 map) are cells; one past either is not.
    log.Clear();
    const struct {
        int x, y;
        bool inside;
    } cells[] = {{3, 0, true}, {4, 0, false}, {0, 2, true}, {0, 3, false}, {3, 2, true},
                 {4, 2, false}, {3, 3, false}, {-1, 0, false}, {0, -1, false}};
    for (const auto& c : cells) {
        // Gives each cell its own word, so a write to the wrong cell would show. Cell (3, 2) gets
        // 12, which passes only because the map's mask still turns it into 4.
        const uint32_t word = static_cast<uint32_t>(1 + c.x + 4 * c.y);
        EXPECT_EQ(Num(F_TilemapSet, {Real(id), Real(word), Real(c.x), Real(c.y)}), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(c.x), Real(c.y)}), c.inside ? word : -1.0) << c.x << "," << c.y;
    }
    // The silence also shows that the position is tested before the index: (3, 3) carries word 16,
    // which would otherwise have logged an index failure.
    EXPECT_EQ(log.Text(), "");
    Num(F_TilemapClear, {Real(id), Real(5)});
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(3), Real(2)}), 5);
    // A global mask of 0 lets any index through the test.
    Num(F_TilemapSetGlobalMask, {Real(0)});
    // 500 & 0 is 0, which is below the tile count.
    EXPECT_EQ(Num(F_TilemapSet, {Real(id), Real(500), Real(1), Real(1)}), 1);
    EXPECT_EQ(Num(F_TilemapGetGlobalMask, {}), 0);
}

// A position loses the layer's and the element's offsets and is then divided by the tile size. For
// (183.9, 83.9) that is 63.9 / 16 = 3.99 and 23.9 / 8 = 2.99, so cell (3, 2). At x 119.9 the
// offset is -0.1, which must count as outside although plain truncation would give column 0.
TEST_F(TileMap, RoomPositionsMapToCellsRelativeToLayerAndElement)
{
    const int32_t id = Create();
    Num(F_TilemapSet, {Real(id), Real(7), Real(0), Real(0)});
    Num(F_TilemapSet, {Real(id), Real(8), Real(3), Real(2)});
    // The map starts at (120, 60) and covers 64 x 24 pixels.
    struct Case {
        double x, y;
        // A position off the map gives -1 for all three; a cell on the map that was never set
        // gives word 0.
        double word, column, row;
    } cases[] = {
        {120, 60, 7, 0, 0},   {183.9, 83.9, 8, 3, 2}, {184, 60, -1, -1, -1},
        {119.9, 60, -1, -1, -1}, {120, 84, -1, -1, -1}, {136, 68, 0, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Num(F_TilemapGetAtPixel, {Real(id), Real(c.x), Real(c.y)}), c.word) << c.x << "," << c.y;
        EXPECT_EQ(Num(F_TilemapGetCellXAtPixel, {Real(id), Real(c.x), Real(c.y)}), c.column) << c.x;
        EXPECT_EQ(Num(F_TilemapGetCellYAtPixel, {Real(id), Real(c.x), Real(c.y)}), c.row) << c.y;
    }
    // The word comes before the position in the arguments. (137 - 120) / 16 and (69 - 60) / 8 both
    // truncate to 1, so cell (1, 1) changes.
    EXPECT_EQ(Num(F_TilemapSetAtPixel, {Real(id), Real(2), Real(137), Real(69)}), 1);
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(1), Real(1)}), 2);
    LogCapture log;
    EXPECT_EQ(Num(F_TilemapSetAtPixel, {Real(id), Real(12), Real(137), Real(69)}), 0);
    EXPECT_EQ(log.Text(), "tilemap_set_at_pixel() - tile index outside tile set count\n");
    // A tile set that does not exist is an error for the position built-ins.
    Num(F_TilemapTileset, {Real(id), Real(4)});
    EXPECT_EQ(BuiltinErrorOf(F_TilemapGetAtPixel, {Real(id), Real(120), Real(60)}),
              "tilemap_get_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(BuiltinErrorOf(F_TilemapGetTileWidth, {Real(id)}), "tilemap_get_tile_width() - could not find tileset for this map");
}

// The cells start as 1 to 12 in row order, so each value read later tells which old cell it came
// from.
TEST_F(TileMap, ResizingKeepsTheTopLeftBlockAndRefusesHugeSizes)
{
    const int32_t id = Create(4);  // no such tile set: any index is stored
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) Num(F_TilemapSet, {Real(id), Real(1 + x + 4 * y), Real(x), Real(y)});
    }
    // Narrowing moves cell (1, 2) from flat position 9 to 5. It must still hold 10, which a plain
    // cut of the array would not give.
    Num(F_TilemapSetWidth, {Real(id), Real(2)});
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(1), Real(2)}), 10);
    Num(F_TilemapSetHeight, {Real(id), Real(5)});
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(1), Real(1)}), 6);
    // Rows gained by growing hold the empty word.
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(1), Real(4)}), 0);
    // A width of 0 is raised to 1, so column 0 survives and (0, 2) still reads 9.
    Num(F_TilemapSetWidth, {Real(id), Real(0)});
    EXPECT_EQ(Num(F_TilemapGetWidth, {Real(id)}), 1);
    EXPECT_EQ(Num(F_TilemapGet, {Real(id), Real(0), Real(2)}), 9);
    EXPECT_EQ(BuiltinErrorOf(F_TilemapSetWidth, {Real(id), Real(1 << 30)}), "tilemap_set_width() - tilemap too large");
    // A refused resize leaves the map as it was.
    EXPECT_EQ(Num(F_TilemapGetWidth, {Real(id)}), 1);
    // A size whose product is negative or too large is refused at creation.
    EXPECT_EQ(BuiltinErrorOf(F_LayerTilemapCreate, {Str("Ground"), Real(0), Real(0), Real(3), Real(-1), Real(5)}),
              "layer_tilemap_create() - tilemap too large");
    // 70000 * 70000 is 4900000000, which wraps to the positive 605032704 in 32 bits, so looking
    // for a negative product alone would miss it.
    EXPECT_EQ(BuiltinErrorOf(F_LayerTilemapCreate, {Str("Ground"), Real(0), Real(0), Real(3), Real(70000), Real(70000)}),
              "layer_tilemap_create() - tilemap too large");
}

// Texts are compared whole, including which of them end in a newline. The same condition can be
// logged by one built-in and raised by another: a map without cells is logged by the setter and
// raised by the getter.
TEST_F(TileMap, MissingMapsAndLayersAreLoggedOrRaisedAsEachBuiltinSays)
{
    // A size of 0 by 0 is accepted at creation and gives a real element with no cells.
    const int32_t empty = Create(3, 0, 0);
    LogCapture log;
    EXPECT_EQ(Num(F_TilemapSet, {Real(empty), Real(1), Real(0), Real(0)}), 0);
    EXPECT_EQ(Num(F_TilemapSet, {Real(999), Real(1), Real(0), Real(0)}), 0);
    EXPECT_EQ(Num(F_LayerTilemapGetId, {Str("nowhere")}), -1);
    EXPECT_EQ(log.Text(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n"
                          "tilemap_set() - couldn't find specified tilemap\n"
                          "layer_tilemap_get_id() - specified tilemap not found\n");
    EXPECT_EQ(BuiltinErrorOf(F_TilemapGet, {Real(empty), Real(0), Real(0)}), "tilemap_get() - tilemap element corrupted");
    EXPECT_EQ(BuiltinErrorOf(F_LayerTilemapCreate, {Str("nowhere"), Real(0), Real(0), Real(3), Real(1), Real(1)}),
              "layer_tilemap_create() - could not find specified layer in current room\n");
    EXPECT_EQ(BuiltinErrorOf(F_TilemapSet, {Real(empty)}), "tilemap_set() - wrong number of arguments\n");
    EXPECT_EQ(BuiltinErrorOf(F_TileGetFlip, {}), "tilemap_tile_get_flip() - wrong number of arguments");
    // A map made by a script has no name, so the layer's name finds none.
    EXPECT_EQ(Num(F_LayerTilemapGetId, {Str("Ground")}), -1);
    // The upper-case name shows that this lookup ignores case too.
    Map(empty)->name = "GROUND";
    EXPECT_EQ(Num(F_LayerTilemapGetId, {Str("Ground")}), empty);
    // The name pointed at a string literal, which must never be freed, so it is taken out before
    // the element's life ends.
    Map(empty)->name = nullptr;
    // Destroy takes any element kind.
    const int32_t sprite = AddNewElement(&room.layers, layer, AllocElement(ElementKind::Sprite), false);
    Num(F_LayerTilemapDestroy, {Real(sprite)});
    EXPECT_EQ(GetElementFromID(&room.layers, sprite), nullptr);
}

TEST_F(TileMap, TileWordsKeepTheBitsTheyDoNotChange)
{
    struct Case {
        BuiltinFunction f;
        std::initializer_list<double> args;
        double expected;
    } cases[] = {
        {F_TileSetIndex, {-1, 5}, static_cast<double>(static_cast<int32_t>(0xFFF80005u))},
        {F_TileSetEmpty, {-1}, -524288},
        {F_TileSetFlip, {0, 0.5}, 0},
        {F_TileSetFlip, {0, 0.6}, 0x20000000},
        {F_TileSetMirror, {static_cast<double>(0x10000003), 0}, 3},
        {F_TileSetRotate, {3, 1}, 0x40000003},
        {F_TileGetEmpty, {static_cast<double>(0x10000000)}, 1},
        {F_TileGetIndex, {static_cast<double>(0x40000009)}, 9},
        {F_TileGetRotate, {static_cast<double>(0x40000009)}, 1},
        {F_TileGetMirror, {9}, 0},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        RValue r;
        // The result has to be a valid value before the built-in writes to it, since it is called
        // directly here and not through CallBuiltin.
        SetUndefined(&r);
        c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        EXPECT_EQ(r.val, c.expected);
    }
}

} // namespace
