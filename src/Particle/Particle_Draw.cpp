// Particle drawing. Built-in shapes go six vertices a particle into the
// batch, reserved in runs so that a system of one shape and blend mode costs
// a few batch calls, not one per particle; the blend mode switches only
// between particles whose types differ in it.
#include "Particle/Particle_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_EntryDraw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Particle/Particle_System.h"
#include "Run/Run_BuiltinImages.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

// Turns the particles of a system into draw calls. A pass walks the particle list in either
// direction, looks the type up when it changes, and sends a particle one of three ways: a sprite
// frame, an embedded image that replaces the shape, or a textured quad written into the vertex
// batch. Quads share a reservation, which has to be handed back before other drawing or a blend
// change. A pass that finds the shape textures missing makes them first. The depth functions let a
// caller visit the automatically drawn systems from the largest depth downwards.
constexpr int32_t kShapeSize = 64;
constexpr int32_t kRawHeader = 16;
// Built-in image 16: the further particle texture the room draw keeps.
constexpr int32_t kExtraImage = 16;
constexpr float kDegToRad = 0.017453292f;
constexpr int32_t kBlendNormal = 0, kBlendAdd = 1;
// Particles whose vertices are reserved at once.
constexpr int32_t kRun = 512;

int32_t s_shapeTextures[kParticleShapes];
int32_t s_extraTexture = -1;
int32_t s_whiteTexture = -1;
bool s_texturesMade = false;
// Null means the package does not replace that shape, and drawing falls back to the texture in
// s_shapeTextures.
const TPageEntry* s_shapeEntries[kParticleShapes] = {};

// The position in this table is the shape number a type stores, so the order must match the
// built-in images: shape 0 is image 1, shape 13 is image 14.
const char* const kShapeNames[kParticleShapes] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

int32_t TextureFromBuiltin(int32_t image)
{
    const uint8_t* data = nullptr;
    int32_t size = 0;
    if (!BuiltinImages_Get(image, &data, &size) || size <= 0) return -1;
    constexpr int32_t kPixels = kShapeSize * kShapeSize * 4;
    // The size test comes first so that the tag is compared only when 16 + 64 * 64 * 4 = 16400
    // bytes are there. Anything else is handed to the decoder as an encoded image.
    if (size >= kRawHeader + kPixels && memcmp(data, "RAW ", 4) == 0) {
        return CreateTextureFromData(kShapeSize, kShapeSize, data + kRawHeader, kPixels);
    }
    return CreateTextureFromEncoded(data, static_cast<uint64_t>(size));
}

// Saturating truncation: a position from a script may be huge or not a number.
int32_t TruncPosition(float v)
{
    // Written as a negated comparison so that NaN lands here too and becomes 0; casting NaN or an
    // out-of-range float to an integer is undefined.
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    // As a float this constant rounds up to 2147483648, so the largest value that reaches the cast
    // is 2147483520.
    if (v >= 2147483647.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Triangle wave of the orientation and size wiggles: -1..1 over 16 steps.
float Wiggle(int64_t phase)
{
    // The second modulo brings negative phases into 0..15. Phase 0 gives -1, 4 gives 0, 8 gives 1
    // and 12 gives 0 again; phase -1 counts as 15 and gives -0.75.
    const float k = static_cast<float>(((phase % 16) + 16) % 16) * 0.25f;
    return (k > 2 ? 4 - k : k) - 1;
}

// Vertices reserved ahead for a run of shape particles; what a run does not
// use is given back before anything else touches the batch.
class QuadWriter {
public:
    // Returns room for six vertices, or null when the batch gives none; m_left is then 0, so the
    // next call tries again. With 1300 particles of one texture the reservations are 512, 512 and
    // 276 quads.
    VertexPCT* Next(DeviceTexture* texture, int32_t remaining)
    {
        if (texture != m_texture || m_left == 0) {
            Release();
            const int32_t n = std::clamp(remaining, 1, kRun);
            m_v = static_cast<VertexPCT*>(AllocVerts(static_cast<int32_t>(Primitive::TriangleList), texture, 24, n * 6));
            if (!m_v) return nullptr;
            m_texture = texture;
            m_left = n;
        }
        VertexPCT* v = m_v;
        m_v += 6;
        --m_left;
        return v;
    }
    void Release()
    {
        // Six vertices go back for each quad not handed out. A run cut short after 10 of 512 quads
        // returns 502 * 6 = 3012.
        if (m_left > 0) ReleaseUnusedVerts(m_left * 6);
        m_left = 0;
        m_texture = nullptr;
        m_v = nullptr;
    }
    ~QuadWriter() { Release(); }

private:
    DeviceTexture* m_texture = nullptr;
    VertexPCT* m_v = nullptr;
    int32_t m_left = 0;
};

void PutQuad(VertexPCT* v, float px, float py, float sx, float sy, float angle, uint32_t colour, float z)
{
    // The centre is cut to whole pixels towards zero but the corner offsets are not. A particle at
    // 10.7 with scale 1 has its centre at 10 and its edges at -22 and 42.
    const float ix = static_cast<float>(TruncPosition(px)), iy = static_cast<float>(TruncPosition(py));
    const float hx = 32 * sx, hy = 32 * sy;
    float xs[4], ys[4];
    const float ox[4] = {-hx, hx, hx, -hx}, oy[4] = {-hy, -hy, hy, hy};
    if (std::fabs(angle) < 0.0001f) {
        for (int i = 0; i < 4; ++i) xs[i] = ix + ox[i], ys[i] = iy + oy[i];
    } else {
        const float r = angle * kDegToRad;
        const float c = std::cos(r), s = std::sin(r);
        for (int i = 0; i < 4; ++i) {
            // With y growing downwards this turns counter-clockwise: at 90 degrees the offset (hx,
            // 0) becomes (0, -hx).
            xs[i] = ix + ox[i] * c + oy[i] * s;
            ys[i] = iy + oy[i] * c - ox[i] * s;
        }
    }
    // Two triangles, corners 0-1-2 and 2-3-0, so corners 0 and 2 are written twice.
    v[0] = {0, 0, colour, xs[0], ys[0], z};
    v[1] = {1, 0, colour, xs[1], ys[1], z};
    v[2] = {1, 1, colour, xs[2], ys[2], z};
    v[3] = {1, 1, colour, xs[2], ys[2], z};
    v[4] = {0, 1, colour, xs[3], ys[3], z};
    v[5] = {0, 0, colour, xs[0], ys[0], z};
}

uint32_t VertexColour(uint32_t colour, float alpha)
{
    const float a = alpha * 255;
    // Alpha goes to the top byte, truncated: 0.5 gives 127. The negated test also sends NaN to 0,
    // and whatever the colour held in its top byte is dropped.
    const int32_t byte = !(a > 0) ? 0 : a >= 255 ? 255 : static_cast<int32_t>(a);
    return (colour & 0xFFFFFF) | static_cast<uint32_t>(byte) << 24;
}

void EnsureTextures()
{
    if (!s_texturesMade) ParticleShapesCreateTextures();
}

} // namespace

// The loop ends when i equals end, so end should be a whole number of steps from first; otherwise
// the bounds check stops the walk. A particle with life below 1 ends the pass too, which also
// keeps the division by life further down from meeting zero.
void ParticleSystemDraw(int32_t system, int32_t first, int32_t end, int32_t step)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s || step == 0) return;
    EnsureTextures();
    // The pass takes normal blending as the state on entry, so the first additive particle causes
    // a switch, and normal blending is set again at the end.
    int32_t blend = kBlendNormal;
    QuadWriter quads;
    const float z = GetDrawDepth();
    // Device textures are looked up once per shape and pass, when a particle first needs them.
    DeviceTexture* shapeDevice[kParticleShapes] = {};
    int32_t cachedType = -1;
    const ParticleType* t = nullptr;
    const int32_t count = static_cast<int32_t>(s->particles.size());
    for (int32_t i = first; i != end; i += step) {
        if (i < 0 || i >= count) break;
        const Particle& p = s->particles[static_cast<size_t>(i)];
        if (p.life < 1) break;
        if (p.type != cachedType) {
            cachedType = p.type;
            t = ParticleTypeGet(p.type);
        }
        if (!t) continue;
        CSprite* sprite = t->sprite >= 0 ? SpriteData(t->sprite) : nullptr;
        int32_t frame = 0;
        if (sprite) {
            const int32_t n = sprite->frameCount;
            if (n < 1) break;
            if (!t->animate) {
                frame = p.startFrame;
            } else if (t->stretch) {
                // Spreads the frames over the whole life: age 15 of 30 with 8 frames adds 4 to the
                // start frame. The product is taken in 64 bits so that it cannot overflow.
                frame = p.startFrame + static_cast<int32_t>(static_cast<int64_t>(p.age) * n / p.life);
            } else {
                frame = p.startFrame + p.age;
            }
        } else if (t->shape < 0 || t->shape >= kParticleShapes) {
            break;
        }
        float a = p.angle + (t->angRelative ? p.direction : 0.0f);
        // The seed counts twice here and once for the size, so the two wiggles of a particle are
        // usually out of step: age 10 and seed 3 give phase 16 here and 13 for the size.
        if (t->angWiggle != 0) a += Wiggle(static_cast<int64_t>(p.age) + 2 * static_cast<int64_t>(p.seed)) * t->angWiggle;
        float size = p.size;
        if (t->sizeWiggle != 0) size += Wiggle(static_cast<int64_t>(p.age) + p.seed) * t->sizeWiggle;
        const float sx = t->xscale * size, sy = t->yscale * size;
        const int32_t want = t->additive ? kBlendAdd : kBlendNormal;
        if (want != blend) {
            // Unused vertices must go back before the blend mode changes, and likewise before the
            // sprite and image draws below, which may use the batch themselves.
            quads.Release();
            SetBlendModeType(want);
            blend = want;
        }
        const float px = p.x + s->x, py = p.y + s->y;
        if (sprite) {
            quads.Release();
            sprite->Draw(p.colour, static_cast<float>(frame), px, py, sx, sy, a, p.alpha);
            continue;
        }
        if (const TPageEntry* entry = s_shapeEntries[t->shape]) {
            quads.Release();
            // The origin 32, 32 is the middle of a 64-pixel shape, and this call takes radians
            // while the angles here are in degrees.
            DrawTPageEntryExt(entry, p.colour, 32, 32, px, py, sx, sy, a * kDegToRad, p.alpha);
            continue;
        }
        DeviceTexture*& device = shapeDevice[t->shape];
        if (!device) device = GetTextureApiObject(s_shapeTextures[t->shape]);
        // The division counts the particles left in either direction: from 9 down to an end of -1
        // in steps of -1 it gives 10.
        VertexPCT* v = quads.Next(device, (end - i) / step);
        if (!v) continue;
        PutQuad(v, px, py, sx, sy, a, VertexColour(p.colour, p.alpha), z);
    }
    quads.Release();
    SetBlendModeType(kBlendNormal);
}

void ParticleSystemDrawIt(int32_t system)
{
    const ParticleSystem* s = ParticleSystemGet(system);
    if (!s) return;
    const int32_t n = static_cast<int32_t>(s->particles.size());
    if (s->oldToNew) {
        ParticleSystemDraw(system, 0, n, 1);
    } else {
        // An empty system starts at -1, which is also the end, so nothing is drawn.
        ParticleSystemDraw(system, n - 1, -1, -1);
    }
}

void ParticleSystemDrawElement(int32_t system)
{
    const ParticleSystem* s = ParticleSystemGet(system);
    if (s && s->automaticDraw) ParticleSystemDrawIt(system);
}

float ParticleSystemsMaxDepth()
{
    // This value doubles as the answer when no system qualifies, so a depth of -1e9 or lower is
    // never reported.
    float best = -1e9f;
    for (int32_t i = 0; i < ParticleSystemSlots(); ++i) {
        const ParticleSystem* s = ParticleSystemGet(i);
        if (s && s->automaticDraw && s->depth > best) best = s->depth;
    }
    return best;
}

float ParticleSystemsNextDepthBelow(float depth)
{
    float best = -1e9f;
    for (int32_t i = 0; i < ParticleSystemSlots(); ++i) {
        const ParticleSystem* s = ParticleSystemGet(i);
        // Strictly below, so repeated calls move on: automatic systems at 100, 50, 50 and -10 are
        // reported as 100, 50, -10 and then -1e9. The two at 50 are drawn by a single
        // ParticleSystemsDrawAtDepth call, in slot order.
        if (s && s->automaticDraw && s->depth < depth && s->depth > best) best = s->depth;
    }
    return best;
}

void ParticleSystemsDrawAtDepth(float depth)
{
    for (int32_t i = 0; i < ParticleSystemSlots(); ++i) {
        const ParticleSystem* s = ParticleSystemGet(i);
        if (s && s->automaticDraw && std::fabs(s->depth - depth) < 0.01f) ParticleSystemDrawIt(i);
    }
}

void ParticleShapesCreateTextures()
{
    // Frees the previous set first, so a repeated call does not leak textures.
    ParticleShapesFreeTextures();
    for (int32_t i = 0; i < kParticleShapes; ++i) s_shapeTextures[i] = TextureFromBuiltin(i + 1);
    s_extraTexture = TextureFromBuiltin(kExtraImage);
    s_whiteTexture = CreateTextureFilled(kShapeSize, kShapeSize, 0xFFFFFFFFu);
    s_texturesMade = true;
}

void ParticleShapesFindEmbedded()
{
    for (int32_t i = 0; i < kParticleShapes; ++i) {
        const EmbeddedImage* image = FindEmbeddedImage(kShapeNames[i], true);
        s_shapeEntries[i] = image ? image->entry : nullptr;
    }
}

// Called before the embedded images are read again, so that no entry from the earlier read stays
// in use.
void ParticleShapesForgetEmbedded()
{
    for (const TPageEntry*& e : s_shapeEntries) e = nullptr;
}

void ParticleShapesFreeTextures()
{
    if (!s_texturesMade) {
        // The array starts out as zeros, and 0 would pass for a texture index. Before the first
        // creation there is nothing to free, so the slots are just marked empty.
        for (int32_t& t : s_shapeTextures) t = -1;
        return;
    }
    for (int32_t& t : s_shapeTextures) {
        if (t >= 0) FreeTexture(t);
        t = -1;
    }
    for (int32_t* t : {&s_extraTexture, &s_whiteTexture}) {
        if (*t >= 0) FreeTexture(*t);
        *t = -1;
    }
    s_texturesMade = false;
}

int32_t ParticleShapeTexture(int32_t shape)
{
    return shape >= 0 && shape < kParticleShapes && s_texturesMade ? s_shapeTextures[shape] : -1;
}
