// Skeleton states of instances: frames of the game mapped to animation time
// (forward across the wrap), mixes, skins, slot colours and events on update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Sprite/Skeleton_Instance.h"
#include "Sprite/Sprite_Class.h"

namespace {

using namespace skel;

const char* kAtlas = "p.png\nsize: 8,8\nbox\n  xy: 0, 0\n  size: 8, 8\n";
// One bone turning 36 degrees a second over a one-second "spin"; an event
// at 0.5 s; "still" has no keys.
const char* kJson = R"({
  "bones": [{"name": "root"}],
  "slots": [{"name": "box", "bone": "root", "attachment": "box", "color": "ff8000ff"}],
  "skins": {"default": {"box": {"box": {"width": 8, "height": 8}}}, "red": {}},
  "events": {"tick": {"int": 1}},
  "animations": {
    "spin": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 36}]}},
             "events": [{"time": 0.5, "name": "tick"}]},
    "still": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}, {"time": 2, "angle": 0}]}}}
  }
})";

class SkeletonInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "", nullptr, atlas, error)) << error;
        data = ReadSkeletonJson(kJson, std::strlen(kJson), atlas, error);
        ASSERT_TRUE(data) << error;
        sprite.playbackSpeed = 10;  // ten frames a second, whatever the game's rate
        sprite.playbackSpeedType = 0;
    }
    Atlas atlas;
    std::shared_ptr<SkeletonData> data;
    CSprite sprite;
};

TEST_F(SkeletonInstance, StartsOnTheFirstAnimationWithTheDefaultSkin)
{
    CSkeletonInstance s(data);
    ASSERT_TRUE(s.HasSkeleton());
    EXPECT_EQ(s.GetAnimationName(0), "spin");
    EXPECT_EQ(s.GetAnimationName(1), "");
    EXPECT_EQ(s.GetAnimationName(-1), "");
    EXPECT_EQ(s.GetSkinName(), "default");
    EXPECT_EQ(s.GetFrameCount(&sprite, 0), 10);
    EXPECT_EQ(s.GetSlotAttachment("box"), "box");

    CSkeletonInstance none(nullptr);  // no data: everything is inert
    EXPECT_FALSE(none.HasSkeleton());
    EXPECT_FALSE(none.SetAnimation("spin"));
    none.Update(&sprite, 3, 0, 0, 1, 1, 0);
    EXPECT_EQ(none.GetSlotColour("box"), 0xFFFFFFFFu);
}

TEST_F(SkeletonInstance, FramesMoveTimeForwardAcrossTheWrap)
{
    CSkeletonInstance s(data);
    float frames[] = {0, 3, 6, 9, 1};
    for (float f : frames) s.Update(&sprite, f, 0, 0, 1, 1, 0);
    // 9 -> 1 is two frames on, not eight back: 11 frames = 1.1 s, 0.1 s into the next pass.
    EXPECT_NEAR(s.Skeleton()->bones[0].rotation, 3.6, 1e-3);
}

TEST_F(SkeletonInstance, EventsFireOnTheUpdateThatPassesThem)
{
    CSkeletonInstance s(data);
    s.Update(&sprite, 0, 0, 0, 1, 1, 0);
    s.Update(&sprite, 4, 0, 0, 1, 1, 0);
    EXPECT_TRUE(s.Events().empty());
    s.Update(&sprite, 6, 0, 0, 1, 1, 0);
    ASSERT_EQ(s.Events().size(), 1u);
    EXPECT_EQ(s.Events()[0].first, 0);
    EXPECT_EQ(s.Events()[0].second.intValue, 1);
    s.Update(&sprite, 7, 0, 0, 1, 1, 0);
    EXPECT_TRUE(s.Events().empty());
}

TEST_F(SkeletonInstance, SettingAnAnimationWithoutAMixResetsTheFrame)
{
    CSkeletonInstance s(data);
    EXPECT_FALSE(s.SetAnimation("nope"));
    EXPECT_EQ(s.GetAnimationName(0), "spin");
    EXPECT_FALSE(s.SetAnimation("still"));  // no mix: false
    s.SetMix("still", "spin", 0.25f);
    EXPECT_TRUE(s.SetAnimation("spin"));
    EXPECT_FALSE(s.SetAnimationOnTrack("still", 1));  // other tracks never answer true
    EXPECT_EQ(s.GetAnimationName(1), "still");
    s.ClearTrack(1);
    EXPECT_EQ(s.GetAnimationName(1), "");
    EXPECT_FLOAT_EQ(s.GetAnimationDuration("still"), 2);
    EXPECT_FLOAT_EQ(s.GetAnimationDuration("nope"), 0);
}

TEST_F(SkeletonInstance, SlotColoursSkinsAndAttachments)
{
    CSkeletonInstance s(data);
    EXPECT_EQ(s.GetSlotColour("box"), 0xFF0080FFu);
    s.SetSlotColour("box", 0x00FF00);
    s.SetSlotAlpha("box", 0.5f);
    EXPECT_EQ(s.GetSlotColour("box"), 0xFF00FF00u);
    EXPECT_FLOAT_EQ(s.GetSlotAlpha("box"), 0.5f);
    EXPECT_EQ(s.GetSlotColour("missing"), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(s.GetSlotAlpha("missing"), 1);

    s.SetSlotAttachment("box", "");
    EXPECT_EQ(s.GetSlotAttachment("box"), "");
    s.SetSlotAttachment("box", "box");
    EXPECT_EQ(s.GetSlotAttachment("box"), "box");
    s.SetSlotAttachment("box", "unknown");  // unknown names change nothing
    EXPECT_EQ(s.GetSlotAttachment("box"), "box");
    EXPECT_TRUE(s.SetSkin("red"));
    EXPECT_EQ(s.GetSkinName(), "red");
    EXPECT_FALSE(s.SetSkin("blue"));
    EXPECT_EQ(s.GetSkinName(), "red");
}

} // namespace
