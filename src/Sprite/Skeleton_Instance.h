// The skeleton state of one instance: its posed skeleton, animation state
// with tracks and mixes, and bounding polygons, built from its sprite's
// skeleton data; how game frames become animation time.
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
    void SetSlotAttachment(const std::string& slot, const std::string& name);
    std::string GetSlotAttachment(const std::string& slot) const;
    void SetSlotColour(const std::string& slot, uint32_t colour);
    void SetSlotAlpha(const std::string& slot, float alpha);
    uint32_t GetSlotColour(const std::string& slot) const;
    float GetSlotAlpha(const std::string& slot) const;

    // Advances the animation to frame and poses at the transform (y down).
    // Events fired on the way are kept in Events() until the next update.
    void Update(const CSprite* sprite, float frame, float x, float y, float xScale, float yScale, float angle);
    const std::vector<std::pair<int32_t, skel::Event>>& Events() const { return events_; }

    bool drawCollision = false;

private:
    std::shared_ptr<const skel::SkeletonData> data_;
    std::unique_ptr<skel::Skeleton> skeleton_;
    std::shared_ptr<skel::AnimationStateData> stateData_;
    std::unique_ptr<skel::AnimationState> state_;
    skel::Bounds bounds_;
    std::vector<std::pair<int32_t, skel::Event>> events_;
    float frame_ = 0;
    int32_t step_ = 0;
    bool dirty_ = true;
    float lastX_ = 0, lastY_ = 0, lastXScale_ = 1, lastYScale_ = 1, lastAngle_ = 0;
};

// The calling instance's skeleton state, made on first use when its sprite
// is skeletal and loaded; null otherwise.
CSkeletonInstance* GetSkeletonAnimation(CInstance* inst);
// Installs the instance hooks: the state is freed with the instance and when
// its sprite changes, and its bounds give the instance's box.
void Skeleton_InstallHooks();
