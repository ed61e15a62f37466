// Sequence elements of a toolkit-built room played in process, step by step:
// the head advancing by the game speed and looping, an instance track that
// makes its instance and drives its position, rotation, scale and colour,
// message keys broadcast with their map, moment keys calling their script,
// a sequence that contains itself played without endless nesting, track
// lists and keys of the wrong kind refused when a script sets them, and a
// room's own sequence list played from the layer it becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Animation/SequenceFixture.h"
#include "Animation/SequenceRoom.h"
#include "Animation/Sequence_Player.h"
#include "Code/Code_Error.h"
#include "Code/Variable_Table.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Run/Run_Timing.h"
#include "Script/Script_Main.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsMap.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"
#include "support/GameText.h"
#include "toolkit/SequenceWriter.h"

namespace {

using namespace toolkit;

std::vector<std::string> s_log;
// log_message(): notes the "message" and "element_id" of the event map.
void LogMessage(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    CDS_Map* m = g_DsMapPool.Find(g_EventDataMap);
    if (!m) {
        s_log.push_back("no map");
        return;
    }
    RValue key = valuetest::Str("message");
    const RValue* v = m->FindValue(&key);
    FreeValue(&key);
    s_log.push_back(std::string("message ") + (v && v->Kind() == VALUE_STRING ? v->pRefString->text : "?"));
}
// note(value): notes the value as text (reals without a fraction as integers).
void Note(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    if (args[0].Kind() == VALUE_STRING) {
        s_log.push_back(args[0].pRefString->text);
    } else if (args[0].Kind() == VALUE_REAL) {
        char text[64];
        snprintf(text, sizeof text, "%g", args[0].val);
        s_log.push_back(text);
    } else {
        s_log.push_back("kind " + std::to_string(args[0].Kind()));
    }
}
void LogMoment(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    const bool fromSequence = self && self->m_objectKind == OBJECT_KIND_SEQUENCE_INSTANCE;
    s_log.push_back(fromSequence ? "moment" : "moment without the instance");
}

using seqtest::F;
using seqtest::kOwn;
using seqtest::Words;

class SequencePlayer : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"log_message", LogMessage, 0}, {"log_moment", LogMoment, 0}, {"note", Note, 1}});
        s_log.clear();
        b.header.majorVersion = 2;
        b.header.bytecodeVersion = 17;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        b.AddCode("moment", "call.i log_moment 0\npopz.v\n");
        b.AddScript("scr_moment", "moment");
        b.AddCode("broadcast", "call.i log_message 0\npopz.v\n");
        listener = b.AddObject("obj_listen");
        b.AddEvent(listener, EventType::Other, 76, "broadcast");
        actor = b.AddObject("obj_actor");
    }
    void TearDown() override
    {
        SequenceInstance_SetLimit(0);
        runtest::FreeGame();
        SequenceTest::TearDown();
    }

    // A room with a listener and one sequence element of sequence 0 at (x, y).
    void AddRoom(float x, float y, float xscale = 1, float angle = 0, bool persistent = false)
    {
        PackageBuilder::RoomDef room("rm", "", persistent);
        room.flags = 0x30000;
        record = Words({0, 7777, 3, 0, 0, 0, 0, 0, 1, 0, 0, kOwn | 48,        // asset layer, sequence list at 48
                        1, kOwn | 56,                                         // one element
                        0, 0, static_cast<uint32_t>(static_cast<int32_t>(x)), static_cast<uint32_t>(static_cast<int32_t>(y)),
                        F(xscale), F(1), 0xFFFFFFFFu, F(1), 0, F(0), F(angle)});
        room.layerRecords = {record};
        const int r = b.AddRoom(room);
        b.AddRoomInstance(r, listener, 0, 0);
    }

    CSequenceInstance* Start()
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        CLayerSequenceElement* e = seqtest::StartRoomWithRecord(bytes, record);
        return e ? SequenceInstanceData(e->instanceId) : nullptr;
    }

    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) RunStep();
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes, record;
    int listener = -1, actor = -1;
};

KeyframeDef Kf(float frame, float length, std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

TEST_F(SequencePlayer, HeadsAdvanceByTheGameSpeedAndMessagesAndMomentsFire)
{
    SequenceDef s;
    s.name = "seq";
    s.loopmode = 1;
    s.length = 10;
    KeyDef hello;
    hello.events = {"hello", "there"};
    s.messageKeyframes = {Kf(2, 0, {hello})};
    KeyDef moment;
    moment.text = "scr_moment";
    s.momentKeyframes = {Kf(3, 0, {moment})};
    AddSequences(b, {s});
    AddRoom(0, 0);
    CSequenceInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->sequence, 0);

    // 30 frames a second at 60 steps a second: half a frame a step.
    Steps(3);
    EXPECT_FLOAT_EQ(inst->headPosition, 1.5f);
    EXPECT_TRUE(s_log.empty());
    Steps(2);  // the head passes 2 on the fourth step ([1.5, 2) holds no key, [2, 2.5) does)
    EXPECT_EQ(s_log, (std::vector<std::string>{"message hello", "message there"}));
    s_log.clear();
    Steps(2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"moment"}));
    EXPECT_EQ(g_EventDataMap, -1);
    // Looping: 20 steps later the keys have fired once more each.
    s_log.clear();
    Steps(20);
    EXPECT_FLOAT_EQ(inst->headPosition, 3.5f);
    EXPECT_EQ(s_log, (std::vector<std::string>{"message hello", "message there", "moment"}));
}

// A room's own sequence list becomes a "Sequence" layer at depth 0 when the
// room is read: an element at (0, 0) for each listed index that names a
// sequence, in list order, with a layer id above every id the package
// holds. Started, the elements play; a room whose list is empty gets no
// layer.
TEST_F(SequencePlayer, ARoomsSequenceListBecomesASequenceLayerThatPlays)
{
    SequenceDef a;
    a.name = "seq_a";
    SequenceDef b2;
    b2.name = "seq_b";
    b2.length = 10;
    KeyDef hello;
    hello.events = {"hello"};
    b2.messageKeyframes = {Kf(1, 0, {hello})};
    AddSequences(b, {a, b2});
    constexpr int32_t kPackageLayerId = 900000;
    PackageBuilder::RoomDef room("rm", "");
    room.flags = 0x30000;
    room.layerRecords = {Words({0, kPackageLayerId, 2, 100, 0, 0, 0, 0, 1, 0})};  // an empty instance layer
    room.sequences = {1, 7, -1, 0};
    const int r = b.AddRoom(room);
    b.AddRoomInstance(r, listener, 0, 0);
    PackageBuilder::RoomDef plain("rm_plain", "");
    plain.flags = 0x30000;
    b.AddRoom(plain);
    bytes = b.Build();
    ASSERT_FALSE(bytes.empty()) << b.error();
    seqtest::StartFirstRoom(bytes);
    ASSERT_NE(g_RunRoom, nullptr);

    CLayer* layer = GetLayerFromName(&g_RunRoom->layers, "Sequence");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->depth, 0);
    EXPECT_GT(layer->id, kPackageLayerId);
    EXPECT_GE(g_LayerHighestLoadedId, layer->id);
    std::vector<int32_t> played;
    std::vector<CSequenceInstance*> instances;
    for (CLayerElement* el = layer->firstElement; el; el = el->next) {
        ASSERT_EQ(el->kind, ElementKind::Sequence);
        auto* e = static_cast<CLayerSequenceElement*>(el);
        EXPECT_EQ(e->x, 0);
        EXPECT_EQ(e->y, 0);
        played.push_back(e->sequence);
        instances.push_back(SequenceInstanceData(e->instanceId));
        ASSERT_NE(instances.back(), nullptr);
        EXPECT_EQ(instances.back()->sequence, e->sequence);
    }
    EXPECT_EQ(played, (std::vector<int32_t>{1, 0}));
    Steps(3);
    EXPECT_FLOAT_EQ(instances[0]->headPosition, 1.5f);
    EXPECT_EQ(s_log, (std::vector<std::string>{"message hello"}));
    EXPECT_EQ(GetLayerFromName(&RoomData(1)->layers, "Sequence"), nullptr);
}

TEST_F(SequencePlayer, InstanceTracksMakeTheirInstanceAndDriveIt)
{
    SequenceDef s;
    s.name = "seq";
    s.length = 10;
    s.playbackSpeedType = 1;
    s.playbackSpeed = 1;  // a frame a step
    TrackDef track{"InstanceTrack", "actor"};
    KeyDef key;
    key.value = actor;
    track.keyframes = {Kf(0, 10, {key})};
    TrackDef position{"RealTrack", "position", 14};
    position.interpolation = 1;
    KeyDef p0x, p0y, p1x, p1y;
    p0y.channel = 1;
    p1x.real = 50;
    p1y.channel = 1, p1y.real = 100;
    position.keyframes = {Kf(0, 1, {p0x, p0y}), Kf(10, 1, {p1x, p1y})};
    TrackDef rotation{"RealTrack", "rotation", 8};
    KeyDef r;
    r.real = 30;
    rotation.keyframes = {Kf(0, 10, {r})};
    TrackDef blend{"ColourTrack", "blend_multiply", 10};
    KeyDef c;
    c.colour = 0x80FF0000u;  // blue, alpha 0x80
    blend.keyframes = {Kf(0, 10, {c})};
    track.subTracks = {position, rotation, blend};
    s.tracks = {track};
    AddSequences(b, {s});
    AddRoom(100, 20);
    CSequenceInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    Steps(4);
    ASSERT_EQ(inst->instanceBindings.size(), 1u);
    CInstance* a = InstanceHash_Find(inst->instanceBindings.begin()->second.instanceId);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->i_objindex, actor);
    EXPECT_TRUE(a->i_flags & INSTANCE_IN_SEQUENCE);
    EXPECT_EQ(a->i_sequence, inst);
    // An id of its own, standing on the sequence's layer.
    EXPECT_EQ(InstanceHash_Find(a->i_id), a);
    EXPECT_TRUE(a->i_flags & INSTANCE_ON_LAYER);
    // Head 4: position (20, 40) from the track, moved by the element's (100, 20).
    EXPECT_NEAR(a->i_x, 120, 1e-3);
    EXPECT_NEAR(a->i_y, 60, 1e-3);
    EXPECT_NEAR(a->i_imageangle, 30, 1e-3);
    EXPECT_EQ(a->i_imageblend, 0xFF0000u);
    EXPECT_NEAR(a->i_imagealpha, 128 / 255.0, 1e-6);
    // Play once: the head stops at the end and the instance is finished.
    Steps(10);
    EXPECT_EQ(inst->headPosition, 10);
    EXPECT_TRUE(inst->finished);
    EXPECT_NEAR(a->i_x, 150, 1e-3);
}

// The track sets the image index after the step's preparation, which may
// have been left out: what a script reads afterwards is the track's value,
// not that with the left-out steps' image speed added on top.
TEST_F(SequencePlayer, AnInstanceTracksImageIndexIsWhatAScriptReadsAfterTheStep)
{
    SequenceDef s;
    s.name = "seq";
    s.length = 10;
    s.playbackSpeedType = 1;
    s.playbackSpeed = 1;
    TrackDef track{"InstanceTrack", "actor"};
    KeyDef key;
    key.value = actor;
    track.keyframes = {Kf(0, 10, {key})};
    TrackDef index{"RealTrack", "image_index", 18};
    KeyDef two;
    two.real = 2;
    index.keyframes = {Kf(0, 10, {two})};
    track.subTracks = {index};
    s.tracks = {track};
    AddSequences(b, {s});
    AddRoom(0, 0);
    CSequenceInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    Steps(6);
    ASSERT_EQ(inst->instanceBindings.size(), 1u);
    CInstance* a = InstanceHash_Find(inst->instanceBindings.begin()->second.instanceId);
    ASSERT_NE(a, nullptr);
    const int32_t v = BuiltinVariable_Find("image_index");
    ASSERT_GE(v, 0);
    RValue r;
    SetReal(&r, -1);
    g_BuiltinVariables[v].getter(a, 0, &r);
    EXPECT_EQ(r.val, 2);
}

TEST_F(SequencePlayer, ASequenceThatContainsItselfIsCutOffWithOneError)
{
    SequenceDef s;
    s.name = "seq_self";
    s.length = 10;
    s.playbackSpeedType = 1;
    s.playbackSpeed = 1;
    TrackDef self{"SequenceTrack", "self"};
    KeyDef key;
    key.value = 0;  // itself
    self.keyframes = {Kf(0, 10, {key})};
    TrackDef inner{"InstanceTrack", "actor"};
    KeyDef actorKey;
    actorKey.value = actor;
    inner.keyframes = {Kf(0, 10, {actorKey})};
    s.tracks = {inner, self};
    AddSequences(b, {s});
    AddRoom(0, 0);
    LogCapture log;
    CSequenceInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    Steps(3);
    EXPECT_NE(log.Text().find("sequences nest deeper than"), std::string::npos);
    // Each nesting level binds its own instance, up to the cap.
    EXPECT_GT(inst->instanceBindings.size(), 1u);
    EXPECT_LE(inst->instanceBindings.size(), 17u);
}

// A sequence-element built-in by its slot (layer_sequence_create is 0).
enum LayerSequenceSlot { kCreate = 0, kDestroy = 1, kExists = 2, kInstanceExists = 3, kX = 4, kHeadPos = 9,
                         kHeadDir = 10, kPause = 11, kPlay = 12, kGetX = 14, kGetHeadPos = 19, kGetHeadDir = 20,
                         kIsFinished = 23, kGetInstance = 26 };
RValue CallSlot(int slot, std::vector<RValue> args, std::string* error = nullptr)
{
    RValue r;
    SetUndefined(&r);
    try {
        g_LayerSequenceBodies[slot](r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const BRQVLException& e) {
        if (error) *error = e.message;
    }
    for (RValue& a : args) FreeValue(&a);
    return r;
}
double Num(int slot, std::vector<RValue> args)
{
    RValue r = CallSlot(slot, std::move(args));
    const double v = r.Kind() == VALUE_REAL || r.Kind() == VALUE_BOOL ? r.val : -999;
    FreeValue(&r);
    return v;
}

TEST_F(SequencePlayer, LayerBuiltinsMakeControlAndReadSequenceElements)
{
    using valuetest::Real;
    using valuetest::Str;
    SequenceDef s;
    s.name = "seq_made";
    s.length = 60;
    AddSequences(b, {s});
    AddRoom(0, 0);
    ASSERT_NE(Start(), nullptr);
    std::string error;
    RValue r = CallSlot(kCreate, {Real(7777), Real(5), Real(6), Str("no such sequence")}, &error);
    EXPECT_EQ(error, "layer_sequence_create() - couldn't find specified sequence\n");
    error.clear();
    r = CallSlot(kCreate, {Real(-55), Real(5), Real(6), Str("seq_made")}, &error);
    EXPECT_EQ(error, "layer_sequence_create() - could not find specified layer in current room");
    const double id = Num(kCreate, {Real(7777), Real(5), Real(6), Str("seq_made")});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Num(kExists, {Real(7777), Real(id)}), 1);
    EXPECT_EQ(Num(kInstanceExists, {Real(0)}), 1);
    EXPECT_EQ(Num(kGetX, {Real(id)}), 5);
    RValue inst = CallSlot(kGetInstance, {Real(id)});
    ASSERT_EQ(inst.Kind(), VALUE_OBJECT);
    auto* seqInst = static_cast<CSequenceInstance*>(inst.pObj);

    Num(kHeadPos, {Real(id), Real(-5)});
    EXPECT_EQ(Num(kGetHeadPos, {Real(id)}), 0);
    Num(kHeadPos, {Real(id), Real(10000)});
    EXPECT_EQ(Num(kGetHeadPos, {Real(id)}), 60);
    Num(kHeadDir, {Real(id), Real(-2)});
    Num(kHeadDir, {Real(id), Real(0)});
    EXPECT_EQ(Num(kGetHeadDir, {Real(id)}), -1);
    EXPECT_EQ(Num(kGetHeadDir, {Real(123456)}), 1);
    // Played backwards to its start it finishes; play puts it at length - 1.
    Num(kHeadPos, {Real(id), Real(0.25)});
    Steps(1);
    EXPECT_EQ(Num(kIsFinished, {Real(id)}), 1);
    Num(kPlay, {Real(id)});
    EXPECT_EQ(seqInst->headPosition, 59);
    EXPECT_FALSE(seqInst->finished);

    // A transform setter on another kind of element logs and changes nothing.
    LogCapture log;
    Num(kX, {Real(123456), Real(3)});
    EXPECT_NE(log.Text().find("layer_sequence_x() - invalid sequence element specified"), std::string::npos);
    Num(kDestroy, {Real(id)});
    EXPECT_EQ(Num(kExists, {Real(7777), Real(id)}), 0);
    EXPECT_EQ(SequenceInstanceData(seqInst->index), nullptr);
}

// With the instance table full, a new element is made without its sequence
// instance and the log says so; a freed slot serves the next element.
TEST_F(SequencePlayer, AnElementWhoseSequenceInstanceCannotBeMadeIsLogged)
{
    using valuetest::Real;
    using valuetest::Str;
    SequenceDef s;
    s.name = "seq_made";
    s.length = 60;
    AddSequences(b, {s});
    AddRoom(0, 0);
    SequenceInstance_SetLimit(1);
    CSequenceInstance* first = Start();
    ASSERT_NE(first, nullptr);
    const int32_t firstElement = first->elementId;
    LogCapture log;
    const double id = Num(kCreate, {Real(7777), Real(5), Real(6), Str("seq_made")});
    ASSERT_GE(id, 0);
    EXPECT_NE(log.Text().find("Couldn't create new sequence instance for layer element\n"), std::string::npos)
        << log.Text();
    EXPECT_EQ(Num(kExists, {Real(7777), Real(id)}), 1);
    EXPECT_EQ(Num(kGetInstance, {Real(id)}), -1);
    Steps(2);  // the element without an instance is stepped and drawn past

    Num(kDestroy, {Real(firstElement)});
    const double next = Num(kCreate, {Real(7777), Real(5), Real(6), Str("seq_made")});
    RValue inst = CallSlot(kGetInstance, {Real(next)});
    EXPECT_EQ(inst.Kind(), VALUE_OBJECT);
    FreeValue(&inst);
    EXPECT_EQ(log.Text().find("Couldn't create"), log.Text().rfind("Couldn't create"));
}

// Struct members in byte code.
std::string SetMember(const std::string& var, const std::string& member, const std::string& value)
{
    return value + runtest::Var(var) + "pop.v.v stacktop.$" + member + "$\n";
}
std::string Member(const std::string& var, const std::string& member)
{
    return runtest::Var(var) + "push.v stacktop.$" + member + "$\n";
}

TEST_F(SequencePlayer, ScriptsBuildSequencesThroughTheirProperties)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Int;
    using runtest::Set;
    using runtest::Str;
    using runtest::Var;
    // seq = sequence_create(); one instance track with one keyframe whose
    // key names obj_actor, and a position track moving it; played on the layer.
    std::string code = Set("seq", Call("sequence_create", {}));
    code += SetMember("seq", "length", Int(20)) + SetMember("seq", "playbackSpeedType", Int(1));
    code += SetMember("seq", "playbackSpeed", Int(1)) + SetMember("seq", "loopmode", Int(9));
    code += Set("key", Call("sequence_keyframedata_new", {Int(14)}));
    code += SetMember("key", "objectIndex", Int(actor)) + SetMember("key", "channel", Int(0));
    code += Set("kf", Call("sequence_keyframe_new", {Int(14)}));
    code += SetMember("kf", "frame", Int(0)) + SetMember("kf", "length", Int(20));
    code += SetMember("kf", "channels", Call("array_create", {Int(1), Var("key")}));
    code += Set("track", Call("sequence_track_new", {Int(14)}));
    code += SetMember("track", "keyframes", Call("array_create", {Int(1), Var("kf")}));
    // position: x 0 at frame 0, 40 at frame 20 (interpolated).
    code += Set("pos", Call("sequence_track_new", {Int(3)}));
    code += SetMember("pos", "name", Str("position")) + SetMember("pos", "interpolation", Int(1));
    for (int i = 0; i < 2; ++i) {
        const std::string k = "pk" + std::to_string(i), f = "pf" + std::to_string(i);
        code += Set(k, Call("sequence_keyframedata_new", {Int(3)}));
        code += SetMember(k, "channel", Int(0)) + SetMember(k, "value", Int(i * 40));
        code += Set(f, Call("sequence_keyframe_new", {Int(3)}));
        code += SetMember(f, "frame", Int(i * 20)) + SetMember(f, "length", Int(1));
        code += SetMember(f, "channels", Call("array_create", {Int(1), Var(k)}));
    }
    code += Set("pkfs", Call("array_create", {Int(2), Var("pf0")}));
    code += Do(Call("array_set", {Var("pkfs"), Int(1), Var("pf1")}));
    code += SetMember("pos", "keyframes", Var("pkfs"));
    code += SetMember("track", "tracks", Call("array_create", {Int(1), Var("pos")}));
    code += SetMember("seq", "tracks", Call("array_create", {Int(1), Var("track")}));
    code += Do(Call("note", {Member("seq", "loopmode")}));
    code += Do(Call("note", {Member("pos", "subType")}));
    code += Do(Call("note", {Call("sequence_track_get_numkeyframes", {Var("pos")})}));
    code += Set("el", Call("layer_sequence_create", {Int(7777), Int(100), Int(0), Var("seq")}));
    code += Do(Call("note", {Call("layer_sequence_get_length", {Var("el")})}));
    b.AddCode("build", code);
    const int builder = b.AddObject("obj_builder");
    b.AddEvent(builder, EventType::Create, 0, "build");
    SequenceDef placeholder;
    placeholder.name = "seq_placeholder";
    AddSequences(b, {placeholder});
    AddRoom(0, 0);
    b.AddRoomInstance(0, builder, 0, 0);
    LogCapture log;
    ASSERT_NE(Start(), nullptr);
    // The out-of-range loop mode was refused with its log line; the name gave the subType.
    EXPECT_EQ(s_log, (std::vector<std::string>{"0", "14", "2", "20"})) << log.Text();
    EXPECT_NE(log.Text().find("Trying to set loopmode property of sequence to out-of-bounds value 9.000000"),
              std::string::npos);
    Steps(5);
    CInstance* a = nullptr;
    for (CInstance* i = g_RunRoom->activeHead; i; i = i->i_next) {
        if (i->i_objindex == actor) a = i;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->i_x, 100 + 10, 1e-3);  // head 5: x 10 on the track, moved by the element's 100
}


// try { code } catch (e) { note(tag + ": " + e.message) }
std::string Caught(const std::string& tag, const std::string& code)
{
    const std::string message = runtest::Str(tag + ": ") + Member("e", "message") + "add.v.v\n";
    return runtest::Caught(tag, code, runtest::Do(runtest::Call("note", {message})));
}

// A track list naming a track twice, or a track that holds the one whose
// list is set, would make a list that never ends: walking it (the getters,
// the binding and the evaluation) would loop or recurse without end.
TEST_F(SequencePlayer, TrackListsThatWouldNeverEndAreRefused)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Int;
    using runtest::Set;
    using runtest::Var;
    b.header.infoFlags = 1u << 15;  // script-object mode: errors can be caught
    auto array = [](std::vector<std::string> names) {
        std::vector<std::string> args = {Int(static_cast<long long>(names.size())), Var(names[0])};
        std::string code = Set("arr", Call("array_create", args));
        for (size_t i = 1; i < names.size(); ++i) code += Do(Call("array_set", {Var("arr"), Int(i), Var(names[i])}));
        return code;
    };
    auto count = [](const std::string& what) { return Do(Call("note", {Call("array_length", {what})})); };
    std::string code = Set("seq", Call("sequence_create", {}));
    for (const char* t : {"t", "u", "w"}) code += Set(t, Call("sequence_track_new", {Int(3)}));
    const struct {
        const char* tag;
        std::string holder;
        std::vector<std::string> tracks;
    } refused[] = {
        {"twice", "seq", {"t", "t"}},
        {"ring", "seq", {"t", "u", "t"}},
        {"itself", "t", {"t"}},
        {"parent", "u", {"w", "t"}},  // t holds u (set below)
        {"grandparent", "w", {"t"}},  // t holds u, u holds w (set below)
        {"sibling", "seq", {"u", "t"}},  // t holds u: u's sibling t would hold u again
    };
    code += array({"t"}) + SetMember("seq", "tracks", Var("arr"));
    code += array({"u"}) + SetMember("t", "tracks", Var("arr"));
    code += array({"w"}) + SetMember("u", "tracks", Var("arr"));
    // Each refused list, were it taken, would never end this walk.
    for (const auto& r : refused) {
        code += Caught(r.tag, array(r.tracks) + SetMember(r.holder, "tracks", Var("arr")) +
                                  count(Call("sequence_get_objects", {Var("seq")})));
    }
    // The lists set before stand; a sequence's list of distinct tracks is taken.
    code += array({"t", "w"}) + SetMember("seq", "tracks", Var("arr"));
    code += count(Call("sequence_get_tracks", {Var("seq")})) + count(Member("t", "tracks"));
    code += count(Member("u", "tracks")) + count(Member("w", "tracks"));
    b.AddCode("build", code);
    const int builder = b.AddObject("obj_builder");
    b.AddEvent(builder, EventType::Create, 0, "build");
    SequenceDef placeholder;
    placeholder.name = "seq_placeholder";
    AddSequences(b, {placeholder});
    AddRoom(0, 0);
    b.AddRoomInstance(0, builder, 0, 0);
    LogCapture log;
    ASSERT_NE(Start(), nullptr);
    const std::string why = "Array passed to tracks property would make a track contain itself";
    std::vector<std::string> expected;
    for (const auto& r : refused) expected.push_back(std::string(r.tag) + ": " + why);
    for (const char* n : {"2", "1", "1", "0"}) expected.push_back(n);
    EXPECT_EQ(s_log, expected) << log.Text();
}

// Every reader of a keyframe takes its keys as the kind its track plays (a
// message key's texts, an audio key's sound and mode): a key of another kind
// put in a keyframe, or a keyframe of another kind put in a track or a
// sequence's event list, is refused, and the sequence plays what it holds.
TEST_F(SequencePlayer, KeysOfAnotherKindThanTheirKeyframeOrTrackAreRefused)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Int;
    using runtest::Set;
    using runtest::Var;
    b.header.infoFlags = 1u << 15;  // script-object mode: errors can be caught
    auto one = [](const std::string& name) { return Call("array_create", {Int(1), Var(name)}); };
    // A boolean key, in a keyframe of its own kind and in a message keyframe.
    std::string code = Set("seq", Call("sequence_create", {}));
    code += SetMember("seq", "length", Int(20)) + SetMember("seq", "playbackSpeedType", Int(1));
    code += SetMember("seq", "playbackSpeed", Int(1));
    code += Set("flag", Call("sequence_keyframedata_new", {Int(5)})) + SetMember("flag", "channel", Int(0));
    code += Set("flags", Call("sequence_keyframe_new", {Int(5)})) + SetMember("flags", "length", Int(20));
    code += SetMember("flags", "channels", one("flag"));
    code += Set("said", Call("sequence_keyframe_new", {Int(15)})) + SetMember("said", "length", Int(1));
    code += Set("audio", Call("sequence_track_new", {Int(2)}));
    const struct {
        const char* tag;
        std::string code;
        std::string error;
    } refused[] = {
        {"channels", SetMember("said", "channels", one("flag")),
         "Entry 0 in array passed to channels property is not a key of the keyframe's kind"},
        {"messages", SetMember("seq", "messageEventKeyframes", one("flags")),
         "Entry 0 in array passed to keyframes property is not a keyframe of the kind the list holds"},
        {"moments", SetMember("seq", "momentKeyframes", one("said")),
         "Entry 0 in array passed to keyframes property is not a keyframe of the kind the list holds"},
        {"track", SetMember("audio", "keyframes", one("flags")),
         "Entry 0 in array passed to keyframes property is not a keyframe of the kind the list holds"},
    };
    for (const auto& r : refused) code += Caught(r.tag, r.code);
    code += SetMember("seq", "messageEventKeyframes", one("said")) + SetMember("seq", "tracks", one("audio"));
    code += Do(Call("note", {Call("array_length", {Member("said", "channels")})}));
    code += Do(Call("note", {Call("sequence_track_get_numkeyframes", {Var("audio")})}));
    code += Set("el", Call("layer_sequence_create", {Int(7777), Int(0), Int(0), Var("seq")}));
    b.AddCode("build", code);
    const int builder = b.AddObject("obj_builder");
    b.AddEvent(builder, EventType::Create, 0, "build");
    SequenceDef placeholder;
    placeholder.name = "seq_placeholder";
    AddSequences(b, {placeholder});
    AddRoom(0, 0);
    b.AddRoomInstance(0, builder, 0, 0);
    LogCapture log;
    ASSERT_NE(Start(), nullptr);
    Steps(3);
    std::vector<std::string> expected;
    for (const auto& r : refused) expected.push_back(std::string(r.tag) + ": " + r.error);
    for (const char* n : {"0", "0"}) expected.push_back(n);
    EXPECT_EQ(s_log, expected) << log.Text();
}

} // namespace

namespace {

// The sequences' step methods run right before the instances' step events
// of the same phase; a paused instance's do not run.
TEST_F(SequencePlayer, StepMethodsRunBeforeTheInstancesStepEvents)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Str;
    const char* phases[] = {"begin", "step", "end"};
    const int32_t subtypes[] = {kStepBegin, kStepNormal, kStepEnd};
    const int stepper = b.AddObject("obj_stepper");
    SequenceDef s;
    s.name = "seq";
    for (int i = 0; i < 3; ++i) {
        const std::string phase = phases[i];
        b.AddCode("seq_" + phase, Do(Call("note", {Str("sequence " + phase)})));
        b.AddScript("scr_" + phase, "seq_" + phase);
        b.AddCode("obj_" + phase, Do(Call("note", {Str("object " + phase)})));
        b.AddEvent(stepper, EventType::Step, subtypes[i], "obj_" + phase);
    }
    // Event ids: 3 step, 4 step begin, 5 step end.
    s.eventFunctions = {{3, "scr_step"}, {4, "scr_begin"}, {5, "scr_end"}};
    AddSequences(b, {s});
    AddRoom(0, 0);
    CSequenceInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    s_log.clear();
    Steps(1);
    EXPECT_EQ(s_log, (std::vector<std::string>{"sequence begin", "sequence step", "sequence end"}));
    ASSERT_NE(g_RunRoom, nullptr);
    CInstance* obj = g_RunRoom->CreateInstance(stepper, 0, 0);
    ASSERT_NE(obj, nullptr);
    Object_RebuildEventLists();
    s_log.clear();
    Steps(1);
    EXPECT_EQ(s_log, (std::vector<std::string>{"sequence begin", "object begin", "sequence step", "object step",
                                               "sequence end", "object end"}));
    PauseSequenceInstance(inst);
    s_log.clear();
    Steps(1);
    EXPECT_EQ(s_log, (std::vector<std::string>{"object begin", "object step", "object end"}));
}

TEST_F(SequencePlayer, AStepMethodThatDestroysItsOwnElementLeavesTheOtherSequencesToStep)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Str;
    using valuetest::Real;
    SequenceDef s;
    s.name = "seq";
    b.AddCode("seq_step", Do(Call("note", {Str("step")})) +
                              "push.v self.$elementID$\ncall.i layer_sequence_destroy 1\npopz.v\n");
    b.AddScript("scr_step", "seq_step");
    s.eventFunctions = {{3, "scr_step"}};
    AddSequences(b, {s});
    AddRoom(0, 0);
    // The second element shares the room's layer, or stands alone in a
    // dynamic layer in front that goes with its last element.
    for (bool ownLayer : {false, true}) {
        SCOPED_TRACE(ownLayer ? "own dynamic layer" : "same layer");
        ASSERT_NE(Start(), nullptr);
        const int32_t layer = ownLayer ? AddDynamicLayer(&g_RunRoom->layers, -1000)->id : 7777;
        ASSERT_GE(Num(kCreate, {Real(layer), Real(0), Real(0), Real(0)}), 0);
        s_log.clear();
        Steps(1);
        // Both step, whichever the walk meets first, and are gone.
        EXPECT_EQ(s_log, (std::vector<std::string>{"step", "step"}));
        Steps(1);
        EXPECT_EQ(s_log.size(), 2u);
        runtest::FreeGame();
    }
}

// The method walk goes front to back: a step method that moves its layer
// behind puts it where the walk has still to go, and it is not walked again.
TEST_F(SequencePlayer, AStepMethodThatMovesItsLayerBehindRunsOnceInTheStep)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Str;
    using valuetest::Real;
    SequenceDef s;
    s.name = "seq";
    b.AddCode("seq_step", Do(Call("note", {Str("step")})) +
                              Do(Call("layer_depth", {"push.i 7777\nconv.i.v\n", "push.i 100\nconv.i.v\n"})));
    b.AddScript("scr_step", "seq_step");
    s.eventFunctions = {{3, "scr_step"}};
    AddSequences(b, {s});
    AddRoom(0, 0);
    ASSERT_NE(Start(), nullptr);
    s_log.clear();
    Steps(1);
    EXPECT_EQ(s_log, (std::vector<std::string>{"step"}));
}

TEST_F(SequencePlayer, ADestroyEventThatDestroysItsOwnElementAgainRunsOnce)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Str;
    const std::string destroyOwn = "push.v self.$elementID$\ncall.i layer_sequence_destroy 1\npopz.v\n";
    b.AddCode("seq_step", destroyOwn);
    b.AddScript("scr_step", "seq_step");
    b.AddCode("seq_destroy", Do(Call("note", {Str("destroy")})) + destroyOwn);
    b.AddScript("scr_destroy", "seq_destroy");
    b.AddCode("seq_clean", Do(Call("note", {Str("clean up")})) + destroyOwn);
    b.AddScript("scr_clean", "seq_clean");
    SequenceDef s;
    s.name = "seq";
    s.eventFunctions = {{1, "scr_destroy"}, {2, "scr_clean"}, {3, "scr_step"}};
    AddSequences(b, {s});
    AddRoom(0, 0);
    ASSERT_NE(Start(), nullptr);
    s_log.clear();
    Steps(2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"destroy", "clean up"}));
}

// The room's end takes down every element's sequence: one whose clean-up
// destroys its own element still cleans up once, and so do the elements
// behind it on the layer, as the room ends (a persistent room is kept, not
// freed, so nothing else would).
TEST_F(SequencePlayer, AnElementWhoseCleanUpDestroysItAtTheRoomsEndLeavesTheOthersCleanedUpOnce)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Str;
    using valuetest::Real;
    b.AddCode("seq_clean", Do(Call("note", {Str("clean up")})) +
                               "push.v self.$elementID$\ncall.i layer_sequence_destroy 1\npopz.v\n");
    b.AddScript("scr_clean", "seq_clean");
    b.AddCode("seq_step", Do(Call("room_goto", {"push.i 0\nconv.i.v\n"})));
    b.AddScript("scr_step", "seq_step");
    SequenceDef s;
    s.name = "seq";
    s.eventFunctions = {{2, "scr_clean"}, {3, "scr_step"}};
    AddSequences(b, {s});
    const PackageBuilder plain = b;
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent room" : "room");
        b = plain;
        AddRoom(0, 0, 1, 0, persistent);
        ASSERT_NE(Start(), nullptr);
        ASSERT_GE(Num(kCreate, {Real(7777), Real(0), Real(0), Real(0)}), 0);
        Steps(1);
        ASSERT_EQ(g_NewRoomRequest, 0);
        s_log.clear();
        // As the frame loop carries out the request, the room ends first.
        EndRoom(false);
        EXPECT_EQ(s_log, (std::vector<std::string>{"clean up", "clean up"}));
        runtest::FreeGame();
    }
}

TEST_F(SequencePlayer, MomentsLeftInTheStepOfASequenceThatAMomentDestroyedDoNotFire)
{
    b.AddCode("vanish", "call.i log_moment 0\npopz.v\npush.v self.$elementID$\n"
                        "call.i layer_sequence_destroy 1\npopz.v\n");
    b.AddScript("scr_vanish", "vanish");
    SequenceDef s;
    s.name = "seq";
    s.length = 10;
    s.playbackSpeedType = 1;
    s.playbackSpeed = 4;
    KeyDef moment;
    moment.text = "scr_vanish";
    s.momentKeyframes = {Kf(1, 0, {moment}), Kf(2, 0, {moment})};
    AddSequences(b, {s});
    AddRoom(0, 0);
    ASSERT_NE(Start(), nullptr);
    s_log.clear();
    Steps(2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"moment"}));
}

// The created instance's create event runs inside the step's update walk.
TEST_F(SequencePlayer, AnInstanceTrackWhoseInstanceDestroysItsElementLeavesTheLayersOtherSequencesToPlay)
{
    using valuetest::Real;
    b.DeclareBuiltin("sequence_instance");
    b.AddCode("actor_create", "push.v builtin.$sequence_instance$\npush.v stacktop.$elementID$\n"
                              "call.i layer_sequence_destroy 1\npopz.v\n");
    b.AddEvent(actor, EventType::Create, 0, "actor_create");
    SequenceDef plain;
    plain.name = "seq_plain";
    plain.length = 60;
    plain.playbackSpeedType = 1;
    plain.playbackSpeed = 1;
    SequenceDef acted = plain;
    acted.name = "seq_acted";
    TrackDef track{"InstanceTrack", "actor"};
    KeyDef key;
    key.value = actor;
    track.keyframes = {Kf(0, 60, {key})};
    acted.tracks = {track};
    AddSequences(b, {plain, acted});
    AddRoom(0, 0);
    CSequenceInstance* room = Start();
    ASSERT_NE(room, nullptr);
    // Made at run time, it goes before the room's element in the walk.
    const double id = Num(kCreate, {Real(7777), Real(0), Real(0), Real(1)});
    ASSERT_GE(id, 0);
    Steps(1);
    EXPECT_EQ(Num(kExists, {Real(7777), Real(id)}), 0);
    EXPECT_EQ(room->headPosition, 1);
}

} // namespace

namespace {

// Evaluation nodes seen from a script: the instance's "activeTracks", a
// node's evaluated position, its origin recomposing the matrix, the colour
// given alpha first, its track; a real key's "curve" set by index.
TEST_F(SequencePlayer, ScriptsReadAndSetEvaluationNodesAndKeyCurves)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Int;
    using runtest::Set;
    using runtest::Str;
    using runtest::Var;
    CurveDef bounce;
    bounce.name = "bounce";
    CurveChannelDef ch;
    ch.points = {{0, 0}, {1, 1}};
    bounce.channels = {ch};
    AddCurves(b, {bounce});
    SequenceDef s;
    s.name = "seq";
    TrackDef walk{"GraphicTrack", "walk"};
    KeyDef noSprite;
    noSprite.value = -1;
    walk.keyframes = {Kf(0, 60, {noSprite})};
    TrackDef position{"RealTrack", "position", 14};
    KeyDef px, py;
    px.real = 30;
    py.channel = 1, py.real = 40;
    position.keyframes = {Kf(0, 60, {px, py})};
    walk.subTracks = {position};
    s.tracks = {walk};
    AddSequences(b, {s});

    std::string probe = Set("inst", Call("layer_sequence_get_instance", {Var("el")}));
    probe += Set("node", Call("array_get", {Member("inst", "activeTracks"), Int(0)}));
    probe += Do(Call("note", {Member("node", "posx")})) + Do(Call("note", {Member("node", "posy")}));
    probe += Do(Call("note", {Member("node", "instanceID")})) + Do(Call("note", {Member("node", "spriteIndex")}));
    probe += SetMember("node", "xorigin", Int(10));
    probe += Do(Call("note", {Call("array_get", {Member("node", "matrix"), Int(12)})}));
    probe += Set("c", Call("array_create", {Int(4), Int(0)}));
    probe += Do(Call("array_set", {Var("c"), Int(0), runtest::Real("0.5")}));
    probe += Do(Call("array_set", {Var("c"), Int(1), Int(1)}));
    probe += SetMember("node", "colormultiply", Var("c"));
    probe += Do(Call("note", {Call("array_get", {Member("node", "colormultiply"), Int(0)})}));
    probe += Do(Call("note", {Call("array_get", {Member("node", "colormultiply"), Int(1)})}));
    probe += Set("track", Member("node", "track"));
    probe += Do(Call("note", {Member("track", "name")}));
    probe += Set("pos", Call("array_get", {Member("track", "tracks"), Int(0)}));
    probe += Set("kf", Call("array_get", {Member("pos", "keyframes"), Int(0)}));
    probe += Set("key", Call("array_get", {Member("kf", "channels"), Int(0)}));
    probe += Do(Call("note", {Member("key", "curve")}));
    probe += SetMember("key", "curve", Int(0));
    probe += Set("curve", Member("key", "curve"));
    probe += Do(Call("note", {Member("curve", "name")}));
    b.AddCode("probe", probe);
    b.AddCode("make", Set("el", Call("layer_sequence_create", {Int(7777), Int(0), Int(0), Str("seq")})));
    const int prober = b.AddObject("obj_probe");
    b.AddEvent(prober, EventType::Create, 0, "make");
    b.AddEvent(prober, EventType::Step, kStepEnd, "probe");
    AddRoom(0, 0);
    b.AddRoomInstance(0, prober, 0, 0);
    ASSERT_NE(Start(), nullptr);
    s_log.clear();
    Steps(1);
    EXPECT_EQ(s_log, (std::vector<std::string>{"30", "40", "-4", "-1", "20", "0.5", "1", "walk", "-1", "bounce"}));
}

} // namespace

namespace {

std::vector<std::string> s_audio;
int32_t s_nextVoice = 50;

// Audio hooks that note what the player asks of the engine.
SequenceAudioHooks RecordingAudio()
{
    SequenceAudioHooks h;
    h.createEmitter = [] {
        s_audio.push_back("create");
        return 7;
    };
    h.freeEmitter = [](int32_t e) { s_audio.push_back("free " + std::to_string(e)); };
    h.play = [](int32_t e, int32_t sound, bool loop) {
        s_audio.push_back("play " + std::to_string(e) + " " + std::to_string(sound) + (loop ? " loop" : ""));
        return s_nextVoice++;
    };
    h.stop = [](int32_t v) { s_audio.push_back("stop " + std::to_string(v)); };
    h.seek = [](int32_t v, float t) {
        char text[64];
        snprintf(text, sizeof text, "seek %d %g", v, t);
        s_audio.push_back(text);
    };
    h.steer = [](int32_t e, float gain, float pitch, float x, float y) {
        char text[96];
        snprintf(text, sizeof text, "steer %d %g %g %g %g", e, gain, pitch, x, y);
        s_audio.push_back(text);
    };
    return h;
}

// An audio key gets an emitter on the first update; its voice starts when
// the head enters the key (seeking to the head's place in it), follows the
// track's place, stops when the head leaves, restarts from the key's end
// when the head comes back the other way, stops on pause, and the emitter
// goes with the sequence instance.
TEST_F(SequencePlayer, AudioTracksPlayTheirKeysOnEmittersOfTheirOwn)
{
    const SequenceAudioHooks saved = g_SequenceAudioHooks;
    g_SequenceAudioHooks = RecordingAudio();
    s_audio.clear();
    s_nextVoice = 50;
    SequenceDef s;
    s.name = "seq";
    s.length = 20;
    s.playbackSpeedType = 1;
    s.playbackSpeed = 1;  // a frame a step
    TrackDef audio{"AudioTrack", "music"};
    KeyDef k;
    k.value = 3;  // the sound
    audio.keyframes = {Kf(2, 5, {k})};
    TrackDef position{"RealTrack", "position", 14};
    KeyDef px, py;
    px.real = 30;
    py.channel = 1, py.real = 40;
    position.keyframes = {Kf(0, 20, {px, py})};
    audio.subTracks = {position};
    s.tracks = {audio};
    AddSequences(b, {s});
    AddRoom(100, 20);
    CSequenceInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    Steps(1);  // head 1
    EXPECT_EQ(s_audio, (std::vector<std::string>{"create"}));
    s_audio.clear();
    Steps(2);  // head 2, then 3
    EXPECT_EQ(s_audio, (std::vector<std::string>{"play 7 3 loop", "seek 50 0", "steer 7 1 1 130 60",
                                                 "steer 7 1 1 130 60"}));
    s_audio.clear();
    Steps(4);  // head 7: past the key
    EXPECT_EQ(s_audio.back(), "stop 50");
    s_audio.clear();
    inst->headDirection = -1;
    Steps(2);  // head 6, then 5: backwards, from the key's end
    EXPECT_EQ(s_audio, (std::vector<std::string>{"play 7 3 loop", "seek 51 0", "steer 7 1 1 130 60",
                                                 "steer 7 1 1 130 60"}));
    s_audio.clear();
    PauseSequenceInstance(inst);
    EXPECT_EQ(s_audio, (std::vector<std::string>{"stop 51"}));
    s_audio.clear();
    SequenceInstance_Free(inst);
    EXPECT_EQ(s_audio, (std::vector<std::string>{"free 7"}));
    g_SequenceAudioHooks = saved;
}

} // namespace

namespace {

// The layer holds, in the order drawn, a sequence whose track instance's
// draw event runs the case, a plain sequence (global.other), a sequence
// whose track instance notes "behind" as it draws, and the room's own
// element. Whatever the event frees, the walk draws each element still on
// the layer once, and nothing of a freed one.
TEST_F(SequencePlayer, ADrawEventRunByASequenceThatFreesElementsLeavesTheRestOfTheLayerDrawn)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Str;
    const std::string own = "push.v builtin.$sequence_instance$\npush.v stacktop.$elementID$\n";
    const struct {
        const char* name;
        std::string code;
        std::vector<std::string> log;
    } cases[] = {
        {"own element destroyed", own + "call.i layer_sequence_destroy 1\npopz.v\n", {"draw", "behind"}},
        {"next element destroyed", Do(Call("layer_sequence_destroy", {"push.v global.$other$\n"})), {"draw", "behind"}},
        {"layer destroyed", Do(Call("layer_destroy", {"push.i 7777\nconv.i.v\n"})), {"draw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder fresh = b;
        std::swap(b, fresh);
        b.DeclareBuiltin("sequence_instance");
        b.AddCode("actor_draw", Do(Call("note", {Str("draw")})) + c.code);
        b.AddEvent(actor, EventType::Draw, kDrawNormal, "actor_draw");
        const int watcher = b.AddObject("obj_watcher");
        b.AddCode("watcher_draw", Do(Call("note", {Str("behind")})));
        b.AddEvent(watcher, EventType::Draw, kDrawNormal, "watcher_draw");
        SequenceDef plain;
        plain.name = "seq_plain";
        plain.length = 60;
        plain.playbackSpeedType = 1;
        plain.playbackSpeed = 1;
        const auto with = [&](const char* name, int object) {
            SequenceDef s = plain;
            s.name = name;
            TrackDef track{"InstanceTrack", "track"};
            KeyDef key;
            key.value = object;
            track.keyframes = {Kf(0, 60, {key})};
            s.tracks = {track};
            return s;
        };
        AddSequences(b, {plain, with("seq_acted", actor), with("seq_watched", watcher)});
        // A sequence made at run time goes in front of the ones made before.
        const auto create = [](int sequence) {
            return "push.i " + std::to_string(sequence) +
                   "\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 7777\nconv.i.v\n"
                   "call.i layer_sequence_create 4\n";
        };
        b.AddCode("rm_code", create(2) + "popz.v\n" + create(0) + "pop.v.v global.$other$\n" + create(1) + "popz.v\n");
        PackageBuilder::RoomDef room("rm", "rm_code");
        room.flags = 0x30000;
        record = Words({0, 7777, 3, 0, 0, 0, 0, 0, 1, 0, 0, kOwn | 48, 1, kOwn | 56, 0, 0, 0, 0, F(1), F(1),
                        0xFFFFFFFFu, F(1), 0, F(0), F(0)});
        room.layerRecords = {record};
        b.AddRoom(room);
        ASSERT_NE(Start(), nullptr);
        s_log.clear();
        Steps(1);
        EXPECT_EQ(s_log, c.log);
        runtest::FreeGame();
        std::swap(b, fresh);
    }
}

} // namespace
