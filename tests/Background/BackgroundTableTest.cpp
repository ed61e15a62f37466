// Background records in each layout the package gives, damaged records as
// load errors naming the chunk, the table's lookups, and tile maps finding
// their tile sets (size and animation) through the table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Code/Code_GC.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Texture.h"
#include "Room/Room_Layers.h"
#include "Room/Room_TileMap.h"
#include "Room/TileMap_Builtins.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::ChunkData;
using pkgtest::Get;
using pkgtest::Put;
using toolkit::PackageBuilder;

class BackgroundTable : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
    }
    void TearDown() override
    {
        BackgroundInit();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    bool Load(std::vector<uint8_t> package, std::string* log = nullptr)
    {
        bytes = std::move(package);
        return runtest::LoadAndPrepare(bytes, log);
    }

    // Slot 0 "bg_tiles" (a 48 x 20 entry; 3 tiles of 8 x 6 with a 1-pixel
    // border, 2 frames each, 100 ms a frame), slot 1 empty, slot 2 "bg_sky"
    // without an entry, slot 3 "bg_tiles" again.
    std::vector<uint8_t> Package(uint32_t major, uint32_t tileVersion)
    {
        b.header.majorVersion = major;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        PackageBuilder::TexturePageDef e;
        e.sourceWidth = e.targetWidth = e.untrimmedWidth = 48;
        e.sourceHeight = e.targetHeight = e.untrimmedHeight = 20;
        const int entry = b.AddTexturePage(e);
        PackageBuilder::BackgroundDef t;
        t.name = "bg_tiles";
        t.transparent = t.preload = true;
        t.entry = entry;
        t.tileVersion = tileVersion;
        t.tileWidth = 8, t.tileHeight = 6, t.borderX = t.borderY = 1, t.tileColumns = 3;
        t.framesPerTile = 2, t.tileCount = 3;
        t.frameTime = 100000;
        t.tileTable = {0, 0, 1, 2, 2, 1};
        b.AddBackground(t);
        b.AddEmptyBackgroundSlot();
        PackageBuilder::BackgroundDef sky;
        sky.name = "bg_sky";
        sky.smooth = true;
        b.AddBackground(sky);
        b.AddBackground(t);
        std::vector<uint8_t> p = b.Build();
        EXPECT_FALSE(p.empty()) << b.error();
        return p;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(BackgroundTable, ReadsEveryRecordLayoutIntoTheTable)
{
    struct Layout {
        uint32_t major, tileVersion;
        bool tiles;
    };
    for (const Layout l : {Layout{2, 2, true}, Layout{2, 3, true}, Layout{2, 1, false}, Layout{1, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "major " << l.major << " tile version " << l.tileVersion);
        b = PackageBuilder();
        std::string log;
        ASSERT_TRUE(Load(Package(l.major, l.tileVersion), &log)) << log;
        ASSERT_EQ(BackgroundCount(), 4);
        const CBackground* t = BackgroundData(0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetWidth(), 48);
        EXPECT_EQ(t->GetHeight(), 20);
        EXPECT_TRUE(t->transparent);
        EXPECT_FALSE(t->smooth);
        EXPECT_TRUE(t->preload);
        EXPECT_EQ(t->textureId, -1);
        ASSERT_NE(t->entry, nullptr);
        EXPECT_EQ(t->entry, GetTPageEntry(0));
        EXPECT_EQ(t->tileWidth, l.tiles ? 8 : 0);
        EXPECT_EQ(t->borderY, l.tiles ? 1 : 0);
        EXPECT_EQ(t->tileColumns, l.tiles ? 3 : 0);
        EXPECT_EQ(t->tileCount, l.tiles ? 3 : 0);
        EXPECT_EQ(t->frameTime, l.tiles ? 100000 : 0);
        // Tile 1 shows cell 1 then 2; frames wrap both ways; outside the table: 0.
        EXPECT_EQ(t->TileCell(1, 1), l.tiles ? 2u : 0u);
        EXPECT_EQ(t->TileCell(2, -1), l.tiles ? 1u : 0u);
        EXPECT_EQ(t->TileCell(2, 4), l.tiles ? 2u : 0u);
        EXPECT_EQ(t->TileCell(3, 0), 0u);

        const CBackground* sky = BackgroundData(2);
        ASSERT_NE(sky, nullptr);
        EXPECT_EQ(sky->entry, nullptr);
        EXPECT_EQ(sky->GetWidth(), 0);
        EXPECT_TRUE(sky->smooth);

        EXPECT_FALSE(BackgroundExists(1));
        EXPECT_FALSE(BackgroundExists(-1));
        EXPECT_FALSE(BackgroundExists(4));
        EXPECT_EQ(BackgroundData(1), nullptr);
        EXPECT_STREQ(BackgroundName(2), "bg_sky");
        EXPECT_STREQ(BackgroundName(1), "<undefined>");
        EXPECT_STREQ(BackgroundName(-1), "<undefined>");
        // First match, exact case.
        EXPECT_EQ(BackgroundFind("bg_tiles"), 0);
        EXPECT_EQ(BackgroundFind("BG_TILES"), -1);
        EXPECT_EQ(BackgroundFind(""), -1);
        BackgroundInit();
        RunnerFreeGameData();
    }
}

TEST_F(BackgroundTable, DamagedRecordsAreLoadErrorsNamingTheChunk)
{
    // Record words: 4 entry, 5 tile version, 6.. tile fields (12 count), 14/15 frame time, 16.. table.
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&, uint32_t chunk, uint32_t record)> apply;
    };
    const Damage damages[] = {
        {"slot count larger than the chunk", [](auto& p, uint32_t c, uint32_t) { Put(p, c, 0x40000000u); }},
        {"record offset past the end", [](auto& p, uint32_t c, uint32_t) { Put(p, c + 4, static_cast<uint32_t>(p.size()) - 8); }},
        {"name outside", [](auto& p, uint32_t, uint32_t r) { Put(p, r, static_cast<uint32_t>(p.size()) + 4); }},
        {"entry outside", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 16, static_cast<uint32_t>(p.size()) - 10); }},
        {"tile count past the end", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 48, 0x3FFFFFFFu); }},
        {"tile count times frames overflows", [](auto& p, uint32_t, uint32_t r) {
             Put(p, r + 44, 0x7FFFFFFFu);
             Put(p, r + 48, 0x7FFFFFFFu);
         }},
        {"negative frames per tile", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 44, 0xFFFFFFFEu); }},
        {"negative tile columns", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 40, 0x80000000u); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        b = PackageBuilder();
        std::vector<uint8_t> p = Package(2, 2);
        const uint32_t chunk = static_cast<uint32_t>(ChunkData(p, "BGND"));
        d.apply(p, chunk, Get(p, chunk + 4));
        std::string log;
        EXPECT_FALSE(Load(p, &log));
        EXPECT_NE(log.find("Error: chunk BGND"), std::string::npos) << log;
        BackgroundInit();
        RunnerFreeGameData();
    }
}

// A tile table that ends exactly at the end of the package loads; one word
// more is refused. Counts with frames per tile 1 and above 1, so that the
// bound is the product of the two.
TEST_F(BackgroundTable, TheTileTableMayEndExactlyAtThePackageEnd)
{
    b = PackageBuilder();
    std::vector<uint8_t> base = Package(2, 2);
    const uint32_t chunk = static_cast<uint32_t>(ChunkData(base, "BGND"));
    const uint32_t rec = Get(base, chunk + 4);
    // Room after the table's start for an even number of words.
    pkgtest::GrowLastChunk(base, static_cast<uint32_t>((8 - (base.size() - rec - 64) % 8) % 8));
    const uint64_t room = base.size() - (rec + 64ull);
    ASSERT_EQ(room % 8, 0u);
    const uint32_t words = static_cast<uint32_t>(room / 4);
    const uint32_t frames = 2;
    const struct {
        uint32_t tileCount, framesPerTile;
        bool fits;
    } cases[] = {{words / frames, frames, true},
                 {words / frames + 1, frames, false},
                 {words, 1, true},
                 {words + 1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tileCount << " tiles of " << c.framesPerTile << " frames");
        std::vector<uint8_t> p = base;
        Put(p, rec + 44, c.framesPerTile);
        Put(p, rec + 48, c.tileCount);
        std::string log;
        EXPECT_EQ(Load(p, &log), c.fits) << log;
        EXPECT_EQ(log.find("background tile table") != std::string::npos, !c.fits) << log;
        BackgroundInit();
        RunnerFreeGameData();
    }
}

TEST_F(BackgroundTable, TextureBuiltinsRefuseMissingBackgrounds)
{
    ASSERT_TRUE(Load(Package(2, 2)));
    for (BuiltinFunction f : {F_TilesetGetTexture, F_TilesetGetUVs}) {
        for (double index : {-1.0, 1.0, 4.0}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(valuetest::BuiltinErrorOf(f, {valuetest::Real(index)}),
                      "Trying to get texture from non-existing background.");
        }
    }
}

TEST_F(BackgroundTable, TileMapsFindTheirTileSetsAndAnimateAtItsRate)
{
    ASSERT_TRUE(Load(Package(2, 2)));
    struct Case {
        const char* what;
        int32_t tileSet;
        float start;
        double fps;
        float expected;
    };
    // 100 ms a frame at 60 steps a second: 1/6 of a frame a step, wrapping at 2.
    for (const Case c : {Case{"advances", 0, 0.0f, 60, 1.0f / 6.0f}, Case{"wraps", 0, 1.9f, 60, std::fmod(1.9f + 1.0f / 6.0f, 2.0f)},
                         Case{"no tile set", 1, 0.5f, 60, 0.5f}, Case{"no tile data", 2, 0.5f, 60, 0.5f},
                         Case{"no game rate", 0, 0.5f, 0, 0.5f}}) {
        SCOPED_TRACE(c.what);
        CLayerTilemapElement e;
        e.tileSet = c.tileSet;
        e.frame = c.start;
        TileMap_AdvanceFrame(&e, c.fps);
        EXPECT_FLOAT_EQ(e.frame, c.expected);
    }
}

// The step's layer update reaches the package's tile sets: a tile map of a
// loaded tile set animates at its frame time; one of a slot without a tile
// set stays still.
TEST_F(BackgroundTable, TheLayerUpdateAnimatesTileMapsOfTheLoadedTileSets)
{
    ASSERT_TRUE(Load(Package(2, 2)));
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, nullptr);
    auto* map = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
    map->tileSet = 0;
    AddNewElement(&room, layer, map, false);
    auto* empty = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
    empty->tileSet = 1;
    AddNewElement(&room, layer, empty, false);
    UpdateRoomLayers(&room, [] { return 60.0f; });
    // 1,000,000 / 100,000 / 60: a sixth of a frame each step.
    EXPECT_FLOAT_EQ(map->frame, 1.0f / 6.0f);
    EXPECT_EQ(empty->frame, 0);
    FreeRoomLayers(&room);
}

} // namespace
