// Skeleton states of instances (see Skeleton_Instance.h). Frames wrap into
// the animation's frame count; time moves forward across the wrap, so a
// looping animation driven by image_index never runs backwards.
#include "Sprite/Skeleton_Instance.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Room/Room_Collision.h"
#include "Run/Run_Timing.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Data_Structures.h"

// Keeps the animation state of a skeleton, poses it for a given frame and transform, and answers
// collision queries against its bounding polygons. Update turns the frame step into elapsed time,
// applies the tracks and refreshes the bounds; UpdateFor does the same and then runs the
// instance's events. GetSkeletonAnimation creates an instance's state on first use and stores it
// in i_skeleton, and the free hook deletes it. Instance and collision code reach all this through
// hooks, so Skeleton_InstallHooks has to run before they are used. The global here is the instance
// that receives fired animation events.
CInstance* g_CurrentSkeletonInstance = nullptr;

namespace {
// Brings v into the range from 0 up to m: with m = 10, 23 becomes 3 and -3 becomes 7. A zero or
// negative m returns v unchanged, since there is no range to wrap into.
float FloatWrap(float v, float m)
{
    if (m <= 0) return v;
    const float r = std::fmod(v, m);
    return r < 0 ? r + m : r;
}

// Falls back to 30 when the timer reports less than 1, so callers can divide by the result.
float GameRate()
{
    const double fps = Timing_GetFPS(&g_FrameTimer);
    return fps >= 1 ? static_cast<float>(fps) : 30.0f;
}
} // namespace

// Frames per second for turning frames into time. The sprite's own speed counts only when positive
// and its type is not 1; otherwise, and for a null sprite, the game rate is used.
float SkeletonFrameRate(const CSprite* sprite)
{
    if (sprite && sprite->playbackSpeedType != 1 && sprite->playbackSpeed > 0) return sprite->playbackSpeed;
    return GameRate();
}

CSkeletonInstance::CSkeletonInstance(std::shared_ptr<const skel::SkeletonData> data) : data_(std::move(data))
{
    // Without data or bones skeleton_ and state_ stay null, which the other methods test for. It
    // also guarantees that bones[0], which Update rotates, exists.
    if (!data_ || data_->bones.empty()) return;
    skeleton_ = std::make_unique<skel::Skeleton>(data_);
    // The state holds the same shared object, so mixes set later through SetMix reach it.
    stateData_ = std::make_shared<skel::AnimationStateData>();
    stateData_->data = data_;
    state_ = std::make_unique<skel::AnimationState>(stateData_);
    if (!data_->animations.empty()) SetAnimation(data_->animations[0].name);
    // The skin is chosen before the slots take their setup pose, the order SetSkin and CopyFrom
    // keep too.
    if (data_->defaultSkin >= 0) skeleton_->SetSkin(data_->defaultSkin);
    skeleton_->SetSlotsToSetupPose();
    // Gives the bounds a value before the first Update.
    bounds_.Update(*skeleton_);
}

bool CSkeletonInstance::SetAnimation(const std::string& name) { return SetAnimationOnTrack(name, 0); }

// Returns true only when track 0 starts with a blend from the previous animation. False therefore
// covers both a failure and a change that took effect without a blend or on another track.
bool CSkeletonInstance::SetAnimationOnTrack(const std::string& name, int32_t track)
{
    if (!skeleton_ || track < 0) return false;
    // An empty name means the first animation, but only on track 0; on other tracks it finds
    // nothing.
    const skel::Animation* anim = name.empty() ? (track == 0 && !data_->animations.empty() ? &data_->animations[0] : nullptr)
                                               : data_->FindAnimation(name);
    if (!anim) return false;
    skel::TrackEntry* entry = state_->SetAnimation(track, anim, true);
    if (!entry || track != 0) return false;
    // Makes the next Update pose even if it is given the frame already shown.
    dirty_ = true;
    // Without a blend the frame count restarts at 0. With one, frame_ is kept, so the next Update
    // advances by the difference from the current frame rather than from the start.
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
    // Unless both animations exist, nothing is stored.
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
    // Rounds to the nearest frame where GetFrameCount truncates: 1.25 s at 30 per second is 37.5,
    // giving 38 here and 37 there.
    return static_cast<int32_t>(std::trunc(std::trunc(GameRate()) * a->duration + 0.5f));
}

// Follows the sprite's own speed, so the count matches the rate Update uses for the same sprite.
// An empty track counts 0, which callers take as having nothing to wrap.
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
    // The track time keeps growing over loops and is wrapped here: 2.5 s of a 2 s animation at 30
    // per second is 75, shown as frame 15.
    return FloatWrap(t->trackTime * r, r * t->animation->duration);
}

void CSkeletonInstance::SetTrackFrame(int32_t track, float frame)
{
    skel::TrackEntry* t = state_ ? state_->Current(track) : nullptr;
    const float r = std::trunc(GameRate());
    if (!t || !t->animation || r < 1) return;
    // The reverse of GetTrackFrame: frame 75 of a 60-frame animation wraps to 15 and is stored as
    // 0.5 s.
    t->trackTime = FloatWrap(frame, r * t->animation->duration) / r;
    // Reset along with the time, so the position from before the jump does not carry over into the
    // next step.
    t->lastTime = -1;
    dirty_ = true;
}

bool CSkeletonInstance::SetSkin(const std::string& name)
{
    if (!skeleton_) return false;
    const int32_t skin = name.empty() ? data_->defaultSkin : data_->FindSkin(name);
    // An unknown name keeps the current skin, yet the slots still go back to their setup pose,
    // which drops attachments set by hand. Callers that want to keep those must not set the skin
    // again.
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
    // An empty name empties the slot, whereas a name that is not found leaves it as it was.
    if (name.empty()) {
        skeleton_->slots[static_cast<size_t>(s)].attachment = nullptr;
        return;
    }
    skel::Attachment* a = nullptr;
    // The current skin has priority, then the other skins in order, then the attachments made by
    // CreateAttachment.
    if (skeleton_->SkinIndex() >= 0) a = data_->skins[static_cast<size_t>(skeleton_->SkinIndex())].Find(s, name);
    for (size_t i = 0; !a && i < data_->skins.size(); ++i) a = data_->skins[i].Find(s, name);
    for (size_t i = 0; !a && i < custom_.size(); ++i) {
        if (custom_[i]->name == name) a = custom_[i].get();
    }
    // The slot holds a plain pointer into a skin of data_ or into custom_, so both must keep the
    // attachment alive while it is shown.
    if (a) skeleton_->slots[static_cast<size_t>(s)].attachment = a;
}

bool CSkeletonInstance::HasAttachment(const std::string& slot, const std::string& name) const
{
    if (!skeleton_) return false;
    const int32_t s = data_->FindSlot(slot);
    for (const skel::Skin& skin : data_->skins) {
        if (s >= 0 && skin.Find(s, name)) return true;
    }
    // Created attachments belong to no slot, so they count for any slot name, even an unknown one.
    for (const auto& a : custom_) {
        if (a->name == name) return true;
    }
    return false;
}

bool CSkeletonInstance::CreateAttachment(const std::string& name, const CSprite* sprite, int32_t frame,
                                         uint32_t colour, float x, float y, float xScale, float yScale, float angle,
                                         float alpha)
{
    if (!skeleton_ || !sprite) return false;
    const char* spriteName = sprite->name ? sprite->name : "";
    // The frame wraps by the frame count, so 5 of 3 frames is frame 2. A negative frame or a
    // sprite without frames is rejected below.
    const TPageEntry* e = sprite->frames.empty() || frame < 0
                              ? nullptr
                              : sprite->frames[static_cast<size_t>(frame) % sprite->frames.size()];
    const TexturePage* page = e ? GetTextureRecordIfValid(e->texture) : nullptr;
    if (!page || page->width <= 0 || page->height <= 0) {
        g_LogConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return false;
    }
    // Only a warning: a cropped sprite still becomes an attachment, sized by its trimmed area.
    if (e->sourceWidth != e->untrimmedWidth || e->sourceHeight != e->untrimmedHeight) {
        g_LogConsole.Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", spriteName);
    }
    // Kept as floats so the divisions below do not truncate. On a page 256 wide, a source at 64
    // with width 32 runs from u = 0.25 to 0.375.
    const float tw = page->width, th = page->height;
    skel::Atlas atlas;
    atlas.pages.push_back({spriteName, page->width, page->height, e->texture});
    skel::AtlasRegion r;
    r.name = name;
    r.width = r.originalWidth = e->sourceWidth;
    r.height = r.originalHeight = e->sourceHeight;
    r.u = e->sourceX / tw;
    r.v = e->sourceY / th;
    r.u2 = (e->sourceX + e->sourceWidth) / tw;
    r.v2 = (e->sourceY + e->sourceHeight) / th;
    auto a = std::make_shared<skel::Attachment>();
    a->kind = skel::AttachmentKind::Region;
    a->name = a->path = name;
    // Marks the attachment as made by script; DrawSkeletonInstance relies on it to carry such
    // attachments over to its copy.
    a->custom = true;
    a->x = x - e->targetX;
    a->y = y - e->targetY;
    a->scaleX = xScale;
    a->scaleY = yScale;
    a->rotation = angle;
    a->width = e->sourceWidth;
    a->height = e->sourceHeight;
    a->colour = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                 static_cast<float>((colour >> 16) & 0xFF) / 255.0f, alpha};
    // Runs after size, offset, scale and rotation are filled in, so the region is worked out from
    // the final values.
    a->UpdateRegion(&r, &atlas);
    custom_.push_back(std::move(a));
    return true;
}

std::string CSkeletonInstance::GetSlotAttachment(const std::string& slot) const
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    if (s < 0) return {};
    const skel::Attachment* a = skeleton_->slots[static_cast<size_t>(s)].attachment;
    return a ? a->name : std::string();
}

// Changes red, green and blue only; the slot's alpha stays as it is and has its own setter.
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
    // An unknown slot reads as opaque white, in line with GetSlotAlpha returning 1.
    if (s < 0) return 0xFFFFFFFFu;
    const skel::Colour& c = skeleton_->slots[static_cast<size_t>(s)].colour;
    // Clamped first, so a channel outside 0 to 1 cannot spill into its neighbours; 0.5 gives 127.
    // The alpha byte of the result is fixed at 0xFF.
    auto byte = [](float v) { return static_cast<uint32_t>(std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | byte(c.b) << 16 | byte(c.g) << 8 | byte(c.r);
}

float CSkeletonInstance::GetSlotAlpha(const std::string& slot) const
{
    const int32_t s = skeleton_ ? data_->FindSlot(slot) : -1;
    return s < 0 ? 1.0f : skeleton_->slots[static_cast<size_t>(s)].colour.a;
}

// Needs loaded data and a valid bone index, neither of which is checked here.
skel::BoneData& CSkeletonInstance::SetupBone(int32_t bone)
{
    // The sprite's data is made mutable; the setup pose is shared by every
    // skeleton of the sprite, which is what scripts that change it expect.
    return const_cast<skel::SkeletonData&>(*data_).bones[static_cast<size_t>(bone)];
}

std::vector<float> CSkeletonInstance::GetEventFrames(const std::string& animation, const std::string& event) const
{
    std::vector<float> frames;
    const skel::Animation* a = data_ ? data_->FindAnimation(animation) : nullptr;
    if (!a) {
        g_LogConsole.Output("WARNING: Could not find animation \"%s\"\n", animation.c_str());
        return frames;
    }
    // Only the first event timeline of the animation is searched.
    const skel::Timeline* events = nullptr;
    for (const skel::Timeline& t : a->timelines) {
        if (t.kind == skel::TimelineKind::Event) {
            events = &t;
            break;
        }
    }
    if (!events) {
        g_LogConsole.Output("WARNING: Could not find any events in animation \"%s\"\n", animation.c_str());
        return frames;
    }
    // Always the game rate, since no sprite is at hand to supply its own speed: a key at 0.5 s
    // with 30 per second is frame 15.
    const float rate = GameRate();
    for (const skel::Event& e : events->events) {
        // The cast turns a negative index into a huge one, so a single comparison rejects both
        // ends.
        if (static_cast<size_t>(e.data) < data_->events.size() && data_->events[static_cast<size_t>(e.data)].name == event) {
            frames.push_back(e.time * rate);
        }
    }
    if (frames.empty()) {
        g_LogConsole.Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event.c_str(),
                            animation.c_str());
    }
    return frames;
}

void CSkeletonInstance::CopyFrom(const CSkeletonInstance& source)
{
    *this = CSkeletonInstance(source.data_);
    if (!skeleton_ || !source.skeleton_) return;
    // The constructor has already started the first animation; this switches to the one the source
    // plays. A name is enough because both states share the same data.
    if (const skel::TrackEntry* t = source.Track(0); t && t->animation) SetAnimation(t->animation->name);
    if (source.skeleton_->SkinIndex() >= 0) skeleton_->SetSkin(source.skeleton_->SkinIndex());
    skeleton_->SetSlotsToSetupPose();
    // Copied by value, so changes on either side stay there. This has to precede the slot loop,
    // where SetSlotAttachment looks names up in custom_.
    for (const auto& a : source.custom_) custom_.push_back(std::make_shared<skel::Attachment>(*a));
    // Slots the source emptied stay empty: a copy shows what the source shows.
    for (size_t i = 0; i < source.skeleton_->slots.size(); ++i) {
        const skel::Attachment* a = source.skeleton_->slots[i].attachment;
        SetSlotAttachment(data_->slots[i].name, a ? a->name : std::string());
    }
    // Copied after SetAnimation above, which therefore did not see the source's mixes and cannot
    // start one of its blends.
    stateData_->mixes = source.stateData_->mixes;
    drawCollision = source.drawCollision;
    // Moves the fresh state to the source's frame and last transform, so bones and bounds are
    // ready without a further call.
    Update(nullptr, source.frame_, source.lastX_, source.lastY_, source.lastXScale_, source.lastYScale_,
           source.lastAngle_);
    // The jump to the source's frame says nothing about playing direction, so the direction starts
    // neutral.
    step_ = 0;
    dirty_ = false;
}

namespace {
// The animation event of one fired key: its data map is "event_data" while
// the event runs and is destroyed afterwards, unless the event destroyed it
// first (a map it then made may stand in the same slot).
void RunAnimationEvent(CInstance* inst, const skel::SkeletonData& data, int32_t track, const skel::Event& e)
{
    if (static_cast<size_t>(e.data) >= data.events.size()) return;
    const skel::EventData& d = data.events[static_cast<size_t>(e.data)];
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "name", d.name.c_str());
    DsMapAddDouble(map, "track", track);
    DsMapAddDouble(map, "integer", e.intValue);
    DsMapAddDouble(map, "float", e.floatValue);
    // A string on the key itself takes precedence over the event's default string.
    DsMapAddString(map, "string", e.hasString ? e.stringValue.c_str() : d.stringValue.c_str());
    // The generation tells this map from a later one that reuses its index; without it the cleanup
    // could destroy a map made by the script.
    const uint32_t generation = DsGeneration(DsType::Map, map);
    // Saved and restored because animation events can nest, and the outer one must find its own
    // map again.
    const int32_t saved = g_EventDataMap;
    g_EventDataMap = map;
    Perform_Event(inst, inst, EventType::Other, kOtherAnimationEvent);
    g_EventDataMap = saved;
    if (DsGeneration(DsType::Map, map) == generation) DsMapDestroy(map);
}
} // namespace

void CSkeletonInstance::UpdateFor(CInstance* inst, const CSprite* sprite, float frame, float x, float y,
                                  float xScale, float yScale, float angle)
{
    if (!skeleton_) return;
    // Without a sprite given, the instance's own one supplies the playback speed.
    if (inst && !sprite) sprite = SpriteData(inst->i_spriteindex);
    Update(sprite, frame, x, y, xScale, yScale, angle);
    if (!inst) return;
    // A script may change the sprite (freeing this state) or pose again
    // (replacing the events): work from a copy and stop once it is gone.
    const auto fired = events_;
    // Holds the data alive through the loop even if an event frees this state, because the fired
    // keys refer to it.
    const std::shared_ptr<const skel::SkeletonData> data = data_;
    // Fired keys go to the current skeleton instance, which can differ from inst; when there is
    // none they are dropped. Read once, so an event that changes the global does not redirect the
    // rest.
    CInstance* target = g_CurrentSkeletonInstance;
    for (const auto& [track, e] : fired) {
        if (!target) break;
        RunAnimationEvent(target, *data, track, e);
        // Compares pointers through inst and touches no member, because this object may already be
        // deleted.
        if (inst->i_skeleton != this) return;
    }
    // Runs after the fired keys on each call, even when the pose did not change, and lets scripts
    // adjust bones before drawing.
    Perform_Event(inst, inst, EventType::Other, kOtherAnimationUpdate);
    // The pointer test stands first: skeleton_ may be read only if this state still belongs to the
    // instance.
    if (inst->i_skeleton != this || !skeleton_) return;
    // Bones changed by the update event take effect only once the world transforms are rebuilt,
    // and the bounds must follow them.
    skeleton_->UpdateWorldTransform();
    bounds_.Update(*skeleton_);
}

void CSkeletonInstance::Update(const CSprite* sprite, float frame, float x, float y, float xScale, float yScale,
                               float angle)
{
    // Cleared before the early returns, so a repeated call with the same frame does not hand the
    // same events out twice.
    events_.clear();
    if (!skeleton_) return;
    const bool moved = x != lastX_ || y != lastY_ || xScale != lastXScale_ || yScale != lastYScale_ ||
                       angle != lastAngle_;
    // With the same frame, the same transform and no pending change, the pose and bounds are still
    // valid.
    if (frame == frame_ && !dirty_ && !moved) return;
    const float rate = SkeletonFrameRate(sprite);
    const float n = static_cast<float>(GetFrameCount(sprite, 0));
    float delta = frame - frame_;
    // Frames wrap: a smaller frame after forward steps is the next pass.
    if (delta < 0 && step_ >= 0 && n > 0) delta = FloatWrap(delta, n);
    // A zero delta keeps the last direction, so a pause does not change how the next smaller frame
    // is read.
    step_ = delta > 0 ? 1 : delta < 0 ? -1 : step_;
    frame_ = frame;
    if (rate > 0) state_->Update(delta / rate);
    // Bones start from the setup pose each time; otherwise the angle added to the root below would
    // pile up from call to call. Slots are not reset here, so attachments and colours set by hand
    // persist unless the animation changes them.
    skeleton_->SetBonesToSetupPose();
    state_->Apply(*skeleton_, &events_);
    skeleton_->x = x;
    skeleton_->y = y;
    skeleton_->scaleX = xScale;
    skeleton_->scaleY = -yScale;  // the room's y runs down
    // Added after the animation is applied and before the world transforms are built, so it turns
    // the whole skeleton on top of the animated root rotation.
    skeleton_->bones[0].rotation += angle;
    skeleton_->UpdateWorldTransform();
    bounds_.Update(*skeleton_);
    // Remembered for the moved test above and for CopyFrom, which poses the copy in the same
    // place.
    lastX_ = x, lastY_ = y, lastXScale_ = xScale, lastYScale_ = yScale, lastAngle_ = angle;
    dirty_ = false;
}

// ---------------------------------------------------------------- collision

bool CSkeletonInstance::CollidePoint(float frame, float x, float y, float xScale, float yScale, float angle, float px,
                                     float py)
{
    // Poses first, so the bounds belong to the requested frame and place; if nothing changed,
    // Update returns at once.
    Update(nullptr, frame, x, y, xScale, yScale, angle);
    return skeleton_ && bounds_.ContainsPoint(px, py);
}

bool CSkeletonInstance::CollideLine(float frame, float x, float y, float xScale, float yScale, float angle, float x1,
                                    float y1, float x2, float y2)
{
    Update(nullptr, frame, x, y, xScale, yScale, angle);
    return skeleton_ && bounds_.IntersectsSegment(x1, y1, x2, y2);
}

bool CSkeletonInstance::CollideRectangle(float frame, float x, float y, float xScale, float yScale, float angle,
                                         float x1, float y1, float x2, float y2)
{
    Update(nullptr, frame, x, y, xScale, yScale, angle);
    if (!skeleton_) return false;
    // One diagonal and the four sides.
    const float segments[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& g : segments) {
        if (bounds_.IntersectsSegment(g[0], g[1], g[2], g[3])) return true;
    }
    // A polygon wholly inside the rectangle meets none of its segments.
    const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    for (const skel::Bounds::Polygon& p : bounds_.polygons) {
        if (p.points.size() >= 2 && p.points[0] >= l && p.points[0] <= r && p.points[1] >= t && p.points[1] <= b) {
            return true;
        }
    }
    return false;
}

bool CSkeletonInstance::CollideEllipse(float frame, float x, float y, float xScale, float yScale, float angle,
                                       float x1, float y1, float x2, float y2)
{
    Update(nullptr, frame, x, y, xScale, yScale, angle);
    if (!skeleton_ || bounds_.polygons.empty()) return false;
    // Centre and radii are computed in whole pixels with integer division: from 0 to 11 gives
    // centre 5 and radius 5.
    const int32_t ix1 = static_cast<int32_t>(x1), iy1 = static_cast<int32_t>(y1);
    const int32_t ix2 = static_cast<int32_t>(x2), iy2 = static_cast<int32_t>(y2);
    const double cx = (ix1 + ix2) / 2, cy = (iy1 + iy2) / 2;
    const double rx = (ix2 - ix1) / 2, ry = (iy2 - iy1) / 2;
    // An ellipse too thin to have a radius is tested as a rectangle, which also avoids dividing by
    // zero below.
    if (rx <= 0 || ry <= 0) return CollideRectangle(frame, x, y, xScale, yScale, angle, x1, y1, x2, y2);
    // Only pixels inside both the skeleton's bounds and the ellipse's box are visited, which
    // limits the scan.
    const int32_t left = static_cast<int32_t>(std::max(bounds_.minX, x1)), right = static_cast<int32_t>(std::min(bounds_.maxX, x2));
    const int32_t top = static_cast<int32_t>(std::max(bounds_.minY, y1)), bottom = static_cast<int32_t>(std::min(bounds_.maxY, y2));
    for (int32_t j = top; j <= bottom; ++j) {
        for (int32_t i = left; i <= right; ++i) {
            const double dx = (i - cx) / rx, dy = (j - cy) / ry;
            // Scaled by the radii, the ellipse becomes a unit circle. This cheap test runs first,
            // so the polygon test is spent only on pixels inside it.
            if (dx * dx + dy * dy <= 1 && bounds_.ContainsPoint(static_cast<float>(i), static_cast<float>(j))) return true;
        }
    }
    return false;
}

// Tests the edges of other against this skeleton's polygons, in that direction only. Neither side
// is posed here, so both must be posed beforehand.
bool CSkeletonInstance::CollideSkeleton(const CSkeletonInstance& other) const
{
    if (!skeleton_ || !other.skeleton_) return false;
    for (const skel::Bounds::Polygon& p : other.bounds_.polygons) {
        const size_t n = p.points.size() / 2;
        if (n < 2) continue;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            if (bounds_.IntersectsSegment(p.points[2 * i], p.points[2 * i + 1], p.points[2 * j], p.points[2 * j + 1])) {
                return true;
            }
        }
    }
    return false;
}

bool CSkeletonInstance::CollideSpriteMask(CSprite* sprite, const int32_t box[4], int32_t spriteFrame, float sx,
                                          float sy, float sxScale, float syScale, float sAngle) const
{
    if (!skeleton_ || !sprite || sprite->frameCount < 1 || bounds_.polygons.empty()) return false;
    // The scales are divisors when pixels are mapped back to the mask.
    if (sxScale == 0 || syScale == 0) return false;
    UnpackCollisionMasks(sprite);
    const size_t maskCount = sprite->masks.size();
    const std::vector<uint8_t>* mask = nullptr;
    if (maskCount > 0) {
        // Wraps the frame in both directions: with 4 masks, 5 becomes 1 and -1 becomes 3.
        int64_t f = spriteFrame % static_cast<int64_t>(maskCount);
        if (f < 0) f += static_cast<int64_t>(maskCount);
        mask = &sprite->masks[static_cast<size_t>(f)];
    }
    const int32_t left = static_cast<int32_t>(std::max(bounds_.minX, static_cast<float>(box[0])));
    const int32_t right = static_cast<int32_t>(std::min(bounds_.maxX, static_cast<float>(box[2])));
    const int32_t top = static_cast<int32_t>(std::max(bounds_.minY, static_cast<float>(box[1])));
    const int32_t bottom = static_cast<int32_t>(std::min(bounds_.maxY, static_cast<float>(box[3])));
    // The negated angle turns room offsets back into sprite space. At 90 degrees sn = -1 and cs =
    // 0, so a pixel 10 above the origin maps to 10 right of it in the sprite at scale 1.
    const double a = -static_cast<double>(sAngle) * 3.14159265358979323846 / 180.0;
    const double sn = std::sin(a), cs = std::cos(a);
    const int64_t w = sprite->width, h = sprite->height;
    for (int32_t j = top; j <= bottom; ++j) {
        for (int32_t i = left; i <= right; ++i) {
            const double dx = i - sx, dy = j - sy;
            const int64_t mx = static_cast<int64_t>(sprite->xOrigin + (sn * dy + cs * dx) / sxScale);
            const int64_t my = static_cast<int64_t>(sprite->yOrigin + (dy * cs - dx * sn) / syScale);
            if (mx < 0 || my < 0 || mx >= w || my >= h) continue;
            // A sprite without masks counts as solid over its whole rectangle.
            if (mask) {
                // Rows of one byte per pixel: at width 16, column 3 of row 2 is entry 35. Entries
                // past the end count as empty.
                const size_t at = static_cast<size_t>(my * w + mx);
                if (at >= mask->size() || !(*mask)[at]) continue;
            }
            if (bounds_.ContainsPoint(static_cast<float>(i), static_cast<float>(j))) return true;
        }
    }
    return false;
}

CSkeletonInstance* GetSkeletonAnimation(CInstance* inst)
{
    if (!inst) return nullptr;
    // An existing state is returned as it is, without checking that it fits the instance's present
    // sprite.
    if (inst->i_skeleton) return static_cast<CSkeletonInstance*>(inst->i_skeleton);
    const CSprite* s = SpriteData(inst->i_spriteindex);
    if (!s || s->kind != static_cast<int32_t>(SpriteKind::Skeletal) || !s->skeleton || !s->skeleton->IsLoaded()) {
        return nullptr;
    }
    // The instance owns the state from here on through a plain pointer, until the free hook
    // deletes it.
    auto* state = new CSkeletonInstance(s->skeleton->data);
    inst->i_skeleton = state;
    return state;
}

namespace {
// The instance's skeleton posed at its image index and transform, without
// running its events (collision code must not run scripts); null when its
// sprite is not skeletal or has no skeleton.
CSkeletonInstance* PosedForCollision(CInstance* inst)
{
    const CSprite* sprite = SpriteData(inst->i_spriteindex);
    if (!sprite || sprite->kind != static_cast<int32_t>(SpriteKind::Skeletal)) return nullptr;
    // With another sprite set as mask, that sprite decides collisions and the skeleton is left
    // out.
    if (inst->i_maskindex >= 0 && inst->i_maskindex != inst->i_spriteindex) return nullptr;
    CSkeletonInstance* s = GetSkeletonAnimation(inst);
    if (!s || !s->HasSkeleton()) return nullptr;
    const float n = static_cast<float>(s->GetFrameCount(sprite, 0));
    float frame = inst->i_imageindex;
    // Update expects a frame inside the animation, while the image index may lie beyond it or be
    // negative.
    if (n > 0) frame = FloatWrap(FloatWrap(frame, n) + n, n);
    s->Update(sprite, frame, inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle);
    // Without bounding polygons there is nothing to hit, so the instance is treated as if it had
    // no skeleton.
    return s->Bounds().polygons.empty() ? nullptr : s;
}

int32_t InstanceFrameCount(CInstance* inst)
{
    CSkeletonInstance* s = GetSkeletonAnimation(inst);
    return s ? s->GetFrameCount(SpriteData(inst->i_spriteindex), 0) : 0;
}

// Fills left, top, right and bottom rounded to whole pixels, so 10.6 becomes 11. On false the box
// is left untouched.
bool InstanceBox(CInstance* inst, int32_t box[4])
{
    const CSkeletonInstance* s = PosedForCollision(inst);
    if (!s) return false;
    const skel::Bounds& b = s->Bounds();
    box[0] = static_cast<int32_t>(std::trunc(b.minX + 0.5f));
    box[1] = static_cast<int32_t>(std::trunc(b.minY + 0.5f));
    box[2] = static_cast<int32_t>(std::trunc(b.maxX + 0.5f));
    box[3] = static_cast<int32_t>(std::trunc(b.maxY + 0.5f));
    return true;
}

// Returns 1 for a hit, 0 for a miss and -1 when the instance has no skeleton to test, so the
// caller can tell a miss from an undecided case.
int32_t InstanceCollide(CInstance* inst, int32_t kind, float x1, float y1, float x2, float y2)
{
    CSkeletonInstance* s = PosedForCollision(inst);
    if (!s) return -1;
    // Passing back the frame and transform just posed makes the Update inside each test return
    // early, so the pose made with the sprite's own speed is kept.
    const float f = s->Frame(), x = inst->i_x, y = inst->i_y;
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley, a = inst->i_imageangle;
    switch (kind) {
    case 0: return s->CollidePoint(f, x, y, xs, ys, a, x1, y1) ? 1 : 0;
    case 1: return s->CollideLine(f, x, y, xs, ys, a, x1, y1, x2, y2) ? 1 : 0;
    case 2: return s->CollideRectangle(f, x, y, xs, ys, a, x1, y1, x2, y2) ? 1 : 0;
    default: return s->CollideEllipse(f, x, y, xs, ys, a, x1, y1, x2, y2) ? 1 : 0;
    }
}

// A skeletal instance against an instance with a bitmap mask.
int32_t SkeletonAgainstMask(const CSkeletonInstance& s, CInstance* other)
{
    // The mask sprite comes before the drawn sprite when one is set.
    CSprite* sprite = SpriteData(other->i_maskindex >= 0 ? other->i_maskindex : other->i_spriteindex);
    if (!sprite || sprite->kind != static_cast<int32_t>(SpriteKind::Bitmap)) return -1;
    // Rounds the image index down, so 2.9 uses mask 2 and -0.5 becomes -1, which CollideSpriteMask
    // wraps to the last mask. The instance's i_bbox limits the scan and must be up to date.
    return s.CollideSpriteMask(sprite, other->i_bbox, static_cast<int32_t>(std::floor(other->i_imageindex)), other->i_x,
                               other->i_y, other->i_imagescalex, other->i_imagescaley, other->i_imageangle)
               ? 1
               : 0;
}

int32_t InstanceCollideInstance(CInstance* a, CInstance* b)
{
    const CSkeletonInstance* sa = PosedForCollision(a);
    const CSkeletonInstance* sb = PosedForCollision(b);
    // Both ways: a polygon wholly inside the other crosses none of its edges.
    if (sa && sb) return sa->CollideSkeleton(*sb) || sb->CollideSkeleton(*sa) ? 1 : 0;
    // With one skeleton, the other instance is tested by its bitmap mask whichever side it is on;
    // with none, -1 leaves the pair undecided.
    if (sa) return SkeletonAgainstMask(*sa, b);
    if (sb) return SkeletonAgainstMask(*sb, a);
    return -1;
}
} // namespace

void Skeleton_InstallHooks()
{
    // Requires a state on the source, which is dereferenced unchecked. The target gets a deep copy
    // of its own, so the two instances can be freed independently.
    g_InstanceSkeletonHooks.copy = [](CInstance* to, const CInstance* from) {
        auto* state = new CSkeletonInstance(nullptr);
        state->CopyFrom(*static_cast<const CSkeletonInstance*>(from->i_skeleton));
        to->i_skeleton = state;
    };
    g_InstanceSkeletonHooks.frameCount = InstanceFrameCount;
    g_InstanceSkeletonHooks.box = InstanceBox;
    g_InstanceSkeletonHooks.collide = InstanceCollide;
    g_InstanceSkeletonHooks.collideInstance = InstanceCollideInstance;
    g_InstanceSkeletonHooks.free = [](CInstance* inst) {
        delete static_cast<CSkeletonInstance*>(inst->i_skeleton);
        // Clearing the pointer is what lets UpdateFor and the draw functions notice that an event
        // freed the state they were using.
        inst->i_skeleton = nullptr;
    };
    // The collision tree files a moved skeletal instance by the same box.
    g_SkeletonBoundsHooks.boundingBox = InstanceBox;
}
