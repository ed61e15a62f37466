// Drawing the physics particles with a sprite frame: one textured quad of two
// triangles per particle, written straight into the vertex batch, either at
// the frame's own size in each particle's colour or scaled, turned and tinted.
#include <algorithm>
#include <cmath>

#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Physics/Physics_World.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

// AllocVerts is given this as the layout, and the memory it returns is written as VertexPCT, so
// the two must change together.
constexpr int32_t kLayoutPCT = static_cast<int32_t>(sizeof(VertexPCT));

// A sprite frame ready to draw from.
struct ParticleFrame {
    DeviceTexture* texture = nullptr;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float offsetX = 0, offsetY = 0;  // the trimmed image's place in the frame
    float originX = 0, originY = 0;
    float width = 1, height = 1;     // the trimmed image's size; 0 counts as 1
};

// On false, out may already hold a texture without its coordinates, so callers must drop the frame
// and draw nothing.
bool ResolveFrame(int32_t spriteIndex, int32_t subimage, ParticleFrame* out)
{
    const CSprite* sprite = SpriteData(spriteIndex);
    if (!sprite || sprite->frameCount < 1) return false;
    // Any subimage wraps into range: with 4 frames, 5 gives 1, while -1 leaves a remainder of -1,
    // which the next line turns into 3.
    int32_t frame = subimage % sprite->frameCount;
    if (frame < 0) frame += sprite->frameCount;
    if (static_cast<size_t>(frame) >= sprite->frames.size()) return false;
    const TPageEntry* e = sprite->frames[static_cast<size_t>(frame)];
    if (!e || !TextureExists(e->texture)) return false;
    const TexturePage* page = GetTextureRecordIfValid(e->texture);
    out->texture = GetTextureApiObject(e->texture);
    if (!page || !out->texture) return false;
    out->u0 = e->sourceX * page->recipWidth;
    out->v0 = e->sourceY * page->recipHeight;
    out->u1 = (e->sourceX + e->sourceWidth) * page->recipWidth;
    out->v1 = (e->sourceY + e->sourceHeight) * page->recipHeight;
    out->offsetX = e->targetX;
    out->offsetY = e->targetY;
    out->originX = static_cast<float>(sprite->xOrigin);
    out->originY = static_cast<float>(sprite->yOrigin);
    out->width = e->targetWidth != 0 ? e->targetWidth : 1;
    out->height = e->targetHeight != 0 ? e->targetHeight : 1;
    return true;
}

// A particle without flags passes any mask, even 0; one with flags needs a bit in common, so flags
// 6 pass mask 4 but not mask 1. Category 0 lets every category through.
bool Selected(const PhysicsParticleSystem& p, int32_t i, uint32_t typeMask, int32_t category)
{
    const uint32_t f = p.flags[static_cast<size_t>(i)];
    if (f & kParticleZombie) return false;  // destroyed, gone at the next step
    return (f == 0 || (f & typeMask) != 0) && (category == 0 || p.category[static_cast<size_t>(i)] == category);
}

// Corners left-top, right-top, right-bottom, left-bottom; the quad's six
// vertices in the order LT, RT, RB, RB, LB, LT.
void PutQuad(VertexPCT* v, const ParticleFrame& f, const float xs[4], const float ys[4], uint32_t colour, float z)
{
    const float us[4] = {f.u0, f.u1, f.u1, f.u0}, vs[4] = {f.v0, f.v0, f.v1, f.v1};
    constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
        const int c = kOrder[k];
        v[k] = {us[c], vs[c], colour, xs[c], ys[c], z};
    }
}

// Walks the selected particles in runs that the batch can take at once;
// put(i, vertices) writes particle i's quad.
template <typename Put>
void DrawSelected(const PhysicsParticleSystem& p, uint32_t typeMask, int32_t category, DeviceTexture* texture, Put put)
{
    int32_t remaining = 0;
    // Counted first because each run asks the batch for exactly the vertices it will fill. The
    // walk below has no end test of its own and relies on this count, so put must not change flags
    // or categories.
    for (int32_t i = 0; i < p.Count(); ++i) remaining += Selected(p, i, typeMask, category) ? 1 : 0;
    // Rounded down to whole quads, so that none is split between two runs: room for 1000 vertices
    // gives 166 quads.
    const int32_t perRun = GetMaxBatchVertices() / 6;
    int32_t i = 0;
    while (remaining > 0) {
        const int32_t quads = std::min(remaining, perRun);
        auto* v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::TriangleList), texture, kLayoutPCT, quads * 6));
        if (!v) return;
        // The index i carries on from one run to the next and also steps past unselected
        // particles, while done counts only the quads written, which leaves no gaps in the
        // vertices.
        for (int32_t done = 0; done < quads; ++i) {
            if (!Selected(p, i, typeMask, category)) continue;
            put(i, v + 6 * done);
            ++done;
        }
        remaining -= quads;
    }
}

} // namespace

void Physics_DrawParticles(CPhysicsWorld* w, uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage)
{
    ParticleFrame f;
    if (!ResolveFrame(sprite, subimage, &f)) return;
    const PhysicsParticleSystem& p = w->particles;
    // Dividing by the world's scale turns physics positions into drawing coordinates: at a scale
    // of 0.1, x = 5 is drawn at 50.
    const float k = 1.0f / w->scale, z = GetDrawDepth();
    // Puts the sprite's origin, not the trimmed image's corner, on the particle: offset 2 and
    // origin 16 start the quad 14 to its left.
    const float dx = f.offsetX - f.originX, dy = f.offsetY - f.originY;
    DrawSelected(p, typeMask, category, f.texture, [&](int32_t i, VertexPCT* v) {
        const float left = p.pos[static_cast<size_t>(i)].x * k + dx, top = p.pos[static_cast<size_t>(i)].y * k + dy;
        const float xs[4] = {left, left + f.width, left + f.width, left};
        const float ys[4] = {top, top, top + f.height, top + f.height};
        PutQuad(v, f, xs, ys, p.colour[static_cast<size_t>(i)], z);
    });
}

void Physics_DrawParticlesExt(CPhysicsWorld* w, uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage,
                              float xScale, float yScale, float angle, int32_t colour, float alpha)
{
    ParticleFrame f;
    if (!ResolveFrame(sprite, subimage, &f)) return;
    const PhysicsParticleSystem& p = w->particles;
    const float k = 1.0f / w->scale, z = GetDrawDepth();
    // NaN is caught first because clamp would let it through, and converting it to an integer is
    // undefined. The fraction is cut off later: 0.5 gives 127.5, stored as 127.
    const float a = std::clamp(std::isnan(alpha) ? 0.0f : alpha * 255, 0.0f, 255.0f);
    const uint32_t c = (static_cast<uint32_t>(colour) & 0xFFFFFF) | (static_cast<uint32_t>(a) << 24);
    // The corners are relative to the particle and the same for all of them, so they are scaled
    // and turned once. With origin 16, offset 2, width 10 and scale 2, left is -28 and right is
    // -8. A negative scale mirrors the image about the origin.
    const float left = -(f.originX - f.offsetX) * xScale, top = -(f.originY - f.offsetY) * yScale;
    const float right = f.width * xScale + left, bottom = f.height * yScale + top;
    float cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    if (std::fabs(angle) >= 0.001f) {
        // Counter-clockwise on screen for a positive angle.
        const float cs = std::cos(angle), sn = std::sin(angle);
        for (int n = 0; n < 4; ++n) {
            // Kept aside because the next line still needs the old cx[n].
            const float x = cx[n] * cs + cy[n] * sn;
            cy[n] = -cx[n] * sn + cy[n] * cs;
            cx[n] = x;
        }
    }
    DrawSelected(p, typeMask, category, f.texture, [&](int32_t i, VertexPCT* v) {
        const float px = p.pos[static_cast<size_t>(i)].x * k, py = p.pos[static_cast<size_t>(i)].y * k;
        const float xs[4] = {px + cx[0], px + cx[1], px + cx[2], px + cx[3]};
        const float ys[4] = {py + cy[0], py + cy[1], py + cy[2], py + cy[3]};
        PutQuad(v, f, xs, ys, c, z);
    });
}
