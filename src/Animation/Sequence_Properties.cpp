// Script-visible properties of sequence objects. The interpreter reads an
// object's own members, so each object carries its accessors; they are added
// when the object is first handed to a script (ExposeSequenceObject), not
// for every key a package holds. This unit holds what the families share and
// picks the family's table by the object's kind.
#include "Animation/Sequence_Properties.h"

#include <unordered_map>

#include "Animation/Sequence_Base.h"
#include "Animation/Sequence_PropertyAccess.h"

namespace seqprop {

namespace {
constexpr uint32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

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

// Whether linking tracks as the list of holder (a track; null for a
// sequence) would close a ring of sibling or sub-track links: a track named
// twice, or one that holds the holder. Every walk of the tracks would then
// loop or recurse without end. The walk sees the links as they would be.
bool WouldCloseRing(const CSequenceBaseTrack* holder, const std::vector<CSequenceBaseTrack*>& tracks)
{
    if (tracks.empty()) return false;
    std::unordered_map<const CSequenceBaseTrack*, const CSequenceBaseTrack*> linked;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!linked.emplace(tracks[i], i + 1 < tracks.size() ? tracks[i + 1] : nullptr).second) return true;
    }
    enum State : uint8_t { kOnPath = 1, kDone = 2 };
    std::unordered_map<const CSequenceBaseTrack*, uint8_t> state;
    struct Frame {
        const CSequenceBaseTrack* track;
        int edge;
    };
    std::vector<Frame> path;
    // False when t is already on the path: the link to it closes a ring.
    auto enter = [&](const CSequenceBaseTrack* t) {
        if (!t) return true;
        uint8_t& s = state[t];
        if (s == kOnPath) return false;
        if (s == 0) {
            s = kOnPath;
            path.push_back({t, 0});
        }
        return true;
    };
    if (!enter(holder ? holder : tracks[0])) return true;
    while (!path.empty()) {
        const CSequenceBaseTrack* t = path.back().track;
        const CSequenceBaseTrack* to = nullptr;
        switch (path.back().edge++) {
        case 0: to = t == holder ? tracks[0] : t->firstSubTrack; break;
        case 1: {
            const auto it = linked.find(t);
            to = it != linked.end() ? it->second : t->nextSibling;
            break;
        }
        case 2: to = t->mask; break;
        case 3: to = t->subject; break;
        default:
            state[t] = kDone;
            path.pop_back();
            continue;
        }
        if (!enter(to)) return true;
    }
    return false;
}
} // namespace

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

std::vector<CSequenceBaseTrack*> TrackList(CSequenceBaseTrack* first)
{
    std::vector<CSequenceBaseTrack*> v;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) v.push_back(t);
    return v;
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
    if (WouldCloseRing(parent, tracks)) {
        RaiseError("Array passed to tracks property would make a track contain itself");
        return;
    }
    *first = LinkTracks(holder, tracks, parent);
    GCWriteBarrier(holder, *first);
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
    // The readers of the store take its keys as the kind its track plays.
    for (size_t i = 0; i < kfs.size(); ++i) {
        if (kfs[i]->keyType != store->keyType) {
            RaiseError("Entry %d in array passed to keyframes property is not a keyframe of the kind the list holds",
                       static_cast<int32_t>(i));
            return;
        }
    }
    store->keyframes = kfs;
    for (Keyframe* k : kfs) GCWriteBarrier(store, k);
    store->Touch();
}

void Bind(BRObjectBase* o, std::initializer_list<Row> rows)
{
    for (const Row& r : rows) o->AddProperty(r.name, false, r.get, r.set, kMemberFlags);
}

} // namespace seqprop

void ExposeSequenceObject(BRObjectBase* obj)
{
    using namespace seqprop;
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
    case OBJECT_KIND_SEQUENCE: ExposeSequence(obj); break;
    case OBJECT_KIND_SEQUENCE_INSTANCE: ExposeSequenceInstance(obj); break;
    case OBJECT_KIND_EVAL_NODE: ExposeEvalNode(obj); break;
    case OBJECT_KIND_SEQUENCE_TRACK: ExposeTrack(obj); break;
    case OBJECT_KIND_KEYFRAME: ExposeKeyframe(obj); break;
    case OBJECT_KIND_TRACK_KEY: ExposeTrackKey(obj); break;
    case OBJECT_KIND_ANIMCURVE: ExposeAnimCurve(obj); break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL: ExposeCurveChannel(obj); break;
    case OBJECT_KIND_ANIMCURVE_POINT: ExposeCurvePoint(obj); break;
    default: break;
    }
}
