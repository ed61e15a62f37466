// The layer model on its own: depth order of layers, element order within a
// layer, the id maps and the one-entry element cache, pool refills, depth
// moves with merging of dynamic layers, and layers built from room records
// (checked against the package bounds) and copied into a running room.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Code/Code_Package.h"
#include "Room/Room_Layers.h"

namespace {

std::vector<int32_t> Depths(const RoomLayers& room)
{
    std::vector<int32_t> d;
    for (CLayer* l = room.first; l; l = l->next) d.push_back(l->depth);
    return d;
}

std::vector<int32_t> ElementIds(const CLayer* layer)
{
    std::vector<int32_t> ids;
    for (CLayerElement* e = layer->firstElement; e; e = e->next) ids.push_back(e->id);
    return ids;
}

TEST(LayerModel, EqualDepthsKeepInsertionOrderAndLookupsFindEachLayer)
{
    RoomLayers room;
    CLayer* a = AddLayer(&room, 100, "Back");
    CLayer* b = AddLayer(&room, 0, nullptr);
    CLayer* c = AddLayer(&room, 100, "back2");
    EXPECT_EQ(Depths(room), (std::vector<int32_t>{0, 100, 100}));
    EXPECT_EQ(room.first, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->id, b->id + 1);
    EXPECT_EQ(GetLayerFromID(&room, c->id), c);
    EXPECT_EQ(GetLayerFromName(&room, "BACK"), a);
    EXPECT_EQ(GetLayerFromName(&room, "missing"), nullptr);
    EXPECT_EQ(GetLayerFromID(nullptr, a->id), nullptr);

    RemoveLayer(&room, a->id);
    EXPECT_EQ(GetLayerFromID(&room, a->id), nullptr);
    EXPECT_EQ(room.count, 2);
}

TEST(LayerModel, NewElementsGoInFrontOfOlderOnesAndInstancesFirst)
{
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, nullptr);
    const int32_t a = AddNewElement(&room, layer, AllocElement(ElementKind::Sprite), false);
    const int32_t b = AddNewElement(&room, layer, AllocElement(ElementKind::Sprite), false);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{b, a}));
    auto* inst = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
    inst->instanceId = 100005;
    const int32_t i = AddNewElement(&room, layer, inst, false);
    EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{i, b, a}));
    EXPECT_EQ(layer->elementCount, 3);
    EXPECT_EQ(*room.instanceElementMap->Find(100005), inst);

    // The cache answers the second lookup; removal clears it.
    CLayer* found = nullptr;
    EXPECT_EQ(GetElementFromID(&room, a, &found)->id, a);
    EXPECT_EQ(found, layer);
    EXPECT_EQ(room.elementCache->id, a);
    RemoveElement(&room, a, false, false);
    EXPECT_EQ(room.elementCache, nullptr);
    EXPECT_EQ(GetElementFromID(&room, a), nullptr);
    EXPECT_EQ(layer->elementCount, 2);
    RemoveElement(&room, i, false, false);
    EXPECT_EQ(room.instanceElementMap->Find(100005), nullptr);
}

TEST(LayerModel, EmptyPoolRefillsWithItsBatchThenDoubles)
{
    InitLayerPools();
    // Drain what the pool holds now, then count the refills.
    std::vector<CLayerElement*> taken;
    const int32_t ready = LayerPoolFree(4);
    for (int32_t k = 0; k < ready; ++k) taken.push_back(AllocElement(ElementKind::Sprite));
    EXPECT_EQ(LayerPoolFree(4), 0);
    taken.push_back(AllocElement(ElementKind::Sprite));
    const int32_t first = LayerPoolFree(4) + 1;
    for (int32_t k = 1; k < first; ++k) taken.push_back(AllocElement(ElementKind::Sprite));
    taken.push_back(AllocElement(ElementKind::Sprite));
    EXPECT_EQ(LayerPoolFree(4) + 1, 2 * first);
    // A returned record comes back first, with its defaults.
    auto* s = static_cast<CLayerSpriteElement*>(taken.back());
    s->sprite = 7;
    s->xscale = 3;
    FreeElement(s);
    auto* again = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->sprite, -1);
    EXPECT_EQ(again->xscale, 1.0f);
    EXPECT_EQ(again->blend, 0xFFFFFFFFu);
    taken.back() = again;
    for (CLayerElement* e : taken) FreeElement(e);
}

TEST(LayerModel, DepthMovesPlaceLayersAndMergeDynamicOnesOnlyGoingDeeper)
{
    RoomLayers room;
    CLayer* near = AddDynamicLayer(&room, 0);
    CLayer* named = AddLayer(&room, 50, "mid");
    CLayer* far = AddDynamicLayer(&room, 50);
    const int32_t e1 = AddNewElement(&room, near, AllocElement(ElementKind::Tile), false);
    const int32_t e2 = AddNewElement(&room, far, AllocElement(ElementKind::Tile), false);

    // Upward: before every layer of equal depth.
    SetLayerDepth(&room, far, 0, true);
    EXPECT_EQ(room.first, far);
    EXPECT_EQ(room.count, 3);
    // Downward with merge: into the first dynamic layer of that depth.
    SetLayerDepth(&room, far, 40, false);
    EXPECT_EQ(Depths(room), (std::vector<int32_t>{0, 40, 50}));
    const int32_t nearId = near->id;
    SetLayerDepth(&room, near, 40, true);
    EXPECT_EQ(room.count, 2);
    EXPECT_EQ(GetLayerFromID(&room, nearId), nullptr);
    EXPECT_EQ(ElementIds(far), (std::vector<int32_t>{e2, e1}));
    EXPECT_EQ(GetElementFromID(&room, e1)->layer, far);
    // A named layer is never merged: it goes after layers of equal depth.
    SetLayerDepth(&room, named, 40, true);
    SetLayerDepth(&room, named, 60, true);
    EXPECT_EQ(room.last, named);
}

// The depth hint is only a hint: the first dynamic layer of a depth in list
// order is found however stale the hint is.
TEST(LayerModel, TheFirstDynamicLayerOfADepthIsFoundWhateverTheHintSays)
{
    RoomLayers room;
    CLayer* named = AddLayer(&room, 10, "named");
    CLayer* first = AddDynamicLayer(&room, 10);
    CLayer* second = AddDynamicLayer(&room, 10);
    EXPECT_EQ(FindDynamicLayer(&room, 10), first);
    EXPECT_EQ(FindDynamicLayer(&room, 11), nullptr);
    room.dynamicHint->Insert(10, second->id);
    EXPECT_EQ(FindDynamicLayer(&room, 10), first);
    room.dynamicHint->Insert(10, named->id);
    EXPECT_EQ(FindDynamicLayer(&room, 10), first);
    RemoveLayer(&room, first->id);
    EXPECT_EQ(FindDynamicLayer(&room, 10), second);
    SetLayerDepth(&room, second, 20, false);
    EXPECT_EQ(FindDynamicLayer(&room, 10), nullptr);
    EXPECT_EQ(FindDynamicLayer(&room, 20), second);
}

// Random adds, depth moves (with and without merging) and removals keep the
// list in depth order, new layers after every layer of their depth, and
// finding a depth's first dynamic layer agrees with walking the list.
TEST(LayerModel, RandomChangesKeepDepthOrderAndFindAsTheWalkDoes)
{
    RoomLayers room;
    std::vector<CLayer*> live;
    std::vector<int32_t> order;  // ids in list order, kept by the test
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto depthOf = [&](int32_t id) {
        for (CLayer* l : live)
            if (l->id == id) return l->depth;
        return INT32_MIN;
    };
    auto place = [&](CLayer* l) {  // after every layer of its depth or less
        size_t at = 0;
        while (at < order.size() && depthOf(order[at]) <= l->depth) ++at;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), l->id);
    };
    for (int step = 0; step < 3000; ++step) {
        const uint32_t op = next(10);
        const int32_t depth = static_cast<int32_t>(next(40)) - 20;
        if (op < 4 || live.empty()) {
            CLayer* l = op % 2 ? AddDynamicLayer(&room, depth) : AddLayer(&room, depth, nullptr);
            live.push_back(l);
            place(l);
        } else if (op < 8) {
            CLayer* l = live[next(static_cast<uint32_t>(live.size()))];
            const int32_t id = l->id;
            SetLayerDepth(&room, l, depth, op == 7);
            if (!room.layerMap->Find(id)) live.erase(std::find(live.begin(), live.end(), l));  // merged away
            // Where a move puts a layer among its new depth has its own test;
            // what follows checks the order and the look-ups it leaves.
            order.clear();
            for (CLayer* x = room.first; x; x = x->next) order.push_back(x->id);
        } else {
            CLayer* l = live[next(static_cast<uint32_t>(live.size()))];
            order.erase(std::find(order.begin(), order.end(), l->id));
            live.erase(std::find(live.begin(), live.end(), l));
            RemoveLayer(&room, l->id);
        }
        std::vector<int32_t> ids;
        int32_t previous = INT32_MIN;
        for (CLayer* x = room.first; x; x = x->next) {
            ASSERT_LE(previous, x->depth) << "step " << step;
            previous = x->depth;
            ids.push_back(x->id);
        }
        ASSERT_EQ(ids, order) << "step " << step;
        for (int32_t d = -21; d <= 20; ++d) {
            CLayer* walked = nullptr;
            for (CLayer* x = room.first; x && !walked; x = x->next)
                if (x->depth == d && x->dynamic) walked = x;
            ASSERT_EQ(FindDynamicLayer(&room, d), walked) << "step " << step << " depth " << d;
        }
    }
}

// A package image with a few layer records, in the layout the room reader
// hands over: offsets counted from the start of the image.
struct Image {
    std::vector<uint8_t> bytes;
    uint32_t Put(std::initializer_list<uint32_t> words)
    {
        const auto at = static_cast<uint32_t>(bytes.size());
        for (uint32_t w : words) {
            bytes.resize(bytes.size() + 4);
            memcpy(&bytes[bytes.size() - 4], &w, 4);
        }
        return at;
    }
    static uint32_t F(float f)
    {
        uint32_t w;
        memcpy(&w, &f, 4);
        return w;
    }
};

TEST(LayerRecords, AssetsTilemapAndInstanceLayersAreBuiltAndCopiedInFileOrder)
{
    Image img;
    img.Put({0});
    const uint32_t name = img.Put({0x656E6954, 0x00000073});  // "Tines"
    const uint32_t tile = img.Put({16, 32, 3, 0, 0, 8, 8, 0, 0, Image::F(1), Image::F(2), 0x80FF0000u});
    const uint32_t sprite = img.Put({0, 5, 10, 20, Image::F(1), Image::F(1), 0xFFFFFFFFu, Image::F(1), 0, Image::F(2.5f), 0});
    const uint32_t tiles = img.Put({1, tile});
    const uint32_t sprites = img.Put({1, sprite});
    const uint32_t assets = img.Put({0, 7, 3, 100, 0, 0, 0, 0, 1, tiles, sprites, 0});
    const uint32_t tilemap = img.Put({name, 9, 4, 10, 0, 0, 0, 0, 1, 2, 2, 1, 1, 2, 3, 4});
    const uint32_t instances = img.Put({0, 12, 2, 100, 0, 0, 0, 0, 0, 2, 100001, 100002});
    std::vector<uint32_t> records{assets, tilemap, instances};

    // Names and cells inside the package image are shared, not owned.
    Package_SetImage(img.bytes.data(), img.bytes.size());
    struct ClearImage {
        ~ClearImage() { Package_SetImage(nullptr, 0); }
    } clearImage;
    const int32_t firstId = g_LayerNextElementId;
    RoomLayers stored;
    PackageView view(img.bytes.data(), img.bytes.size());
    BuildRoomLayers(&stored, view, records.data(), static_cast<uint32_t>(records.size()));
    EXPECT_EQ(Depths(stored), (std::vector<int32_t>{10, 100, 100}));
    EXPECT_GE(g_LayerHighestLoadedId, 12);
    CLayer* a = GetLayerFromID(&stored, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ElementIds(a), (std::vector<int32_t>{firstId + 1, firstId}));  // reversed when stored
    EXPECT_EQ(stored.first->name, std::string("Tines"));

    RoomLayers running;
    CopyRoomLayers(&running, &stored);
    CLayer* ra = GetLayerFromID(&running, 7);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ElementIds(ra), (std::vector<int32_t>{firstId, firstId + 1}));  // file order again
    auto* t = static_cast<CLayerTileElement*>(ra->firstElement);
    EXPECT_EQ(t->kind, ElementKind::Tile);
    EXPECT_EQ(t->x, 16.0f);
    EXPECT_EQ(t->blend, 0xFF0000u);
    EXPECT_FLOAT_EQ(t->alpha, 128.0f / 255.0f);
    auto* s = static_cast<CLayerSpriteElement*>(t->next);
    EXPECT_EQ(s->imageIndex, 2.5f);
    EXPECT_EQ(s->animPosition, 2.5f);
    EXPECT_EQ(s->animDirection, 1.0f);

    // The running tile map owns its cells.
    auto* m = static_cast<CLayerTilemapElement*>(running.first->firstElement);
    ASSERT_EQ(m->kind, ElementKind::Tilemap);
    m->cells[0] = 99;
    EXPECT_EQ(static_cast<CLayerTilemapElement*>(stored.first->firstElement)->cells[0], 1u);
    EXPECT_EQ(GetLayerFromID(&running, 12)->elementCount, 2);
}

TEST(LayerRecords, RecordsThatLeaveThePackageAreLoadErrors)
{
    struct Case {
        const char* what;
        std::initializer_list<uint32_t> record;
    };
    const Case cases[] = {
        {"short record", {0, 1, 0, 0}},
        {"instance count past the end", {0, 1, 2, 0, 0, 0, 0, 0, 1, 1000}},
        {"tile map larger than the package", {0, 1, 4, 0, 0, 0, 0, 0, 1, 0, 0x10000, 0x10000}},
        {"tile map whose size overflows 32 bits", {0, 1, 4, 0, 0, 0, 0, 0, 1, 0, 0x7FFFFFFF, 0x7FFFFFFF}},
        {"sprite list past the end", {0, 1, 3, 0, 0, 0, 0, 0, 1, 0, 0xFFFF0, 0}},
        {"name past the end", {0xFFFFFF, 1, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        img.Put({0});
        const uint32_t rec = img.Put(c.record);
        RoomLayers room;
        PackageView view(img.bytes.data(), img.bytes.size());
        EXPECT_ANY_THROW(BuildRoomLayers(&room, view, &rec, 1));
    }
}

} // namespace
