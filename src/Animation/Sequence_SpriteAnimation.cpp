// Sprites that play a sequence of their own: the image animation of
// instances and of the room's sprite elements, where the head moves by the
// image speed, the loop mode wraps it and the frames track gives the image
// index, and an image index a script set moves the head back to it.
#include "Animation/Sequence_Player.h"

#include <algorithm>
#include <cmath>

#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"
#include "Room/Room_Layers.h"
#include "Run/Run_Timing.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

// Moves the play head of a sprite's own sequence by one step, for layer elements and for
// instances, and turns the head into an image index. Both paths advance the head, wrap it, read
// the frames track and queue the message keys between the old and the new head. Elements and the
// position query take a key's whole image index, while instances blend towards the next key. An
// instance's stored head and image index must agree between steps, because a difference is read as
// a change made by a script.
bool AnimateSpriteElement(CLayerSpriteElement* e, float fps)
{
    CSprite* sprite = SpriteData(e->sprite);
    CSequence* w = sprite ? sprite->sequence : nullptr;
    if (!w) return false;
    // Type 0 counts playbackSpeed per second, so it is divided by the frame rate; other types
    // count per step. A speed of 30 at 60 fps, with animSpeed and direction 1, moves the head by
    // 0.5.
    const double d = sprite->playbackSpeedType == 0 ? fps : 1.0;
    // A game rate of 0 holds frames-per-second animation where it is.
    if (d == 0) return true;
    // Kept before the head moves, because the message keys are picked by the span from the old
    // head to the wrapped one.
    const float old = e->animPosition;
    e->animPosition = static_cast<float>(static_cast<double>(e->animPosition) +
                                         static_cast<double>(e->animSpeed) *
                                             (static_cast<double>(sprite->playbackSpeed) / d * e->animDirection));
    bool finished = false, wrapped = false;
    WrapHeadPosition(*w, e->animPosition, e->animDirection, finished, wrapped);
    if (SpriteSequenceHasFrames(*w)) {
        const CKeyFrameStore* store = w->tracks->keyframeStore();
        const int32_t k = store->FindKeyframeAtTime(e->animPosition, nullptr, true, w->length);
        const auto* key = k >= 0 ? static_cast<const CSpriteFramesTrackKey*>(store->keyframes[static_cast<size_t>(k)]->First())
                                 : nullptr;
        e->imageIndex = key ? static_cast<float>(key->imageIndex) : -1.0f;
    }
    QueueSpriteSequenceMessages(*w, e->id, d, sprite->playbackSpeed, e->animDirection, old, e->animPosition);
    return true;
}

float SpriteFramesAtTime(const CKeyFrameStore& store, float position)
{
    const int32_t at = store.FindKeyframeAtTime(position);
    int32_t next = -1;
    // Stops at the first key in list order that starts after position, so it finds the nearest one
    // only while the keys are sorted by frame.
    for (size_t i = 0; i < store.keyframes.size(); ++i) {
        if (store.keyframes[i]->frame > position) {
            next = static_cast<int32_t>(i);
            break;
        }
    }
    auto image = [&](int32_t k, float* out) {
        if (k < 0) return false;
        const auto* key = static_cast<const CSpriteFramesTrackKey*>(store.keyframes[static_cast<size_t>(k)]->First());
        if (!key) return false;
        *out = static_cast<float>(key->imageIndex);
        return true;
    };
    float a = 0, b = 0;
    const bool hasA = image(at, &a), hasB = image(next, &b);
    if (hasA && hasB) {
        const Keyframe& ka = *store.keyframes[static_cast<size_t>(at)];
        const Keyframe& kb = *store.keyframes[static_cast<size_t>(next)];
        // Image 0 at frame 0 and image 1 at frame 4 give 0.25 at position 1.
        return a + (b - a) * (position - ka.frame) / (kb.frame - ka.frame);
    }
    if (hasA) {
        const Keyframe& ka = *store.keyframes[static_cast<size_t>(at)];
        // With no later key the index grows by 1 over the key's own length: image 3 at frame 6
        // with length 2 gives 3.5 at position 7. A length of 0 counts as 1, which keeps the
        // divisor from being zero.
        const float end = ka.length != 0 ? ka.frame + ka.length : ka.frame + 1;
        return a + (position - ka.frame) / (end - ka.frame);
    }
    return hasB ? b : -1;
}

namespace {
// The head at which an image index shows: whole passes over the frames
// count as passes over the keys, the rest picks a key and a place in it.
float HeadOfImageIndex(const CKeyFrameStore& store, float imageIndex, int32_t imageNumber)
{
    // With four images and four keys of length 2 from frame 0, index 5.5 is 1.375 passes: pass 1,
    // key 1, fraction 0.5, so the head is 2 + 1 + 8 = 11. The store must not be empty, since the
    // clamp and back() need a key.
    const auto n = static_cast<int32_t>(store.keyframes.size());
    const double f = imageNumber > 0 ? static_cast<double>(imageIndex) / imageNumber : 0;
    // Rounding down keeps the remainder non-negative for a negative index as well.
    const double passes = std::floor(f);
    const double g = n * (f - passes);
    auto key = static_cast<int32_t>(g);
    double fraction = g - key;
    // A fraction this close to 1 becomes the start of the next key; the clamp below catches a step
    // past the last one.
    if (fraction + g_CompareEpsilon >= 1) {
        ++key;
        fraction = 0;
    }
    key = std::clamp(key, 0, n - 1);
    const Keyframe& k = *store.keyframes[static_cast<size_t>(key)];
    const Keyframe& last = *store.keyframes.back();
    const double passLength = std::trunc(static_cast<double>(last.frame) + last.length);
    return static_cast<float>(k.frame + fraction * k.length + passLength * passes);
}

// The message keys crossed go out as sprite events carrying the element of
// the sequence that holds the instance, or -1.
void ApplyInstanceHead(CInstance* inst, const CSequence& w, float head, bool silent)
{
    const float old = inst->i_sequenceHead;
    bool finished = false, wrapped = false;
    WrapHeadPosition(w, head, inst->i_sequenceDirection, finished, wrapped);
    inst->i_sequenceHead = head;
    if (SpriteSequenceHasFrames(w)) inst->i_imageindex = SpriteFramesAtTime(*w.tracks->keyframeStore(), head);
    // A silent move skips the messages only; a wrap still raises the animation-end event.
    if (!silent && w.playbackSpeed != 0 && w.messageStore && !w.messageStore->keyframes.empty()) {
        const BRObjectBase* owner = inst->i_sequence;
        const int32_t element = owner && owner->m_objectKind == OBJECT_KIND_SEQUENCE_INSTANCE
                                    ? static_cast<const CSequenceInstance*>(owner)->elementId
                                    : -1;
        QueueSpriteSequenceMessages(w, element, Timing_GetFPS(&g_FrameTimer), inst->i_imagespeed,
                                    inst->i_sequenceDirection, old, head);
    }
    // Raised last, so the event's code sees the new head and image index.
    if (wrapped) Perform_Event(inst, inst, EventType::Other, kOtherAnimationEnd);
}
} // namespace

bool AnimateInstanceSprite(CInstance* inst)
{
    const CSprite* sprite = SpriteData(inst->i_spriteindex);
    const CSequence* w = sprite ? sprite->sequence : nullptr;
    if (!w) return false;
    if (SpriteSequenceHasFrames(*w)) {
        const CKeyFrameStore& store = *w->tracks->keyframeStore();
        const float shown = SpriteFramesAtTime(store, inst->i_sequenceHead);
        // The last step stored the image index this same head shows, so a larger difference means
        // it was set since. HeadOfImageIndex relies on the check for keys.
        if (!store.keyframes.empty() && std::fabs(inst->i_imageindex - shown) > g_CompareEpsilon) {
            ApplyInstanceHead(inst, *w, HeadOfImageIndex(store, inst->i_imageindex, sprite->frameCount), true);
        }
    }
    double step = w->playbackSpeed;
    if (w->playbackSpeedType == 0) {
        const double fps = Timing_GetFPS(&g_FrameTimer);
        step = fps != 0 ? step / fps : 0;
    }
    // Starts from the head after any jump above, so keys the jump passed over send no messages.
    ApplyInstanceHead(inst, *w,
                      static_cast<float>(inst->i_sequenceHead + inst->i_sequenceDirection * inst->i_imagespeed * step),
                      false);
    return true;
}

// ---------------------------------------------------------------- sprites' own sequences

bool SpriteSequenceHasFrames(const CSequence& sequence)
{
    // Callers use the track and its store unchecked after a true result; the store may still be
    // empty.
    const CSequenceBaseTrack* t = sequence.tracks;
    return t && t->type == TrackType::SpriteFrames && t->keyframeStore();
}

float SpriteSequenceImageIndex(const CSequence& sequence, float position)
{
    if (!SpriteSequenceHasFrames(sequence)) return -1;
    float direction = 1;
    bool finished = false, wrapped = false;
    // Wraps the local copy of position, so no stored head moves.
    WrapHeadPosition(sequence, position, direction, finished, wrapped);
    const CKeyFrameStore* store = sequence.tracks->keyframeStore();
    const int32_t k = store->FindKeyframeAtTime(position, nullptr, true, sequence.length);
    if (k < 0) return -1;
    const auto* key = static_cast<const CSpriteFramesTrackKey*>(store->keyframes[static_cast<size_t>(k)]->First());
    return key ? static_cast<float>(key->imageIndex) : -1;
}
