// The sequence object model below the sequence: channel keys of every kind,
// keyframes, keyframe stores with the searches the player runs over them,
// tracks with their tags, own curves and sub-tracks, the parameter tracks'
// value caches, and the track-id table that link tags resolve through.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Animation/Sequence_Base.h"

class CAnimCurve;
class CSequenceBaseTrack;

// What a key holds; each key store and keyframe holds keys of one type.
enum class KeyType : int32_t {
    Graphic,
    Instance,
    Sequence,
    Audio,
    SpriteFrames,
    Boolean,
    String,
    Colour,
    Real,
    Message,
    Moment,
};

class CTrackKeyBase : public CSequenceBaseClass {
public:
    explicit CTrackKeyBase(KeyType type);
    KeyType keyType;
    int32_t channel = -1;
};

class CGraphicTrackKey : public CTrackKeyBase {
public:
    CGraphicTrackKey();
    int32_t spriteIndex = -1;
};
class CInstanceTrackKey : public CTrackKeyBase {
public:
    CInstanceTrackKey();
    int32_t objectIndex = -1;
};
class CSequenceTrackKey : public CTrackKeyBase {
public:
    CSequenceTrackKey();
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    int32_t sequence = -1;  // index in the sequence table
};
class CAudioTrackKey : public CTrackKeyBase {
public:
    CAudioTrackKey();
    int32_t soundIndex = -1, emitterIndex = -1, playbackMode = 0;
};
class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    CSpriteFramesTrackKey();
    int32_t imageIndex = 0;
};
class CBoolTrackKey : public CTrackKeyBase {
public:
    CBoolTrackKey();
    bool value = false;
};
class CStringTrackKey : public CTrackKeyBase {
public:
    CStringTrackKey();
    std::string value;
};
// Real and colour keys take their value from a curve when they name one: a
// curve of the table by index, or a curve of their own outside the table.
class CCurveKeyBase : public CTrackKeyBase {
public:
    explicit CCurveKeyBase(KeyType type) : CTrackKeyBase(type) {}
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    bool HasCurve() const { return curveIndex != -1 || embeddedCurve != nullptr; }
    // The curve the key names, or null when it names none that exists.
    CAnimCurve* Curve() const;
    void SetEmbeddedCurve(CAnimCurve* curve);
    void ClearCurve();
    bool usesEmbeddedCurve = false;
    int32_t curveIndex = -1;
    CAnimCurve* embeddedCurve = nullptr;
};
class CRealTrackKey : public CCurveKeyBase {
public:
    CRealTrackKey();
    float value = 0;
};
class CColorTrackKey : public CCurveKeyBase {
public:
    CColorTrackKey();
    uint32_t color = 0xFFFFFFFFu;  // 0xAABBGGRR
};
class CMessageEventKey : public CTrackKeyBase {
public:
    CMessageEventKey();
    std::vector<std::string> events;
};
class CMomentEventKey : public CTrackKeyBase {
public:
    CMomentEventKey();
    // The script to bind as the member "event" when the game is prepared.
    std::string eventName;
    bool hasEventName = false;
};

// A new key of the type, with its defaults.
CTrackKeyBase* NewTrackKey(KeyType type);

class Keyframe : public CSequenceBaseClass {
public:
    explicit Keyframe(KeyType type);
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Rebuild() override;

    // The key of a channel, or null.
    CTrackKeyBase* Find(int32_t channel) const;
    // The first key in map order (the order channels were first put), or null.
    CTrackKeyBase* First() const { return channels.empty() ? nullptr : channels.front().second; }
    // Puts key under its channel, replacing the key there.
    void Put(CTrackKeyBase* key);

    KeyType keyType;
    float frame = 0, length = 0;
    bool stretch = false, disabled = false;
    std::vector<std::pair<int32_t, CTrackKeyBase*>> channels;
};

// Keyframe ranges crossed by the head in one step, in the order of travel
// (-1 when a range is empty); the second range is that after a wrap.
struct CrossedKeys {
    int32_t first[2] = {-1, -1};
    int32_t last[2] = {-1, -1};
};

class CKeyFrameStore : public CSequenceBaseClass {
public:
    explicit CKeyFrameStore(KeyType type);
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Rebuild() override;

    int32_t GetKeyCount() const { return static_cast<int32_t>(keyframes.size()); }
    // Inserts a keyframe holding the keys (all of the store's type) in frame
    // order; false, with nothing added, when a keyframe has that frame.
    bool AddKeyframe(bool stretch, bool disabled, const std::vector<CTrackKeyBase*>& keys, float frame, float length);
    // The keyframe active at time and the one after it (either may be -1).
    // With atLength, a time equal to length also finds a last keyframe that
    // ends exactly there (the evaluators' form).
    int32_t FindKeyframeAtTime(float time, int32_t* next = nullptr, bool atLength = false, float length = 0) const;
    // The keyframes the head crossed between previousHead and head under the
    // loop mode; inverseRate is 1 / |frames advanced per step|.
    bool GetCrossedKeys(int32_t loopMode, CrossedKeys& out, bool inclusive, bool forceWrap, float inverseRate,
                     float length, float previousHead, float head, float direction) const;

    KeyType keyType;
    std::vector<Keyframe*> keyframes;
};

// Track kinds (12 is not used).
enum class TrackType : int32_t {
    Graphic = 1,
    Audio = 2,
    Real = 3,
    Colour = 4,
    Boolean = 5,
    String = 6,
    Sequence = 7,
    ClipMask = 8,
    ClipMaskMask = 9,
    ClipMaskSubject = 10,
    Group = 11,
    SpriteFrames = 13,
    Instance = 14,
};

enum class TagKind : int32_t { Link = 0, Invisible = 1, Disable = 2 };

struct TrackTag {
    TagKind kind;
    int32_t linkedTrackId = -1;              // link tags
    CSequenceBaseTrack* linkedTrack = nullptr;  // resolved target, not owned
};

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    // Takes the next track id and registers in the track-id table.
    explicit CSequenceBaseTrack(TrackType type);
    ~CSequenceBaseTrack() override;
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    // The track-id table and the curve table are main-thread state: they
    // are left here, before the collector's thread frees the object.
    void DetachWeakRefs() override;

    CKeyFrameStore* keyframeStore() const { return m_store; }
    bool HasTag(TagKind kind) const;
    TrackTag* Tag(TagKind kind);
    void AddTag(const TrackTag& tag);
    void AddOwnCurve(CAnimCurve* curve);
    // Puts sub at the front of the sub-track list.
    void PushSubTrack(CSequenceBaseTrack* sub);

    int32_t trackId;
    TrackType type;
    std::string name;
    int32_t subType = 0;
    int32_t traits = 0;
    bool applyOnce = false;
    std::vector<CAnimCurve*> curves;
    CSequenceBaseTrack* parentTrack = nullptr;
    CSequenceBaseTrack* firstSubTrack = nullptr;
    CSequenceBaseTrack* nextSibling = nullptr;
    std::vector<TrackTag> tags;
    // Clip-mask tracks.
    CSequenceBaseTrack* mask = nullptr;
    CSequenceBaseTrack* subject = nullptr;

protected:
    CKeyFrameStore* m_store = nullptr;

private:
    bool m_registered = false;
};

// Real and colour tracks: a value cache per channel of (time, value) points
// built from the keys and their curves, rebuilt only when a stamp says a
// key, keyframe, store or curve changed.
class CSequenceParameterTrack : public CSequenceBaseTrack {
public:
    explicit CSequenceParameterTrack(TrackType type);

    // The value of channel c at head h of a sequence of length L; false
    // without keys or when the track is disabled.
    bool Evaluate(int32_t c, float* out, float h, float L);
    // The packed colour (0xAABBGGRR) at h; colour tracks only.
    bool EvaluateColour(uint32_t* out, float h, float L);
    bool LookupChannel(int32_t c, float* out, float h, float L);
    // The integral of channel c from a to b, from the cache as it stands.
    bool IntegrateChannel(int32_t c, float* out, float a, float b);

    struct Point {
        float time, value;
    };
    int32_t interpolation = 0;
    // Per channel: -1 never built, else the points.
    std::vector<int32_t> counts;
    std::vector<std::vector<Point>> points;

private:
    void BuildChannel(int32_t c, float L);
};

// A new track of the kind (every kind with keys gets its store).
CSequenceBaseTrack* NewSequenceTrack(TrackType type);
// The key type of a track kind's store; false for kinds without keys.
bool TrackKeyType(TrackType type, KeyType* out);

// The target of the track's link tag, or null.
CSequenceBaseTrack* GetLinkedTrack(CSequenceBaseTrack* track);
// Follows link tags to the last track; a ring of links ends the walk.
CSequenceBaseTrack* GetFinalTrack(CSequenceBaseTrack* track);
// The keyframe store of the final track, or null.
CKeyFrameStore* GetTrackKeyframeStore(CSequenceBaseTrack* track);
int32_t GetTrackKeyframeCount(CSequenceBaseTrack* track);
CSequenceBaseTrack* FindTrackById(int32_t id);
// Empties the track-id table (the end of a game).
void SequenceTracks_Reset();
