// Script-visible properties of sequence objects. The interpreter reads an
// object's own members, so each object carries its accessors; they are added
// when the object is first handed to a script (ExposeSequenceObject), not
// for every key a package holds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_Player.h"
#include "Animation/Sequence_Properties.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"

namespace {
constexpr uint32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

int32_t IndexOf(const RValue* arg) { return arg->Kind() == VALUE_INT64 ? static_cast<int32_t>(arg->v64) : ARRAY_INDEX_NONE; }

bool Plain(const RValue* index)
{
    if (IndexOf(index) == ARRAY_INDEX_NONE) return true;
    RaiseError("trying to index a property which is not an array");
    return false;
}

void StructValue(RValue& result, BRObjectBase* obj)
{
    FreeValue(&result);
    if (!obj) {
        SetReal(&result, -1);
        return;
    }
    ExposeSequenceObject(obj);
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// An array of the objects, or with an index the one at it.
template <typename T>
void ObjectArray(RValue& result, const std::vector<T*>& objects, const RValue* index)
{
    const int32_t i = IndexOf(index);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= static_cast<int32_t>(objects.size())) {
            RaiseError("trying to access index %d from an array with %d elements", i, static_cast<int32_t>(objects.size()));
            return;
        }
        StructValue(result, objects[static_cast<size_t>(i)]);
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (T* o : objects) {
        RValue e;
        SetUndefined(&e);
        StructValue(e, o);
        ArrayAppendValue(a, &e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// The objects of kind held by an array value; false (with the message raised
// for the first bad element) when one is not.
template <typename T>
bool ArrayOf(const RValue* value, int32_t kind, std::vector<T*>* out, const char* badEntry)
{
    if (value->Kind() != VALUE_ARRAY || !value->pArray) return false;
    RefDynamicArrayOfRValue* a = value->pArray;
    if (a->m_length > 0 && !a->m_elements) {
        RaiseError("Invalid array passed to property");
        return false;
    }
    for (int32_t i = 0; i < a->m_length; ++i) {
        const RValue& e = a->m_elements[i];
        if (e.Kind() != VALUE_OBJECT || !e.pObj || e.pObj->m_objectKind != kind) {
            RaiseError(badEntry, i);
            return false;
        }
        out->push_back(static_cast<T*>(e.pObj));
    }
    return true;
}

std::vector<CSequenceBaseTrack*> TrackList(CSequenceBaseTrack* first)
{
    std::vector<CSequenceBaseTrack*> v;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) v.push_back(t);
    return v;
}

// Rebuilds a track list so that walking it gives the array's order.
CSequenceBaseTrack* LinkTracks(BRObjectBase* holder, const std::vector<CSequenceBaseTrack*>& tracks,
                               CSequenceBaseTrack* parent)
{
    CSequenceBaseTrack* next = nullptr;
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        (*it)->nextSibling = next;
        GCWriteBarrier(*it, next);
        (*it)->parentTrack = parent;
        GCWriteBarrier(*it, parent);
        GCWriteBarrier(holder, *it);
        next = *it;
    }
    return next;
}

void SetKeyframes(CKeyFrameStore* store, const RValue* value, const RValue* index, const char* corrupted)
{
    if (IndexOf(index) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (!store) {
        RaiseError("%s", corrupted);
        return;
    }
    std::vector<Keyframe*> kfs;
    if (!ArrayOf(value, OBJECT_KIND_KEYFRAME, &kfs, "Invalid value found in keyframe array passed to keyframes property"))
        return;
    store->keyframes = kfs;
    for (Keyframe* k : kfs) GCWriteBarrier(store, k);
    store->Touch();
}

template <typename T>
T* As(BRObjectBase* self, int32_t kind)
{
    return self && self->m_objectKind == kind ? static_cast<T*>(self) : nullptr;
}

#define GETTER(name) void name(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
#define SETTER(name) void name(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)

// ---------------------------------------------------------------- sequence

CSequence* Seq(BRObjectBase* self) { return As<CSequence>(self, OBJECT_KIND_SEQUENCE); }

GETTER(SeqName)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) {
        FreeValue(&result);
        InitValueString(&result, s->name.c_str());
    }
}
SETTER(SetSeqName)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) {
        const char* t = BRGetString(args, 0);
        s->name = t ? t : "";
    }
}
template <typename F, F CSequence::*Field>
GETTER(SeqNumber)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) SetReal(&result, s->*Field);
}
GETTER(SeqLoopmodeGet) { SeqNumber<int32_t, &CSequence::loopmode>(result, self, nullptr, 0, args); }
SETTER(SetSeqLoopmode)
{
    CSequence* s = Seq(self);
    if (!s || !Plain(&args[1])) return;
    const int32_t v = ValueToInt32(&args[0]);
    if (v < 0 || v > 2) {
        g_LogConsole.Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n", ValueToReal(&args[0]));
        return;
    }
    s->loopmode = v;
}
SETTER(SetSeqSpeed)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) s->playbackSpeed = static_cast<float>(ValueToReal(&args[0]));
}
SETTER(SetSeqSpeedType)
{
    CSequence* s = Seq(self);
    if (!s || !Plain(&args[1])) return;
    const int32_t v = ValueToInt32(&args[0]);
    if (v < 0 || v > 1) {
        g_LogConsole.Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                            ValueToReal(&args[0]));
        return;
    }
    s->playbackSpeedType = v;
}
SETTER(SetSeqLength)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) {
        const float v = static_cast<float>(ValueToReal(&args[0]));
        s->length = v < 0 ? 0 : v;
    }
}
SETTER(SetSeqXOrigin)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) s->xorigin = static_cast<float>(ValueToReal(&args[0]));
}
SETTER(SetSeqYOrigin)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) s->yorigin = static_cast<float>(ValueToReal(&args[0]));
}
SETTER(SetSeqVolume)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) {
        const float v = static_cast<float>(ValueToReal(&args[0]));
        s->volume = v > 0 ? v : 0;
    }
}
GETTER(SeqMessages)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) ObjectArray(result, s->messageStore->keyframes, &args[0]);
}
SETTER(SetSeqMessages)
{
    if (CSequence* s = Seq(self)) SetKeyframes(s->messageStore, &args[0], &args[1], "Sequence data is corrupted");
}
GETTER(SeqMoments)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) ObjectArray(result, s->momentStore->keyframes, &args[0]);
}
SETTER(SetSeqMoments)
{
    if (CSequence* s = Seq(self)) SetKeyframes(s->momentStore, &args[0], &args[1], "Sequence data is corrupted");
}
void SetTrackList(BRObjectBase* holder, CSequenceBaseTrack** first, CSequenceBaseTrack* parent, const RValue* args)
{
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the tracks property");
        return;
    }
    std::vector<CSequenceBaseTrack*> tracks;
    if (!ArrayOf(&args[0], OBJECT_KIND_SEQUENCE_TRACK, &tracks, "Entry %d in array passed to tracks property is not a track"))
        return;
    *first = LinkTracks(holder, tracks, parent);
    GCWriteBarrier(holder, *first);
}
GETTER(SeqTracks)
{
    if (CSequence* s = Seq(self)) ObjectArray(result, TrackList(s->tracks), &args[0]);
}
SETTER(SetSeqTracks)
{
    if (CSequence* s = Seq(self)) SetTrackList(s, &s->tracks, nullptr, args);
}

// ---------------------------------------------------------------- tracks

CSequenceBaseTrack* Track(BRObjectBase* self) { return As<CSequenceBaseTrack>(self, OBJECT_KIND_SEQUENCE_TRACK); }

int32_t SubTypeFromName(const char* name)
{
    static const struct {
        const char* name;
        int32_t subType;
    } kNames[] = {{"gain", 5},         {"pitch", 6},           {"falloff", 7},      {"rotation", 8},
                  {"blend_add", 9},    {"blend_multiply", 10}, {"mask", 12},        {"subject", 13},
                  {"position", 14},    {"scale", 15},          {"origin", 16},      {"image_speed", 17},
                  {"image_index", 18}, {"image_angle", 19},    {"image_blend", 20}};
    for (const auto& n : kNames) {
        if (name && strcasecmp(name, n.name) == 0) return n.subType;
    }
    return 0;
}

GETTER(TrackType_) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, static_cast<int32_t>(t->type)); }
GETTER(TrackName)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) {
        FreeValue(&result);
        InitValueString(&result, t->name.c_str());
    }
}
SETTER(SetTrackName)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) {
        const char* n = BRGetString(args, 0);
        t->name = n ? n : "";
        t->subType = SubTypeFromName(n);
    }
}
GETTER(TrackSubType) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, static_cast<uint32_t>(t->subType)); }
GETTER(TrackTraits) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, t->traits); }
SETTER(SetTrackTraits) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) t->traits = ValueToInt32(&args[0]); }
GETTER(TrackTracks) { if (CSequenceBaseTrack* t = Track(self)) ObjectArray(result, TrackList(t->firstSubTrack), &args[0]); }
SETTER(SetTrackTracks) { if (CSequenceBaseTrack* t = Track(self)) SetTrackList(t, &t->firstSubTrack, t, args); }
void SetTag(CSequenceBaseTrack* t, TagKind kind, bool on)
{
    if (on) {
        if (!t->HasTag(kind)) t->AddTag(TrackTag{kind});
    } else {
        t->tags.erase(std::remove_if(t->tags.begin(), t->tags.end(), [kind](const TrackTag& g) { return g.kind == kind; }),
                      t->tags.end());
    }
}
GETTER(TrackVisible) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, t->HasTag(TagKind::Invisible) ? 0 : 1); }
SETTER(SetTrackVisible) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) SetTag(t, TagKind::Invisible, !ValueToBool(&args[0])); }
GETTER(TrackEnabled) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, t->HasTag(TagKind::Disable) ? 0 : 1); }
SETTER(SetTrackEnabled) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) SetTag(t, TagKind::Disable, !ValueToBool(&args[0])); }
GETTER(TrackLinked) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, GetLinkedTrack(t) ? 1 : 0); }
GETTER(TrackLinkedTrack) { if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) StructValue(result, GetLinkedTrack(t)); }
GETTER(TrackKeyframes)
{
    CSequenceBaseTrack* t = Track(self);
    if (!t) return;
    CKeyFrameStore* s = GetTrackKeyframeStore(t);
    if (!s) {
        if (Plain(&args[0])) SetReal(&result, -1);
        return;
    }
    ObjectArray(result, s->keyframes, &args[0]);
}
SETTER(SetTrackKeyframes)
{
    if (CSequenceBaseTrack* t = Track(self)) SetKeyframes(GetTrackKeyframeStore(t), &args[0], &args[1], "Track data is corrupted");
}
GETTER(TrackInterpolation)
{
    CSequenceBaseTrack* t = Track(self);
    if (t && Plain(&args[0])) SetReal(&result, static_cast<CSequenceParameterTrack*>(t)->interpolation);
}
SETTER(SetTrackInterpolation)
{
    CSequenceBaseTrack* t = Track(self);
    if (!t || !Plain(&args[1])) return;
    const int32_t v = ValueToInt32(&args[0]);
    if (v < 0 || v > 1) {
        g_LogConsole.Output("Trying to set interpolation property of track to out-of-bounds value %f\n", ValueToReal(&args[0]));
        return;
    }
    static_cast<CSequenceParameterTrack*>(t)->interpolation = v;
    t->Touch();
}

// ---------------------------------------------------------------- keyframes and keys

Keyframe* Kf(BRObjectBase* self) { return As<Keyframe>(self, OBJECT_KIND_KEYFRAME); }
GETTER(KfFrame) { if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->frame); }
SETTER(SetKfFrame) { if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->frame = static_cast<float>(ValueToReal(&args[0])), k->Touch(); }
GETTER(KfLength) { if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->length); }
SETTER(SetKfLength) { if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->length = static_cast<float>(ValueToReal(&args[0])), k->Touch(); }
GETTER(KfStretch) { if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->stretch ? 1 : 0); }
SETTER(SetKfStretch) { if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->stretch = ValueToBool(&args[0]), k->Touch(); }
GETTER(KfDisabled) { if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->disabled ? 1 : 0); }
SETTER(SetKfDisabled) { if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->disabled = ValueToBool(&args[0]); }
GETTER(KfChannels)
{
    Keyframe* k = Kf(self);
    if (!k) return;
    std::vector<std::pair<int32_t, CTrackKeyBase*>> sorted = k->channels;
    if (IndexOf(&args[0]) == ARRAY_INDEX_NONE) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::vector<CTrackKeyBase*> keys;
    for (const auto& [c, key] : sorted) keys.push_back(key);
    ObjectArray(result, keys, &args[0]);
}
SETTER(SetKfChannels)
{
    Keyframe* k = Kf(self);
    if (!k) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the channels property");
        return;
    }
    std::vector<CTrackKeyBase*> keys;
    if (!ArrayOf(&args[0], OBJECT_KIND_TRACK_KEY, &keys, "Entry %d in array passed to channels property is not an keyframe channel"))
        return;
    k->channels.clear();
    for (CTrackKeyBase* key : keys) k->Put(key);
    k->Touch();
}

CTrackKeyBase* Key(BRObjectBase* self) { return As<CTrackKeyBase>(self, OBJECT_KIND_TRACK_KEY); }
GETTER(KeyChannel) { if (CTrackKeyBase* k = Key(self); k && Plain(&args[0])) SetReal(&result, k->channel); }
SETTER(SetKeyChannel) { if (CTrackKeyBase* k = Key(self); k && Plain(&args[1])) k->channel = ValueToInt32(&args[0]); }
// The one main value of the simple key kinds, as an integer.
int32_t* IntField(CTrackKeyBase* k, const char* name)
{
    switch (k->keyType) {
    case KeyType::Graphic: return &static_cast<CGraphicTrackKey*>(k)->spriteIndex;
    case KeyType::Instance: return &static_cast<CInstanceTrackKey*>(k)->objectIndex;
    case KeyType::SpriteFrames: return &static_cast<CSpriteFramesTrackKey*>(k)->imageIndex;
    case KeyType::Audio:
        if (strcmp(name, "emitterIndex") == 0) return &static_cast<CAudioTrackKey*>(k)->emitterIndex;
        if (strcmp(name, "playbackMode") == 0) return &static_cast<CAudioTrackKey*>(k)->playbackMode;
        return &static_cast<CAudioTrackKey*>(k)->soundIndex;
    default: return nullptr;
    }
}
template <int Which>
GETTER(KeyInt)
{
    static const char* const kNames[] = {"main", "emitterIndex", "playbackMode"};
    if (CTrackKeyBase* k = Key(self); k && Plain(&args[0])) {
        if (int32_t* f = IntField(k, kNames[Which])) SetReal(&result, *f);
    }
}
template <int Which>
SETTER(SetKeyInt)
{
    static const char* const kNames[] = {"main", "emitterIndex", "playbackMode"};
    if (CTrackKeyBase* k = Key(self); k && Plain(&args[1])) {
        if (int32_t* f = IntField(k, kNames[Which])) *f = ValueToInt32(&args[0]), k->Touch();
    }
}
GETTER(KeyValue)
{
    CTrackKeyBase* k = Key(self);
    if (!k || !Plain(&args[0])) return;
    if (k->keyType == KeyType::Real) SetReal(&result, static_cast<CRealTrackKey*>(k)->value);
    if (k->keyType == KeyType::Boolean) SetReal(&result, static_cast<CBoolTrackKey*>(k)->value ? 1 : 0);
    if (k->keyType == KeyType::String) {
        FreeValue(&result);
        InitValueString(&result, static_cast<CStringTrackKey*>(k)->value.c_str());
    }
}
SETTER(SetKeyValue)
{
    CTrackKeyBase* k = Key(self);
    if (!k || !Plain(&args[1])) return;
    if (k->keyType == KeyType::Real) {
        auto* r = static_cast<CRealTrackKey*>(k);
        r->value = static_cast<float>(ValueToReal(&args[0]));
        r->ClearCurve();
    } else if (k->keyType == KeyType::Boolean) {
        static_cast<CBoolTrackKey*>(k)->value = ValueToBool(&args[0]);
    } else if (k->keyType == KeyType::String) {
        const char* t = BRGetString(args, 0);
        static_cast<CStringTrackKey*>(k)->value = t ? t : "";
    }
    // The value caches learn of the change through the key's stamp.
    k->Touch();
}
GETTER(KeyColour)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Colour) return;
    const uint32_t c = static_cast<CColorTrackKey*>(k)->color;
    const std::vector<double> argb = {(c >> 24) / 255.0, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      ((c >> 16) & 0xFF) / 255.0};
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i > 3) {
            RaiseError("trying to access index %d from an array with 4 elements", i);
            return;
        }
        SetReal(&result, argb[static_cast<size_t>(i)]);
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (double v : argb) {
        RValue e;
        SetReal(&e, v);
        ArrayAppendValue(a, &e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
SETTER(SetKeyColour)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Colour || !Plain(&args[1])) return;
    auto* ck = static_cast<CColorTrackKey*>(k);
    if (args[0].Kind() == VALUE_ARRAY && args[0].pArray) {
        RefDynamicArrayOfRValue* a = args[0].pArray;
        if (!a->m_elements || a->m_length != 4) {
            RaiseError("Invalid array passed to color property");
            return;
        }
        uint32_t v[4];
        for (int i = 0; i < 4; ++i) v[i] = static_cast<uint32_t>(static_cast<int32_t>(ValueToReal(&a->m_elements[i]) * 255)) & 0xFF;
        ck->color = v[1] | v[2] << 8 | v[3] << 16 | v[0] << 24;
    } else {
        ck->color = static_cast<uint32_t>(ValueToInt32(&args[0]));
    }
    ck->ClearCurve();
    ck->Touch();
}
GETTER(KeyEvents)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Message) return;
    const std::vector<std::string>& ev = static_cast<CMessageEventKey*>(k)->events;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= static_cast<int32_t>(ev.size())) {
            RaiseError("Trying to access entry %d in an array with %d elements", i, static_cast<int32_t>(ev.size()));
            return;
        }
        FreeValue(&result);
        InitValueString(&result, ev[static_cast<size_t>(i)].c_str());
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (const std::string& s : ev) {
        RValue e;
        InitValueString(&e, s.c_str());
        ArrayAppendValue(a, &e);
        FreeValue(&e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
SETTER(SetKeyEvents)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Message) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the events property");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY || !args[0].pArray) return;
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (a->m_length > 0 && !a->m_elements) {
        RaiseError("Invalid array passed to events property");
        return;
    }
    std::vector<std::string> events;
    for (int32_t i = 0; i < a->m_length; ++i) {
        const RValue& e = a->m_elements[i];
        if (e.Kind() != VALUE_STRING || !e.pRefString || !e.pRefString->text) {
            RaiseError("Entry %d in array passed to events property is not a string", i);
            return;
        }
        events.emplace_back(e.pRefString->text);
    }
    static_cast<CMessageEventKey*>(k)->events = std::move(events);
}

// ---------------------------------------------------------------- instances

CSequenceInstance* Inst(BRObjectBase* self) { return As<CSequenceInstance>(self, OBJECT_KIND_SEQUENCE_INSTANCE); }
GETTER(InstSequence)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[0])) return;
    if (CSequence* seq = SequenceData(s->sequence)) {
        StructValue(result, seq);
    } else {
        SetReal(&result, s->sequence);
    }
}
SETTER(SetInstSequence)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[1])) return;
    const RValue& v = args[0];
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_SEQUENCE) {
        s->sequence = static_cast<CSequence*>(v.pObj)->index;
    } else {
        s->sequence = ValueToInt32(&v);
    }
    // A new sequence binds its instance tracks afresh.
    s->initialised = false;
    s->activeTracks = nullptr;
}
GETTER(InstHead) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->headPosition); }
SETTER(SetInstHead)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[1])) return;
    float p = static_cast<float>(ValueToReal(&args[0]));
    p = p > 0 ? p : 0;
    if (const CSequence* seq = SequenceData(s->sequence)) p = std::min(p, seq->length);
    s->headPosition = s->previousHead = p;
}
GETTER(InstDir) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->headDirection); }
SETTER(SetInstDir)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[1])) return;
    const double d = ValueToReal(&args[0]);
    if (d > 0) s->headDirection = 1;
    if (d < 0) s->headDirection = -1;
}
GETTER(InstSpeed) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->speedScale); }
SETTER(SetInstSpeed) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[1])) s->speedScale = static_cast<float>(ValueToReal(&args[0])); }
GETTER(InstVolume) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->volume); }
SETTER(SetInstVolume)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[1])) {
        const float v = static_cast<float>(ValueToReal(&args[0]));
        s->volume = v > 0 ? v : 0;
    }
}
GETTER(InstPaused) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->paused ? 1 : 0); }
GETTER(InstFinished) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->finished ? 1 : 0); }
GETTER(InstElement) { if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->elementId); }

// ---------------------------------------------------------------- curves

CAnimCurve* Curve(BRObjectBase* self) { return As<CAnimCurve>(self, OBJECT_KIND_ANIMCURVE); }
CAnimCurveChannel* Channel(BRObjectBase* self) { return As<CAnimCurveChannel>(self, OBJECT_KIND_ANIMCURVE_CHANNEL); }
CCurvePoint* Point(BRObjectBase* self) { return As<CCurvePoint>(self, OBJECT_KIND_ANIMCURVE_POINT); }
GETTER(CurveName)
{
    const std::string* n = nullptr;
    if (CAnimCurve* c = Curve(self)) n = &c->name;
    if (CAnimCurveChannel* c = Channel(self)) n = &c->name;
    if (n && Plain(&args[0])) {
        FreeValue(&result);
        InitValueString(&result, n->c_str());
    }
}
SETTER(SetCurveName)
{
    const char* t = Plain(&args[1]) ? BRGetString(args, 0) : nullptr;
    if (!t) return;
    if (CAnimCurve* c = Curve(self)) c->name = t, c->Touch();
    if (CAnimCurveChannel* c = Channel(self)) c->name = t, c->Touch();
}
GETTER(CurveChannels)
{
    CAnimCurve* c = Curve(self);
    if (!c) return;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE && (i < 0 || i >= static_cast<int32_t>(c->channels.size()))) {
        RaiseError("Trying to access entry %d in an array with %d elements", i, static_cast<int32_t>(c->channels.size()));
        return;
    }
    ObjectArray(result, c->channels, &args[0]);
}
SETTER(SetCurveChannels)
{
    CAnimCurve* c = Curve(self);
    if (!c) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the channels property");
        return;
    }
    std::vector<CAnimCurveChannel*> channels;
    if (!ArrayOf(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL, &channels,
                 "Entry %d in array passed to channels property is not an animation curve channel"))
        return;
    c->SetChannels(channels);
}
template <int32_t CAnimCurveChannel::*Field>
GETTER(ChannelInt) { if (CAnimCurveChannel* c = Channel(self); c && Plain(&args[0])) SetReal(&result, c->*Field); }
template <int32_t CAnimCurveChannel::*Field>
SETTER(SetChannelInt)
{
    if (CAnimCurveChannel* c = Channel(self); c && Plain(&args[1])) {
        c->*Field = ValueToInt32(&args[0]);
        c->Invalidate();
    }
}
GETTER(ChannelPoints)
{
    CAnimCurveChannel* c = Channel(self);
    if (!c) return;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE && (i < 0 || i >= static_cast<int32_t>(c->points.size()))) {
        RaiseError("Trying to access entry %d in an array with %d elements", i, static_cast<int32_t>(c->points.size()));
        return;
    }
    ObjectArray(result, c->points, &args[0]);
}
SETTER(SetChannelPoints)
{
    CAnimCurveChannel* c = Channel(self);
    if (!c) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the points property");
        return;
    }
    std::vector<CCurvePoint*> points;
    if (!ArrayOf(&args[0], OBJECT_KIND_ANIMCURVE_POINT, &points, "Entry %d in array passed to points property is not a point"))
        return;
    c->SetPoints(points);
}
template <float CCurvePoint::*Field>
GETTER(PointFloat) { if (CCurvePoint* p = Point(self); p && Plain(&args[0])) SetReal(&result, p->*Field); }
template <float CCurvePoint::*Field>
SETTER(SetPointFloat)
{
    if (CCurvePoint* p = Point(self); p && Plain(&args[1])) {
        p->*Field = static_cast<float>(ValueToReal(&args[0]));
        p->Touch();
    }
}

// ---------------------------------------------------------------- real and colour keys' curve

CCurveKeyBase* CurveKey(BRObjectBase* self)
{
    CTrackKeyBase* k = Key(self);
    return k && (k->keyType == KeyType::Real || k->keyType == KeyType::Colour) ? static_cast<CCurveKeyBase*>(k) : nullptr;
}
GETTER(KeyCurve)
{
    CCurveKeyBase* k = CurveKey(self);
    if (!k || !Plain(&args[0])) return;
    CAnimCurve* c = k->usesEmbeddedCurve ? k->embeddedCurve : AnimCurveData(k->curveIndex);
    StructValue(result, c);
}
SETTER(SetKeyCurve)
{
    CCurveKeyBase* k = CurveKey(self);
    if (!k || !Plain(&args[1])) return;
    const RValue& v = args[0];
    CAnimCurve* curve = nullptr;
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_ANIMCURVE) {
        curve = static_cast<CAnimCurve*>(v.pObj);
        if (curve->index == -1) {
            k->SetEmbeddedCurve(curve);
            k->Touch();
            return;
        }
    } else if (v.Kind() == VALUE_REAL || v.Kind() == VALUE_INT32 || v.Kind() == VALUE_INT64 || v.Kind() == VALUE_BOOL) {
        curve = AnimCurveData(ValueToInt32(&v));
    }
    if (!curve) {
        RaiseError("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    k->ClearCurve();
    k->curveIndex = curve->index;
    GCWriteBarrier(k, curve);
    k->Touch();
}

// ---------------------------------------------------------------- evaluation nodes

TrackEvalNode* Node(BRObjectBase* self) { return As<TrackEvalNode>(self, OBJECT_KIND_EVAL_NODE); }
std::vector<TrackEvalNode*> NodeList(TrackEvalNode* first)
{
    std::vector<TrackEvalNode*> out;
    for (; first; first = first->nextSibling) out.push_back(first);
    return out;
}
template <float TrackEvalNode::*Field>
GETTER(NodeFloat) { if (TrackEvalNode* n = Node(self); n && Plain(&args[0])) SetReal(&result, n->*Field); }
// Sets the field; explicit adds to the given bits; a transform part
// composes the matrix again.
template <float TrackEvalNode::*Field, uint8_t Explicit, bool Transform>
SETTER(SetNodeFloat)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[1])) return;
    n->*Field = static_cast<float>(ValueToReal(&args[0]));
    n->explicitFlags |= Explicit;
    if (Transform) n->BuildLocalMatrix();
}
GETTER(NodeMatrix)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 16) {
            RaiseError("trying to access index %d from an array with 16 elements", i);
            return;
        }
        SetReal(&result, n->matrix[i]);
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (float f : n->matrix) {
        RValue e;
        SetReal(&e, f);
        ArrayAppendValue(a, &e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
constexpr uint32_t kMatrixSetFlags = 0x8C100;
SETTER(SetNodeMatrix)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    const int32_t i = IndexOf(&args[1]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 16) {
            RaiseError("Trying to access index %d from an array with 16 elements", i);
            return;
        }
        n->matrix[i] = static_cast<float>(ValueToReal(&args[0]));
    } else {
        const RefDynamicArrayOfRValue* a = args[0].Kind() == VALUE_ARRAY ? args[0].pArray : nullptr;
        if (!a || !a->m_elements || a->m_length != 16) {
            RaiseError("Invalid array passed to matrix property");
            return;
        }
        for (int k = 0; k < 16; ++k) n->matrix[k] = static_cast<float>(ValueToReal(&a->m_elements[k]));
    }
    n->setFlags |= kMatrixSetFlags;
}
// The colours are stored red, green, blue, alpha; whole arrays are given
// and read alpha first.
template <bool Multiply>
GETTER(NodeColour)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    const float* c = Multiply ? n->colormultiply : n->coloradd;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 4) {
            RaiseError("trying to access index %d from an array with 4 elements", i);
            return;
        }
        SetReal(&result, c[i]);
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (float f : {c[3], c[0], c[1], c[2]}) {
        RValue e;
        SetReal(&e, f);
        ArrayAppendValue(a, &e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
template <bool Multiply>
SETTER(SetNodeColour)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    float* c = Multiply ? n->colormultiply : n->coloradd;
    const int32_t i = IndexOf(&args[1]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 4) {
            RaiseError("Trying to access index %d from an array with 4 elements", i);
            return;
        }
        c[i] = static_cast<float>(ValueToReal(&args[0]));
        return;
    }
    if (args[0].Kind() == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* a = args[0].pArray;
        if (!a || !a->m_elements || a->m_length != 4) {
            RaiseError(Multiply ? "Invalid array passed to colorMultiply property" : "Invalid array passed to colorAdd property");
            return;
        }
        c[3] = static_cast<float>(ValueToReal(&a->m_elements[0]));
        for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(ValueToReal(&a->m_elements[k + 1]));
    } else {
        const auto v = static_cast<uint32_t>(ValueToInt32(&args[0]));
        for (int k = 0; k < 4; ++k) c[k] = static_cast<float>((v >> (8 * k)) & 0xFF) / 255.0f;
    }
    n->setFlags |= Multiply ? kParamColourMultiply : kParamColourAdd;
}
// The track kind's result: value when the node's track is of that kind.
template <TrackType Kind, int32_t Otherwise>
GETTER(NodeTarget)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[0])) return;
    SetReal(&result, n->track && n->track->type == Kind ? n->value : Otherwise);
}
GETTER(NodeSound)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[0])) return;
    SetReal(&result, n->track && n->track->type == TrackType::Audio ? n->sound : -1);
}
GETTER(NodeSubSequence)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[0])) return;
    CSequence* sub = n->track && n->track->type == TrackType::Sequence ? SequenceData(n->value) : nullptr;
    StructValue(result, sub);
}
GETTER(NodeTrack) { if (TrackEvalNode* n = Node(self); n && Plain(&args[0])) StructValue(result, n->track); }
GETTER(NodeParent) { if (TrackEvalNode* n = Node(self); n && Plain(&args[0])) StructValue(result, n->parent); }
GETTER(NodeChildren) { if (TrackEvalNode* n = Node(self)) ObjectArray(result, NodeList(n->activeTracks), &args[0]); }
GETTER(InstActiveTracks) { if (CSequenceInstance* s = Inst(self)) ObjectArray(result, NodeList(s->activeTracks), &args[0]); }

struct Row {
    const char* name;
    PropertyCallback get;
    PropertyCallback set;
};
void Bind(BRObjectBase* o, std::initializer_list<Row> rows)
{
    for (const Row& r : rows) o->AddProperty(r.name, false, r.get, r.set, kMemberFlags);
}
} // namespace

void ExposeSequenceObject(BRObjectBase* obj)
{
    auto* base = static_cast<CSequenceBaseClass*>(obj);
    switch (obj->m_objectKind) {
    case OBJECT_KIND_SEQUENCE:
    case OBJECT_KIND_SEQUENCE_INSTANCE:
    case OBJECT_KIND_SEQUENCE_TRACK:
    case OBJECT_KIND_ANIMCURVE:
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
    case OBJECT_KIND_ANIMCURVE_POINT:
    case OBJECT_KIND_KEYFRAME_STORE:
    case OBJECT_KIND_KEYFRAME:
    case OBJECT_KIND_TRACK_KEY:
    case OBJECT_KIND_EVAL_NODE: break;
    default: return;
    }
    if (base->exposed) return;
    base->exposed = true;
    switch (obj->m_objectKind) {
    case OBJECT_KIND_SEQUENCE:
        Bind(obj, {{"name", SeqName, SetSeqName},
                   {"loopmode", SeqLoopmodeGet, SetSeqLoopmode},
                   {"playbackSpeed", SeqNumber<float, &CSequence::playbackSpeed>, SetSeqSpeed},
                   {"playbackSpeedType", SeqNumber<int32_t, &CSequence::playbackSpeedType>, SetSeqSpeedType},
                   {"length", SeqNumber<float, &CSequence::length>, SetSeqLength},
                   {"xorigin", SeqNumber<float, &CSequence::xorigin>, SetSeqXOrigin},
                   {"yorigin", SeqNumber<float, &CSequence::yorigin>, SetSeqYOrigin},
                   {"volume", SeqNumber<float, &CSequence::volume>, SetSeqVolume},
                   {"messageEventKeyframes", SeqMessages, SetSeqMessages},
                   {"momentKeyframes", SeqMoments, SetSeqMoments},
                   {"tracks", SeqTracks, SetSeqTracks}});
        break;
    case OBJECT_KIND_SEQUENCE_INSTANCE:
        Bind(obj, {{"sequence", InstSequence, SetInstSequence},
                   {"headPosition", InstHead, SetInstHead},
                   {"headDirection", InstDir, SetInstDir},
                   {"speedScale", InstSpeed, SetInstSpeed},
                   {"volume", InstVolume, SetInstVolume},
                   {"paused", InstPaused, nullptr},
                   {"finished", InstFinished, nullptr},
                   {"elementID", InstElement, nullptr},
                   {"activeTracks", InstActiveTracks, nullptr}});
        break;
    case OBJECT_KIND_EVAL_NODE:
        Bind(obj, {{"posx", NodeFloat<&TrackEvalNode::posx>, SetNodeFloat<&TrackEvalNode::posx, 0, true>},
                   {"posy", NodeFloat<&TrackEvalNode::posy>, SetNodeFloat<&TrackEvalNode::posy, 0, true>},
                   {"rotation", NodeFloat<&TrackEvalNode::rotation>, SetNodeFloat<&TrackEvalNode::rotation, 0, true>},
                   {"scalex", NodeFloat<&TrackEvalNode::scalex>, SetNodeFloat<&TrackEvalNode::scalex, 0, true>},
                   {"scaley", NodeFloat<&TrackEvalNode::scaley>, SetNodeFloat<&TrackEvalNode::scaley, 0, true>},
                   {"xorigin", NodeFloat<&TrackEvalNode::xorigin>, SetNodeFloat<&TrackEvalNode::xorigin, 1, true>},
                   {"yorigin", NodeFloat<&TrackEvalNode::yorigin>, SetNodeFloat<&TrackEvalNode::yorigin, 2, true>},
                   {"gain", NodeFloat<&TrackEvalNode::gain>, SetNodeFloat<&TrackEvalNode::gain, 0, false>},
                   {"pitch", NodeFloat<&TrackEvalNode::pitch>, SetNodeFloat<&TrackEvalNode::pitch, 0, false>},
                   {"falloff", NodeFloat<&TrackEvalNode::falloff>, SetNodeFloat<&TrackEvalNode::falloff, 0, false>},
                   {"width", NodeFloat<&TrackEvalNode::width>, SetNodeFloat<&TrackEvalNode::width, 0x10, false>},
                   {"height", NodeFloat<&TrackEvalNode::height>, SetNodeFloat<&TrackEvalNode::height, 0x20, false>},
                   {"imageindex", NodeFloat<&TrackEvalNode::imageindex>,
                    SetNodeFloat<&TrackEvalNode::imageindex, 8, false>},
                   {"imagespeed", NodeFloat<&TrackEvalNode::imagespeed>,
                    SetNodeFloat<&TrackEvalNode::imagespeed, 4, false>},
                   {"matrix", NodeMatrix, SetNodeMatrix},
                   {"colormultiply", NodeColour<true>, SetNodeColour<true>},
                   {"colourmultiply", NodeColour<true>, SetNodeColour<true>},
                   {"coloradd", NodeColour<false>, SetNodeColour<false>},
                   {"colouradd", NodeColour<false>, SetNodeColour<false>},
                   {"spriteIndex", NodeTarget<TrackType::Graphic, -1>, nullptr},
                   {"emitterIndex", NodeTarget<TrackType::Audio, -1>, nullptr},
                   {"soundIndex", NodeSound, nullptr},
                   {"instanceID", NodeTarget<TrackType::Instance, -4>, nullptr},
                   {"sequenceID", NodeTarget<TrackType::Sequence, -1>, nullptr},
                   {"sequence", NodeSubSequence, nullptr},
                   {"track", NodeTrack, nullptr},
                   {"parent", NodeParent, nullptr},
                   {"activeTracks", NodeChildren, nullptr}});
        break;
    case OBJECT_KIND_SEQUENCE_TRACK: {
        Bind(obj, {{"type", TrackType_, nullptr},
                   {"name", TrackName, SetTrackName},
                   {"subType", TrackSubType, nullptr},
                   {"traits", TrackTraits, SetTrackTraits},
                   {"tracks", TrackTracks, SetTrackTracks},
                   {"visible", TrackVisible, SetTrackVisible},
                   {"enabled", TrackEnabled, SetTrackEnabled},
                   {"linked", TrackLinked, nullptr},
                   {"linkedTrack", TrackLinkedTrack, nullptr},
                   {"keyframes", TrackKeyframes, SetTrackKeyframes}});
        const TrackType type = static_cast<CSequenceBaseTrack*>(obj)->type;
        if (type == TrackType::Real || type == TrackType::Colour) {
            Bind(obj, {{"interpolation", TrackInterpolation, SetTrackInterpolation}});
        }
        break;
    }
    case OBJECT_KIND_KEYFRAME:
        Bind(obj, {{"frame", KfFrame, SetKfFrame},
                   {"length", KfLength, SetKfLength},
                   {"stretch", KfStretch, SetKfStretch},
                   {"disabled", KfDisabled, SetKfDisabled},
                   {"channels", KfChannels, SetKfChannels}});
        break;
    case OBJECT_KIND_TRACK_KEY: {
        Bind(obj, {{"channel", KeyChannel, SetKeyChannel}});
        switch (static_cast<CTrackKeyBase*>(obj)->keyType) {
        case KeyType::Graphic: Bind(obj, {{"spriteIndex", KeyInt<0>, SetKeyInt<0>}}); break;
        case KeyType::Instance: Bind(obj, {{"objectIndex", KeyInt<0>, SetKeyInt<0>}}); break;
        case KeyType::SpriteFrames: Bind(obj, {{"imageIndex", KeyInt<0>, SetKeyInt<0>}}); break;
        case KeyType::Audio:
            Bind(obj, {{"soundIndex", KeyInt<0>, SetKeyInt<0>},
                       {"emitterIndex", KeyInt<1>, SetKeyInt<1>},
                       {"playbackMode", KeyInt<2>, SetKeyInt<2>}});
            break;
        case KeyType::Real: Bind(obj, {{"value", KeyValue, SetKeyValue}, {"curve", KeyCurve, SetKeyCurve}}); break;
        case KeyType::Boolean:
        case KeyType::String: Bind(obj, {{"value", KeyValue, SetKeyValue}}); break;
        case KeyType::Colour:
            Bind(obj, {{"color", KeyColour, SetKeyColour},
                       {"colour", KeyColour, SetKeyColour},
                       {"curve", KeyCurve, SetKeyCurve}});
            break;
        case KeyType::Message: Bind(obj, {{"events", KeyEvents, SetKeyEvents}}); break;
        default: break;
        }
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
        Bind(obj, {{"name", CurveName, SetCurveName}, {"channels", CurveChannels, SetCurveChannels}});
        break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        Bind(obj, {{"name", CurveName, SetCurveName},
                   {"type", ChannelInt<&CAnimCurveChannel::type>, SetChannelInt<&CAnimCurveChannel::type>},
                   {"iterations", ChannelInt<&CAnimCurveChannel::iterations>,
                    SetChannelInt<&CAnimCurveChannel::iterations>},
                   {"points", ChannelPoints, SetChannelPoints}});
        break;
    case OBJECT_KIND_ANIMCURVE_POINT:
        Bind(obj, {{"posx", PointFloat<&CCurvePoint::posx>, SetPointFloat<&CCurvePoint::posx>},
                   {"value", PointFloat<&CCurvePoint::value>, SetPointFloat<&CCurvePoint::value>}});
        break;
    default: break;
    }
}
