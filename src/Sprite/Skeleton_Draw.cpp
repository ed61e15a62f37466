// Skeleton drawing (see Skeleton_Draw.h). Every attachment becomes a
// triangle list of 24-byte vertices on its page texture; a clipping
// attachment clips the slots up to its end slot against its polygon.
#include "Sprite/Skeleton_Draw.h"

#include <cmath>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Sprite/Skeleton_Instance.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"

namespace {
struct ClipVertex {
    float x, y, u, v;
};

// Sutherland-Hodgman against a convex polygon (either winding).
void ClipPolygon(std::vector<ClipVertex>& poly, const std::vector<float>& clip)
{
    const size_t n = clip.size() / 2;
    if (n < 3) return;
    float area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) area += clip[2 * j] * clip[2 * i + 1] - clip[2 * i] * clip[2 * j + 1];
    const float sign = area >= 0 ? 1.0f : -1.0f;
    std::vector<ClipVertex> out;
    for (size_t e = 0; e < n && !poly.empty(); ++e) {
        const float ax = clip[2 * e], ay = clip[2 * e + 1];
        const float bx = clip[2 * ((e + 1) % n)], by = clip[2 * ((e + 1) % n) + 1];
        auto side = [&](const ClipVertex& p) { return sign * ((bx - ax) * (p.y - ay) - (by - ay) * (p.x - ax)); };
        out.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const ClipVertex& p = poly[i];
            const ClipVertex& q = poly[(i + 1) % poly.size()];
            const float sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                const float t = sp / (sp - sq);
                out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.u + (q.u - p.u) * t,
                               p.v + (q.v - p.v) * t});
            }
        }
        poly.swap(out);
    }
}

uint8_t Byte(float v)
{
    const float c = std::trunc(v * 255.0f);
    return static_cast<uint8_t>(static_cast<int32_t>(c) & 0xFF);
}
} // namespace

void DrawSkeleton(const skel::Skeleton& sk, uint32_t colour, float alpha)
{
    const float dr = static_cast<float>(colour & 0xFF) / 255.0f;
    const float dg = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    const float db = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    const float z = GetDrawDepth();
    std::vector<float> world;
    std::vector<float> clip;
    int32_t clipEnd = -1;
    std::vector<ClipVertex> poly;
    for (int32_t slotIndex : sk.drawOrder) {
        const skel::Slot& slot = sk.slots[static_cast<size_t>(slotIndex)];
        const skel::Attachment* a = slot.attachment;
        if (a && a->kind == skel::AttachmentKind::Clipping) {
            clip.resize(static_cast<size_t>(a->worldVerticesLength));
            sk.VertexWorldVertices(*a, slotIndex, clip.data());
            clipEnd = a->endSlot;
            continue;
        }
        if (a && (a->kind == skel::AttachmentKind::Region || a->kind == skel::AttachmentKind::Mesh) &&
            TextureExists(a->texture)) {
            const float* uvs;
            const uint16_t* indices;
            size_t indexCount;
            static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
            if (a->kind == skel::AttachmentKind::Region) {
                world.resize(8);
                sk.RegionWorldVertices(*a, slotIndex, world.data());
                uvs = a->uvs4;
                indices = kQuad;
                indexCount = 6;
            } else {
                world.resize(static_cast<size_t>(a->worldVerticesLength));
                sk.VertexWorldVertices(*a, slotIndex, world.data());
                uvs = a->uvs.data();
                indices = a->triangles.data();
                indexCount = a->triangles.size();
            }
            const skel::Colour& sc = slot.colour;
            const skel::Colour& ac = a->colour;
            const skel::Colour& kc = sk.colour;
            const uint32_t word = static_cast<uint32_t>(Byte(ac.a * sc.a * kc.a * alpha)) << 24 |
                                  static_cast<uint32_t>(Byte(ac.b * sc.b * kc.b * db)) << 16 |
                                  static_cast<uint32_t>(Byte(ac.g * sc.g * kc.g * dg)) << 8 |
                                  Byte(ac.r * sc.r * kc.r * dr);
            const float su = GetTextureUVWidth(a->texture), sv = GetTextureUVHeight(a->texture);
            std::vector<ClipVertex> tris;
            for (size_t i = 0; i + 2 < indexCount; i += 3) {
                poly.clear();
                for (size_t k = 0; k < 3; ++k) {
                    const size_t v = indices[i + k];
                    poly.push_back({world[2 * v], world[2 * v + 1], uvs[2 * v] * su, uvs[2 * v + 1] * sv});
                }
                if (!clip.empty()) ClipPolygon(poly, clip);
                for (size_t k = 1; k + 1 < poly.size(); ++k) {
                    tris.push_back(poly[0]);
                    tris.push_back(poly[k]);
                    tris.push_back(poly[k + 1]);
                }
            }
            if (!tris.empty()) {
                auto* v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::TriangleList),
                                                             GetTextureApiObject(a->texture), 24,
                                                             static_cast<int32_t>(tris.size())));
                if (v) {
                    for (size_t k = 0; k < tris.size(); ++k) v[k] = {tris[k].u, tris[k].v, word, tris[k].x, tris[k].y, z};
                }
            }
        }
        if (slotIndex == clipEnd) {
            clip.clear();
            clipEnd = -1;
        }
    }
}

void DrawSkeletonSprite(const CSprite* sprite, const std::string& animation, const std::string& skin,
                        uint32_t colour, CSkeletonInstance* state, float frame, float x, float y, float xScale,
                        float yScale, float angle, float alpha)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    CSkeletonInstance temporary(state ? nullptr : sprite->skeleton->data);
    CSkeletonInstance* s = state ? state : &temporary;
    if (!s->HasSkeleton()) return;
    if (!animation.empty() && animation != s->GetAnimationName(0)) s->SetAnimation(animation);
    if (!skin.empty() && skin != s->GetSkinName()) s->SetSkin(skin);
    s->Update(sprite, frame, x, y, xScale, yScale, angle);
    DrawSkeleton(*s->Skeleton(), colour, alpha);
}
