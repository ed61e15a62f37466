// The SEQN and ACRV readers on toolkit-made packages: every track kind with
// its keys, tags, own and embedded curves and sub-tracks; the event
// keyframes' snapping; event methods bound at preparation; and broken
// records that must fail the load with a message naming the chunk.
#include <gtest/gtest.h>

#include <cstring>

#include "Animation/SequenceFixture.h"
#include "Code/Code_Package.h"
#include "support/PackageTestSupport.h"
#include "toolkit/SequenceWriter.h"

namespace {

using namespace toolkit;
using pkgtest::ChunkData;
using pkgtest::Get;
using pkgtest::Put;

// Fixture for loading packages made in memory. A test fills b and calls Load, which builds b into
// bytes and reads them. A test that needs damaged or separately built data writes bytes itself and
// calls LoadBytes, which skips the build.
class SequenceLoad : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        // This code entry and its global init go into b only. A test that uses its own
        // PackageBuilder has to add the same pair itself, as the iteration and nesting tests below
        // do.
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
    }
    // A failed build is reported with the builder's own error text but does not stop the call, so
    // the load still runs on the empty bytes and its result is returned as well.
    bool Load(std::string* log = nullptr)
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        return LoadBytes(log);
    }
    bool LoadBytes(std::string* log = nullptr)
    {
        // The load's output is always captured here and handed on only when the caller passed a
        // log, so null is fine for tests that just need the result.
        std::string out;
        const bool ok = pkgtest::Load(bytes, &out);
        if (log) *log = out;
        return ok;
    }
    PackageBuilder b;
    // The package image the next load reads. It is replaced by each build, and the damage test
    // overwrites it with a patched copy.
    std::vector<uint8_t> bytes;
};

KeyframeDef Kf(float frame, float length, std::vector<KeyDef> keys, bool stretch = false)
{
    KeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.stretch = stretch;
    k.keys = std::move(keys);
    return k;
}

KeyDef Key(int32_t channel, int32_t value)
{
    KeyDef k;
    k.channel = channel;
    k.value = value;
    return k;
}

// A curve with one channel of type 0 and 16 iterations, going from (0, 0) to (1, to). Half way
// along it gives to / 2, which is what the check on the embedded curve relies on.
CurveDef Ramp(const std::string& name, float to)
{
    return CurveDef{name, {CurveChannelDef{"x", 0, 16, {{0, 0}, {1, to}}}}};
}

// One sequence holding a track of every kind.
SequenceDef EveryKind()
{
    // The values here are matched one by one in EveryTrackKindReadsWithItsKeysTagsAndCurves, and
    // the damage test patches the same record by byte offset. A change to the message keyframes or
    // to the fields before them can therefore break both tests.
    SequenceDef s;
    s.name = "seq_all";
    s.loopmode = 2;
    s.playbackSpeed = 15;
    s.playbackSpeedType = 1;
    s.length = 60;
    s.xorigin = -3;
    s.yorigin = 7;
    s.volume = 0.5f;
    KeyDef message;
    message.events = {"hello", "world"};
    // Both frames lie just short of the length of 60 and are written out of order. 59.9999 is
    // close enough to become 60, while 59.9997 stays as it is and must sort first. The length of 4
    // has to come back as 0.
    s.messageKeyframes = {Kf(59.9999f, 4, {message}), Kf(59.9997f, 4, {message})};

    TrackDef graphic{"GraphicTrack", "sprite_track"};
    graphic.keyframes = {Kf(0, 30, {Key(0, 3)})};
    TrackDef position{"RealTrack", "position", 14};
    position.interpolation = 1;
    // Two keys share the keyframe at 0, one for each channel: x is 10 on channel 0 and y is 20 on
    // channel 1. The keyframe at 20 has a key on channel 0 only.
    KeyDef px, py;
    px.channel = 0, px.real = 10;
    py.channel = 1, py.real = 20;
    KeyDef embedded;
    embedded.channel = 0;
    embedded.embeddedCurve = Ramp("", 100);
    position.keyframes = {Kf(0, 10, {px, py}), Kf(20, 10, {embedded})};
    TrackDef colour{"ColourTrack", "blend_multiply", 10};
    KeyDef red;
    red.colour = 0xFF0000FFu;
    red.curveIndex = 0;
    colour.keyframes = {Kf(0, 10, {red})};
    colour.ownCurves = {Ramp("own", 5)};
    graphic.subTracks = {position, colour};
    // Tag word 1 must read back as TagKind::Invisible, and tag word 2, on the group track below,
    // as TagKind::Disable.
    graphic.tagWords = {1};

    TrackDef audio{"AudioTrack", "sound"};
    KeyDef sound = Key(0, 4);
    sound.emitter = 2;
    sound.playbackMode = 1;
    audio.keyframes = {Kf(5, 10, {sound})};
    TrackDef instance{"InstanceTrack", "inst"};
    instance.keyframes = {Kf(0, 60, {Key(0, 6)}), Kf(0, 30, {Key(0, 9)})};  // the second has the same frame
    TrackDef sub{"SequenceTrack", "nested"};
    // The key names sequence 1 although the package holds only sequence 0. The load is still
    // expected to succeed and to keep the index as written.
    sub.keyframes = {Kf(0, 60, {Key(0, 1)})};
    TrackDef text{"StringTrack", "words"};
    KeyDef t;
    t.text = "some words";
    text.keyframes = {Kf(1, 2, {t})};
    TrackDef flag{"BoolTrack", "flag"};
    // 0x100 has a low byte of 0 and so reads as false, although the whole word is not zero. The
    // second key's 1 reads as true.
    flag.keyframes = {Kf(1, 2, {Key(0, 0x100)}), Kf(3, 2, {Key(0, 1)})};  // only the low byte counts
    TrackDef frames{"SpriteFramesTrack", "frames"};
    frames.keyframes = {Kf(0, 1, {Key(0, 2)}, true)};
    TrackDef clip{"ClipMaskTrack", "clip"};
    clip.subTracks = {TrackDef{"ClipMask_Mask", "mask"}, TrackDef{"ClipMask_Subject", "subject"}};
    TrackDef group{"GroupTrack", "group"};
    group.tagWords = {2};
    s.tracks = {graphic, audio, instance, sub, text, flag, frames, clip, group};
    s.eventFunctions = {{3, "scr_step"}, {9, "scr_step"}, {0, ""}};
    KeyDef moment;
    moment.text = "scr_moment";
    // 59.99995 snaps to 60. The keyframe at 10 has no keys but still counts, and it sorts first,
    // so the key with the script is found in keyframe 1.
    s.momentKeyframes = {Kf(59.99995f, 1, {moment}), Kf(10, 1, {})};
    return s;
}

// Takes the place of the method built-in while the sequences are prepared. It expects an undefined
// first argument and the script's index as the second, and answers a struct whose "function"
// member holds that index, so the test can see which script was bound.
void RecordingMethod(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(args[0].Kind(), VALUE_UNDEFINED);
    BRObjectBase* m = valuetest::NewStruct();
    m->AddReal("function", args[1].val, 0);
    result = valuetest::Obj(m);
}

// Gives the first key of a track's keyframe, or null when the track has no store or the index is
// past its end. The cast is unchecked, so T must be the key class that belongs to the track's
// kind.
template <typename T>
T* FirstKey(CSequenceBaseTrack* t, size_t keyframe = 0)
{
    CKeyFrameStore* s = GetTrackKeyframeStore(t);
    return s && keyframe < s->keyframes.size() ? static_cast<T*>(s->keyframes[keyframe]->First()) : nullptr;
}

// Walks one level of the track list through nextSibling and does not go down into sub-tracks, so
// nested levels are compared by passing their firstSubTrack.
std::vector<std::string> TrackNames(CSequenceBaseTrack* first)
{
    std::vector<std::string> names;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) names.push_back(t->name);
    return names;
}

TEST_F(SequenceLoad, EveryTrackKindReadsWithItsKeysTagsAndCurves)
{
    // One code entry serves both scripts, because the test only checks which script index gets
    // bound and never runs them.
    b.AddCode("step", "exit.i\n");
    b.AddScript("scr_step", "step");
    b.AddScript("scr_moment", "step");
    AddSequences(b, {EveryKind()});
    AddCurves(b, {Ramp("curve_a", 1), Ramp("curve_b", 2)});
    ASSERT_TRUE(Load());

    CSequence* s = SequenceData(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SequenceFind("seq_all"), s);
    EXPECT_TRUE(s->fromPackage);
    EXPECT_EQ(s->loopmode, 2);
    EXPECT_EQ(s->playbackSpeed, 15);
    EXPECT_EQ(s->playbackSpeedType, 1);
    EXPECT_EQ(s->xorigin, -3);
    EXPECT_EQ(s->yorigin, 7);
    EXPECT_EQ(s->volume, 0.5f);
    // Event keyframes snap to the end within float noise, and last no time.
    ASSERT_EQ(s->messageStore->GetKeyCount(), 2);
    // The store is ordered by frame, not by record order: the keyframe written second is now
    // first, and the one snapped to 60 comes after it.
    EXPECT_EQ(s->messageStore->keyframes[0]->frame, 59.9997f);
    EXPECT_EQ(s->messageStore->keyframes[1]->frame, 60);
    EXPECT_EQ(s->messageStore->keyframes[1]->length, 0);
    auto* message = static_cast<CMessageEventKey*>(s->messageStore->keyframes[0]->First());
    EXPECT_EQ(message->events, (std::vector<std::string>{"hello", "world"}));
    ASSERT_EQ(s->momentStore->GetKeyCount(), 2);
    EXPECT_EQ(s->momentStore->keyframes[1]->frame, 60);

    // Tracks in reverse record order, sub-tracks too.
    EXPECT_EQ(TrackNames(s->tracks), (std::vector<std::string>{"group", "clip", "frames", "flag", "words", "nested",
                                                               "inst", "sound", "sprite_track"}));
    // From here the test steps along nextSibling, so the checks run from the last track in the
    // record to the first. A track added to EveryKind has to be given its place in this chain too.
    CSequenceBaseTrack* group = s->tracks;
    EXPECT_EQ(group->type, TrackType::Group);
    EXPECT_TRUE(group->HasTag(TagKind::Disable));
    CSequenceBaseTrack* clip = group->nextSibling;
    EXPECT_EQ(clip->type, TrackType::ClipMask);
    EXPECT_EQ(TrackNames(clip->firstSubTrack), (std::vector<std::string>{"subject", "mask"}));
    EXPECT_EQ(clip->firstSubTrack->type, TrackType::ClipMaskSubject);
    CSequenceBaseTrack* frames = clip->nextSibling;
    EXPECT_EQ(FirstKey<CSpriteFramesTrackKey>(frames)->imageIndex, 2);
    EXPECT_TRUE(GetTrackKeyframeStore(frames)->keyframes[0]->stretch);
    CSequenceBaseTrack* flag = frames->nextSibling;
    EXPECT_FALSE(FirstKey<CBoolTrackKey>(flag, 0)->value);
    EXPECT_TRUE(FirstKey<CBoolTrackKey>(flag, 1)->value);
    CSequenceBaseTrack* words = flag->nextSibling;
    EXPECT_EQ(FirstKey<CStringTrackKey>(words)->value, "some words");
    CSequenceBaseTrack* nested = words->nextSibling;
    EXPECT_EQ(FirstKey<CSequenceTrackKey>(nested)->sequence, 1);
    CSequenceBaseTrack* inst = nested->nextSibling;
    ASSERT_EQ(GetTrackKeyframeCount(inst), 1);  // the keyframe at a taken frame is dropped
    EXPECT_EQ(FirstKey<CInstanceTrackKey>(inst)->objectIndex, 6);
    CSequenceBaseTrack* sound = inst->nextSibling;
    const auto* a = FirstKey<CAudioTrackKey>(sound);
    EXPECT_EQ(a->soundIndex, 4);
    EXPECT_EQ(a->emitterIndex, 2);
    EXPECT_EQ(a->playbackMode, 1);
    CSequenceBaseTrack* graphic = sound->nextSibling;
    EXPECT_EQ(FirstKey<CGraphicTrackKey>(graphic)->spriteIndex, 3);
    EXPECT_TRUE(graphic->HasTag(TagKind::Invisible));
    EXPECT_EQ(TrackNames(graphic->firstSubTrack), (std::vector<std::string>{"blend_multiply", "position"}));
    auto* colour = static_cast<CSequenceParameterTrack*>(graphic->firstSubTrack);
    EXPECT_EQ(colour->parentTrack, graphic);
    EXPECT_EQ(colour->subType, 10);
    ASSERT_EQ(colour->curves.size(), 1u);
    // The own curve took the first slot of the curve table; ACRV's records follow.
    EXPECT_EQ(colour->curves[0]->index, 0);
    EXPECT_EQ(AnimCurveFindIndex("curve_a"), 1);
    EXPECT_TRUE(AnimCurveData(1)->fromPackage);
    EXPECT_EQ(AnimCurveData(2)->name, "curve_b");

    auto* position = static_cast<CSequenceParameterTrack*>(colour->nextSibling);
    EXPECT_EQ(position->interpolation, 1);
    float v = 0;
    // Frame 5 lies in the first keyframe, which covers frames 0 to 10, so channel 1 gives the y
    // key's 20.
    ASSERT_TRUE(position->Evaluate(1, &v, 5, s->length));
    EXPECT_EQ(v, 20);
    // The embedded curve (0 to 100) spans the second keyframe, frames 20 to 30.
    ASSERT_TRUE(position->Evaluate(0, &v, 25, s->length));
    // Frame 25 is (25 - 20) / 10 = 0.5 of the way through the keyframe, and the ramp from 0 to 100
    // gives 50 there.
    EXPECT_FLOAT_EQ(v, 50);
    // An embedded curve belongs to its key and takes no slot in the curve table, hence the index
    // of -1. That is why curve_a follows directly after the track's own curve, at 1.
    EXPECT_EQ(FirstKey<CRealTrackKey>(position, 1)->embeddedCurve->index, -1);

    // Preparation binds the step event and the moment's script as methods.
    // The package tests' script table is a stand-in, so the method built-in
    // is one too: it answers a struct that records the function it was given.
    const char* name;
    BuiltinFunction method;
    int32_t argc;
    GetBuiltinFunction(FindBuiltinIndex("method"), &name, &method, &argc);
    ReplaceBuiltin("method", RecordingMethod);
    // The result is kept in a variable so that the real built-in is back before the assertion. A
    // failing ASSERT leaves the test at once and would otherwise leave the replacement in the
    // table for later tests.
    const bool prepared = Sequence_Prepare();
    ReplaceBuiltin("method", method);
    ASSERT_TRUE(prepared);
    RValue* step = FindVarRefByName(s, "event_step");
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(step->Kind(), VALUE_OBJECT);
    int32_t stepScript;
    ASSERT_TRUE(FindFunctionIndex("scr_step", &stepScript));
    // The struct made by RecordingMethod carries the index it was given, which must be that of
    // scr_step. An event without a bound method, such as event_create, holds a real instead of an
    // object.
    EXPECT_EQ(FindVarRefByName(step->pObj, "function")->val, stepScript);
    EXPECT_EQ(FindVarRefByName(s, "event_create")->Kind(), VALUE_REAL);
    // Keyframe 0 is the empty one at frame 10, so the key to look at is in keyframe 1. Once
    // prepared, it holds the method in its event variable and hasEventName is false.
    auto* moment = static_cast<CMomentEventKey*>(s->momentStore->keyframes[1]->First());
    EXPECT_EQ(FindVarRefByName(moment, "event")->Kind(), VALUE_OBJECT);
    EXPECT_FALSE(moment->hasEventName);
}

// A curve point's six fields each land in their own member, in the curve
// chunk's records and in a curve embedded in a sequence's key alike.
TEST_F(SequenceLoad, CurvePointsKeepTheirPositionValueAndFourHandleFieldsApart)
{
    // All twelve numbers differ, so a field read into the wrong member, or from the other point,
    // shows up as a mismatch.
    const CurveChannelDef bezier{
        "x", 2, 16, {{0.25f, 1.5f, -2.5f, 3.5f, 4.5f, -5.5f}, {1, 6.5f, -7.5f, 8.5f, 9.5f, -10.5f}}};
    SequenceDef s;
    s.name = "seq_handles";
    s.length = 10;
    TrackDef track{"RealTrack", "position", 14};
    KeyDef key;
    key.channel = 0;
    key.embeddedCurve = CurveDef{"", {bezier}};
    track.keyframes = {Kf(0, 10, {key})};
    s.tracks = {track};
    AddSequences(b, {s});
    AddCurves(b, {CurveDef{"curve_handles", {bezier}}});
    ASSERT_TRUE(Load());

    const CAnimCurve* own = AnimCurveData(AnimCurveFindIndex("curve_handles"));
    ASSERT_NE(own, nullptr);
    const CAnimCurve* embedded = FirstKey<CRealTrackKey>(SequenceData(0)->tracks)->embeddedCurve;
    ASSERT_NE(embedded, nullptr);
    for (const CAnimCurve* curve : {own, embedded}) {
        ASSERT_EQ(curve->channels.size(), 1u);
        const auto& points = curve->channels[0]->points;
        ASSERT_EQ(points.size(), 2u);
        const float want[2][6] = {{0.25f, 1.5f, -2.5f, 3.5f, 4.5f, -5.5f}, {1, 6.5f, -7.5f, 8.5f, 9.5f, -10.5f}};
        for (size_t p = 0; p < 2; ++p) {
            const CCurvePoint& got = *points[p];
            // The members are listed in the order in which the point's values are written above,
            // so index f means the same field in both arrays.
            const float fields[6] = {got.posx, got.value, got.inHandleX, got.inHandleY, got.outHandleX, got.outHandleY};
            for (int f = 0; f < 6; ++f) EXPECT_EQ(fields[f], want[p][f]) << "point " << p << " field " << f;
        }
    }
}

TEST_F(SequenceLoad, LinkedTracksPutTheirKeysInTheTargetsStore)
{
    // Track ids count from where earlier tests left them: the first track
    // read gets the next id.
    const int32_t first = NewSequenceTrack(TrackType::Group)->trackId + 1;
    SequenceDef s;
    s.name = "seq_link";
    TrackDef target{"GraphicTrack", "target"};
    target.keyframes = {Kf(0, 5, {Key(0, 1)})};
    TrackDef linked{"GraphicTrack", "linked"};
    // The second tag word is the id of the track to link to. Ids are given in record order, so
    // target is first, linked is first + 1 and ring is first + 2.
    linked.tagWords = {0, first};
    linked.keyframes = {Kf(10, 5, {Key(0, 2)})};
    TrackDef ring{"GraphicTrack", "ring"};
    ring.tagWords = {0, first + 2};  // links to itself
    ring.keyframes = {Kf(0, 5, {Key(0, 3)})};
    s.tracks = {target, linked, ring};
    AddSequences(b, {s});
    ASSERT_TRUE(Load());
    // The list is in reverse record order, so ring comes first and target last.
    CSequenceBaseTrack* r = SequenceData(0)->tracks;
    CSequenceBaseTrack* l = r->nextSibling;
    CSequenceBaseTrack* t = l->nextSibling;
    ASSERT_EQ(t->trackId, first);
    // The target's own store holds its key at frame 0 and the linked track's key at frame 10. The
    // linked track's own store stays empty, yet its count is 2 because GetTrackKeyframeCount
    // follows the link. For ring, following the link must come to an end and find its single
    // keyframe.
    EXPECT_EQ(t->keyframeStore()->GetKeyCount(), 2);
    EXPECT_EQ(l->keyframeStore()->GetKeyCount(), 0);
    EXPECT_EQ(GetTrackKeyframeCount(l), 2);
    EXPECT_EQ(GetTrackKeyframeCount(r), 1);
}

// Damage done to a loaded-good package, and the text the failed load must print.
struct Damage {
    const char* what;
    // Patches the package in place. seqn and acrv are the positions of the two chunks' data, found
    // before anything is changed.
    std::function<void(std::vector<uint8_t>&, size_t seqn, size_t acrv)> apply;
    const char* message;
};

TEST_F(SequenceLoad, BrokenRecordsFailTheLoadWithAMessage)
{
    SequenceDef s = EveryKind();
    AddSequences(b, {s});
    AddCurves(b, {Ramp("curve_a", 1)});
    bytes = b.Build();
    ASSERT_FALSE(bytes.empty()) << b.error();
    const std::vector<uint8_t> good = bytes;
    // The undamaged package has to load first, otherwise the failures below would prove nothing
    // about the damage.
    ASSERT_TRUE(LoadBytes());
    Sequence_FreeAll();
    RunnerFreeGameData();

    // In both chunks the record count is at 4 and the position of the first record, counted from
    // the start of the package, at 8. In the sequence record the message keyframe count is at 32
    // and the first key's event count at 36 + 20 + 4 = 60, where 0xFFFFFFFF reads as -1. The curve
    // record has its channel count at 8.
    const Damage cases[] = {
        {"sequence count", [](auto& p, size_t q, size_t) { Put(p, q + 4, 0x40000000u); }, "SEQN"},
        {"record offset", [](auto& p, size_t q, size_t) { Put(p, q + 8, static_cast<uint32_t>(p.size() + 16)); },
         "SEQN"},
        {"message keyframe count",
         [](auto& p, size_t q, size_t) { Put(p, Get(p, q + 8) + 32, 0x7FFFFFF0u); }, "message keyframe"},
        {"negative event count",
         [](auto& p, size_t q, size_t) { Put(p, Get(p, q + 8) + 36 + 20 + 4, 0xFFFFFFFFu); }, "negative"},
        {"name offset", [](auto& p, size_t q, size_t) { Put(p, Get(p, q + 8), 0xFFFFFFF0u); }, "SEQN"},
        {"curve count", [](auto& p, size_t, size_t c) { Put(p, c + 4, 0x40000000u); }, "ACRV"},
        {"curve channel count", [](auto& p, size_t, size_t c) { Put(p, Get(p, c + 8) + 8, 0x01000000u); },
         "curve channel"},
    };
    for (const Damage& d : cases) {
        // Each case starts from the good bytes, so damage does not add up from one case to the
        // next.
        bytes = good;
        d.apply(bytes, ChunkData(bytes, "SEQN"), ChunkData(bytes, "ACRV"));
        std::string log;
        EXPECT_FALSE(LoadBytes(&log)) << d.what;
        EXPECT_NE(log.find(d.message), std::string::npos) << d.what << ": " << log;
        // A failed load may already have made sequences, curves or other game data, so the tables
        // are emptied before the next case loads.
        Sequence_FreeAll();
        RunnerFreeGameData();
    }
}

TEST_F(SequenceLoad, CurveIterationsPastTheCapAreLoadErrorsNamingTheChunk)
{
    // Iterations size a channel's sample cache: 1024 a segment at most, in
    // the curve table's records and in the curves that sequences hold.
    struct Case {
        const char* where;
        int32_t iterations;
        const char* chunk;  // the chunk the load error names; null: it loads
    };
    // 1024 and 1025 sit on either side of the cap for each of the three places a curve can be
    // stored. 2147483647 is the largest int32 value, where a size worked out before the check
    // could overflow.
    const Case cases[] = {
        {"curve", 1024, nullptr},         {"curve", 1025, "chunk ACRV"},
        {"curve", 2147483647, "chunk ACRV"}, {"own", 1024, nullptr},
        {"own", 1025, "chunk SEQN"},      {"embedded", 1024, nullptr},
        {"embedded", 1025, "chunk SEQN"}, {"embedded", 2147483647, "chunk SEQN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " " + std::to_string(c.iterations));
        // A new builder for each case keeps the package down to the one curve under test, since b
        // would collect the curves of all the cases.
        PackageBuilder p;
        p.AddCode("main", "exit.i\n");
        p.AddGlobalInit("main");
        CurveDef curve{"c", {CurveChannelDef{"x", 2, c.iterations, {{0, 0}, {1, 1}}}}};
        if (std::string(c.where) == "curve") {
            AddCurves(p, {curve});
        } else {
            SequenceDef s;
            TrackDef t{"RealTrack", "position"};
            KeyDef k;
            if (std::string(c.where) == "own") {
                // Both remaining places are inside the sequence record: the track's own curve
                // list, with the key pointing at entry 0, or the key itself. An error there must
                // name SEQN, although the fault is in a curve.
                t.ownCurves = {curve};
                k.curveIndex = 0;
            } else {
                k.embeddedCurve = curve;
            }
            t.keyframes = {Kf(0, 10, {k})};
            s.tracks = {t};
            AddSequences(p, {s});
        }
        bytes = p.Build();
        ASSERT_FALSE(bytes.empty()) << p.error();
        std::string log;
        // A null chunk marks a case that must load, so the expected result is simply whether chunk
        // is null.
        EXPECT_EQ(LoadBytes(&log), c.chunk == nullptr) << log;
        if (c.chunk) {
            EXPECT_NE(log.find(c.chunk), std::string::npos) << log;
            // The message has to quote the count as it stands in the package, not a value already
            // clamped to the cap.
            EXPECT_NE(log.find("asks for " + std::to_string(c.iterations) + " iterations"), std::string::npos) << log;
        }
        Sequence_FreeAll();
        RunnerFreeGameData();
    }
}

TEST_F(SequenceLoad, UnknownTrackKindsAndDeepNestingAreRefused)
{
    for (const bool deep : {false, true}) {
        PackageBuilder p;
        p.AddCode("main", "exit.i\n");
        p.AddGlobalInit("main");
        SequenceDef s;
        TrackDef t{"GroupTrack", "level"};
        if (deep) {
            // Each pass wraps the track built so far in another group, so 40 passes around the
            // first one make 41 levels.
            for (int i = 0; i < 40; ++i) {
                TrackDef outer{"GroupTrack", "level"};
                outer.subTracks = {t};
                t = outer;
            }
        } else {
            // Only the kind is changed, so the unknown name is the one thing that can make this
            // otherwise plain track fail.
            t.kind = "SomethingTrack";
        }
        s.tracks = {t};
        AddSequences(p, {s});
        bytes = p.Build();
        std::string log;
        EXPECT_FALSE(LoadBytes(&log));
        EXPECT_NE(log.find(deep ? "nest deeper" : "is not a known track kind"), std::string::npos) << log;
        Sequence_FreeAll();
        RunnerFreeGameData();
    }
}

} // namespace
