// The sequence player: instances and their table, evaluation nodes and the
// parameter pass, the track walk that composes matrices and drives bound
// instances, the binding walk, the per-step update and the message and
// moment events. Walks descend through sub-sequences, so a sequence that
// contains itself is cut off at a fixed depth with one log line.
#include "Animation/Sequence_Player.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Animation/Sequence_Properties.h"
#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Exec.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Platform/Console.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Runner/Run_Command.h"
#include "Runner/Runner_Timing.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Matrix.h"

SequenceBroadcastHooks g_SequenceBroadcastHooks;
SequenceAudioHooks g_SequenceAudioHooks;

namespace {
std::vector<CSequenceInstance*> s_instances;
// An instance's id is its slot, an int32.
int32_t s_instanceLimit = INT32_MAX;

// Sub-sequences nest; one that contains itself would nest without end.
constexpr int32_t kMaxSequenceNesting = 16;
int32_t s_nesting = 0;
bool s_nestingReported = false;

// The objects walked from the played sequence to the current key.
TrackPath s_pathStack;
struct PathPush {
    explicit PathPush(BRObjectBase* o) { s_pathStack.push_back(o); }
    ~PathPush() { s_pathStack.pop_back(); }
    PathPush(const PathPush&) = delete;
    PathPush& operator=(const PathPush&) = delete;
};

struct Nesting {
    bool ok;
    Nesting() : ok(s_nesting < kMaxSequenceNesting)
    {
        if (ok) {
            ++s_nesting;
        } else if (!s_nestingReported) {
            s_nestingReported = true;
            g_LogConsole.Output("Error: sequences nest deeper than %d levels (a sequence contains itself); the "
                                "deeper levels are not played\n",
                                kMaxSequenceNesting);
        }
    }
    ~Nesting()
    {
        if (ok) --s_nesting;
    }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

struct MessageEntry {
    Keyframe* keyframe;
    int32_t elementId;
};
struct MomentEntry {
    Keyframe* keyframe;
    CSequenceInstance* instance;
};
std::vector<MessageEntry> s_messageQueue;
// Sprites that play a sequence of their own: filled by the image animation,
// the room's sprite elements and graphic tracks, fired after the step event.
std::vector<MessageEntry> s_spriteQueue;
std::vector<MomentEntry> s_momentQueue;

void Identity(float* m)
{
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1;
}
void Translation(float* m, float x, float y)
{
    Identity(m);
    m[12] = x;
    m[13] = y;
}
void Scale(float* m, float x, float y)
{
    Identity(m);
    m[0] = x;
    m[5] = y;
}
// result := result x b
void PostMultiply(float* result, const float* b)
{
    float t[16];
    MatrixMultiply(t, result, b);
    std::copy(t, t + 16, result);
}

CInstance* LiveInstance(int32_t id)
{
    CInstance* inst = id >= 0 ? InstanceHash_Find(id) : nullptr;
    return inst && !(inst->i_flags & INSTANCE_DESTROYED) ? inst : nullptr;
}

// The active keyframe of the track's final store at head (the evaluators' form).
int32_t ActiveKeyframe(CKeyFrameStore* store, float head, float length)
{
    return store ? store->FindKeyframeAtTime(head, nullptr, true, length) : -1;
}
} // namespace

// ---------------------------------------------------------------- nodes

TrackEvalNode::TrackEvalNode()
{
    m_objectKind = OBJECT_KIND_EVAL_NODE;
    BindSequenceClass(this, "SequenceEvalNode", "SequenceEvalNodePrototype");
    Identity(matrix);
}

bool TrackEvalNode::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    MarkGray(track, false);
    MarkGray(nextSibling, false);
    MarkGray(parent, false);
    MarkGray(activeTracks, false);
    return true;
}

void TrackEvalNode::BuildLocalMatrix()
{
    float t[16], s[16], r[16], p[16];
    Translation(t, -xorigin, -yorigin);
    Scale(s, scalex, scaley);
    MatrixRotationZ(r, rotation);
    Translation(p, posx, posy);
    Identity(matrix);
    if (xorigin != 0 || yorigin != 0) std::copy(t, t + 16, matrix);
    PostMultiply(matrix, s);
    PostMultiply(matrix, r);
    PostMultiply(matrix, p);
}

void EvaluateParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* n, uint32_t parentMask, float h, float L)
{
    n->xorigin = n->yorigin = 0;
    const uint32_t mask = parentMask & ~(1u << 16);
    n->setFlags = 0;
    uint32_t once = n->onceMask & mask;
    n->onceMask = once;
    n->explicitFlags = 0;
    for (CSequenceBaseTrack* s = track->firstSubTrack; s; s = s->nextSibling) {
        const int32_t type = static_cast<int32_t>(s->type);
        if (type < 3 || type > 6 || s->HasTag(TagKind::Disable)) continue;
        const uint32_t bit = 1u << (static_cast<uint32_t>(s->subType) % 32);
        bool applyingOnce = false;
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
        if (applyingOnce && (n->setFlags & flags)) continue;
        auto* p = static_cast<CSequenceParameterTrack*>(GetFinalTrack(s));
        if (p->type != TrackType::Real && p->type != TrackType::Colour) p = static_cast<CSequenceParameterTrack*>(s);
        if (colour) {
            uint32_t c = colourStart;
            p->EvaluateColour(&c, h, L);
            colour[0] = (c & 0xFF) / 255.0f;
            colour[1] = ((c >> 8) & 0xFF) / 255.0f;
            colour[2] = ((c >> 16) & 0xFF) / 255.0f;
            colour[3] = (c >> 24) / 255.0f;
        } else {
            float v;
            if (p->Evaluate(0, &v, h, L)) *f0 = v;
            if (f1 && p->Evaluate(1, &v, h, L)) *f1 = v;
        }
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
    n->onceMask = once & mask;
}

// ---------------------------------------------------------------- instances

CSequenceInstance::CSequenceInstance()
{
    m_objectKind = OBJECT_KIND_SEQUENCE_INSTANCE;
    BindSequenceClass(this, "SequenceInstance", "SequenceInstancePrototype");
}

bool CSequenceInstance::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    MarkGray(SequenceData(sequence), false);
    MarkGray(activeTracks, false);
    for (const auto& [path, b] : instanceBindings) {
        MarkGray(b.key, false);
        for (BRObjectBase* o : path) MarkGray(o, false);
        MarkGray(LiveInstance(b.instanceId), false);
    }
    for (const auto& [path, b] : audioBindings) {
        for (BRObjectBase* o : path) MarkGray(o, false);
    }
    return true;
}

CSequenceInstance* SequenceInstance_New()
{
    size_t slot = 0;
    while (slot < s_instances.size() && s_instances[slot]) ++slot;
    if (slot == s_instances.size()) {
        if (slot >= static_cast<size_t>(s_instanceLimit)) return nullptr;
        s_instances.push_back(nullptr);
    }
    auto* inst = new CSequenceInstance();
    ExposeSequenceObject(inst);
    s_instances[slot] = inst;
    inst->index = static_cast<int32_t>(slot);
    AddToObjectContainer(inst);
    return inst;
}

void SequenceInstance_SetLimit(int32_t limit) { s_instanceLimit = limit > 0 ? limit : INT32_MAX; }

CSequenceInstance* SequenceInstanceData(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_instances.size() ? s_instances[static_cast<size_t>(index)]
                                                                         : nullptr;
}

namespace {
void ReleaseTrackInstances(CSequenceInstance* s)
{
    for (auto& [path, b] : s->instanceBindings) {
        if (CInstance* inst = LiveInstance(b.instanceId)) {
            inst->i_flags &= ~INSTANCE_IN_SEQUENCE;
            if (inst->i_sequence == s) inst->i_sequence = nullptr;
            if (b.owned) InstanceDestroy(inst);
        }
        b.instanceId = -1;
    }
}

void ClearTrackInstanceOwners(CSequenceInstance* s)
{
    for (auto& [path, b] : s->instanceBindings) {
        if (CInstance* inst = LiveInstance(b.instanceId)) {
            inst->i_flags &= ~INSTANCE_IN_SEQUENCE;
            if (inst->i_sequence == s) inst->i_sequence = nullptr;
        }
    }
}
void StopTrackVoices(CSequenceInstance* s)
{
    for (auto& [path, b] : s->audioBindings) {
        if (b.voice >= 0) g_SequenceAudioHooks.stop(b.voice);
        b.voice = -1;
    }
}

void ReleaseTrackEmitters(CSequenceInstance* s)
{
    for (auto& [path, b] : s->audioBindings) {
        if (b.emitter < 0) continue;
        if (b.voice >= 0) g_SequenceAudioHooks.stop(b.voice);
        g_SequenceAudioHooks.freeEmitter(b.emitter);
        b.emitter = b.voice = -1;
    }
}
} // namespace

void SequenceInstance_Free(CSequenceInstance* instance)
{
    if (!instance || SequenceInstanceData(instance->index) != instance) return;
    ReleaseTrackInstances(instance);
    ReleaseTrackEmitters(instance);
    s_instances[static_cast<size_t>(instance->index)] = nullptr;
    RemoveFromObjectContainer(instance);
}

void SequenceInstance_FreeAll()
{
    for (CSequenceInstance* s : s_instances) {
        if (s) RemoveFromObjectContainer(s);
    }
    s_instances.clear();
    s_nestingReported = false;
    s_messageQueue.clear();
    s_momentQueue.clear();
    s_spriteQueue.clear();
}

void PauseSequenceInstance(CSequenceInstance* instance)
{
    if (!instance || instance->paused) return;
    instance->paused = true;
    ClearTrackInstanceOwners(instance);
    // The player passes a paused instance by: its voices stop here.
    StopTrackVoices(instance);
}

void PlaySequenceInstance(CSequenceInstance* instance)
{
    if (instance) instance->paused = false;
}

// ---------------------------------------------------------------- binding

namespace {
CInstance* CreateBoundInstance(CSequenceInstance* s, int32_t objectIndex, int32_t layerId)
{
    CRoom* room = g_RunRoom;
    if (!room || !Object_Exists(objectIndex)) return nullptr;
    float depth = 0;
    if (layerId != -1) {
        if (CLayer* layer = GetLayerFromID(&room->layers, layerId)) depth = static_cast<float>(layer->depth);
    }
    CInstance* inst = room->CreateInstanceDepth(depth, objectIndex, 0, 0, layerId);
    if (!inst) return nullptr;
    inst->i_sequence = s;
    GCWriteBarrier(inst, s);
    inst->i_flags |= INSTANCE_IN_SEQUENCE;
    return inst;
}

// The binding walks' traversal: every track under first, into the
// sequences that sequence keys name (depth capped) and both sides of clip
// masks, with the path stack naming where each visited track stands.
template <typename Visit>
void WalkBindableTracks(CSequenceBaseTrack* first, Visit& visit)
{
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) {
        PathPush pushTrack(t);
        if (t->type == TrackType::Sequence) {
            if (CKeyFrameStore* store = GetTrackKeyframeStore(t)) {
                for (Keyframe* kf : store->keyframes) {
                    PathPush pushKeyframe(kf);
                    for (const auto& [channel, k] : kf->channels) {
                        auto* key = static_cast<CSequenceTrackKey*>(k);
                        if (key->sequence == -1) continue;
                        PathPush pushKey(key);
                        CSequence* sub = SequenceData(key->sequence);
                        if (!sub) continue;
                        Nesting nest;
                        if (!nest.ok) continue;
                        PathPush pushSub(sub);
                        WalkBindableTracks(sub->tracks, visit);
                    }
                }
            }
        } else if (t->type == TrackType::ClipMask) {
            WalkBindableTracks(t->mask, visit);
            WalkBindableTracks(t->subject, visit);
        } else {
            visit(t);
        }
        WalkBindableTracks(t->firstSubTrack, visit);
    }
}

void BindWalk(CSequenceInstance* s, CSequenceBaseTrack* first, int32_t objectIndex, int32_t target, int32_t layerId)
{
    auto visit = [&](CSequenceBaseTrack* t) {
        if (t->type != TrackType::Instance) return;
        // A target below 10,000 names an object to make; above, an instance to bind.
        const bool byObject = target < 10000;
        const int32_t overrideObject = byObject ? target : -1;
        const int32_t overrideId = byObject ? -1 : target;
        if (CKeyFrameStore* store = GetTrackKeyframeStore(t)) {
            for (Keyframe* kf : store->keyframes) {
                PathPush pushKeyframe(kf);
                for (const auto& [channel, k] : kf->channels) {
                    auto* key = static_cast<CInstanceTrackKey*>(k);
                    if (key->objectIndex == -1) continue;
                    PathPush pushKey(key);
                    InstanceBinding* found = s->instanceBindings.Find(s_pathStack);
                    if (objectIndex == -3 || (objectIndex != -1 && objectIndex == key->objectIndex)) {
                        if (found) {
                            CInstance* old = LiveInstance(found->instanceId);
                            if (found->owned && old) InstanceDestroy(old);
                            s->instanceBindings.Erase(s_pathStack);
                        }
                        s->instanceBindings.Insert(s_pathStack, {key, overrideObject, overrideId, byObject});
                        GCWriteBarrier(s, key);
                    } else if (found) {
                        if (found->objectIndex >= 0 && found->instanceId < 0) {
                            // Making the instance may run code that adds bindings: look again.
                            if (CInstance* inst = CreateBoundInstance(s, found->objectIndex, layerId)) {
                                if (InstanceBinding* b = s->instanceBindings.Find(s_pathStack)) b->instanceId = inst->i_id;
                            }
                        }
                    } else if (CInstance* inst = CreateBoundInstance(s, key->objectIndex, layerId)) {
                        s->instanceBindings.Insert(s_pathStack, {key, -1, inst->i_id, true});
                        GCWriteBarrier(s, key);
                    }
                }
            }
        }
    };
    WalkBindableTracks(first, visit);
}

// Every key of an audio track that names a sound gets an emitter of its own
// occurrence.
void BindEmitterWalk(CSequenceInstance* s, CSequenceBaseTrack* first)
{
    auto visit = [&](CSequenceBaseTrack* t) {
        CKeyFrameStore* store = GetTrackKeyframeStore(t);
        if (t->type != TrackType::Audio || !store) return;
        for (Keyframe* kf : store->keyframes) {
            PathPush pushKeyframe(kf);
            for (const auto& [channel, k] : kf->channels) {
                auto* key = static_cast<CAudioTrackKey*>(k);
                if (key->soundIndex == -1) continue;
                PathPush pushKey(key);
                if (s->audioBindings.Find(s_pathStack)) continue;
                const int32_t emitter = g_SequenceAudioHooks.createEmitter();
                if (emitter != -1) s->audioBindings.Insert(s_pathStack, {-1, 1, emitter});
            }
        }
    };
    WalkBindableTracks(first, visit);
}
} // namespace

void BindTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* first, int32_t objectIndex, int32_t target,
                        int32_t layerId)
{
    BindWalk(instance, first, objectIndex, target, layerId);
}

void OverrideSequenceObject(CSequenceInstance* instance, CSequence* sequence, int32_t objectIndex, int32_t target)
{
    PathPush pushSequence(sequence);
    BindWalk(instance, sequence->tracks, objectIndex, target, -1);
}

// ---------------------------------------------------------------- evaluation

namespace {
struct WalkContext {
    CSequenceInstance* instance;
    CLayerSequenceElement* element;
};

void EvaluateTracks(WalkContext& c, CSequence* seq, TrackEvalNode** cursor, BRObjectBase* owner, float head,
                    float previousHead, float direction, float* running, CSequenceBaseTrack* parentTrack,
                    CSequenceBaseTrack* first, bool force);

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
    if ((n.explicitFlags & 8) || !w || sprite.frameCount < 2 || !SpriteSequenceHasFrames(*w)) return;
    if (head == previousHead) return;
    const Keyframe& kf = *store.keyframes[static_cast<size_t>(k)];
    float span = kf.length;
    if (kf.stretch) {
        const bool last = static_cast<size_t>(k) + 1 == store.keyframes.size();
        span = (last ? seq.length : store.keyframes[static_cast<size_t>(k) + 1]->frame) - kf.frame;
    }
    const double fps = Timing_GetFPS(&g_FrameTimer);
    const double outerPerSecond = seq.playbackSpeedType == 0 ? seq.playbackSpeed : seq.playbackSpeed * fps;
    const double ownPerSecond = w->playbackSpeedType == 0 ? w->playbackSpeed : w->playbackSpeed * fps;
    const double rate = outerPerSecond > 0 ? ownPerSecond / outerPerSecond : 0;
    auto local = [&](float h) {
        float v = static_cast<float>(std::clamp(h - kf.frame, 0.0f, std::max(span, 0.0f)) * rate);
        float d = direction;
        bool finished = false, wrapped = false;
        WrapHeadPosition(*w, v, d, finished, wrapped);
        return v;
    };
    QueueSpriteSequenceMessages(*w, c.instance->index, fps, 0, direction, local(previousHead), local(head));
}

void EvaluateGraphicTrack(WalkContext& c, const CSequence& seq, CSequenceBaseTrack* t, TrackEvalNode* n, float head,
                          float previousHead, float direction)
{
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

void EvaluateInstanceTrack(WalkContext& c, CSequenceBaseTrack* t, TrackEvalNode* n, const float* m, float head,
                           float length)
{
    n->value = -4;
    float angle = -std::atan2(m[1], m[0]) * 57.295776f;
    float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    float sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    const float x = m[12], y = m[13];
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
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* kf = store->keyframes[i];
        PathPush pushKeyframe(kf);
        for (const auto& [channel, key] : kf->channels) {
            PathPush pushKey(key);
            const InstanceBinding* found = c.instance->instanceBindings.Find(s_pathStack);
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
            if ((n->setFlags & kParamPosition) || moved || layerOffset) inst->SetPosition(x, y);
            if ((n->setFlags & kParamRotation) || (e && e->angle != 0)) inst->i_imageangle = angle;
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
                    const float v = std::clamp(element / 255.0f * n->colormultiply[ch] * 255.0f, 0.0f, 255.0f);
                    out |= static_cast<uint32_t>(v) << (8 * ch);
                }
                inst->i_imageblend = out;
                inst->i_imagealpha = n->colormultiply[3] * alpha;
            }
            const bool simple = inst->i_imagescalex == 1 && inst->i_imagescaley == 1 && inst->i_imageangle == 0 &&
                                inst->i_imageblend == 0xFFFFFF && inst->i_imagealpha == 1;
            inst->i_flags = simple ? (inst->i_flags | INSTANCE_SIMPLE_TRANSFORM) : (inst->i_flags & ~INSTANCE_SIMPLE_TRANSFORM);
            if (n->setFlags & kParamImageSpeed) inst->i_imagespeed = n->imagespeed;
            if (n->setFlags & kParamImageIndex) inst->i_imageindex = n->imageindex;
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
    const float gain = n->gain * s->volume * seq->volume;
    const int32_t active = s->finished || s->paused || t->HasTag(TagKind::Invisible) ? -1
                                                                                       : ActiveKeyframe(store, head, seq->length);
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* kf = store->keyframes[i];
        PathPush pushKeyframe(kf);
        for (const auto& [channel, k] : kf->channels) {
            PathPush pushKey(k);
            AudioBinding* b = s->audioBindings.Find(s_pathStack);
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
                b->voice = g_SequenceAudioHooks.play(b->emitter, key->soundIndex, key->playbackMode == 0);
                if (b->voice >= 0) {
                    float offset = b->direction > 0 ? head - kf->frame : kf->frame + kf->length - 1 - head;
                    offset = std::max(offset, 0.0f);
                    const float rate = seq->playbackSpeed * s->speedScale;
                    g_SequenceAudioHooks.seek(b->voice, rate > 0 ? offset / rate : offset);
                }
            }
            if (b->voice >= 0) {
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

void EvaluateSequenceTrack(WalkContext& c, CSequence* outer, CSequenceBaseTrack* t, TrackEvalNode* n, float head,
                           float previousHead, float direction, float* running, bool originPass, bool force)
{
    // The drawing reads the nested sequence from here while one plays.
    if (!originPass) n->value = -1;
    CKeyFrameStore* store = GetTrackKeyframeStore(t);
    if (!store || store->keyframes.empty()) return;
    float speed = outer->playbackSpeed, dir = direction;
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
        crossed.first[0] = crossed.last[0] = k;
    }
    const int32_t h = static_cast<int32_t>(head);
    const float factor = head >= previousHead ? 1.0f : -1.0f;
    for (int r = 0; r < 2; ++r) {
        if (crossed.first[r] < 0) continue;
        const int32_t step = crossed.first[r] <= crossed.last[r] ? 1 : -1;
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
                if (kf->frame <= h && h < kf->frame + span) {
                    if (originPass) {
                        if (!(n->explicitFlags & 1)) n->xorigin += sub->xorigin;
                        if (!(n->explicitFlags & 2)) n->yorigin += sub->yorigin;
                    } else {
                        Nesting nest;
                        if (nest.ok) {
                            n->value = sub->index;
                            float rate = 1;
                            if (outer->playbackSpeed != 0) {
                                rate = sub->playbackSpeed;
                                if (outer->playbackSpeedType == 0) rate /= outer->playbackSpeed;
                            }
                            const float lo = kf->frame, hi = kf->frame + span;
                            float localDir = factor;
                            const float local = LocalHead(*sub, (std::clamp(head, lo, hi) - lo) * rate, localDir);
                            const float localPrevious = (std::clamp(previousHead, lo, hi) - lo) * rate;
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

void EvaluateTracks(WalkContext& c, CSequence* seq, TrackEvalNode** cursor, BRObjectBase* owner, float head,
                    float previousHead, float direction, float* running, CSequenceBaseTrack* parentTrack,
                    CSequenceBaseTrack* first, bool force)
{
    TrackEvalNode* parentNode =
        owner && owner->m_objectKind == OBJECT_KIND_EVAL_NODE ? static_cast<TrackEvalNode*>(owner) : nullptr;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) {
        const int32_t type = static_cast<int32_t>(t->type);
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
        if (n->track != t) {
            n->track = t;
            GCWriteBarrier(n, t);
            n->evaluatedHead = -1;
        }
        bool changed = false;
        if (force || head != n->evaluatedHead) {
            const uint32_t mask = parentNode ? (~parentNode->setFlags | parentNode->onceMask) : ~0u;
            EvaluateParameterTracks(t, n, mask, head, seq->length);
            n->evaluatedHead = head;
            changed = true;
        }
        if (t->type == TrackType::Sequence && changed) {
            EvaluateSequenceTrack(c, seq, t, n, head, previousHead, direction, running, true, force);
        }
        if (t->type == TrackType::Graphic) EvaluateGraphicTrack(c, *seq, t, n, head, previousHead, direction);
        if (changed) {
            n->BuildLocalMatrix();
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
            EvaluateTracks(c, seq, &n->activeTracks, n, head, previousHead, direction, running, t, t->firstSubTrack,
                           changed);
        }
        std::copy(saved, saved + 16, running);
        cursor = &n->nextSibling;
    }
}

// ---------------------------------------------------------------- events

// The keyframes of store that the head crossed between previousHead and
// head, in the order the head met them. factor scales the step (0: 1).
template <typename F>
void QueueCrossedKeys(CKeyFrameStore* store, const CSequence* seq, double fps, float factor, float direction,
                      bool wrapped, float previousHead, float head, F&& queue)
{
    if (!store || store->keyframes.empty()) return;
    float step = seq->playbackSpeed;
    if (seq->playbackSpeedType == 0) step = fps > 0 ? static_cast<float>(step / fps) : 0;
    float e = factor != 0 ? step * factor : step;
    float dir = direction;
    if (e < 0) dir = -dir;
    e = std::fabs(e);
    CrossedKeys crossed;
    if (!store->GetCrossedKeys(seq->loopmode, crossed, true, wrapped, e > 0 ? 1 / e : 0, seq->length, previousHead,
                               head, dir)) {
        return;
    }
    for (int r = 0; r < 2; ++r) {
        if (crossed.first[r] < 0) continue;
        const int32_t step1 = crossed.first[r] <= crossed.last[r] ? 1 : -1;
        for (int32_t i = crossed.first[r];; i += step1) {
            queue(store->keyframes[static_cast<size_t>(i)]);
            if (i == crossed.last[r]) break;
        }
    }
}

template <typename F>
void QueueCrossed(CKeyFrameStore* store, CSequenceInstance* s, const CSequence* seq, double fps, F&& queue)
{
    QueueCrossedKeys(store, seq, fps, s->speedScale, s->headDirection, s->wrapped, s->previousHead, s->headPosition,
                     queue);
}

bool CallMethodMember(BRObjectBase* holder, const char* member, CSequenceInstance* self)
{
    RValue* m = FindVarRefByName(holder, member);
    if (!m || m->Kind() != VALUE_OBJECT || !m->pObj || m->pObj->m_objectKind != OBJECT_KIND_FUNCTION) return false;
    auto* method = static_cast<CScriptRef*>(m->pObj);
    SetReal(&method->m_boundSelf, 0);
    RValue callee = *m;
    RValue result;
    SetUndefined(&result);
    CallMethodValue(self, self, &result, 0, &callee, nullptr);
    FreeValue(&result);
    return true;
}

void FireMessages(std::vector<MessageEntry>& pending, const char* eventType)
{
    // A handler may start another update's queue: fire from a copy.
    const std::vector<MessageEntry> queue = std::move(pending);
    pending.clear();
    for (const MessageEntry& q : queue) {
        auto* key = q.keyframe ? static_cast<CMessageEventKey*>(q.keyframe->First()) : nullptr;
        if (!key) continue;
        const std::vector<std::string> events = key->events;
        for (const std::string& text : events) {
            const int32_t map = g_SequenceBroadcastHooks.beginMessage(eventType, q.elementId, text.c_str());
            g_EventDataMap = map;
            PerformSequenceEventAll(g_RunRoom, 7, 76);
            DoBroadcastMessageEvent();
            g_EventDataMap = -1;
            g_SequenceBroadcastHooks.endMessage(map);
        }
    }
}

void FireMoments()
{
    const std::vector<MomentEntry> queue = std::move(s_momentQueue);
    s_momentQueue.clear();
    for (const MomentEntry& q : queue) {
        if (!q.keyframe || !q.instance) continue;
        CTrackKeyBase* key = q.keyframe->First();
        if (key) CallMethodMember(key, "event", q.instance);
    }
}
} // namespace

void PerformSequenceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype)
{
    const char* member = nullptr;
    if (type == 0) member = "event_create";
    else if (type == 1) member = "event_destroy";
    else if (type == 12) member = "event_clean_up";
    else if (type == 3 && subtype == 0) member = "event_step";
    else if (type == 3 && subtype == 1) member = "event_step_begin";
    else if (type == 3 && subtype == 2) member = "event_step_end";
    CSequence* seq = instance ? SequenceData(instance->sequence) : nullptr;
    if (member && seq) CallMethodMember(seq, member, instance);
}

bool PerformSequenceEventAll(CRoom* room, int32_t type, int32_t subtype)
{
    const char* member = nullptr;
    if (type == 3 && subtype == 0) member = "event_step";
    else if (type == 3 && subtype == 1) member = "event_step_begin";
    else if (type == 3 && subtype == 2) member = "event_step_end";
    else if (type == 7 && subtype == 75) member = "event_async_system";
    else if (type == 7 && subtype == 76) member = "event_broadcast_message";
    if (!member || !room) return false;
    bool ran = false;
    for (CLayer* l = room->layers.first; l; l = l->next) {
        if (l->otherElementCount == 0) continue;  // instances alone: no sequence to walk past
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            if (e->kind != ElementKind::Sequence) continue;
            CSequenceInstance* s = SequenceInstanceData(static_cast<CLayerSequenceElement*>(e)->instanceId);
            if (!s || s->paused || s->finished) continue;
            if (CSequence* seq = SequenceData(s->sequence)) ran |= CallMethodMember(seq, member, s);
        }
    }
    return ran;
}

void QueueSpriteSequenceMessages(const CSequence& sequence, int32_t elementId, double frameRate, float speedFactor,
                                 float direction, float previousHead, float head)
{
    QueueCrossedKeys(sequence.messageStore, &sequence, frameRate, speedFactor, direction, false, previousHead, head,
                     [&](Keyframe* kf) { s_spriteQueue.push_back({kf, elementId}); });
}

void FireSpriteMessageEvents() { FireMessages(s_spriteQueue, "sprite event"); }

bool AnimateSpriteElement(CLayerSpriteElement* e, float fps)
{
    CSprite* sprite = SpriteData(e->sprite);
    CSequence* w = sprite ? sprite->sequence : nullptr;
    if (!w) return false;
    const double d = sprite->playbackSpeedType == 0 ? fps : 1.0;
    // A game rate of 0 holds frames-per-second animation where it is.
    if (d == 0) return true;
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
        return a + (b - a) * (position - ka.frame) / (kb.frame - ka.frame);
    }
    if (hasA) {
        const Keyframe& ka = *store.keyframes[static_cast<size_t>(at)];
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
    const auto n = static_cast<int32_t>(store.keyframes.size());
    const double f = imageNumber > 0 ? static_cast<double>(imageIndex) / imageNumber : 0;
    const double passes = std::floor(f);
    const double g = n * (f - passes);
    auto key = static_cast<int32_t>(g);
    double fraction = g - key;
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
    if (!silent && w.playbackSpeed != 0 && w.messageStore && !w.messageStore->keyframes.empty()) {
        const BRObjectBase* owner = inst->i_sequence;
        const int32_t element = owner && owner->m_objectKind == OBJECT_KIND_SEQUENCE_INSTANCE
                                    ? static_cast<const CSequenceInstance*>(owner)->elementId
                                    : -1;
        QueueSpriteSequenceMessages(w, element, Timing_GetFPS(&g_FrameTimer), inst->i_imagespeed,
                                    inst->i_sequenceDirection, old, head);
    }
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
        if (!store.keyframes.empty() && std::fabs(inst->i_imageindex - shown) > g_CompareEpsilon) {
            ApplyInstanceHead(inst, *w, HeadOfImageIndex(store, inst->i_imageindex, sprite->frameCount), true);
        }
    }
    double step = w->playbackSpeed;
    if (w->playbackSpeedType == 0) {
        const double fps = Timing_GetFPS(&g_FrameTimer);
        step = fps != 0 ? step / fps : 0;
    }
    ApplyInstanceHead(inst, *w,
                      static_cast<float>(inst->i_sequenceHead + inst->i_sequenceDirection * inst->i_imagespeed * step),
                      false);
    return true;
}

void UpdateSequences(CRoom* room)
{
    if (!room) return;
    s_messageQueue.clear();
    s_momentQueue.clear();
    const double fps = Timing_GetFPS(&g_FrameTimer);
    for (CLayer* l = room->layers.first; l; l = l->next) {
        if (l->otherElementCount == 0) continue;
        for (CLayerElement* el = l->firstElement; el; el = el->next) {
            if (el->kind != ElementKind::Sequence) continue;
            auto* e = static_cast<CLayerSequenceElement*>(el);
            CSequenceInstance* s = SequenceInstanceData(e->instanceId);
            if (!s) continue;
            const bool forced = e->changed != 0;
            if (!forced && (s->finished || (s->paused && s->initialised))) continue;
            s->wrapped = false;
            CSequence* seq = SequenceData(s->sequence);
            if (!s->initialised) {
                if (seq) {
                    PathPush pushSequence(seq);
                    BindTrackInstances(s, seq->tracks, -1, -1, l->id);
                    BindEmitterWalk(s, seq->tracks);
                }
                s->initialised = true;
            }
            if (!seq) continue;
            PathPush pushSequence(seq);
            const bool wasPlaying = !s->paused && !s->finished;
            s->previousHead = s->headPosition;
            if (wasPlaying) s->headPosition += s->headDirection * s->speedScale * SequenceStepFrames(*seq, fps);
            bool finished = false, wrapped = false;
            WrapHeadPosition(*seq, s->headPosition, s->headDirection, finished, wrapped);
            s->wrapped = wrapped;
            float m[16];
            Identity(m);
            const bool plain = seq->xorigin == 0 && seq->yorigin == 0 && e->x == 0 && e->y == 0 && e->angle == 0 &&
                               e->xscale == 1 && e->yscale == 1 && l->x == 0 && l->y == 0;
            if (!plain) {
                float t[16], sc[16], r[16], p[16];
                Translation(t, -seq->xorigin, -seq->yorigin);
                Scale(sc, e->xscale, e->yscale);
                MatrixRotationZ(r, e->angle);
                Translation(p, e->x + l->x, e->y + l->y);
                std::copy(t, t + 16, m);
                PostMultiply(m, sc);
                PostMultiply(m, r);
                PostMultiply(m, p);
            }
            WalkContext c{s, e};
            EvaluateTracks(c, seq, &s->activeTracks, s, s->headPosition, s->previousHead, s->headDirection, m, nullptr,
                           seq->tracks, forced);
            if (wasPlaying) {
                QueueCrossed(seq->messageStore, s, seq, fps,
                             [&](Keyframe* kf) { s_messageQueue.push_back({kf, e->id}); });
                QueueCrossed(seq->momentStore, s, seq, fps, [&](Keyframe* kf) { s_momentQueue.push_back({kf, s}); });
            }
            if (finished) {
                ClearTrackInstanceOwners(s);
                StopTrackVoices(s);
            }
            s->finished = finished;
            e->changed = 0;
        }
    }
    FireMessages(s_messageQueue, "sequence event");
    FireMoments();
}

// ---------------------------------------------------------------- sprites' own sequences

bool SpriteSequenceHasFrames(const CSequence& sequence)
{
    const CSequenceBaseTrack* t = sequence.tracks;
    return t && t->type == TrackType::SpriteFrames && t->keyframeStore();
}

float SpriteSequenceImageIndex(const CSequence& sequence, float position)
{
    if (!SpriteSequenceHasFrames(sequence)) return -1;
    float direction = 1;
    bool finished = false, wrapped = false;
    WrapHeadPosition(sequence, position, direction, finished, wrapped);
    const CKeyFrameStore* store = sequence.tracks->keyframeStore();
    const int32_t k = store->FindKeyframeAtTime(position, nullptr, true, sequence.length);
    if (k < 0) return -1;
    const auto* key = static_cast<const CSpriteFramesTrackKey*>(store->keyframes[static_cast<size_t>(k)]->First());
    return key ? static_cast<float>(key->imageIndex) : -1;
}

// ---------------------------------------------------------------- the room's hooks

namespace {
// A room record's sequence list: a "Sequence" layer at depth 0 holding, in
// list order, an element at (0, 0) for each index that names a sequence.
// The room is a stored one, so the elements' instances come when it runs.
void AddRoomSequenceList(RoomLayers* room, const int32_t* sequences, int32_t count)
{
    if (!room || count < 1) return;
    CLayer* layer = AddLayer(room, 0, "Sequence");
    if (layer->id > g_LayerHighestLoadedId) g_LayerHighestLoadedId = layer->id;
    for (int32_t k = 0; k < count; ++k) {
        if (!SequenceData(sequences[k])) continue;
        auto* e = static_cast<CLayerSequenceElement*>(AllocElement(ElementKind::Sequence));
        e->sequence = sequences[k];
        e->instanceId = -1;
        e->x = e->y = 0;
        AddNewElement(room, layer, e, false);
    }
}
} // namespace

void SequencePlayer_Install()
{
    g_LayerSequenceHooks.create = [](CLayer*, CLayerSequenceElement* e) {
        if (SequenceInstanceData(e->instanceId)) return true;
        CSequenceInstance* s = SequenceInstance_New();
        if (!s) return false;
        s->sequence = e->sequence;
        s->headPosition = s->previousHead = e->headPosition;
        s->speedScale = e->speed;
        s->elementId = e->id;
        e->instanceId = s->index;
        PerformSequenceEvent(s, 0, 0);
        return true;
    };
    g_LayerSequenceHooks.free = [](CLayerSequenceElement* e) {
        CSequenceInstance* s = SequenceInstanceData(e->instanceId);
        if (!s) return;
        PerformSequenceEvent(s, 12, 0);
        SequenceInstance_Free(s);
        e->instanceId = -1;
    };
    g_LayerSequenceHooks.draw = [](const CLayer*, const CLayerSequenceElement* e) { DrawSequenceElement(e); };
    g_RoomSequenceStepHooks.update = UpdateSequences;
    g_RoomSequenceStepHooks.stepMethods = [](CRoom* room, int32_t subtype) {
        return PerformSequenceEventAll(room, 3, subtype);
    };
    g_RoomSequenceStepHooks.spriteMessages = FireSpriteMessageEvents;
    g_RoomSequenceStepHooks.animateInstance = AnimateInstanceSprite;
    g_LayerSequenceHooks.animateSprite = AnimateSpriteElement;
    g_LayerSequenceHooks.addSequenceList = AddRoomSequenceList;
    LayerSequenceBuiltins_Install();
}
