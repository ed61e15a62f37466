// Sequence instances and what they hold: the instance table (an id is its
// slot), the game instances that instance tracks bind by track path, the
// emitters of audio keys, and their release when an instance pauses,
// finishes or is freed. The binding walks descend through sub-sequences.
#include "Animation/Sequence_Player.h"

#include <climits>

#include "Animation/Sequence_Properties.h"
#include "Animation/Sequence_Walk.h"
#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_Command.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"

using namespace seqplay;

namespace {
// Ties keyframe keys to live game instances and sound emitters for each sequence instance. Every
// binding is keyed by the path stack, the chain of tracks, keyframes, keys and sub-sequences
// leading to a key, so a lookup must push the same objects in the same order as the walk that made
// the binding. BindWalk and BindEmitterWalk each hand a visitor to WalkBindableTracks, which keeps
// that stack while it descends. Pausing gives up instance ownership and voices but keeps the
// bindings; freeing also destroys owned instances, frees emitters and empties the table slot.
std::vector<CSequenceInstance*> s_instances;
// An instance's id is its slot, an int32.
int32_t s_instanceLimit = INT32_MAX;
} // namespace

// ---------------------------------------------------------------- instances

CSequenceInstance::CSequenceInstance()
{
    m_objectKind = OBJECT_KIND_SEQUENCE_INSTANCE;
    BindSequenceClass(this, "SequenceInstance", "SequenceInstancePrototype");
}

// Besides the bound instances, every object on a binding's path is marked: the paths are lookup
// keys made of raw pointers, and a collected object's address could be reused and match the wrong
// path. When the base returns false, nothing further is marked.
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

// Takes the lowest empty slot, so a freed id is handed out again: with slots 0 and 2 in use the
// new id is 1. The limit is tested only when the table has to grow, and reaching it gives null.
// Adding the object to the container keeps it alive until SequenceInstance_Free removes it.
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

// Zero or a negative limit restores the full int32 range. Slots already in use are not affected by
// a lower limit.
void SequenceInstance_SetLimit(int32_t limit) { s_instanceLimit = limit > 0 ? limit : INT32_MAX; }

// Null means either an index outside the table or a slot whose instance was freed.
CSequenceInstance* SequenceInstanceData(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_instances.size() ? s_instances[static_cast<size_t>(index)]
                                                                         : nullptr;
}

namespace {
// Hands back every bound instance and destroys those the binding owns. The owner pointer is
// cleared only if it still names s, since another sequence may have taken the instance over. The
// bindings stay in the map with id -1, so a second call finds nothing to destroy.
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

void ReleaseTrackEmitters(CSequenceInstance* s)
{
    for (auto& [path, b] : s->audioBindings) {
        if (b.emitter < 0) continue;
        // The voice plays on the emitter, so it is stopped before the emitter is freed.
        if (b.voice >= 0) g_SequenceAudioHooks.stop(b.voice);
        g_SequenceAudioHooks.freeEmitter(b.emitter);
        b.emitter = b.voice = -1;
    }
}
} // namespace

namespace seqplay {

// Unlike ReleaseTrackInstances, this destroys nothing and leaves the instance ids in place, so the
// bindings still lead to the same instances after a pause.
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
        // The emitter is kept; only the voice is forgotten.
        b.voice = -1;
    }
}
} // namespace seqplay

void SequenceInstance_Free(CSequenceInstance* instance)
{
    // The slot must still hold this very object: a second call finds it null or taken by a newer
    // instance and does nothing.
    if (!instance || SequenceInstanceData(instance->index) != instance) return;
    ReleaseTrackInstances(instance);
    ReleaseTrackEmitters(instance);
    s_instances[static_cast<size_t>(instance->index)] = nullptr;
    RemoveFromObjectContainer(instance);
}

void SequenceInstance_FreeAll()
{
    // The table is the only list of rooted instances here, so each leaves the container before the
    // table is cleared. Ids then start at 0 again.
    for (CSequenceInstance* s : s_instances) {
        if (s) RemoveFromObjectContainer(s);
    }
    s_instances.clear();
    ForgetNestingReport();
    ForgetQueuedEvents();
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
// Makes a game instance at position 0, 0 and gives it to s. Depth comes from the layer, or stays 0
// when layerId is -1 or names no layer. Returns null without a running room or for an unknown
// object index.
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
    // Each push lasts for its scope, so the stack unwinds by itself on every continue. Track T
    // with keyframe K and key Q naming sequence S, which holds track U, visits U under the path T,
    // K, Q, S, U. Two keys that name the same sequence therefore give separate bindings.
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
                        // Past the depth cap only this key's descent is skipped; this also ends
                        // sequences that contain themselves.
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
        // Runs for every track type, so sub-tracks of sequence and clip mask tracks are reached
        // too.
        WalkBindableTracks(t->firstSubTrack, visit);
    }
}

// Walks the instance keys and either replaces bindings or fills them in. An objectIndex of -3
// overrides every key, -1 overrides none, and any other value overrides only keys with that
// object. Keys not overridden get an instance made now if they have none bound.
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
                    // A key without an object is passed by even when objectIndex is -3.
                    if (key->objectIndex == -1) continue;
                    PathPush pushKey(key);
                    InstanceBinding* found = s->instanceBindings.Find(g_pathStack);
                    if (objectIndex == -3 || (objectIndex != -1 && objectIndex == key->objectIndex)) {
                        if (found) {
                            CInstance* old = LiveInstance(found->instanceId);
                            if (found->owned && old) InstanceDestroy(old);
                            s->instanceBindings.Erase(g_pathStack);
                        }
                        // Nothing is created yet: target 42 stores object 42 with id -1, and a
                        // later walk that does not override the key makes the instance. Target
                        // 100005 stores that id, unowned, so a release will not destroy it.
                        s->instanceBindings.Insert(g_pathStack, {key, overrideObject, overrideId, byObject});
                        GCWriteBarrier(s, key);
                    } else if (found) {
                        if (found->objectIndex >= 0 && found->instanceId < 0) {
                            // Making the instance may run code that adds bindings: look again.
                            if (CInstance* inst = CreateBoundInstance(s, found->objectIndex, layerId)) {
                                if (InstanceBinding* b = s->instanceBindings.Find(g_pathStack)) b->instanceId = inst->i_id;
                            }
                        }
                    } else if (CInstance* inst = CreateBoundInstance(s, key->objectIndex, layerId)) {
                        s->instanceBindings.Insert(g_pathStack, {key, -1, inst->i_id, true});
                        GCWriteBarrier(s, key);
                    }
                }
            }
        }
    };
    WalkBindableTracks(first, visit);
}
} // namespace

namespace seqplay {

// Every key of an audio track that names a sound gets an emitter of its own
// occurrence.
void BindEmitterWalk(CSequenceInstance* s, CSequenceBaseTrack* first)
{
    auto visit = [&](CSequenceBaseTrack* t) {
        CKeyFrameStore* store = GetTrackKeyframeStore(t);
        // The walk visits every track that is not a sequence or clip mask, so the type must be
        // checked before the key cast below.
        if (t->type != TrackType::Audio || !store) return;
        for (Keyframe* kf : store->keyframes) {
            PathPush pushKeyframe(kf);
            for (const auto& [channel, k] : kf->channels) {
                auto* key = static_cast<CAudioTrackKey*>(k);
                if (key->soundIndex == -1) continue;
                PathPush pushKey(key);
                // Walking again keeps the emitters already made. A failed creation stores no
                // binding, so the next walk tries that key again.
                if (s->audioBindings.Find(g_pathStack)) continue;
                const int32_t emitter = g_SequenceAudioHooks.createEmitter();
                if (emitter != -1) s->audioBindings.Insert(g_pathStack, {-1, 1, emitter});
            }
        }
    };
    WalkBindableTracks(first, visit);
}
} // namespace seqplay

// Paths start from whatever the caller has already pushed on the path stack.
void BindTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* first, int32_t objectIndex, int32_t target,
                        int32_t layerId)
{
    BindWalk(instance, first, objectIndex, target, layerId);
}

// Pushes the sequence itself first, so paths begin with it. With no layer given, instances made
// for keys that are not overridden get depth 0.
void OverrideSequenceObject(CSequenceInstance* instance, CSequence* sequence, int32_t objectIndex, int32_t target)
{
    PathPush pushSequence(sequence);
    BindWalk(instance, sequence->tracks, objectIndex, target, -1);
}
