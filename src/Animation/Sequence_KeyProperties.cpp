// The properties of keyframes and their keys: a keyframe's place, length,
// stretch and channels, and each key kind's values (sprite, object, image,
// sound, number, flag, text, colour, message events) with the curve that
// a number or colour key follows.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_PropertyAccess.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"

namespace seqprop {

namespace {

// ---------------------------------------------------------------- keyframes and keys

Keyframe* Kf(BRObjectBase* self) { return As<Keyframe>(self, OBJECT_KIND_KEYFRAME); }
// Getters in this group receive the array index in args[0]. If self is not a keyframe or the index
// test fails, result stays as the caller left it and no error is raised.
void KfFrame(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->frame);
}
// Setters receive the new value in args[0] and the index in args[1], one place later than in the
// getters. Mixing the two up would test the value as if it were an index.
void SetKfFrame(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // Touch follows the write, so the keyframe's new stamp tells Rebuild in the owning store that
    // cached results are out of date.
    if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->frame = static_cast<float>(ValueToReal(&args[0])), k->Touch();
}
void KfLength(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->length);
}
void SetKfLength(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->length = static_cast<float>(ValueToReal(&args[0])), k->Touch();
}
void KfStretch(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->stretch ? 1 : 0);
}
void SetKfStretch(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->stretch = ValueToBool(&args[0]), k->Touch();
}
void KfDisabled(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[0])) SetReal(&result, k->disabled ? 1 : 0);
}
void SetKfDisabled(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (Keyframe* k = Kf(self); k && Plain(&args[1])) k->disabled = ValueToBool(&args[0]);
}
// Returns the keys as an array, or one key when an index is given. The index goes on to
// ObjectArray together with the list built here.
void KfChannels(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    Keyframe* k = Kf(self);
    if (!k) return;
    // The sort works on a copy, so reading the property does not change the order in which the
    // keyframe itself holds its channels.
    std::vector<std::pair<int32_t, CTrackKeyBase*>> sorted = k->channels;
    if (IndexOf(&args[0]) == ARRAY_INDEX_NONE) {
        // Orders by the channel number recorded in the pair: keys stored for channels 2, 0, 1 come
        // out as 0, 1, 2.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::vector<CTrackKeyBase*> keys;
    for (const auto& [c, key] : sorted) keys.push_back(key);
    ObjectArray(result, keys, &args[0]);
}
// Replaces the whole set of channel keys. The checks come before the first change, so a rejected
// array leaves the keyframe with its old keys.
void SetKfChannels(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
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
    // The readers of the keyframe take its keys as the keyframe's kind.
    for (size_t i = 0; i < keys.size(); ++i) {
        // Keyframe::Rebuild, for one, casts each key of a Real keyframe to CRealTrackKey without
        // looking at the key's own type, so a foreign key must not get in.
        if (keys[i]->keyType != k->keyType) {
            RaiseError("Entry %d in array passed to channels property is not a key of the keyframe's kind",
                       static_cast<int32_t>(i));
            return;
        }
    }
    k->channels.clear();
    // Put keeps one key per channel, so of two array entries that both have channel 0 the later
    // one stays.
    for (CTrackKeyBase* key : keys) k->Put(key);
    k->Touch();
}

CTrackKeyBase* Key(BRObjectBase* self) { return As<CTrackKeyBase>(self, OBJECT_KIND_TRACK_KEY); }
void KeyChannel(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CTrackKeyBase* k = Key(self); k && Plain(&args[0])) SetReal(&result, k->channel);
}
void SetKeyChannel(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CTrackKeyBase* k = Key(self); k && Plain(&args[1])) k->channel = ValueToInt32(&args[0]);
}
// The one main value of the simple key kinds, as an integer.
int32_t* IntField(CTrackKeyBase* k, const char* name)
{
    // Returns a pointer into the key itself, which lets the getter and the setter share one
    // lookup. The pointer is good as long as the key lives.
    switch (k->keyType) {
    case KeyType::Graphic: return &static_cast<CGraphicTrackKey*>(k)->spriteIndex;
    case KeyType::Instance: return &static_cast<CInstanceTrackKey*>(k)->objectIndex;
    case KeyType::SpriteFrames: return &static_cast<CSpriteFramesTrackKey*>(k)->imageIndex;
    case KeyType::Audio:
        // An audio key has three integers, so the name decides. Any other name, "main" included,
        // falls through to soundIndex; the other kinds ignore the name.
        if (strcmp(name, "emitterIndex") == 0) return &static_cast<CAudioTrackKey*>(k)->emitterIndex;
        if (strcmp(name, "playbackMode") == 0) return &static_cast<CAudioTrackKey*>(k)->playbackMode;
        return &static_cast<CAudioTrackKey*>(k)->soundIndex;
    // Null tells KeyInt and SetKeyInt that this kind has no integer field, and both then do
    // nothing.
    default: return nullptr;
    }
}
// Which picks the name in kNames at compile time and must be 0, 1 or 2. Each value gives a
// separate function with the plain signature that Bind takes, so KeyInt<1> reads emitterIndex.
template <int Which>
void KeyInt(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    static const char* const kNames[] = {"main", "emitterIndex", "playbackMode"};
    if (CTrackKeyBase* k = Key(self); k && Plain(&args[0])) {
        if (int32_t* f = IntField(k, kNames[Which])) SetReal(&result, *f);
    }
}
template <int Which>
void SetKeyInt(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    static const char* const kNames[] = {"main", "emitterIndex", "playbackMode"};
    if (CTrackKeyBase* k = Key(self); k && Plain(&args[1])) {
        // The stamp moves just when a field was found and written, so a key of another kind is
        // left wholly untouched.
        if (int32_t* f = IntField(k, kNames[Which])) *f = ValueToInt32(&args[0]), k->Touch();
    }
}
// Serves three key kinds under one property name. The key's type decides how the value is read,
// and a key of another kind leaves result as it was.
void KeyValue(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CTrackKeyBase* k = Key(self);
    if (!k || !Plain(&args[0])) return;
    if (k->keyType == KeyType::Real) SetReal(&result, static_cast<CRealTrackKey*>(k)->value);
    if (k->keyType == KeyType::Boolean) SetReal(&result, static_cast<CBoolTrackKey*>(k)->value ? 1 : 0);
    if (k->keyType == KeyType::String) {
        // Whatever result held is released first, because InitValueString then sets it up as a new
        // string.
        FreeValue(&result);
        InitValueString(&result, static_cast<CStringTrackKey*>(k)->value.c_str());
    }
}
void SetKeyValue(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CTrackKeyBase* k = Key(self);
    if (!k || !Plain(&args[1])) return;
    if (k->keyType == KeyType::Real) {
        auto* r = static_cast<CRealTrackKey*>(k);
        r->value = static_cast<float>(ValueToReal(&args[0]));
        // A plain number takes the place of a curve: both the embedded curve and the table index
        // are dropped, or the key would still name a curve beside its new value.
        r->ClearCurve();
    } else if (k->keyType == KeyType::Boolean) {
        static_cast<CBoolTrackKey*>(k)->value = ValueToBool(&args[0]);
    } else if (k->keyType == KeyType::String) {
        const char* t = BRGetString(args, 0);
        // A std::string may not be assigned from a null pointer, so missing text is stored as an
        // empty string.
        static_cast<CStringTrackKey*>(k)->value = t ? t : "";
    }
    // The value caches learn of the change through the key's stamp.
    k->Touch();
}
void KeyColour(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Colour) return;
    const uint32_t c = static_cast<CColorTrackKey*>(k)->color;
    // The packed colour holds red in the low byte, then green, blue and alpha, while the script's
    // array runs alpha, red, green, blue. 0xFF0080FF gives 1.0, 1.0, about 0.502, 0.0.
    const std::vector<double> argb = {(c >> 24) / 255.0, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      ((c >> 16) & 0xFF) / 255.0};
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        // Valid indexes are 0 to 3. The value that means "no index" was sorted out by the test
        // above, so any other negative number is an error here.
        if (i < 0 || i > 3) {
            RaiseError("trying to access index %d from an array with 4 elements", i);
            return;
        }
        SetReal(&result, argb[static_cast<size_t>(i)]);
        return;
    }
    SetResultRealArray(result, argb);
}
// Takes either an array of four fractions or a single number. A wrong array raises an error before
// the key changes.
void SetKeyColour(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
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
        // The fraction is cut, not rounded: 0.5 * 255 is 127.5 and becomes 127. Going through
        // int32_t first matters for negative input, since converting a negative double straight to
        // an unsigned type is undefined.
        for (int i = 0; i < 4; ++i) v[i] = static_cast<uint32_t>(static_cast<int32_t>(ValueToReal(&a->m_elements[i]) * 255)) & 0xFF;
        // The inverse of the unpacking in KeyColour: v is in the order alpha, red, green, blue, so
        // {1, 1, 0.5, 0} becomes 255, 255, 127, 0 and packs to 0xFF007FFF.
        ck->color = v[1] | v[2] << 8 | v[3] << 16 | v[0] << 24;
    } else {
        // A number is taken as already packed, with red in the low byte, and stored bit for bit.
        ck->color = static_cast<uint32_t>(ValueToInt32(&args[0]));
    }
    // As with a real key's value, setting a fixed colour drops the curve that the key followed.
    ck->ClearCurve();
    ck->Touch();
}
void KeyEvents(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Message) return;
    const std::vector<std::string>& ev = static_cast<CMessageEventKey*>(k)->events;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        // The size is cast to a signed type so that a negative index is compared as negative and
        // not as a huge unsigned number.
        if (i < 0 || i >= static_cast<int32_t>(ev.size())) {
            RaiseError("Trying to access entry %d in an array with %d elements", i, static_cast<int32_t>(ev.size()));
            return;
        }
        FreeValue(&result);
        InitValueString(&result, ev[static_cast<size_t>(i)].c_str());
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    // Keeps hold of the new array while the loop creates strings, as nothing else refers to it
    // until result does.
    GCHolderScope hold(a);
    for (const std::string& s : ev) {
        RValue e;
        InitValueString(&e, s.c_str());
        ArrayAppendValue(a, &e);
        FreeValue(&e);
    }
    // The old content of result is released before its fields are overwritten to refer to the new
    // array.
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
void SetKeyEvents(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CTrackKeyBase* k = Key(self);
    if (!k || k->keyType != KeyType::Message) return;
    if (IndexOf(&args[1]) != ARRAY_INDEX_NONE) {
        RaiseError("Can't currently set an individual element of the events property");
        return;
    }
    // A value that is not an array is ignored without an error, unlike an array with a wrong
    // entry, which raises one.
    if (args[0].Kind() != VALUE_ARRAY || !args[0].pArray) return;
    RefDynamicArrayOfRValue* a = args[0].pArray;
    // An empty array may have no element storage at all. It passes this test and clears the key's
    // events.
    if (a->m_length > 0 && !a->m_elements) {
        RaiseError("Invalid array passed to events property");
        return;
    }
    // Names are gathered in a local list first, so a bad entry halfway leaves the key's present
    // events as they were.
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
// ---------------------------------------------------------------- real and colour keys' curve

CCurveKeyBase* CurveKey(BRObjectBase* self)
{
    CTrackKeyBase* k = Key(self);
    // The cast is valid for these two kinds because CRealTrackKey and CColorTrackKey derive from
    // CCurveKeyBase. Any other key gives null, on which both callers return.
    return k && (k->keyType == KeyType::Real || k->keyType == KeyType::Colour) ? static_cast<CCurveKeyBase*>(k) : nullptr;
}
void KeyCurve(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CCurveKeyBase* k = CurveKey(self);
    if (!k || !Plain(&args[0])) return;
    // The flag decides which curve counts, in the same way as CCurveKeyBase::Curve; the table
    // index is looked up when no embedded curve is in use.
    CAnimCurve* c = k->usesEmbeddedCurve ? k->embeddedCurve : AnimCurveData(k->curveIndex);
    StructValue(result, c);
}
// Accepts a curve object or a number that names a curve in the table. Anything else, or a number
// without a curve, raises an error and leaves the key as it was.
void SetKeyCurve(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CCurveKeyBase* k = CurveKey(self);
    if (!k || !Plain(&args[1])) return;
    const RValue& v = args[0];
    CAnimCurve* curve = nullptr;
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_ANIMCURVE) {
        curve = static_cast<CAnimCurve*>(v.pObj);
        // An index of -1 means the curve has no place in the table, so the key must hold the
        // object itself. A curve with index 5 is recorded as curveIndex 5 instead.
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
    // ClearCurve has to come before the assignment, because it resets curveIndex to -1.
    k->ClearCurve();
    k->curveIndex = curve->index;
    // The key stores just an index here, yet CCurveKeyBase::Mark reaches the curve through it, so
    // the collector is told of the new link as for a pointer.
    GCWriteBarrier(k, curve);
    k->Touch();
}

} // namespace

void ExposeKeyframe(BRObjectBase* obj)
{
    Bind(obj, {{"frame", KfFrame, SetKfFrame},
               {"length", KfLength, SetKfLength},
               {"stretch", KfStretch, SetKfStretch},
               {"disabled", KfDisabled, SetKfDisabled},
               {"channels", KfChannels, SetKfChannels}});
}

void ExposeTrackKey(BRObjectBase* obj)
{
    // Every key kind has a channel; the switch then adds the properties of the key's own kind, so
    // keyType must be set before this call.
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
        // Both spellings are bound to the same pair of functions and act on the same packed value.
        Bind(obj, {{"color", KeyColour, SetKeyColour},
                   {"colour", KeyColour, SetKeyColour},
                   {"curve", KeyCurve, SetKeyCurve}});
        break;
    case KeyType::Message: Bind(obj, {{"events", KeyEvents, SetKeyEvents}}); break;
    // Kinds not listed, such as Sequence and Moment, expose no more than their channel here.
    default: break;
    }
}

} // namespace seqprop
