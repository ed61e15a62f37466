// Drawing a sequence element from its evaluation tree: graphic tracks show
// their key's sprite frame at the node's world matrix, sub-sequence tracks
// draw the nested sequence they play, instance tracks draw the instances they
// hold, and clip masks cut their subject with the stencil buffer. The world
// matrices were composed by the player; drawing only reads the tree.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Animation/Sequence_Player.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_View.h"
#include "Object/Instance.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Run/Run_Timing.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Matrix.h"

namespace {

struct DrawContext {
    const CLayerSequenceElement* element;
    const CSequenceInstance* instance;
    double fps;
};

void DrawNodes(const DrawContext& c, const CSequence* seq, const TrackEvalNode* n);

// ---------------------------------------------------------------- graphic tracks

// The frame a graphic key shows: an image-index override wins, then an
// image-speed override's frame (clamped), then the sprite's own frames
// track, else the time into the key at the sprite's speed, wrapped.
float GraphicFrame(const DrawContext& c, const CSequence& seq, const TrackEvalNode& n, const CSprite& sprite,
                   const Keyframe& kf, float head)
{
    const int32_t count = sprite.frameCount;
    if (count < 2) return 0;
    if (n.explicitFlags & 8) return n.imageindex;
    const CSequence* own = sprite.sequence;
    const float spriteSpeed = own ? own->playbackSpeed : sprite.playbackSpeed;
    const int32_t spriteSpeedType = own ? own->playbackSpeedType : sprite.playbackSpeedType;
    // Sequence frames to seconds, seconds to sprite frames.
    const double seqPerSecond = seq.playbackSpeedType == 0 ? seq.playbackSpeed : seq.playbackSpeed * c.fps;
    const double spritePerSecond = spriteSpeedType == 0 ? spriteSpeed : spriteSpeed * c.fps;
    const double rate = seqPerSecond > 0 ? spritePerSecond / seqPerSecond : 0;
    if ((n.explicitFlags & 4) && n.frameOffset >= 0) {
        return std::clamp(static_cast<float>(n.frameOffset * rate), 0.0f, static_cast<float>(count - 1));
    }
    const float frame = static_cast<float>((head - kf.frame) * rate);
    if (own && SpriteSequenceHasFrames(*own)) return SpriteSequenceImageIndex(*own, frame);
    float wrapped = std::fmod(frame, static_cast<float>(count));
    if (wrapped < 0) wrapped += static_cast<float>(count);
    return wrapped;
}

void DrawGraphic(const DrawContext& c, const CSequence& seq, const TrackEvalNode& n)
{
    if (n.value < 0) return;
    CSprite* sprite = SpriteData(n.value);
    CKeyFrameStore* store = GetTrackKeyframeStore(n.track);
    if (!sprite || !store) return;
    const float head = n.evaluatedHead;
    const int32_t k = store->FindKeyframeAtTime(head, nullptr, true, seq.length);
    if (k < 0) return;
    const float frame = GraphicFrame(c, seq, n, *sprite, *store->keyframes[static_cast<size_t>(k)], head);
    if (frame < 0) return;

    const CLayerSequenceElement* e = c.element;
    uint32_t colour = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const float element = static_cast<float>((e->blend >> (8 * ch)) & 0xFF);
        const float v = std::clamp(element * (n.colormultiply[ch] + n.coloradd[ch]), 0.0f, 255.0f);
        colour |= static_cast<uint32_t>(v) << (8 * ch);
    }
    const float alpha = std::clamp((n.colormultiply[3] + n.coloradd[3]) * e->alpha, 0.0f, 1.0f);
    // Width and height overrides scale the sprite under the world matrix.
    float drawX = 1, drawY = 1;
    if ((n.explicitFlags & 0x10) && sprite->width > 0) drawX = n.width / static_cast<float>(sprite->width);
    if ((n.explicitFlags & 0x20) && sprite->height > 0) drawY = n.height / static_cast<float>(sprite->height);

    const float* m = n.world;
    // A matrix without shear is a position, two scales and an angle, which
    // the sprite drawer batches; a sheared one (a rotation under an unequal
    // parent scale) is drawn through the world matrix. Nine-slice sprites
    // always take the scale into their size, so their borders keep their width.
    const float shear = m[0] * m[4] + m[1] * m[5];
    const float norm = std::fabs(m[0] * m[5] - m[1] * m[4]);
    if (std::fabs(shear) <= 1e-4f * std::max(norm, 1.0f) || sprite->ActiveNineSlice()) {
        const float angle = -std::atan2(m[1], m[0]) * 57.295776f;
        const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
        float sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
        if (m[0] * m[5] - m[1] * m[4] < 0) sy = -sy;
        sprite->Draw(colour, frame, m[12], m[13], sx * drawX, sy * drawY, angle, alpha);
        return;
    }
    float saved[16], world[16];
    std::memcpy(saved, GetWorldMatrix(), sizeof saved);
    MatrixMultiply(world, m, saved);
    SetWorldMatrix(world);
    sprite->Draw(colour, frame, 0, 0, drawX, drawY, 0, alpha);
    SetWorldMatrix(saved);
}

// ---------------------------------------------------------------- instance tracks

void DrawInstanceTrack(const DrawContext& c, const TrackEvalNode& n)
{
    CInstance* inst = n.value >= 0 ? InstanceHash_Find(n.value) : nullptr;
    // Only while this sequence holds it: a paused or finished sequence hands
    // its instances back to their layer.
    if (!inst || inst->i_sequence != c.instance || !(inst->i_flags & INSTANCE_IN_SEQUENCE)) return;
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const bool plain = std::memcmp(GetWorldMatrix(), kIdentity, sizeof kIdentity) == 0;
    float saved[16];
    if (!plain) {
        std::memcpy(saved, GetWorldMatrix(), sizeof saved);
        SetWorldMatrix(kIdentity);
    }
    DrawInstanceForSequence(inst);
    if (!plain) SetWorldMatrix(saved);
}

// ---------------------------------------------------------------- clip masks

// The outer states a clip mask changes, saved when the outermost one begins
// and restored when it ends; kNotSaved marks a state left as it was.
constexpr uint32_t kNotSaved = 0xCAFEBABEu;
enum : int32_t {
    kStencilRef = 30,
    kStencilEnable = 25,
    kStencilFunc = 29,
    kStencilPass = 28,
};
constexpr int32_t kClipStates[9] = {kStencilRef, kStencilEnable, kStencilFunc, kStencilPass, RS_ColourWriteEnable,
                                    RS_ZWriteEnable, RS_AlphaTestEnable, RS_AlphaTestRef, RS_AlphaTestFunc};
enum ClipSlot { kRef, kEnable, kFunc, kPass, kColour, kZWrite, kAlphaTest, kAlphaRef, kAlphaFunc };
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr uint32_t kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8;

struct StencilRecord {
    uint32_t v[9];
};
StencilRecord s_outer;
// The pass being drawn at each nesting level: an inner clip mask puts the
// enclosing pass's states back when it ends.
std::vector<StencilRecord> s_passes;
int32_t s_clipDepth = 0;

void ApplyStencil(const StencilRecord& r)
{
    for (int i = 0; i < 9; ++i) {
        if (r.v[i] != kNotSaved) SetRenderState(g_RenderStates, kClipStates[i], r.v[i]);
    }
}

void DrawPass(const DrawContext& c, const CSequence* seq, const TrackEvalNode& part, const StencilRecord& r)
{
    s_passes.push_back(r);
    ApplyStencil(r);
    DrawNodes(c, seq, part.activeTracks);
    s_passes.pop_back();
}

// Level L (1 outermost): the mask raises the stencil from L - 1 to L where
// its pixels are not transparent (everywhere on level 1), the subject draws
// where the stencil is L, and the mask drawn again lowers it back. The mask
// writes no colour and no depth; the subject writes what the outer states
// allow, so it shows only inside the mask.
void DrawClipMask(const DrawContext& c, const CSequence* seq, const TrackEvalNode& n)
{
    const TrackEvalNode* mask = nullptr;
    const TrackEvalNode* subject = nullptr;
    for (const TrackEvalNode* child = n.activeTracks; child; child = child->nextSibling) {
        const CSequenceBaseTrack* t = child->track;
        if (!t || t->HasTag(TagKind::Invisible)) continue;
        if (t->type == TrackType::ClipMaskMask && !mask) mask = child;
        if (t->type == TrackType::ClipMaskSubject && !subject) subject = child;
    }
    if (!mask || !subject) return;
    if (s_clipDepth == 0) {
        for (int i = 0; i < 9; ++i) s_outer.v[i] = GetRenderState(g_RenderStates, kClipStates[i]);
    }
    const auto L = static_cast<uint32_t>(++s_clipDepth);

    StencilRecord markPass{};
    markPass.v[kRef] = L - 1;
    markPass.v[kEnable] = 1;
    markPass.v[kFunc] = L == 1 ? kCmpLessEqual : kCmpEqual;
    markPass.v[kPass] = kOpIncrement;
    markPass.v[kColour] = 0;
    markPass.v[kZWrite] = 0;
    markPass.v[kAlphaTest] = 1;
    markPass.v[kAlphaRef] = 0;
    markPass.v[kAlphaFunc] = kCmpGreater;

    StencilRecord subjectPass{};
    subjectPass.v[kRef] = L;
    subjectPass.v[kEnable] = 1;
    subjectPass.v[kFunc] = kCmpEqual;
    subjectPass.v[kPass] = kOpKeep;
    for (int i = kColour; i <= kAlphaFunc; ++i) subjectPass.v[i] = s_outer.v[i];

    StencilRecord undoPass = markPass;
    undoPass.v[kRef] = L == 1 ? 0 : L;
    undoPass.v[kFunc] = L == 1 ? kCmpLessEqual : kCmpEqual;
    undoPass.v[kPass] = kOpDecrement;

    DrawPass(c, seq, *mask, markPass);
    DrawPass(c, seq, *subject, subjectPass);
    DrawPass(c, seq, *mask, undoPass);

    if (--s_clipDepth == 0) {
        ApplyStencil(s_outer);
    } else {
        ApplyStencil(s_passes.back());
    }
}

// ---------------------------------------------------------------- the walk

void DrawNodes(const DrawContext& c, const CSequence* seq, const TrackEvalNode* n)
{
    for (; n; n = n->nextSibling) {
        const CSequenceBaseTrack* t = n->track;
        if (!t || t->HasTag(TagKind::Disable) || t->HasTag(TagKind::Invisible)) continue;
        switch (t->type) {
        case TrackType::ClipMaskMask:
        case TrackType::ClipMaskSubject:
            // Their clip mask draws them.
            continue;
        case TrackType::Graphic:
            DrawGraphic(c, *seq, *n);
            break;
        case TrackType::Instance:
            DrawInstanceTrack(c, *n);
            break;
        case TrackType::ClipMask:
            DrawClipMask(c, seq, *n);
            break;
        case TrackType::Sequence: {
            // The nested sequence's nodes are the children while one of the
            // track's keys plays.
            const CSequence* sub = n->value >= 0 ? SequenceData(n->value) : nullptr;
            if (sub) DrawNodes(c, sub, n->activeTracks);
            continue;
        }
        default:
            break;
        }
        DrawNodes(c, seq, n->activeTracks);
    }
}

} // namespace

void DrawSequenceElement(const CLayerSequenceElement* e)
{
    const CSequenceInstance* s = SequenceInstanceData(e->instanceId);
    const CSequence* seq = s ? SequenceData(s->sequence) : nullptr;
    if (!seq || !s->activeTracks) return;
    const DrawContext c{e, s, Timing_GetFPS(&g_FrameTimer)};
    DrawNodes(c, seq, s->activeTracks);
}
