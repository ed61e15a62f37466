// Skeleton drawing (see Skeleton_Draw.h). Every attachment becomes a
// triangle list of 24-byte vertices on its page texture; a clipping
// attachment clips the slots up to its end slot against its polygon.
#include "Sprite/Skeleton_Draw.h"

#include <cmath>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Object/Instance.h"
#include "Sprite/Skeleton_Builtins.h"
#include "Sprite/Skeleton_Instance.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"

namespace {
// Turns posed skeletons into batched triangles, draws their bounds as lines and finds the slots
// under a point. The sprite-level functions first pose a state, either the one an instance owns or
// a temporary on the stack, then pass its skeleton to DrawSkeleton, which walks the draw order,
// computes world vertices, clips them and fills the vertex batch. Posing has to come first,
// because DrawSkeleton takes bones and slots as they stand. The tint-black cache in s_tint
// outlives a call, while the clip outline lives only within one.
struct ClipVertex {
    float x, y, u, v;
};

// Sutherland-Hodgman against a convex polygon (either winding); a
// non-convex clip is split into convex pieces first (skel::ConvexPieces).
void ClipPolygon(std::vector<ClipVertex>& poly, const std::vector<float>& clip)
{
    // The outline is a flat list of x, y pairs, so n counts points.
    const size_t n = clip.size() / 2;
    if (n < 3) {
        poly.clear();  // an outline that encloses nothing shows nothing
        return;
    }
    // Twice the signed area, whose sign tells the winding. The square (0,0), (1,0), (1,1), (0,1)
    // sums to 2; the same points in reverse give -2.
    float area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) area += clip[2 * j] * clip[2 * i + 1] - clip[2 * i] * clip[2 * j + 1];
    const float sign = area >= 0 ? 1.0f : -1.0f;
    std::vector<ClipVertex> out;
    // Each pass cuts what the previous edge left, so the result lies inside all edges at once. The
    // loop ends early when nothing is left.
    for (size_t e = 0; e < n && !poly.empty(); ++e) {
        const float ax = clip[2 * e], ay = clip[2 * e + 1];
        const float bx = clip[2 * ((e + 1) % n)], by = clip[2 * ((e + 1) % n) + 1];
        // Positive on the inner side for both windings, thanks to sign. For the edge (0,0) to
        // (1,0) of the square above, the point (0.5, 0.5) yields 0.5.
        auto side = [&](const ClipVertex& p) { return sign * ((bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax)); };
        out.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const ClipVertex& p = poly[i];
            const ClipVertex& q = poly[(i + 1) % poly.size()];
            const float sp = side(p), sq = side(q);
            // A point exactly on the edge counts as inside and is kept.
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                // The two ends lie on different sides here, so sp - sq cannot be zero. With sp = 3
                // and sq = -1 the crossing is at t = 0.75; u and v use the same t so the texture
                // stays in place on the cut triangle.
                const float t = sp / (sp - sq);
                out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.u + (q.u - p.u) * t,
                               p.v + (q.v - p.v) * t});
            }
        }
        poly.swap(out);
    }
}

// Source and destination factors of a slot's blend mode.
void SlotBlend(skel::BlendMode mode, uint32_t* src, uint32_t* dst)
{
    switch (mode) {
    case skel::BlendMode::Additive: *src = 5, *dst = 2; break;
    case skel::BlendMode::Multiply: *src = 9, *dst = 6; break;
    case skel::BlendMode::Screen: *src = 2, *dst = 4; break;
    default: *src = 5, *dst = 6; break;
    }
}

// The tint-black uniform of the current shader: looked up once per shader,
// sent only when its value changes.
struct TintBlack {
    const ShaderAsset* shader = nullptr;
    // -1 while the shader has no such uniform or none was looked up; SendTintBlack then does
    // nothing.
    int32_t uniform = -1;
    // Set on a shader change, when last still holds what another shader was sent and must not
    // suppress the first send.
    bool force = true;
    float last[4] = {};
} s_tint;

// DrawSkeleton calls this once before its slot loop, so SendTintBlack can rely on the cached
// shader being the current one.
void PrepareTintBlack()
{
    const ShaderAsset* current = CurrentShader();
    if (current == s_tint.shader) return;
    s_tint.shader = current;
    s_tint.force = true;
    // Cleared before the conditional lookup, so an index from the previous shader is not used with
    // the new one.
    s_tint.uniform = -1;
    if (current && current->program >= 0 && Graphics_DeviceReady()) {
        s_tint.uniform = Graphics_CurrentDevice()->GetUniformIndex(current->program, "qv_SpineTintBlackColour");
    }
}

void SendTintBlack(const skel::Slot& slot, bool hasDark, float dr, float dg, float db, float alpha)
{
    if (!s_tint.shader || s_tint.uniform == -1) return;
    // A slot without a dark colour still sends zeros; otherwise it would inherit the dark tint of
    // the slot drawn before it.
    const skel::Colour dark = hasDark ? slot.dark : skel::Colour{0, 0, 0, 0};
    const float v[4] = {dark.r * dr, dark.g * dg, dark.b * db, alpha};
    // Skipping an unchanged value also avoids the flush, which keeps neighbouring slots in one
    // batch.
    if (!s_tint.force && std::equal(v, v + 4, s_tint.last)) return;
    // Vertices already batched belong to the old value, so they have to go out before the uniform
    // changes.
    FlushBatch();
    std::copy(v, v + 4, s_tint.last);
    Graphics_CurrentDevice()->SetUniformFloats(s_tint.shader->program, s_tint.uniform, 4, v);
    s_tint.force = false;
}

// Truncates and keeps the low eight bits: 0.5 becomes 127.5 and then 127, while 1.5 becomes 382
// and wraps to 126 instead of saturating.
uint8_t Byte(float v)
{
    const float c = std::trunc(v * 255.0f);
    return static_cast<uint8_t>(static_cast<int32_t>(c) & 0xFF);
}
} // namespace

void DrawSkeleton(const skel::Skeleton& sk, uint32_t colour, float alpha)
{
    // Red sits in the low byte, then green, then blue: 0x0000FF gives dr = 1 and dg = db = 0. The
    // top byte is ignored, since alpha is an argument of its own.
    const float dr = static_cast<float>(colour & 0xFF) / 255.0f;
    const float dg = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    const float db = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    const float z = GetDrawDepth();
    const bool blendModes = SkeletonBlendModesEnabled();
    uint32_t saved[4] = {};
    constexpr int32_t kBlendStates[4] = {RS_SrcBlend, RS_DestBlend, RS_SrcBlendAlpha, RS_DestBlendAlpha};
    // With slot blend modes off, the blend states are neither read nor changed and the caller's
    // blending applies to all slots.
    if (blendModes) {
        for (int k = 0; k < 4; ++k) saved[k] = GetRenderState(g_RenderStates, kBlendStates[k]);
    }
    PrepareTintBlack();
    std::vector<float> world;
    std::vector<float> clip;
    std::vector<std::vector<float>> pieces;
    // -1 equals no slot index, so the end-slot test at the bottom of the loop stays quiet while no
    // clip is active.
    int32_t clipEnd = -1;
    std::vector<ClipVertex> poly, triangle;
    for (int32_t slotIndex : sk.drawOrder) {
        const skel::Slot& slot = sk.slots[static_cast<size_t>(slotIndex)];
        const skel::Attachment* a = slot.attachment;
        // A clipping attachment draws nothing itself. It replaces any clip still active, so two
        // outlines are not intersected, and the continue skips the end-slot test for this slot.
        if (a && a->kind == skel::AttachmentKind::Clipping) {
            clip.resize(static_cast<size_t>(a->worldVerticesLength));
            sk.VertexWorldVertices(*a, slotIndex, clip.data());
            pieces = skel::ConvexPieces(clip.data(), clip.size());
            // An outline of fewer than three points clips everything away.
            if (pieces.empty()) pieces.push_back({});
            clipEnd = a->endSlot;
            continue;
        }
        // A slot that fails this test still reaches the end-slot check below, so an empty or
        // untextured end slot closes the clip too.
        if (a && (a->kind == skel::AttachmentKind::Region || a->kind == skel::AttachmentKind::Mesh) &&
            TextureExists(a->texture)) {
            const skel::SlotData& sd = sk.Data().slots[static_cast<size_t>(slotIndex)];
            if (blendModes) {
                uint32_t src, dst;
                SlotBlend(sd.blend, &src, &dst);
                SetRenderState(g_RenderStates, RS_SrcBlend, src);
                SetRenderState(g_RenderStates, RS_SrcBlendAlpha, src);
                SetRenderState(g_RenderStates, RS_DestBlend, dst);
                SetRenderState(g_RenderStates, RS_DestBlendAlpha, dst);
            }
            // Comes before AllocVerts because it may flush the batch; this slot's vertices must be
            // added after its tint is set.
            SendTintBlack(slot, sd.hasDark, dr, dg, db, alpha);
            const float* uvs;
            const uint16_t* indices;
            size_t indexCount;
            // The four region corners as two triangles sharing the diagonal from corner 0 to
            // corner 2.
            static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
            if (a->kind == skel::AttachmentKind::Region) {
                world.resize(8);
                sk.RegionWorldVertices(*a, slotIndex, world.data());
                uvs = a->uvs4;
                indices = kQuad;
                indexCount = 6;
            } else {
                // worldVerticesLength counts floats, two for each vertex.
                world.resize(static_cast<size_t>(a->worldVerticesLength));
                sk.VertexWorldVertices(*a, slotIndex, world.data());
                uvs = a->uvs.data();
                indices = a->triangles.data();
                indexCount = a->triangles.size();
            }
            const skel::Colour& sc = slot.colour;
            const skel::Colour& ac = a->colour;
            const skel::Colour& kc = sk.colour;
            // Attachment, slot, skeleton and draw colours multiply per channel, packed with alpha
            // on top, then blue, green and red. All channels at 1 with alpha 0.5 give 0x7FFFFFFF.
            const uint32_t word = static_cast<uint32_t>(Byte(ac.a * sc.a * kc.a * alpha)) << 24 |
                                  static_cast<uint32_t>(Byte(ac.b * sc.b * kc.b * db)) << 16 |
                                  static_cast<uint32_t>(Byte(ac.g * sc.g * kc.g * dg)) << 8 |
                                  Byte(ac.r * sc.r * kc.r * dr);
            const float su = GetTextureUVWidth(a->texture), sv = GetTextureUVHeight(a->texture);
            // Gathers the whole attachment first, because the vertex count to allocate is known
            // only after clipping.
            std::vector<ClipVertex> tris;
            for (size_t i = 0; i + 2 < indexCount; i += 3) {
                triangle.clear();
                for (size_t k = 0; k < 3; ++k) {
                    const size_t v = indices[i + k];
                    triangle.push_back({world[2 * v], world[2 * v + 1], uvs[2 * v] * su, uvs[2 * v + 1] * sv});
                }
                // Without a clip the triangle passes through once. With one, it is cut against
                // each convex piece separately and the visible part is the sum of the results.
                const size_t passes = clip.empty() ? 1 : pieces.size();
                for (size_t piece = 0; piece < passes; ++piece) {
                    poly = triangle;
                    if (!clip.empty()) ClipPolygon(poly, pieces[piece]);
                    // Fans the convex result out from its first vertex: five vertices make three
                    // triangles, and fewer than three make none.
                    for (size_t k = 1; k + 1 < poly.size(); ++k) {
                        tris.push_back(poly[0]);
                        tris.push_back(poly[k]);
                        tris.push_back(poly[k + 1]);
                    }
                }
            }
            if (!tris.empty()) {
                auto* v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::TriangleList),
                                                             GetTextureApiObject(a->texture), 24,
                                                             static_cast<int32_t>(tris.size())));
                // Without vertex memory the attachment is skipped and the loop goes on, so clip
                // handling and state restoring still happen.
                if (v) {
                    for (size_t k = 0; k < tris.size(); ++k) v[k] = {tris[k].u, tris[k].v, word, tris[k].x, tris[k].y, z};
                }
            }
        }
        // Tested after drawing, so the end slot itself is still clipped.
        if (slotIndex == clipEnd) {
            clip.clear();
            pieces.clear();
            clipEnd = -1;
        }
    }
    if (blendModes) {
        for (int k = 0; k < 4; ++k) SetRenderState(g_RenderStates, kBlendStates[k], saved[k]);
    }
}

void DrawSkeletonSprite(const CSprite* sprite, const std::string& animation, const std::string& skin,
                        uint32_t colour, CSkeletonInstance* state, float frame, float x, float y, float xScale,
                        float yScale, float angle, float alpha)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    // With a state given, the temporary is built from null data and holds no skeleton.
    CSkeletonInstance temporary(state ? nullptr : sprite->skeleton->data);
    CSkeletonInstance* s = state ? state : &temporary;
    if (!s->HasSkeleton()) return;
    // Setting the same animation again could restart it at frame 0, and setting the same skin
    // would put the slots back to their setup pose, so both are touched only when the name
    // differs.
    if (!animation.empty() && animation != s->GetAnimationName(0)) s->SetAnimation(animation);
    if (!skin.empty() && skin != s->GetSkinName()) s->SetSkin(skin);
    // Uses Update and not UpdateFor, so no instance events run from this draw.
    s->Update(sprite, frame, x, y, xScale, yScale, angle);
    DrawSkeleton(*s->Skeleton(), colour, alpha);
}

void DrawSkeletonBounds(const skel::Bounds& b, uint32_t colour)
{
    if (b.polygons.empty()) return;
    // A user shader gets the textured layout it is written for: lines on the
    // white texture at the current depth.
    const bool shaded = CurrentShader() != nullptr;
    // The shaded lines take their alpha from the top byte of the current draw colour.
    const uint32_t word = ColourWithAlpha(colour, GetDrawColour() >> 24);
    const float z = GetDrawDepth();
    auto line = [&](float x1, float y1, float x2, float y2) {
        if (!shaded) {
            DrawLineColour(colour, colour, x1, y1, x2, y2);
            return;
        }
        DeviceTexture* white = WhiteTexture();
        if (!white) return;
        auto* v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::LineList), white, 24, 2));
        if (!v) return;
        v[0] = {0, 0, word, x1, y1, z};
        v[1] = {0, 0, word, x2, y2, z};
    };
    line(b.minX, b.minY, b.minX, b.maxY);
    line(b.minX, b.maxY, b.maxX, b.maxY);
    line(b.maxX, b.maxY, b.maxX, b.minY);
    line(b.maxX, b.minY, b.minX, b.minY);
    for (const skel::Bounds::Polygon& p : b.polygons) {
        const size_t n = p.points.size() / 2;
        // A single point has no edge to draw.
        if (n < 2) continue;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            line(p.points[2 * i], p.points[2 * i + 1], p.points[2 * j], p.points[2 * j + 1]);
        }
    }
}

void DrawSkeletonForInstance(const CSprite* sprite, CInstance* inst, uint32_t colour, float frame, float x, float y,
                             float xScale, float yScale, float angle, float alpha)
{
    CSkeletonInstance* state = inst ? GetSkeletonAnimation(inst) : nullptr;
    if (!state || !state->HasSkeleton()) {
        // The empty names leave the temporary on the animation and skin its constructor chose.
        DrawSkeletonSprite(sprite, "", "", colour, nullptr, frame, x, y, xScale, yScale, angle, alpha);
        return;
    }
    state->UpdateFor(inst, sprite, frame, x, y, xScale, yScale, angle);
    // The instance's events may have changed its sprite, freeing the state.
    if (inst->i_skeleton != state || !state->HasSkeleton()) return;
    DrawSkeleton(*state->Skeleton(), colour, alpha);
    // The overlay uses the current draw colour, not the colour the skeleton was tinted with.
    if (state->drawCollision) DrawSkeletonBounds(state->Bounds(), GetDrawColour());
}

void DrawSkeletonTime(const CSprite* sprite, const std::string& animation, const std::string& skin, uint32_t colour,
                      float time, float x, float y, float xScale, float yScale, float angle, float alpha)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    CSkeletonInstance s(sprite->skeleton->data);
    if (!s.HasSkeleton()) return;
    if (!animation.empty()) s.SetAnimation(animation);
    // Called even with an empty name, which selects the data's default skin.
    s.SetSkin(skin);
    const skel::TrackEntry* t = s.Track(0);
    // The null sprite means the game rate, and Update below also gets null, so frames are
    // converted back to seconds at the same rate.
    const float rate = SkeletonFrameRate(nullptr);
    const float d = t && t->animation ? t->animation->duration : 0;
    const float n = rate * d;
    // Rounds to the nearest whole frame: 0.5 s of a 2 s animation at 30 per second is 0.25 * 60 =
    // 15. A zero duration would divide by zero and shows frame 0.
    const float frame = d > 0 ? std::floor(time / d * n + 0.5f) : 0;
    s.Update(nullptr, frame, x, y, xScale, yScale, angle);
    DrawSkeleton(*s.Skeleton(), colour, alpha);
}

void DrawSkeletonInstance(const CSkeletonInstance& source, const std::string& animation, const std::string& skin,
                          float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                          float alpha)
{
    CSkeletonInstance copy(nullptr);
    copy.CopyFrom(source);
    skel::Skeleton* sk = copy.Skeleton();
    const skel::Skeleton* from = source.Skeleton();
    if (!sk || !from) return;
    copy.SetAnimation(animation);
    // This resets the copy's slots to their setup pose, and Update may then pose them, so the loop
    // below has to run last.
    copy.SetSkin(skin);
    copy.Update(nullptr, frame, x, y, xScale, yScale, angle);
    // What the source shows by hand survives the copy's setup pose.
    for (size_t i = 0; i < from->slots.size() && i < sk->slots.size(); ++i) {
        const skel::Attachment* a = from->slots[i].attachment;
        if (!a) {
            sk->slots[i].attachment = nullptr;
        } else if (a->custom) {
            // The slot must point at the copy's own attachment, matched by name, rather than at
            // one owned by the source.
            for (const auto& c : copy.CustomAttachments()) {
                if (c->name == a->name) sk->slots[i].attachment = c.get();
            }
        }
    }
    DrawSkeleton(*sk, colour, alpha);
}

void DrawSkeletonCollision(const CSprite* sprite, const std::string& animation, uint32_t colour, float frame, float x,
                           float y, float xScale, float yScale, float angle)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    CSkeletonInstance s(sprite->skeleton->data);
    if (!s.HasSkeleton()) return;
    if (!animation.empty()) s.SetAnimation(animation);
    s.Update(sprite, frame, x, y, xScale, yScale, angle);
    DrawSkeletonBounds(s.Bounds(), colour);
}

namespace {
// Strictly on one side of every edge of the convex polygon pts (either
// winding, so mirrored skeletons hit as well).
bool InsideConvex(const float* pts, size_t n, float px, float py)
{
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        // Cross product of the edge with the vector to the point; its sign names the side. Zero
        // means the point is on the edge's line, which counts as outside.
        const float c = (pts[2 * j + 1] - pts[2 * i + 1]) * (px - pts[2 * i]) - (pts[2 * j] - pts[2 * i]) * (py - pts[2 * i + 1]);
        const int s = c < 0 ? -1 : c > 0 ? 1 : 0;
        if (s == 0 || (sign != 0 && s != sign)) return false;
        sign = s;
    }
    return true;
}
} // namespace

std::vector<std::string> FindSlotsAtPoint(const CSprite* sprite, CInstance* inst, float frame, float x, float y,
                                          float xScale, float yScale, float angle, float px, float py)
{
    std::vector<std::string> hits;
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return hits;
    // Stays empty unless no instance state is found, so a skeleton is built only when needed.
    CSkeletonInstance temporary(nullptr);
    CSkeletonInstance* s = inst ? GetSkeletonAnimation(inst) : nullptr;
    if (s) {
        s->UpdateFor(inst, sprite, frame, x, y, xScale, yScale, angle);
        // The events may have freed s, so the instance's pointer is compared before s is used
        // again.
        if (inst->i_skeleton != s) return hits;
    } else {
        temporary = CSkeletonInstance(sprite->skeleton->data);
        s = &temporary;
        s->Update(sprite, frame, x, y, xScale, yScale, angle);
    }
    const skel::Skeleton* sk = s->Skeleton();
    if (!sk) return hits;
    std::vector<float> world;
    for (int32_t slotIndex : sk->drawOrder) {
        const skel::Attachment* a = sk->slots[static_cast<size_t>(slotIndex)].attachment;
        if (!a) continue;
        bool hit = false;
        if (a->kind == skel::AttachmentKind::Region) {
            world.resize(8);
            sk->RegionWorldVertices(*a, slotIndex, world.data());
            hit = InsideConvex(world.data(), 4, px, py);
        } else if (a->kind == skel::AttachmentKind::Mesh) {
            world.resize(static_cast<size_t>(a->worldVerticesLength));
            sk->VertexWorldVertices(*a, slotIndex, world.data());
            // A mesh outline need not be convex, so its triangles are tested one by one until one
            // holds the point.
            for (size_t t = 0; !hit && t + 2 < a->triangles.size(); t += 3) {
                float tri[6];
                bool ok = true;
                for (size_t k = 0; k < 3; ++k) {
                    const size_t v = a->triangles[t + k];
                    // An index past the world vertices rejects the triangle instead of reading
                    // outside the buffer.
                    if (2 * v + 1 >= world.size()) ok = false;
                    else tri[2 * k] = world[2 * v], tri[2 * k + 1] = world[2 * v + 1];
                }
                hit = ok && InsideConvex(tri, 3, px, py);
            }
        } else if (a->kind == skel::AttachmentKind::BoundingBox && a->worldVerticesLength >= 4) {
            world.resize(static_cast<size_t>(a->worldVerticesLength));
            sk->VertexWorldVertices(*a, slotIndex, world.data());
            hit = world.size() >= 6 && skel::PolygonContains(world.data(), world.size(), px, py);
        }
        // The draw order runs from back to front, so inserting at the start lists the topmost slot
        // first.
        if (hit) hits.insert(hits.begin(), sk->Data().slots[static_cast<size_t>(slotIndex)].name);
    }
    return hits;
}

void DrawSkeletalSprite(const CSprite* sprite, CInstance* inst, uint32_t colour, float frame, float x, float y,
                        float xScale, float yScale, float angle, float alpha)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    // The owner is read back from the global once the scope is set; UpdateFor sends fired
    // animation events to that same global.
    CurrentSkeletonScope scope(inst ? inst : g_CurrentSkeletonInstance);
    CInstance* owner = g_CurrentSkeletonInstance;
    // Only the owner's own sprite poses its state: another sprite's data
    // would not fit it.
    CSkeletonInstance* s = owner && owner->i_spriteindex == sprite->index ? GetSkeletonAnimation(owner) : nullptr;
    float n = 0;
    if (s && s->HasSkeleton()) {
        n = static_cast<float>(s->GetFrameCount(sprite, 0));
    } else if (!sprite->skeleton->data->animations.empty()) {
        n = SkeletonFrameRate(sprite) * sprite->skeleton->data->animations[0].duration;
    }
    // Taking the remainder twice brings negative frames into range: with n = 30, -1 becomes 29 and
    // 31 becomes 1. n = 0 has no frames to wrap into and leaves the frame alone.
    if (n > 0) frame = std::fmod(std::fmod(frame, n) + n, n);
    DrawSkeletonForInstance(sprite, s ? owner : nullptr, colour, frame, x, y, xScale, yScale, angle, alpha);
}
