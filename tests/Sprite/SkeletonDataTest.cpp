// The skeletal-animation layer on its own: atlas text, skeleton JSON, world
// transforms, timelines, events, mixing and bounds, with a small skeleton
// written by hand; broken texts refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Sprite/Skeleton_Data.h"

namespace {

using namespace skel;

// The page and regions that Read gives to every skeleton below. It starts with a blank line, which
// the reader has to skip before the page name. The arm covers x 32 to 48 and y 0 to 8 of the 64 x
// 32 page, which is where the texture coordinates checked below come from.
const char* kAtlas =
    "\n"
    "hero.png\n"
    "size: 64,32\n"
    "format: RGBA8888\n"
    "filter: Linear,Linear\n"
    "repeat: none\n"
    "body\n"
    "  rotate: false\n"
    "  xy: 0, 0\n"
    "  size: 32, 32\n"
    "  orig: 32, 32\n"
    "  offset: 0, 0\n"
    "  index: -1\n"
    "arm\n"
    "  rotate: false\n"
    "  xy: 32, 0\n"
    "  size: 16, 8\n"
    "  orig: 16, 8\n"
    "  offset: 0, 0\n"
    "  index: -1\n";

// root at (10, 20) turned 90 degrees; arm 5 along it, turned back by 90.
const char* kSkeleton = R"({
  "skeleton": {"width": 32, "height": 32},
  "bones": [
    {"name": "root", "x": 10, "y": 20, "rotation": 90},
    {"name": "arm", "parent": "root", "x": 5, "rotation": -90, "length": 16}
  ],
  "slots": [
    {"name": "body", "bone": "root", "attachment": "body", "color": "ff000080"},
    {"name": "arm", "bone": "arm", "attachment": "arm", "blend": "additive"},
    {"name": "hit", "bone": "root", "attachment": "hitbox"}
  ],
  "skins": [
    {"name": "default", "attachments": {
      "body": {"body": {"width": 32, "height": 32}},
      "arm": {"arm": {"width": 16, "height": 8}, "arm2": {"type": "point", "x": 1}},
      "hit": {"hitbox": {"type": "boundingbox", "vertexCount": 4,
                          "vertices": [-10, -10, 10, -10, 10, 10, -10, 10]}}
    }},
    {"name": "blue", "attachments": {"arm": {"arm": {"width": 8, "height": 8}}}}
  ],
  "events": {"step": {"int": 3, "string": "left"}},
  "animations": {
    "walk": {
      "bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
      "slots": {"arm": {"attachment": [{"time": 0.5, "name": null}]}},
      "events": [{"time": 0.25, "name": "step"}, {"time": 0.75, "name": "step", "string": "right"}]
    },
    "wave": {
      "bones": {"arm": {"rotate": [{"time": 0, "angle": 40}, {"time": 2, "angle": 40}]}}
    }
  }
})";

// Reads a skeleton against kAtlas and returns null when the text is refused, with the reason in
// error if the caller asked for it. The atlas is local and ends with this call, so the tests use
// the skeleton data after its atlas is gone.
std::shared_ptr<SkeletonData> Read(const std::string& json, std::string* error = nullptr)
{
    Atlas atlas;
    std::string atlasError, e;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "", nullptr, atlas, atlasError)) << atlasError;
    auto data = ReadSkeletonJson(json.data(), json.size(), atlas, e);
    if (error) *error = e;
    return data;
}

TEST(SkeletonAtlas, ReadsPagesRegionsAndAsksTheHookForEachPageTexture)
{
    Atlas atlas;
    std::string error;
    std::vector<std::string> asked;
    // The hook gets the page to fill in and the path to load, which is the directory passed to
    // ReadAtlas joined directly to the page name. The directory therefore has to bring its own
    // slash.
    const PageHook hook = [&](AtlasPage& page, const std::string& path) {
        asked.push_back(path);
        page.texture = 7;
    };
    ASSERT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "dir/", hook, atlas, error)) << error;
    ASSERT_EQ(atlas.pages.size(), 1u);
    EXPECT_EQ(asked, std::vector<std::string>{"dir/hero.png"});
    EXPECT_EQ(atlas.pages[0].width, 64);
    ASSERT_EQ(atlas.regions.size(), 2u);
    const AtlasRegion* arm = atlas.Find("arm");
    ASSERT_NE(arm, nullptr);
    // Texture coordinates are pixels divided by the page's size: 32 / 64 = 0.5 on the left, (32 +
    // 16) / 64 = 0.75 on the right and 8 / 32 = 0.25 at the far edge in v.
    EXPECT_FLOAT_EQ(arm->u, 0.5f);
    EXPECT_FLOAT_EQ(arm->u2, 0.75f);
    EXPECT_FLOAT_EQ(arm->v2, 0.25f);

    // The newer layout: header fields, then bounds in one line.
    const char* newer = "hero.png\nsize:64,32\nbody\nbounds:0,0,32,32\n";
    ASSERT_TRUE(ReadAtlas(newer, std::strlen(newer), "", nullptr, atlas, error)) << error;
    // at() throws if no region was read, so an empty list fails the test instead of reading out of
    // bounds.
    EXPECT_EQ(atlas.regions.at(0).width, 32);
}

TEST(SkeletonAtlas, RefusesLinesWithMissingFields)
{
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // The first two rows leave a whole field out, and the message names what the region lacks. The
    // next three have the field with too few or unreadable numbers, and the message names the
    // field itself.
    const Case cases[] = {
        {"region without xy", "p.png\nsize: 4,4\nr\n  size: 2, 2\n", "lacks its position"},
        {"region without size", "p.png\nsize: 4,4\nr\n  xy: 0, 0\n", "lacks its size"},
        {"xy with one number", "p.png\nsize: 4,4\nr\n  xy: 0\n  size: 2,2\n", "bad field \"xy\""},
        {"size not numbers", "p.png\nsize: a,b\n", "bad field \"size\""},
        {"bounds short", "p.png\nr\nbounds: 1,2,3\n", "bad field \"bounds\""},
        {"nothing", "", "no page"},
    };
    for (const Case& c : cases) {
        // A fresh atlas and error for each row, so a message left over from the row before cannot
        // satisfy the search.
        Atlas atlas;
        std::string error;
        EXPECT_FALSE(ReadAtlas(c.text, std::strlen(c.text), "", nullptr, atlas, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(SkeletonAtlas, RegionsMustLieInsideTheirPage)
{
    // A 64x32 page: a region may end at its right or bottom edge, not one
    // past it; a rotated region's packed box has its sides swapped; places
    // at the far end of int32 are outside, not a sum that overflows.
    struct Case {
        const char* region;
        bool fits;
    };
    // Far edges against the page: 48 + 16 = 64 fits and 49 + 16 = 65 does not; 24 + 8 = 32 fits
    // and 25 + 8 = 33 does not. Turned, a 16 x 8 region is 8 wide, so 56 + 8 = 64 fits, and a 24 x
    // 8 one is 24 high, so 8 + 24 = 32 fits. Adding 16 to 2147483647 would overflow a signed
    // 32-bit sum, so such a place has to be refused without forming it.
    const Case cases[] = {
        {"xy: 48, 0\nsize: 16, 8\n", true},
        {"xy: 49, 0\nsize: 16, 8\n", false},
        {"xy: 0, 24\nsize: 16, 8\n", true},
        {"xy: 0, 25\nsize: 16, 8\n", false},
        {"xy: 56, 0\nsize: 16, 8\nrotate: true\n", true},
        {"xy: 57, 0\nsize: 16, 8\nrotate: true\n", false},
        {"xy: 0, 8\nsize: 24, 8\nrotate: true\n", true},
        {"xy: 0, 9\nsize: 24, 8\nrotate: true\n", false},
        {"xy: -1, 0\nsize: 1, 1\n", false},
        {"xy: 2147483647, 0\nsize: 16, 8\n", false},
        {"xy: 0, 2147483647\nsize: 16, 8\n", false},
        {"bounds: 2147483647, 2147483647, 2147483647, 2147483647\n", false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("hero.png\nsize: 64,32\nr\n") + c.region;
        Atlas atlas;
        std::string error;
        EXPECT_EQ(ReadAtlas(text.data(), text.size(), "", nullptr, atlas, error), c.fits) << c.region << error;
        if (!c.fits) {
            EXPECT_NE(error.find("atlas region \"r\" lies outside its page"), std::string::npos) << error;
        }
    }
    // The page's size may come from its image: the region is held to it.
    const char* unsized = "hero.png\nr\nxy: 4, 0\nsize: 4, 4\n";
    // The region ends at x = 4 + 4 = 8, so a page 8 wide holds it and one 7 wide does not. This
    // works only if the regions are checked after the hook has set the page's size.
    for (const int32_t width : {8, 7}) {
        const PageHook hook = [&](AtlasPage& page, const std::string&) { page.width = width, page.height = 4; };
        Atlas atlas;
        std::string error;
        EXPECT_EQ(ReadAtlas(unsized, std::strlen(unsized), "", hook, atlas, error), width == 8) << width << error;
    }
}

TEST(SkeletonJson, ReadsBonesSlotsSkinsEventsAndAnimations)
{
    std::string error;
    auto data = Read(kSkeleton, &error);
    ASSERT_TRUE(data) << error;
    ASSERT_EQ(data->bones.size(), 2u);
    EXPECT_EQ(data->bones[1].parent, 0);
    EXPECT_FLOAT_EQ(data->bones[1].length, 16);
    ASSERT_EQ(data->slots.size(), 3u);
    EXPECT_EQ(data->slots[1].blend, BlendMode::Additive);
    // The alpha byte is the last pair of digits, 0x80 = 128, scaled by 255 rather than 256.
    EXPECT_NEAR(data->slots[0].colour.a, 128 / 255.0, 1e-6);
    EXPECT_EQ(data->defaultSkin, 0);
    ASSERT_EQ(data->skins.size(), 2u);
    // Attachments are looked up by slot index and name; slot 1 is the arm, and the skin can hold
    // an attachment that the slot does not show at first.
    EXPECT_EQ(data->skins[0].Find(1, "arm2")->kind, AttachmentKind::Point);
    EXPECT_EQ(data->events.at(0).intValue, 3);
    ASSERT_NE(data->FindAnimation("walk"), nullptr);
    // The duration is the time of the latest key in any timeline: walk's last rotation key at 1
    // outlasts its event at 0.75, and wave's second key is at 2.
    EXPECT_FLOAT_EQ(data->FindAnimation("walk")->duration, 1);
    EXPECT_FLOAT_EQ(data->FindAnimation("wave")->duration, 2);
}

TEST(SkeletonJson, RefusesBrokenTextsWithAMessage)
{
    // The brackets are left unclosed, so this text ends early as well; the expected message shows
    // that the depth limit is met before the end of the text.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "[";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // A parent is looked up only among the bones already read, so naming a later bone and naming
    // oneself fail with the same message, and no cycle can form. In the weighted rows a vertex is
    // a count followed by a bone, x, y and weight for each influence: [1, 9, 0, 0, 1] is one
    // influence on bone 9. Numbers such as 1e20 and 1e30 have to be refused before they become
    // integers, since converting a floating-point value that does not fit is undefined in C++.
    const Case cases[] = {
        {"not terminated", R"({"bones": [{"name": "root"})", "ends early"},
        {"truncated", std::string(kSkeleton).substr(0, 300), "ends early"},
        {"nested deeply", R"({"bones": )" + deep, "nests too deeply"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"parent named later",
         R"({"bones": [{"name": "root"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "root"}]})",
         "Parent bone not found: b"},
        {"cyclic parents", R"({"bones": [{"name": "root"}, {"name": "a", "parent": "a"}]})",
         "Parent bone not found: a"},
        {"second root", R"({"bones": [{"name": "root"}, {"name": "a"}]})", "only the first bone"},
        {"slot on missing bone", R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "x"}]})",
         "Slot bone not found"},
        {"region missing from atlas",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"nope": {}}}}})",
         "Region not found in atlas: nope"},
        {"mesh triangle out of range",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"body": {"type": "mesh", "uvs": [0,0,1,0,1,1],
               "triangles": [0, 1, 7], "vertices": [0,0,1,0,1,1]}}}}})",
         "triangle index out of range"},
        {"weight on a missing bone",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 1,
               "vertices": [1, 9, 0, 0, 1]}}}}})",
         "weights a bone that does not exist"},
        {"vertex count past the data",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 3,
               "vertices": [1, 0, 0, 0, 1]}}}}})",
         "too few weighted vertices"},
        {"huge weighted count",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 1,
               "vertices": [1e20, 0, 0, 0, 1]}}}}})",
         "bad weighted vertex"},
        {"huge vertex count",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 1e30, "vertices": []}}}}})",
         "bad vertex count"},
        {"event not declared",
         R"({"bones": [{"name": "root"}], "animations": {"a": {"events": [{"time": 0, "name": "x"}]}}})",
         "Event not found: x"},
        {"draw order out of range",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "animations": {"a": {"drawOrder": [{"offsets": [{"slot": "s", "offset": 5}]}]}}})",
         "out of range"},
        {"draw order offset huge",
         R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
             "animations": {"a": {"drawOrder": [{"offsets": [{"slot": "s", "offset": -1e30}]}]}}})",
         "out of range"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The result has to be null as well as explained; a skeleton that was only partly read is
        // not handed back.
        EXPECT_EQ(Read(c.text, &error), nullptr) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

// A weighted vertex names its bones by index: the last bone is the highest
// it may name, and it may have as many influences as there are bones.
TEST(SkeletonJson, WeightsNameBonesUpToTheLastAndNoFurther)
{
    // Two bones, so the valid indices are 0 and 1. One plain vertex would need just two numbers;
    // these longer lists are read as weights instead.
    const auto skeleton = [](const std::string& vertices) {
        return R"({"bones": [{"name": "root"}, {"name": "a", "parent": "root"}],
                   "slots": [{"name": "s", "bone": "root"}],
                   "skins": {"default": {"s": {"b": {"type": "boundingbox", "vertexCount": 1,
                     "vertices": )" + vertices + "}}}}}";
    };
    // The expected list is the one the attachment stores: the influence count, then that many bone
    // indices, without the positions and weights. [2, 0, 3, 4, 0.5, 1, 5, 6, 0.5] is bone 0 at (3,
    // 4) and bone 1 at (5, 6), half each, and stores {2, 0, 1}. The last row names only bones that
    // exist, but its three influences are more than the two bones allow.
    const struct {
        const char* vertices;
        std::vector<int32_t> bones;  // empty: refused
        const char* message;
    } cases[] = {
        {"[1, 1, 3, 4, 1]", {1, 1}, ""},
        {"[1, 2, 3, 4, 1]", {}, "weights a bone that does not exist"},
        {"[2, 0, 3, 4, 0.5, 1, 5, 6, 0.5]", {2, 0, 1}, ""},
        {"[3, 0, 3, 4, 0.5, 1, 5, 6, 0.5, 0, 7, 8, 0]", {}, "bad weighted vertex"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto data = Read(skeleton(c.vertices), &error);
        // An empty list marks a row to be refused; continue keeps the checks below from using a
        // null result.
        if (c.bones.empty()) {
            EXPECT_EQ(data, nullptr) << c.vertices;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.vertices << ": " << error;
            continue;
        }
        ASSERT_TRUE(data) << c.vertices << ": " << error;
        const Attachment* box = data->skins[0].Find(0, "b");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->bones, c.bones) << c.vertices;
    }
}

TEST(SkeletonPose, WorldTransformsFollowTheBoneChain)
{
    auto data = Read(kSkeleton);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    // The skeleton's own position is added to the root's: (100 + 10, 50 + 20) = (110, 70). The
    // arm's 5 along the turned root goes up, which gives (110, 75).
    sk.x = 100;
    sk.y = 50;
    sk.UpdateWorldTransform();
    // Root turned 90: its x axis points up (+y); the arm sits 5 along it and
    // turns back, so it lines up with the skeleton's axes again.
    EXPECT_NEAR(sk.bones[0].worldX, 110, 1e-4);
    EXPECT_NEAR(sk.bones[0].worldY, 70, 1e-4);
    EXPECT_NEAR(sk.bones[1].worldX, 110, 1e-4);
    EXPECT_NEAR(sk.bones[1].worldY, 75, 1e-4);
    // With the two turns cancelled the arm's matrix is the identity, so a and d are both 1.
    EXPECT_NEAR(sk.bones[1].a, 1, 1e-5);
    EXPECT_NEAR(sk.bones[1].d, 1, 1e-5);

    // The arm region (16 x 8, centred on its bone).
    float v[8];
    ASSERT_NE(sk.slots[1].attachment, nullptr);
    // Writes four corners as x, y pairs. Around the bone at (110, 75), half of 16 x 8 gives the
    // corner (102, 71) in v[0] and v[1], and the opposite corner (118, 79) in v[4] and v[5].
    sk.RegionWorldVertices(*sk.slots[1].attachment, 1, v);
    EXPECT_NEAR(v[0], 102, 1e-4);
    EXPECT_NEAR(v[1], 71, 1e-4);
    EXPECT_NEAR(v[4], 118, 1e-4);
    EXPECT_NEAR(v[5], 79, 1e-4);

    // Flipping the skeleton mirrors the bones.
    sk.scaleX = -1;
    // Changing the scale does nothing to the bones until the world transforms are computed again.
    // The mirror is about the skeleton's own x, not the world's: 100 - 10 = 90.
    sk.UpdateWorldTransform();
    EXPECT_NEAR(sk.bones[1].worldX, 90, 1e-4);
}

TEST(SkeletonPose, SkinSwapsTheAttachmentsItHas)
{
    auto data = Read(kSkeleton);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    Attachment* before = sk.slots[1].attachment;
    // The blue skin has an attachment of the same name for the arm's slot, 8 wide instead of 16,
    // so the slot changes over at once. Slots the skin says nothing about go on showing the
    // default skin's attachment.
    sk.SetSkin(data->FindSkin("blue"));
    EXPECT_NE(sk.slots[1].attachment, before);
    EXPECT_FLOAT_EQ(sk.slots[1].attachment->width, 8);
    EXPECT_EQ(sk.slots[0].attachment, data->skins[0].Find(0, "body"));  // not in "blue": kept
}

TEST(SkeletonAnimation, TimelinesInterpolateAndEventsFireOncePerPass)
{
    auto data = Read(kSkeleton);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    const Animation& walk = *data->FindAnimation("walk");
    std::vector<Event> events;
    // The arguments after the skeleton are the time of the previous call and the time of this one;
    // events between them are collected. Starting from -1 puts the whole beginning of the
    // animation inside that span.
    ApplyAnimation(walk, sk, -1, 0.25f, true, 1, &events);
    // Rotation keys are offsets from the setup pose, not absolute angles: a quarter of the way to
    // 90 is 22.5, added to the arm's own -90.
    EXPECT_NEAR(sk.bones[1].rotation, -90 + 22.5, 1e-4);
    ASSERT_EQ(events.size(), 1u);
    // This key has no string of its own, so the value comes from the event's declaration and
    // hasString stays false.
    EXPECT_EQ(events[0].stringValue, "left");
    EXPECT_FALSE(events[0].hasString);
    ASSERT_NE(sk.slots[1].attachment, nullptr);

    events.clear();
    // The span leaves out its start and includes its end: the event at 0.25 fired in the call that
    // ended there and does not fire again here. That is what lets consecutive frames share a
    // boundary without losing or doubling an event.
    ApplyAnimation(walk, sk, 0.25f, 0.8f, true, 1, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].stringValue, "right");
    EXPECT_EQ(sk.slots[1].attachment, nullptr);  // the key at 0.5 hides the arm

    // Across the loop: 0.75 of this pass, 0.25 of the next.
    events.clear();
    // The animation lasts 1, so this span is 0.7 to 1 and then 0 to 0.3. Events come in playing
    // order, so 0.75 is before 0.25, and each has the time of its key within the pass rather than
    // the running time.
    ApplyAnimation(walk, sk, 0.7f, 1.3f, true, 1, &events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FLOAT_EQ(events[0].time, 0.75f);
    EXPECT_FLOAT_EQ(events[1].time, 0.25f);
}

// Control points (0, 1) and (0, 1): x = s^3 and y = 1 - (1 - s)^3, so at
// x = 1/8 (s = 1/2) the ease is 7/8; (1/3, 1/3), (2/3, 2/3) is the line.
TEST(SkeletonAnimation, BezierCurvesEaseBetweenKeys)
{
    const float steep[4] = {0, 1, 0, 1};
    const float line[4] = {1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3};
    // A NaN in the first place marks a key without a curve, and the ease is then the plain
    // fraction of the way, whatever the other three numbers are.
    const float none[4] = {std::nanf(""), 0, 1, 1};
    EXPECT_NEAR(BezierEase(steep, 0.125f), 0.875f, 1e-4);
    EXPECT_NEAR(BezierEase(line, 0.3f), 0.3f, 1e-4);
    EXPECT_FLOAT_EQ(BezierEase(none, 0.3f), 0.3f);

    // Both ways of writing a curve in the text, and a two-colour slot.
    const char* json = R"({"bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "b", "parent": "root"}],
      "slots": [{"name": "s", "bone": "root"}],
      "animations": {"ease": {
        "bones": {"a": {"rotate": [{"time": 0, "angle": 0, "curve": [0, 1, 0, 1]}, {"time": 1, "angle": 80}]},
                  "b": {"rotate": [{"time": 0, "angle": 0, "curve": 0, "c2": 1, "c3": 0, "c4": 1}, {"time": 1, "angle": 80}]}},
        "slots": {"s": {"twoColor": [{"time": 0, "light": "ff000080", "dark": "00ff00"},
                                     {"time": 1, "light": "0000ffff", "dark": "0000ff"}]}}}}})";
    auto data = Read(json);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    // The ease at 1/8 is 7/8, so both bones turn by 80 * 7 / 8 = 70. Bone 1 has its curve as an
    // array and bone 2 has it in separate fields, and the two must agree.
    ApplyAnimation(*data->FindAnimation("ease"), sk, -1, 0.125f, false, 1, nullptr);
    EXPECT_NEAR(sk.bones[1].rotation, 70, 1e-2);
    EXPECT_NEAR(sk.bones[2].rotation, 70, 1e-2);
    // The colour keys have no curve, so at 0.5 each channel is the mean of its two keys: red goes
    // from 1 to 0, and alpha from 128 / 255 to 1. The dark colour passes from green to blue, so
    // both are at 0.5.
    ApplyAnimation(*data->FindAnimation("ease"), sk, -1, 0.5f, false, 1, nullptr);
    EXPECT_NEAR(sk.slots[0].colour.r, 0.5f, 1e-4);
    EXPECT_NEAR(sk.slots[0].colour.a, (128 / 255.0f + 1) / 2, 1e-4);
    EXPECT_NEAR(sk.slots[0].dark.g, 0.5f, 1e-4);
    EXPECT_NEAR(sk.slots[0].dark.b, 0.5f, 1e-4);
}

// A parent turned 90 degrees and scaled by 2; each child sits 10 along it.
TEST(SkeletonPose, TransformModesDropWhatTheyExclude)
{
    const char* json = R"({"bones": [{"name": "root", "rotation": 90, "scaleX": 2, "scaleY": 2},
      {"name": "normal", "parent": "root", "x": 10},
      {"name": "only", "parent": "root", "x": 10, "transform": "onlyTranslation"},
      {"name": "norot", "parent": "root", "x": 10, "transform": "noRotationOrReflection"},
      {"name": "noscale", "parent": "root", "x": 10, "transform": "noScale"}]})";
    auto data = Read(json);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    sk.UpdateWorldTransform();
    struct Case {
        int bone;
        float a, b, c, d;
    };
    // The columns (a, c) and (b, d) are the bone's x and y axes in the world. A turn of 90 with a
    // scale of 2 sends x to (0, 2) and y to (-2, 0), which is the first row; the others take out
    // the turn, the scale or both.
    const Case cases[] = {
        {1, 0, -2, 2, 0},  // turned and scaled with the parent
        {2, 1, 0, 0, 1},   // neither
        {3, 2, 0, 0, 2},   // scaled, not turned
        {4, 0, -1, 1, 0},  // turned, not scaled
    };
    for (const Case& c : cases) {
        const Bone& b = sk.bones[static_cast<size_t>(c.bone)];
        EXPECT_NEAR(b.worldX, 0, 1e-4) << c.bone;
        // The child's position goes through the parent's full matrix in every mode, so all four
        // sit 10 * 2 = 20 above the root. The modes change only the axes.
        EXPECT_NEAR(b.worldY, 20, 1e-4) << c.bone;
        EXPECT_NEAR(b.a, c.a, 1e-4) << c.bone;
        EXPECT_NEAR(b.b, c.b, 1e-4) << c.bone;
        EXPECT_NEAR(b.c, c.c, 1e-4) << c.bone;
        EXPECT_NEAR(b.d, c.d, 1e-4) << c.bone;
    }
}

// Arms of length 10 along x from the origin (y up, skeleton scale 1).
TEST(SkeletonPose, IkConstraintsReachTheirTarget)
{
    // Poses the same five bones with the given constraint. The goal comes last in the list, after
    // the bones that aim at it, so its world position must be ready before the constraint is
    // solved.
    auto pose = [](const std::string& ik) {
        const std::string json = R"({"bones": [{"name": "root"},
          {"name": "arm", "parent": "root", "length": 10},
          {"name": "upper", "parent": "root", "length": 10},
          {"name": "lower", "parent": "upper", "x": 10, "length": 10},
          {"name": "goal", "parent": "root", "x": 10, "y": 10}], "ik": [)" + ik + "]}";
        auto data = Read(json);
        EXPECT_TRUE(data);
        auto sk = std::make_unique<Skeleton>(data);
        sk->UpdateWorldTransform();
        return sk;
    };
    auto one = pose(R"({"name": "aim", "bones": ["arm"], "target": "goal"})");
    EXPECT_NEAR(one->bones[1].a, std::sqrt(0.5f), 1e-4);  // pointing at (10, 10)
    EXPECT_NEAR(one->bones[1].c, std::sqrt(0.5f), 1e-4);
    auto half = pose(R"({"name": "aim", "bones": ["arm"], "target": "goal", "mix": 0.5})");
    // The arm starts along x and the goal is at 45 degrees, so a mix of 0.5 turns it by half of
    // that, 22.5 degrees or pi / 8.
    EXPECT_NEAR(std::atan2(half->bones[1].c, half->bones[1].a), 3.14159265f / 8, 1e-4);

    // The triangle 10, 10, |(10, 10)| has its right angle at the elbow:
    // (10, 0) bending one way, (0, 10) the other; the tip reaches the goal.
    std::vector<std::pair<int, int>> elbows;
    for (const char* bend : {"true", "false"}) {
        auto two = pose(std::string(R"({"name": "leg", "bones": ["upper", "lower"], "target": "goal", "bendPositive": )") +
                        bend + "}");
        const Bone& lower = two->bones[3];
        // The tip is the lower bone's origin plus its length of 10 along its x axis (a, c). It
        // must reach the goal whichever way the elbow bends.
        EXPECT_NEAR(lower.worldX + lower.a * 10, 10, 1e-3) << bend;
        EXPECT_NEAR(lower.worldY + lower.c * 10, 10, 1e-3) << bend;
        // Rounded to integers so that the pairs can be compared exactly. They are sorted before
        // the comparison, so this test asks for both elbows to occur but not which value of
        // bendPositive gives which.
        elbows.emplace_back(static_cast<int>(std::lround(lower.worldX)), static_cast<int>(std::lround(lower.worldY)));
    }
    std::sort(elbows.begin(), elbows.end());
    EXPECT_EQ(elbows, (std::vector<std::pair<int, int>>{{0, 10}, {10, 0}}));

    std::string error;
    // The two bones are siblings under the root. A constraint on two bones needs a chain, where
    // turning the first moves the second, so this one is refused when it is read.
    EXPECT_FALSE(Read(R"({"bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "b", "parent": "root"}],
      "ik": [{"name": "bad", "bones": ["a", "b"], "target": "root"}]})", &error));
    EXPECT_NE(error.find("parent and its child"), std::string::npos) << error;
}

TEST(SkeletonPose, TransformConstraintsPullTowardsTheTarget)
{
    auto data = Read(R"({"bones": [{"name": "root"},
      {"name": "leader", "parent": "root", "x": 10, "y": 20, "rotation": 30},
      {"name": "follower", "parent": "root"},
      {"name": "child", "parent": "follower", "x": 4}],
      "transform": [{"name": "t", "bones": ["follower"], "target": "leader", "rotateMix": 1, "translateMix": 0.5,
                     "scaleMix": 0, "shearMix": 0}]})");
    ASSERT_TRUE(data);
    Skeleton sk(data);
    sk.UpdateWorldTransform();
    const Bone& f = sk.bones[2];
    // The mixes act separately: a rotation mix of 1 takes all of the leader's 30 degrees, while a
    // translation mix of 0.5 goes half of the way from (0, 0) to (10, 20), which is (5, 10).
    EXPECT_NEAR(std::atan2(f.c, f.a) * 180 / 3.14159265f, 30, 1e-3);
    EXPECT_NEAR(f.worldX, 5, 1e-4);
    EXPECT_NEAR(f.worldY, 10, 1e-4);
    // The child follows its moved parent.
    EXPECT_NEAR(sk.bones[3].worldX, 5 + 4 * std::cos(3.14159265f / 6), 1e-3);
    // The child's 4 units run along the turned parent, so it ends near (8.46, 12). A child
    // computed before the constraint and not updated after it would still be at (4, 0).
    EXPECT_NEAR(sk.bones[3].worldY, 10 + 4 * std::sin(3.14159265f / 6), 1e-3);
}

TEST(SkeletonBounds, NonConvexOutlinesSplitIntoConvexPieces)
{
    // The shoelace formula, with j trailing one point behind i and starting at the last one, which
    // closes the outline. The sign of the sum depends on the winding, so the absolute value is
    // taken.
    auto area = [](const std::vector<float>& p) {
        float a = 0;
        for (size_t i = 0, n = p.size() / 2, j = n - 1; i < n; j = i++) a += p[2 * j] * p[2 * i + 1] - p[2 * i] * p[2 * j + 1];
        return std::fabs(a) / 2;
    };
    // An L of area 3 in both windings: the notch at (1.5, 1.5) lies in no piece.
    const std::vector<float> ell = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
    std::vector<float> reversed;
    // Walks back in steps of a whole point and keeps x before y within each pair; reversing the
    // flat list of numbers would swap the coordinates.
    for (size_t i = ell.size(); i >= 2; i -= 2) reversed.insert(reversed.end(), {ell[i - 2], ell[i - 1]});
    // The cast gives both pointers the same const type, without which the type of the braced list
    // could not be deduced.
    for (const std::vector<float>* outline : {&ell, static_cast<const std::vector<float>*>(&reversed)}) {
        const auto pieces = ConvexPieces(outline->data(), outline->size());
        float total = 0;
        for (const auto& p : pieces) {
            total += area(p);
            EXPECT_FALSE(PolygonContains(p.data(), p.size(), 1.5f, 1.5f));
        }
        // The L is a 2 x 2 square less a 1 x 1 notch, so 3. Together with the notch check, a
        // matching total shows that pieces neither leave part of the outline out nor count it
        // twice.
        EXPECT_NEAR(total, 3, 1e-5);
    }
    const std::vector<float> square = {0, 0, 1, 0, 1, 1, 0, 1};
    // An outline that is already convex comes back as one piece and is not cut into triangles.
    EXPECT_EQ(ConvexPieces(square.data(), square.size()).size(), 1u);
    // A bow tie crosses itself: the split still ends.
    const std::vector<float> bow = {0, 0, 2, 2, 2, 0, 0, 2, 1, 5};
    // Five points can be cut into at most 5 - 2 = 3 triangles, so a larger number would mean that
    // the splitting did not use up a point at each step.
    EXPECT_LE(ConvexPieces(bow.data(), bow.size()).size(), 3u);
}

TEST(SkeletonAnimation, StateMixesFromThePreviousAnimation)
{
    auto data = Read(kSkeleton);
    ASSERT_TRUE(data);
    auto stateData = std::make_shared<AnimationStateData>();
    stateData->data = data;
    const Animation* walk = data->FindAnimation("walk");
    const Animation* wave = data->FindAnimation("wave");
    // The mix time belongs to this direction only, from walk to wave; the way back has none, as
    // the end of the test shows.
    stateData->SetMix(walk, wave, 0.5f);
    AnimationState state(stateData);
    Skeleton sk(data);

    state.SetAnimation(0, walk, true);  // walk at 0: arm at its setup -90
    state.Apply(sk, nullptr);
    TrackEntry* t = state.SetAnimation(0, wave, true);
    // During a mix the new entry keeps the one it replaces in mixingFrom, and both go on
    // advancing.
    ASSERT_NE(t->mixingFrom, nullptr);
    state.Update(0.25f);  // halfway through the mix; walk reaches 22.5
    // Each frame starts again from the setup pose, so that the blend is not made on top of the
    // rotation left by the frame before.
    sk.SetBonesToSetupPose();
    state.Apply(sk, nullptr);
    // At 0.25 of a 0.5 mix both sides weigh a half: walk's 22.5 and wave's constant 40 average
    // 31.25, and with the setup angle the arm is at -58.75.
    EXPECT_NEAR(sk.bones[1].rotation, -90 + (22.5 + 40) / 2, 1e-3);
    state.Update(0.5f);  // the mix is over
    // At 0.75 in all the mix time is used up, and Update itself lets the old entry go; no further
    // Apply is needed for that.
    EXPECT_EQ(state.Current(0)->mixingFrom, nullptr);
    sk.SetBonesToSetupPose();
    state.Apply(sk, nullptr);
    // Only wave is left, so the angle is the setup's -90 plus 40.
    EXPECT_NEAR(sk.bones[1].rotation, -50, 1e-3);

    // No mix from wave back to walk: the switch is immediate.
    EXPECT_EQ(state.SetAnimation(0, walk, true)->mixingFrom, nullptr);
    state.ClearTrack(0);
    EXPECT_EQ(state.Current(0), nullptr);
}

TEST(SkeletonBounds, PolygonsGiveTheBoxAndThePointAndSegmentTests)
{
    auto data = Read(kSkeleton);
    ASSERT_TRUE(data);
    Skeleton sk(data);
    sk.UpdateWorldTransform();
    // Bounds are taken from the current world transforms, so these have to be computed first. The
    // box reaches 10 each way from the root at (10, 20), and a quarter turn leaves a square as it
    // was: x from 0 to 20 and y from 10 to 30.
    Bounds b;
    b.Update(sk);
    ASSERT_EQ(b.polygons.size(), 1u);
    EXPECT_EQ(b.polygons[0].name, "hitbox");
    EXPECT_NEAR(b.minX, 0, 1e-4);
    EXPECT_NEAR(b.maxY, 30, 1e-4);
    EXPECT_TRUE(b.ContainsPoint(10, 20));
    EXPECT_FALSE(b.ContainsPoint(25, 20));
    // This segment enters through the left edge at x = 0 and ends inside, so one crossing is
    // enough. The next one passes above the box, at y = 40 against a top of 30.
    EXPECT_TRUE(b.IntersectsSegment(-5, 20, 5, 20));
    EXPECT_FALSE(b.IntersectsSegment(-5, 40, 25, 40));
}

TEST(SkeletonRuntime, TheNullFormReadsNothingAndSaysWhy)
{
    std::string error;
    EXPECT_EQ(NullRuntime().ReadAtlas(kAtlas, std::strlen(kAtlas), "", nullptr, error), nullptr);
    EXPECT_NE(error.find("no skeletal-animation runtime"), std::string::npos);
    // The atlas comes from the working runtime, so that the null one is handed a good atlas and a
    // good text and still has to refuse; the last line shows that the same input can be read.
    auto atlas = OwnRuntime().ReadAtlas(kAtlas, std::strlen(kAtlas), "", nullptr, error);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(NullRuntime().ReadSkeleton(kSkeleton, std::strlen(kSkeleton), *atlas, error), nullptr);
    EXPECT_TRUE(OwnRuntime().ReadSkeleton(kSkeleton, std::strlen(kSkeleton), *atlas, error));
}

} // namespace
