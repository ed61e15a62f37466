// Sequence and animation-curve built-ins: argument resolution (names,
// structs, indices and track ids), the getters and setters of sequences and
// tracks, the keyframe description map, the constructors, the tables'
// create, exists and destroy, and the instance-track override.
#include "Function/Sequence_Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_Properties.h"
#include "Animation/Sequence_Player.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_RealArray.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"

namespace {

// Gives scripts access to sequences, tracks and animation curves. A typical function puts a
// default in the result, checks the argument count, lets an argument helper turn a name, struct or
// number into an object pointer, then reads or changes that object. A refused argument therefore
// leaves the default, -1 or 0, as the script's answer, with or without a raised error. Objects go
// back through Struct, which exposes the object and frees the old result before writing the
// pointer. Lists go back as real arrays of ids or indices, which other functions here accept as
// arguments.
void Struct(RValue& result, BRObjectBase* obj)
{
    ExposeSequenceObject(obj);
    FreeValue(&result);
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The kind is tested before pObj is read. The pointer of an object value can still be null, so
// callers test the result before they look at m_objectKind.
BRObjectBase* StructOf(const RValue& v) { return v.Kind() == VALUE_OBJECT ? v.pObj : nullptr; }

// A name, a struct holding a sequence, or an index in the table.
CSequence* SequenceArg(RValue* args, int32_t i)
{
    // Only a string is looked up by name. The other kinds never reach SequenceFind.
    if (args[i].Kind() == VALUE_STRING) return SequenceFind(BRGetString(args, i));
    if (args[i].Kind() == VALUE_OBJECT) {
        BRObjectBase* o = StructOf(args[i]);
        // static_cast checks nothing at run time, so the object's own kind tag has to match first.
        // A struct of another kind gives null and is not retried as an index.
        return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(o) : nullptr;
    }
    return SequenceData(BRGetInt32(args, i));
}

// A struct holding a track, or a track id.
CSequenceBaseTrack* TrackArg(RValue* args, int32_t i)
{
    // Unlike SequenceArg there is no lookup by name here: whatever is not a struct is read as a
    // number.
    if (args[i].Kind() == VALUE_OBJECT) {
        BRObjectBase* o = StructOf(args[i]);
        return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<CSequenceBaseTrack*>(o) : nullptr;
    }
    // The ids are the trackId values that F_SequenceGetTracks and F_SequenceTrackGetTracks hand to
    // scripts.
    return FindTrackById(BRGetInt32(args, i));
}

// A struct holding a curve, or an index in the curve table; wrongKind is set
// for a struct holding something else.
CAnimCurve* CurveArg(RValue* args, int32_t i, bool* wrongKind = nullptr)
{
    // Cleared before any return, so a caller may pass the address of an uninitialised bool and
    // still read it afterwards.
    if (wrongKind) *wrongKind = false;
    if (args[i].Kind() == VALUE_OBJECT) {
        BRObjectBase* o = StructOf(args[i]);
        if (o && o->m_objectKind == OBJECT_KIND_ANIMCURVE) return static_cast<CAnimCurve*>(o);
        // A null object pointer lands here too, so it counts as the wrong kind and not as a
        // missing curve.
        if (wrongKind) *wrongKind = true;
        return nullptr;
    }
    // A number that finds no curve gives null with wrongKind still false, which lets a caller tell
    // the two failures apart.
    return AnimCurveData(BRGetInt32(args, i));
}

// Raises the error itself, so a caller only has to return on false. The message goes through "%s"
// so that a percent sign in it would not be read as a format.
bool CountIs(int32_t argc, int32_t want, const char* message)
{
    if (argc == want) return true;
    RaiseError("%s", message);
    return false;
}

// Turns a script's number into a key type. On false, out is left unwritten, so the caller must
// return before reading it. For example 13 gives SpriteFrames, while 12 falls to the default and
// is refused, as are 8 to 11.
bool KeyTypeFromNumber(int32_t n, KeyType* out)
{
    switch (n) {
    case 1: *out = KeyType::Graphic; return true;
    case 2: *out = KeyType::Audio; return true;
    case 3: *out = KeyType::Real; return true;
    case 4: *out = KeyType::Colour; return true;
    case 5: *out = KeyType::Boolean; return true;
    case 6: *out = KeyType::String; return true;
    case 7: *out = KeyType::Sequence; return true;
    case 13: *out = KeyType::SpriteFrames; return true;
    case 14: *out = KeyType::Instance; return true;
    case 15: *out = KeyType::Message; return true;
    case 16: *out = KeyType::Moment; return true;
    default: return false;
    }
}

// Sub-sequences may name each other in rings: each is walked once.
void CollectObjects(CSequenceBaseTrack* first, std::vector<double>& out, std::unordered_set<const void*>& seen)
{
    // Siblings are walked by the loop and nested tracks by recursion. A null first track simply
    // ends the walk, so the recursive calls need no test of their own.
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) {
        CKeyFrameStore* store = GetTrackKeyframeStore(t);
        // The key casts below rely on the track's type: an Instance track's store is taken to hold
        // instance keys, and a Sequence track's store sequence keys.
        if (t->type == TrackType::Instance && store) {
            for (Keyframe* kf : store->keyframes) {
                for (const auto& [channel, key] : kf->channels) {
                    const int32_t o = static_cast<CInstanceTrackKey*>(key)->objectIndex;
                    // Skips -1 and anything already listed, so the result keeps the order of first
                    // meeting. Keys with objects 4, 7, 4 and -1 give 4, 7.
                    if (o != -1 && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
                }
            }
        } else if (t->type == TrackType::Sequence && store) {
            for (Keyframe* kf : store->keyframes) {
                for (const auto& [channel, key] : kf->channels) {
                    CSequence* sub = SequenceData(static_cast<CSequenceTrackKey*>(key)->sequence);
                    // insert reports true only the first time a sequence is met. If A holds B and
                    // B holds A, the second visit to either finds it in seen and stops; without
                    // this the recursion would not end.
                    if (sub && seen.insert(sub).second) CollectObjects(sub->tracks, out, seen);
                }
            }
        } else if (t->type == TrackType::ClipMask) {
            // The mask and the subject are track chains of their own, apart from firstSubTrack, so
            // a clip mask needs these two extra walks.
            CollectObjects(t->mask, out, seen);
            CollectObjects(t->subject, out, seen);
        }
        // Done for every track type, also when the store is null, because sub-tracks do not depend
        // on the track having keyframes.
        CollectObjects(t->firstSubTrack, out, seen);
    }
}
} // namespace

// ---------------------------------------------------------------- sequence setters and getters

void F_SequenceLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // This value stays even when the call succeeds, since the setters do not write the result
    // again.
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "sequence_length() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArg(args, 0)) {
        // A negative length becomes 0: -5 stores 0, and 12 stores 12. The clamp is done on the
        // integer, before the conversion to float.
        s->length = static_cast<float>(std::max(BRGetInt32(args, 1), 0));
        s->Touch();
    }
}

void F_SequenceFps(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "sequence_fps() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArg(args, 0)) {
        const float speed = BRGetFloat(args, 1);
        // The test is written so that a NaN also fails it and becomes 0, just as a negative speed
        // does: -2 stores 0, 30 stores 30.
        s->playbackSpeed = speed > 0 ? speed : 0;
    }
}

void F_SequenceLoopmode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "sequence_loopmode() - wrong number of arguments")) return;
    // The mode is kept as a plain number, and F_SequenceGetLoopmode returns that same number.
    if (CSequence* s = SequenceArg(args, 0)) s->loopmode = BRGetInt32(args, 1);
}

void F_SequenceName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "sequence_name() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArg(args, 0)) {
        const char* name = BRGetString(args, 1);
        // A std::string cannot be assigned from a null pointer, so a null name is stored as an
        // empty one.
        s->name = name ? name : "";
    }
}

void F_SequenceGetLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get_length() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArg(args, 0)) SetReal(&result, s->length);
}

void F_SequenceGetFps(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get_fps() - wrong number of arguments")) return;
    // A speed set by F_SequenceFps has passed through float, so 0.1 reads back as about
    // 0.1000000015.
    if (CSequence* s = SequenceArg(args, 0)) SetReal(&result, s->playbackSpeed);
}

void F_SequenceGetLoopmode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get_loopmode() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArg(args, 0)) SetReal(&result, s->loopmode);
}

void F_SequenceGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get_name() - wrong number of arguments")) return;
    if (CSequence* s = SequenceArg(args, 0)) {
        // The result already holds the default, so it is released before the string is set up in
        // its place. An unknown sequence never gets here, and the script receives the number -1
        // instead of a string.
        FreeValue(&result);
        InitValueString(&result, s->name.c_str());
    }
}

void F_SequenceGetTracks(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get_tracks() - wrong number of arguments")) return;
    CSequence* s = SequenceArg(args, 0);
    if (!s) return;
    std::vector<double> ids;
    // Lists only the top level, in sibling order. Nested tracks are reached by passing one of
    // these ids to sequence_track_get_tracks. A sequence without tracks gives an empty list, which
    // differs from the -1 of an unknown sequence.
    for (CSequenceBaseTrack* t = s->tracks; t; t = t->nextSibling) ids.push_back(t->trackId);
    SetResultRealArray(result, ids);
}

// ---------------------------------------------------------------- tracks

void F_SequenceTrackGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_track_get_name() - wrong number of arguments")) return;
    if (CSequenceBaseTrack* t = TrackArg(args, 0)) {
        FreeValue(&result);
        InitValueString(&result, t->name.c_str());
    }
}

void F_SequenceTrackGetType(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_track_get_type() - wrong number of arguments")) return;
    // The number is the enumerator's value, which F_SequenceTrackNew casts the other way, so a
    // type read here can be passed to it if it is within the range accepted there.
    if (CSequenceBaseTrack* t = TrackArg(args, 0)) SetReal(&result, static_cast<int32_t>(t->type));
}

void F_SequenceTrackGetAnimcurves(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_track_get_animcurves() - wrong number of arguments")) return;
    CSequenceBaseTrack* t = TrackArg(args, 0);
    if (!t) return;
    std::vector<double> indices;
    // An empty slot is kept as -1 and not skipped, so positions in the array match those in the
    // track: curves with index 3, none and 8 give 3, -1, 8.
    for (CAnimCurve* c : t->curves) indices.push_back(c ? c->index : -1);
    SetResultRealArray(result, indices);
}

void F_SequenceTrackGetNumkeyframes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The default is 0 here, so an unknown track reads the same as one without keyframes.
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "sequence_track_get_numkeyframes() - wrong number of arguments")) return;
    if (CSequenceBaseTrack* t = TrackArg(args, 0)) SetReal(&result, GetTrackKeyframeCount(t));
}

void F_SequenceTrackGetKeyframe(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "sequence_track_get_keyframe() - wrong number of arguments")) return;
    const int32_t index = BRGetInt32(args, 1);
    // A negative index is refused before the track is looked up. This also keeps the later cast to
    // size_t from turning it into a huge position.
    CSequenceBaseTrack* t = index >= 0 ? TrackArg(args, 0) : nullptr;
    if (!t) return;
    // Only these track types have their keyframes described; for the others the script gets -1,
    // whatever index it asked for.
    switch (t->type) {
    case TrackType::Graphic:
    case TrackType::Audio:
    case TrackType::Real:
    case TrackType::Colour:
    case TrackType::Boolean:
    case TrackType::String:
    case TrackType::Sequence:
    case TrackType::Instance: break;
    default: return;
    }
    CKeyFrameStore* store = GetTrackKeyframeStore(t);
    // Indices count from 0, so a track with 3 keyframes accepts 0 to 2.
    if (!store || index >= store->GetKeyCount()) return;
    const Keyframe* kf = store->keyframes[static_cast<size_t>(index)];
    // The map describes the key that First() returns and no other, so a keyframe with several
    // channels is reported by one of them.
    CTrackKeyBase* key = kf ? kf->First() : nullptr;
    // A keyframe a script made without channels has nothing to describe.
    if (!key) return;
    // Created only after the last check, so that a refused call leaves no map behind. Nothing here
    // destroys it: the script receives the id and has to destroy the map itself.
    const int32_t map = DsMapCreate();
    DsMapAddDouble(map, "key", kf->frame);
    DsMapAddDouble(map, "length", kf->length);
    DsMapAddInt(map, "stretch", kf->stretch ? 1 : 0);
    DsMapAddInt(map, "disabled", kf->disabled ? 1 : 0);
    // The branch follows the key's own type and not the track's, because the casts below depend on
    // what the key really is.
    switch (key->keyType) {
    case KeyType::Graphic: DsMapAddInt(map, "sprite_index", static_cast<CGraphicTrackKey*>(key)->spriteIndex); break;
    case KeyType::Audio: {
        const auto* a = static_cast<CAudioTrackKey*>(key);
        DsMapAddInt(map, "sound_index", a->soundIndex);
        DsMapAddInt(map, "emitter_index", a->emitterIndex);
        DsMapAddInt(map, "mode", a->playbackMode);
        break;
    }
    case KeyType::Real: {
        const auto* r = static_cast<CRealTrackKey*>(key);
        DsMapAddDouble(map, "value", r->value);
        // Stays -1 both when the key names no curve and when the named curve is not found.
        int32_t curve = -1;
        if (r->curveIndex != -1) {
            const CAnimCurve* c = nullptr;
            // The same number can mean two different curves, so the flag decides where to look.
            // With curveIndex 2, an embedded key searches the track's own curves for the one whose
            // index is 2, while another key takes entry 2 of the curve table.
            if (r->usesEmbeddedCurve) {
                for (const CAnimCurve* own : t->curves) {
                    if (own && own->index == r->curveIndex) {
                        c = own;
                        break;
                    }
                }
            } else {
                c = AnimCurveData(r->curveIndex);
            }
            if (c) curve = c->index;
        }
        DsMapAddInt(map, "curve_index", curve);
        break;
    }
    case KeyType::Colour: DsMapAddDouble(map, "value", static_cast<CColorTrackKey*>(key)->color); break;
    case KeyType::Boolean: DsMapAddInt(map, "value", static_cast<CBoolTrackKey*>(key)->value ? 1 : 0); break;
    case KeyType::String: DsMapAddString(map, "value", static_cast<CStringTrackKey*>(key)->value.c_str()); break;
    case KeyType::Sequence: DsMapAddInt(map, "sequence_index", static_cast<CSequenceTrackKey*>(key)->sequence); break;
    case KeyType::Instance: DsMapAddInt(map, "object_index", static_cast<CInstanceTrackKey*>(key)->objectIndex); break;
    // A key of another type still gives a map, holding only the four common entries.
    default: break;
    }
    SetReal(&result, map);
}

void F_SequenceTrackGetTracks(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "sequence_track_get_tracks() - wrong number of arguments")) return;
    CSequenceBaseTrack* t = TrackArg(args, 0);
    if (!t) return;
    std::vector<double> ids;
    // Lists direct children only, so a script walks a deeper tree by calling again with each id.
    // An unknown track gives 0 here, where F_SequenceGetTracks gives -1 for an unknown sequence.
    for (CSequenceBaseTrack* s = t->firstSubTrack; s; s = s->nextSibling) ids.push_back(s->trackId);
    SetResultRealArray(result, ids);
}

// ---------------------------------------------------------------- curves

void F_AnimcurveGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "animcurve_get() - requires a curve ID")) return;
    // No wrongKind is asked for, so a struct of another kind and a number without a curve raise
    // the same error.
    CAnimCurve* c = CurveArg(args, 0);
    if (!c) {
        RaiseError("animcurve_get() - specified curve not valid");
        return;
    }
    Struct(result, c);
}

void F_AnimcurveGetChannel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
    bool wrongKind;
    CAnimCurve* c = CurveArg(args, 0, &wrongKind);
    // Has to come before the null test, since both failures give a null curve. A struct of the
    // wrong kind raises an error, while a number that finds no curve quietly returns -1.
    if (wrongKind) {
        RaiseError("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    if (!c) return;
    if (args[1].Kind() == VALUE_STRING) {
        const char* name = BRGetString(args, 1);
        for (CAnimCurveChannel* ch : c->channels) {
            // The comparison is exact, including case, and the first match wins. Empty slots are
            // skipped, and a name that matches nothing leaves -1 without an error.
            if (ch && name && ch->name == name) {
                Struct(result, ch);
                return;
            }
        }
        return;
    }
    const int32_t i = BRGetInt32(args, 1);
    // The size is cast to signed so that both sides compare as signed numbers. With 3 channels, 0
    // to 2 are accepted and 3 raises the error.
    if (i < 0 || i >= static_cast<int32_t>(c->channels.size())) {
        RaiseError("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    CAnimCurveChannel* ch = c->channels[static_cast<size_t>(i)];
    if (!ch) {
        RaiseError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    Struct(result, ch);
}

void F_AnimcurveGetChannelIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "animcurve_get_channel_index() - wrong number of arguments")) return;
    CAnimCurve* c = CurveArg(args, 0);
    if (!c) {
        RaiseError("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    // The name must really be a string; a number is refused instead of being converted.
    if (args[1].Kind() != VALUE_STRING) {
        RaiseError("animcurve_get_channel_index() - channel name must be a string");
        return;
    }
    const char* name = BRGetString(args, 1);
    for (size_t i = 0; i < c->channels.size(); ++i) {
        if (c->channels[i] && name && c->channels[i]->name == name) {
            // The position counts empty slots too, so it can be passed to F_AnimcurveGetChannel as
            // a channel number.
            SetReal(&result, static_cast<double>(i));
            return;
        }
    }
}

void F_AnimcurveChannelEvaluate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 2, "animcurvechannel_evaluate() - wrong number of arguments")) return;
    BRObjectBase* o = StructOf(args[0]);
    // A channel is accepted only as a struct, as returned by F_AnimcurveGetChannel or
    // F_AnimcurveChannelNew. There is no lookup by number.
    if (!o || o->m_objectKind != OBJECT_KIND_ANIMCURVE_CHANNEL) {
        RaiseError("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    SetReal(&result, ChannelEvaluate(static_cast<CAnimCurveChannel*>(o), BRGetFloat(args, 1)));
}

// ---------------------------------------------------------------- create, exists, destroy

void F_SequenceCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // No default is needed first, because Struct overwrites the whole result and this call has no
    // failing path.
    Struct(result, Sequence_New());
}

void F_SequenceDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
    CSequence* s = SequenceArg(args, 0);
    if (!s) {
        RaiseError("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences loaded from the package are refused before anything is freed, so they stay usable
    // after the error.
    if (s->fromPackage) {
        RaiseError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // The pointer must not be used after this. The result stays -1 on success as well, so it does
    // not tell a script whether the sequence was destroyed.
    Sequence_Free(s);
}

void F_SequenceGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get() - requires a sequence ID")) return;
    // A struct or a name works here too, not only an id; a struct simply comes back as itself.
    CSequence* s = SequenceArg(args, 0);
    if (!s) {
        RaiseError("sequence_get() - specified sequence not valid");
        return;
    }
    Struct(result, s);
}

void F_SequenceExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    if (args[0].Kind() == VALUE_OBJECT) {
        BRObjectBase* o = StructOf(args[0]);
        // The struct counts as existing only if the table holds this very object at its index. A
        // struct with index 5 gives 0 when entry 5 now belongs to another sequence.
        const bool in = o && o->m_objectKind == OBJECT_KIND_SEQUENCE &&
                        SequenceData(static_cast<CSequence*>(o)->index) == o;
        SetReal(&result, in ? 1 : 0);
        return;
    }
    SetReal(&result, SequenceExists(BRGetInt32(args, 0)) ? 1 : 0);
}

void F_AnimcurveCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    Struct(result, AnimCurve_New());
}

void F_AnimcurveDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
    CAnimCurve* c = CurveArg(args, 0);
    if (!c) {
        RaiseError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // The same rule as for sequences: a curve from the package is refused before it is freed.
    if (c->fromPackage) {
        RaiseError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    AnimCurve_Free(c);
}

void F_AnimcurveExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    if (args[0].Kind() == VALUE_OBJECT) {
        BRObjectBase* o = StructOf(args[0]);
        // Comparing the pointers, and not just asking whether the index is in use, keeps a struct
        // from passing for another curve that has taken its index.
        const bool in = o && o->m_objectKind == OBJECT_KIND_ANIMCURVE &&
                        AnimCurveData(static_cast<CAnimCurve*>(o)->index) == o;
        SetReal(&result, in ? 1 : 0);
        return;
    }
    SetReal(&result, AnimCurveExists(BRGetInt32(args, 0)) ? 1 : 0);
}

// ---------------------------------------------------------------- constructors

void F_AnimcurveChannelNew(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // The channel belongs to no curve yet; nothing here attaches it to one.
    Struct(result, new CAnimCurveChannel());
}

void F_AnimcurvePointNew(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    Struct(result, new CCurvePoint());
}

void F_SequenceKeyframeNew(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequencekeyframe_new() - requires a type parameter")) return;
    // Left uninitialised on purpose of the check below: it holds a value only once
    // KeyTypeFromNumber has returned true.
    KeyType type;
    if (!KeyTypeFromNumber(BRGetInt32(args, 0), &type)) {
        RaiseError("Unsupported keyframe type");
        return;
    }
    Struct(result, new Keyframe(type));
}

void F_SequenceKeyframedataNew(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequencekeyframedata_new() - requires a type parameter")) return;
    KeyType type;
    if (!KeyTypeFromNumber(BRGetInt32(args, 0), &type)) {
        RaiseError("Unsupported keyframe type");
        return;
    }
    // Takes the same type numbers as F_SequenceKeyframeNew but makes the data of one key, where
    // that function makes the keyframe that holds keys by channel.
    Struct(result, NewTrackKey(type));
}

void F_SequenceTrackNew(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequencetrack_new() - requires a type parameter")) return;
    const int32_t type = BRGetInt32(args, 0);
    // Track numbers are not key numbers. 1 to 11, 13 and 14 pass here, so 8 makes a track though
    // KeyTypeFromNumber refuses it, and 15 and 16 are keys but not tracks. The test must precede
    // the cast to TrackType below.
    if (type < 1 || type > 14 || type == 12) {
        RaiseError("Unsupported track type");
        return;
    }
    Struct(result, NewSequenceTrack(static_cast<TrackType>(type)));
}

// ---------------------------------------------------------------- objects and overrides

void F_SequenceGetObjects(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "sequence_get_objects() - wrong number of arguments")) return;
    CSequence* s = SequenceArg(args, 0);
    if (!s) return;
    std::vector<double> objects;
    // The starting sequence is marked as seen at once, so a ring that leads back to it does not
    // walk its tracks a second time.
    std::unordered_set<const void*> seen{s};
    CollectObjects(s->tracks, objects, seen);
    SetResultRealArray(result, objects);
}

void F_SequenceInstanceOverrideObject(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 3, "sequence_instance_override_object() - wrong number of arguments")) return;
    BRObjectBase* o = StructOf(args[0]);
    // Only a struct of a running sequence instance is accepted. A sequence struct or an index
    // raises the error.
    if (!o || o->m_objectKind != OBJECT_KIND_SEQUENCE_INSTANCE) {
        RaiseError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<CSequenceInstance*>(o);
    // The instance holds its sequence by index, so it is looked up afresh. If the table has
    // nothing there, the call ends quietly with -1.
    CSequence* s = SequenceData(instance->sequence);
    if (!s) return;
    const int32_t object = BRGetInt32(args, 1);
    const int32_t target = BRGetInt32(args, 2);
    // Takes both the instance and its sequence. The second script argument is passed as the object
    // and the third as the target, and the order matters.
    OverrideSequenceObject(instance, s, object, target);
}
