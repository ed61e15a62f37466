// Our own skeletal-animation layer: the texture-atlas text, the skeleton
// description in JSON (bones, slots, skins, attachments, events,
// constraints, animations), posed skeletons with their world transforms, the
// animation state with tracks and mixing, and the bounding polygons. The
// sprite and instance code reach it through SkeletonRuntime, whose null form
// reads nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace skel {

// ---- Atlas ---------------------------------------------------------------

struct AtlasPage {
    std::string name;
    int32_t width = 0, height = 0;
    int32_t texture = -1;  // the runner's texture index, -1 when it has none
};

struct AtlasRegion {
    std::string name;
    int32_t page = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // in the page, as packed
    int32_t originalWidth = 0, originalHeight = 0;
    int32_t offsetX = 0, offsetY = 0;
    bool rotated = false;
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

struct Atlas {
    std::vector<AtlasPage> pages;
    std::vector<AtlasRegion> regions;
    const AtlasRegion* Find(const std::string& name) const;
};

// Called once per page while an atlas is read: the page path is the atlas
// directory plus the page's name. The hook may set the page's size and texture.
using PageHook = std::function<void(AtlasPage& page, const std::string& path)>;

// Reads atlas text of the given length. False with a message naming the line
// when a line is malformed, or the region when it lacks its place or size or
// does not lie inside its page.
bool ReadAtlas(const char* text, size_t length, const std::string& directory, const PageHook& hook, Atlas& out,
               std::string& error);

// ---- Skeleton data ------------------------------------------------------

struct Colour {
    float r = 1, g = 1, b = 1, a = 1;
};

// How much of its parent's world matrix a bone takes.
enum class TransformMode : int32_t { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };

struct BoneData {
    std::string name;
    int32_t parent = -1;  // always an earlier bone
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    TransformMode transform = TransformMode::Normal;
};

enum class BlendMode : int32_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct SlotData {
    std::string name;
    int32_t bone = 0;
    Colour colour;
    bool hasDark = false;
    Colour dark{0, 0, 0, 0};
    std::string attachment;  // setup attachment, "" for none
    BlendMode blend = BlendMode::Normal;
};

enum class AttachmentKind : int32_t { Region, Mesh, BoundingBox, Clipping, Point, Path };

struct Attachment {
    AttachmentKind kind = AttachmentKind::Region;
    std::string name, path;
    Colour colour;
    // Region and point.
    float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 0, height = 0;
    float offset[8] = {};  // region corners in bone space: BL, UL, UR, BR
    float uvs4[8] = {};    // region texture coordinates in the same order
    // Mesh, bounding box, clipping: bones empty for unweighted vertices, else
    // per vertex: count, then count bone indices; vertices hold x, y (and
    // weight for weighted vertices) per bone influence.
    std::vector<int32_t> bones;
    std::vector<float> vertices;
    int32_t worldVerticesLength = 0;  // floats of world vertices
    std::vector<float> regionUVs, uvs;
    std::vector<uint16_t> triangles;
    int32_t endSlot = -1;  // clipping
    // Path: per point an in-handle, the point and an out-handle; lengths
    // holds the cumulative setup length at the end of each curve.
    bool closed = false, constantSpeed = true;
    std::vector<float> lengths;
    int32_t texture = -1;  // page texture of region and mesh
    bool custom = false;   // made by the runner from a sprite frame

    void UpdateRegion(const AtlasRegion* region, const Atlas* atlas);
};

struct Skin {
    std::string name;
    // Attachments by slot and name, in the text's order.
    struct Entry {
        int32_t slot;
        std::string key;
        std::shared_ptr<Attachment> attachment;
    };
    std::vector<Entry> entries;
    // Appends an entry; Find finds the first of a slot and name.
    void Add(Entry entry);
    Attachment* Find(int32_t slot, const std::string& key) const;

private:
    std::unordered_map<int32_t, std::unordered_map<std::string, size_t>> m_index;  // slot -> name -> entry
};

struct EventData {
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

struct Event {
    int32_t data = 0;  // index into the data's events
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

enum class TimelineKind : int32_t {
    Rotate, Translate, Scale, Shear, Attachment, Colour, Deform, DrawOrder, Event, TwoColour,
    IkMix, TransformMix, PathPosition, PathSpacing, PathMix,
};

// Keys of one timeline: per key its time, then `stride` values; stepped keys
// hold their value to the next key.
struct Timeline {
    TimelineKind kind = TimelineKind::Rotate;
    int32_t target = 0;  // bone, slot or constraint index
    int32_t stride = 1;
    std::vector<float> times;
    std::vector<float> values;
    std::vector<uint8_t> stepped;
    // Per key and value, the Bezier to the next key as its two control
    // points (time, value) in the timeline's own units; NaN time: linear.
    // Deform keys have one value, the fraction 0..1 of the way.
    std::vector<float> curves;
    std::vector<int8_t> bends;                   // IK keys: bend direction
    std::vector<std::string> names;              // attachment keys
    std::vector<std::vector<int32_t>> orders;    // draw order keys (empty: setup)
    std::vector<Event> events;                   // event keys
    std::vector<std::vector<float>> deforms;     // deform keys (offsets of vertices)
    std::shared_ptr<Attachment> deformAttachment;
};

struct Animation {
    std::string name;
    float duration = 0;
    std::vector<Timeline> timelines;
};

// Turns one bone, or a parent and its child, so that the chain's end
// reaches the target bone; mix 0..1 blends with the pose.
struct IkConstraintData {
    std::string name;
    int32_t order = 0;
    std::vector<int32_t> bones;  // one, or a parent and its child
    int32_t target = 0;
    float mix = 1;
    int32_t bendDirection = 1;
};

// Moves the bones' world rotation, position, scale and shear towards the
// target's (plus offsets), each by its mix.
struct TransformConstraintData {
    std::string name;
    int32_t order = 0;
    std::vector<int32_t> bones;
    int32_t target = 0;
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
    float translateMixY = 1, scaleMixY = 1;  // the y axis's own mixes (the x ones above)
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
};

enum class PositionMode : int32_t { Fixed, Percent };
enum class SpacingMode : int32_t { Length, Fixed, Percent, Proportional };
enum class RotateMode : int32_t { Tangent, Chain, ChainScale };

// Places the bones along the path attachment that the target slot shows:
// the first at position, each next one spacing further on. Tangent turns
// each bone along the path; chain points each at the next position (its tip
// then starts the next bone), chainScale also stretches it to reach it.
struct PathConstraintData {
    std::string name;
    int32_t order = 0;
    std::vector<int32_t> bones;
    int32_t target = 0;  // slot
    PositionMode positionMode = PositionMode::Percent;
    SpacingMode spacingMode = SpacingMode::Length;
    RotateMode rotateMode = RotateMode::Tangent;
    float offsetRotation = 0, position = 0, spacing = 0;
    float rotateMix = 1, translateMixX = 1, translateMixY = 1;
};

struct SkeletonData {
    std::string name;
    float width = 0, height = 0;
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<Skin> skins;
    int32_t defaultSkin = -1;
    std::vector<EventData> events;
    std::vector<Animation> animations;
    std::vector<IkConstraintData> ik;
    std::vector<TransformConstraintData> transforms;
    std::vector<PathConstraintData> paths;
    // Names to indices for the look-ups below, filled by the reader as it
    // adds each item; the first of a name is the one found.
    std::unordered_map<std::string, int32_t> boneIndex, slotIndex, skinIndex, eventIndex, animationIndex;

    int32_t FindBone(const std::string& name) const;
    int32_t FindSlot(const std::string& name) const;
    int32_t FindSkin(const std::string& name) const;
    int32_t FindEvent(const std::string& name) const;
    const Animation* FindAnimation(const std::string& name) const;
};

// Reads the skeleton JSON (length bytes; no terminator needed) with regions
// from the atlas. Null with the reason in error on failure.
std::shared_ptr<SkeletonData> ReadSkeletonJson(const char* text, size_t length, const Atlas& atlas,
                                               std::string& error);

// ---- Posed skeleton ------------------------------------------------------

struct Bone {
    float x, y, rotation, scaleX, scaleY, shearX, shearY;  // local pose
    float a, b, c, d, worldX, worldY;                      // world transform
    float appliedRotation;
};

// The values of a constraint that timelines animate; set from the data with
// the bones' setup pose.
struct IkConstraint {
    float mix = 1;
    int32_t bendDirection = 1;
};
struct TransformConstraint {
    float rotateMix = 1, translateMixX = 1, translateMixY = 1, scaleMixX = 1, scaleMixY = 1, shearMix = 1;
};
struct PathConstraint {
    float position = 0, spacing = 0, rotateMix = 1, translateMixX = 1, translateMixY = 1;
};

struct Slot {
    Colour colour;
    Colour dark;
    Attachment* attachment = nullptr;
    std::vector<float> deform;  // offsets of the shown mesh's vertices
};

class Skeleton {
public:
    explicit Skeleton(std::shared_ptr<const SkeletonData> data);
    const SkeletonData& Data() const { return *data_; }

    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    void UpdateWorldTransform();
    // Attachment by slot and key: the current skin, then the default skin.
    Attachment* GetAttachment(int32_t slot, const std::string& key) const;
    // A skin of the data (index or -1). Attachments of the old skin that the
    // new one has under the same key are swapped in; with no old skin the
    // setup attachments are shown.
    void SetSkin(int32_t skin);
    int32_t SkinIndex() const { return skin_; }

    // World vertices of a region (8 floats) or a vertex attachment.
    void RegionWorldVertices(const Attachment& att, int32_t slot, float* out) const;
    void VertexWorldVertices(const Attachment& att, int32_t slot, float* out) const;

    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int32_t> drawOrder;
    std::vector<IkConstraint> ik;
    std::vector<TransformConstraint> transforms;
    std::vector<PathConstraint> paths;
    Colour colour;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

private:
    enum class ConstraintKind : int32_t { Ik, Transform, Path };
    void UpdateBone(size_t i, float rotation);
    void ApplyIk(const IkConstraintData& c, const IkConstraint& live);
    void ApplyTransform(const TransformConstraintData& c, const TransformConstraint& live);
    void ApplyPath(const PathConstraintData& c, const PathConstraint& live);
    // Poses again, from their local values, the bones below the marked ones
    // that are not marked themselves.
    void UpdateBelow(std::vector<uint8_t>& moved);
    // Rotates bone i's local rotation by a world-space angle (degrees) and
    // poses it and its descendants again.
    void TurnBone(size_t i, float worldDelta);
    void UpdateDescendants(size_t i);
    void ChildTransform(Bone& b, const Bone& parent, TransformMode mode, float la, float lb, float lc,
                        float ld) const;
    std::shared_ptr<const SkeletonData> data_;
    int32_t skin_ = -1;
    std::vector<float> ikRotation_;  // per bone, added by the IK constraints of this update
    // Constraints in the order they apply (their order, then IK, transform, path).
    std::vector<std::pair<ConstraintKind, size_t>> constraintOrder_;
};

// The eased fraction at x in [0, 1] of a curve through (0, 0), (c[0], c[1]),
// (c[2], c[3]), (1, 1); x itself when c[0] is NaN (linear).
float BezierEase(const float* c, float x);
// The value at time of the curve from (t0, v0) through the control points
// c = (cx1, cy1, cx2, cy2) to (t1, v1); control times must lie in [t0, t1].
float BezierValue(float t0, float v0, const float* c, float t1, float v1, float time);

// Applies an animation at time (looping wraps it) with the weight alpha
// (1: the animation's pose replaces the current one). Events with
// lastTime < t <= time go to events when given.
void ApplyAnimation(const Animation& anim, Skeleton& skeleton, float lastTime, float time, bool loop, float alpha,
                    std::vector<Event>* events);

// ---- Animation state -----------------------------------------------------

struct MixEntry {
    const Animation* from;
    const Animation* to;
    float duration;
};

struct AnimationStateData {
    std::shared_ptr<const SkeletonData> data;
    float defaultMix = 0;
    std::vector<MixEntry> mixes;
    void SetMix(const Animation* from, const Animation* to, float duration);
    float GetMix(const Animation* from, const Animation* to) const;
};

struct TrackEntry {
    const Animation* animation = nullptr;
    bool loop = true;
    float trackTime = 0, lastTime = -1;
    float mixTime = 0, mixDuration = 0;
    std::unique_ptr<TrackEntry> mixingFrom;
    std::unique_ptr<TrackEntry> next;  // queued
    float delay = 0;
};

class AnimationState {
public:
    explicit AnimationState(std::shared_ptr<AnimationStateData> data) : data_(std::move(data)) {}
    AnimationStateData& StateData() { return *data_; }

    TrackEntry* SetAnimation(int32_t track, const Animation* anim, bool loop);
    TrackEntry* AddAnimation(int32_t track, const Animation* anim, bool loop, float delay);
    void ClearTrack(int32_t track);
    TrackEntry* Current(int32_t track) const;
    int32_t TrackCount() const { return static_cast<int32_t>(tracks_.size()); }
    void Update(float delta);
    // Poses the skeleton; fired events are appended with their track.
    void Apply(Skeleton& skeleton, std::vector<std::pair<int32_t, Event>>* events);

private:
    std::shared_ptr<AnimationStateData> data_;
    std::vector<std::unique_ptr<TrackEntry>> tracks_;
};

// ---- Bounds --------------------------------------------------------------

struct Bounds {
    struct Polygon {
        std::string name;
        std::vector<float> points;
    };
    std::vector<Polygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    void Update(const Skeleton& skeleton);
    bool ContainsPoint(float x, float y) const;
    bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

bool PolygonContains(const float* points, size_t count, float x, float y);

// A simple polygon (count floats, either winding) as convex pieces: itself
// when it is convex (or has more than 256 points), else the triangles of its
// ear clipping.
std::vector<std::vector<float>> ConvexPieces(const float* points, size_t count);

// ---- The seam ------------------------------------------------------------

// What the sprites ask of a skeletal-animation runtime. The own form reads
// atlases and skeletons with the readers above; the null form reads none and
// says so, for builds or tests that must do without.
class SkeletonRuntime {
public:
    virtual ~SkeletonRuntime() = default;
    virtual std::unique_ptr<Atlas> ReadAtlas(const char* text, size_t length, const std::string& directory,
                                             const PageHook& hook, std::string& error) = 0;
    virtual std::shared_ptr<SkeletonData> ReadSkeleton(const char* text, size_t length, const Atlas& atlas,
                                                       std::string& error) = 0;
};

SkeletonRuntime& OwnRuntime();
SkeletonRuntime& NullRuntime();
// The runtime the sprites use (the own one unless a test swaps it).
SkeletonRuntime& Runtime();
void SetRuntime(SkeletonRuntime* runtime);

} // namespace skel
