// Instances on the layers of a running room, in process: binding at room
// start, dynamic layers that follow depth changes, the element order of
// deactivated instances, creation and removal, carried instances, and the
// layers of saved games (same bytes after a load, damaged blocks refused).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_GC.h"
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
#include "Room/Room_Command.h"
#include "Runner/Runner_Load.h"
#include "Runner/Runner_SaveGame.h"
#include "Run/Run_SaveStream.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"
#include "Run/Run_SaveGameHooks.h"

namespace {

using toolkit::PackageBuilder;

// Gives the words as bytes in memory order. The tests use it both to build layer records and to
// build the byte patterns they look for in a saved game.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        memcpy(&out[at], &w, 4);
        at += 4;
    }
    return out;
}

uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// Every rule that ties layers, elements, maps and instances together.
void ExpectConsistent(RoomLayers* room)
{
    int32_t layers = 0;
    for (CLayer* l = room->first; l; l = l->next) {
        ++layers;
        EXPECT_EQ(GetLayerFromID(room, l->id), l);
        // Layers are kept in ascending depth, and neighbours may share a depth, so the check is
        // not strict.
        if (l->next) {
            EXPECT_LE(l->depth, l->next->depth);
        }
        int32_t n = 0;
        bool deactivatedSeen = false;
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            ++n;
            EXPECT_EQ(e->layer, l);
            EXPECT_EQ(GetElementFromID(room, e->id), e);
            if (e->kind != ElementKind::Instance) continue;
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            // An element may name an instance that is not there, as when a record lists an id the
            // room never creates. Without an instance the checks below have nothing to compare.
            if (!ie->instance) continue;
            EXPECT_EQ(ie->instance->i_layer, l->id) << "instance " << ie->instanceId;
            EXPECT_TRUE(ie->instance->i_flags & INSTANCE_ON_LAYER);
            // The map must lead from the instance id to this very element; an entry left from an
            // earlier layer would pass a check that asked only for its presence.
            CLayerElement** mapped = room->instanceElementMap->Find(ie->instanceId);
            EXPECT_TRUE(mapped && *mapped == e);
            // Once a deactivated instance was seen, no active one may follow on the same layer.
            // Elements of other kinds are left out of this rule by the test on the kind above.
            const bool off = (ie->instance->i_flags & INSTANCE_DEACTIVATED) != 0;
            EXPECT_FALSE(deactivatedSeen && !off) << "an active instance after a deactivated one";
            deactivatedSeen = deactivatedSeen || off;
        }
        EXPECT_EQ(n, l->elementCount);
    }
    EXPECT_EQ(layers, room->count);
}

// The layer element of an instance, checked to be its only one.
CLayer* LayerOf(RoomLayers* room, CInstance* inst)
{
    // Walks all layers and does not rely on i_layer, so a test can compare the two. The result is
    // null for an instance on no layer; for one found twice it is the later layer, and the check
    // on count fails.
    CLayer* found = nullptr;
    int count = 0;
    for (CLayer* l = room->first; l; l = l->next) {
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            if (e->kind == ElementKind::Instance && static_cast<CLayerInstanceElement*>(e)->instance == inst) {
                found = l;
                ++count;
            }
        }
    }
    EXPECT_LE(count, 1);
    return found;
}

// Runs the loader, the room code and the saved games in the test's own process. A test adds rooms
// and instances to b, calls Start once, and then works on the running room through Layers. The
// game state is global, so SetUp and TearDown have to leave nothing behind for the next test.
class LayerInstances : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Room_InstallSaveState();
        ClearQueuedLoad();
        // The two objects are added in the same order for each test and before any room, so rooms
        // can refer to them by the stored indices.
        obj = b.AddObject("obj");
        PackageBuilder::ObjectDef p;
        p.name = "obj_carried";
        // Only a persistent instance goes along when the room changes.
        p.persistent = true;
        carried = b.AddObject(p);
    }
    // Queued loads and save hooks go first, then the rooms, then the three lists, which hold
    // instances and would otherwise keep entries from rooms that no longer exist. The game data is
    // freed after the rooms built from it, and the base class comes last.
    void TearDown() override
    {
        ClearQueuedLoad();
        SetSaveGameServices(SaveGameServices{});
        Room_FreeAll();
        ChangedObjectList.Clear();
        ActivationChangeList.Clear();
        DepthChangedList.Clear();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // A room whose layer 25 (depth 100) lists instance 100001, and an
    // assets layer 20 (depth 50) with one tile and one sprite.
    int AddLayeredRoom(const std::string& name)
    {
        // The records are not in depth order, but the loaded list is: layer 20 at depth 50 comes
        // before layer 25 at depth 100.
        PackageBuilder::RoomDef room{name, ""};
        room.flags = 0x20000;
        room.layerRecords = {Words({0, 25, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
                             Words({0, 20, 3, 50, 0, 0, 0, 0, 1, 0, 0, 0})};
        return b.AddRoom(room);
    }

    // Builds the package from all that was added to b so far and enters room 0; what a test adds
    // to b afterwards does not reach the running game.
    void Start()
    {
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        // The result is kept and tested only after the loading mark is taken back, so a failed
        // load does not leave the collector in its loading state.
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
        ASSERT_NE(g_RunRoom, nullptr);
    }

    // Refers to the room that is running now. After a room switch or a load, ask again instead of
    // keeping the pointer.
    RoomLayers* Layers() { return &g_RunRoom->layers; }

    // Setting i_depth alone moves nothing between layers: the instance has to be on the changed
    // list, and ProcessDeferred then picks its layer.
    void SetDepth(CInstance* inst, float depth)
    {
        inst->i_depth = depth;
        DepthChangedList.AppendOnce(inst);
        ProcessDeferred();
    }

    // The whole saved game as bytes, so that two states can be compared by comparing two saves.
    static std::vector<uint8_t> Save()
    {
        SaveStream s;
        SaveGameToStream(&s);
        return s.Bytes();
    }

    PackageBuilder b;
    // A member and not a local of Start, because the runner is given a pointer to these bytes and
    // not a container of its own.
    std::vector<uint8_t> bytes;
    int obj = -1, carried = -1;
};

TEST_F(LayerInstances, RoomStartBindsListedInstancesAndPutsTheOthersOnDynamicLayersOfTheirDepth)
{
    const int r = AddLayeredRoom("rm");
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100002);
    Start();
    CInstance* listed = InstanceHash_Find(100001);
    CInstance* other = InstanceHash_Find(100002);
    ASSERT_TRUE(listed && other);
    EXPECT_EQ(LayerOf(Layers(), listed), GetLayerFromID(Layers(), 25));
    EXPECT_EQ(listed->i_layer, 25);
    CLayer* dyn = LayerOf(Layers(), other);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->dynamic);
    // The instance was given no depth of its own, so its layer is made at 0.
    EXPECT_EQ(dyn->depth, 0);
    // Scripts see the named layer, and -1 for the room's own layers.
    EXPECT_EQ(g_InstanceLayerHooks.get(listed), 25);
    EXPECT_EQ(g_InstanceLayerHooks.get(other), -1);
    ExpectConsistent(Layers());

    // The stored room keeps its unbound element: the next visit binds again.
    const CLayerElement* stored = RoomData(0)->layers.first->next->firstElement;
    // first is layer 20 at depth 50, so first->next is layer 25, whose only element stands for
    // instance 100001. Had the start of the room bound the stored element, it would keep a pointer
    // to an instance that ends with the visit.
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(static_cast<const CLayerInstanceElement*>(stored)->instance, nullptr);
}

TEST_F(LayerInstances, DepthChangesMoveAnInstanceAloneWithItsLayerAndOthersToALayerOfTheNewDepth)
{
    const int r = AddLayeredRoom("rm");
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100002);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100003);
    Start();
    CInstance* named = InstanceHash_Find(100001);
    CInstance* a = InstanceHash_Find(100002);
    CInstance* c = InstanceHash_Find(100003);
    // Neither 100002 nor 100003 is in a record and both have depth 0, so they share one dynamic
    // layer.
    CLayer* shared = LayerOf(Layers(), a);
    ASSERT_EQ(shared, LayerOf(Layers(), c));

    // Not alone: a leaves for a new dynamic layer at 10; c stays.
    SetDepth(a, 10);
    CLayer* ten = LayerOf(Layers(), a);
    ASSERT_NE(ten, shared);
    EXPECT_TRUE(ten->dynamic);
    EXPECT_EQ(ten->depth, 10);
    EXPECT_EQ(LayerOf(Layers(), c), shared);
    ExpectConsistent(Layers());

    // Alone and a small change: the layer itself moves.
    const int32_t tenId = ten->id;
    SetDepth(a, 25);
    // From 10 to 25 is a change of 15, below the limit of 20, so the layer keeps its id and takes
    // the new depth.
    EXPECT_EQ(LayerOf(Layers(), a)->id, tenId);
    EXPECT_EQ(LayerOf(Layers(), a)->depth, 25);

    // Alone but a change of 20 or more: another layer, and the old one goes.
    SetDepth(a, 60);
    // From 25 to 60 is a change of 35, so a new layer is made and the old one, now empty, is
    // removed.
    EXPECT_NE(LayerOf(Layers(), a)->id, tenId);
    EXPECT_EQ(GetLayerFromID(Layers(), tenId), nullptr);
    EXPECT_EQ(LayerOf(Layers(), a)->depth, 60);

    // Moving onto the depth of c's layer joins it.
    SetDepth(a, 0);
    EXPECT_EQ(LayerOf(Layers(), a), shared);

    // A named layer is never carried along: its instance leaves it.
    SetDepth(named, 101);
    // The instance is alone on layer 25 and the change from 100 to 101 is only 1. A dynamic layer
    // would have moved with it; the named one stays at 100.
    EXPECT_TRUE(LayerOf(Layers(), named)->dynamic);
    EXPECT_EQ(GetLayerFromID(Layers(), 25)->depth, 100);
    EXPECT_EQ(g_InstanceLayerHooks.get(named), -1);
    ExpectConsistent(Layers());
}

TEST_F(LayerInstances, DeactivatedInstancesElementsGoToTheEndAndComeBackToTheFront)
{
    const int r = AddLayeredRoom("rm");
    for (int k = 1; k <= 3; ++k) b.AddRoomInstance(r, obj, 0, 0, "", "", 100000 + k);
    Start();
    CInstance* first = InstanceHash_Find(100001);
    // Instances put on a layer go to its front, so the order becomes 100003, 100002, 100001.
    for (int k = 2; k <= 3; ++k) g_InstanceLayerHooks.set(InstanceHash_Find(100000 + k), 25);
    CLayer* layer = GetLayerFromID(Layers(), 25);
    ASSERT_EQ(layer->elementCount, 3);
    ASSERT_EQ(static_cast<CLayerInstanceElement*>(layer->lastElement)->instance, first);

    // 100001 is already last, so switching it off must leave it in place.
    ChangeActivation(first, true);
    ProcessDeferred();
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->lastElement)->instance, first);
    // 100003 moves from the front to the end, which leaves 100002 as the only active instance,
    // ahead of the two that are off.
    ChangeActivation(InstanceHash_Find(100003), true);
    ProcessDeferred();
    ExpectConsistent(Layers());
    // New elements of other kinds go before the deactivated instances.
    auto* tile = AllocElement(ElementKind::Tile);
    AddNewElement(Layers(), layer, tile, true);
    // The element before the tile is 100002, the last active instance; the two deactivated ones
    // follow the tile.
    EXPECT_EQ(tile->previous->kind, ElementKind::Instance);
    ExpectConsistent(Layers());

    // Back on, 100001 goes to the very front, ahead of 100002 and the tile, while 100003 stays off
    // at the end.
    ChangeActivation(first, false);
    ProcessDeferred();
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->firstElement)->instance, first);
    ExpectConsistent(Layers());
}

TEST_F(LayerInstances, CreatedInstancesJoinTheirLayerAndLeaveItWhenRemoved)
{
    AddLayeredRoom("rm");
    Start();
    // An instance made on a layer takes the layer's depth, 50. The one made by depth finds no
    // layer at 7 and gets a dynamic one.
    CInstance* onLayer = InstanceCreateLayerId(obj, 20, false, 0, 0);
    ASSERT_NE(onLayer, nullptr);
    EXPECT_EQ(LayerOf(Layers(), onLayer), GetLayerFromID(Layers(), 20));
    EXPECT_EQ(onLayer->i_depth, 50);
    CInstance* byDepth = InstanceCreateDepth(obj, 7, false, 0, 0);
    CLayer* dyn = LayerOf(Layers(), byDepth);
    ASSERT_NE(dyn, nullptr);
    const int32_t dynId = dyn->id;
    CInstance* copy = InstanceCopy(onLayer, false);
    EXPECT_EQ(LayerOf(Layers(), copy), GetLayerFromID(Layers(), 20));
    ExpectConsistent(Layers());

    // Destroying comes first and taking out of the room second, so the layers are checked only
    // after RemoveDestroyedInstances.
    InstanceDestroy(byDepth);
    InstanceDestroy(copy);
    g_RunRoom->RemoveDestroyedInstances();
    // The emptied dynamic layer goes; the named one keeps its other instance.
    EXPECT_EQ(GetLayerFromID(Layers(), dynId), nullptr);
    EXPECT_EQ(GetLayerFromID(Layers(), 20)->elementCount, 1);
    ExpectConsistent(Layers());

    // Destroying the layer destroys its instances, once.
    RemoveLayer(Layers(), 20);
    // The flags are read before the next removal pass takes the instance out of the room.
    // INSTANCE_ON_LAYER must be gone already, since the layer it stood for no longer exists.
    EXPECT_TRUE(onLayer->i_flags & INSTANCE_DESTROYED);
    EXPECT_FALSE(onLayer->i_flags & INSTANCE_ON_LAYER);
    g_RunRoom->RemoveDestroyedInstances();
    ExpectConsistent(Layers());
}

TEST_F(LayerInstances, ACarriedInstanceLandsOnTheLayerOfItsNameInTheNextRoom)
{
    const int r0 = AddLayeredRoom("first");
    AddLayeredRoom("second");
    b.AddRoomInstance(r0, carried, 0, 0, "", "", 100050);
    Start();
    CInstance* inst = g_RunRoom->activeHead;
    ASSERT_NE(inst, nullptr);
    // Give the first room's layer 20 a name, and the second room a layer of it.
    CLayer* from = GetLayerFromID(Layers(), 20);
    from->name = "Shared";
    g_InstanceLayerHooks.set(inst, 20);
    ASSERT_EQ(LayerOf(Layers(), inst), from);
    // The layer is added to the stored data of room 1 before the visit, and the running copy made
    // from it keeps the id. The names differ in case only, which the match must ignore.
    CLayer* target = AddLayer(&RoomData(1)->layers, -5, "shared");
    const int32_t targetId = target->id;

    SwitchRoom(1);
    ASSERT_EQ(g_RunRoom, RunningRoomCopy(1));
    // Both rooms also have a layer 20, so a match by id would put the instance there. Only a match
    // by name gives targetId, and with it the depth -5 in place of 50.
    EXPECT_EQ(inst->i_layer, targetId);
    EXPECT_EQ(LayerOf(Layers(), inst)->id, targetId);
    EXPECT_EQ(inst->i_depth, -5);
    ExpectConsistent(Layers());
}

TEST_F(LayerInstances, SavedLayersComeBackWithTheSameBytesAndTheirInstances)
{
    PackageBuilder::RoomDef room{"rm", ""};
    room.flags = 0x20000;
    room.layerRecords = {
        // Background layer: sprite 3, tiled, colour 0x80FF0000, index 1.5.
        Words({0, 10, 1, 200, 0, 0, 0, 0, 1, 1, 0, 3, 1, 0, 0, 0x80FF0000u, Bits(1.5f), Bits(2), 0}),
        Words({0, 11, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 12, 4, 50, 0, 0, 0, 0, 1, 4, 2, 2, 1, 2, 3, 0x80000004u}),
    };
    const int r = b.AddRoom(room);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100002);
    Start();
    // Tiles and sprites are added in turn, so a save that grouped the elements by kind would
    // change their order and its bytes.
    CLayer* assets = AddLayer(Layers(), 60, "Assets");
    for (int k = 0; k < 2; ++k) {
        auto* t = static_cast<CLayerTileElement*>(AllocElement(ElementKind::Tile));
        t->x = static_cast<float>(k);
        AddNewElement(Layers(), assets, t, true);
        auto* s = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
        s->sprite = k;
        AddNewElement(Layers(), assets, s, true);
    }
    // Four unlike values: a field saved or read in another's place shows.
    CLayer* moving = GetLayerFromID(Layers(), 11);
    moving->x = 3.5f, moving->y = -2.25f, moving->hspeed = 1.25f, moving->vspeed = -0.75f;
    const std::vector<uint8_t> first = Save();

    // Changed after the save: a layer more, another cell, a layer's offset.
    AddLayer(Layers(), 1, "later");
    auto* map = static_cast<CLayerTilemapElement*>(GetLayerFromID(Layers(), 12)->firstElement);
    // The cell was 1 at the save. The 99, the extra layer and the zeroed offsets must all be
    // undone by the load, or the second save would differ from the first.
    map->cells[0] = 99;
    moving->x = moving->y = moving->hspeed = moving->vspeed = 0;
    ASSERT_TRUE(QueueLoadFromBytes(first));
    ASSERT_TRUE(ProcessQueuedLoad());
    EXPECT_EQ(Save(), first);
    EXPECT_EQ(GetLayerFromName(Layers(), "later"), nullptr);
    // The layers are looked up again, since the load puts new ones in place of those the old
    // pointers led to.
    moving = GetLayerFromID(Layers(), 11);
    EXPECT_EQ(moving->x, 3.5f);
    EXPECT_EQ(moving->y, -2.25f);
    EXPECT_EQ(moving->hspeed, 1.25f);
    EXPECT_EQ(moving->vspeed, -0.75f);
    map = static_cast<CLayerTilemapElement*>(GetLayerFromID(Layers(), 12)->firstElement);
    EXPECT_EQ(map->cells[0], 1u);
    EXPECT_TRUE(map->cellsOwned);
    auto* bg = static_cast<CLayerBackgroundElement*>(GetLayerFromID(Layers(), 10)->firstElement);
    EXPECT_EQ(bg->data->sprite, 3);
    EXPECT_EQ(bg->data->imageIndex, 1.5f);
    // The instances are back on their layers.
    EXPECT_EQ(LayerOf(Layers(), InstanceHash_Find(100001))->id, 11);
    EXPECT_TRUE(LayerOf(Layers(), InstanceHash_Find(100002))->dynamic);
    ExpectConsistent(Layers());
    // Layers made after the load do not take a loaded id.
    const int32_t highest = GetLayerFromName(Layers(), "Assets")->id;
    // Assets was the last layer made before the save, so it has the highest loaded id. A counter
    // left too low would give the new layer an id already in use.
    EXPECT_GT(AddLayer(Layers(), 0, nullptr)->id, highest);
}

TEST_F(LayerInstances, DuplicatedAndAssignedRoomsGetTheirOwnCopyOfTheSourcesLayers)
{
    PackageBuilder::RoomDef room{"rm", ""};
    room.flags = 0x20000;
    room.layerRecords = {Words({0, 40, 4, 50, 0, 0, 0, 0, 1, 4, 2, 1, 7, 8}),
                         Words({0, 41, 2, 60, 0, 0, 0, 0, 1, 1, 100001})};
    b.AddRoom(room);
    b.AddRoom({"other", ""});
    Start();
    const int32_t copy = RoomDuplicate(0);
    ASSERT_GE(copy, 0);
    ASSERT_TRUE(RoomAssign(1, 0));
    for (int32_t index : {copy, 1}) {
        SCOPED_TRACE(index);
        RoomLayers* layers = &RoomData(index)->layers;
        EXPECT_EQ(layers->count, 2);
        auto* map = static_cast<CLayerTilemapElement*>(GetLayerFromID(layers, 40)->firstElement);
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(map->cellsOwned);
        // Writing into each copy shows whether its cells are its own: with shared cells, the
        // source's first cell would read 99 below instead of 7.
        map->cells[0] = 99;
        EXPECT_EQ(static_cast<CLayerInstanceElement*>(GetLayerFromID(layers, 41)->firstElement)->instanceId, 100001);
    }
    auto* source = static_cast<CLayerTilemapElement*>(GetLayerFromID(&RoomData(0)->layers, 40)->firstElement);
    EXPECT_EQ(source->cells[0], 7u);
}

// The offset of the first occurrence of a byte pattern.
size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& needle)
{
    // Adding the pattern's size on the left avoids a subtraction that would wrap around when the
    // pattern is longer than the data; the loop then does not run and npos is returned.
    for (size_t k = 0; k + needle.size() <= bytes.size(); ++k) {
        if (memcmp(&bytes[k], needle.data(), needle.size()) == 0) return k;
    }
    return std::string::npos;
}

TEST_F(LayerInstances, DamagedSavedLayersAreRefusedAndChangeNothing)
{
    PackageBuilder::RoomDef room{"rm", ""};
    room.flags = 0x20000;
    room.layerRecords = {Words({0, 30, 4, 50, 0, 0, 0, 0, 1, 4, 2, 1, 7, 8}),
                         Words({0, 31, 2, 60, 0, 0, 0, 0, 1, 0})};
    b.AddRoom(room);
    Start();
    const std::vector<uint8_t> good = Save();
    // The tile map's width 2, height 1, frame 0 and cells 7 and 8.
    const size_t size = Find(good, Words({2, 1, 0, 7, 8}));
    ASSERT_NE(size, std::string::npos);
    // Layer 31's id, its empty name and its depth 60.
    std::vector<uint8_t> header = Words({31});
    header.push_back(0);
    const std::vector<uint8_t> depth = Words({60});
    header.insert(header.end(), depth.begin(), depth.end());
    const size_t second = Find(good, header);
    ASSERT_NE(second, std::string::npos);
    // words replaces the bytes of the good save from offset at on; the length stays the same.
    struct Damage {
        const char* what;
        size_t at;
        std::vector<uint32_t> words;
    };
    // The first case claims 0x10000 by 1 cells where the save holds two. In the second, 0x10000
    // times 0x10001 is 0x100010000, which cut to 32 bits is only 0x10000, so the size has to be
    // computed in a wider type. 0xFFFFFFFF is a width of -1. The last gives layer 31 the id 30,
    // already taken by the tile layer.
    const Damage cases[] = {
        {"cells beyond the stream", size, {0x10000}},
        {"a width times height past 32 bits", size, {0x10000, 0x10001}},
        {"a negative width", size, {0xFFFFFFFFu}},
        {"two layers of one id", second, {30}},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> damaged = good;
        memcpy(&damaged[d.at], d.words.data(), d.words.size() * 4);
        // Queuing accepts the damaged bytes; they are refused only when the load is carried out.
        ASSERT_TRUE(QueueLoadFromBytes(damaged));
        EXPECT_FALSE(ProcessQueuedLoad());
        // The same room goes on through all the cases, so anything a refused load changed would
        // show as a different save.
        EXPECT_EQ(Save(), good);
    }
}

} // namespace
