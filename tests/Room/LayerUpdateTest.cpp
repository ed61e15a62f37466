// The per-step update of a running room's layers: offsets scroll, background
// and sprite elements animate by step or by second with one wrap, tile maps
// advance by their tile set's frame time, a deactivated instance ends a
// layer's walk, a layer of instances alone is skipped; and the legacy
// background slots scroll.
#include <gtest/gtest.h>

#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Motion.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Run/Run_GameHeader.h"

namespace {

// Sprite 0 has 4 frames; sprite 1 is skeletal.
const SpriteGeometry* Geometry(int32_t sprite)
{
    static SpriteGeometry plain, skeletal;
    plain.frames = 4;
    skeletal.frames = 9;
    skeletal.kind = 2;
    return sprite == 0 ? &plain : sprite == 1 ? &skeletal : nullptr;
}

float s_fps = 30;
float Fps() { return s_fps; }

bool Timing(int32_t tileSet, TileSetTiming* out)
{
    if (tileSet != 2) return false;
    out->framesPerTile = 3;
    out->frameTime = 100000;
    return true;
}

class LayerUpdate : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        g_SpriteGeometryHooks.geometry = Geometry;
        g_LayerTileSetHooks.timing = Timing;
        wasNewer = g_GameHeader.newerFormat;
        g_GameHeader.newerFormat = true;
        s_fps = 30;
        layer = AddLayer(&room, 0, nullptr);
    }
    void TearDown() override
    {
        FreeRoomLayers(&room);
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
        g_LayerTileSetHooks = LayerTileSetHooks{};
        g_GameHeader.newerFormat = wasNewer;
        ValueLayerTest::TearDown();
    }

    LayerBackgroundData* Background(int32_t sprite, float index, float speed, int32_t speedType)
    {
        auto* e = static_cast<CLayerBackgroundElement*>(AllocElement(ElementKind::Background));
        e->data = new LayerBackgroundData();
        e->data->sprite = sprite;
        e->data->imageIndex = index;
        e->data->speed = speed;
        e->data->speedType = speedType;
        AddNewElement(&room, layer, e, false);
        return e->data;
    }

    RoomLayers room;
    CLayer* layer = nullptr;
    bool wasNewer = false;
};

TEST_F(LayerUpdate, ImageIndicesAdvanceByStepOrBySecondAndWrapOnce)
{
    struct Case {
        const char* what;
        int32_t sprite;
        float index, speed;
        int32_t speedType;
        float fps, expected;
    };
    const Case cases[] = {
        {"per second at 30", 0, 3.75f, 15, 0, 30, 0.25f},
        {"per step", 0, 0, 15, 1, 30, 11},  // one wrap only
        {"below zero comes back once", 0, -6, 0, 0, 30, -2},
        {"a rate of 0 freezes per second", 0, 1, 15, 0, 0, 1},
        {"a rate of 0 leaves per step", 0, 1, 1, 1, 0, 2},
        {"no sprite: no wrap", 7, 3, 2, 1, 30, 5},
        {"a skeletal sprite has one frame", 1, 0.5f, 1, 1, 30, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_fps = c.fps;
        LayerBackgroundData* d = Background(c.sprite, c.index, c.speed, c.speedType);
        auto* sprite = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
        sprite->sprite = c.sprite;
        sprite->imageIndex = c.index;
        sprite->animSpeed = c.speed;
        sprite->speedType = c.speedType;
        AddNewElement(&room, layer, sprite, false);
        UpdateRoomLayers(&room, Fps);
        EXPECT_FLOAT_EQ(d->imageIndex, c.expected);
        EXPECT_FLOAT_EQ(sprite->imageIndex, c.expected);
        while (layer->firstElement) RemoveElementFromLayer(&room, layer, layer->firstElement, false);
    }
}

TEST_F(LayerUpdate, LayersScrollAndTileMapsAdvanceByTheirFrameTime)
{
    layer->hspeed = 2;
    layer->vspeed = -1;
    auto* map = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
    map->tileSet = 2;
    map->frame = 2.9f;
    AddNewElement(&room, layer, map, false);
    auto* other = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
    other->tileSet = 5;  // no such tile set
    AddNewElement(&room, layer, other, false);
    s_fps = 60;
    UpdateRoomLayers(&room, Fps);
    EXPECT_EQ(layer->x, 2);
    EXPECT_EQ(layer->y, -1);
    // 1,000,000 / 100,000 / 60 = 1/6 of a frame, wrapped at 3 frames.
    EXPECT_NEAR(map->frame, 2.9 + 1.0 / 6 - 3, 1e-5);
    EXPECT_EQ(other->frame, 0);
    // A rate of 0 leaves the frame as it is rather than NaN.
    s_fps = 0;
    const float before = map->frame;
    UpdateRoomLayers(&room, Fps);
    EXPECT_EQ(map->frame, before);
}

TEST_F(LayerUpdate, ADeactivatedInstanceEndsTheLayersWalkAndOlderPackagesStayStill)
{
    LayerBackgroundData* before = Background(0, 0, 1, 1);
    CInstance* inst = new CInstance(100001, -1, false, 0, 0);
    inst->SetLifeFlag(INSTANCE_DEACTIVATED, true);
    // In the room's deactivated list, as its element at the layer's end says.
    inst->i_flags |= INSTANCE_IN_DEACTIVATED_LIST;
    auto* ie = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
    ie->instance = inst;
    ie->instanceId = 100001;
    ie->id = g_LayerNextElementId++;
    AttachElement(&room, layer, ie, true);
    auto* behind = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
    behind->sprite = 0;
    behind->speedType = 1;
    behind->id = g_LayerNextElementId++;
    AttachElement(&room, layer, behind, true);
    UpdateRoomLayers(&room, Fps);
    EXPECT_EQ(before->imageIndex, 1);
    EXPECT_EQ(behind->imageIndex, 0);

    g_GameHeader.newerFormat = false;
    layer->hspeed = 5;
    UpdateRoomLayers(&room, Fps);
    EXPECT_EQ(layer->x, 0);
    EXPECT_EQ(before->imageIndex, 1);
    ie->instance = nullptr;
    FreeObject(inst, false);
}

// A layer of instances alone is not walked: every way a sprite element
// comes into or leaves a layer must keep the update's count of such elements.
TEST_F(LayerUpdate, ASpriteThatJoinsALayerOfInstancesAnimatesThereWhicheverWayItCame)
{
    CInstance* inst = new CInstance(100001, -1, false, 0, 0);
    auto* ie = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
    ie->instance = inst;
    ie->instanceId = 100001;
    AddNewElement(&room, layer, ie, false);
    EXPECT_EQ(layer->otherElementCount, 0);
    const auto sprite = [&] {
        auto* e = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
        e->sprite = 0;
        e->speedType = 1;
        e->animSpeed = 1;
        return e;
    };

    // Added to it, and moved in from another layer.
    CLayerSpriteElement* added = sprite();
    AddNewElement(&room, layer, added, false);
    CLayer* other = AddLayer(&room, 10, nullptr);
    CLayerSpriteElement* moved = sprite();
    AddNewElement(&room, other, moved, false);
    MoveElementToLayer(&room, moved, layer);
    EXPECT_EQ(other->otherElementCount, 0);
    UpdateRoomLayers(&room, Fps);
    EXPECT_EQ(added->imageIndex, 1);
    EXPECT_EQ(moved->imageIndex, 1);

    // Merged in with a dynamic layer that reaches the same depth.
    CLayer* target = AddDynamicLayer(&room, 20);
    AddNewElement(&room, target, sprite(), false);
    CLayer* merging = AddDynamicLayer(&room, 15);
    CLayerSpriteElement* merged = sprite();
    AddNewElement(&room, merging, merged, false);
    SetLayerDepth(&room, merging, 20, true);
    UpdateRoomLayers(&room, Fps);
    EXPECT_EQ(merged->imageIndex, 1);
    EXPECT_EQ(target->otherElementCount, 2);

    // Gone again: the layer of instances counts none.
    RemoveElementFromLayer(&room, layer, added, false);
    RemoveElementFromLayer(&room, layer, moved, false);
    EXPECT_EQ(layer->otherElementCount, 0);
    ie->instance = nullptr;
    FreeObject(inst, false);
}

TEST(LegacyBackgrounds, ScrollByTheirSpeedsWithoutWrapping)
{
    CRoom room;
    room.backgrounds[0].x = 1;
    room.backgrounds[0].hspeed = -3;
    room.backgrounds[7].vspeed = 2.5f;
    ScrollBackgrounds(&room);
    EXPECT_EQ(room.backgrounds[0].x, -2);
    EXPECT_EQ(room.backgrounds[7].y, 2.5f);
}

} // namespace
