// Sequences: the sequence object with its settings, event stores and track
// list, the sequence table, the SEQN and ACRV chunk readers, and the head
// arithmetic the player runs each step (advance and the three loop modes).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Animation/Sequence_Track.h"

class PackageView;

enum class SequenceLoopMode : int32_t { Once = 0, Loop = 1, PingPong = 2 };

class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;

    // Puts track at the front of the track list.
    void PushTrack(CSequenceBaseTrack* track);

    int32_t index = 0;
    bool fromPackage = false;
    std::string name;
    int32_t loopmode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;  // 0: frames per second, else frames per step
    float length = 0;
    float xorigin = 0, yorigin = 0;
    float volume = 1;
    CKeyFrameStore* messageStore = nullptr;
    CKeyFrameStore* momentStore = nullptr;
    CSequenceBaseTrack* tracks = nullptr;
    // Event id (0..6) -> the script that preparation binds to that event
    // member (scripts are all known only then).
    std::unordered_map<int32_t, std::string> eventFunctions;
};

// The event members a sequence's event-function entries name, by id.
extern const char* const kSequenceEventNames[7];

// The sequence table.
CSequence* Sequence_New();
CSequence* SequenceData(int32_t index);
bool SequenceExists(int32_t index);
int32_t SequenceCount();
CSequence* SequenceFind(const char* name);
int32_t SequenceFindIndex(const char* name);
void Sequence_Free(CSequence* sequence);
// Empties the table (the objects are left to the collector).
void Sequence_FreeTable();

// Chunk readers: every offset and count is checked against the package; a
// broken record is a package error naming the chunk.
bool SequenceLoad(PackageView& view, uint32_t offset, uint32_t length);
bool AnimCurveLoad(PackageView& view, uint32_t offset, uint32_t length);
// Fills sequence from the record at offset (the sprite reader's entry too).
void SequenceRead(const PackageView& view, CSequence* sequence, uint32_t offset);

// The frames the head moves in one step at speedScale 1 and direction 1.
float SequenceStepFrames(const CSequence& sequence, double framesPerSecond);
// Applies the loop mode to head (and direction); finished is always written,
// wrapped only set. A sequence of length 0 or less pins the head to 0.
void WrapHeadPosition(const CSequence& sequence, float& head, float& direction, bool& finished, bool& wrapped);
float FloatWrap(float a, float m);
