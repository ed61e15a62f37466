// Saved games over a running room of real instances: save, change, load and
// save again gives the same bytes; a damaged room or instance record is
// refused as a whole and the game goes on exactly as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Run/Run_Package.h"
#include "support/ScratchArea.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_HashMap.h"
#include "Code/Code_Variable.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Platform/Console.h"
#include "Room/Room_Activation.h"
#include "Room/Room_SaveState.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Runner/Runner_SaveGame.h"
#include "Run/Run_SaveStream.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"
#include "Run/Run_SaveGameHooks.h"

namespace {

using toolkit::PackageBuilder;

// Where the room section and its records lie in a saved stream.
struct Layout {
    size_t roomCount = 0;              // the room table's size
    size_t instanceCount = 0;          // the running room's instance count
    size_t deactivatedCount = 0;       // its deactivated instance count
    size_t deactivatedRecords = 0;     // records of the deactivated lists (the last ones of each room)
    std::vector<size_t> records;       // each record's first byte
    std::vector<size_t> variableCounts;
    std::vector<size_t> objectIndices;
    int withPath = 0;                  // records that carry the path part
    size_t firstSlot = 0;              // the first variable's slot
    size_t arrayLength = 0;            // the length of the first array value
    size_t end = 0;                    // the room section's end
    int32_t layerCount = 0;            // layers of every room
};

// Walks a stream as the loader reads it: the header, the globals, an empty
// camera list, then the rooms.
Layout Walk(const std::vector<uint8_t>& bytes)
{
    SaveStream s(bytes);
    Layout l;
    s.GetS32();  // format
    s.GetS32();  // game id
    for (int i = 0; i < 6; ++i) s.GetS32();
    s.GetString();
    s.GetS32();
    s.GetS32();
    s.GetString();
    s.GetF64();
    s.GetS32();
    s.GetString();
    for (int i = 0; i < 3; ++i) s.GetS32();
    auto value = [&s, &l] {
        int32_t kind;
        memcpy(&kind, &s.Bytes()[s.Position()], 4);
        if (kind == VALUE_ARRAY && l.arrayLength == 0) l.arrayLength = s.Position() + 4;
        RValue v;
        SetUndefined(&v);
        ReadValueFromBuffer(&v, &s);
        FreeValue(&v);
    };
    const int32_t globals = s.GetS32();
    for (int32_t i = 0; i < globals; ++i) value();
    const int32_t marks = s.GetS32();
    for (int32_t i = 0; i < marks; ++i) s.GetS32();
    EXPECT_EQ(s.GetS32(), 0);  // cameras
    l.roomCount = s.Position();
    const int32_t rooms = s.GetS32();
    s.GetS32();
    s.GetS32();
    for (int32_t r = 0; r < rooms; ++r) {
        if (!s.GetBool()) continue;
        // Caption, six settings, creation text, 8 x 13 background and view
        // enabled and 8 x 17 view values, then the tiles and layers.
        s.GetString();
        for (int i = 0; i < 6; ++i) s.GetS32();
        s.GetString();
        for (int i = 0; i < 8 * 13 + 1 + 8 * 17; ++i) s.GetS32();
        const int32_t tiles = s.GetS32();
        for (int32_t i = 0; i < tiles * 14; ++i) s.GetS32();
        const int32_t layers = s.GetS32();
        l.layerCount += layers;
        for (int32_t k = 0; k < layers; ++k) {
            // Id, name, depth, x, y, speeds, visible, dynamic, scripts, shader.
            s.GetS32();
            s.GetString();
            for (int i = 0; i < 10; ++i) s.GetS32();
            for (int i = 0, n = s.GetS32(); i < n * 13; ++i) s.GetS32();  // backgrounds
            for (int i = 0, n = s.GetS32(); i < n; ++i) {                 // tile maps
                s.GetS32();
                s.GetString();
                s.GetS32();
                s.GetS32();
                const int32_t w = s.GetS32(), h = s.GetS32();
                for (int32_t c = 0; c < w * h + 2; ++c) s.GetS32();  // frame, cells, mask
            }
            for (int i = 0, n = s.GetS32(); i < n * 10; ++i) s.GetS32();  // sprites
            for (int i = 0, n = s.GetS32(); i < n * 13; ++i) s.GetS32();  // tiles
        }
        for (int list = 0; list < 2; ++list) {
            (list == 0 ? l.instanceCount : l.deactivatedCount) = s.Position();
            const int32_t n = s.GetS32();
            if (list == 1) l.deactivatedRecords += static_cast<size_t>(n);
            for (int32_t k = 0; k < n; ++k) {
                l.records.push_back(s.Position());
                l.objectIndices.push_back(s.Position() + 8);
                for (int i = 0; i < 43; ++i) s.GetS32();  // the fixed fields up to the path flag
                if (s.GetBool()) {
                    ++l.withPath;
                    for (int i = 0; i < 13; ++i) s.GetS32();
                }
                s.GetS32();  // layer
                l.variableCounts.push_back(s.Position());
                const int32_t vars = s.GetS32();
                for (int32_t v = 0; v < vars; ++v) {
                    if (l.firstSlot == 0) l.firstSlot = s.Position();
                    s.GetS32();
                    value();
                }
            }
        }
    }
    l.end = s.Position();
    EXPECT_FALSE(s.Failed());
    return l;
}

// The offset of the first byte that differs (the shorter size when one is a prefix).
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i == a.size() && i == b.size() ? a.size() : i;
}

void Put(std::vector<uint8_t>& bytes, size_t at, int32_t v) { memcpy(&bytes[at], &v, 4); }
int32_t Get(const std::vector<uint8_t>& bytes, size_t at)
{
    int32_t v;
    memcpy(&v, &bytes[at], 4);
    return v;
}

class SaveState : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Room_InstallSaveState();
        ClearQueuedLoad();
    }
    void TearDown() override
    {
        ClearQueuedLoad();
        SetSaveGameServices(SaveGameServices{});
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // Two objects, three instances; the create event gives each instance
    // variables of every kind a record carries, and a global.
    void Start()
    {
        for (const char* n : {"hspeed", "alarm", "image_xscale", "depth", "path_speed", "timeline_speed"}) b.DeclareBuiltin(n);
        const int r = b.AddRoom({"rm", "", false, 320, 240, 30});
        PackageBuilder::ObjectDef a;
        a.name = "obj_a";
        const int oa = b.AddObject(a);
        PackageBuilder::ObjectDef p;
        p.name = "obj_p";
        p.persistent = true;
        const int op = b.AddObject(p);
        const std::string create =
                  "push.d 1.5\npop.v.d self.$real$\n"
                  "push.s \"text\"\nconv.s.v\npop.v.v self.$text$\n"
                  "push.i 123456\nconv.i.v\npop.v.v self.$int$\n"
                  "push.l 0x123456789A\nconv.l.v\npop.v.v self.$long$\n"
                  "push.b true\nconv.b.v\npop.v.v self.$flag$\n"
                  "push.s \"in array\"\nconv.s.v\npush.i 2\npop.v.v self.$list$ array\n"
                  "push.d 9\nconv.d.v\npush.i 0\npop.v.v self.$list$ array\n"
                  "push.d 2\npop.v.d builtin.$hspeed$\n"
                  "push.d 0.5\npop.v.d builtin.$image_xscale$\n"
                  "push.d -3\npop.v.d builtin.$depth$\n"
                  "push.i 7\nconv.i.v\npush.i 3\npop.v.v builtin.$alarm$ array\n"
                  "push.s \"global\"\nconv.s.v\npop.v.v global.$g$\n";
        b.AddCode("create", create);
        // The persistent one has a path and time-line record as well.
        b.AddCode("create_p", create + "push.d 3\npop.v.d builtin.$path_speed$\npush.d 0.25\npop.v.d builtin.$timeline_speed$\n");
        b.AddEvent(oa, EventType::Create, 0, "create");
        b.AddEvent(op, EventType::Create, 0, "create_p");
        b.AddRoomInstance(r, oa, 10, 20);
        b.AddRoomInstance(r, op, 30, 40);
        b.AddRoomInstance(r, oa, 50, 60);
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
        ASSERT_NE(g_RunRoom, nullptr);
        ASSERT_EQ(g_RunRoom->instanceCount, 3);
    }

    static std::vector<uint8_t> Save()
    {
        SaveStream s;
        SaveGameToStream(&s);
        return s.Bytes();
    }

    // The score and every variable become -1, the path stops, one instance
    // moves, one more appears.
    void Change()
    {
        for (CInstance* inst = g_RunRoom->activeHead; inst; inst = inst->i_next) {
            inst->m_vars->ForEach([](int32_t, RValue* v) {
                RValue n;
                SetReal(&n, -1);
                AssignValue(v, &n);
            });
            if (inst->i_pathstate) inst->i_pathstate->pathSpeed = 0;
        }
        // The header and the globals are read before the rooms: a room
        // record that fails must take these back too.
        g_RoomGame.score = -1;
        for (int32_t i = 0; i < Variable_GlobalCount(); ++i) {
            RValue n;
            SetReal(&n, -1);
            AssignValue(g_GlobalObject->FindOrAllocVarById(kVariableSlotBase + i), &n);
        }
        g_RunRoom->activeHead->i_x = 999;
        // Its own id: the toolkit's instance counter lies below the ids it gave.
        g_RunRoom->CreateInstance(0, 1, 2, 200000);
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(SaveState, RealInstancesSaveLoadSaveToTheSameBytes)
{
    Start();
    const std::vector<uint8_t> first = Save();
    const Layout l = Walk(first);
    ASSERT_EQ(l.records.size(), 3u);
    EXPECT_EQ(l.withPath, 1);
    ASSERT_NE(l.arrayLength, 0u);
    EXPECT_EQ(l.end, first.size() - 8);  // the virtual-key trailer follows
    Change();
    ASSERT_NE(Save(), first);
    ASSERT_TRUE(QueueLoadFromBytes(first));
    ASSERT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(g_RunRoom->instanceCount, 3);
    EXPECT_EQ(Save(), first);
    // The values came back, not only the bytes.
    const CInstance* inst = g_RunRoom->activeHead;
    EXPECT_EQ(inst->i_x, 10);
    EXPECT_EQ(inst->i_timer[3], 7);
    EXPECT_EQ(inst->i_hspeed, 2);
    const CInstance* persistent = nullptr;
    for (const CInstance* i = g_RunRoom->activeHead; i; i = i->i_next) {
        if (i->i_pathstate) persistent = i;
    }
    ASSERT_NE(persistent, nullptr);
    // The walks learn of the path state from the flags, which the files never hold.
    EXPECT_TRUE(persistent->HasPathState());
    for (size_t r : l.records) {
        uint32_t flags;
        std::memcpy(&flags, first.data() + r + 4, 4);
        EXPECT_EQ(flags & INSTANCE_PATH_STATE, 0u);
    }
    EXPECT_EQ(persistent->i_pathstate->pathSpeed, 3);
    EXPECT_EQ(persistent->i_pathstate->timelineSpeed, 0.25);
    EXPECT_TRUE(persistent->i_flags & INSTANCE_PERSISTENT);
    int arrays = 0;
    inst->m_vars->ForEach([&arrays](int32_t, RValue* v) {
        if (v->Kind() != VALUE_ARRAY) return;
        ++arrays;
        ASSERT_EQ(v->pArray->m_length, 3);
        EXPECT_EQ(v->pArray->m_elements[0].val, 9);
        EXPECT_STREQ(v->pArray->m_elements[2].pRefString->text, "in array");
    });
    EXPECT_EQ(arrays, 1);
}

// The tile id counter travels with the save: tiles keep their ids, and a
// tile made after the load follows the saved counter, not a reset one.
TEST_F(SaveState, TileIdsAndTheTileCounterSurviveALoad)
{
    Start();
    g_LastTileId = 10000000;
    RoomTile t;
    t.depth = 5;
    ASSERT_EQ(g_RunRoom->AddTile(t), 0);
    ASSERT_EQ(g_RunRoom->tiles[0].id, 10000001);
    const std::vector<uint8_t> saved = Save();
    g_LastTileId = 0;
    g_RunRoom->ClearTiles();
    ASSERT_TRUE(QueueLoadFromBytes(saved));
    ASSERT_TRUE(ProcessQueuedLoad());
    ASSERT_EQ(g_RunRoom->tiles.size(), 1u);
    EXPECT_EQ(g_RunRoom->tiles[0].id, 10000001);
    EXPECT_EQ(g_RunRoom->FindTile(10000001), 0);
    EXPECT_EQ(g_RunRoom->AddTile(t), 1);
    EXPECT_EQ(g_RunRoom->tiles[1].id, 10000002);
    // A counter already ahead of the save's stays ahead.
    g_LastTileId = 20000000;
    ASSERT_TRUE(QueueLoadFromBytes(saved));
    ASSERT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(g_LastTileId, 20000000);
}

// Deactivated instances have a list of their own in the record and come back
// into it: out of their object's lists, in the id table of the current room.
TEST_F(SaveState, DeactivatedInstancesRoundTripInTheirOwnList)
{
    Start();
    CInstance* off = g_RunRoom->activeHead;
    const int32_t offId = off->i_id;
    const int32_t object = off->i_objindex;
    ChangeActivation(off, true);
    ProcessDeferred();
    const std::vector<uint8_t> first = Save();
    const Layout l = Walk(first);
    EXPECT_EQ(Get(first, l.instanceCount), 2);
    EXPECT_EQ(Get(first, l.deactivatedCount), 1);
    EXPECT_EQ(l.deactivatedRecords, 1u);
    EXPECT_EQ(l.end, first.size() - 8);
    Change();
    ASSERT_TRUE(QueueLoadFromBytes(first));
    ASSERT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(g_RunRoom->instanceCount, 2);
    ASSERT_EQ(g_RunRoom->deactivatedCount, 1);
    CInstance* back = g_RunRoom->deactivatedHead;
    EXPECT_EQ(g_RunRoom->deactivatedTail, back);
    EXPECT_EQ(back->i_id, offId);
    EXPECT_EQ(back->i_flags & (INSTANCE_DEACTIVATED | INSTANCE_IN_DEACTIVATED_LIST),
              INSTANCE_DEACTIVATED | INSTANCE_IN_DEACTIVATED_LIST);
    EXPECT_EQ(InstanceHash_Find(offId), back);
    EXPECT_EQ(Object_Data(object)->ownInstances.count, 1);
    EXPECT_EQ(Save(), first);
    // Reactivated, it rejoins the active list and its object.
    ChangeActivation(back, false);
    ProcessDeferred();
    EXPECT_EQ(g_RunRoom->instanceCount, 3);
    EXPECT_EQ(g_RunRoom->deactivatedCount, 0);
    EXPECT_EQ(Object_Data(object)->ownInstances.count, 2);
}

// The physics world is not saved: a physics room is an error, and with
// errors suppressed the save is written without it.
TEST_F(SaveState, APhysicsRoomIsAnErrorOnSave)
{
    Start();
    const std::vector<uint8_t> plain = Save();
    g_RunRoom->physicsEnabled = true;
    try {
        Save();
        ADD_FAILURE() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_NE(std::string(e.message).find("ERROR: game_save unavailable for rooms using physics"), std::string::npos)
            << e.message;
    }
    g_ErrorsSuppressed = true;
    EXPECT_EQ(Save(), plain);
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
}

TEST_F(SaveState, DamagedRoomAndInstanceRecordsChangeNothing)
{
    Start();
    const std::vector<uint8_t> good = Save();
    const Layout l = Walk(good);
    ASSERT_EQ(l.records.size(), 3u);
    Change();
    const std::vector<uint8_t> now = Save();
    auto refused = [&now](const std::vector<uint8_t>& damaged) {
        LogCapture log;
        ASSERT_TRUE(QueueLoadFromBytes(damaged));
        EXPECT_FALSE(ProcessQueuedLoad());
        EXPECT_NE(log.Text().find("Error: the saved game could not be read; the game goes on as it was\n"), std::string::npos);
        EXPECT_EQ(FirstDifference(Save(), now), now.size());
    };
    // Cut at every word of the room section: inside each field of each record.
    for (size_t cut = l.roomCount; cut < l.end; cut += 4) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        refused(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
    }
    struct Damage {
        const char* what;
        size_t at;
        int32_t value;
    };
    const int32_t instances = Get(good, l.instanceCount);
    const int32_t lastVariables = Get(good, l.variableCounts.back());
    const Damage damages[] = {
        {"one room more than the game has", l.roomCount, Get(good, l.roomCount) + 1},
        {"one instance more than the record holds", l.instanceCount, instances + 1},
        {"an instance count far too big", l.instanceCount, 0x7FFFFFFF},
        {"a negative instance count", l.instanceCount, -1},
        {"a deactivated count far too big", l.deactivatedCount, 0x7FFFFFFF},
        {"a deactivated count one past the records", l.deactivatedCount, 1},
        {"one variable more in the last record", l.variableCounts.back(), lastVariables + 1},
        {"a variable count far too big", l.variableCounts.front(), 0x7FFFFFFF},
        {"a negative variable count", l.variableCounts.front(), -1},
        {"a negative variable slot", l.firstSlot, -1},
        {"an object one past the object table", l.objectIndices.back(), Object_Count()},
        {"a negative object", l.objectIndices.front(), -1},
        {"an array length far too big", l.arrayLength, 0x7FFFFFFF},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> damaged = good;
        Put(damaged, d.at, d.value);
        refused(damaged);
    }
    // The good stream still loads after all that.
    ASSERT_TRUE(QueueLoadFromBytes(good));
    EXPECT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(Save(), good);
}

} // namespace

namespace {

// Every running copy is saved: a persistent room left for another keeps its
// record, and a save made in that other room loads while the first runs.
TEST_F(SaveState, ASaveMadeInAnotherRoomLoadsWithEveryRunningRoom)
{
    PackageBuilder::ObjectDef a;
    a.name = "obj_a";
    const int oa = b.AddObject(a);
    PackageBuilder::RoomDef kept("rm_kept", "", true, 320, 240, 30);
    kept.tiles = {PackageBuilder::RoomTileDef()};
    kept.tiles[0].id = 10000007;
    const int r0 = b.AddRoom(kept);
    const int r1 = b.AddRoom({"rm_other", "", false, 200, 100, 15});
    b.AddRoomInstance(r0, oa, 1, 2);
    b.AddRoomInstance(r0, oa, 3, 4);
    b.AddRoomInstance(r1, oa, 5, 6);
    bytes = b.Build();
    ASSERT_FALSE(bytes.empty()) << b.error();
    Runner_SetPackageImage(bytes.data(), bytes.size());
    GCSetLoading(true);
    const bool ok = Runner_LoadPackage();
    GCSetLoading(false);
    ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
    Object_RebuildEventLists();
    StartRoom(r0, true);
    SwitchRoom(r1);
    ASSERT_EQ(g_RunRoomIndex, r1);
    const std::vector<uint8_t> saved = Save();
    const Layout l = Walk(saved);
    EXPECT_EQ(l.records.size(), 3u);  // both rooms' instances
    EXPECT_EQ(l.end, saved.size() - 8);

    SwitchRoom(r0);
    ASSERT_EQ(g_RunRoomIndex, r0);
    ASSERT_TRUE(QueueLoadFromBytes(saved));
    ASSERT_TRUE(ProcessQueuedLoad());
    ASSERT_EQ(g_RunRoomIndex, r1);
    EXPECT_EQ(g_RunRoom->width, 200);
    EXPECT_EQ(g_RunRoom->instanceCount, 1);
    const CRoom* keptCopy = RunningRoomCopy(r0);
    ASSERT_NE(keptCopy, nullptr);
    EXPECT_EQ(keptCopy->instanceCount, 2);
    ASSERT_EQ(keptCopy->tiles.size(), 1u);
    EXPECT_EQ(keptCopy->tiles[0].id, 10000007);
    // The kept room's instances wait outside the id table for their room.
    EXPECT_EQ(InstanceHash_Find(keptCopy->activeHead->i_id), nullptr);
    EXPECT_EQ(Save(), saved);
    SwitchRoom(r0);
    EXPECT_EQ(g_RunRoom->instanceCount, 2);
    EXPECT_NE(InstanceHash_Find(g_RunRoom->activeHead->i_id), nullptr);
}

} // namespace
