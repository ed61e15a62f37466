// The skeleton state of one instance: its posed skeleton, animation state
// with tracks and mixes, bounding polygons and custom attachments, built from
// its sprite's skeleton data; how game frames become animation time, the
// instance's animation events and its collision tests by the polygons.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Sprite/Skeleton_Data.h"

class CInstance;
class CSprite;

// Frames per second that relate frames to animation time: the sprite's own
// playback speed when it counts per second, else the game's frame rate.
float SkeletonFrameRate(const CSprite* sprite);

class CSkeletonInstance {
public:
    // Nothing is built when data is null: every operation then does nothing.
    explicit CSkeletonInstance(std::shared_ptr<const skel::SkeletonData> data);

    bool HasSkeleton() const { return skeleton_ != nullptr; }
    skel::Skeleton* Skeleton() { return skeleton_.get(); }
    const skel::Skeleton* Skeleton() const { return skeleton_.get(); }
    const skel::Bounds& Bounds() const { return bounds_; }

    // Track 0, looping. False for no data, an unknown name, or a new entry
    // without a mix (its frame is then reset).
    bool SetAnimation(const std::string& name);
    bool SetAnimationOnTrack(const std::string& name, int32_t track);
    void ClearTrack(int32_t track);
    std::string GetAnimationName(int32_t track) const;
    void SetMix(const std::string& from, const std::string& to, float duration);
    float GetAnimationDuration(const std::string& name) const;
    int32_t GetAnimationFrames(const std::string& name) const;
    int32_t GetFrameCount(const CSprite* sprite, int32_t track) const;
    float GetTrackFrame(int32_t track) const;
    void SetTrackFrame(int32_t track, float frame);

    bool SetSkin(const std::string& name);
    std::string GetSkinName() const;
    // Looks in the current skin, every other skin, then the custom attachments.
    void SetSlotAttachment(const std::string& slot, const std::string& name);
    bool HasAttachment(const std::string& slot, const std::string& name) const;
    // A region attachment from a bitmap sprite's frame (frame wraps into its
    // frames); false, logging why, for a sprite without frame entries.
    bool CreateAttachment(const std::string& name, const CSprite* sprite, int32_t frame, uint32_t colour, float x,
                          float y, float xScale, float yScale, float angle, float alpha);
    const std::vector<std::shared_ptr<skel::Attachment>>& CustomAttachments() const { return custom_; }
    std::string GetSlotAttachment(const std::string& slot) const;
    void SetSlotColour(const std::string& slot, uint32_t colour);
    void SetSlotAlpha(const std::string& slot, float alpha);
    uint32_t GetSlotColour(const std::string& slot) const;
    float GetSlotAlpha(const std::string& slot) const;

    // Bone values by name: setup values (shared by every skeleton of the
    // sprite) and live ones. -1 for an unknown bone.
    int32_t FindBone(const std::string& name) const { return skeleton_ ? data_->FindBone(name) : -1; }
    skel::BoneData& SetupBone(int32_t bone);
    // Frames of the keys of the first event timeline whose event is named
    // event; empty, with a warning, when there are none.
    std::vector<float> GetEventFrames(const std::string& animation, const std::string& event) const;

    // A fresh state made from source's data: its track-0 animation, skin,
    // custom attachments, shown attachments, mixes and pose.
    void CopyFrom(const CSkeletonInstance& source);

    // Advances the animation to frame and poses at the transform (y down).
    // Events fired on the way are kept in Events() until the next update.
    void Update(const CSprite* sprite, float frame, float x, float y, float xScale, float yScale, float angle);
    const std::vector<std::pair<int32_t, skel::Event>>& Events() const { return events_; }
    // Update for an instance: its animation events run (while it is the
    // current skeleton instance), then its animation-update event, after
    // which the world transform and bounds follow what that event changed.
    // Runs the events even when nothing moved.
    void UpdateFor(CInstance* inst, const CSprite* sprite, float frame, float x, float y, float xScale,
                   float yScale, float angle);
    const skel::TrackEntry* Track(int32_t track) const { return state_ ? state_->Current(track) : nullptr; }
    float Frame() const { return frame_; }

    // Collision against the bounding polygons after posing at the frame and
    // transform (no events run).
    bool CollidePoint(float frame, float x, float y, float xScale, float yScale, float angle, float px, float py);
    bool CollideLine(float frame, float x, float y, float xScale, float yScale, float angle, float x1, float y1,
                     float x2, float y2);
    bool CollideRectangle(float frame, float x, float y, float xScale, float yScale, float angle, float x1, float y1,
                          float x2, float y2);
    bool CollideEllipse(float frame, float x, float y, float xScale, float yScale, float angle, float x1, float y1,
                        float x2, float y2);
    // Any edge of other's polygons crossing this skeleton's polygons.
    bool CollideSkeleton(const CSkeletonInstance& other) const;
    // The solid pixels of sprite (placed at sx, sy with its scale and angle)
    // inside this skeleton's polygons, over the overlap of the two boxes.
    bool CollideSpriteMask(CSprite* sprite, const int32_t spriteBox[4], int32_t spriteFrame, float sx, float sy,
                           float sxScale, float syScale, float sAngle) const;

    bool drawCollision = false;

private:
    std::shared_ptr<const skel::SkeletonData> data_;
    std::unique_ptr<skel::Skeleton> skeleton_;
    std::shared_ptr<skel::AnimationStateData> stateData_;
    std::unique_ptr<skel::AnimationState> state_;
    skel::Bounds bounds_;
    std::vector<std::pair<int32_t, skel::Event>> events_;
    std::vector<std::shared_ptr<skel::Attachment>> custom_;
    float frame_ = 0;
    int32_t step_ = 0;
    bool dirty_ = true;
    float lastX_ = 0, lastY_ = 0, lastXScale_ = 1, lastYScale_ = 1, lastAngle_ = 0;
};

// The instance on whose behalf a skeleton is drawn or tested: its animation
// events go to it. Set for the time of a draw or a test (CurrentSkeletonScope).
extern CInstance* g_CurrentSkeletonInstance;
struct CurrentSkeletonScope {
    explicit CurrentSkeletonScope(CInstance* inst) : saved(g_CurrentSkeletonInstance) { g_CurrentSkeletonInstance = inst; }
    ~CurrentSkeletonScope() { g_CurrentSkeletonInstance = saved; }
    CurrentSkeletonScope(const CurrentSkeletonScope&) = delete;
    CurrentSkeletonScope& operator=(const CurrentSkeletonScope&) = delete;
    CInstance* saved;
};

// The calling instance's skeleton state, made on first use when its sprite
// is skeletal and loaded; null otherwise.
CSkeletonInstance* GetSkeletonAnimation(CInstance* inst);
// Installs the instance hooks: the state is freed with the instance and when
// its sprite changes, and its bounds give the instance's box.
void Skeleton_InstallHooks();
