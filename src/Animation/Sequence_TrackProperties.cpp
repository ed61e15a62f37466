// The properties of sequences and their tracks: names, loop mode, speed,
// length, origin, volume, the message and moment keyframes, the track
// lists, and a track's type, tags, linked track, keyframes and interpolation.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "Animation/Sequence_Manager.h"
#include "Animation/Sequence_PropertyAccess.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Platform/Console.h"

namespace seqprop {

namespace {

// ---------------------------------------------------------------- sequence

CSequence* Seq(BRObjectBase* self) { return As<CSequence>(self, OBJECT_KIND_SEQUENCE); }

// Replaces result only when self is a sequence and args[0] passes Plain; otherwise result stays as
// the caller left it. The getters below test args[0], while the setters test args[1], because a
// setter's args[0] holds the new value. Keep that difference when adding a property.
void SeqName(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) {
        // The old value is released before the string is written over it; in the other order the
        // new string would be the one freed.
        FreeValue(&result);
        InitValueString(&result, s->name.c_str());
    }
}
void SetSeqName(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) {
        // A null string is stored as empty, because assigning a null char pointer to a std::string
        // is undefined behaviour.
        const char* t = BRGetString(args, 0);
        s->name = t ? t : "";
    }
}
// One getter body for the plain numeric fields. The field is a template argument, so each
// instantiation has the signature that Bind's table takes; F is the field's type, which lets float
// and int32_t fields share the code. SeqNumber<float, &CSequence::length>, for example, reads
// s->length.
template <typename F, F CSequence::*Field>
void SeqNumber(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) SetReal(&result, s->*Field);
}
void SeqLoopmodeGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    SeqNumber<int32_t, &CSequence::loopmode>(result, self, nullptr, 0, args);
}
void SetSeqLoopmode(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // Accepts 0, 1 and 2. Any other number is logged and dropped, so a write of 3 leaves the
    // previous loop mode in force. The test runs on the converted integer, while the log prints
    // the value as a real.
    CSequence* s = Seq(self);
    if (!s || !Plain(&args[1])) return;
    const int32_t v = ValueToInt32(&args[0]);
    if (v < 0 || v > 2) {
        g_LogConsole.Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n", ValueToReal(&args[0]));
        return;
    }
    s->loopmode = v;
}
void SetSeqSpeed(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) s->playbackSpeed = static_cast<float>(ValueToReal(&args[0]));
}
// Works like SetSeqLoopmode, but with only 0 and 1 allowed; a rejected value leaves
// playbackSpeedType unchanged.
void SetSeqSpeedType(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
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
void SetSeqLength(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) {
        const float v = static_cast<float>(ValueToReal(&args[0]));
        // A negative length is stored as 0 without a log line, unlike the out-of-range modes
        // above, which are refused.
        s->length = v < 0 ? 0 : v;
    }
}
void SetSeqXOrigin(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) s->xorigin = static_cast<float>(ValueToReal(&args[0]));
}
void SetSeqYOrigin(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) s->yorigin = static_cast<float>(ValueToReal(&args[0]));
}
void SetSeqVolume(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[1])) {
        const float v = static_cast<float>(ValueToReal(&args[0]));
        // Negative volumes become 0, and so does NaN, since it fails v > 0. There is no upper
        // limit: 2.5 is stored as 2.5.
        s->volume = v > 0 ? v : 0;
    }
}
void SeqMessages(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) ObjectArray(result, s->messageStore->keyframes, &args[0]);
}
// No Plain test here: the value and the index both go to SetKeyframes, together with the
// sequence's own message store and the text for damaged data. SetSeqMoments does the same with the
// moment store.
void SetSeqMessages(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self)) SetKeyframes(s->messageStore, &args[0], &args[1], "Sequence data is corrupted");
}
void SeqMoments(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self); s && Plain(&args[0])) ObjectArray(result, s->momentStore->keyframes, &args[0]);
}
void SetSeqMoments(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequence* s = Seq(self)) SetKeyframes(s->momentStore, &args[0], &args[1], "Sequence data is corrupted");
}
void SeqTracks(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // TrackList turns the chain that starts at s->tracks into the list that ObjectArray works on.
    // The index is passed along untested, unlike in the message and moment getters.
    if (CSequence* s = Seq(self)) ObjectArray(result, TrackList(s->tracks), &args[0]);
}
void SetSeqTracks(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // The head pointer is passed by address so that SetTrackList can replace the first track. The
    // third argument is null for a sequence's own tracks; SetTrackTracks passes the track itself
    // there.
    if (CSequence* s = Seq(self)) SetTrackList(s, &s->tracks, nullptr, args);
}

// ---------------------------------------------------------------- tracks

CSequenceBaseTrack* Track(BRObjectBase* self) { return As<CSequenceBaseTrack>(self, OBJECT_KIND_SEQUENCE_TRACK); }

// Maps a track name to its subtype number, ignoring case, so "Gain" and "gain" both give 5. A null
// or unlisted name runs through the whole table and gives 0. The numbers are not consecutive: no
// name yields 11, so they can't be derived from the table position.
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

// The trailing underscore leaves the name TrackType free for the enum that ExposeTrack uses; a
// function of that name here would hide it.
void TrackType_(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, static_cast<int32_t>(t->type));
}
void TrackName(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) {
        FreeValue(&result);
        InitValueString(&result, t->name.c_str());
    }
}
void SetTrackName(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) {
        const char* n = BRGetString(args, 0);
        t->name = n ? n : "";
        // The subtype follows the name on every rename, and scripts have no setter for it. Naming
        // a track "Rotation" stores that spelling and sets subType to 8; renaming it to an
        // unlisted name sets it back to 0. Code that changes name without this line would leave
        // the two out of step.
        t->subType = SubTypeFromName(n);
    }
}
void TrackSubType(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, static_cast<uint32_t>(t->subType));
}
void TrackTraits(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, t->traits);
}
void SetTrackTraits(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // Stored as given, with no range test, unlike the interpolation setter below.
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) t->traits = ValueToInt32(&args[0]);
}
void TrackTracks(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self)) ObjectArray(result, TrackList(t->firstSubTrack), &args[0]);
}
void SetTrackTracks(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // The track is passed twice: as the owner of the list, and as the third argument that is null
    // for a sequence's top-level tracks.
    if (CSequenceBaseTrack* t = Track(self)) SetTrackList(t, &t->firstSubTrack, t, args);
}
// Makes a tag present or absent. Switching on adds the tag only when it is missing, so repeated
// writes don't pile up copies; switching off removes every tag of that kind, so duplicates from
// elsewhere go too. Tags of other kinds keep their order.
void SetTag(CSequenceBaseTrack* t, TagKind kind, bool on)
{
    if (on) {
        if (!t->HasTag(kind)) t->AddTag(TrackTag{kind});
    } else {
        t->tags.erase(std::remove_if(t->tags.begin(), t->tags.end(), [kind](const TrackTag& g) { return g.kind == kind; }),
                      t->tags.end());
    }
}
void TrackVisible(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // Stored inverted: the tag marks a hidden track, so a track without tags reads as visible.
    // TrackEnabled treats the Disable tag the same way.
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, t->HasTag(TagKind::Invisible) ? 0 : 1);
}
void SetTrackVisible(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // The negation matches the getter: writing false adds Invisible, writing true removes it.
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) SetTag(t, TagKind::Invisible, !ValueToBool(&args[0]));
}
void TrackEnabled(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, t->HasTag(TagKind::Disable) ? 0 : 1);
}
void SetTrackEnabled(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[1])) SetTag(t, TagKind::Disable, !ValueToBool(&args[0]));
}
void TrackLinked(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // Worked out from GetLinkedTrack at each read, as linkedTrack is, so the two properties agree
    // without a stored flag.
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) SetReal(&result, GetLinkedTrack(t) ? 1 : 0);
}
void TrackLinkedTrack(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self); t && Plain(&args[0])) StructValue(result, GetLinkedTrack(t));
}
void TrackKeyframes(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceBaseTrack* t = Track(self);
    if (!t) return;
    CKeyFrameStore* s = GetTrackKeyframeStore(t);
    if (!s) {
        // A track without a keyframe store reads as the number -1 rather than an array, so a
        // caller has to allow for both.
        if (Plain(&args[0])) SetReal(&result, -1);
        return;
    }
    ObjectArray(result, s->keyframes, &args[0]);
}
void SetTrackKeyframes(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceBaseTrack* t = Track(self)) SetKeyframes(GetTrackKeyframeStore(t), &args[0], &args[1], "Track data is corrupted");
}
void TrackInterpolation(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceBaseTrack* t = Track(self);
    // The cast is unchecked. It relies on ExposeTrack binding this property only to Real and
    // Colour tracks; bound to a track that is not a CSequenceParameterTrack, it would read memory
    // that is not this field.
    if (t && Plain(&args[0])) SetReal(&result, static_cast<CSequenceParameterTrack*>(t)->interpolation);
}
void SetTrackInterpolation(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceBaseTrack* t = Track(self);
    if (!t || !Plain(&args[1])) return;
    const int32_t v = ValueToInt32(&args[0]);
    if (v < 0 || v > 1) {
        g_LogConsole.Output("Trying to set interpolation property of track to out-of-bounds value %f\n", ValueToReal(&args[0]));
        return;
    }
    static_cast<CSequenceParameterTrack*>(t)->interpolation = v;
    // Reached only after an accepted value was stored; the refused ones return above and leave the
    // track untouched. Writing the value it already has still calls Touch.
    t->Touch();
}

} // namespace

// Each row gives the script name, the getter and the setter. The functions check the object's kind
// again on every call, so a getter run on another kind of object does nothing.
void ExposeSequence(BRObjectBase* obj)
{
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
}

// A null in the setter column marks a property with no write function: type, subType, linked and
// linkedTrack.
void ExposeTrack(BRObjectBase* obj)
{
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
    // obj must already be a track with its final type set, since the type is read once, here, to
    // decide on the extra property. A type changed later would neither add nor remove
    // interpolation.
    const TrackType type = static_cast<CSequenceBaseTrack*>(obj)->type;
    if (type == TrackType::Real || type == TrackType::Colour) {
        Bind(obj, {{"interpolation", TrackInterpolation, SetTrackInterpolation}});
    }
}

} // namespace seqprop
