// Skeleton states of instances: frames of the game mapped to animation time
// (forward across the wrap), mixes, skins, slot colours and events on update,
// event frames, copies, the collision tests against the bounding polygons and
// the search for the slots under a point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Sprite/Skeleton_Draw.h"
#include "Sprite/Skeleton_Instance.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"

namespace {

using namespace skel;

// One region fills the whole page. It backs the picture attachment "box" in the skeleton below;
// "hit" is a bounding box and needs no region.
const char* kAtlas = "p.png\nsize: 8,8\nbox\n  xy: 0, 0\n  size: 8, 8\n";
// One bone turning 36 degrees a second over a one-second "spin"; an event
// at 0.5 s; "still" has no keys.
const char* kJson = R"({
  "bones": [{"name": "root"}],
  "slots": [{"name": "box", "bone": "root", "attachment": "box", "color": "ff8000ff"},
            {"name": "hit", "bone": "root", "attachment": "hit"}],
  "skins": {"default": {"box": {"box": {"width": 8, "height": 8}},
                        "hit": {"hit": {"type": "boundingbox", "vertexCount": 4, "vertices": [0,0, 10,0, 10,10, 0,10]}}},
            "red": {}},
  "events": {"tick": {"int": 1}},
  "animations": {
    "spin": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 36}]}},
             "events": [{"time": 0.5, "name": "tick"}]},
    "still": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}, {"time": 2, "angle": 0}]}}}
  }
})";

// Every test gets its own fixture, so changes to the sprite or the instances do not carry over.
// Instances built from the same data share it through the shared pointer and differ only in their
// own state.
class SkeletonInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here makes the test framework skip the test body, so no test runs with a
        // half-loaded skeleton. The atlas has to come first because the JSON reader takes it as an
        // argument.
        ASSERT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "", nullptr, atlas, error)) << error;
        data = ReadSkeletonJson(kJson, std::strlen(kJson), atlas, error);
        ASSERT_TRUE(data) << error;
        // One frame is then 0.1 s, which for "spin" means 3.6 degrees.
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
    // Nothing has been set yet: the instance takes the first animation in the data on track 0. An
    // unused or negative track answers with an empty name.
    EXPECT_EQ(s.GetAnimationName(0), "spin");
    EXPECT_EQ(s.GetAnimationName(1), "");
    EXPECT_EQ(s.GetAnimationName(-1), "");
    EXPECT_EQ(s.GetSkinName(), "default");
    // One second of "spin" at ten frames a second.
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
    // The steps are 3, 3, 3 and 2 frames.
    float frames[] = {0, 3, 6, 9, 1};
    for (float f : frames) s.Update(&sprite, f, 0, 0, 1, 1, 0);
    // 9 -> 1 is two frames on, not eight back: 11 frames = 1.1 s, 0.1 s into the next pass.
    EXPECT_NEAR(s.Skeleton()->bones[0].rotation, 3.6, 1e-3);
}

TEST_F(SkeletonInstance, EventsFireOnTheUpdateThatPassesThem)
{
    CSkeletonInstance s(data);
    // The first update gives the following ones a frame to measure from. Frame 4 is 0.4 s, short
    // of the key at 0.5 s; frame 6 is 0.6 s and passes it.
    s.Update(&sprite, 0, 0, 0, 1, 1, 0);
    s.Update(&sprite, 4, 0, 0, 1, 1, 0);
    EXPECT_TRUE(s.Events().empty());
    s.Update(&sprite, 6, 0, 0, 1, 1, 0);
    ASSERT_EQ(s.Events().size(), 1u);
    EXPECT_EQ(s.Events()[0].first, 0);
    // The key in "spin" carries no value of its own, so the 1 comes from the event's definition.
    EXPECT_EQ(s.Events()[0].second.intValue, 1);
    // The list holds the events of the latest update only, so a caller has to read it before
    // updating again.
    s.Update(&sprite, 7, 0, 0, 1, 1, 0);
    EXPECT_TRUE(s.Events().empty());
}

TEST_F(SkeletonInstance, SettingAnAnimationWithoutAMixResetsTheFrame)
{
    CSkeletonInstance s(data);
    EXPECT_FALSE(s.SetAnimation("nope"));
    EXPECT_EQ(s.GetAnimationName(0), "spin");
    EXPECT_FALSE(s.SetAnimation("still"));  // no mix: false
    // Mixes have a direction, from the first name to the second. "still" is playing at this point,
    // so switching to "spin" finds this mix and answers true.
    s.SetMix("still", "spin", 0.25f);
    EXPECT_TRUE(s.SetAnimation("spin"));
    EXPECT_FALSE(s.SetAnimationOnTrack("still", 1));  // other tracks never answer true
    EXPECT_EQ(s.GetAnimationName(1), "still");
    s.ClearTrack(1);
    EXPECT_EQ(s.GetAnimationName(1), "");
    // The duration comes from the last key, at 2 s.
    EXPECT_FLOAT_EQ(s.GetAnimationDuration("still"), 2);
    EXPECT_FLOAT_EQ(s.GetAnimationDuration("nope"), 0);
}

TEST_F(SkeletonInstance, SlotColoursSkinsAndAttachments)
{
    CSkeletonInstance s(data);
    // The data writes ff8000ff as red, green, blue, alpha; the result has red in the lowest byte
    // and blue above green, giving 0080FF under a top byte of FF.
    EXPECT_EQ(s.GetSlotColour("box"), 0xFF0080FFu);
    s.SetSlotColour("box", 0x00FF00);
    s.SetSlotAlpha("box", 0.5f);
    // The top byte stays FF although the alpha is now 0.5: alpha is read through its own getter.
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
    // "red" holds no attachments but still counts as a skin. A name that is not in the data fails
    // and leaves the current skin in place.
    EXPECT_TRUE(s.SetSkin("red"));
    EXPECT_EQ(s.GetSkinName(), "red");
    EXPECT_FALSE(s.SetSkin("blue"));
    EXPECT_EQ(s.GetSkinName(), "red");
}

TEST_F(SkeletonInstance, EventFramesAreTheKeysOfTheNamedEvent)
{
    CSkeletonInstance s(data);
    // Over one second the frame count equals the frame rate, so the expectation holds at whatever
    // rate is used. At 30 frames a second the key at 0.5 s would be frame 15.
    const float rate = static_cast<float>(s.GetAnimationFrames("spin"));  // one-second animation
    const std::vector<float> frames = s.GetEventFrames("spin", "tick");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FLOAT_EQ(frames[0], 0.5f * rate);
    EXPECT_TRUE(s.GetEventFrames("spin", "tock").empty());
    EXPECT_TRUE(s.GetEventFrames("still", "tick").empty());  // no event timeline
    EXPECT_TRUE(s.GetEventFrames("nope", "tick").empty());
}

// Posed at (100, 100), y down: the 10 x 10 box of "hit" covers x 100..110
// and y 90..100; the region "box" covers 96..104 on both axes.
TEST_F(SkeletonInstance, CollisionsTestTheBoundingPolygons)
{
    CSkeletonInstance s(data);
    EXPECT_TRUE(s.CollidePoint(0, 100, 100, 1, 1, 0, 105, 95));
    // The collision call has posed the skeleton, so the bounds can be read afterwards. A maximum
    // of 100, not 104, shows that the region "box" does not count.
    EXPECT_FLOAT_EQ(s.Bounds().minY, 90);
    EXPECT_FLOAT_EQ(s.Bounds().maxY, 100);
    EXPECT_FALSE(s.CollidePoint(0, 100, 100, 1, 1, 0, 105, 105));
    // Both ends lie outside the polygon, so the hit comes from crossing its edges. The next line
    // stays above y 90 and misses.
    EXPECT_TRUE(s.CollideLine(0, 100, 100, 1, 1, 0, 90, 95, 120, 95));
    EXPECT_FALSE(s.CollideLine(0, 100, 100, 1, 1, 0, 90, 80, 120, 85));
    // Only the rectangle's diagonal crosses the polygon's corner.
    EXPECT_TRUE(s.CollideRectangle(0, 100, 100, 1, 1, 0, 95, 95, 105, 105));
    struct Case {
        const char* name;
        float x1, y1, x2, y2;
        bool hit;
    };
    // In the first two cases no edges cross, so containment has to be recognised in either
    // direction. The last one starts one unit right of the polygon's edge at 110.
    const Case rects[] = {
        {"polygon wholly inside", 80, 80, 130, 130, true},
        {"rectangle wholly inside", 102, 92, 104, 94, true},
        {"beside", 111, 80, 130, 130, false},
    };
    for (const Case& c : rects) {
        EXPECT_EQ(s.CollideRectangle(0, 100, 100, 1, 1, 0, c.x1, c.y1, c.x2, c.y2), c.hit) << c.name;
    }
    // This ellipse is centred on the polygon's corner (100, 90) with radius 4. The next one begins
    // at x 111 and misses.
    EXPECT_TRUE(s.CollideEllipse(0, 100, 100, 1, 1, 0, 96, 86, 104, 94));
    EXPECT_FALSE(s.CollideEllipse(0, 100, 100, 1, 1, 0, 111, 80, 121, 90));
    // Mirrored, the polygon lies left of the bone.
    EXPECT_TRUE(s.CollidePoint(0, 100, 100, -1, 1, 0, 95, 95));

    CSkeletonInstance other(data), far(data);
    // These calls only pose the skeletons, since CollideSkeleton takes no positions; the tested
    // point is irrelevant. Here "hit" covers x 105..115 and y 85..95, overlapping the polygon of s
    // in x 105..110 and y 90..95.
    other.CollidePoint(0, 105, 95, 1, 1, 0, 0, 0);
    far.CollidePoint(0, 300, 300, 1, 1, 0, 0, 0);
    // The last call left s mirrored, with its polygon at x 90..100, where it would not reach the
    // other one.
    s.CollidePoint(0, 100, 100, 1, 1, 0, 0, 0);
    EXPECT_TRUE(s.CollideSkeleton(other));
    EXPECT_FALSE(s.CollideSkeleton(far));
}

TEST_F(SkeletonInstance, ACopyKeepsAnimationSkinShownAttachmentsAndMixes)
{
    CSkeletonInstance s(data);
    s.SetMix("still", "spin", 0.5f);
    // The mix above runs the opposite way, so this switch has none and answers false.
    EXPECT_FALSE(s.SetAnimation("still"));
    s.SetSkin("red");
    s.SetSlotAttachment("box", "");
    s.drawCollision = true;
    s.Update(&sprite, 3, 50, 60, 1, 1, 0);
    CSkeletonInstance copy(nullptr);
    copy.CopyFrom(s);
    ASSERT_TRUE(copy.HasSkeleton());
    EXPECT_EQ(copy.GetAnimationName(0), "still");
    EXPECT_EQ(copy.GetSkinName(), "red");
    EXPECT_EQ(copy.GetSlotAttachment("box"), "");
    EXPECT_EQ(copy.GetSlotAttachment("hit"), "hit");
    EXPECT_TRUE(copy.drawCollision);
    // The pose is copied too: "still" keeps the bone unturned, so the left edge of "hit" sits at
    // the instance's x of 50 without another update.
    EXPECT_FLOAT_EQ(copy.Bounds().minX, 50);
    EXPECT_TRUE(copy.SetAnimation("spin"));  // the mix came along
}

TEST_F(SkeletonInstance, TheSlotSearchListsTheTopmostHitFirst)
{
    sprite.skeleton = new CSkeletonSprite();
    sprite.skeleton->atlas = std::make_unique<Atlas>(atlas);
    sprite.skeleton->data = data;
    struct Case {
        float x, y;
        std::vector<std::string> slots;
    };
    // "hit" comes after "box" in the slot order and is therefore on top. (102, 98) lies in both,
    // the next two points in one each, and the last in neither.
    const Case cases[] = {
        {102, 98, {"hit", "box"}},
        {97, 103, {"box"}},
        {108, 92, {"hit"}},
        {120, 120, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindSlotsAtPoint(&sprite, nullptr, 0, 100, 100, 1, 1, 0, c.x, c.y), c.slots) << c.x << "," << c.y;
    }
    // Mirrored on both axes "hit" covers x 90..100 and y 100..110.
    EXPECT_EQ(FindSlotsAtPoint(&sprite, nullptr, 0, 100, 100, -1, -1, 0, 97, 103),
              (std::vector<std::string>{"hit", "box"}));
    // The region is centred on the bone and still covers 96..104 when mirrored, while "hit" has
    // moved away from this point.
    EXPECT_EQ(FindSlotsAtPoint(&sprite, nullptr, 0, 100, 100, -1, -1, 0, 103, 97), std::vector<std::string>{"box"});
}

} // namespace
