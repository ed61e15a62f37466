// The instance tree in a running room, through the room's C++ interface:
// removing many destroyed instances at once drops the tree and files the
// survivors afresh; removing fewer takes each one out of the tree it has; a
// posed skeleton is filed with the box of its pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Collision.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"

namespace {

using toolkit::PackageBuilder;
using Order = std::vector<CInstance*>;

// Sprite 0: a 16 x 16 box with its origin in the middle; sprite 1: the same, skeletal.
const SpriteGeometry s_sprites[2] = {{0, 0, 15, 15, 8, 8, 1, false, false, 0}, {0, 0, 15, 15, 8, 8, 1, false, false, 2}};
const SpriteGeometry* Geometry(int32_t index) { return index == 0 || index == 1 ? &s_sprites[index] : nullptr; }

InstanceTree::Rect BoxOf(const CInstance* inst)
{
    return {inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]};
}

// Every filed instance in the order a search of the whole room gives.
Order SearchAll(const InstanceTree& tree)
{
    Order out;
    int32_t found = 0;
    tree.Search({-100000, -100000, 100000, 100000}, &found,
                [](CInstance* inst, void* c) { return static_cast<Order*>(c)->push_back(inst), true; }, &out);
    return out;
}

class CollisionTree : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        g_SpriteGeometryHooks.geometry = Geometry;
    }

    void TearDown() override
    {
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
        g_SkeletonBoundsHooks = SkeletonBoundsHooks{};
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // A room of solid boxes on a grid (solid instances are always filed),
    // re-filed in reverse so that the tree no longer follows the room's order.
    void Start(int count, int sprite = 0)
    {
        PackageBuilder::ObjectDef d;
        d.name = "obj_wall";
        d.sprite = sprite;
        d.solid = true;
        const int o = b.AddObject(d);
        const int r = b.AddRoom({"rm", "", false, 2048, 2048, 30});
        for (int k = 0; k < count; ++k) b.AddRoomInstance(r, o, 20.0f * static_cast<float>(k % 40), 20.0f * static_cast<float>(k / 40));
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
        Order all;
        for (CInstance* inst = g_RunRoom->activeHead; inst; inst = inst->i_next) all.push_back(inst);
        ASSERT_EQ(all.size(), static_cast<size_t>(count));
        for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->SetPosition((*it)->i_x + 1, (*it)->i_y);
        FlushMovedInstances();
    }

    // Destroys every k-th instance until n are marked, then removes them.
    Order DestroyAndRemove(int n)
    {
        int marked = 0;
        for (CInstance* inst = g_RunRoom->activeHead; inst && marked < n; inst = inst->i_next) {
            inst->SetLifeFlag(INSTANCE_DESTROYED, true);
            ++marked;
            if (inst->i_next) inst = inst->i_next;  // every other one
        }
        g_RunRoom->RemoveDestroyedInstances();
        Order survivors;
        for (CInstance* inst = g_RunRoom->activeHead; inst; inst = inst->i_next) survivors.push_back(inst);
        return survivors;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

// The order of a tree built by filing the survivors one by one in room order.
Order FreshOrder(const Order& survivors)
{
    InstanceTree fresh;
    for (CInstance* inst : survivors) fresh.Insert(BoxOf(inst), inst);
    return SearchAll(fresh);
}

TEST_F(CollisionTree, RemovingMoreThan250DestroyedInstancesRebuildsTheTreeFromTheSurvivors)
{
    Start(700);
    const Order before = SearchAll(*g_InstanceTree);
    const Order survivors = DestroyAndRemove(300);
    ASSERT_EQ(survivors.size(), 400u);
    ASSERT_NE(g_InstanceTree, nullptr);
    // Filed afresh in room order, so a search gives the order of a new tree.
    EXPECT_EQ(SearchAll(*g_InstanceTree), FreshOrder(survivors));
    // A tree that only dropped the destroyed would give before's order less
    // them, which is not a fresh tree's order: the check above tells them apart.
    Order kept;
    for (CInstance* inst : before) {
        if (std::find(survivors.begin(), survivors.end(), inst) != survivors.end()) kept.push_back(inst);
    }
    EXPECT_NE(kept, FreshOrder(survivors));
    for (CInstance* inst : survivors) EXPECT_NE(inst->i_flags & INSTANCE_IN_TREE, 0u);
}

TEST_F(CollisionTree, Removing250DestroyedInstancesTakesEachOutOfTheTree)
{
    Start(700);
    const Order survivors = DestroyAndRemove(250);
    ASSERT_EQ(survivors.size(), 450u);
    Order filed = SearchAll(*g_InstanceTree), expected = survivors;
    // The tree keeps the shape the moves gave it: the same instances, not in
    // the order of a tree filed afresh.
    EXPECT_NE(filed, FreshOrder(survivors));
    std::sort(filed.begin(), filed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filed, expected);
}

Order FoundIn(const InstanceTree::Rect& r)
{
    Order out;
    int32_t found = 0;
    g_InstanceTree->Search(r, &found, [](CInstance* inst, void* c) { return static_cast<Order*>(c)->push_back(inst), true; },
                           &out);
    return out;
}

TEST_F(CollisionTree, APosedSkeletonIsFiledWithThePosesBoxAndWithoutOneWithTheSprites)
{
    Start(1, 1);
    CInstance* inst = g_RunRoom->activeHead;
    static int s_state;
    inst->i_skeleton = &s_state;
    g_SkeletonBoundsHooks.boundingBox = [](CInstance*, int32_t* box) {
        const int32_t pose[4] = {300, 310, 340, 350};
        std::copy(pose, pose + 4, box);
        return true;
    };
    inst->SetPosition(50, 50);
    FlushMovedInstances();
    EXPECT_EQ(FoundIn({320, 320, 320, 320}), Order{inst});
    EXPECT_TRUE(FoundIn({50, 50, 50, 50}).empty());
    EXPECT_EQ(inst->i_flags & INSTANCE_BBOX_DIRTY, 0u);

    // A skeleton with no box yet (or no runtime to pose it): the sprite's box.
    g_SkeletonBoundsHooks = SkeletonBoundsHooks{};
    inst->SetPosition(60, 60);
    FlushMovedInstances();
    EXPECT_EQ(FoundIn({52, 52, 52, 52}), Order{inst});
    EXPECT_EQ(FoundIn({67, 67, 67, 67}), Order{inst});
    EXPECT_TRUE(FoundIn({320, 320, 320, 320}).empty());
    inst->i_skeleton = nullptr;
}

} // namespace
