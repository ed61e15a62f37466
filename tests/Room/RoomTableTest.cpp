// The room table as the package gives it: room records of both layouts with
// their slots, instance and tile records; damaged records refused as load
// errors; the room order walk; rooms added, duplicated and assigned at run
// time; and the depth order of a running room's active list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_GC.h"
#include "Code/Variable_Table.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Resource_Room_Builtins.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::Get;
using pkgtest::Put;
using pkgtest::ChunkData;

using toolkit::PackageBuilder;



// Offset of room i's record.
uint32_t RoomRecord(const std::vector<uint8_t>& p, uint32_t i) { return Get(p, ChunkData(p, "ROOM") + 4 + 4 * i); }

// Each test gets its own fixture object, so builder, image and object index start fresh. A test
// builds a package, may damage its bytes, passes them to Load, then reads the room table or starts
// a room on it.
class RoomTable : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
    }
    // Undoes the set-up from the top down: the rooms, then the game data they were loaded with,
    // then the value layer that SetUp started first. It runs after a refused load too, so the two
    // free calls also have to cope with a half-loaded game.
    void TearDown() override
    {
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // Loads bytes; log holds what the load printed.
    bool Load(std::vector<uint8_t> package, std::string* log = nullptr)
    {
        // The image moves into the fixture rather than staying a parameter, so it remains in
        // memory while the test reads the loaded rooms and through TearDown.
        bytes = std::move(package);
        return runtest::LoadAndPrepare(bytes, log);
    }

    // A room of each layout with every kind of list entry.
    std::vector<uint8_t> TwoLayouts()
    {
        // The object is added before the rooms because the instance records below need its index.
        PackageBuilder::ObjectDef o;
        o.name = "obj";
        obj = b.AddObject(o);
        b.AddCode("room_code", "exit.i\n");
        PackageBuilder::RoomDef legacy{"rm_legacy", "room_code", true, 800, 600, 45};
        legacy.caption = "Legacy";
        legacy.colour = 0x112233;
        legacy.showColour = false;
        // 0x3 sets bits 0 and 1 and leaves bit 2 clear, while the layered room's 0x30005 sets bits
        // 0 and 2. Both rooms therefore have views enabled, but only this one clears the display
        // buffer.
        legacy.flags = 0x3;
        // The second entry asks for stretching with background 5, which this package does not
        // contain; the first leaves every scale alone.
        legacy.backgrounds = {{true, false, 4, 10, 20, false, true, 2, -3, false}, {false, true, 5, 0, 0, true, true, 0, 0, true}};
        legacy.views = {{true, 1, 2, 320, 240, 5, 6, 640, 480, 16, 8, 4, -1, 0}, PackageBuilder::RoomViewDef()};
        legacy.views[1].visible = false;
        // The last word packs alpha above the colour: 0x80FF0000 becomes alpha 128/255 and blend
        // 0xFF0000 once the room runs.
        legacy.tiles = {{12, 34, 3, 1, 2, 16, 8, 1000, 10000001, 2.0f, 0.5f, 0x80FF0000u}};
        const int r0 = b.AddRoom(legacy);
        b.AddRoomInstance(r0, obj, 10, 20);
        // An entry with object -1 is still loaded as a record, but it makes no instance when the
        // room starts.
        b.AddRoomInstance(r0, -1, 0, 0);
        PackageBuilder::RoomDef layered{"rm_layered"};
        layered.flags = 0x30005;
        layered.layerRecords = {std::vector<uint8_t>(36, 0), std::vector<uint8_t>(36, 0)};
        layered.sequences = {7, 9};
        b.AddRoom(layered);
        std::vector<uint8_t> p = b.Build();
        // EXPECT rather than ASSERT, because a googletest ASSERT can only be used in a function
        // that returns void. A failed build is reported here and the empty image goes on to the
        // caller.
        EXPECT_FALSE(p.empty()) << b.error();
        return p;
    }

    // TwoLayouts adds to this builder, so calling it twice in one test would give four rooms and
    // shift the indices the checks rely on.
    PackageBuilder b;
    std::vector<uint8_t> bytes;
    // Stays -1 until TwoLayouts has added the object.
    int obj = -1;
};

TEST_F(RoomTable, ReadsBothRecordLayoutsWithTheirSlotsAndRecords)
{
    ASSERT_TRUE(Load(TwoLayouts()));
    ASSERT_EQ(RoomTableSize(), 2);
    const CRoom* r = RoomData(0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "rm_legacy");
    EXPECT_STREQ(r->caption, "Legacy");
    EXPECT_EQ(r->width, 800);
    EXPECT_EQ(r->height, 600);
    EXPECT_EQ(r->speed, 45);
    EXPECT_TRUE(r->persistent);
    EXPECT_EQ(r->colour, 0x112233);
    EXPECT_FALSE(r->showColour);
    EXPECT_NE(r->creationCode, nullptr);
    EXPECT_TRUE(r->viewsEnabled);
    EXPECT_TRUE(r->clearWithWindowColour);
    EXPECT_TRUE(r->clearDisplayBuffer);  // bit 2 clear

    const RoomBackground& bg = r->backgrounds[0];
    EXPECT_TRUE(bg.visible && !bg.foreground && !bg.tileH && bg.tileV);
    EXPECT_EQ(bg.index, 4);
    EXPECT_EQ(bg.x, 10.0f);
    EXPECT_EQ(bg.y, 20.0f);
    EXPECT_EQ(bg.hspeed, 2.0f);
    EXPECT_EQ(bg.vspeed, -3.0f);
    // Stretching a background that does not exist keeps the scales.
    EXPECT_EQ(r->backgrounds[1].xscale, 1.0f);
    EXPECT_TRUE(r->backgrounds[1].foreground);
    EXPECT_EQ(r->backgrounds[2].index, -1);  // slots past the list keep their reset values

    const RoomView& v = r->views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.xview, 1.0f);
    EXPECT_EQ(v.hview, 240.0f);
    EXPECT_EQ(v.xport, 5);
    EXPECT_EQ(v.wport, 640);
    EXPECT_EQ(v.hborder, 16);
    EXPECT_EQ(v.vborder, 8);
    EXPECT_EQ(v.hspeed, 4);
    EXPECT_EQ(v.object, 0);
    EXPECT_FALSE(r->views[1].visible);
    // Only two views were given, so slot 7 shows the reset width.
    EXPECT_EQ(r->views[7].wview, 640.0f);

    ASSERT_EQ(r->records.size(), 2u);
    // Both entries are kept in package order, the inactive one included; leaving it out is the
    // business of starting the room, not of loading it.
    EXPECT_EQ(r->records[0].objectIndex, obj);
    EXPECT_EQ(r->records[0].x, 10.0f);
    EXPECT_EQ(r->records[1].objectIndex, -1);
    ASSERT_EQ(r->tileRecords.size(), 1u);
    EXPECT_EQ(r->tileRecords[0].id, 10000001);
    EXPECT_EQ(r->tileRecords[0].depth, 1000);
    EXPECT_EQ(r->tileRecords[0].yscale, 0.5f);
    EXPECT_TRUE(r->layerRecords.empty());
    EXPECT_TRUE(r->tiles.empty());  // templates never run

    const CRoom* l = RoomData(1);
    ASSERT_NE(l, nullptr);
    // The layered room was given no caption, and that reads as null rather than as an empty
    // string.
    EXPECT_EQ(l->caption, nullptr);
    EXPECT_TRUE(l->viewsEnabled);
    EXPECT_FALSE(l->clearDisplayBuffer);
    EXPECT_EQ(l->layerRecords.size(), 2u);
    EXPECT_EQ(l->sequences, (std::vector<int32_t>{7, 9}));
}

TEST_F(RoomTable, PhysicsWordsCountFromByteCodeVersionSixAndGravityTruncates)
{
    struct Case {
        int version;
        float gx, gy;
        bool physics;
        int32_t wantX, wantY;
    };
    // Gravity is cut toward zero: 9.8 gives 9, -0.5 gives 0 and -3.9 gives -3, where rounding down
    // would give -4. 1e20 does not fit an int32_t and gives 0. At version 5 the same fields are
    // ignored, so physics is off and both components are 0.
    for (const Case& c : {Case{17, 9.8f, -0.5f, true, 9, 0}, Case{17, -3.9f, 1e20f, true, -3, 0}, Case{5, 9.8f, 4.0f, false, 0, 0}}) {
        SCOPED_TRACE(c.version);
        // A new builder for each case; otherwise the earlier rooms would stay in the package and
        // RoomData(0) would still be the first case's room.
        b = PackageBuilder();
        b.header.bytecodeVersion = c.version;
        PackageBuilder::RoomDef r{"rm"};
        r.physics = true;
        r.gravityX = c.gx;
        r.gravityY = c.gy;
        b.AddRoom(r);
        ASSERT_TRUE(Load(b.Build()));
        EXPECT_EQ(RoomData(0)->physicsEnabled, c.physics);
        EXPECT_EQ(RoomData(0)->gravityX, c.wantX);
        EXPECT_EQ(RoomData(0)->gravityY, c.wantY);
        // Three loads share one fixture, so each case clears up as TearDown does and resets the
        // runtime as SetUp does. TearDown then frees once more with nothing loaded.
        Room_FreeAll();
        RunnerFreeGameData();
        runtest::ResetGameRuntime();
    }
}

TEST_F(RoomTable, AnEmptySlotHasNoRoomAndNoName)
{
    std::vector<uint8_t> p = TwoLayouts();
    // The word after the slot count is slot 0's record offset. Zeroing it empties the slot without
    // removing it, so the table size stays 2, RoomCount drops to 1 and rm_layered keeps index 1.
    Put(p, ChunkData(p, "ROOM") + 4, 0);
    ASSERT_TRUE(Load(p));
    EXPECT_EQ(RoomTableSize(), 2);
    EXPECT_FALSE(RoomExists(0));
    EXPECT_STREQ(RoomName(0), "<undefined>");
    EXPECT_EQ(RoomFind("rm_legacy"), -1);
    EXPECT_EQ(RoomFind("rm_layered"), 1);
    EXPECT_EQ(RoomCount(), 1);
}

// Asset names by type and index: known kinds answer their names, missing
// assets and sounds (which never have one) answer null.
TEST_F(RoomTable, AssetNamesByTypeAndIndex)
{
    ASSERT_TRUE(Load(TwoLayouts()));
    EXPECT_STREQ(AssetGetByTypeAndIndex(obj, 0), "obj");
    EXPECT_STREQ(AssetGetByTypeAndIndex(1, 3), "rm_layered");
    // Type 3 is rooms, and index 2 is one past the two in the package.
    EXPECT_EQ(AssetGetByTypeAndIndex(2, 3), nullptr);
    EXPECT_EQ(AssetGetByTypeAndIndex(-1, 0), nullptr);
    EXPECT_EQ(AssetGetByTypeAndIndex(0, 2), nullptr);
    EXPECT_EQ(AssetGetByTypeAndIndex(0, 6), nullptr);
    EXPECT_EQ(AssetGetByTypeAndIndex(0, 99), nullptr);
}

// One way to spoil a good package: damage edits the image in place, and message is a part of the
// text the load must print. The name ends up in the test's name, so it has to be unique and made
// of letters, digits or underscores.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
};

// Each damage names the chunk; none may write past a slot or read past the image.
const Damage kDamage[] = {
    {"NineBackgrounds", [](std::vector<uint8_t>& p) { Put(p, Get(p, RoomRecord(p, 0) + 40), 9); },
     "room 0 has 9 backgrounds, more than 8"},
    {"NineViews", [](std::vector<uint8_t>& p) { Put(p, Get(p, RoomRecord(p, 0) + 44), 9); },
     "room 0 has 9 views, more than 8"},
    {"InstanceEntryOutside", [](std::vector<uint8_t>& p) { Put(p, Get(p, RoomRecord(p, 0) + 48) + 4, 0x7FFFFFF0); },
     "room instance entry"},
    {"TileCountPastTheImage", [](std::vector<uint8_t>& p) { Put(p, Get(p, RoomRecord(p, 0) + 52), 0x40000000); },
     "room tile list"},
    {"LayerListOutside", [](std::vector<uint8_t>& p) { Put(p, RoomRecord(p, 1) + 88, 0xFFFFFFF0); }, "room layer list"},
    {"SequenceCountPastTheImage", [](std::vector<uint8_t>& p) { Put(p, Get(p, RoomRecord(p, 1) + 92), 0x10000000); },
     "room sequence list"},
    {"NoName", [](std::vector<uint8_t>& p) { Put(p, RoomRecord(p, 1), 0); }, "room 1 has no name"},
    {"RecordOutside", [](std::vector<uint8_t>& p) { Put(p, ChunkData(p, "ROOM") + 8, static_cast<uint32_t>(p.size() - 40)); },
     "room record"},
    {"SlotCountPastTheChunk", [](std::vector<uint8_t>& p) { Put(p, ChunkData(p, "ROOM"), 1000000); },
     "count 1000000 is larger than the chunk"},
};

// The damages follow the offsets in the image. Word 40 of room 0's record, for instance, points at
// its background list, whose first word is the count; writing 9 there asks for one more than the
// eight slots. RecordOutside instead moves room 1's record to 40 bytes before the end, too few for
// a record with list offsets at 88 and 92.
class DamagedRoomChunk : public RoomTable, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedRoomChunk, IsALoadErrorNamingTheChunk)
{
    // Every case starts from a sound image, so the one edit is the only reason for the load to
    // fail.
    std::vector<uint8_t> p = TwoLayouts();
    GetParam().damage(p);
    std::string log;
    EXPECT_FALSE(Load(p, &log));
    EXPECT_NE(log.find("ROOM"), std::string::npos) << log;
    // Matching the message as well as the chunk name shows that the intended check refused the
    // package, not some other one in the same chunk.
    EXPECT_NE(log.find(GetParam().message), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedRoomChunk, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST_F(RoomTable, RoomOrderWalksBothWays)
{
    for (const char* n : {"a", "b", "c", "d"}) b.AddRoom({n});
    // The order differs from the index order and leaves room 0 out, so a walk that merely added or
    // subtracted one would fail: the room after 3 is 1.
    b.header.roomOrder = {3, 1, 2};
    ASSERT_TRUE(Load(b.Build()));
    EXPECT_EQ(RoomFirst(), 3);
    EXPECT_EQ(RoomLast(), 2);
    EXPECT_EQ(RoomPrevious(1), 3);
    EXPECT_EQ(RoomPrevious(2), 1);
    EXPECT_EQ(RoomNext(3), 1);
    EXPECT_EQ(RoomNext(1), 2);
    EXPECT_EQ(RoomPrevious(3), -1);
    EXPECT_EQ(RoomNext(2), -1);
    EXPECT_EQ(RoomNext(0), -1);  // not in the order
    // Names are matched with their case, so "B" does not find room "b".
    EXPECT_EQ(RoomFind("B"), -1);
    EXPECT_EQ(RoomFind("b"), 1);
}

TEST_F(RoomTable, AddedDuplicatedAndAssignedRoomsTakeNewSlots)
{
    ASSERT_TRUE(Load(TwoLayouts()));
    // New rooms go at the end of the table: two are loaded, so the first gets slot 2, and the slot
    // number is also the tail of its made-up name.
    EXPECT_EQ(RoomAdd(), 2);
    EXPECT_EQ(RoomAdd(), 3);
    EXPECT_STREQ(RoomName(2), "__newroom2");
    EXPECT_STREQ(RoomName(3), "__newroom3");
    EXPECT_EQ(RoomData(3)->width, 640);
    EXPECT_EQ(RoomData(3)->speed, 30);
    EXPECT_TRUE(RoomData(3)->records.empty());

    EXPECT_EQ(RoomDuplicate(-1), -1);
    EXPECT_EQ(RoomDuplicate(99), -1);
    // The refused duplicates left no empty slot behind.
    EXPECT_EQ(RoomTableSize(), 4);
    const int32_t copy = RoomDuplicate(0);
    EXPECT_EQ(copy, 4);
    EXPECT_STREQ(RoomName(4), "__newroom4");
    EXPECT_EQ(RoomData(4)->width, 800);
    EXPECT_STREQ(RoomData(4)->caption, "Legacy");
    EXPECT_EQ(RoomData(4)->records.size(), 2u);
    EXPECT_EQ(RoomData(4)->tileRecords.size(), 1u);

    // A record added to the copy leaves the original's list alone.
    const int32_t before = g_LastInstanceId;
    // The record takes the next instance id, and its position is cut toward zero: 7.9 becomes 7
    // and -2.5 becomes -2, not -3.
    EXPECT_EQ(RoomData(4)->AddInstanceRecord(obj, 7.9, -2.5), before + 1);
    EXPECT_EQ(RoomData(4)->records.size(), 3u);
    EXPECT_EQ(RoomData(0)->records.size(), 2u);
    EXPECT_EQ(RoomData(4)->records[2].x, 7.0f);
    EXPECT_EQ(RoomData(4)->records[2].y, -2.0f);
    EXPECT_EQ(RoomData(4)->records[2].creationCode, nullptr);

    // Slots 0 to 4 exist by now, so 9 is no target and -1 is no source; both are refused.
    EXPECT_FALSE(RoomAssign(9, 0));
    EXPECT_FALSE(RoomAssign(1, -1));
    ASSERT_TRUE(RoomAssign(1, 0));
    EXPECT_STREQ(RoomName(1), "rm_layered");  // the slot keeps its name
    EXPECT_EQ(RoomData(1)->width, 800);
    EXPECT_EQ(RoomData(1)->records.size(), 2u);
}

TEST_F(RoomTable, ARoomAddedAtRunTimeStartsWithoutInstancesOrCode)
{
    ASSERT_TRUE(Load(TwoLayouts()));
    const int32_t added = RoomAdd();
    RoomData(added)->AddInstanceRecord(obj, 1, 2);
    // The tests that start a room make this call after loading and before StartRoom.
    Object_RebuildEventLists();
    StartRoom(added, true);
    ASSERT_NE(g_RunRoom, nullptr);
    EXPECT_EQ(g_RunRoom->instanceCount, 1);
    EXPECT_EQ(g_RunRoom->creationCode, nullptr);
    // at() throws when there is no entry, so this also checks that the instance was listed, with
    // null for its code.
    EXPECT_EQ(g_RunRoom->newInstanceCodes.at(0).creation, nullptr);
    EXPECT_EQ(g_RunRoom->newInstanceCodes.at(0).preCreate, nullptr);
}

TEST_F(RoomTable, ARunningCopyBuildsItsTilesAndSkipsInactiveEntries)
{
    ASSERT_TRUE(Load(TwoLayouts()));
    Object_RebuildEventLists();
    StartRoom(0, true);
    ASSERT_NE(g_RunRoom, nullptr);
    // StartRoom runs a copy, so what happens in play does not alter the table's room.
    EXPECT_NE(g_RunRoom, RoomData(0));
    // Of the two records, the one with object -1 is skipped.
    EXPECT_EQ(g_RunRoom->instanceCount, 1);
    EXPECT_EQ(g_RunRoom->newInstanceIds.size(), 1u);
    ASSERT_EQ(g_RunRoom->tiles.size(), 1u);
    const RoomTile& t = g_RunRoom->tiles[0];
    EXPECT_EQ(t.x, 12.0f);
    EXPECT_EQ(t.depth, 1000.0f);
    EXPECT_EQ(t.blend, 0xFF0000);
    EXPECT_FLOAT_EQ(t.alpha, 128 / 255.0f);
    EXPECT_TRUE(t.visible);
    EXPECT_EQ(g_RunRoom->views[0].hborder, 16);
}

// The built-in variable name at a slot index; NaN when it is not registered.
double ReadVariable(const char* name, int32_t index)
{
    // The function returns a value, so it cannot use ASSERT. It reports the missing name and
    // returns NaN, which equals nothing, so the caller's comparison fails as well.
    const int32_t v = BuiltinVariable_Find(name);
    EXPECT_GE(v, 0) << name;
    if (v < 0) return std::numeric_limits<double>::quiet_NaN();
    RValue r;
    SetReal(&r, 0);
    g_BuiltinVariables[v].getter(nullptr, index, &r);
    return r.val;
}

// An ASSERT here leaves only this helper, and the calling test carries on. The setter is checked
// for null before it is called.
void WriteVariable(const char* name, int32_t index, double value)
{
    const int32_t v = BuiltinVariable_Find(name);
    ASSERT_GE(v, 0) << name;
    ASSERT_NE(g_BuiltinVariables[v].setter, nullptr) << name;
    RValue r;
    SetReal(&r, value);
    g_BuiltinVariables[v].setter(nullptr, index, &r);
}

// The eight legacy background slots of the running room, by index; an index
// outside them is slot 0, and a slot that shows no background is 0 wide.
TEST_F(RoomTable, BackgroundSlotVariablesReadAndWriteTheRunningRoom)
{
    PackageBuilder::TexturePageDef e;
    // Width and height differ, so a mix-up of the two would show; source, target and untrimmed
    // sizes agree, so 24 x 12 is the only size the background can report.
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = 24;
    e.sourceHeight = e.targetHeight = e.untrimmedHeight = 12;
    PackageBuilder::BackgroundDef sky;
    sky.name = "bg_sky";
    sky.entry = b.AddTexturePage(e);
    const int bg = b.AddBackground(sky);
    PackageBuilder::RoomDef room{"rm"};
    room.backgrounds = {{true, false, bg, 10, 20, false, true, 2, -3, false},
                        {false, true, -1, 0, 0, true, false, 0, 0, false}};
    b.AddRoom(room);
    std::vector<uint8_t> p = b.Build();
    ASSERT_FALSE(p.empty()) << b.error();
    ASSERT_TRUE(Load(p));
    // Without a running room: -1, and no size.
    EXPECT_EQ(ReadVariable("background_visible", 0), -1);
    EXPECT_EQ(ReadVariable("background_width", 0), 0);
    Object_RebuildEventLists();
    StartRoom(0, true);
    ASSERT_NE(g_RunRoom, nullptr);
    // The lowest int32_t checks that even an extreme negative index falls back to slot 0.
    constexpr int32_t kNoIndex = std::numeric_limits<int32_t>::min();
    struct Read {
        const char* name;
        int32_t index;
        double value;
    };
    // Slot 7 is a real slot with no background, so its height is 0. Index 9 is outside the eight,
    // so it reads slot 0 and gives 24.
    const Read reads[] = {
        {"background_visible", 0, 1},   {"background_visible", 1, 0},    {"background_foreground", 1, 1},
        {"background_index", 0, bg},    {"background_index", 1, -1},     {"background_x", 0, 10},
        {"background_y", 0, 20},        {"background_width", 0, 24},     {"background_height", 0, 12},
        {"background_width", 1, 0},     {"background_height", 7, 0},     {"background_width", 9, 24},
        {"background_width", -1, 24},   {"background_height", kNoIndex, 12}, {"background_htiled", 0, 0},
        {"background_vtiled", 0, 1},    {"background_htiled", 1, 1},     {"background_vtiled", 1, 0},
        {"background_hspeed", 0, 2},    {"background_vspeed", 0, -3},    {"background_xscale", 0, 1},
        {"background_yscale", 0, 1},    {"background_blend", 0, 0xFFFFFF}, {"background_alpha", 0, 1},
    };
    for (const Read& r : reads) EXPECT_EQ(ReadVariable(r.name, r.index), r.value) << r.name << "[" << r.index << "]";
    // Index 9 writes slot 0; floats narrow to single precision, flags are int > 0.
    WriteVariable("background_x", 9, 0.1);
    // 0.1 has no exact float, so the value read back is the widened 0.1f, which is not equal to
    // the double 0.1.
    EXPECT_EQ(ReadVariable("background_x", 0), static_cast<double>(0.1f));
    // The value is rounded to an integer before the test against 0: 0.6 becomes 1 and turns the
    // flag on, 0.4 becomes 0 and turns it off.
    WriteVariable("background_visible", 3, 0.6);
    EXPECT_EQ(ReadVariable("background_visible", 3), 1);
    WriteVariable("background_visible", 3, 0.4);
    EXPECT_EQ(ReadVariable("background_visible", 3), 0);
    WriteVariable("background_index", 2, bg);
    EXPECT_EQ(ReadVariable("background_width", 2), 24);
    // Rounded, not cut: 255.5 is stored as 256.
    WriteVariable("background_blend", 2, 255.5);
    EXPECT_EQ(ReadVariable("background_blend", 2), 256);
    WriteVariable("background_alpha", 2, 0.25);
    EXPECT_EQ(g_RunRoom->backgrounds[2].alpha, 0.25f);
}

// Reference order: the plain walk from the last instance toward the first.
std::vector<CInstance*> ActiveList(const CRoom* room)
{
    std::vector<CInstance*> out;
    // Follows i_next from the head, which holds the lowest depth; the tail pointer is not used
    // here and gets its own check in the random test.
    for (CInstance* i = room->activeHead; i; i = i->i_next) out.push_back(i);
    return out;
}

TEST_F(RoomTable, ActiveListKeepsDepthOrderAndCreationOrderAmongEqualDepths)
{
    ASSERT_TRUE(Load(TwoLayouts()));
    CRoom room;
    // The depth is set before InsertByDepth, which places the instance by it.
    auto make = [&](float depth) {
        CInstance* inst = new CInstance(NextInstanceId(), obj, true, 0, 0);
        inst->i_depth = depth;
        AddToObjectContainer(inst);
        room.InsertByDepth(inst);
        InstanceHash_Add(inst);
        return inst;
    };
    CInstance* a = make(0);
    CInstance* c = make(10);
    CInstance* bb = make(0);
    // c was made before bb but lies deeper. bb passes it because 0 < 10, then stops behind a
    // because 0 < 0 is false, which keeps equal depths in creation order.
    EXPECT_EQ(ActiveList(&room), (std::vector<CInstance*>{a, bb, c}));

    // Against a plain model through random inserts, removals and re-inserts;
    // a NaN depth sorts last and must leave no freed instance behind.
    std::mt19937 rng(7);
    // The fixed seed repeats the same run each time. r from 0 to 6 gives depths -3 to 3 and 7
    // gives NaN; so few values make ties frequent.
    auto randomDepth = [&rng] {
        const unsigned r = rng() % 8;
        return r == 7 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(r) - 3;
    };
    std::vector<CInstance*> model = {a, bb, c};
    for (int step = 0; step < 2000; ++step) {
        // 0 inserts, 1 removes for good, 2 moves to a new depth. With fewer than three instances
        // it always inserts, so a removal leaves at least two and model.back() below is valid.
        const unsigned op = rng() % 3;
        if (op == 0 || model.size() < 3) {
            CInstance* inst = make(randomDepth());
            model.erase(std::remove(model.begin(), model.end(), inst), model.end());
            // The model walks back from the end while the new depth is smaller than its
            // neighbour's sort depth. A comparison with NaN is false, so an instance with a NaN
            // depth stays at the end.
            auto at = model.end();
            while (at != model.begin() && inst->i_depth < (*(at - 1))->i_sortdepth) --at;
            model.insert(at, inst);
        } else {
            CInstance* inst = model[rng() % model.size()];
            // Unlinked first, so that the list holds neither a released instance nor one whose
            // depth changed without its place changing.
            room.Unlink(inst);
            model.erase(std::find(model.begin(), model.end(), inst));
            if (op == 2) {
                inst->i_depth = randomDepth();
                auto at = model.end();
                while (at != model.begin() && inst->i_depth < (*(at - 1))->i_sortdepth) --at;
                model.insert(at, inst);
                room.InsertByDepth(inst);
            } else {
                ReleaseInstance(inst);
            }
        }
        // Checked after every step, so a failure names the first operation that broke the order.
        ASSERT_EQ(ActiveList(&room), model) << "step " << step;
        ASSERT_EQ(room.instanceCount, static_cast<int32_t>(model.size()));
        ASSERT_EQ(room.activeTail, model.back());
    }
}

} // namespace
