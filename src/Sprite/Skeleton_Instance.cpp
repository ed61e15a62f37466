// Skeleton states of instances (see Skeleton_Instance.h). Frames wrap into
// the animation's frame count; time moves forward across the wrap, so a
// looping animation driven by image_index never runs backwards.
#include "Sprite/Skeleton_Instance.h"

#include <algorithm>
#include <cmath>

#include "Object/Instance.h"
#include "Room/Room_Collision.h"
#include "Runner/Runner_Timing.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {
float FloatWrap(float v, float m)
{
    if (m <= 0) return v;
    const float r = std::fmod(v, m);
    return r < 0 ? r + m : r;
}

float GameRate()
{
    const double fps = Timing_GetFPS(&g_FrameTimer);
    return fps >= 1 ? static_cast<float>(fps) : 30.0f;
}
} // namespace

float SkeletonFrameRate(const CSprite* sprite)
{
    if (sprite && sprite->playbackSpeedType != 1 && sprite->playbackSpeed > 0) return sprite->playbackSpeed;
    return GameRate();
}

CSkeletonInstance::CSkeletonInstance(std::shared_ptr<const skel::SkeletonData> data) : data_(std::move(data))
{
    if (!data_ || data_->bones.empty()) return;
    skeleton_ = std::make_unique<skel::Skeleton>(data_);
    stateData_ = std::make_shared<skel::AnimationStateData>();
    stateData_->data = data_;
    state_ = std::make_unique<skel::AnimationState>(stateData_);
    if (!data_->animations.empty()) SetAnimation(data_->animations[0].name);
    if (data_->defaultSkin >= 0) skeleton_->SetSkin(data_->defaultSkin);
    skeleton_->SetSlotsToSetupPose();
    bounds_.Update(*skeleton_);
}

bool CSkeletonInstance::SetAnimation(const std::string& name) { return SetAnimationOnTrack(name, 0); }

bool CSkeletonInstance::SetAnimationOnTrack(const std::string& name, int32_t track)
{
    if (!skeleton_ || track < 0) return false;
    const skel::Animation* anim = name.empty() ? (track == 0 && !data_->animations.empty() ? &data_->animations[0] : nullptr)
                                               : data_->FindAnimation(name);
    if (!anim) return false;
    skel::TrackEntry* entry = state_->SetAnimation(track, anim, true);
    if (!entry || track != 0) return false;
    dirty_ = true;
    if (entry->mixDuration <= 0) {
        frame_ = 0;
        return false;
    }
    return true;
}

void CSkeletonInstance::ClearTrack(int32_t track)
{
    if (state_) state_->ClearTrack(track);
}

std::string CSkeletonInstance::GetAnimationName(int32_t track) const
{
    const skel::TrackEntry* t = state_ ? state_->Current(track) : nullptr;
    return t && t->animation ? t->animation->name : std::string();
}

void CSkeletonInstance::SetMix(const std::string& from, const std::string& to, float duration)
{
    if (!skeleton_) return;
    const skel::Animation* a = data_->FindAnimation(from);
    const skel::Animation* b = data_->FindAnimation(to);
    if (a && b) stateData_->SetMix(a, b, duration);
}

float CSkeletonInstance::GetAnimationDuration(const std::string& name) const
{
    const skel::Animation* a = data_ ? data_->FindAnimation(name) : nullptr;
    return a ? a->duration : 0;
}

int32_t CSkeletonInstance::GetAnimationFrames(const std::string& name) const
{
    const skel::Animation* a = data_ ? data_->FindAnimation(name) : nullptr;
    if (!a) return 0;
    return static_cast<int32_t>(std::trunc(std::trunc(GameRate()) * a->duration + 0.5f));
}

int32_t CSkeletonInstance::GetFrameCount(const CSprite* sprite, int32_t track) const
{
    const skel::TrackEntry* t = state_ ? state_->Current(track) : nullptr;
    if (!t || !t->animation) return 0;
    return static_cast<int32_t>(SkeletonFrameRate(sprite) * t->animation->duration);
}

float CSkeletonInstance::GetTrackFrame(int32_t track) const
{
    const skel::TrackEntry* t = state_ ? state_->Current(track) : nullptr;
    const float r = std::trunc(GameRate());
    if (!t || !t->animation || r < 1) return 0;
    return FloatWrap(t->trackTime * r, r * t->animation->duration);
}

void CSkeletonInstance::SetTrackFrame(int32_t track, float frame)
{
    skel::TrackEntry* t = state_ ? state_->Current(track) : nullptr;
    const float r = std::trunc(GameRate());
    if (!t || !t->animation || r < 1) return;
    t->trackTime = FloatWrap(frame, r * t->animation->duration) / r;
    t->lastTime = -1;
    dirty_ = true;
}

bool CSkeletonInstance::SetSkin(const std::string& name)
{
    if (!skeleton_) return false;
    const int32_t skin = name.empty() ? data_->defaultSkin : data_->FindSkin(name);
    if (skin >= 0) skeleton_->SetSkin(skin);
    skeleton_->SetSlotsToSetupPose();
    dirty_ = true;
    return skin >= 0;
}

std::string CSkeletonInstance::GetSkinName() const
{
    if (!skeleton_ || skeleton_->SkinIndex() < 0) return {};
    return data_->skins[static_cast<size_t>(skeleton_->SkinIndex())].name;
}

void CSkeletonInstance::SetSlotAttachment(const std::string& slot, const std::string& name)
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    if (s < 0) return;
    if (name.empty()) {
        skeleton_->slots[static_cast<size_t>(s)].attachment = nullptr;
        return;
    }
    skel::Attachment* a = nullptr;
    if (skeleton_->SkinIndex() >= 0) a = data_->skins[static_cast<size_t>(skeleton_->SkinIndex())].Find(s, name);
    for (size_t i = 0; !a && i < data_->skins.size(); ++i) a = data_->skins[i].Find(s, name);
    if (a) skeleton_->slots[static_cast<size_t>(s)].attachment = a;
}

std::string CSkeletonInstance::GetSlotAttachment(const std::string& slot) const
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    if (s < 0) return {};
    const skel::Attachment* a = skeleton_->slots[static_cast<size_t>(s)].attachment;
    return a ? a->name : std::string();
}

void CSkeletonInstance::SetSlotColour(const std::string& slot, uint32_t colour)
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    if (s < 0) return;
    skel::Colour& c = skeleton_->slots[static_cast<size_t>(s)].colour;
    c.r = static_cast<float>(colour & 0xFF) / 255.0f;
    c.g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    c.b = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const std::string& slot, float alpha)
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    if (s >= 0) skeleton_->slots[static_cast<size_t>(s)].colour.a = alpha;
}

uint32_t CSkeletonInstance::GetSlotColour(const std::string& slot) const
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    if (s < 0) return 0xFFFFFFFFu;
    const skel::Colour& c = skeleton_->slots[static_cast<size_t>(s)].colour;
    auto byte = [](float v) { return static_cast<uint32_t>(std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | byte(c.b) << 16 | byte(c.g) << 8 | byte(c.r);
}

float CSkeletonInstance::GetSlotAlpha(const std::string& slot) const
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    return s < 0 ? 1.0f : skeleton_->slots[static_cast<size_t>(s)].colour.a;
}

void CSkeletonInstance::Update(const CSprite* sprite, float frame, float x, float y, float xScale, float yScale,
                               float angle)
{
    events_.clear();
    if (!skeleton_) return;
    const bool moved = x != lastX_ || y != lastY_ || xScale != lastXScale_ || yScale != lastYScale_ ||
                       angle != lastAngle_;
    if (frame == frame_ && !dirty_ && !moved) return;
    const float rate = SkeletonFrameRate(sprite);
    const float n = static_cast<float>(GetFrameCount(sprite, 0));
    float delta = frame - frame_;
    // Frames wrap: a smaller frame after forward steps is the next pass.
    if (delta < 0 && step_ >= 0 && n > 0) delta = FloatWrap(delta, n);
    step_ = delta > 0 ? 1 : delta < 0 ? -1 : step_;
    frame_ = frame;
    if (rate > 0) state_->Update(delta / rate);
    skeleton_->SetBonesToSetupPose();
    state_->Apply(*skeleton_, &events_);
    skeleton_->x = x;
    skeleton_->y = y;
    skeleton_->scaleX = xScale;
    skeleton_->scaleY = -yScale;  // the room's y runs down
    skeleton_->bones[0].rotation += angle;
    skeleton_->UpdateWorldTransform();
    bounds_.Update(*skeleton_);
    lastX_ = x, lastY_ = y, lastXScale_ = xScale, lastYScale_ = yScale, lastAngle_ = angle;
    dirty_ = false;
}

CSkeletonInstance* GetSkeletonAnimation(CInstance* inst)
{
    if (!inst) return nullptr;
    if (inst->i_skeleton) return static_cast<CSkeletonInstance*>(inst->i_skeleton);
    const CSprite* s = SpriteData(inst->i_spriteindex);
    if (!s || s->kind != static_cast<int32_t>(SpriteKind::Skeletal) || !s->skeleton || !s->skeleton->IsLoaded()) {
        return nullptr;
    }
    auto* state = new CSkeletonInstance(s->skeleton->data);
    inst->i_skeleton = state;
    return state;
}

void Skeleton_InstallHooks()
{
    g_InstanceSkeletonHooks.free = [](CInstance* inst) {
        delete static_cast<CSkeletonInstance*>(inst->i_skeleton);
        inst->i_skeleton = nullptr;
    };
    g_SkeletonBoundsHooks.boundingBox = [](CInstance* inst, int32_t box[4]) {
        auto* state = static_cast<CSkeletonInstance*>(inst->i_skeleton);
        if (!state || !state->HasSkeleton() || state->Bounds().polygons.empty()) return false;
        const skel::Bounds& b = state->Bounds();
        box[0] = static_cast<int32_t>(std::floor(b.minX));
        box[1] = static_cast<int32_t>(std::floor(b.minY));
        box[2] = static_cast<int32_t>(std::ceil(b.maxX));
        box[3] = static_cast<int32_t>(std::ceil(b.maxY));
        return true;
    };
}
