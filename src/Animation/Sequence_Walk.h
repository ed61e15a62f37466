// What the player's walks share: the path stack that names where a visited
// track or key stands (the key of instance and audio bindings), the nesting
// guard of sub-sequences, the matrix steps, and the pieces of the binding,
// evaluation and event units that the per-step update drives. Only the
// animation area's player units include it.
#pragma once
#include <algorithm>
#include <cstdint>

#include "Animation/Sequence_Player.h"
#include "Object/Instance.h"
#include "Support/Matrix.h"

namespace seqplay {

// The objects walked from the played sequence to the current key.
extern TrackPath g_pathStack;
struct PathPush {
    explicit PathPush(BRObjectBase* o) { g_pathStack.push_back(o); }
    ~PathPush() { g_pathStack.pop_back(); }
    PathPush(const PathPush&) = delete;
    PathPush& operator=(const PathPush&) = delete;
};

// Sub-sequences nest; one that contains itself would nest without end. A
// level past the limit is not walked (ok is false), with one log line.
struct Nesting {
    bool ok;
    Nesting();
    ~Nesting();
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};
// The next level past the limit is reported again (a fresh table).
void ForgetNestingReport();

inline void Identity(float* m)
{
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1;
}
inline void Translation(float* m, float x, float y)
{
    Identity(m);
    m[12] = x;
    m[13] = y;
}
inline void Scale(float* m, float x, float y)
{
    Identity(m);
    m[0] = x;
    m[5] = y;
}
// result := result x b
inline void PostMultiply(float* result, const float* b)
{
    float t[16];
    MatrixMultiply(t, result, b);
    std::copy(t, t + 16, result);
}

inline CInstance* LiveInstance(int32_t id)
{
    CInstance* inst = id >= 0 ? InstanceHash_Find(id) : nullptr;
    return inst && !(inst->i_flags & INSTANCE_DESTROYED) ? inst : nullptr;
}

// The active keyframe of the track's final store at head (the evaluators' form).
inline int32_t ActiveKeyframe(CKeyFrameStore* store, float head, float length)
{
    return store ? store->FindKeyframeAtTime(head, nullptr, true, length) : -1;
}

// Instances bound and voices playing (Sequence_Binding.cpp): every audio key
// that names a sound gets an emitter; a finished or paused instance lets its
// instances go and stops its voices.
void BindEmitterWalk(CSequenceInstance* s, CSequenceBaseTrack* first);
void ClearTrackInstanceOwners(CSequenceInstance* s);
void StopTrackVoices(CSequenceInstance* s);

// The track walk (Sequence_Evaluate.cpp): evaluates the tracks from first at
// head into the nodes at cursor, composing running (the matrix so far) and
// driving bound instances and voices.
struct WalkContext {
    CSequenceInstance* instance;
    CLayerSequenceElement* element;
};
void EvaluateTracks(WalkContext& c, CSequence* seq, TrackEvalNode** cursor, BRObjectBase* owner, float head,
                    float previousHead, float direction, float* running, CSequenceBaseTrack* parentTrack,
                    CSequenceBaseTrack* first, bool force);

// A step's message and moment keys (Sequence_Events.cpp): queued as the
// heads cross them and fired after every element was updated.
void BeginStepEvents();
void QueueStepEvents(CSequenceInstance* s, const CSequence* seq, double fps, int32_t elementId);
void FireStepEvents();
// Drops every queued event (the instance table was emptied).
void ForgetQueuedEvents();

} // namespace seqplay
