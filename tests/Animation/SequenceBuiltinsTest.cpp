// The sequence and animation-curve built-ins called as bindings: argument
// resolution by name, struct and index, the setters' clamping, the
// keyframe description map, the tables' create, exists and destroy with the
// package's objects protected, constructors and their refused types, and the
// object list of a sequence that contains itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Animation/SequenceFixture.h"
#include "Code/Code_Error.h"
#include "Function/Resource_Room_Builtins.h"
#include "Function/Sequence_Builtins.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsMap.h"

namespace {

using valuetest::Obj;
using valuetest::Real;
using valuetest::Str;

// Calls the built-ins as plain functions. Call does the work; Num, Error and Object each pick one
// part of its outcome: a number, the raised message or a struct.
class SequenceBuiltins : public seqtest::SequenceTest {
protected:
    // The result of f (args are freed); error receives a raised message.
    RValue Call(BuiltinFunction f, std::vector<RValue> args, std::string* error = nullptr)
    {
        // Starts out undefined, so a built-in that raises before it writes a result gives back
        // undefined and not garbage.
        RValue r;
        SetUndefined(&r);
        try {
            f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const BRQVLException& e) {
            // Without an error pointer the message is dropped, and the test sees the failure just
            // through the result.
            if (error) *error = e.message;
        }
        for (RValue& a : args) FreeValue(&a);
        return r;
    }
    double Num(BuiltinFunction f, std::vector<RValue> args)
    {
        RValue r = Call(f, std::move(args));
        // -999 marks a result that isn't a real and keeps it apart from the -1 that several
        // built-ins return for something not found.
        const double v = r.Kind() == VALUE_REAL ? r.val : -999;
        FreeValue(&r);
        return v;
    }
    // Empty when nothing was raised, so comparing with "" checks that a call was accepted.
    std::string Error(BuiltinFunction f, std::vector<RValue> args)
    {
        std::string e;
        RValue r = Call(f, std::move(args), &e);
        FreeValue(&r);
        return e;
    }
    // The cast isn't checked, so T must be the class the built-in makes; a result that isn't an
    // object gives null. The result isn't freed, as the tests go on using the pointer.
    template <typename T>
    T* Object(BuiltinFunction f, std::vector<RValue> args = {})
    {
        RValue r = Call(f, std::move(args));
        return r.Kind() == VALUE_OBJECT ? static_cast<T*>(r.pObj) : nullptr;
    }
};

TEST_F(SequenceBuiltins, SettersAndGettersResolveNamesStructsAndIndices)
{
    auto* s = Object<CSequence>(F_SequenceCreate);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->fromPackage);
    Call(F_SequenceName, {Real(s->index), Str("walk")});
    EXPECT_EQ(s->name, "walk");
    Call(F_SequenceLength, {Str("walk"), Real(10.7)});
    // The fraction is dropped: 10.7 is stored as 10. The negative length and speed below become 0,
    // but loop mode 7 is kept as given.
    EXPECT_EQ(s->length, 10);
    Call(F_SequenceLength, {Obj(s), Real(-5)});
    EXPECT_EQ(s->length, 0);
    Call(F_SequenceFps, {Obj(s), Real(-3)});
    EXPECT_EQ(s->playbackSpeed, 0);
    Call(F_SequenceLoopmode, {Obj(s), Real(7)});
    EXPECT_EQ(Num(F_SequenceGetLoopmode, {Str("walk")}), 7);
    // A name getter whose sequence isn't found returns -1 and not a string; a missing argument,
    // further down, raises an error.
    EXPECT_EQ(Num(F_SequenceGetName, {Real(99)}), -1);
    auto* unnamed = Object<CSequence>(F_SequenceCreate);
    RValue name = Call(F_SequenceGetName, {Obj(unnamed)});
    ASSERT_EQ(name.Kind(), VALUE_STRING);
    EXPECT_STREQ(name.pRefString->text, "");
    FreeValue(&name);
    EXPECT_EQ(Error(F_SequenceGetLength, {}), "sequence_get_length() - wrong number of arguments");

    // Tracks by struct and by id.
    CSequenceBaseTrack* t = NewSequenceTrack(TrackType::Graphic);
    t->name = "g";
    s->PushTrack(t);
    RValue ids = Call(F_SequenceGetTracks, {Obj(s)});
    ASSERT_EQ(ids.Kind(), VALUE_ARRAY);
    ASSERT_EQ(ids.pArray->m_length, 1);
    EXPECT_EQ(ids.pArray->m_elements[0].val, t->trackId);
    FreeValue(&ids);
    EXPECT_EQ(Num(F_SequenceTrackGetType, {Real(t->trackId)}), 1);
    EXPECT_EQ(Num(F_SequenceTrackGetNumkeyframes, {Real(-12345)}), 0);
}

TEST_F(SequenceBuiltins, KeyframesAreDescribedInAMap)
{
    CSequenceBaseTrack* t = NewSequenceTrack(TrackType::Real);
    auto* key = new CRealTrackKey();
    key->value = 2.5f;
    // These arguments come back in the map as stretch 1, key 4 and length 6. 2.5 has an exact
    // float form, so the value can be compared for equality.
    t->keyframeStore()->AddKeyframe(true, false, {key}, 4, 6);
    const double map = Num(F_SequenceTrackGetKeyframe, {Obj(t), Real(0)});
    ASSERT_GE(map, 0);
    CDS_Map* m = g_DsMapPool.Find(static_cast<int32_t>(map));
    ASSERT_NE(m, nullptr);
    // Looks up one entry by its text key and frees the temporary key. -999 marks a missing entry,
    // as -1 is an expected value for curve_index.
    auto entry = [&](const char* k) {
        RValue key = Str(k);
        const RValue* v = m->FindValue(&key);
        FreeValue(&key);
        return v ? v->val : -999;
    };
    EXPECT_EQ(entry("key"), 4);
    EXPECT_EQ(entry("length"), 6);
    EXPECT_EQ(entry("stretch"), 1);
    EXPECT_EQ(entry("value"), 2.5);
    EXPECT_EQ(entry("curve_index"), -1);
    // The track has one keyframe, so index 1 is past the end. The new Group and SpriteFrames
    // tracks give -1 for index 0 as well.
    EXPECT_EQ(Num(F_SequenceTrackGetKeyframe, {Obj(t), Real(1)}), -1);
    EXPECT_EQ(Num(F_SequenceTrackGetKeyframe, {Obj(NewSequenceTrack(TrackType::Group)), Real(0)}), -1);
    EXPECT_EQ(Num(F_SequenceTrackGetKeyframe, {Obj(NewSequenceTrack(TrackType::SpriteFrames)), Real(0)}), -1);
}

TEST_F(SequenceBuiltins, TablesCreateFindAndDestroyButKeepThePackages)
{
    auto* s = Object<CSequence>(F_SequenceCreate);
    const int32_t index = s->index;
    EXPECT_EQ(Num(F_SequenceExists, {Real(index)}), 1);
    EXPECT_EQ(Num(F_SequenceExists, {Obj(NewSequenceTrack(TrackType::Group))}), 0);
    Call(F_SequenceDestroy, {Obj(s)});
    EXPECT_EQ(Num(F_SequenceExists, {Real(index)}), 0);
    // Destroying it again changes nothing.
    EXPECT_EQ(Error(F_SequenceDestroy, {Obj(s)}), "");
    // The struct may be destroyed twice in silence, but the index of an emptied slot is an error.
    EXPECT_EQ(Error(F_SequenceDestroy, {Real(index)}), "sequence_destroy() - specified sequence not valid");
    EXPECT_EQ(Object<CSequence>(F_SequenceCreate)->index, index);  // the slot is reused
    SequenceData(index)->fromPackage = true;
    EXPECT_EQ(Error(F_SequenceDestroy, {Real(index)}), "sequence_destroy() - can't delete a sequence created in the IDE");
    EXPECT_TRUE(SequenceExists(index));
    EXPECT_EQ(Error(F_SequenceGet, {Real(77)}), "sequence_get() - specified sequence not valid");

    auto* c = Object<CAnimCurve>(F_AnimcurveCreate);
    auto* ch = Object<CAnimCurveChannel>(F_AnimcurveChannelNew);
    ch->name = "x";
    auto* p0 = Object<CCurvePoint>(F_AnimcurvePointNew);
    auto* p1 = Object<CCurvePoint>(F_AnimcurvePointNew);
    p1->posx = 1;
    p1->value = 4;
    ch->SetPoints({p0, p1});
    c->SetChannels({ch, seqtest::NewChannel(0, {{0, 0}, {1, 1}})});
    EXPECT_EQ(Object<CAnimCurveChannel>(F_AnimcurveGetChannel, {Obj(c), Str("x")}), ch);
    // An unknown channel name gives -1, whereas an index past the two channels raises.
    EXPECT_EQ(Num(F_AnimcurveGetChannel, {Obj(c), Str("y")}), -1);
    EXPECT_EQ(Error(F_AnimcurveGetChannel, {Obj(c), Real(5)}),
              "animcurve_get_channel() - specified channel index out of range");
    EXPECT_EQ(Num(F_AnimcurveGetChannelIndex, {Real(c->index), Str("x")}), 0);
    // With p0 left at its defaults, the expected 1 is the value at 0.25 on a straight line from
    // (0, 0) to (1, 4).
    EXPECT_EQ(Num(F_AnimcurveChannelEvaluate, {Obj(ch), Real(0.25)}), 1);
    EXPECT_EQ(Error(F_AnimcurveChannelEvaluate, {Obj(c), Real(0.25)}),
              "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    Call(F_AnimcurveDestroy, {Real(c->index)});
    // The struct is still at hand after the destroy by index, yet it no longer counts as existing.
    EXPECT_EQ(Num(F_AnimcurveExists, {Obj(c)}), 0);
}

TEST_F(SequenceBuiltins, ConstructorsRefuseUnknownTypes)
{
    // Codes 12 and 0 are refused here, while 16, 3 and 11 below give Moment, Real and Group. A
    // missing track type has its own message.
    EXPECT_EQ(Error(F_SequenceKeyframeNew, {Real(12)}), "Unsupported keyframe type");
    EXPECT_EQ(Error(F_SequenceKeyframedataNew, {Real(0)}), "Unsupported keyframe type");
    EXPECT_EQ(Error(F_SequenceTrackNew, {Real(12)}), "Unsupported track type");
    EXPECT_EQ(Error(F_SequenceTrackNew, {}), "sequencetrack_new() - requires a type parameter");
    EXPECT_EQ(Object<CTrackKeyBase>(F_SequenceKeyframedataNew, {Real(16)})->keyType, KeyType::Moment);
    EXPECT_EQ(Object<Keyframe>(F_SequenceKeyframeNew, {Real(3)})->keyType, KeyType::Real);
    EXPECT_EQ(Object<CSequenceBaseTrack>(F_SequenceTrackNew, {Real(11)})->type, TrackType::Group);
}

TEST_F(SequenceBuiltins, ObjectListsEndOnSequencesThatContainThemselves)
{
    auto* s = Object<CSequence>(F_SequenceCreate);
    CSequenceBaseTrack* inst = NewSequenceTrack(TrackType::Instance);
    for (int32_t o : {3, 5, 3}) {
        auto* key = new CInstanceTrackKey();
        key->objectIndex = o;
        // The key count before the add serves as the start time, so the three keys lie at 0, 1 and
        // 2 with length 1 and don't overlap.
        inst->keyframeStore()->AddKeyframe(false, false, {key}, static_cast<float>(inst->keyframeStore()->GetKeyCount()), 1);
    }
    CSequenceBaseTrack* self = NewSequenceTrack(TrackType::Sequence);
    auto* key = new CSequenceTrackKey();
    // The track refers to the sequence that holds it, so a walk that followed it with no stop
    // wouldn't end. It is pushed first, ahead of the instance track whose objects must still be
    // listed.
    key->sequence = s->index;
    self->keyframeStore()->AddKeyframe(false, false, {key}, 0, 1);
    s->PushTrack(self);
    s->PushTrack(inst);
    RValue r = Call(F_SequenceGetObjects, {Obj(s)});
    ASSERT_EQ(r.Kind(), VALUE_ARRAY);
    // Objects 3, 5, 3 come back as 3, 5: the repeat is dropped and the order of first appearance
    // stays.
    ASSERT_EQ(r.pArray->m_length, 2);
    EXPECT_EQ(r.pArray->m_elements[0].val, 3);
    EXPECT_EQ(r.pArray->m_elements[1].val, 5);
    FreeValue(&r);
}

} // namespace

namespace {

// Sequences and curves are assets: found by name after the other kinds,
// with their type codes 11 and 12, and named back by type and index.
TEST_F(SequenceBuiltins, AssetLookupFindsSequencesAndCurvesByName)
{
    auto* s = Object<CSequence>(F_SequenceCreate);
    ASSERT_NE(s, nullptr);
    s->name = "seq_walk";
    CAnimCurve* c = AnimCurve_New();
    c->name = "curve_bounce";
    struct Case {
        const char* name;
        double index, type;
    } const cases[] = {
        {"seq_walk", static_cast<double>(s->index), 11},
        {"curve_bounce", static_cast<double>(c->index), 12},
        {"nothing_by_this_name", -1, -1},
    };
    // Both built-ins answer -1 for the unknown name, and k.name in the message tells which case
    // failed.
    for (const Case& k : cases) {
        EXPECT_EQ(Num(F_AssetGetIndex, {Str(k.name)}), k.index) << k.name;
        EXPECT_EQ(Num(F_AssetGetType, {Str(k.name)}), k.type) << k.name;
    }
    EXPECT_STREQ(AssetGetByTypeAndIndex(s->index, 11), "seq_walk");
    EXPECT_STREQ(AssetGetByTypeAndIndex(c->index, 12), "curve_bounce");
    // No sequence has index 99, so the answer is a null pointer, where the two calls above compare
    // text.
    EXPECT_EQ(AssetGetByTypeAndIndex(99, 11), nullptr);
}

} // namespace
