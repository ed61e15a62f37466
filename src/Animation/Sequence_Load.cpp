// The SEQN and ACRV chunk readers and the preparation that binds sequence
// event methods once scripts exist. Records are walked with a cursor through
// the package's checked view: every count is bounded by the bytes that its
// records would need, so a broken package fails the load with a message.
#include <cstring>

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_Manager.h"
#include "Animation/Sequence_Player.h"
#include "Animation/Sequence_Services.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Run/Run_Package.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {
// Sub-tracks nest through recursion; packages nest a few levels.
constexpr int32_t kMaxTrackDepth = 32;
// These are the fewest bytes a record can take, used to bound counts. A keyframe header is five
// words: frame, length, stretch, disabled and the number of channel keys.
constexpr uint32_t kKeyframeHeaderBytes = 20;
// Eight words: model name, name, subtype, traits, apply-once flag and the three counts.
constexpr uint32_t kTrackHeaderBytes = 32;
// Six floats: position, value and the two handles' coordinates.
constexpr uint32_t kCurvePointBytes = 24;
// Four words: name, type, iterations and the number of points.
constexpr uint32_t kChannelHeaderBytes = 16;

// Reads a record field by field, so the order of the calls is the layout of the data. The view is
// held by reference and must outlive the cursor.
class Cursor {
public:
    Cursor(const PackageView& view, uint64_t at) : m_view(view), m_at(at) {}
    uint32_t U32()
    {
        const uint32_t v = m_view.U32(m_at);
        m_at += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32()
    {
        const float v = m_view.F32(m_at);
        m_at += 4;
        return v;
    }
    // The record holds a reference to the text and not the text itself, so the cursor moves by
    // four bytes whatever the string's length.
    const char* Text() { return m_view.Text(U32()); }
    // A count of records of at least recordBytes each that must still fit.
    uint32_t Count(uint32_t recordBytes, const char* what)
    {
        const int32_t n = I32();
        // The count is read as signed so that a value with the top bit set is refused here and not
        // taken for a very large number.
        if (n < 0) ThrowPackageError("chunk %s: %s count %d is negative", m_view.Chunk(), what, n);
        // The check runs before the callers reserve memory or loop: 3 curve points need 72 bytes
        // after the current position.
        m_view.CheckArray(m_at, static_cast<uint32_t>(n), recordBytes, what);
        return static_cast<uint32_t>(n);
    }
    // Rounds up to a multiple of four: 13 becomes 16, while 16 stays.
    void Align4() { m_at = (m_at + 3) & ~uint64_t(3); }
    const PackageView& View() { return m_view; }

private:
    const PackageView& m_view;
    // Kept in 64 bits, so stepping on from a high 32-bit offset does not wrap round to the start
    // of the package.
    uint64_t m_at;
};

// Building a std::string from a null pointer is undefined, so absent text becomes an empty string.
std::string TextOrEmpty(const char* t) { return t ? t : ""; }

// Reads a curve's channels and points into an existing curve. Callers first attach the curve to
// its owner or create it through AnimCurve_New, and read the name, if there is one, themselves.
void ReadCurveBody(Cursor& c, CAnimCurve* curve)
{
    // The first word of the body is passed over; leaving this read out would shift all the
    // following fields.
    c.U32();
    const uint32_t channelCount = c.Count(kChannelHeaderBytes, "curve channel");
    std::vector<CAnimCurveChannel*> channels;
    channels.reserve(channelCount);
    for (uint32_t i = 0; i < channelCount; ++i) {
        auto* ch = new CAnimCurveChannel();
        channels.push_back(ch);
        // The list is handed to the curve after each new channel, so the channel can be reached
        // from the curve while further objects are created.
        curve->channels = channels;
        GCWriteBarrier(curve, ch);
        ch->name = TextOrEmpty(c.Text());
        ch->type = c.I32();
        ch->iterations = c.I32();
        // Checked while loading, so a package cannot ask for more iterations than
        // kMaxCurveIterations.
        if (ch->iterations > kMaxCurveIterations) {
            ThrowPackageError("chunk %s: curve channel \"%s\" asks for %d iterations, more than %d",
                              c.View().Chunk(), ch->name.c_str(), ch->iterations, kMaxCurveIterations);
        }
        const uint32_t pointCount = c.Count(kCurvePointBytes, "curve point");
        ch->points.reserve(pointCount);
        for (uint32_t p = 0; p < pointCount; ++p) {
            auto* point = new CCurvePoint();
            ch->points.push_back(point);
            GCWriteBarrier(ch, point);
            point->posx = c.F32();
            point->value = c.F32();
            point->inHandleX = c.F32();
            point->inHandleY = c.F32();
            point->outHandleX = c.F32();
            point->outHandleY = c.F32();
            // Touched after its six fields are set, then the channel and the curve in turn, so
            // stamps move from the inside out.
            point->Touch();
        }
        ch->Touch();
    }
    curve->Touch();
}

// The message-event and moment keyframes snap to the end of the sequence
// when they sit within float noise before it, and never have a length.
float SnapEventFrame(float frame, float length)
{
    // For length 60, a frame of 59.9999 becomes 60, while a frame at or past the end is returned
    // unchanged. The exact value matters because FindRange compares the end of the step with the
    // limit by equality.
    return frame < length && frame > length - 0.0002f ? length : frame;
}

void ReadKeySection(Cursor& c, CSequenceBaseTrack* track)
{
    KeyType keyType;
    // A track type without a key type has no key section, so the cursor must stay where it is for
    // the next record.
    if (!TrackKeyType(track->type, &keyType)) return;
    c.Align4();
    CKeyFrameStore* store = GetTrackKeyframeStore(track);
    // A link to a track of another kind keeps the keys in the track's own store.
    if (!store || store->keyType != keyType) store = track->keyframeStore();
    // The interpolation word is present for these two track types alone; reading it for others
    // would take the keyframe count.
    if (track->type == TrackType::Real || track->type == TrackType::Colour) {
        static_cast<CSequenceParameterTrack*>(track)->interpolation = c.I32();
    }
    // The least size of one entry: channel and one value make 8 bytes. Audio has three values, and
    // real or colour keys have a value, a flag and a curve index, so both need 16. An embedded
    // curve comes on top.
    const uint32_t entryBytes = keyType == KeyType::Audio || keyType == KeyType::Real || keyType == KeyType::Colour ? 16 : 8;
    const uint32_t keyframes = c.Count(kKeyframeHeaderBytes, "keyframe");
    for (uint32_t k = 0; k < keyframes; ++k) {
        const float frame = c.F32();
        const float length = c.F32();
        const bool stretch = c.U32() != 0;
        const bool disabled = c.U32() != 0;
        const uint32_t entries = c.Count(entryBytes, "channel key");
        std::vector<CTrackKeyBase*> keys;
        keys.reserve(entries);
        for (uint32_t e = 0; e < entries; ++e) {
            CTrackKeyBase* key = NewTrackKey(keyType);
            keys.push_back(key);
            key->channel = c.I32();
            switch (keyType) {
            case KeyType::Graphic: static_cast<CGraphicTrackKey*>(key)->spriteIndex = c.I32(); break;
            case KeyType::Instance: static_cast<CInstanceTrackKey*>(key)->objectIndex = c.I32(); break;
            case KeyType::Sequence: static_cast<CSequenceTrackKey*>(key)->sequence = c.I32(); break;
            case KeyType::SpriteFrames: static_cast<CSpriteFramesTrackKey*>(key)->imageIndex = c.I32(); break;
            // Just the low byte of the word counts: 1 reads as true, 0x100 as false.
            case KeyType::Boolean: static_cast<CBoolTrackKey*>(key)->value = (c.U32() & 0xFF) != 0; break;
            case KeyType::String: static_cast<CStringTrackKey*>(key)->value = TextOrEmpty(c.Text()); break;
            case KeyType::Audio: {
                auto* a = static_cast<CAudioTrackKey*>(key);
                a->soundIndex = c.I32();
                a->emitterIndex = c.I32();
                a->playbackMode = c.I32();
                break;
            }
            case KeyType::Real:
            case KeyType::Colour: {
                auto* ck = static_cast<CCurveKeyBase*>(key);
                if (keyType == KeyType::Real) {
                    static_cast<CRealTrackKey*>(key)->value = c.F32();
                } else {
                    static_cast<CColorTrackKey*>(key)->color = c.U32();
                }
                ck->usesEmbeddedCurve = c.U32() != 0;
                // The index is read even when an embedded curve follows, to keep the cursor in
                // step; SetEmbeddedCurve then replaces it with -1.
                ck->curveIndex = c.I32();
                if (ck->usesEmbeddedCurve) {
                    auto* curve = new CAnimCurve();
                    // The curve is attached to its key before its body is read, as ReadCurveBody
                    // creates more objects on the way.
                    ck->SetEmbeddedCurve(curve);
                    ReadCurveBody(c, curve);
                }
                break;
            }
            default: break;
            }
        }
        // AddKeyframe refuses a second keyframe at the same frame, so of two records with equal
        // frames the first one stays.
        store->AddKeyframe(stretch, disabled, keys, frame, length);
    }
}

CSequenceBaseTrack* ReadTrack(Cursor& c, int32_t depth);

// Pairs a track's model name in the package, without its first two characters, with the type to
// create.
struct ModelName {
    const char* name;
    TrackType type;
};
// Compared from the third character: the first two are a prefix not looked at.
constexpr ModelName kModelNames[] = {
    {"RealTrack", TrackType::Real},
    {"GraphicTrack", TrackType::Graphic},
    {"InstanceTrack", TrackType::Instance},
    {"ColourTrack", TrackType::Colour},
    {"SpriteFramesTrack", TrackType::SpriteFrames},
    {"SequenceTrack", TrackType::Sequence},
    {"AudioTrack", TrackType::Audio},
    {"GroupTrack", TrackType::Group},
    {"ClipMaskTrack", TrackType::ClipMask},
    {"ClipMask_Mask", TrackType::ClipMaskMask},
    {"ClipMask_Subject", TrackType::ClipMaskSubject},
    {"StringTrack", TrackType::String},
    {"BoolTrack", TrackType::Boolean},
};

// Reads one track and, through recursion, its sub-tracks. The order is fixed by the layout:
// header, tags, curves, sub-tracks, and last the track's own keys.
CSequenceBaseTrack* ReadTrack(Cursor& c, int32_t depth)
{
    const PackageView& view = c.View();
    // Top-level tracks have depth 0, so depth 32 is still read and 33 fails the load before deep
    // nesting can use up the stack.
    if (depth > kMaxTrackDepth) {
        ThrowPackageError("chunk %s: sequence tracks nest deeper than %d levels", view.Chunk(), kMaxTrackDepth);
    }
    const char* model = c.Text();
    // The track's layout depends on its kind: an unknown kind cannot be read over.
    const ModelName* found = nullptr;
    // The length test makes model + 2 point inside the string or at its end. "QVRealTrack" is
    // compared as "RealTrack".
    if (model && strlen(model) >= 2) {
        for (const ModelName& m : kModelNames) {
            if (strcmp(model + 2, m.name) == 0) {
                found = &m;
                break;
            }
        }
    }
    if (!found) {
        ThrowPackageError("chunk %s: track model name \"%s\" is not a known track kind", view.Chunk(),
                          model ? model : "");
    }
    CSequenceBaseTrack* track = NewSequenceTrack(found->type);
    track->name = TextOrEmpty(c.Text());
    track->subType = c.I32();
    track->traits = c.I32();
    track->applyOnce = c.U32() != 0;
    // The three counts stand together in the header, before any of the records they count. Each is
    // checked with the least size of its record.
    const uint32_t tagCount = c.Count(4, "track tag");
    const uint32_t curveCount = c.Count(4, "track curve");
    const uint32_t subCount = c.Count(kTrackHeaderBytes, "sub-track");
    for (uint32_t t = 0; t < tagCount; ++t) {
        const int32_t kind = c.I32();
        // A link tag carries one more word, the id of the linked track; the two flag tags are
        // their kind word alone.
        if (kind == static_cast<int32_t>(TagKind::Link)) {
            TrackTag tag{TagKind::Link};
            tag.linkedTrackId = c.I32();
            track->AddTag(tag);
        } else if (kind == static_cast<int32_t>(TagKind::Invisible) || kind == static_cast<int32_t>(TagKind::Disable)) {
            track->AddTag(TrackTag{static_cast<TagKind>(kind)});
        }
    }
    for (uint32_t u = 0; u < curveCount; ++u) {
        const char* curveModel = c.Text();
        if (curveModel && strcmp(curveModel, "QVAnimCurve") == 0) {
            CAnimCurve* curve = AnimCurve_New();
            // The curve is given to the track first, so it has an owner while its channels and
            // points are created.
            track->AddOwnCurve(curve);
            ReadCurveBody(c, curve);
        }
    }
    // Each sub-track leaves the cursor at the start of the next, and after the last one at this
    // track's own key section.
    for (uint32_t s = 0; s < subCount; ++s) track->PushSubTrack(ReadTrack(c, depth + 1));
    ReadKeySection(c, track);
    return track;
}

// Message-event (E names each) or moment (one name each) keyframes.
void ReadEventKeyframes(Cursor& c, CSequence* sequence, bool moments)
{
    // Both kinds share the keyframe layout and differ in their channel entries, so one flag picks
    // the store, the entry size and the key class.
    CKeyFrameStore* store = moments ? sequence->momentStore : sequence->messageStore;
    const uint32_t keyframes = c.Count(kKeyframeHeaderBytes, moments ? "moment keyframe" : "message keyframe");
    for (uint32_t k = 0; k < keyframes; ++k) {
        // sequence->length must already be set, which is why SequenceRead reads the header first.
        const float frame = SnapEventFrame(c.F32(), sequence->length);
        c.F32();  // the length: events are instants
        const bool stretch = c.U32() != 0;
        const bool disabled = c.U32() != 0;
        // A moment entry is a channel, a word passed over and a name, 12 bytes; a message entry is
        // a channel and a count of names, at least 8.
        const uint32_t entries = c.Count(moments ? 12 : 8, "event channel");
        std::vector<CTrackKeyBase*> keys;
        for (uint32_t e = 0; e < entries; ++e) {
            if (moments) {
                auto* key = new CMomentEventKey();
                keys.push_back(key);
                key->channel = c.I32();
                c.U32();
                const char* name = c.Text();
                // Records whether a name was present at all, since eventName alone could not tell
                // an absent name from an empty one.
                key->hasEventName = name != nullptr;
                key->eventName = TextOrEmpty(name);
            } else {
                auto* key = new CMessageEventKey();
                keys.push_back(key);
                key->channel = c.I32();
                const uint32_t events = c.Count(4, "event name");
                key->events.reserve(events);
                for (uint32_t i = 0; i < events; ++i) key->events.push_back(TextOrEmpty(c.Text()));
            }
        }
        // Stored with length 0, so the keyframe starts and ends at one point and crossing it is
        // decided by FindRange's rules for the ends of a step.
        store->AddKeyframe(stretch, disabled, keys, frame, 0);
    }
}

// Sets member to a method value of the function (unbound, as method(undefined, f)).
void SetMethodMember(BRObjectBase* obj, const char* member, int32_t function)
{
    // The method value is made by calling the script builtin "method" directly. If the builtin or
    // its body is missing, the member is simply not set.
    const int32_t methodBuiltin = FindBuiltinIndex("method");
    if (methodBuiltin < 0) return;
    const char* name;
    BuiltinFunction body;
    int32_t argc;
    GetBuiltinFunction(methodBuiltin, &name, &body, &argc);
    if (!body) return;
    RValue args[2];
    SetUndefined(&args[0]);
    SetReal(&args[1], function);
    RValue result;
    SetUndefined(&result);
    body(result, nullptr, nullptr, 2, args);
    // The result is stored when it is an object; otherwise the member keeps what it had.
    if (result.Kind() == VALUE_OBJECT && result.pObj) {
        obj->AddValue(member, &result, 0);
        GCWriteBarrier(obj, result.pObj);
    }
    FreeValue(&result);
}
} // namespace

// Fills a sequence from its record. An offset of 0 means there is no record, and the sequence
// keeps its initial values.
void SequenceRead(const PackageView& view, CSequence* sequence, uint32_t offset)
{
    if (!sequence || offset == 0) return;
    Cursor c(view, offset);
    sequence->name = TextOrEmpty(c.Text());
    sequence->loopmode = c.I32();
    sequence->playbackSpeed = c.F32();
    sequence->playbackSpeedType = c.I32();
    sequence->length = c.F32();
    sequence->xorigin = static_cast<float>(c.I32());
    sequence->yorigin = static_cast<float>(c.I32());
    sequence->volume = c.F32();
    // Must come after the length is read, because event frames near the end are snapped to it.
    ReadEventKeyframes(c, sequence, false);
    const uint32_t tracks = c.Count(kTrackHeaderBytes, "track");
    for (uint32_t t = 0; t < tracks; ++t) sequence->PushTrack(ReadTrack(c, 0));
    const uint32_t functions = c.Count(8, "event function");
    for (uint32_t f = 0; f < functions; ++f) {
        const int32_t id = c.I32();
        const char* name = c.Text();
        // Ids name the seven event members; others name nothing.
        if (!name || !*name || id < 0 || id >= 7) continue;
        sequence->eventFunctions[id] = name;
    }
    // Moment keyframes stand last in the record, after the tracks and the event functions.
    ReadEventKeyframes(c, sequence, true);
}

// After the chunk's first word come the count and then one 32-bit offset per sequence, which is
// why eight bytes are the least length.
bool SequenceLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    if (length < 8) ThrowPackageError("chunk SEQN: too short");
    const uint32_t n = view.U32(offset + 4ull);
    // Dividing the space instead of multiplying n avoids overflow: a chunk of 20 bytes has room
    // for (20 - 8) / 4 = 3 offsets.
    if (n > (length - 8) / 4) ThrowPackageError("chunk SEQN: sequence count %u is larger than the chunk", n);
    for (uint32_t i = 0; i < n; ++i) {
        CSequence* s = Sequence_New();
        // The ull constants make the sum 64 bits wide, so a high offset cannot wrap.
        SequenceRead(view, s, view.U32(offset + 8ull + 4ull * i));
        s->fromPackage = true;
    }
    return true;
}

bool AnimCurveLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    if (length < 8) ThrowPackageError("chunk ACRV: too short");
    const uint32_t n = view.U32(offset + 4ull);
    if (n > (length - 8) / 4) ThrowPackageError("chunk ACRV: curve count %u is larger than the chunk", n);
    for (uint32_t i = 0; i < n; ++i) {
        // The curve is created before its offset is looked at, so an empty entry still gets a
        // curve object and the order of the table follows the chunk.
        CAnimCurve* curve = AnimCurve_New();
        curve->fromPackage = true;
        const uint32_t record = view.U32(offset + 8ull + 4ull * i);
        if (record == 0) continue;
        Cursor c(view, record);
        curve->name = TextOrEmpty(c.Text());
        ReadCurveBody(c, curve);
    }
    return true;
}

namespace {
// Binds the event members and the moment keys' scripts, which are all
// known only once every chunk is read.
void PrepareSequence(CSequence* s)
{
    for (const auto& [id, name] : s->eventFunctions) {
        int32_t function;
        // A name that matches no function leaves the member unset, and loading goes on.
        if (FindFunctionIndex(name.c_str(), &function)) SetMethodMember(s, kSequenceEventNames[id], function);
    }
    for (Keyframe* kf : s->momentStore->keyframes) {
        // Takes the keyframe's first key; one without keys gives null and is skipped by the next
        // test.
        auto* key = static_cast<CMomentEventKey*>(kf->First());
        if (!key || !key->hasEventName) continue;
        int32_t function;
        if (FindFunctionIndex(key->eventName.c_str(), &function)) SetMethodMember(key, "event", function);
        // Cleared whether or not the function was found, so running the preparation again skips
        // this key.
        key->eventName.clear();
        key->hasEventName = false;
    }
}
} // namespace

bool Sequence_Prepare()
{
    // Run after the chunks are loaded, since names can be resolved just when the functions exist.
    // Sequences in the table come first, then those that belong to sprites.
    for (int32_t i = 0; i < SequenceCount(); ++i) {
        if (CSequence* s = SequenceData(i)) PrepareSequence(s);
    }
    // Sprites' own sequences are outside the table but read the same records.
    for (int32_t i = 0; i < SpriteTableSize(); ++i) {
        if (CSprite* sprite = SpriteData(i); sprite && sprite->sequence) PrepareSequence(sprite->sequence);
    }
    return true;
}

void Sequence_FreeAll()
{
    // Sprites' own sequences go to the collector with the rest: no sprite
    // that outlives the game's sequences may keep pointing at one.
    for (int32_t i = 0; i < SpriteTableSize(); ++i) {
        if (CSprite* sprite = SpriteData(i); sprite && sprite->sequence) {
            // Taken out of the container while the pointer is still there; after the next line the
            // sprite no longer leads to the sequence.
            RemoveFromObjectContainer(sprite->sequence);
            sprite->sequence = nullptr;
        }
    }
    // Instances go first, then the sequences they play, then the curves, and last the track state.
    SequenceInstance_FreeAll();
    Sequence_FreeTable();
    AnimCurve_FreeAll();
    SequenceTracks_Reset();
}

namespace {
// A sprite's own sequence stays out of the sequence table: scripts reach it
// through its sprite only.
CSequence* ReadSpriteSequence(const PackageView& view, uint32_t offset, int32_t* xOrigin, int32_t* yOrigin)
{
    auto* s = new CSequence();
    // An index of -1 marks the sequence as having no place in the table.
    s->index = -1;
    s->fromPackage = true;
    // Entered in the object container before reading begins; the release hook and Sequence_FreeAll
    // take it out again.
    AddToObjectContainer(s);
    SequenceRead(view, s, offset);
    *xOrigin = static_cast<int32_t>(s->xorigin);
    *yOrigin = static_cast<int32_t>(s->yorigin);
    return s;
}
} // namespace

void Sequence_InstallServices()
{
    // The sprite code reaches sequences through these two hooks: read builds a sprite's own
    // sequence and release removes it from the container.
    g_SpriteSequenceHooks.read = ReadSpriteSequence;
    g_SpriteSequenceHooks.release = [](CSequence* s) { RemoveFromObjectContainer(s); };
    // Must be installed before a package is read, so that its SEQN and ACRV chunks find their
    // readers.
    RegisterChunkReader("SEQN", SequenceLoad);
    RegisterChunkReader("ACRV", AnimCurveLoad);
    SequencePlayer_Install();
}
