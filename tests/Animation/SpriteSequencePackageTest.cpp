// Sprites that carry a sequence of their own in their sprite record, written
// by the toolkit and read from the package: the sprite takes the sequence's
// origin, and its instances play the frames track and raise its message keys
// as sprite events.
#include <gtest/gtest.h>

#include <memory>

#include "Animation/SequenceFixture.h"
#include "Animation/SequenceRoom.h"
#include "Code/Code_Object.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_DsMap.h"
#include "support/GameText.h"
#include "support/PackageTestSupport.h"
#include "toolkit/SequenceWriter.h"

namespace {

using namespace toolkit;

std::vector<std::string> s_log;
// note_sprite_message(): notes the event map's "event_type" and "message".
void NoteSpriteMessage(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    CDS_Map* m = g_DsMapPool.Find(g_EventDataMap);
    std::string line;
    for (const char* field : {"event_type", "message"}) {
        RValue key = valuetest::Str(field);
        const RValue* v = m ? m->FindValue(&key) : nullptr;
        FreeValue(&key);
        line += std::string(line.empty() ? "" : " ") + (v && v->Kind() == VALUE_STRING ? v->pRefString->text : "?");
    }
    s_log.push_back(line);
}

KeyframeDef Kf(float frame, float length, std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

// Four keys of one frame each, key i showing image 3 - i, looping at 15
// frames a second; a message key at frame 2, a moment naming a script and
// one naming none, and the step event bound to a script.
SequenceDef WalkSequence()
{
    SequenceDef w;
    w.name = "spr_walk";
    w.length = 4;
    w.loopmode = 1;
    w.playbackSpeed = 15;
    w.xorigin = 3;
    w.yorigin = -5;
    TrackDef frames{"SpriteFramesTrack", "frames"};
    for (int i = 0; i < 4; ++i) {
        KeyDef k;
        k.value = 3 - i;
        frames.keyframes.push_back(Kf(static_cast<float>(i), 1, {k}));
    }
    w.tracks = {frames};
    KeyDef two;
    two.events = {"two"};
    w.messageKeyframes = {Kf(2, 0, {two})};
    KeyDef moment, unknown;
    moment.text = "scr_moment";
    unknown.text = "scr_missing";
    w.momentKeyframes = {Kf(1, 0, {moment}), Kf(3, 0, {unknown})};
    w.eventFunctions = {{3, "scr_moment"}};
    return w;
}

class SpriteSequencePackage : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"note_sprite_message", NoteSpriteMessage, 0}});
        s_log.clear();
        b.header.majorVersion = 2;
        b.header.bytecodeVersion = 17;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        b.AddCode("moment", "exit.i\n");
        b.AddScript("scr_moment", "moment");
        const int page = b.AddTexture(EncodePng(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)));
        PackageBuilder::SpriteDef s;
        s.name = "spr_walk";
        s.width = s.height = 8;
        s.bboxRight = s.bboxBottom = 7;
        for (int i = 0; i < 4; ++i) {
            PackageBuilder::TexturePageDef e;
            e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 8;
            e.untrimmedWidth = e.untrimmedHeight = 8;
            e.page = static_cast<int16_t>(page);
            s.frames.push_back(b.AddTexturePage(e));
        }
        s.extended = true;
        s.recordVersion = 3;
        s.playbackSpeed = 15;
        s.sequence = std::make_shared<SequenceDef>(WalkSequence());
        sprite = b.AddSprite(s);
        PackageBuilder::ObjectDef actor;
        actor.name = "obj_actor";
        actor.sprite = sprite;
        const int a = b.AddObject(actor);
        b.AddCode("broadcast", "call.i note_sprite_message 0\npopz.v\n");
        b.AddEvent(a, EventType::Other, 76, "broadcast");
        const int r = b.AddRoom(PackageBuilder::RoomDef("rm", ""));
        b.AddRoomInstance(r, a, 0, 0);
    }
    void TearDown() override
    {
        runtest::FreeGame();
        SequenceTest::TearDown();
    }

    // Builds, loads, prepares and starts the room; answers its one instance.
    CInstance* Start()
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        seqtest::StartFirstRoom(bytes);
        return g_RunRoom ? g_RunRoom->activeHead : nullptr;
    }

    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) RunStep();
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    int sprite = -1;
};

// At 15 frames a second and 60 steps a second the head moves a quarter frame
// a step; between keys the image runs from one key's image to the next.
TEST_F(SpriteSequencePackage, AnInstancePlaysItsSpritesOwnSequenceFromThePackage)
{
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    const CSprite* s = SpriteData(sprite);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->sequence, nullptr);
    EXPECT_EQ(s->sequence->index, -1);  // not in the sequence table
    EXPECT_EQ(SequenceFind("spr_walk"), nullptr);
    EXPECT_EQ(s->sequence->length, 4);
    EXPECT_EQ(s->xOrigin, 3);
    EXPECT_EQ(s->yOrigin, -5);
    EXPECT_EQ(s->frameCount, 4);

    Steps(6);
    EXPECT_FLOAT_EQ(inst->i_sequenceHead, 1.5f);
    EXPECT_FLOAT_EQ(inst->i_imageindex, 1.5f);
    EXPECT_TRUE(s_log.empty());
    Steps(3);  // head 2.25: the message key at 2 is passed
    EXPECT_EQ(s_log, (std::vector<std::string>{"sprite event two"}));
    Steps(7);  // head 4 loops to 0
    EXPECT_FLOAT_EQ(inst->i_sequenceHead, 0);
    EXPECT_FLOAT_EQ(inst->i_imageindex, 3);
}

// A sequence on a record that has no word for it is the toolkit's error,
// not a package that silently drops it.
TEST_F(SpriteSequencePackage, ARecordWithoutASequenceWordRefusesASequence)
{
    PackageBuilder::SpriteDef old;
    old.name = "spr_old";
    old.extended = true;
    old.recordVersion = 1;
    old.sequence = std::make_shared<SequenceDef>(WalkSequence());
    b.AddSprite(old);
    EXPECT_TRUE(b.Build().empty());
    EXPECT_NE(b.error().find("spr_old"), std::string::npos) << b.error();
}

} // namespace
