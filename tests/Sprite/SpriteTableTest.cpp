// Sprite records as the package gives them, in each layout; damaged records
// refused as load errors naming the chunk; the table's lookups and the
// read-only sprite built-ins; packed masks and the precise collision tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Variable_Table.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Resource_Builtins.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Object/Object_Event.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Skeleton_Sprite.h"
#include "toolkit/SkeletalPayload.h"
#include "support/PackageTestSupport.h"
#include "support/TimeLimit.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::Get;
using pkgtest::Put;
using pkgtest::ChunkData;

using toolkit::PackageBuilder;



// Fixture for the tests that go through a package. The builder and the loaded bytes are members,
// so a test can load several packages in turn, and the bytes of the last load stay alive until the
// next Load or the end of the test.
class SpriteTable : public valuetest::ValueLayerTest {
protected:
    // The base fixture goes first, then the runtime is reset, and the sprite services are
    // installed last so that the reset does not come after them. TearDown undoes this in the
    // opposite direction.
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Sprite_InstallServices();
    }
    // The sprite table is emptied before the game data is freed. The tests that load more than
    // once repeat this same pair between loads.
    void TearDown() override
    {
        SpriteInit();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // Takes the package by value and moves it into the member, so the buffer handed to the loader
    // is not a temporary of the caller. A second Load replaces that buffer, which is why the
    // looping tests clear the table and the game data before they come round again.
    bool Load(std::vector<uint8_t> package, std::string* log = nullptr)
    {
        bytes = std::move(package);
        return runtest::LoadAndPrepare(bytes, log);
    }

    // Slot 0 "spr_a" (10 x 20, three frames sharing one mask), slot 1 empty,
    // slot 2 "spr_b".
    std::vector<uint8_t> Package(uint32_t major, bool extended, uint32_t recordVersion)
    {
        // Everything below is added to the member builder, which is not cleared here. A test that
        // calls this in a loop must assign a fresh PackageBuilder first, or the slots of the
        // previous round would still be in front.
        b.header.majorVersion = major;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        // Source columns 0, 10 and 20 tell the three entries apart, so a test can see which entry
        // a frame was bound to: frame 2 must give sourceX 20.
        for (int16_t i = 0; i < 3; ++i) {
            PackageBuilder::TexturePageDef e;
            e.sourceX = static_cast<int16_t>(10 * i);
            e.sourceWidth = 10;
            e.sourceHeight = 20;
            b.AddTexturePage(e);
        }
        PackageBuilder::SpriteDef a;
        a.name = "spr_a";
        a.width = 10;
        a.height = 20;
        a.bboxLeft = 1;
        a.bboxTop = 2;
        a.bboxRight = 8;
        a.bboxBottom = 17;
        a.bboxMode = 2;
        a.collisionKind = 1;
        a.frames = {0, 1, 2};
        // One byte per pixel, 10 * 20 = 200, and one mask for three frames, which is the case of a
        // shared mask.
        a.masks = {std::vector<uint8_t>(200, 1)};
        // The playback values below are set for each layout, but the reading test expects them
        // back only from extended records and the default speed of 30 otherwise.
        a.extended = extended;
        a.recordVersion = recordVersion;
        a.playbackSpeed = 12.5f;
        a.playbackSpeedType = 1;
        b.AddSprite(a);
        b.AddEmptySpriteSlot();
        PackageBuilder::SpriteDef c;
        c.name = "spr_b";
        // Kind 2 must read back as a rotated box without precise masks, where kind 1 of spr_a must
        // read back as precise. The origin of 3 is what the offset tests look for.
        c.collisionKind = 2;
        c.xOrigin = 3;
        c.frames = {1};
        b.AddSprite(c);
        std::vector<uint8_t> p = b.Build();
        // This has to be EXPECT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_FALSE(p.empty()) << b.error();
        return p;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(SpriteTable, ReadsEveryRecordLayoutIntoTheTable)
{
    struct Layout {
        uint32_t major;
        bool extended;
        uint32_t version;
    };
    // The record versions are varied only with the extended form. The last row repeats the plain
    // form under major version 1.
    for (const Layout l : {Layout{2, false, 1}, Layout{2, true, 1}, Layout{2, true, 2}, Layout{2, true, 3},
                           Layout{1, false, 1}}) {
        SCOPED_TRACE(testing::Message() << "major " << l.major << " extended " << l.extended << " v" << l.version);
        b = PackageBuilder();
        std::string log;
        ASSERT_TRUE(Load(Package(l.major, l.extended, l.version), &log)) << log;
        ASSERT_EQ(SpriteTableSize(), 3);
        EXPECT_EQ(SpriteCountInUse(), 2);
        const CSprite* s = SpriteData(0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width, 10);
        EXPECT_EQ(s->height, 20);
        // Stored left, right, bottom, top; read back left, top, right, bottom.
        EXPECT_EQ(s->bboxLeft, 1);
        EXPECT_EQ(s->bboxTop, 2);
        EXPECT_EQ(s->bboxRight, 8);
        EXPECT_EQ(s->bboxBottom, 17);
        EXPECT_EQ(s->bboxMode, 2);
        // Collision kind 1 comes back as two flags: precise set and rotatedBox clear. Slot 2 below
        // checks the opposite pair for kind 2.
        EXPECT_TRUE(s->precise);
        EXPECT_FALSE(s->rotatedBox);
        EXPECT_EQ(s->frameCount, 3);
        ASSERT_EQ(s->frames.size(), 3u);
        ASSERT_NE(s->frames[2], nullptr);
        EXPECT_EQ(s->frames[2]->sourceX, 20);
        EXPECT_EQ(s->packedMaskCount, 1);
        // One mask for three frames means the frames share it, so the count of masks and not the
        // count of frames decides this flag.
        EXPECT_FALSE(s->separateMasks);
        EXPECT_EQ(s->cullRadius, 23);  // sqrt(500) = 22.36, rounded up
        const bool playback = l.extended;
        EXPECT_EQ(s->playbackSpeed, playback ? 12.5f : 30.0f);
        // The speed type of 1 comes back as perGameFrame. A plain record has no speed type, so the
        // flag stays false there.
        EXPECT_EQ(s->geometry.perGameFrame, playback);

        // An empty slot still takes up an index: the table has 3 entries with 2 in use, and spr_b
        // stays at 2. Lookups must treat the hole like the indices just outside the range, -1 and
        // 3.
        EXPECT_EQ(SpriteData(1), nullptr);
        EXPECT_STREQ(SpriteName(0), "spr_a");
        EXPECT_STREQ(SpriteName(1), "<undefined>");
        EXPECT_STREQ(SpriteName(-1), "<undefined>");
        EXPECT_STREQ(SpriteName(3), "<undefined>");
        EXPECT_EQ(SpriteFind("spr_b"), 2);
        EXPECT_EQ(SpriteFind("spr_c"), -1);
        EXPECT_TRUE(SpriteData(2)->rotatedBox);
        EXPECT_FALSE(SpriteData(2)->precise);
        EXPECT_TRUE(SpriteExists(2));
        EXPECT_FALSE(SpriteExists(1));
        SpriteInit();
        RunnerFreeGameData();
    }
}

TEST_F(SpriteTable, DamagedRecordsAreLoadErrorsNamingTheChunk)
{
    // Words of the legacy record of slot 0: 14 frame count, 15..17 entries, 18 mask count.
    struct Damage {
        const char* what;
        // Changes the built package in place. The chunk argument is the offset of the chunk's
        // data, whose first word is the slot count and whose second is the offset of slot 0's
        // record, which is passed as the last argument.
        std::function<void(std::vector<uint8_t>&, uint32_t chunk, uint32_t record)> apply;
    };
    // The large values are chosen around 32-bit limits. 0x40000000 slots of 4 bytes are 2^32
    // bytes, which is 0 in 32 bits, and 0x3FFFFFFF frame entries come to 4 bytes less. 0xFFFFFFF0
    // reads as -16 and 0xFFFFFFFF as -1 when signed. The offsets set near the end of the package
    // do start inside it, but leave no room for a whole record or entry.
    const Damage damages[] = {
        {"record offset past the end", [](auto& p, uint32_t c, uint32_t) { Put(p, c + 4, static_cast<uint32_t>(p.size()) - 8); }},
        {"slot count larger than the chunk", [](auto& p, uint32_t c, uint32_t) { Put(p, c, 0x40000000u); }},
        {"frame count past the end", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 14, 0x3FFFFFFFu); }},
        {"negative frame count", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 14, 0xFFFFFFF0u); }},
        {"frame entry outside", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 16, static_cast<uint32_t>(p.size()) - 10); }},
        {"mask count past the end", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 18, 100000u); }},
        {"negative size with masks", [](auto& p, uint32_t, uint32_t r) { Put(p, r + 4 * 1, 0xFFFFFFFFu); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        b = PackageBuilder();
        // Built again for each case, because the damage is written into the bytes and must not add
        // up from one case to the next.
        std::vector<uint8_t> p = Package(2, false, 1);
        const uint32_t chunk = ChunkData(p, "SPRT");
        d.apply(p, chunk, Get(p, chunk + 4));
        std::string log;
        EXPECT_FALSE(Load(p, &log));
        EXPECT_NE(log.find("Error: chunk SPRT"), std::string::npos) << log;
        // A refused load is cleaned up like a finished one, so that whatever it had already set up
        // does not reach the next case.
        SpriteInit();
        RunnerFreeGameData();
    }
}

TEST_F(SpriteTable, SkeletonOfAnUnknownVersionIsLoggedAndKeptWithoutFrames)
{
    PackageBuilder::SpriteDef s;
    s.name = "spr_bones";
    s.extended = true;
    s.kind = 2;
    s.recordVersion = 3;
    // The first word is the payload version, here one past the versions 1 and 2 that the other
    // tests load. The load as a whole must still succeed, with the trouble only in the log.
    s.kindWords = {3, 0, 0};
    b.AddSprite(s);
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    std::string log;
    ASSERT_TRUE(Load(b.Build(), &log)) << log;
    ASSERT_NE(SpriteData(0), nullptr);
    // The frame count takes the skeletal marker value even though no payload was read, so the
    // sprite is still recognised as a skeletal one.
    EXPECT_EQ(SpriteData(0)->frameCount, kSkeletalFrameCount);
    EXPECT_NE(log.find("Spine Error Detected: spr_bones - "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(77, '!') + "\n"), std::string::npos);
}

// Two pages in the atlas; a payload may carry fewer images than pages.
const char* kTwoPageAtlas =
    "a.png\nsize: 4,4\nbody\n  xy: 0, 0\n  size: 4, 4\n\n"
    "b.png\nsize: 4,4\nhead\n  xy: 0, 0\n  size: 2, 2\n";
// The slot "body" names its attachment and the slot "head" does not, and the skin entry for "head"
// gives no size. The neck is a child of the root, which makes two bones for the load test to
// count.
const char* kBonesJson = R"({"bones": [{"name": "root"}, {"name": "neck", "parent": "root", "y": 10}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body"}, {"name": "head", "bone": "neck"}],
  "skins": {"default": {"body": {"body": {"width": 4, "height": 4}}, "head": {"head": {}}}},
  "animations": {"idle": {}}})";

// Builds a sprite record around a skeleton payload. The page count is separate from the atlas
// text, so a caller can give fewer images than the atlas has pages.
PackageBuilder::SpriteDef SkeletalSprite(const std::string& json, const std::string& atlas, int pageCount,
                                         uint32_t version)
{
    PackageBuilder::SpriteDef s;
    s.name = "spr_bones";
    s.extended = true;
    s.kind = 2;
    s.recordVersion = 3;
    std::vector<toolkit::SkeletonPage> pages;
    for (int i = 0; i < pageCount; ++i) {
        // A 4 x 4 image at four bytes per pixel is 64 bytes. Each page is filled with another
        // value, 40 * i, so the images differ.
        pages.push_back({4, 4, toolkit::EncodePng(4, 4, std::vector<uint8_t>(64, static_cast<uint8_t>(40 * i)))});
    }
    s.kindWords = toolkit::SkeletonPayloadWords(json, atlas, pages, version);
    return s;
}

TEST_F(SpriteTable, SkeletonPayloadsOfEachVersionLoadTheirAtlasAndData)
{
    for (uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        PackageBuilder pb;
        // One image for an atlas of two pages, to reach the case where a page has no image of its
        // own.
        pb.AddSprite(SkeletalSprite(kBonesJson, kTwoPageAtlas, 1, version));
        pb.AddCode("main", "exit.i\n");
        pb.AddGlobalInit("main");
        std::string log;
        ASSERT_TRUE(Load(pb.Build(), &log)) << log;
        const CSprite* s = SpriteData(0);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->skeleton, nullptr);
        ASSERT_TRUE(s->skeleton->IsLoaded()) << log;
        EXPECT_EQ(s->frameCount, kSkeletalFrameCount);
        EXPECT_EQ(s->skeleton->data->bones.size(), 2u);
        // The second page reuses the only image; both get a texture.
        ASSERT_EQ(s->skeleton->GetAtlasPageCount(), 2);
        const int32_t first = s->skeleton->GetAtlasPageTexture(0);
        EXPECT_TRUE(TextureExists(first));
        EXPECT_TRUE(TextureExists(s->skeleton->GetAtlasPageTexture(1)));
        EXPECT_NE(first, s->skeleton->GetAtlasPageTexture(1));
        // A page index outside the atlas, above or below, falls back to the first page's texture.
        EXPECT_EQ(s->skeleton->GetAtlasPageTexture(5), first);
        EXPECT_EQ(s->skeleton->GetAtlasPageTexture(-1), first);
        SpriteInit();
        RunnerFreeGameData();
    }
}

TEST_F(SpriteTable, SkeletonTextsThatDoNotReadLeaveTheSpriteUnloadedWithTheReason)
{
    // Each case pairs a text that cannot be used with the exact reason expected in the log. In the
    // second, 2147483647 + 4 does not fit in int32, so the bounds check has to catch the region
    // without relying on that sum.
    const struct {
        std::string json, atlas, reason;
    } cases[] = {
        {R"({"bones": [{"name": "root"}, {"name": "a", "parent": "zz"}]})", kTwoPageAtlas,
         "Spine Error Detected: spr_bones - Parent bone not found: zz"},
        // A region placed at the far end of int32, on a 4x4 page.
        {kBonesJson, "a.png\nsize: 4,4\nbody\n  xy: 2147483647, 0\n  size: 4, 4\n",
         "Spine Error Detected: spr_bones - atlas region \"body\" lies outside its page"},
    };
    for (const auto& c : cases) {
        PackageBuilder pb;
        pb.AddSprite(SkeletalSprite(c.json, c.atlas, 1, 2));
        pb.AddCode("main", "exit.i\n");
        pb.AddGlobalInit("main");
        std::string log;
        // An unreadable text is not a damaged package: the load succeeds, and the skeleton object
        // exists but reports itself as not loaded. Lengths that run past the package are the case
        // that fails the load.
        ASSERT_TRUE(Load(pb.Build(), &log)) << log;
        ASSERT_NE(SpriteData(0)->skeleton, nullptr);
        EXPECT_FALSE(SpriteData(0)->skeleton->IsLoaded());
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        SpriteInit();
        RunnerFreeGameData();
    }
}

TEST_F(SpriteTable, ManyBonesAndSlotsLoadAndPoseInLinearTime)
{
    // A chain of 100000 bones, each one along its parent, and 50000 slots
    // with an attachment each: names are found by hash, so each loads and
    // poses in well under a second (the bound only guards against the
    // quadratic search).
    const std::string chain = toolkit::BoneChainJson(100000);
    const std::string slots = toolkit::ManySlotsJson(50000, "body", 4, 4);
    for (const std::string* json : {&chain, &slots}) {
        PackageBuilder pb;
        pb.AddSprite(SkeletalSprite(*json, kTwoPageAtlas, 1, 2));
        pb.AddCode("main", "exit.i\n");
        pb.AddGlobalInit("main");
        // The package is built before the clock starts, so the time of the builder and the PNG
        // encoder does not count against the limit.
        const std::vector<uint8_t> package = pb.Build();
        const auto began = std::chrono::steady_clock::now();
        std::string log;
        ASSERT_TRUE(Load(package, &log)) << log;
        const CSprite* s = SpriteData(0);
        ASSERT_TRUE(s->skeleton->IsLoaded()) << log;
        // Constructing the skeleton also poses it, as the world positions are read below without a
        // further call. The measured time therefore covers the load and the first pose.
        skel::Skeleton sk(s->skeleton->data);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(seconds, runtest::TimeLimitMs(5000) / 1000.0);
        if (json == &chain) {
            ASSERT_EQ(sk.bones.size(), 100000u);
            // The root is at 0 and each of the other 99999 bones lies 1 further along its parent,
            // so the last is at 99999. Only a pose that goes through the whole chain, parents
            // first, gets there.
            EXPECT_EQ(sk.bones.back().worldX, 99999);
        } else {
            ASSERT_EQ(sk.slots.size(), 50000u);
            ASSERT_NE(sk.slots.back().attachment, nullptr);
            EXPECT_EQ(sk.slots.back().attachment->width, 4);
        }
        SpriteInit();
        RunnerFreeGameData();
    }
}

TEST_F(SpriteTable, SkeletonPayloadLengthsPastThePackageAreLoadErrors)
{
    PackageBuilder::SpriteDef s = SkeletalSprite(kBonesJson, kTwoPageAtlas, 1, 2);
    // This is close to the largest int32, so adding it to an offset in that type would overflow.
    // The length has to be compared with what is left of the package.
    s.kindWords[1] = 0x7FFFFFF0;  // the JSON length
    b.AddSprite(s);
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    std::string log;
    EXPECT_FALSE(Load(b.Build(), &log));
    EXPECT_NE(log.find("Error: chunk SPRT"), std::string::npos) << log;
}

TEST_F(SpriteTable, ReadOnlyBuiltinsAnswerForSpritesAndMinusOneForNone)
{
    ASSERT_TRUE(Load(Package(2, true, 3)));
    // The table of built-ins is emptied first, so the names looked up below come from the resource
    // functions alone. It is emptied again at the end so that nothing registered here stays for
    // later tests.
    FreeBuiltins();
    RegisterResourceFunctions();
    auto call = [](const char* name, int32_t index) {
        const int32_t id = FindBuiltinIndex(name);
        EXPECT_GE(id, 0) << name;
        return valuetest::CallBuiltin(g_BuiltinFunctions[id].function, {valuetest::Real(index)});
    };
    struct Row {
        const char* name;
        double ofSprite0, ofEmptySlot;
    };
    // Slot 1 exists in the table but holds no sprite. The getters answer -1 for it, while
    // sprite_exists answers 0.
    for (const Row& r : {Row{"sprite_exists", 1, 0}, Row{"sprite_get_number", 3, -1}, Row{"sprite_get_width", 10, -1},
                         Row{"sprite_get_height", 20, -1}, Row{"sprite_get_xoffset", 0, -1},
                         Row{"sprite_get_bbox_mode", 2, -1}, Row{"sprite_get_bbox_left", 1, -1},
                         Row{"sprite_get_bbox_top", 2, -1}, Row{"sprite_get_bbox_right", 8, -1},
                         Row{"sprite_get_bbox_bottom", 17, -1}}) {
        EXPECT_EQ(call(r.name, 0).val, r.ofSprite0) << r.name;
        EXPECT_EQ(call(r.name, 1).val, r.ofEmptySlot) << r.name;
    }
    EXPECT_EQ(call("sprite_get_xoffset", 2).val, 3);
    RValue name = call("sprite_get_name", 2);
    EXPECT_STREQ(valuetest::Text(name), "spr_b");
    // The returned string belongs to the caller and must be freed before the variable is reused
    // for the next result.
    FreeValue(&name);
    name = call("sprite_name", -1);
    EXPECT_STREQ(valuetest::Text(name), "<undefined>");
    FreeValue(&name);
    FreeBuiltins();
}

TEST_F(SpriteTable, InstancesTakeSizeBoxAndMasksFromTheirSprite)
{
    ASSERT_TRUE(Load(Package(2, false, 1)));
    CInstance* inst = new CInstance(100001, -1, true, 100, 50);
    inst->i_spriteindex = 0;
    inst->i_imagescalex = 2;
    // The fields are written directly, so the stored box is marked stale by hand. The bbox reads
    // below then work it out anew from the sprite and the scale.
    inst->i_flags |= INSTANCE_BBOX_DIRTY;
    // Reads a built-in variable through its registered getter, the way a script reaches it, and
    // not through the instance's fields.
    auto variable = [&](const char* name) {
        RValue r{};
        const int32_t id = BuiltinVariable_Find(name);
        EXPECT_GE(id, 0) << name;
        g_BuiltinVariables[id].getter(inst, 0, &r);
        return r.val;
    };
    EXPECT_EQ(variable("sprite_width"), 20);
    EXPECT_EQ(variable("sprite_height"), 20);
    EXPECT_EQ(variable("sprite_xoffset"), 0);
    EXPECT_EQ(variable("bbox_left"), 102);  // box column 1, scaled by 2
    EXPECT_EQ(variable("bbox_top"), 52);
    // The packed mask is all solid: precise tests agree with the box.
    EXPECT_TRUE(inst->CollisionPoint(true, 103, 53));
    // Column 101 maps back to (101 - 100) / 2 = 0.5, which is mask column 0 and solid. The miss
    // comes from the box, whose left edge is at 102.
    EXPECT_FALSE(inst->CollisionPoint(true, 101, 53));
    inst->i_spriteindex = 2;
    // The offset is scaled with the instance: origin 3 times the x scale of 2.
    EXPECT_EQ(variable("sprite_xoffset"), 6);
    inst->i_spriteindex = 1;  // an empty slot
    EXPECT_EQ(variable("sprite_width"), 0);
    FreeObject(inst, false);
}

// A sprite that its instance's animation end event deletes is gone before
// the step's image animation goes on: what follows in the step reads no
// more of it, and the instance keeps stepping with the index of no sprite.
TEST_F(SpriteTable, ASpriteDeletedByItsOwnAnimationEndIsNotReadAfterTheEvent)
{
    b.header.majorVersion = 2;
    // The event code below pushes sprite_index by name, so the built-in must be declared to the
    // builder before that code is added.
    b.DeclareBuiltin("sprite_index");
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = 4;
    PackageBuilder::SpriteDef one;
    one.name = "spr_one";  // one frame: every step wraps it
    one.width = one.height = 4;
    one.frames = {b.AddTexturePage(e)};
    PackageBuilder::ObjectDef o;
    o.name = "obj_anim";
    o.sprite = b.AddSprite(one);
    const int object = b.AddObject(o);
    // The event pushes the instance's own sprite index, deletes that sprite and drops the result
    // of the call.
    b.AddCode("ended", "push.v builtin.$sprite_index$\ncall.i sprite_delete 1\npopz.v\n");
    b.AddEvent(object, EventType::Other, kOtherAnimationEnd, "ended");
    const int room = b.AddRoom(PackageBuilder::RoomDef("rm", ""));
    b.AddRoomInstance(room, object, 0, 0);
    const std::vector<uint8_t> p = b.Build();
    ASSERT_FALSE(p.empty()) << b.error();
    ASSERT_TRUE(Load(p));
    // The event lists are rebuilt from the loaded objects before the room starts, so that the
    // animation end event is in place when the first step runs.
    Object_RebuildEventLists();
    StartRoom(0, true);
    ASSERT_NE(g_RunRoom, nullptr);
    CInstance* inst = g_RunRoom->activeHead;
    ASSERT_NE(inst, nullptr);
    // One wrap is enough to delete the sprite. The remaining steps run with an index whose slot is
    // empty, which must not stop the instance.
    for (int step = 0; step < 3; ++step) RunStep();
    EXPECT_EQ(SpriteData(0), nullptr);
    // The index is left as it was and not reset to -1: the instance keeps naming slot 0, which now
    // holds nothing.
    EXPECT_EQ(inst->i_spriteindex, 0);
    runtest::FreeGame();
}

// ---------------------------------------------------------------- masks

TEST(SpriteMasks, PackedMasksUnpackMostSignificantBitFirstAndShareAcrossFrames)
{
    // Width 10: two bytes a row. Row 0 has pixels 0 and 9; row 1 pixel 4.
    const uint8_t packed[] = {0x80, 0x40, 0x08, 0x00};
    CSprite s;
    s.width = 10;
    s.height = 2;
    s.frameCount = 3;
    // The sprite only points at the packed bytes, so the array has to outlive the unpacking.
    s.packedMasks = packed;
    s.packedMaskCount = 1;
    // The result has one byte per pixel without the padding at the end of the packed rows. 0x80 is
    // pixel 0, 0x40 in the second byte is 8 + 1 = 9, and 0x08 in row 1 is pixel 4, found at 10 + 4
    // = 14.
    UnpackCollisionMasks(&s);
    ASSERT_TRUE(s.masksBuilt);
    EXPECT_FALSE(s.separateMasks);
    const uint8_t* m = s.MaskOfFrame(0);
    std::vector<int> solid;
    for (int i = 0; i < 20; ++i) {
        if (m[i]) solid.push_back(i);
    }
    EXPECT_EQ(solid, (std::vector<int>{0, 9, 14}));
    // The same pointer is expected, not an equal copy. A frame index below zero also gets the
    // shared mask.
    EXPECT_EQ(s.MaskOfFrame(2), m);
    EXPECT_EQ(s.MaskOfFrame(-1), m);
}

// A 4 x 4 sprite, origin (0, 0), whose only solid pixel is (0, 0).
struct OnePixel : testing::Test {
    CSprite s;
    void SetUp() override
    {
        s.width = s.height = 4;
        s.frameCount = 1;
        // The masks are given already unpacked, a byte per pixel and row by row, and masksBuilt is
        // set to match. No packed data is needed for these tests.
        s.masks = {std::vector<uint8_t>(16, 0)};
        s.masks[0][0] = 1;
        s.masksBuilt = true;
    }
};

TEST_F(OnePixel, PointTestsFollowPositionScaleAndAngle)
{
    struct Case {
        int32_t px, py;
        float xs, ys, angle;
        bool hit;
    };
    // The box is much larger than the sprite, so the mapping of the point back into the mask
    // decides each case and not the box.
    const IntBox box{90, 40, 110, 60};
    // At x scale 2, point 101 maps to 0.5 and so still to column 0. A turn of 90 takes the
    // sprite's x axis upwards, which moves the solid pixel from row 50 to row 49. At x scale -1 it
    // lies on the left of the position, at 99. A scale of 0 on either axis has no pixels to hit,
    // so it must answer false and not divide.
    for (const Case c : {Case{100, 50, 1, 1, 0, true}, Case{99, 50, 1, 1, 0, false}, Case{101, 50, 1, 1, 0, false},
                         Case{101, 50, 2, 1, 0, true}, Case{100, 49, 1, 1, 90, true}, Case{100, 50, 1, 1, 90, false},
                         Case{99, 50, -1, 1, 0, true}, Case{100, 50, 0, 1, 0, false}, Case{100, 50, 0, 0, 45, false}}) {
        // The y of the point comes last in this call, after the scales and the angle, and not next
        // to its x.
        EXPECT_EQ(PreciseCollisionPoint(&s, 0, box, 100, 50, c.px, c.xs, c.ys, c.angle, c.py), c.hit)
            << c.px << "," << c.py << " scale " << c.xs << " angle " << c.angle;
    }
}

TEST_F(OnePixel, ShapeTestsWalkOnlyTheOverlapWithTheBox)
{
    const IntBox box{100, 50, 103, 53};
    EXPECT_TRUE(PreciseCollisionRectangle(&s, 0, box, 100, 50, {95, 45, 100, 50}, 1, 1, 0));
    EXPECT_FALSE(PreciseCollisionRectangle(&s, 0, box, 100, 50, {101, 50, 103, 53}, 1, 1, 0));
    // The unscaled walk truncates: the column left of the frame reads as column 0.
    EXPECT_FALSE(PreciseCollisionRectangle(&s, 0, {99, 50, 103, 53}, 100, 50, {99, 51, 99, 51}, 1, 1, 0));
    EXPECT_TRUE(PreciseCollisionRectangle(&s, 0, {99, 50, 103, 53}, 100, 50, {99, 50, 99, 50}, 1, 1, 0));
    // Turned by 90 the solid pixel is at (100, 49). The rectangle covers it but the box starts at
    // row 50, so the only place walked is (100, 50), which is empty.
    EXPECT_FALSE(PreciseCollisionRectangle(&s, 0, box, 100, 50, {100, 48, 100, 50}, 1, 1, 90));
    EXPECT_TRUE(PreciseCollisionEllipse(&s, 0, box, 100, 50, {98, 48, 102, 52}, 1, 1, 0));
    // The pixel lies in the ellipse's rectangle but outside the ellipse.
    EXPECT_FALSE(PreciseCollisionEllipse(&s, 0, box, 100, 50, {100, 50, 108, 58}, 1, 1, 0));
    EXPECT_FALSE(PreciseCollisionEllipse(&s, 0, box, 100, 50, {100, 50, 100, 58}, 1, 1, 0));  // radius 0
    // A circle of radius 5 about (103, 54) passes exactly through the pixel:
    // (3/5)^2 + (4/5)^2 is 1 in doubles, and the rim counts. About (104, 54)
    // the pixel lies just outside, (4/5)^2 + (4/5)^2, in the circle's square.
    EXPECT_TRUE(PreciseCollisionEllipse(&s, 0, box, 100, 50, {98, 49, 108, 59}, 1, 1, 0));
    EXPECT_FALSE(PreciseCollisionEllipse(&s, 0, box, 100, 50, {99, 49, 109, 59}, 1, 1, 0));
    // The start's x comes before the scales, and its y and the end point come after the angle.
    // This line runs from (98, 48) to (104, 54) and passes through (100, 50).
    EXPECT_TRUE(PreciseCollisionLine(&s, 0, box, 100, 50, 98, 1, 1, 0, 48, 104, 54));
    EXPECT_FALSE(PreciseCollisionLine(&s, 0, box, 100, 50, 101, 1, 1, 0, 50, 103, 56));
    EXPECT_TRUE(PreciseCollisionLine(&s, 0, box, 100, 50, 100, 1, 1, 0, 40, 100, 60));  // vertical: a rectangle
}

TEST_F(OnePixel, SpriteAgainstSpriteNeedsSolidPixelsOnBothSides)
{
    CSprite full;
    full.width = full.height = 2;
    full.frameCount = 1;  // no masks: every pixel of the frame counts
    const IntBox box{100, 50, 103, 53};
    // The first scales and angle belong to the first sprite, the second set to the other one,
    // followed by its frame, box and position. Here the boxes share the single place (100, 50),
    // where both sides are solid.
    EXPECT_TRUE(PreciseCollisionSprite(&s, 0, box, 100, 50, &full, 1, 1, 0, 1, 1, 0, 0, {99, 49, 100, 50}, 99, 49));
    EXPECT_FALSE(PreciseCollisionSprite(&s, 0, box, 100, 50, &full, 1, 1, 0, 1, 1, 0, 0, {101, 51, 102, 52}, 101, 51));
    // The same placement as the hit above, but with an x scale of 0 for the other sprite, which
    // leaves it without pixels.
    EXPECT_FALSE(PreciseCollisionSprite(&s, 0, box, 100, 50, &full, 1, 1, 0, 0, 1, 0, 0, {99, 49, 100, 50}, 99, 49));
    EXPECT_FALSE(PreciseCollisionSprite(&s, 0, box, 100, 50, nullptr, 1, 1, 0, 1, 1, 0, 0, box, 100, 50));
    // Scaled 2: the solid pixel covers (100..101, 50..51).
    EXPECT_TRUE(PreciseCollisionSprite(&s, 0, {100, 50, 107, 57}, 100, 50, &full, 2, 2, 0, 1, 1, 0, 0, {101, 51, 102, 52},
                                       101, 51));
    // Turned 180: the walk has no half-pixel shift, so the solid pixel stays
    // at the position and the pixels up and left of it are empty.
    EXPECT_FALSE(PreciseCollisionSprite(&s, 0, {96, 46, 100, 50}, 100, 50, &full, 1, 1, 180, 1, 1, 0, 0,
                                        {98, 48, 99, 49}, 98, 48));
    EXPECT_TRUE(PreciseCollisionSprite(&s, 0, {96, 46, 100, 50}, 100, 50, &full, 1, 1, 180, 1, 1, 0, 0,
                                       {100, 50, 101, 51}, 100, 50));
}

// The frame of a solid sprite placed in the room, as a quadrilateral worked
// out forwards (scale, then a turn counter-clockwise on the screen, about
// the origin at the position): how deep a room point lies inside it, in
// pixels, negative outside.
struct PlacedFrame {
    double x[4], y[4];

    // Neither scale may be 0: the edges would have no length, and Depth divides by that length.
    PlacedFrame(const CSprite& s, double px, double py, double xScale, double yScale, double angle)
    {
        const double a = angle * 3.14159265358979323846 / 180.0;
        const double u[4] = {0, double(s.width), double(s.width), 0}, v[4] = {0, 0, double(s.height), double(s.height)};
        for (int k = 0; k < 4; ++k) {
            // The origin is taken off before the scale, so the origin is the point that stays at
            // the position. For an angle of 90, a corner one pixel to the right of it ends up one
            // pixel above it, as y grows downwards.
            const double lx = (u[k] - s.xOrigin) * xScale, ly = (v[k] - s.yOrigin) * yScale;
            x[k] = px + lx * std::cos(a) + ly * std::sin(a);
            y[k] = py - lx * std::sin(a) + ly * std::cos(a);
        }
    }
    // The smallest signed distance to the four edge lines, which suffices because the shape is
    // convex. For a 7 x 4 frame with origin (2, 1) placed at (0, 0) the sides are at x -2 and 5
    // and y -1 and 3, so the point (1, 1) has distances 3, 4, 2 and 2 and a depth of 2.
    double Depth(double px, double py) const
    {
        double area = 0;
        // Twice the signed area, used only for its sign. A single negative scale mirrors the frame
        // and reverses the order of its corners, which would swap inside and outside in the side
        // test below.
        for (int k = 0; k < 4; ++k) area += x[k] * y[(k + 1) % 4] - x[(k + 1) % 4] * y[k];
        double depth = 1e300;
        for (int k = 0; k < 4; ++k) {
            const double ex = x[(k + 1) % 4] - x[k], ey = y[(k + 1) % 4] - y[k];
            const double side = (ex * (py - y[k]) - ey * (px - x[k])) / std::hypot(ex, ey);
            depth = std::min(depth, area > 0 ? side : -side);
        }
        return depth;
    }
};

TEST(SpriteMasks, TurnedAndStretchedTestsNeverReadOutsideTheMask)
{
    // Exact-size masks: a read past either end shows under the sanitizers,
    // and the answers must match a plain walk of the room's pixels against
    // the placed frame. Pixels within kMargin of its outline (where the
    // half-pixel and rounding rules decide) are left out of the comparison.
    CSprite s;
    s.width = 7;
    s.height = 4;
    s.xOrigin = 2;
    s.yOrigin = 1;
    s.frameCount = 1;
    s.masks = {std::vector<uint8_t>(28, 1)};
    s.masksBuilt = true;
    constexpr double kMargin = 1.5;
    // The box covers the same square from -50 to 50 that the plain walk covers, so it does not cut
    // off pixels that the walk would count.
    const IntBox huge{-50, -50, 50, 50};
    // The plain answer over some pixels: 1 hit, 0 missed, -1 too close to tell.
    const auto walk = [&](const std::vector<std::pair<int, int>>& pixels, const std::vector<PlacedFrame>& frames) {
        bool unsure = false;
        for (const auto& [i, j] : pixels) {
            double depth = 1e300;
            // With two frames a pixel is as deep as the shallower one, so it counts as a hit only
            // when it is well inside both.
            for (const PlacedFrame& f : frames) depth = std::min(depth, f.Depth(i, j));
            if (depth > kMargin) return 1;
            // A doubtful pixel does not end the walk, as a later one may still be a clear hit.
            // Only when none is does the doubt decide the answer.
            if (depth > -kMargin) unsure = true;
        }
        return unsure ? -1 : 0;
    };
    std::vector<std::pair<int, int>> all, line, disk;
    for (int j = -50; j <= 50; ++j) {
        for (int i = -50; i <= 50; ++i) {
            all.push_back({i, j});
            // The same circle as the ellipse test below is given by its rectangle: centre (0, 0)
            // and radius 50, with the rim included.
            if (i * i + j * j <= 50 * 50) disk.push_back({i, j});
        }
    }
    // One pixel per column of the line from (-50, -40) to (50, 45), which rises 85 over 100
    // columns. The call below must be given the same two end points.
    for (int i = -50; i <= 50; ++i) line.push_back({i, static_cast<int>(std::lround(-40 + (i + 50) * 85 / 100.0))});
    // Counts the comparisons that were made, indexed by the expected answer: misses first, then
    // hits.
    int decided[2] = {0, 0};
    const auto compare = [&](int want, bool got, const std::string& what) {
        if (want < 0) return;
        ++decided[want];
        EXPECT_EQ(got, want == 1) << what;
    };
    for (float angle : {0.0f, 33.0f, 90.0f, 217.5f}) {
        // The scales cover shrinking, stretching on one axis and mirroring on each axis. At 0.25
        // the frame is 1.75 by 1 pixels, so no point is deeper than 0.5 and this row can only
        // decide misses.
        for (const auto& [xs, ys] : {std::pair{0.25f, 0.25f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {-3.0f, 2.0f}, {1.5f, -4.0f}}) {
            const PlacedFrame frame(s, 0, 0, xs, ys, angle);
            const std::string at =
                "angle " + std::to_string(angle) + " scales " + std::to_string(xs) + ", " + std::to_string(ys);
            for (int y = -50; y <= 50; y += 5) {
                for (int x = -50; x <= 50; x += 5) {
                    compare(walk({{x, y}}, {frame}), PreciseCollisionPoint(&s, 0, huge, 0, 0, x, xs, ys, angle, y),
                            at + " point " + std::to_string(x) + "," + std::to_string(y));
                }
            }
            compare(walk(line, {frame}), PreciseCollisionLine(&s, 0, huge, 0, 0, -50, xs, ys, angle, -40, 50, 45),
                    at + " line");
            compare(walk(disk, {frame}), PreciseCollisionEllipse(&s, 0, huge, 0, 0, {-50, -50, 50, 50}, xs, ys, angle),
                    at + " ellipse");
            // The other sprite is the same one with the scales swapped and the angle reversed, so
            // the two frames are rarely aligned. At 30 the positions are about 42 pixels apart,
            // more than the two frames reach together at these scales.
            for (int d : {3, 7, 30}) {
                compare(walk(all, {frame, PlacedFrame(s, d, d, ys, xs, -angle)}),
                        PreciseCollisionSprite(&s, 0, huge, 0, 0, &s, xs, ys, angle, ys, xs, -angle, 0, huge, d, d),
                        at + " sprite at " + std::to_string(d));
            }
        }
    }
    // The comparison decided both ways often enough to mean something.
    EXPECT_GT(decided[0], 100);
    EXPECT_GT(decided[1], 20);
}

} // namespace
