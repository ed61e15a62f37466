// Sprites that carry a sequence of their own in their sprite record, written
// by the toolkit and read from the package: the sprite takes the sequence's
// origin, its instances play the frames track and raise its message keys as
// sprite events, preparation binds the sequence's event members and its
// moment keys' scripts as it does for the package's sequences, and a damaged
// record fails the load.
#include <gtest/gtest.h>

#include <memory>

#include "Animation/SequenceFixture.h"
#include "Animation/SequenceRoom.h"
#include "Code/Code_Object.h"
#include "Code/VM_Exec.h"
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
void NoteSpriteMoment(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { s_log.push_back("moment"); }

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

// An 8 x 8 sprite of four frames that plays WalkSequence; its index.
int AddWalkSprite(PackageBuilder& b)
{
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
    return b.AddSprite(s);
}

class SpriteSequencePackage : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        pkgtest::RegisterTestBuiltins(
            {{"note_sprite_message", NoteSpriteMessage, 0}, {"note_sprite_moment", NoteSpriteMoment, 0}});
        s_log.clear();
        b.header.majorVersion = 2;
        b.header.bytecodeVersion = 17;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        b.AddCode("moment", "call.i note_sprite_moment 0\npopz.v\n");
        b.AddScript("scr_moment", "moment");
        sprite = AddWalkSprite(b);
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

// The sprite's sequence is outside the sequence table, yet its event member
// and moment keys are bound like those of the package's sequences (the bound
// moment runs its script); a moment naming no script keeps its -1, and every
// name is let go.
TEST_F(SpriteSequencePackage, PreparationBindsTheSpriteSequencesEventsAndMoments)
{
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    CSequence* w = SpriteData(sprite)->sequence;
    ASSERT_NE(w, nullptr);
    const RValue* step = FindVarRefByName(w, "event_step");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->Kind(), VALUE_OBJECT);
    EXPECT_EQ(FindVarRefByName(w, "event_create")->Kind(), VALUE_REAL);
    ASSERT_EQ(w->momentStore->GetKeyCount(), 2);
    auto* bound = static_cast<CMomentEventKey*>(w->momentStore->keyframes[0]->First());
    auto* unknown = static_cast<CMomentEventKey*>(w->momentStore->keyframes[1]->First());
    ASSERT_NE(bound, nullptr);
    ASSERT_NE(unknown, nullptr);
    RValue callee = *FindVarRefByName(bound, "event");
    ASSERT_EQ(callee.Kind(), VALUE_OBJECT);
    RValue result;
    SetUndefined(&result);
    s_log.clear();
    CallMethodValue(inst, inst, &result, 0, &callee, nullptr);
    FreeValue(&result);
    EXPECT_EQ(s_log, (std::vector<std::string>{"moment"}));
    const RValue* none = FindVarRefByName(unknown, "event");
    ASSERT_EQ(none->Kind(), VALUE_REAL);
    EXPECT_EQ(none->val, -1);
    EXPECT_FALSE(bound->hasEventName);
    EXPECT_FALSE(unknown->hasEventName);
    EXPECT_TRUE(unknown->eventName.empty());
}

// The sprite's sequence record is read through the same checks as SEQN's:
// an offset or a count beyond the package fails the load naming SPRT.
TEST_F(SpriteSequencePackage, DamagedSpriteSequencesFailTheLoadNamingTheSpriteChunk)
{
    // Sprites alone: nothing else of the package outlives a failed load.
    PackageBuilder alone;
    alone.header.majorVersion = 2;
    alone.AddCode("main", "exit.i\n");
    alone.AddGlobalInit("main");
    AddWalkSprite(alone);
    const std::vector<uint8_t> good = alone.Build();
    ASSERT_FALSE(good.empty()) << alone.error();
    const size_t record = pkgtest::Get(good, pkgtest::ChunkData(good, "SPRT") + 4);
    const size_t sequence = pkgtest::Get(good, record + 4 * 19);
    ASSERT_NE(sequence, 0u);
    struct Damage {
        const char* what;
        size_t at;
        uint32_t value;
        const char* message;
    };
    const Damage cases[] = {
        {"sequence offset", record + 4 * 19, static_cast<uint32_t>(good.size() + 16), "sprite sequence"},
        {"message keyframe count", sequence + 4 + 32, 0x7FFFFFF0u, "message keyframe"},
        // After the one message keyframe: its count, its header and a key of one name.
        {"track count", sequence + 4 + 32 + 4 + 20 + 12, 0x40000000u, "track count"},
    };
    for (const Damage& d : cases) {
        bytes = good;
        pkgtest::Put(bytes, d.at, d.value);
        std::string log;
        EXPECT_FALSE(pkgtest::Load(bytes, &log)) << d.what;
        EXPECT_NE(log.find("SPRT"), std::string::npos) << d.what << ": " << log;
        EXPECT_NE(log.find(d.message), std::string::npos) << d.what << ": " << log;
        Sequence_FreeAll();
        RunnerFreeGameData();
    }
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
