// The evaluation of tracks at a play head: the nodes that hold a track's
// parameters and matrices, the parameter pass, and the walk that composes
// each track's matrix with its parents', follows sub-sequences, places the
// bound instances and starts, steers and stops the voices of audio keys.
#include "Animation/Sequence_Player.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Animation/Sequence_Properties.h"
#include "Animation/Sequence_Walk.h"
#include "Code/Code_GC.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"
#include "Room/Room_Layers.h"
#include "Run/Run_Timing.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Matrix.h"

using namespace seqplay;

// ---------------------------------------------------------------- nodes

TrackEvalNode::TrackEvalNode()
{
    // EvaluateTracks recognises a node owner by this kind; without it the node's children would
    // get no parent, so they would merge no parameters and take no origin shift.
    m_objectKind = OBJECT_KIND_EVAL_NODE;
    BindSequenceClass(this, "SequenceEvalNode", "SequenceEvalNodePrototype");
    Identity(matrix);
}

// A node holds its track, next sibling, parent and first child as plain pointers, so a link added
// to the node later needs its own line here to be traced.
bool TrackEvalNode::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    MarkGray(track, false);
    MarkGray(nextSibling, false);
    MarkGray(parent, false);
    MarkGray(activeTracks, false);
    return true;
}

// The order is origin, scale, rotation, position: the origin is the point the scale and rotation
// turn about, and the position places it. With xorigin 10, scalex 2, no rotation and posx 100,
// local x 10 lands on 100 and local x 15 on (15 - 10) * 2 + 100 = 110.
void TrackEvalNode::BuildLocalMatrix()
{
    float t[16], s[16], r[16], p[16];
    Translation(t, -xorigin, -yorigin);
    Scale(s, scalex, scaley);
    MatrixRotationZ(r, rotation);
    Translation(p, posx, posy);
    Identity(matrix);
    // A zero origin leaves the identity in place, which gives the same result as multiplying by an
    // empty shift.
    if (xorigin != 0 || yorigin != 0) std::copy(t, t + 16, matrix);
    PostMultiply(matrix, s);
    PostMultiply(matrix, r);
    PostMultiply(matrix, p);
}

// Fills the node from the track's parameter sub-tracks. setFlags and explicitFlags are rebuilt on
// each call and tell later steps which values were driven in this pass; onceMask carries over
// between calls and remembers which apply-once tracks have already had their turn.
void EvaluateParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* n, uint32_t parentMask, float h, float L)
{
    // EvaluateSequenceTrack adds the nested sequence's origin onto these fields, so they start
    // from zero; otherwise the sums would grow with each evaluation.
    n->xorigin = n->yorigin = 0;
    // Bit 16 belongs to sub type 16, the origin. Dropping it lets an apply-once origin track run
    // again on each call, which it must because the origin has just been zeroed.
    const uint32_t mask = parentMask & ~(1u << 16);
    n->setFlags = 0;
    // A remembered bit survives only where the mask from the parent allows it. A skipped track
    // sets no flag, so MergeWithParent would overwrite its value with the parent's instead of
    // combining the two; dropping the bit makes the track evaluate again.
    uint32_t once = n->onceMask & mask;
    n->onceMask = once;
    n->explicitFlags = 0;
    for (CSequenceBaseTrack* s = track->firstSubTrack; s; s = s->nextSibling) {
        const int32_t type = static_cast<int32_t>(s->type);
        // Types 3 to 6 are the parameter tracks. EvaluateTracks skips the same range, so a
        // sub-track is handled either here or by the walk, not by both; the two tests must stay in
        // step.
        if (type < 3 || type > 6 || s->HasTag(TagKind::Disable)) continue;
        const uint32_t bit = 1u << (static_cast<uint32_t>(s->subType) % 32);
        bool applyingOnce = false;
        // An apply-once track runs in the first pass and is skipped while its bit stays set,
        // leaving the node's value free to be changed from outside. An ordinary track of the same
        // sub type clears the bit again.
        if (s->applyOnce) {
            if (once & bit) continue;
            if (!(n->setFlags & bit)) once |= bit;
            applyingOnce = true;
        } else {
            once &= ~bit;
        }
        uint32_t flags = 0;
        uint8_t given = 0;
        bool realOnly = false;
        float* f0 = nullptr;
        float* f1 = nullptr;
        float* colour = nullptr;
        // The colour used where the track's keys give none: 0 adds nothing, and all bits set
        // multiplies by 1 in each channel.
        uint32_t colourStart = 0;
        switch (s->subType) {
        case 5: flags = kParamGain, f0 = &n->gain, realOnly = true; break;
        case 6: flags = kParamPitch, f0 = &n->pitch, realOnly = true; break;
        case 7: flags = kParamFalloff, f0 = &n->falloff, realOnly = true; break;
        case 8:
        case 19: flags = kParamRotation, f0 = &n->rotation; break;
        case 9: flags = kParamColourAdd, colour = n->coloradd, colourStart = 0; break;
        case 10:
        case 20: flags = kParamColourMultiply, colour = n->colormultiply, colourStart = 0xFFFFFFFFu; break;
        case 14: flags = kParamPosition, f0 = &n->posx, f1 = &n->posy; break;
        case 15: flags = kParamScale, f0 = &n->scalex, f1 = &n->scaley; break;
        case 16: flags = kParamOrigin, f0 = &n->xorigin, f1 = &n->yorigin; break;
        case 17: flags = kParamImageSpeed, f0 = &n->imagespeed, given = 4, realOnly = true; break;
        case 18: flags = kParamImageIndex, f0 = &n->imageindex, given = 8, realOnly = true; break;
        case 22: flags = kParamWidth, f0 = &n->width, given = 0x10; break;
        case 23: flags = kParamHeight, f0 = &n->height, given = 0x20; break;
        default: continue;
        }
        if (realOnly && s->type != TrackType::Real) continue;
        if (s->type != TrackType::Real && s->type != TrackType::Colour) continue;
        // An apply-once track gives way to a sibling that has already set the same parameter in
        // this pass, whereas an ordinary track overwrites it.
        if (applyingOnce && (n->setFlags & flags)) continue;
        // The keys may come from another track that this one resolves to, while the sub type and
        // the flags still come from s. If the resolved track is not a real or colour track, the
        // keys of s itself are used.
        auto* p = static_cast<CSequenceParameterTrack*>(GetFinalTrack(s));
        if (p->type != TrackType::Real && p->type != TrackType::Colour) p = static_cast<CSequenceParameterTrack*>(s);
        if (colour) {
            uint32_t c = colourStart;
            p->EvaluateColour(&c, h, L);
            // Channel 0 is the lowest byte and channel 3 the highest: 0xFF0000FF becomes 1, 0, 0,
            // 1.
            colour[0] = (c & 0xFF) / 255.0f;
            colour[1] = ((c >> 8) & 0xFF) / 255.0f;
            colour[2] = ((c >> 16) & 0xFF) / 255.0f;
            colour[3] = (c >> 24) / 255.0f;
        } else {
            float v;
            // When a channel yields no value the field keeps what it held before, yet the
            // parameter's flag is still set below.
            if (p->Evaluate(0, &v, h, L)) *f0 = v;
            if (f1 && p->Evaluate(1, &v, h, L)) *f1 = v;
        }
        // The image speed can change along its curve, so the frames passed are the integral of the
        // speed from the start of the parent's active key to the head, not a product of time and
        // speed. The offset stays -1 when the parent is neither a graphic nor an instance track or
        // has no active key.
        if (s->subType == 17) {
            n->frameOffset = -1;
            CSequenceBaseTrack* parentTrack = track;
            if (parentTrack->type == TrackType::Graphic || parentTrack->type == TrackType::Instance) {
                CKeyFrameStore* store = GetTrackKeyframeStore(parentTrack);
                const int32_t k = ActiveKeyframe(store, h, L);
                if (k >= 0) p->IntegrateChannel(0, &n->frameOffset, store->keyframes[static_cast<size_t>(k)]->frame, h);
            }
        }
        n->setFlags |= flags;
        n->explicitFlags |= given;
    }
    // Bits noted during this pass go through the same mask, so a parameter the parent drives is
    // evaluated again next time.
    n->onceMask = once & mask;
}

// ---------------------------------------------------------------- the track walk

namespace seqplay {

namespace {

// A parameter only the parent set is copied, one both set is combined, and one the parent did not
// set is left alone: a parent gain of 0.5 gives 0.5 to a child without a gain track and 0.4 to a
// child with 0.8. Position, scale and rotation are absent because the matrices carry them.
void MergeWithParent(TrackEvalNode* n, const TrackEvalNode* p)
{
    const uint32_t own = n->setFlags;
    const uint32_t parent = p->setFlags;
    auto group = [&](uint32_t bits, auto take, auto combine) {
        if ((parent & bits) && !(own & bits)) {
            take();
        } else if ((parent & bits) && (own & bits)) {
            combine();
        }
    };
    group(kParamColourMultiply, [&] { std::copy(p->colormultiply, p->colormultiply + 4, n->colormultiply); },
          [&] { for (int i = 0; i < 4; ++i) n->colormultiply[i] *= p->colormultiply[i]; });
    group(kParamColourAdd, [&] { std::copy(p->coloradd, p->coloradd + 4, n->coloradd); },
          [&] { for (int i = 0; i < 4; ++i) n->coloradd[i] += p->coloradd[i]; });
    group(kParamGain, [&] { n->gain = p->gain; }, [&] { n->gain *= p->gain; });
    group(kParamPitch, [&] { n->pitch = p->pitch; }, [&] { n->pitch *= p->pitch; });
    group(kParamFalloff, [&] { n->falloff = p->falloff; }, [&] { n->falloff *= p->falloff; });
    group(kParamImageSpeed, [&] { n->imagespeed = p->imagespeed; }, [&] { n->imagespeed *= p->imagespeed; });
    group(kParamImageIndex, [&] { n->imageindex = p->imageindex; }, [&] { n->imageindex += p->imageindex; });
    // The union lets grandchildren inherit through this node. It also carries the parent's
    // position, scale and rotation bits, by which EvaluateInstanceTrack knows that a moved parent
    // moves the instance.
    n->setFlags = own | parent;
}

// A key's sprite that plays a sequence of its own raises that sequence's
// message keys as the head moves through the key. The time into the key
// becomes the sprite sequence's head as the drawing turns it into a frame:
// seconds of the outer sequence at the sprite sequence's speed.
void EvaluateGraphicKeySequence(WalkContext& c, const CSequence& seq, const TrackEvalNode& n, const CSprite& sprite,
                                const CKeyFrameStore& store, int32_t k, float head, float previousHead, float direction)
{
    const CSequence* w = sprite.sequence;
    // Bit 8 is set when an image index track picks the frame, and then time inside the key does
    // not drive the sprite's sequence.
    if ((n.explicitFlags & 8) || !w || sprite.frameCount < 2 || !SpriteSequenceHasFrames(*w)) return;
    if (head == previousHead) return;
    const Keyframe& kf = *store.keyframes[static_cast<size_t>(k)];
    float span = kf.length;
    if (kf.stretch) {
        const bool last = static_cast<size_t>(k) + 1 == store.keyframes.size();
        // A stretched key lasts until the next key or the end of the sequence: a key at 10 spans
        // 30 if the next is at 40, and 50 if it is the last in a sequence of length 60.
        span = (last ? seq.length : store.keyframes[static_cast<size_t>(k) + 1]->frame) - kf.frame;
    }
    const double fps = Timing_GetFPS(&g_FrameTimer);
    // Speed type 0 counts frames per second; otherwise the speed counts frames per game step and
    // is multiplied by the step rate. An outer speed of 60 and a sprite speed of 15 per second
    // give a rate of 0.25, so 20 frames into the key is sprite head 5.
    const double outerPerSecond = seq.playbackSpeedType == 0 ? seq.playbackSpeed : seq.playbackSpeed * fps;
    const double ownPerSecond = w->playbackSpeedType == 0 ? w->playbackSpeed : w->playbackSpeed * fps;
    const double rate = outerPerSecond > 0 ? ownPerSecond / outerPerSecond : 0;
    // Both heads go through the same clamp and wrap, so a previous head from before the key counts
    // as the key's start. The wrap works on a copy of the direction, which keeps the first call
    // from changing the second.
    auto local = [&](float h) {
        float v = static_cast<float>(std::clamp(h - kf.frame, 0.0f, std::max(span, 0.0f)) * rate);
        float d = direction;
        bool finished = false, wrapped = false;
        WrapHeadPosition(*w, v, d, finished, wrapped);
        return v;
    };
    // The speed factor 0 means unscaled to the queueing code. The keys are only queued here, since
    // firing handlers in the middle of the walk could change the objects it is visiting.
    QueueSpriteSequenceMessages(*w, c.instance->index, fps, 0, direction, local(previousHead), local(head));
}

void EvaluateGraphicTrack(WalkContext& c, const CSequence& seq, CSequenceBaseTrack* t, TrackEvalNode* n, float head,
                          float previousHead, float direction)
{
    // -1 stands until a key is active and its sprite exists, so a sprite from an earlier head does
    // not linger.
    n->value = -1;
    CKeyFrameStore* store = GetTrackKeyframeStore(t);
    const int32_t k = ActiveKeyframe(store, head, seq.length);
    if (k < 0) return;
    auto* key = static_cast<CGraphicTrackKey*>(store->keyframes[static_cast<size_t>(k)]->First());
    if (!key || !SpriteExists(key->spriteIndex)) return;
    n->value = key->spriteIndex;
    if (const CSprite* sprite = SpriteData(key->spriteIndex)) {
        EvaluateGraphicKeySequence(c, seq, *n, *sprite, *store, k, head, previousHead, direction);
    }
}

// The track's image speed and index, written the way a script writes them:
// the step's left-out preparations come first, and a change may set the
// sprite going where the step's walk rests (or change the step it repeats).
void SetSequenceImage(CInstance* inst, const TrackEvalNode& n)
{
    CatchUpPrep(inst);
    // A parameter no track drives keeps the instance's own value, so the comparison below sees no
    // change in it.
    const float speed = (n.setFlags & kParamImageSpeed) ? n.imagespeed : inst->i_imagespeed;
    const float index = (n.setFlags & kParamImageIndex) ? n.imageindex : inst->i_imageindex;
    // Comparing bits means an unchanged NaN counts as no change, while going from 0 to -0 does
    // count as one.
    const bool changed = std::bit_cast<uint32_t>(speed) != std::bit_cast<uint32_t>(inst->i_imagespeed) ||
                         std::bit_cast<uint32_t>(index) != std::bit_cast<uint32_t>(inst->i_imageindex);
    inst->i_imagespeed = speed;
    inst->i_imageindex = index;
    if (changed && inst->i_spriteindex >= 0) NotePrepWake();
}

void EvaluateInstanceTrack(WalkContext& c, CSequenceBaseTrack* t, TrackEvalNode* n, const float* m, float head,
                           float length)
{
    n->value = -4;
    // Takes the angle and scales back out of the composed matrix: the length of each axis row is a
    // scale and the direction of the x row is the angle. With m[0] = 0 and m[1] = -2 the angle is
    // 90 and sx is 2.
    float angle = -std::atan2(m[1], m[0]) * 57.295776f;
    float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    float sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    const float x = m[12], y = m[13];
    // A negative determinant means one axis is mirrored, a sign the square roots lose. An angle
    // that differs from the node's own rotation puts the mirror on x, otherwise it goes on y. With
    // rotation 0, a scalex of -1 reads as half a turn, which the 180 takes back, while a scaley of
    // -1 reads as angle 0 and flips sy.
    if (m[0] * m[5] - m[1] * m[4] < 0) {
        if (std::fabs(angle - n->rotation) > 0.0001f) {
            angle -= 180;
            sx = -sx;
        } else {
            sy = -sy;
        }
    }
    CKeyFrameStore* store = GetTrackKeyframeStore(t);
    if (!store) return;
    const int32_t active = ActiveKeyframe(store, head, length);
    const CLayerSequenceElement* e = c.element;
    const bool layerOffset = e && e->layer && (e->layer->x != 0 || e->layer->y != 0);
    // All keys are visited, not just the active one, so that instances of keys the head has left
    // lose their in-sequence flag.
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* kf = store->keyframes[i];
        // Bindings are looked up by the whole path of tracks, keyframes, keys and nested sequences
        // on g_pathStack, so the pushes must follow the same order as when the binding was made.
        // This is how one key reached by two routes can have two instances.
        PathPush pushKeyframe(kf);
        for (const auto& [channel, key] : kf->channels) {
            PathPush pushKey(key);
            const InstanceBinding* found = c.instance->instanceBindings.Find(g_pathStack);
            if (!found) continue;
            CInstance* inst = LiveInstance(found->instanceId);
            if (!inst) continue;
            inst->i_sequence = c.instance;
            GCWriteBarrier(inst, c.instance);
            if (static_cast<int32_t>(i) != active) {
                inst->i_flags &= ~INSTANCE_IN_SEQUENCE;
                continue;
            }
            n->value = inst->i_id;
            inst->i_flags |= INSTANCE_IN_SEQUENCE;
            const bool moved = e && (e->x != 0 || e->y != 0);
            // Each property is written only if a track or the layer element drives it; otherwise
            // the instance keeps its own value, which its code may have set.
            if ((n->setFlags & kParamPosition) || moved || layerOffset) inst->SetPosition(x, y);
            if ((n->setFlags & kParamRotation) || (e && e->angle != 0)) {
                inst->i_imageangle = angle;
                NotePhysicsMove(inst);
            }
            if ((n->setFlags & kParamScale) || (e && (e->xscale != 1 || e->yscale != 1))) {
                inst->i_imagescalex = sx;
                inst->i_imagescaley = sy;
            }
            const uint32_t blend = e ? e->blend : 0xFFFFFFFFu;
            const float alpha = e ? e->alpha : 1;
            if ((n->setFlags & kParamColourMultiply) || (blend & 0xFFFFFF) != 0xFFFFFF || alpha != 1) {
                const bool white = (blend & 0xFFFFFF) == 0xFFFFFF;
                uint32_t out = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const float element = white ? 255.0f : static_cast<float>((blend >> (8 * ch)) & 0xFF);
                    // The element's blend and the track's multiplier combine per channel, and the
                    // cast truncates: a white element with multipliers 0.5, 1, 1 gives 127, 255,
                    // 255, or 0xFFFF7F.
                    const float v = std::clamp(element / 255.0f * n->colormultiply[ch] * 255.0f, 0.0f, 255.0f);
                    out |= static_cast<uint32_t>(v) << (8 * ch);
                }
                inst->i_imageblend = out;
                inst->i_imagealpha = n->colormultiply[3] * alpha;
            }
            // Judged from the instance's fields after the writes above, so values set by other
            // code count too. Moving this earlier would leave the flag one evaluation behind.
            const bool simple = inst->i_imagescalex == 1 && inst->i_imagescaley == 1 && inst->i_imageangle == 0 &&
                                inst->i_imageblend == 0xFFFFFF && inst->i_imagealpha == 1;
            inst->i_flags = simple ? (inst->i_flags | INSTANCE_SIMPLE_TRANSFORM) : (inst->i_flags & ~INSTANCE_SIMPLE_TRANSFORM);
            if (n->setFlags & (kParamImageSpeed | kParamImageIndex)) SetSequenceImage(inst, *n);
            // The creation events wait until the instance's key is first active and come after the
            // placement, so the handlers see its final position and look. The flag is set first so
            // that a handler leading back here does not raise them twice.
            if (!(inst->i_flags & INSTANCE_CREATED)) {
                inst->i_flags |= INSTANCE_CREATED;
                Perform_Event(inst, inst, EventType::PreCreate, 0);
                Perform_Event(inst, inst, EventType::Create, 0);
            }
        }
    }
}

// Starts, steers and stops the voices of the track's keys: the active key's
// voice plays on its emitter at the node's place, gain and pitch; a voice
// started in the other direction, or whose key is no longer active (or the
// instance paused or finished, or the track muted), stops.
void EvaluateAudioTrack(WalkContext& c, CSequence* seq, CSequenceBaseTrack* t, TrackEvalNode* n, const float* m,
                        float head, float previousHead, float direction)
{
    n->value = n->sound = -1;
    CKeyFrameStore* store = GetTrackKeyframeStore(t);
    if (!store) return;
    CSequenceInstance* s = c.instance;
    // The node's gain already includes its parents' through MergeWithParent; the instance and
    // sequence volumes come on top.
    const float gain = n->gain * s->volume * seq->volume;
    // -1 matches no key index, so each bound voice of the track takes the stop branch below.
    const int32_t active = s->finished || s->paused || t->HasTag(TagKind::Invisible) ? -1
                                                                                       : ActiveKeyframe(store, head, seq->length);
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* kf = store->keyframes[i];
        PathPush pushKeyframe(kf);
        for (const auto& [channel, k] : kf->channels) {
            PathPush pushKey(k);
            AudioBinding* b = s->audioBindings.Find(g_pathStack);
            if (!b) continue;
            auto* key = static_cast<CAudioTrackKey*>(k);
            if (static_cast<int32_t>(i) != active) {
                if (b->voice >= 0) g_SequenceAudioHooks.stop(b->voice);
                b->voice = -1;
                continue;
            }
            // A head that stands still keeps its voice; one that moved
            // against the voice's direction restarts it from the other end.
            if (b->voice >= 0 && (b->direction * direction <= 0 || b->direction * (head - previousHead) < 0)) {
                g_SequenceAudioHooks.stop(b->voice);
                b->voice = -1;
            }
            if (b->voice < 0) {
                b->direction = static_cast<int32_t>(direction);
                // A negative result leaves the voice unset, and the start is tried again at the
                // next evaluation while the key is active.
                b->voice = g_SequenceAudioHooks.play(b->emitter, key->soundIndex, key->playbackMode == 0);
                if (b->voice >= 0) {
                    // Joins the sound partway when the head enters in the middle of the key.
                    // Forward, a key at 10 with the head at 25 gives 15 frames, or 0.25 at a rate
                    // of 60. Backward, a key at 10 of length 30 with the head at 39 gives 10 + 30
                    // - 1 - 39 = 0, the start.
                    float offset = b->direction > 0 ? head - kf->frame : kf->frame + kf->length - 1 - head;
                    offset = std::max(offset, 0.0f);
                    const float rate = seq->playbackSpeed * s->speedScale;
                    g_SequenceAudioHooks.seek(b->voice, rate > 0 ? offset / rate : offset);
                }
            }
            if (b->voice >= 0) {
                // Steering is repeated at each evaluation, for a voice already playing as well as
                // a new one, so that it follows changes in gain, pitch and place.
                g_SequenceAudioHooks.steer(b->emitter, gain, n->pitch, m[12], m[13]);
                n->value = b->emitter;
                n->sound = key->soundIndex;
            }
        }
    }
}

// A sub-sequence's local head for the outer head, by its loop mode.
float LocalHead(const CSequence& sub, float head, float& direction)
{
    bool finished = false, wrapped = false;
    WrapHeadPosition(sub, head, direction, finished, wrapped);
    return head;
}

// EvaluateTracks calls this twice. The origin pass adds the nested sequence's origin before the
// node's matrix is built; the second pass, once running holds the composed matrix, evaluates the
// nested tracks beneath it.
void EvaluateSequenceTrack(WalkContext& c, CSequence* outer, CSequenceBaseTrack* t, TrackEvalNode* n, float head,
                           float previousHead, float direction, float* running, bool originPass, bool force)
{
    // The drawing reads the nested sequence from here while one plays.
    if (!originPass) n->value = -1;
    CKeyFrameStore* store = GetTrackKeyframeStore(t);
    if (!store || store->keyframes.empty()) return;
    float speed = outer->playbackSpeed, dir = direction;
    // A negative speed becomes a positive one in the opposite direction, so the step length passed
    // on is positive.
    if (speed < 0) {
        dir = -dir;
        speed = -speed;
    }
    CrossedKeys crossed;
    if (!store->GetCrossedKeys(outer->loopmode, crossed, false, false, speed > 0 ? 1 / speed : 0, outer->length,
                            previousHead, head, dir)) {
        // A head that rests inside a keyframe still plays it.
        const int32_t k = ActiveKeyframe(store, head, outer->length);
        if (k < 0) return;
        // The resting key becomes a range of one, so the loop below serves both cases.
        crossed.first[0] = crossed.last[0] = k;
    }
    const int32_t h = static_cast<int32_t>(head);
    const float factor = head >= previousHead ? 1.0f : -1.0f;
    for (int r = 0; r < 2; ++r) {
        if (crossed.first[r] < 0) continue;
        const int32_t step = crossed.first[r] <= crossed.last[r] ? 1 : -1;
        // The end test sits after the body because the range includes its last key and may run
        // downwards.
        for (int32_t i = crossed.first[r];; i += step) {
            Keyframe* kf = store->keyframes[static_cast<size_t>(i)];
            auto* key = static_cast<CSequenceTrackKey*>(kf->First());
            CSequence* sub = key ? SequenceData(key->sequence) : nullptr;
            if (sub) {
                PathPush pushKeyframe(kf);
                PathPush pushKey(key);
                PathPush pushSub(sub);
                float span = kf->length;
                if (kf->stretch) {
                    const bool last = static_cast<size_t>(i) + 1 == store->keyframes.size();
                    span = (last ? outer->length : store->keyframes[static_cast<size_t>(i) + 1]->frame) - kf->frame;
                }
                // The crossed keys can include ones the head has already left, and only a key that
                // holds the head is evaluated. The head is cut to a whole frame first: a key at 10
                // with span 5 holds 14.9 but not 15.
                if (kf->frame <= h && h < kf->frame + span) {
                    if (originPass) {
                        if (!(n->explicitFlags & 1)) n->xorigin += sub->xorigin;
                        if (!(n->explicitFlags & 2)) n->yorigin += sub->yorigin;
                    } else {
                        Nesting nest;
                        if (nest.ok) {
                            n->value = sub->index;
                            float rate = 1;
                            // Converts outer frames into nested ones. With an outer speed of 30
                            // per second and a nested speed of 60 the rate is 2, so 10 frames into
                            // the key is nested frame 20. An outer speed of 0 cannot be divided by
                            // and leaves the rate at 1.
                            if (outer->playbackSpeed != 0) {
                                rate = sub->playbackSpeed;
                                if (outer->playbackSpeedType == 0) rate /= outer->playbackSpeed;
                            }
                            const float lo = kf->frame, hi = kf->frame + span;
                            float localDir = factor;
                            const float local = LocalHead(*sub, (std::clamp(head, lo, hi) - lo) * rate, localDir);
                            const float localPrevious = (std::clamp(previousHead, lo, hi) - lo) * rate;
                            // The node becomes the owner of the nested tracks' nodes, so they
                            // inherit its parameters, and running places them under its matrix.
                            EvaluateTracks(c, sub, &n->activeTracks, n, local, localPrevious, localDir, running, t,
                                           sub->tracks, force);
                        }
                    }
                }
            }
            if (i == crossed.last[r]) break;
        }
    }
}
} // namespace

// Walks sibling tracks with a parallel list of nodes that are kept between evaluations. cursor
// points at the link where the next node hangs, so a missing node is created in place. Each track
// is evaluated, composed into running and given its effect before its children, which need its
// merged values and matrix.
void EvaluateTracks(WalkContext& c, CSequence* seq, TrackEvalNode** cursor, BRObjectBase* owner, float head,
                    float previousHead, float direction, float* running, CSequenceBaseTrack* parentTrack,
                    CSequenceBaseTrack* first, bool force)
{
    TrackEvalNode* parentNode =
        owner && owner->m_objectKind == OBJECT_KIND_EVAL_NODE ? static_cast<TrackEvalNode*>(owner) : nullptr;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) {
        const int32_t type = static_cast<int32_t>(t->type);
        // A skipped track takes no node, so disabling one moves the later tracks onto earlier
        // nodes.
        if ((type >= 3 && type <= 6) || t->HasTag(TagKind::Disable)) continue;
        PathPush pushTrack(t);
        TrackEvalNode* n = *cursor;
        if (!n) {
            n = new TrackEvalNode();
            n->parent = parentNode;
            GCWriteBarrier(n, parentNode);
            *cursor = n;
            GCWriteBarrier(owner, n);
        }
        // The node served another track before, for example after a sibling was disabled.
        // Resetting the head forces its parameters and matrix to be worked out for the new track.
        if (n->track != t) {
            n->track = t;
            GCWriteBarrier(n, t);
            n->evaluatedHead = -1;
        }
        bool changed = false;
        // With a resting head the node keeps its values and matrix; only a moved head or force
        // renews them.
        if (force || head != n->evaluatedHead) {
            // Allows the child's apply-once memory for parameters the parent did not set in its
            // last evaluation or set only once itself. A track without a parent node has all bits
            // allowed.
            const uint32_t mask = parentNode ? (~parentNode->setFlags | parentNode->onceMask) : ~0u;
            EvaluateParameterTracks(t, n, mask, head, seq->length);
            n->evaluatedHead = head;
            changed = true;
        }
        // Must come before BuildLocalMatrix, which reads the origin this pass completes.
        if (t->type == TrackType::Sequence && changed) {
            EvaluateSequenceTrack(c, seq, t, n, head, previousHead, direction, running, true, force);
        }
        if (t->type == TrackType::Graphic) EvaluateGraphicTrack(c, *seq, t, n, head, previousHead, direction);
        if (changed) {
            n->BuildLocalMatrix();
            // The shift and the merge change the node in place, so they belong under changed:
            // repeated on a resting head, they would be applied to values that already contain
            // them.
            if (parentNode) {
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    float o[16];
                    Translation(o, -parentNode->xorigin, -parentNode->yorigin);
                    PostMultiply(n->matrix, o);
                }
                MergeWithParent(n, parentNode);
            }
        }
        float saved[16];
        std::copy(running, running + 16, saved);
        // The track's own matrix applies first and the parent's after it. This runs even for an
        // unchanged node, because the matrix above it may have moved.
        MatrixMultiply(running, n->matrix, saved);
        std::copy(running, running + 16, n->world);
        if (t->type == TrackType::Sequence) {
            EvaluateSequenceTrack(c, seq, t, n, head, previousHead, direction, running, false, changed || force);
        } else if (t->type == TrackType::Instance) {
            EvaluateInstanceTrack(c, t, n, running, head, seq->length);
        } else if (t->type == TrackType::Audio) {
            EvaluateAudioTrack(c, seq, t, n, running, head, previousHead, direction);
        }
        if (t->firstSubTrack) {
            // Children are forced when this node changed, since their stored values were merged
            // from its old ones.
            EvaluateTracks(c, seq, &n->activeTracks, n, head, previousHead, direction, running, t, t->firstSubTrack,
                           changed);
        }
        // Puts the parent's matrix back so that the next sibling does not inherit this track's
        // transform.
        std::copy(saved, saved + 16, running);
        cursor = &n->nextSibling;
    }
}
} // namespace seqplay
