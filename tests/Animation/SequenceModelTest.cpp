// The sequence object model through its C++ interface: change stamps, curve
// channels (linear, Catmull-Rom, Bezier against values computed apart),
// keyframe stores and their searches, parameter tracks' caches, link tags,
// the head arithmetic of the player, and the collector's view of the graph.
#include <gtest/gtest.h>

#include <cmath>

#include "Animation/SequenceFixture.h"
#include "Animation/Sequence_TrackPath.h"
#include "support/ScratchArea.h"

namespace {

using seqtest::NewChannel;

class SequenceModel : public seqtest::SequenceTest {};

TEST_F(SequenceModel, ChangedSinceRebuildsOncePerCounterValueAndSeesLaterTouches)
{
    struct Counting : CSequenceBaseClass {
        Counting() { m_objectKind = OBJECT_KIND_EVAL_NODE; }
        int rebuilds = 0;
        void Rebuild() override { ++rebuilds; }
    };
    auto* o = new Counting();
    const int32_t s = o->modifiedStamp;
    EXPECT_FALSE(o->ChangedSince(s));
    EXPECT_FALSE(o->ChangedSince(s));
    EXPECT_EQ(o->rebuilds, 1);
    o->Touch();
    EXPECT_TRUE(o->ChangedSince(s));
    EXPECT_EQ(o->rebuilds, 2);

    // Consecutive tracks get consecutive ids that the table finds.
    CSequenceBaseTrack* a = NewSequenceTrack(TrackType::Group);
    CSequenceBaseTrack* b = NewSequenceTrack(TrackType::Real);
    EXPECT_EQ(b->trackId, a->trackId + 1);
    EXPECT_EQ(FindTrackById(b->trackId), b);
    EXPECT_EQ(a->keyframeStore(), nullptr);
    EXPECT_EQ(GetTrackKeyframeCount(a), 0);
}

TEST_F(SequenceModel, LinearChannelsInterpolateAndClampThePosition)
{
    CAnimCurveChannel* ch = NewChannel(0, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(ChannelEvaluate(ch, 0.5f), 5);
    EXPECT_FLOAT_EQ(ChannelEvaluate(ch, -3), 0);
    EXPECT_FLOAT_EQ(ChannelEvaluate(ch, 7), 10);
    // Two samples at one x: the first one's value.
    CAnimCurveChannel* step = NewChannel(0, {{0, 0}, {1, 5}, {1, 9}});
    EXPECT_FLOAT_EQ(ChannelEvaluate(step, 1), 5);

    // A point's new value is seen through its stamp, without emptying the cache.
    ch->points[1]->value = 20;
    ch->points[1]->Touch();
    EXPECT_FLOAT_EQ(ChannelEvaluate(ch, 0.5f), 10);
}

TEST_F(SequenceModel, CatmullRomSamplesMatchTheCentripetalSpline)
{
    CAnimCurveChannel* ch = NewChannel(1, {{0, 0}, {0.5f, 1}, {1, 0.25f}});
    ChannelEvaluate(ch, 0);
    // (3 - 1) x 16 samples and the last point; expected values from a
    // separate double-precision implementation (rounded to float as stored).
    ASSERT_EQ(ch->cache.size(), 33u);
    for (size_t i = 1; i < ch->cache.size(); ++i) EXPECT_GE(ch->cache[i].x, ch->cache[i - 1].x) << i;
    EXPECT_EQ(ch->cache.back().x, 1.0f);
    EXPECT_EQ(ch->cache.back().y, 0.25f);
    struct Sample {
        size_t i;
        double x, y;
    };
    for (const Sample& s : {Sample{1, 0.00604759668931365, 0.015855884179472923},
                            Sample{5, 0.08676727861166, 0.2424805462360382},
                            Sample{8, 0.18915560841560364, 0.5066760778427124}, Sample{16, 0.5, 1.0},
                            Sample{20, 0.6428077816963196, 0.8903286457061768},
                            Sample{27, 0.9089435338973999, 0.43649545311927795}}) {
        EXPECT_NEAR(ch->cache[s.i].x, s.x, 1e-6) << s.i;
        EXPECT_NEAR(ch->cache[s.i].y, s.y, 1e-6) << s.i;
    }
    EXPECT_NEAR(ChannelEvaluate(ch, 0.3f), 0.7514144638791498, 1e-6);
    EXPECT_NEAR(ChannelEvaluate(ch, 0.8f), 0.643817520021199, 1e-6);
}

// De Casteljau's construction: another road to the cubic Bezier point.
std::pair<double, double> DeCasteljau(std::vector<std::pair<double, double>> p, double u)
{
    for (size_t level = p.size() - 1; level > 0; --level) {
        for (size_t i = 0; i < level; ++i) {
            p[i] = {p[i].first + u * (p[i + 1].first - p[i].first), p[i].second + u * (p[i + 1].second - p[i].second)};
        }
    }
    return p[0];
}

TEST_F(SequenceModel, BezierSamplesFollowTheHandles)
{
    CAnimCurveChannel* ch = NewChannel(2, {{0, 0}, {1, 1}}, 4);
    ch->points[0]->outHandleX = 0.4f;
    ch->points[0]->outHandleY = 0.8f;
    ch->points[1]->inHandleX = -0.3f;
    ch->points[1]->inHandleY = 0.1f;
    ch->Invalidate();
    ChannelEvaluate(ch, 0);
    ASSERT_EQ(ch->cache.size(), 9u);  // 2 x iterations per segment and the last point
    for (size_t j = 0; j < 8; ++j) {
        const auto [x, y] = DeCasteljau({{0, 0}, {0.4, 0.8}, {0.7, 1.1}, {1, 1}}, j / 8.0);
        EXPECT_NEAR(ch->cache[j].x, x, 1e-6) << j;
        EXPECT_NEAR(ch->cache[j].y, y, 1e-6) << j;
    }
    // Zero handles give a straight segment.
    CAnimCurveChannel* line = NewChannel(2, {{0, 0}, {1, 4}}, 3);
    EXPECT_NEAR(ChannelEvaluate(line, 0.25f), 1, 1e-6);
}

TEST_F(SequenceModel, IterationsSetPastTheCapBuildTheCappedCache)
{
    // A script may set any count: the cache is built with 1024 samples a
    // segment at most (two per iteration for Bezier), never more.
    struct Case {
        int32_t type, iterations;
        size_t samples;
    };
    for (const Case& c : {Case{1, 1024, 1025}, Case{1, 1025, 1025}, Case{1, 2147483647, 1025}, Case{2, 1024, 2049},
                          Case{2, 1025, 2049}, Case{2, 2147483647, 2049}}) {
        CAnimCurveChannel* ch = NewChannel(c.type, {{0, 0}, {1, 1}}, c.iterations);
        EXPECT_NEAR(ChannelEvaluate(ch, 0.5f), 0.5f, 1e-3) << c.type << " " << c.iterations;
        EXPECT_EQ(ch->cache.size(), c.samples) << c.type << " " << c.iterations;
    }
}

TEST_F(SequenceModel, SplinesOfOnePointLogAndEvaluateWithoutReadingOutside)
{
    LogCapture log;
    CAnimCurveChannel* cr = NewChannel(1, {{0.5f, 3}});
    EXPECT_EQ(ChannelEvaluate(cr, 0.5f), 0);
    EXPECT_TRUE(cr->cache.empty());
    CAnimCurveChannel* bz = NewChannel(2, {{0.5f, 3}});
    EXPECT_EQ(ChannelEvaluate(bz, 0.5f), 0);
    CAnimCurveChannel* one = NewChannel(0, {{0.5f, 3}});
    EXPECT_EQ(ChannelEvaluate(one, 0.9f), 3);
    EXPECT_EQ(ChannelEvaluate(NewChannel(0, {}), 0.9f), 0);
    EXPECT_NE(log.Text().find("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n"),
              std::string::npos);
    EXPECT_NE(log.Text().find("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n"),
              std::string::npos);
}

// A store of the type with keyframes (frame, length, stretch).
CKeyFrameStore* Store(KeyType type, const std::vector<std::tuple<float, float, bool>>& frames)
{
    auto* s = new CKeyFrameStore(type);
    for (const auto& [f, l, st] : frames) EXPECT_TRUE(s->AddKeyframe(st, false, {NewTrackKey(type)}, f, l));
    return s;
}

TEST_F(SequenceModel, StoresKeepFrameOrderAndFindTheKeyframeUnderTheHead)
{
    CKeyFrameStore* s = Store(KeyType::Boolean, {{10, 5, false}, {0, 20, false}});
    EXPECT_EQ(s->keyframes[0]->frame, 0);
    EXPECT_FALSE(s->AddKeyframe(false, false, {}, 10, 3));
    EXPECT_EQ(s->GetKeyCount(), 2);
    int32_t next;
    EXPECT_EQ(s->FindKeyframeAtTime(12, &next), 1);  // the probe meets frame 10 first
    EXPECT_EQ(next, -1);
    EXPECT_EQ(s->FindKeyframeAtTime(3, &next), 0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(s->FindKeyframeAtTime(25), -1);

    CKeyFrameStore* st = Store(KeyType::Boolean, {{0, 1, true}, {10, 1, false}, {20, 1, true}});
    EXPECT_EQ(st->FindKeyframeAtTime(9.9f), 0);
    EXPECT_EQ(st->FindKeyframeAtTime(10.5f), 1);
    EXPECT_EQ(st->FindKeyframeAtTime(11.5f), -1);
    EXPECT_EQ(st->FindKeyframeAtTime(500), 2);
    // The evaluators' form also finds a last keyframe ending at the length.
    CKeyFrameStore* end = Store(KeyType::Boolean, {{0, 10, false}});
    EXPECT_EQ(end->FindKeyframeAtTime(10), -1);
    EXPECT_EQ(end->FindKeyframeAtTime(10, nullptr, true, 10), 0);
    EXPECT_EQ((new CKeyFrameStore(KeyType::Real))->FindKeyframeAtTime(0), -1);
}

TEST_F(SequenceModel, CrossedKeysFollowTheLoopModes)
{
    CKeyFrameStore* k = Store(KeyType::Message, {{0, 0, false}, {1, 0, false}, {5, 0, false}, {9, 0, false}});
    struct Case {
        const char* what;
        int32_t mode;
        float rate, from, to, dir;
        bool force;
        int32_t f0, l0, f1, l1;
    };
    const Case cases[] = {
        {"once forward", 0, 1, 0, 5, 1, false, 0, 1, -1, -1},
        {"once forward reaching the end", 0, 1, 5, 10, 1, false, 2, 3, -1, -1},
        {"once backward", 0, 1, 6, 0, -1, false, 2, 0, -1, -1},
        {"loop wraps from 9 to 1", 1, 1, 9, 1, 1, false, 3, 3, 0, 0},
        {"loop backward wraps", 1, 1, 1, 8, -1, false, 1, 0, 3, 3},
        {"ping-pong still head is a bounce", 2, 1, 4, 4, 1, false, 1, 1, 0, 1},
        {"ping-pong plain move", 2, 1, 2, 6, 1, false, 2, 2, -1, -1},
        {"unknown mode", 7, 1, 0, 9, 1, false, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        CrossedKeys out;
        const bool any = k->GetCrossedKeys(c.mode, out, true, c.force, c.rate, 10, c.from, c.to, c.dir);
        EXPECT_EQ(any, c.f0 >= 0 || c.f1 >= 0) << c.what;
        EXPECT_EQ(out.first[0], c.f0) << c.what;
        EXPECT_EQ(out.last[0], c.l0) << c.what;
        EXPECT_EQ(out.first[1], c.f1) << c.what;
        EXPECT_EQ(out.last[1], c.l1) << c.what;
    }
    CrossedKeys none;
    EXPECT_FALSE((new CKeyFrameStore(KeyType::Message))->GetCrossedKeys(1, none, true, true, 1, 10, 9, 1, 1));
    // A zero-length keyframe at 0 is met moving backward onto it only when inclusive.
    CKeyFrameStore* z = Store(KeyType::Message, {{0, 0, false}});
    EXPECT_TRUE(z->GetCrossedKeys(0, none, true, false, 1, 10, 5, 0, -1));
    EXPECT_FALSE(z->GetCrossedKeys(0, none, false, false, 1, 10, 5, 0, -1));
}

// A real track with plain keys (frame, length, value) or curve keys.
CSequenceParameterTrack* RealTrack(int32_t interpolation,
                                   const std::vector<std::tuple<float, float, float, bool>>& keys)
{
    auto* t = static_cast<CSequenceParameterTrack*>(NewSequenceTrack(TrackType::Real));
    t->interpolation = interpolation;
    for (const auto& [frame, length, value, stretch] : keys) {
        auto* key = new CRealTrackKey();
        key->channel = 0;
        key->value = value;
        t->keyframeStore()->AddKeyframe(stretch, false, {key}, frame, length);
    }
    return t;
}

float At(CSequenceParameterTrack* t, float head, int32_t channel = 0)
{
    float v = -999;
    EXPECT_TRUE(t->Evaluate(channel, &v, head, 100));
    return v;
}

TEST_F(SequenceModel, RealTracksHoldPlainKeysAndRampBetweenThem)
{
    CSequenceParameterTrack* flat = RealTrack(0, {{10, 5, 3, false}});
    for (float h : {0.0f, 12.0f, 40.0f}) EXPECT_EQ(At(flat, h), 3);
    ASSERT_EQ(flat->points[0].size(), 2u);
    EXPECT_EQ(flat->points[0][1].time, 15);

    CSequenceParameterTrack* ramp = RealTrack(1, {{0, 1, 0, false}, {10, 1, 10, false}});
    EXPECT_EQ(ramp->points.size(), 0u);
    EXPECT_FLOAT_EQ(At(ramp, 5), 5);
    EXPECT_EQ(ramp->points[0].size(), 2u);

    CSequenceParameterTrack* stretched = RealTrack(0, {{0, 1, 2, true}, {10, 1, 7, false}});
    EXPECT_EQ(At(stretched, 9.5f), 2);
    EXPECT_EQ(At(stretched, 10), 7);

    // A key changed and touched is seen at the next evaluation.
    auto* key = static_cast<CRealTrackKey*>(flat->keyframeStore()->keyframes[0]->First());
    key->value = 8;
    key->Touch();
    EXPECT_EQ(At(flat, 12), 8);

    // Disabled tracks and empty stores answer false.
    flat->AddTag(TrackTag{TagKind::Disable});
    float v = 0;
    EXPECT_FALSE(flat->Evaluate(0, &v, 1, 100));
    EXPECT_FALSE(RealTrack(0, {})->Evaluate(0, &v, 1, 100));
}

TEST_F(SequenceModel, CurveKeysLayTheCurveOverTheKeyframeSpan)
{
    CAnimCurve* curve = AnimCurve_New();
    curve->SetChannels({NewChannel(0, {{0, 0}, {1, 10}})});
    CSequenceParameterTrack* t = RealTrack(1, {});
    auto* key = new CRealTrackKey();
    key->channel = 0;
    key->curveIndex = curve->index;
    t->keyframeStore()->AddKeyframe(false, false, {key}, 40, 20);
    EXPECT_FLOAT_EQ(At(t, 50), 5);
    EXPECT_FLOAT_EQ(At(t, 60), 10);
    // Channel 1 has no key of its own: the curve key of channel 0 lends its
    // curve (the curve's last channel).
    EXPECT_FLOAT_EQ(At(t, 45, 1), 2.5f);

    // A curve index beyond the table is logged and skipped, not read.
    LogCapture log;
    auto* lost = new CRealTrackKey();
    lost->channel = 0;
    lost->curveIndex = 999;
    CSequenceParameterTrack* broken = RealTrack(0, {{0, 5, 1, false}});
    broken->keyframeStore()->AddKeyframe(false, false, {lost}, 10, 5);
    EXPECT_EQ(At(broken, 2), 1);
    EXPECT_NE(log.Text().find("Could not find anim curve.\n"), std::string::npos);
}

TEST_F(SequenceModel, ColourTracksPackChannelsAndClampOvershoot)
{
    auto* t = static_cast<CSequenceParameterTrack*>(NewSequenceTrack(TrackType::Colour));
    auto* key = new CColorTrackKey();
    key->channel = 0;
    key->color = 0x80FF4020u;  // alpha 0x80, blue 0xFF, green 0x40, red 0x20
    t->keyframeStore()->AddKeyframe(false, false, {key}, 0, 10);
    uint32_t c = 0;
    ASSERT_TRUE(t->EvaluateColour(&c, 5, 10));
    EXPECT_EQ(c, 0x80FF4020u);

    // A curve that dips below 0 and rises above 255 is clamped per channel.
    CAnimCurve* curve = AnimCurve_New();
    curve->SetChannels({NewChannel(0, {{0, -25.5f}, {1, -25.5f}}), NewChannel(0, {{0, 300}, {1, 300}})});
    auto* curved = new CColorTrackKey();
    curved->channel = 0;
    curved->curveIndex = curve->index;
    auto* u = static_cast<CSequenceParameterTrack*>(NewSequenceTrack(TrackType::Colour));
    u->keyframeStore()->AddKeyframe(false, false, {curved}, 0, 10);
    ASSERT_TRUE(u->EvaluateColour(&c, 5, 10));
    EXPECT_EQ(c, 0x00FFFFFFu);  // alpha from channel 0 (clamped to 0), the others from the last channel
}

TEST_F(SequenceModel, ImageSpeedIntegratesOverTheCache)
{
    CSequenceParameterTrack* one = RealTrack(0, {{0, 0, 2, false}});
    float v = 0;
    At(one, 0);
    ASSERT_TRUE(one->IntegrateChannel(0, &v, 3, 7));
    EXPECT_EQ(v, 8);
    CSequenceParameterTrack* hold = RealTrack(0, {{0, 1, 1, false}, {10, 1, 1, false}});
    At(hold, 0);
    ASSERT_TRUE(hold->IntegrateChannel(0, &v, 2, 12));
    EXPECT_EQ(v, 10);
    CSequenceParameterTrack* ramp = RealTrack(1, {{0, 1, 0, false}, {10, 1, 10, false}});
    At(ramp, 0);
    ASSERT_TRUE(ramp->IntegrateChannel(0, &v, 0, 10));
    EXPECT_FLOAT_EQ(v, 50);
}

TEST_F(SequenceModel, LinkTagsReachTheFinalTrackAndRingsEnd)
{
    CSequenceBaseTrack* target = NewSequenceTrack(TrackType::Graphic);
    target->keyframeStore()->AddKeyframe(false, false, {}, 0, 1);
    CSequenceBaseTrack* middle = NewSequenceTrack(TrackType::Graphic);
    middle->AddTag({TagKind::Link, target->trackId});
    CSequenceBaseTrack* first = NewSequenceTrack(TrackType::Graphic);
    first->AddTag({TagKind::Link, middle->trackId});
    EXPECT_EQ(GetFinalTrack(first), target);
    EXPECT_EQ(GetTrackKeyframeCount(first), 1);
    // A link to an id no track has resolves to nothing.
    CSequenceBaseTrack* dangling = NewSequenceTrack(TrackType::Graphic);
    dangling->AddTag({TagKind::Link, 123456});
    EXPECT_EQ(GetFinalTrack(dangling), dangling);

    CSequenceBaseTrack* a = NewSequenceTrack(TrackType::Graphic);
    CSequenceBaseTrack* b = NewSequenceTrack(TrackType::Graphic);
    a->AddTag({TagKind::Link, b->trackId});
    b->AddTag({TagKind::Link, a->trackId});
    EXPECT_EQ(GetFinalTrack(a), a);  // a ring keeps the track's own keys
    EXPECT_EQ(GetTrackKeyframeStore(b), b->keyframeStore());
}

TEST_F(SequenceModel, HeadsAdvanceByGameSpeedAndWrapByLoopMode)
{
    CSequence& s = *new CSequence();
    s.playbackSpeed = 30;
    EXPECT_FLOAT_EQ(SequenceStepFrames(s, 60), 0.5f);
    EXPECT_EQ(SequenceStepFrames(s, 0), 0);
    s.playbackSpeedType = 1;
    EXPECT_FLOAT_EQ(SequenceStepFrames(s, 60), 30);

    struct Case {
        int32_t mode;
        float length, head, dir;
        float wantHead, wantDir;
        bool finished, wrapped;
    };
    const Case cases[] = {
        {1, 10, 10.5f, 1, 0.5f, 1, false, true},   {1, 10, -0.5f, -1, 9.5f, -1, false, true},
        {1, 10, 4, 1, 4, 1, false, false},         {2, 10, 12, 1, 8, -1, false, true},
        {2, 10, -2, -1, 2, 1, false, true},        {2, 10, 25, 1, 5, 1, false, true},
        {2, 0, 3, 1, 0, 1, false, true},           {0, 10, 11, 1, 10, 1, true, true},
        {0, 10, 0, -1, 0, -1, true, true},         {0, 10, 11, -1, 10, -1, false, false},
        {0, 0, 0.5f, 1, 0, 1, true, true},         {1, 0, 0.5f, 1, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        CSequence& q = *new CSequence();
        q.loopmode = c.mode;
        q.length = c.length;
        float head = c.head, dir = c.dir;
        bool finished = true, wrapped = false;
        WrapHeadPosition(q, head, dir, finished, wrapped);
        EXPECT_FLOAT_EQ(head, c.wantHead) << c.mode << " " << c.head;
        EXPECT_EQ(dir, c.wantDir) << c.mode << " " << c.head;
        EXPECT_EQ(finished, c.finished) << c.mode << " " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << c.mode << " " << c.head;
    }
}

TEST_F(SequenceModel, ACollectionKeepsEveryPartOfAHeldSequence)
{
    CSequence* s = Sequence_New();
    CSequenceBaseTrack* graphic = NewSequenceTrack(TrackType::Graphic);
    CSequenceBaseTrack* param = NewSequenceTrack(TrackType::Real);
    graphic->PushSubTrack(param);
    s->PushTrack(graphic);
    auto* key = new CRealTrackKey();
    CAnimCurve* own = new CAnimCurve();
    own->SetChannels({NewChannel(1, {{0, 0}, {1, 1}})});
    key->SetEmbeddedCurve(own);
    param->keyframeStore()->AddKeyframe(false, false, {key}, 0, 10);
    s->messageStore->AddKeyframe(false, false, {new CMessageEventKey()}, 3, 0);
    const int32_t live = g_GCTable.liveCount;
    g_GCFixedRoots[0] = s;
    GCCollect(4);
    GCFinishBatch();
    g_GCFixedRoots[0] = nullptr;
    EXPECT_EQ(g_GCTable.liveCount, live);
    float v;
    EXPECT_TRUE(static_cast<CSequenceParameterTrack*>(param)->Evaluate(0, &v, 5, 10));
    EXPECT_NEAR(v, ChannelEvaluate(own->channels[0], 0.5f), 1e-6);
    // The fixture's collection without roots then frees every object.
    Sequence_FreeAll();
}

} // namespace

namespace {

BRObjectBase* Ref(uintptr_t v) { return reinterpret_cast<BRObjectBase*>(v); }

// The hash as given: reference k's low 32 bits v turned by s = (k + 7) mod 32
// as (v << (31 - s)) | (v >> s), XORed, top bit cleared.
TEST(TrackPathMap, PathsHashByPlaceAndAreFoundOnlyWhole)
{
    EXPECT_EQ(PointerArrayMap_Hash({}), 0);
    // One reference 0x100: (0x100 << 24) | (0x100 >> 7) = 0x2, top bit of 0x1_0000_0000 gone.
    EXPECT_EQ(PointerArrayMap_Hash({Ref(0x100)}), 0x2);
    // Two: 0x80 at k = 1 (s = 8): (0x80 << 23) | 0 = 0x4000'0000.
    EXPECT_EQ(PointerArrayMap_Hash({Ref(0x100), Ref(0x80)}), 0x2 ^ 0x40000000);
    const TrackPath ab = {Ref(0x1000), Ref(0x2000)}, ba = {Ref(0x2000), Ref(0x1000)};
    EXPECT_NE(PointerArrayMap_Hash(ab), PointerArrayMap_Hash(ba));

    TrackPathMap<int> map;
    EXPECT_EQ(map.FindIndex(ab), -1);
    map.Insert(ab, 1);
    EXPECT_EQ(map.Find(ba), nullptr);
    EXPECT_EQ(map.Find({Ref(0x1000)}), nullptr);  // a prefix is another key
    ASSERT_NE(map.Find(ab), nullptr);
    EXPECT_EQ(*map.Find(ab), 1);
    // A path whose hash is 0 (the empty path) is still kept and found.
    map.Insert({}, 7);
    ASSERT_NE(map.Find({}), nullptr);
    EXPECT_EQ(*map.Find({}), 7);
    // Many paths: growth keeps every one; removal keeps the rest reachable.
    for (uintptr_t i = 1; i <= 200; ++i) map.Insert({Ref(i * 64), Ref(i * 8)}, static_cast<int>(i));
    EXPECT_EQ(map.size(), 202u);
    for (uintptr_t i = 1; i <= 200; i += 2) EXPECT_TRUE(map.Erase({Ref(i * 64), Ref(i * 8)}));
    EXPECT_FALSE(map.Erase({Ref(64), Ref(8)}));
    for (uintptr_t i = 2; i <= 200; i += 2) {
        const int* v = map.Find({Ref(i * 64), Ref(i * 8)});
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, static_cast<int>(i));
    }
    size_t seen = 0;
    for (auto& [path, value] : map) seen += value > 0 ? 1 : 0;
    EXPECT_EQ(seen, 102u);
}

} // namespace
