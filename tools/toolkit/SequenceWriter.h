// Sequences and animation curves for test packages: descriptions of
// sequences (tracks of every kind with their keyframes, tags, own curves and
// sub-tracks, message and moment keyframes, event functions) and of curves,
// written as the SEQN and ACRV chunks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/PackageBuilder.h"

namespace toolkit {

struct CurvePointDef {
    float posx = 0, value = 0;
    float inX = 0, inY = 0, outX = 0, outY = 0;  // Bezier handles, offsets from the point
};
struct CurveChannelDef {
    std::string name;
    int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointDef> points;
};
struct CurveDef {
    std::string name;
    std::vector<CurveChannelDef> channels;
};

// One channel key; the fields its track kind writes:
// graphic spriteIndex=value, instance objectIndex=value, sequence index=value,
// sprite frames imageIndex=value, bool value, audio (value, emitter, mode),
// string text, real real/curve, colour colour/curve, message events,
// moment text (the event's script).
struct KeyDef {
    int32_t channel = 0;
    int32_t value = 0;
    float real = 0;
    uint32_t colour = 0xFFFFFFFFu;
    int32_t emitter = -1;
    int32_t playbackMode = 0;
    std::string text;  // empty: no text (offset 0)
    int32_t curveIndex = -1;
    std::optional<CurveDef> embeddedCurve;
    std::vector<std::string> events;
};
struct KeyframeDef {
    float frame = 0, length = 1;
    bool stretch = false, disabled = false;
    std::vector<KeyDef> keys;
};
struct TrackDef {
    TrackDef() = default;
    TrackDef(std::string kind_, std::string name_, int32_t subType_ = 0)
        : kind(std::move(kind_)), name(std::move(name_)), subType(subType_)
    {
    }
    // "RealTrack", "GraphicTrack", "InstanceTrack", "ColourTrack",
    // "SpriteFramesTrack", "SequenceTrack", "AudioTrack", "GroupTrack",
    // "ClipMaskTrack", "ClipMask_Mask", "ClipMask_Subject", "StringTrack",
    // "BoolTrack"; written after a two-letter prefix.
    std::string kind;
    std::string name;
    int32_t subType = 0, traits = 0;
    bool applyOnce = false;
    // Tag words as written: 1 invisible, 2 disable, or 0 followed by a track id.
    std::vector<int32_t> tagWords;
    int32_t tagCount = 0;
    std::vector<CurveDef> ownCurves;
    std::vector<TrackDef> subTracks;
    int32_t interpolation = 0;
    std::vector<KeyframeDef> keyframes;
};
struct SequenceDef {
    std::string name;
    int32_t loopmode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<KeyframeDef> messageKeyframes;  // keys' events
    std::vector<TrackDef> tracks;
    std::vector<std::pair<int32_t, std::string>> eventFunctions;
    std::vector<KeyframeDef> momentKeyframes;  // keys' text names the script
};

// The chunks' bodies; an empty optional entry writes a record offset of 0.
PackageBuilder::RelocatableChunk SequenceChunk(const std::vector<std::optional<SequenceDef>>& sequences);
// One sequence record alone (a sprite's own sequence); it holds no offsets,
// only texts. Its length is a multiple of 4.
PackageBuilder::RelocatableChunk SequenceRecord(const SequenceDef& sequence);
PackageBuilder::RelocatableChunk CurveChunk(const std::vector<CurveDef>& curves);

inline void AddSequences(PackageBuilder& b, const std::vector<SequenceDef>& sequences)
{
    b.AddRelocatableChunk(SequenceChunk({sequences.begin(), sequences.end()}));
}
inline void AddCurves(PackageBuilder& b, const std::vector<CurveDef>& curves) { b.AddRelocatableChunk(CurveChunk(curves)); }

} // namespace toolkit
