// Sequence elements drawn on the recording device: a graphic key's frame
// from the time into the key, nested sequences drawn while their key plays,
// clip masks (the stencil passes and the outer states restored only when the
// outermost ends), instance tracks drawing their instance once, and what
// draws nothing; sprites that play a sequence of their own, on a layer and
// on a graphic track, with their frames and "sprite event" messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Animation/SequenceFixture.h"
#include "Animation/SequenceRoom.h"
#include "Animation/Sequence_Player.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexBatch.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "support/PackageTestSupport.h"
#include "toolkit/SequenceWriter.h"

namespace {

using namespace toolkit;

using seqtest::F;
using seqtest::kOwn;
using seqtest::Words;

KeyframeDef Kf(float frame, float length, std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

// A graphic track of sprite at (x, y) from frame to frame + length.
TrackDef Graphic(const std::string& name, int sprite, float x, float y, float frame = 0, float length = 60)
{
    TrackDef t{"GraphicTrack", name};
    KeyDef k;
    k.value = sprite;
    t.keyframes = {Kf(frame, length, {k})};
    TrackDef position{"RealTrack", "position", 14};
    KeyDef px, py;
    px.real = x;
    py.channel = 1, py.real = y;
    position.keyframes = {Kf(0, 60, {px, py})};
    t.subTracks = {position};
    return t;
}

TrackDef Part(const std::string& kind, std::vector<TrackDef> subTracks)
{
    TrackDef t{kind, kind};
    t.subTracks = std::move(subTracks);
    return t;
}

class SequenceDraw : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        Graphics_SetDevice(&device);
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        AllocVerts(4, nullptr, 16, 1024);
        ResetBatch();
        b.header.majorVersion = 2;
        b.header.bytecodeVersion = 17;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        // Sprites of 8 x 8 whose frame i is drawn i pixels right (its
        // entry's target offset), so a quad's left edge tells the frame.
        const int page = b.AddTexture(EncodePng(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)));
        std::vector<int> frames;
        for (int i = 0; i < 4; ++i) {
            PackageBuilder::TexturePageDef e;
            e.sourceWidth = e.sourceHeight = 4;
            e.targetX = static_cast<int16_t>(i);
            e.targetWidth = e.targetHeight = 4;
            e.untrimmedWidth = e.untrimmedHeight = 8;
            e.page = static_cast<int16_t>(page);
            frames.push_back(b.AddTexturePage(e));
        }
        PackageBuilder::SpriteDef s;
        s.width = s.height = 8;
        s.bboxRight = s.bboxBottom = 7;
        s.name = "spr_four";
        s.frames = frames;
        s.extended = true;
        s.recordVersion = 1;
        s.playbackSpeed = 15;  // frames per second
        four = b.AddSprite(s);
        s.name = "spr_one";
        s.frames = {frames[0]};
        one = b.AddSprite(s);
        PackageBuilder::ObjectDef actor;
        actor.name = "obj_actor";
        actor.sprite = one;
        actorObject = b.AddObject(actor);
    }
    void TearDown() override
    {
        runtest::FreeGame();
        GraphicsShutdown();
        Graphics_SetDevice(nullptr);
        SequenceTest::TearDown();
    }

    // Plays sequence 0 on a "Sequence" layer of the room at 60 steps a second.
    CLayerSequenceElement* Start(const std::vector<SequenceDef>& sequences)
    {
        AddSequences(b, sequences);
        // An asset layer whose sequence list (at 48) holds one element at (0, 0).
        PackageBuilder::RoomDef room("rm", "");
        room.flags = 0x30000;
        const std::vector<uint8_t> record = Words({0, 7777, 3, 0, 0, 0, 0, 0, 1, 0, 0, kOwn | 48, 1, kOwn | 56, 0, 0, 0,
                                                   0, F(1), F(1), 0xFFFFFFFFu, F(1), 0, F(0), F(0)});
        room.layerRecords = {record};
        b.AddRoom(room);
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        return seqtest::StartRoomWithRecord(bytes, record);
    }

    // What drawing the element hands the device: "quad x y" for every
    // quad (its top-left corner) and "state i=v" for stencil, colour-write
    // and depth-write states.
    std::vector<std::string> Draw(const CLayerSequenceElement* e)
    {
        device.calls.clear();
        DrawSequenceElement(e);
        FlushBatch();
        std::vector<std::string> out;
        for (const RecordedCall& c : device.calls) {
            if (c.kind == RecordedCall::Kind::ApplyRenderState) {
                const auto i = c.args[0];
                if (i == 4 || i == 24 || (i >= 25 && i <= 30)) {
                    out.push_back("state " + std::to_string(i) + "=" + std::to_string(c.args[1]));
                }
            } else if (c.kind == RecordedCall::Kind::DrawBatch) {
                std::vector<VertexPCT> v(c.vertices.size() / sizeof(VertexPCT));
                memcpy(v.data(), c.vertices.data(), v.size() * sizeof(VertexPCT));
                for (size_t q = 0; q + 6 <= v.size(); q += 6) {
                    float x = v[q].x, y = v[q].y;
                    for (size_t k = q; k < q + 6; ++k) x = std::min(x, v[k].x), y = std::min(y, v[k].y);
                    char text[64];
                    snprintf(text, sizeof text, "quad %g %g", x, y);
                    out.push_back(text);
                }
            }
        }
        return out;
    }

    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) RunStep();
    }

    RecordingGraphicsDevice device;
    PackageBuilder b;
    std::vector<uint8_t> bytes;
    int four = -1, one = -1, actorObject = -1;
};

std::vector<std::string> Quads(const std::vector<std::string>& calls)
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind("quad", 0) == 0) out.push_back(c);
    return out;
}

// The sequence plays 30 frames a second at 60 steps a second: half a frame
// a step. The 4-frame sprite runs at 15 frames a second, so the time into
// the key (seconds x 15) picks the frame, wrapping after 4; the 1-frame
// sprite always shows frame 0.
TEST_F(SequenceDraw, GraphicKeysShowTheFrameOfTheTimeIntoTheKey)
{
    SequenceDef s;
    s.name = "seq";
    s.tracks = {Graphic("walk", four, 100, 50, 2, 58), Graphic("still", one, 10, 10)};
    CLayerSequenceElement* e = Start({s});
    ASSERT_NE(e, nullptr);
    struct Case {
        int steps;
        const char* walk;
    } const cases[] = {
        {8, "quad 101 50"},  // head 4: 2 frames into the key, 2/30 s: sprite frame 1
        {8, "quad 103 50"},  // head 8: 6 frames in, frame 3
        {4, "quad 100 50"},  // head 10: 8 frames in, frame 4 wraps to 0
    };
    for (const Case& c : cases) {
        Steps(c.steps);
        const std::vector<std::string> quads = Quads(Draw(e));
        EXPECT_NE(std::find(quads.begin(), quads.end(), "quad 10 10"), quads.end()) << c.steps;
        EXPECT_NE(std::find(quads.begin(), quads.end(), c.walk), quads.end()) << c.walk;
    }
}


// A nested sequence draws while a key of its track covers the head, at the
// head inside the key, and no longer once the head has left the key.
TEST_F(SequenceDraw, NestedSequencesDrawOnlyWhileTheirKeyPlays)
{
    SequenceDef outer;
    outer.name = "outer";
    TrackDef nested{"SequenceTrack", "nested"};
    KeyDef k;
    k.value = 1;
    nested.keyframes = {Kf(10, 20, {k})};
    outer.tracks = {nested};
    SequenceDef inner;
    inner.name = "inner";
    inner.tracks = {Graphic("walk", four, 5, 5)};
    CLayerSequenceElement* e = Start({outer, inner});
    ASSERT_NE(e, nullptr);
    Steps(10);  // head 5
    EXPECT_TRUE(Quads(Draw(e)).empty());
    Steps(20);  // head 15: 5 frames into the key; 5/30 s at 15 a second: frame 2
    EXPECT_EQ(Quads(Draw(e)), (std::vector<std::string>{"quad 7 5"}));
    Steps(40);  // head 35
    EXPECT_TRUE(Quads(Draw(e)).empty());
}

// The mask marks the stencil without showing, the subject draws where the
// stencil holds the level, the mask drawn again takes its marks back. A
// clip mask inside the subject works one level deeper and puts the outer
// subject's states back; the outer states return only when the outer ends.
TEST_F(SequenceDraw, ClipMasksCutTheirSubjectThroughTheStencilAndNest)
{
    SequenceDef s;
    s.name = "clip";
    const TrackDef inner = Part("ClipMaskTrack", {Part("ClipMask_Mask", {Graphic("m2", one, 40, 0)}),
                                                  Part("ClipMask_Subject", {Graphic("s2", one, 60, 0)})});
    s.tracks = {Part("ClipMaskTrack", {Part("ClipMask_Mask", {Graphic("m1", one, 0, 0)}),
                                       Part("ClipMask_Subject", {Graphic("s1", one, 20, 0), inner})})};
    CLayerSequenceElement* e = Start({s});
    ASSERT_NE(e, nullptr);
    Steps(1);
    const std::vector<std::string> calls = Draw(e);
    // (Sub-tracks are listed last first; states reach the device in index order.)
    const std::vector<std::string> expected = {
        // Level 1 mask: stencil on, always passes, increments; no colour, no depth.
        "state 4=0", "state 24=0", "state 25=1", "state 28=7", "state 29=4", "quad 0 0",
        // Level 1 subject, whose first track is a clip mask: its states are
        // replaced before anything draws. Level 2 mask: inside the outer
        // mask (stencil equal to 1), raised to 2.
        "state 29=3", "state 30=1", "quad 40 0",
        // Level 2 subject where the stencil is 2.
        "state 4=1", "state 24=15", "state 28=1", "state 30=2", "quad 60 0",
        // Level 2 mask again: only where it marked 2, lowered.
        "state 4=0", "state 24=0", "state 28=8", "quad 40 0",
        // Back in the outer subject: its states again.
        "state 4=1", "state 24=15", "state 28=1", "state 30=1", "quad 20 0",
        // Level 1 mask again, lowering everywhere it drew.
        "state 4=0", "state 24=0", "state 28=8", "state 29=4", "state 30=0", "quad 0 0",
        // The outer states.
        "state 4=1", "state 24=15", "state 25=0", "state 28=1", "state 29=8"};
    EXPECT_EQ(calls, expected);
}

// An instance track's instance is drawn by the sequence, not a second time
// by its layer; a key whose sprite is gone draws nothing and does not stop
// the tracks after it; a sequence element without its evaluation tree (not
// yet played) draws nothing.
TEST_F(SequenceDraw, InstanceTracksDrawTheirInstanceOnceAndMissingSpritesAreSkipped)
{
    SequenceDef s;
    s.name = "seq";
    TrackDef actor{"InstanceTrack", "actor"};
    KeyDef k;
    k.value = actorObject;
    actor.keyframes = {Kf(0, 60, {k})};
    TrackDef position{"RealTrack", "position", 14};
    KeyDef px, py;
    px.real = 30;
    py.channel = 1, py.real = 40;
    position.keyframes = {Kf(0, 60, {px, py})};
    actor.subTracks = {position};
    s.tracks = {Graphic("gone", 99, 0, 0), actor, Graphic("after", one, 70, 0)};
    CLayerSequenceElement* e = Start({s});
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(Draw(e).empty());
    Steps(1);
    CSequenceInstance* si = SequenceInstanceData(e->instanceId);
    ASSERT_NE(si, nullptr);
    ASSERT_EQ(si->instanceBindings.size(), 1u);
    CInstance* inst = InstanceHash_Find(si->instanceBindings.begin()->second.instanceId);
    ASSERT_NE(inst, nullptr);
    device.calls.clear();
    DrawInstance(inst);
    FlushBatch();
    EXPECT_TRUE(device.CallsOf(RecordedCall::Kind::DrawBatch).empty());
    std::vector<std::string> quads = Quads(Draw(e));
    std::sort(quads.begin(), quads.end());
    EXPECT_EQ(quads, (std::vector<std::string>{"quad 30 40", "quad 70 0"}));
    // Paused, the sequence lets the instance go back to its layer.
    PauseSequenceInstance(si);
    EXPECT_EQ(Quads(Draw(e)), (std::vector<std::string>{"quad 70 0"}));
}

// A sequence for the sprite: 4 frames, key i showing image 3 - i, looping,
// with a message key at frame 2 (of length 0: a key is raised on every
// step whose move meets its span).
CSequence* SpriteSequence(CSprite* sprite)
{
    auto* w = new CSequence();
    w->index = -1;
    AddToObjectContainer(w);
    w->length = 4;
    w->loopmode = 1;
    w->playbackSpeed = 15;
    CSequenceBaseTrack* frames = NewSequenceTrack(TrackType::SpriteFrames);
    for (int i = 0; i < 4; ++i) {
        auto* key = static_cast<CSpriteFramesTrackKey*>(NewTrackKey(KeyType::SpriteFrames));
        key->imageIndex = 3 - i;
        frames->keyframeStore()->AddKeyframe(false, false, {key}, static_cast<float>(i), 1);
    }
    w->PushTrack(frames);
    auto* message = static_cast<CMessageEventKey*>(NewTrackKey(KeyType::Message));
    message->events = {"two", "again"};
    w->messageStore->AddKeyframe(false, false, {message}, 2, 0);
    sprite->sequence = w;
    sprite->RefreshGeometry();
    return w;
}

std::vector<std::string> s_messages;

class SpriteSequences : public SequenceDraw {
protected:
    void SetUp() override
    {
        SequenceDraw::SetUp();
        saved = g_SequenceBroadcastHooks;
        s_messages.clear();
        g_SequenceBroadcastHooks.beginMessage = [](const char* type, int32_t element, const char* message) {
            s_messages.push_back(std::string(type) + " " + std::to_string(element) + " " + message);
            return -1;
        };
    }
    void TearDown() override
    {
        g_SequenceBroadcastHooks = saved;
        SequenceDraw::TearDown();
    }
    SequenceBroadcastHooks saved;
};

// The sprite plays 15 frames a second at 60 steps a second: its element's
// head moves a quarter frame a step, the frames track gives the image and
// the message key's texts are broadcast once the head has passed frame 2.
TEST_F(SpriteSequences, ASpriteElementFollowsItsSpritesSequenceAndRaisesItsMessages)
{
    SequenceDef s;
    s.name = "seq";
    CLayerSequenceElement* seqElement = Start({s});
    ASSERT_NE(seqElement, nullptr);
    CSequence* w = SpriteSequence(SpriteData(four));
    auto* e = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
    e->sprite = four;
    ASSERT_GE(AddNewElement(&g_RunRoom->layers, seqElement->layer, e, true), 0);
    Steps(6);  // head 1.5: key 1
    EXPECT_FLOAT_EQ(e->animPosition, 1.5f);
    EXPECT_FLOAT_EQ(e->imageIndex, 2);
    EXPECT_TRUE(s_messages.empty());
    Steps(3);  // head 2.25: the key at 2 is passed
    EXPECT_FLOAT_EQ(e->imageIndex, 1);
    const std::string id = std::to_string(e->id);
    EXPECT_EQ(s_messages, (std::vector<std::string>{"sprite event " + id + " two", "sprite event " + id + " again"}));
    Steps(7);  // head 4 loops to 0: key 0
    EXPECT_FLOAT_EQ(e->animPosition, 0);
    EXPECT_FLOAT_EQ(e->imageIndex, 3);
    EXPECT_EQ(s_messages.size(), 2u);
    // A key store without a key under the head leaves -1.
    w->tracks->keyframeStore()->keyframes.pop_back();
    Steps(13);  // head 3.25
    EXPECT_FLOAT_EQ(e->imageIndex, -1);
}

// A graphic key's sprite with a sequence of its own shows the image its
// frames track holds at the time into the key, and raises its messages.
TEST_F(SpriteSequences, AGraphicKeyShowsTheFrameOfItsSpritesSequence)
{
    SequenceDef s;
    s.name = "seq";
    s.tracks = {Graphic("walk", four, 100, 50)};
    CLayerSequenceElement* e = Start({s});
    ASSERT_NE(e, nullptr);
    SpriteSequence(SpriteData(four));
    Steps(4);  // head 2: 2/30 s, sprite frame 1: image 2
    EXPECT_EQ(Quads(Draw(e)), (std::vector<std::string>{"quad 102 50"}));
    EXPECT_TRUE(s_messages.empty());
    // Head 4.5: the sprite sequence's head has passed its message key at 2;
    // the element id the messages carry is the sequence instance's index.
    Steps(5);
    const std::string id = std::to_string(e->instanceId);
    EXPECT_EQ(s_messages, (std::vector<std::string>{"sprite event " + id + " two", "sprite event " + id + " again"}));
}

// An instance whose sprite plays a sequence keeps a head in it: the image
// speed moves the head a quarter frame a step, the frames track gives the
// image index (between two keys, part way from one image to the next), a
// wrap raises the animation end, and an image index the script set moves
// the head to the key that index stands for.
TEST_F(SpriteSequences, AnInstancesImageFollowsItsSpritesSequence)
{
    SequenceDef s;
    s.name = "seq";
    ASSERT_NE(Start({s}), nullptr);
    SpriteSequence(SpriteData(four));
    CInstance* inst = g_RunRoom->CreateInstance(actorObject, 0, 0);
    ASSERT_NE(inst, nullptr);
    inst->i_spriteindex = four;
    inst->i_imageindex = 3;  // what the frames track shows at head 0
    Steps(6);
    EXPECT_FLOAT_EQ(inst->i_sequenceHead, 1.5f);
    EXPECT_FLOAT_EQ(inst->i_imageindex, 1.5f);  // key 1 shows 2, key 2 shows 1
    Steps(3);
    EXPECT_EQ(s_messages, (std::vector<std::string>{"sprite event -1 two", "sprite event -1 again"}));
    Steps(7);  // head 4 wraps to 0
    EXPECT_FLOAT_EQ(inst->i_sequenceHead, 0);
    EXPECT_FLOAT_EQ(inst->i_imageindex, 3);
    // The script sets image 0.5: an eighth of a pass, half way through key 0.
    inst->i_imageindex = 0.5f;
    Steps(1);
    EXPECT_FLOAT_EQ(inst->i_sequenceHead, 0.75f);
    EXPECT_FLOAT_EQ(inst->i_imageindex, 2.25f);
}

} // namespace
