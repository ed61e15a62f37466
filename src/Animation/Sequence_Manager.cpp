// The sequence object, the sequence table and the head arithmetic of the
// player: the step in frames and the three loop modes.
#include "Animation/Sequence_Manager.h"

#include <cmath>
#include <cstring>

#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"

namespace {
// The position in this table is the sequence's index. A freed slot stays in place as nullptr so
// that the other indices keep their meaning, and a walk over the table has to skip such gaps.
std::vector<CSequence*> s_sequences;
int32_t s_sequenceCount = 0;
} // namespace

const char* const kSequenceEventNames[7] = {"event_create",     "event_destroy",    "event_clean_up",
                                            "event_step",       "event_step_begin", "event_step_end",
                                            "event_async_system"};

CSequence::CSequence()
{
    m_objectKind = OBJECT_KIND_SEQUENCE;
    BindSequenceClass(this, "Sequence", "SequencePrototype");
    messageStore = new CKeyFrameStore(KeyType::Message);
    GCWriteBarrier(this, messageStore);
    momentStore = new CKeyFrameStore(KeyType::Moment);
    GCWriteBarrier(this, momentStore);
    for (const char* name : kSequenceEventNames) AddReal(name, -1, 0);
    AddReal("event_broadcast_message", -1, 0);
}

bool CSequence::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    // When the base class returns false the members are not marked either; they are handed on only
    // by a call that the base lets through.
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    MarkGray(messageStore, false);
    MarkGray(momentStore, false);
    // The first track marks the ones after it.
    MarkGray(tracks, false);
    return true;
}

void CSequence::PushTrack(CSequenceBaseTrack* track)
{
    // The old front must be linked behind the new track before tracks is overwritten, or the rest
    // of the list is lost. Pushing A and then B leaves B, A.
    track->nextSibling = tracks;
    GCWriteBarrier(track, tracks);
    tracks = track;
    GCWriteBarrier(this, track);
}

CSequence* Sequence_New()
{
    auto* s = new CSequence();
    // The lowest free slot is used again before the table grows. With 0, 1 and 2 taken and 1
    // freed, the next sequence gets index 1, so an index kept across a free can come to name
    // another sequence.
    size_t slot = 0;
    while (slot < s_sequences.size() && s_sequences[slot]) ++slot;
    if (slot == s_sequences.size()) s_sequences.push_back(nullptr);
    s_sequences[slot] = s;
    s->index = static_cast<int32_t>(slot);
    ++s_sequenceCount;
    AddToObjectContainer(s);
    return s;
}

CSequence* SequenceData(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_sequences.size() ? s_sequences[static_cast<size_t>(index)]
                                                                         : nullptr;
}

bool SequenceExists(int32_t index) { return SequenceData(index) != nullptr; }

// This is the table size with freed slots counted in, so it bounds a loop over indices, where
// SequenceData may still give nullptr.
int32_t SequenceCount() { return static_cast<int32_t>(s_sequences.size()); }

CSequence* SequenceFind(const char* name)
{
    if (!name) return nullptr;
    for (CSequence* s : s_sequences) {
        if (s && s->name == name) return s;
    }
    return nullptr;
}

int32_t SequenceFindIndex(const char* name)
{
    const CSequence* s = SequenceFind(name);
    return s ? s->index : -1;
}

void Sequence_Free(CSequence* sequence)
{
    // The slot must still hold this very object. A second free of the same sequence finds nullptr
    // or a newer sequence there and does nothing.
    if (!sequence || SequenceData(sequence->index) != sequence) return;
    s_sequences[static_cast<size_t>(sequence->index)] = nullptr;
    --s_sequenceCount;
    RemoveFromObjectContainer(sequence);
}

void Sequence_FreeTable()
{
    for (CSequence* s : s_sequences) {
        if (s) RemoveFromObjectContainer(s);
    }
    s_sequences.clear();
    s_sequenceCount = 0;
}

// ---------------------------------------------------------------- head arithmetic

float FloatWrap(float a, float m)
{
    if (m <= 0) return a;
    // std::fmod keeps the sign of a, so m is added and the remainder taken again: for m = 10, -3
    // stays -3, becomes 7 and stays 7, while 23 gives 3, 13 and then 3.
    return std::fmod(std::fmod(a, m) + m, m);
}

float SequenceStepFrames(const CSequence& sequence, double framesPerSecond)
{
    if (sequence.playbackSpeedType != 0) return sequence.playbackSpeed;
    // No frame rate yet (or a broken one) advances nothing rather than infinitely.
    if (!(framesPerSecond > 0)) return 0;
    // A speed of 30 at 60 frames per second moves the head 0.5 frames each step.
    return static_cast<float>(sequence.playbackSpeed / framesPerSecond);
}

void WrapHeadPosition(const CSequence& sequence, float& head, float& direction, bool& finished, bool& wrapped)
{
    finished = false;
    const float L = sequence.length;
    switch (static_cast<SequenceLoopMode>(sequence.loopmode)) {
    case SequenceLoopMode::Once:
        if (head <= 0) {
            head = 0;
            // The end counts as reached only when the head moves towards it, so a forward sequence
            // standing at 0 is not finished before it starts.
            if (direction < 0) finished = wrapped = true;
        } else if (head >= L) {
            head = L;
            if (direction > 0) finished = wrapped = true;
        }
        break;
    case SequenceLoopMode::Loop:
        // The length itself is already outside the range: with L = 100 a head of 100 goes to 0,
        // 103 to 3 and -2 to 98.
        if (head < 0 || head >= L) {
            wrapped = true;
            head = L > 0 ? FloatWrap(head, L) : 0;
        }
        break;
    case SequenceLoopMode::PingPong:
        if (head < 0 || head >= L) {
            wrapped = true;
            // An empty sequence has nowhere to bounce: the head stays at 0.
            if (!(L > 0)) {
                head = 0;
                break;
            }
            if (head < 0) head = -head;
            const double n = std::floor(static_cast<double>(head) / L);
            const float r = FloatWrap(head, L);
            // n counts the whole lengths passed, and an odd count means the head is on its way
            // back. With L = 100, a head of 130 gives n = 1 and r = 30, so it lands on 70 going
            // backwards; -20 is mirrored to 20 with n = 0 and goes forwards.
            if (std::fmod(n, 2.0) != 0) {
                head = L - r;
                direction = -1;
            } else {
                head = r;
                direction = 1;
            }
        }
        break;
    default:
        break;
    }
}
