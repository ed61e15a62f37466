// Channel keys, keyframes and keyframe stores: construction with each key
// type's defaults, ordered insertion, the search for the keyframe under the
// head and the search for the keyframes the head crossed in one step.
#include <algorithm>

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_Manager.h"
#include "Animation/Sequence_Track.h"
#include "Code/Code_GC.h"

// ---------------------------------------------------------------- keys

CTrackKeyBase::CTrackKeyBase(KeyType type) : keyType(type) { m_objectKind = OBJECT_KIND_TRACK_KEY; }

CGraphicTrackKey::CGraphicTrackKey() : CTrackKeyBase(KeyType::Graphic)
{
    BindSequenceClass(this, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype");
}
CInstanceTrackKey::CInstanceTrackKey() : CTrackKeyBase(KeyType::Instance)
{
    BindSequenceClass(this, "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype");
}
CSequenceTrackKey::CSequenceTrackKey() : CTrackKeyBase(KeyType::Sequence)
{
    BindSequenceClass(this, "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype");
}
// The key holds a sequence's index and no pointer, so the sequence must be looked up and marked
// here to be kept alive by the key.
bool CSequenceTrackKey::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    // When the base call returns false, marking stops here and what this object refers to is not
    // visited. The other Mark methods below follow the same pattern.
    if (!CTrackKeyBase::Mark(bitmap, bitmapSize)) return false;
    MarkGray(SequenceData(sequence), false);
    return true;
}
CAudioTrackKey::CAudioTrackKey() : CTrackKeyBase(KeyType::Audio)
{
    BindSequenceClass(this, "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype");
}
CSpriteFramesTrackKey::CSpriteFramesTrackKey() : CTrackKeyBase(KeyType::SpriteFrames)
{
    BindSequenceClass(this, "SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype");
}
CBoolTrackKey::CBoolTrackKey() : CTrackKeyBase(KeyType::Boolean)
{
    BindSequenceClass(this, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype");
}
CStringTrackKey::CStringTrackKey() : CTrackKeyBase(KeyType::String)
{
    BindSequenceClass(this, "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype");
}
// Real and colour keys derive from CCurveKeyBase, which is what lets code cast to that base after
// a look at keyType.
CRealTrackKey::CRealTrackKey() : CCurveKeyBase(KeyType::Real)
{
    BindSequenceClass(this, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype");
}
CColorTrackKey::CColorTrackKey() : CCurveKeyBase(KeyType::Colour)
{
    BindSequenceClass(this, "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype");
}
CMessageEventKey::CMessageEventKey() : CTrackKeyBase(KeyType::Message)
{
    BindSequenceClass(this, "SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype");
}
CMomentEventKey::CMomentEventKey() : CTrackKeyBase(KeyType::Moment)
{
    BindSequenceClass(this, "SequenceKeyframeData", "SequenceKeyframeDataPrototype");
    // Gives the member a value of -1 from the start. Sequence_Prepare stores a method under the
    // same name once the key's script name has been resolved.
    AddReal("event", -1, 0);
}

// Hands both the table curve and the embedded curve to the collector, without asking
// usesEmbeddedCurve which of them is in use.
bool CCurveKeyBase::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CTrackKeyBase::Mark(bitmap, bitmapSize)) return false;
    MarkGray(AnimCurveData(curveIndex), false);
    MarkGray(embeddedCurve, false);
    return true;
}

// The result can be null, for example after ClearCurve has left the key without an embedded curve
// and with an index of -1.
CAnimCurve* CCurveKeyBase::Curve() const
{
    if (usesEmbeddedCurve) return embeddedCurve;
    return AnimCurveData(curveIndex);
}

// Makes the given curve the key's own and drops any table index, so the two sources do not
// compete. Null is allowed and leaves the key without a curve, as the flag then turns false.
void CCurveKeyBase::SetEmbeddedCurve(CAnimCurve* curve)
{
    embeddedCurve = curve;
    usesEmbeddedCurve = curve != nullptr;
    curveIndex = -1;
    // The barrier follows the store, telling the collector that this key now refers to the curve.
    GCWriteBarrier(this, curve);
}

// Leaves the stamp alone, so a caller that changes a live key must call Touch itself, as the
// property setters do.
void CCurveKeyBase::ClearCurve()
{
    usesEmbeddedCurve = false;
    curveIndex = -1;
    embeddedCurve = nullptr;
}

// The returned object's class matches its keyType. Code that later casts by keyType depends on
// this pairing, so a new key type needs its own case here.
CTrackKeyBase* NewTrackKey(KeyType type)
{
    switch (type) {
    case KeyType::Graphic: return new CGraphicTrackKey();
    case KeyType::Instance: return new CInstanceTrackKey();
    case KeyType::Sequence: return new CSequenceTrackKey();
    case KeyType::Audio: return new CAudioTrackKey();
    case KeyType::SpriteFrames: return new CSpriteFramesTrackKey();
    case KeyType::Boolean: return new CBoolTrackKey();
    case KeyType::String: return new CStringTrackKey();
    case KeyType::Colour: return new CColorTrackKey();
    case KeyType::Real: return new CRealTrackKey();
    case KeyType::Message: return new CMessageEventKey();
    case KeyType::Moment: return new CMomentEventKey();
    }
    // Reached when type is none of the listed values, for instance after a cast from an unchecked
    // integer.
    return nullptr;
}

// ---------------------------------------------------------------- keyframes

Keyframe::Keyframe(KeyType type) : keyType(type)
{
    m_objectKind = OBJECT_KIND_KEYFRAME;
    BindSequenceClass(this, "SequenceKeyframe", "SequenceKeyframePrototype");
}

bool Keyframe::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    for (const auto& [channel, key] : channels) MarkGray(key, false);
    return true;
}

// Raises the keyframe's stamp to the newest stamp found among its keys and, for real keys, their
// table curves. With a stamp of 10 and keys at 12 and 15 it ends at 15.
void Keyframe::Rebuild()
{
    // Taken once before the loop, so each key is compared with the same old stamp even though
    // modifiedStamp may rise on the way.
    const int32_t since = modifiedStamp;
    for (const auto& [channel, key] : channels) {
        if (keyType == KeyType::Real) {
            // A real keyframe also follows the curves of the table its keys name.
            CAnimCurve* curve = AnimCurveData(static_cast<CRealTrackKey*>(key)->curveIndex);
            if (curve && curve->ChangedSince(since)) modifiedStamp = std::max(modifiedStamp, curve->modifiedStamp);
        }
        if (key->ChangedSince(since)) modifiedStamp = std::max(modifiedStamp, key->modifiedStamp);
    }
}

// A linear search by the channel number stored in the pair; null means the keyframe has no key for
// that channel.
CTrackKeyBase* Keyframe::Find(int32_t channel) const
{
    for (const auto& [c, key] : channels) {
        if (c == channel) return key;
    }
    return nullptr;
}

// Adds a key or replaces the one on the same channel, which keeps channel numbers unique in the
// list. The number is read from the key at the moment of the call.
void Keyframe::Put(CTrackKeyBase* key)
{
    GCWriteBarrier(this, key);
    for (auto& entry : channels) {
        if (entry.first == key->channel) {
            entry.second = key;
            return;
        }
    }
    channels.emplace_back(key->channel, key);
}

// ---------------------------------------------------------------- stores

CKeyFrameStore::CKeyFrameStore(KeyType type) : keyType(type)
{
    m_objectKind = OBJECT_KIND_KEYFRAME_STORE;
    BindSequenceClass(this, "SequenceKeyframeStore", "SequenceKeyframeStorePrototype");
}

bool CKeyFrameStore::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    for (Keyframe* k : keyframes) MarkGray(k, false);
    return true;
}

// The same step as Keyframe::Rebuild one level up: the newest stamp among the keyframes becomes
// the store's, and max keeps the stamp from going back.
void CKeyFrameStore::Rebuild()
{
    const int32_t since = modifiedStamp;
    for (Keyframe* k : keyframes) {
        if (k->ChangedSince(since)) modifiedStamp = std::max(modifiedStamp, k->modifiedStamp);
    }
}

// Creates a keyframe and puts it in its place by time. Returns false and changes nothing when a
// keyframe already starts at exactly this frame.
bool CKeyFrameStore::AddKeyframe(bool stretch, bool disabled, const std::vector<CTrackKeyBase*>& keys, float frame,
                                 float length)
{
    for (const Keyframe* k : keyframes) {
        if (k->frame == frame) return false;
    }
    // Finds the first keyframe that starts later, so frames stay in ascending order, which the
    // binary searches below need. With 0, 10 and 20 present, 15 goes in at position 2.
    auto at = std::find_if(keyframes.begin(), keyframes.end(), [frame](const Keyframe* k) { return k->frame > frame; });
    auto* kf = new Keyframe(keyType);
    kf->frame = frame;
    kf->length = length;
    kf->stretch = stretch;
    kf->disabled = disabled;
    for (CTrackKeyBase* key : keys) {
        // Null entries and keys of another kind are left out silently, so the readers can cast by
        // the store's kind.
        if (key && key->keyType == keyType) kf->Put(key);
    }
    keyframes.insert(at, kf);
    GCWriteBarrier(this, kf);
    kf->Touch();
    Touch();
    return true;
}

namespace {
// [frame, end) of keyframe i; a stretched keyframe ends at the next one, the
// last stretched one never.
bool Covers(const std::vector<Keyframe*>& k, size_t i, float time)
{
    // The caller must pass an index below k.size(); i is not checked here.
    const Keyframe* f = k[i];
    if (time < f->frame) return false;
    if (!f->stretch) return time < f->frame + f->length;
    // The bounds test stands first so that k[i + 1] is not read past the last keyframe.
    return i + 1 >= k.size() || time < k[i + 1]->frame;
}

// The greatest index whose frame is at most (or below) value; 0 when none.
int32_t LastAtOrBefore(const std::vector<Keyframe*>& k, float value, bool inclusive)
{
    // When the loop ends, lo is the number of keyframes before value. For frames 0, 10, 20 and
    // value 10 that is 2 when inclusive and 1 when not, giving indexes 1 and 0.
    size_t lo = 0, hi = k.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const bool before = inclusive ? k[mid]->frame <= value : k[mid]->frame < value;
        if (before) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // An index of 0 can also mean that the first keyframe starts after value, so the caller must
    // tell these cases apart. FindRange does so by testing the front keyframe first.
    return lo == 0 ? 0 : static_cast<int32_t>(lo - 1);
}

// Finds the keyframes that overlap the step between from and to, not just those that start in it.
// On false, first and last keep their former values.
bool FindRange(const std::vector<Keyframe*>& k, float from, float to, float direction, float limit, bool inclusive,
               int32_t& first, int32_t& last)
{
    if (k.empty()) return false;
    const float lo = std::min(from, to);
    const float hi = std::max(from, to);
    bool hiInclusive, loInclusive;
    // One end of a step is open and the other closed, so a keyframe of length 0 on the border of
    // two steps counts once. Playing forward, one at 5 is left out of 0 to 5 and found in 5 to 10.
    // With inclusive set, the far end also counts at the sequence's limit.
    if (direction > 0) {
        hiInclusive = hi == limit && inclusive;
        loInclusive = true;
    } else {
        hiInclusive = true;
        loInclusive = lo == 0 && inclusive;
    }
    const Keyframe* front = k.front();
    if (front->frame > hi || (front->frame == hi && !hiInclusive)) return false;
    const Keyframe* back = k.back();
    // A last keyframe that is not stretched may be over before the step begins, and then nothing
    // can overlap.
    if (!back->stretch) {
        const float end = back->frame + back->length;
        if (end < lo || (end == lo && !loInclusive)) return false;
    }
    int32_t a = LastAtOrBefore(k, lo, true);
    const float aEnd = k[static_cast<size_t>(a)]->frame + k[static_cast<size_t>(a)]->length;
    // The keyframe starting before the step may have ended before it too. With keyframes at 0 and
    // 10, each of length 1, a step from 5 to 12 begins at index 0, whose end 1 is below 5, so a
    // moves to 1.
    if (aEnd < lo || (aEnd == lo && !loInclusive)) ++a;
    const int32_t b = LastAtOrBefore(k, hi, hiInclusive);
    // The step lies in a gap: with the same two keyframes, a step from 3 to 6 gives a = 1 and b =
    // 0.
    if (b < a) return false;
    // For a backward step the ends are swapped, so walking from first to last follows the order of
    // play.
    if (from > to) {
        first = b;
        last = a;
    } else {
        first = a;
        last = b;
    }
    return true;
}
} // namespace

// Binary search for the keyframe that covers time; -1 when there is none. If next is given it
// receives the following index, or -1 when nothing was found or the last keyframe was.
int32_t CKeyFrameStore::FindKeyframeAtTime(float time, int32_t* next, bool atLength, float length) const
{
    if (next) *next = -1;
    const size_t n = keyframes.size();
    if (n == 0) return -1;
    size_t lo = 0, top = n, probe = n / 2;
    int32_t found = -1;
    // The loop stops when one candidate is left, and that candidate has not been tested yet. With
    // stretched frames 0, 10, 20 and time 3, probe 1 fails, top becomes 1, and index 0 is left for
    // the check below.
    while (probe != lo) {
        if (Covers(keyframes, probe, time)) {
            found = static_cast<int32_t>(probe);
            break;
        }
        if (keyframes[probe]->frame > time) {
            top = probe;
        } else {
            lo = probe;
        }
        probe = (lo + top) / 2;
    }
    if (found < 0 && probe == lo && Covers(keyframes, lo, time)) found = static_cast<int32_t>(lo);
    // A keyframe excludes its own end, so the last one would vanish with the head exactly at the
    // end. For length 60 and a last keyframe from 50 to 60, time 60 still finds it when atLength
    // is set.
    if (found < 0 && atLength && time == length && keyframes.back()->frame + keyframes.back()->length == length) {
        found = static_cast<int32_t>(n - 1);
    }
    if (found >= 0 && next && static_cast<size_t>(found) + 1 < n) *next = found + 1;
    return found;
}

// Fills up to two ranges: pair 0 for the way to the point of wrap or turn, or for the whole step,
// and pair 1 for the way from there to head.
bool CKeyFrameStore::GetCrossedKeys(int32_t loopMode, CrossedKeys& out, bool inclusive, bool forceWrap, float inverseRate,
                                 float length, float previousHead, float head, float direction) const
{
    out = CrossedKeys{};
    const std::vector<Keyframe*>& k = keyframes;
    auto range = [&](int pair, float from, float to, float d, float limit, bool incl) {
        // FindRange's answer is not needed here, because a pair it rejects keeps the values that
        // CrossedKeys started with.
        FindRange(k, from, to, d, limit, incl, out.first[pair], out.last[pair]);
    };
    switch (static_cast<SequenceLoopMode>(loopMode)) {
    case SequenceLoopMode::Once:
        range(0, previousHead, head, direction, length, inclusive);
        break;
    case SequenceLoopMode::Loop:
        if (direction > 0) {
            // A forward head that went back has wrapped. With length 60, moving from 58 to 3 gives
            // 58 to 60 in pair 0 and 0 to 3 in pair 1. forceWrap asks for the same split even if
            // the two positions do not show it.
            if (previousHead > head || forceWrap) {
                // If the head already stood at the end, the earlier inclusive step has reported
                // the keys there, and a second search would repeat them.
                if (!(previousHead == length && inclusive)) range(0, previousHead, length, direction, length, inclusive);
                range(1, 0, head, direction, length, inclusive);
            } else {
                range(0, previousHead, head, direction, length, inclusive);
            }
        } else if (head > previousHead || forceWrap) {
            if (!(previousHead == 0 && inclusive)) range(0, previousHead, 0, direction, length, inclusive);
            range(1, length, head, direction, length, inclusive);
        } else {
            range(0, previousHead, head, direction, length, inclusive);
        }
        break;
    case SequenceLoopMode::PingPong: {
        // A move in the play direction shorter than step is taken as a turn. With inverseRate 2,
        // step is 0.495, so 0.2 to 0.3 splits into 0.2 to 0 and 0 to 0.3. A rate of zero or less
        // gives step 0 and avoids the division.
        const float step = inverseRate > 0 ? 0.99f / inverseRate : 0;
        if (direction > 0) {
            if (previousHead > head || forceWrap || step > head - previousHead) {
                // The way to the turning point was played in the other direction, hence
                // -direction. Passing false leaves an event exactly at 0 out of this part, and
                // pair 1, which starts there, picks it up.
                if (!(previousHead <= 0 && inclusive)) range(0, previousHead, 0, -direction, -1, false);
                range(1, 0, head, direction, length, inclusive);
            } else {
                range(0, previousHead, head, direction, -1, false);
            }
        } else if (head > previousHead || forceWrap || step > previousHead - head) {
            if (!(previousHead >= length && inclusive)) range(0, previousHead, length, -direction, -1, false);
            range(1, length, head, direction, length, inclusive);
        } else {
            range(0, previousHead, head, direction, -1, false);
        }
        break;
    }
    default:
        return false;
    }
    return out.first[0] >= 0 || out.first[1] >= 0;
}
