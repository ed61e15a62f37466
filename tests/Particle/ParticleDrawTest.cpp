// Particle drawing on the recording device: the quads of built-in shapes
// (corners, texture coordinates, colour and alpha, rotation), few batches
// for many particles, the blend switches, the order and the early ends of
// a system's drawing, and the legacy depth walk's queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/RecordedDrawing.h"
#include "Particle/Particle_Draw.h"
#include "Particle/Particle_System.h"
#include "Run/Run_BuiltinImages.h"
#include "Run/Run_GameHeader.h"

namespace {

// The tests make types and particles, draw them and check the recorded vertices. SetUp leaves one
// system in ps and an empty call record, so the draws counted are the test's own.
class ParticleDraw : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        BuiltinImages_Init(BuiltinImages_Block(), BuiltinImages_BlockSize());
        g_GameHeader.newerFormat = false;
        ParticlesFreeAll();
        ps = ParticleSystemCreate(-1, true);
        SetDrawDepth(7);
        device.calls.clear();
    }
    void TearDown() override
    {
        // Particles shut down while the recording device still exists; the base class ends after
        // them.
        ParticlesShutdown();
        RecordedDrawing::TearDown();
    }

    // A shape type of life 10, size 1 and no randomness.
    int32_t Type(int32_t shape = 1, bool additive = false)
    {
        const int32_t t = ParticleTypeCreate();
        ParticleType* d = ParticleTypeGet(t);
        d->lifeMin = d->lifeMax = 10;
        d->shape = shape;
        d->additive = additive;
        return t;
    }
    // The reference points into the system's vector, so creating another particle may leave it
    // dangling; use it before the next create call.
    Particle& Last() { return ParticleSystemGet(ps)->particles.back(); }

    // Draws the system and hands back the vertices of every batch.
    std::vector<std::vector<VertexPCT>> Draw()
    {
        ParticleSystemDrawIt(ps);
        // Quads wait in a batch until something flushes it; without this the last ones would be
        // missing from the record. Draws() covers everything since calls was last cleared, so a
        // test that checks a second drawing clears it in between.
        FlushBatch();
        std::vector<std::vector<VertexPCT>> out;
        for (const RecordedCall* d : Draws()) out.push_back(VerticesOf<VertexPCT>(*d));
        return out;
    }
    // The destination blend factor in force at each batch.
    std::vector<int64_t> BlendOfBatches() const
    {
        std::vector<int64_t> out;
        // 6 is the normal blend's destination factor and 2 the additive one. SetUp has cleared the
        // record, so a batch before the first state change counts as normal.
        int64_t dest = 6;
        for (const RecordedCall& c : device.calls) {
            if (c.kind == RecordedCall::Kind::ApplyRenderState && c.args[0] == RS_DestBlend) dest = c.args[1];
            if (c.kind == RecordedCall::Kind::DrawBatch) out.push_back(dest);
        }
        return out;
    }
    int32_t ps = -1;
};

TEST_F(ParticleDraw, AShapeParticleIsTwoTrianglesAtItsTruncatedPosition)
{
    const int32_t t = Type();
    ParticleTypeGet(t)->xscale = 2;
    ParticlesCreateColour(ps, t, 0x123456, 1, 20.7f, 30.2f);
    Last().size = 0.5f;
    Last().alpha = 0.5f;
    // x 20.7 + 10 and y 30.2 become (30, 30). Half the width is 32 * 2 * 0.5 = 32, so x runs from
    // -2 to 62; half the height is 32 * 1 * 0.5 = 16, so y runs from 14 to 46.
    ParticleSystemGet(ps)->x = 10;
    const auto batches = Draw();
    ASSERT_EQ(batches.size(), 1u);
    const std::vector<VertexPCT>& v = batches[0];
    ASSERT_EQ(v.size(), 6u);
    // (30, 30) with half sizes 32 x 1 and 32 x 0.5: TL, TR, BR, BR, BL, TL.
    const float xs[6] = {-2, 62, 62, 62, -2, -2}, ys[6] = {14, 14, 46, 46, 46, 14};
    const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, xs[i]) << i;
        EXPECT_EQ(v[i].y, ys[i]) << i;
        EXPECT_EQ(v[i].u, us[i]) << i;
        EXPECT_EQ(v[i].v, vs[i]) << i;
        EXPECT_EQ(v[i].z, 7) << i;
        EXPECT_EQ(v[i].colour, 0x7F123456u) << "alpha 0.5 truncates to 127";
    }
    EXPECT_EQ(Draws()[0]->args[0], static_cast<int64_t>(Primitive::TriangleList));
}

TEST_F(ParticleDraw, TheOrientationTurnsTheQuadAndFollowsTheMotionWhenRelative)
{
    const int32_t t = Type();
    // With angRelative set, the direction is added to the particle's own angle.
    ParticleTypeGet(t)->angRelative = true;
    ParticlesCreate(ps, t, 1, 100, 100);
    Last().direction = 60;
    Last().angle = 30;  // 90 degrees in all: top-left (-32, -32) turns to (-32, 32)
    const auto batches = Draw();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NEAR(batches[0][0].x, 68, 1e-3);
    EXPECT_NEAR(batches[0][0].y, 132, 1e-3);
    EXPECT_NEAR(batches[0][1].x, 68, 1e-3) << "top-right (32, -32) turns to (-32, -32)";
    EXPECT_NEAR(batches[0][1].y, 68, 1e-3);
}

TEST_F(ParticleDraw, ManyParticlesOfOneShapeShareABatchAndBlendSwitchesOnlyBetweenTypes)
{
    const int32_t normal = Type(), added = Type(1, true);
    ParticlesCreate(ps, normal, 1000, 5, 5);
    auto batches = Draw();
    // Six vertices a particle make 6000 in all; how they split over one or two batches is left
    // open, so the test adds them up.
    ASSERT_LE(batches.size(), 2u) << "runs of particles, not one batch call each";
    size_t vertices = 0;
    for (const auto& b : batches) vertices += b.size();
    EXPECT_EQ(vertices, 6000u);

    ParticlesClear(ps);
    // Two normal, two additive and one normal particle need three batches, because the blend
    // factor has to change between them.
    ParticlesCreate(ps, normal, 2, 5, 5);
    ParticlesCreate(ps, added, 2, 5, 5);
    ParticlesCreate(ps, normal, 1, 5, 5);
    device.calls.clear();
    batches = Draw();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 12u);
    EXPECT_EQ(batches[1].size(), 12u);
    EXPECT_EQ(BlendOfBatches(), (std::vector<int64_t>{6, 2, 6}));
    EXPECT_EQ(g_RenderStates.current[RS_DestBlend], 6u) << "normal again after the system";

    // An additive last particle still leaves the blend normal.
    ParticlesClear(ps);
    ParticlesCreate(ps, added, 1, 5, 5);
    Draw();
    EXPECT_EQ(g_RenderStates.current[RS_DestBlend], 6u);
}

TEST_F(ParticleDraw, DrawingEndsAtALifeBelowOneOrAShapeOutOfRange)
{
    // Valid shapes run from 0 to 13, so 14 is the first one out of range.
    const int32_t t = Type(), still = Type(), bad = Type(14);
    ParticleTypeGet(still)->lifeMin = ParticleTypeGet(still)->lifeMax = 0;
    ParticlesCreate(ps, t, 1, 0, 0);
    // The particle of life 0 sits between two ordinary ones. One batch of six vertices then means
    // that drawing stopped at it; skipping it would give twelve.
    ParticlesCreate(ps, still, 1, 0, 0);
    ParticlesCreate(ps, t, 1, 0, 0);
    auto batches = Draw();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 6u) << "the particle after the one of life 0 is not drawn";

    ParticlesClear(ps);
    ParticlesCreate(ps, bad, 1, 0, 0);
    ParticlesCreate(ps, t, 1, 0, 0);
    device.calls.clear();
    EXPECT_TRUE(Draw().empty());

    // A destroyed type is skipped, the rest drawn.
    ParticlesClear(ps);
    ParticlesCreate(ps, bad, 1, 0, 0);
    // The particle stays in the system with a handle whose type is gone. That skips one particle,
    // where the out-of-range shape above ended the whole system's drawing.
    ParticleTypeDestroy(bad);
    ParticlesCreate(ps, t, 1, 0, 0);
    device.calls.clear();
    batches = Draw();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 6u);
}

TEST_F(ParticleDraw, NewToOldDrawsTheNewestFirst)
{
    const int32_t t = Type();
    ParticlesCreate(ps, t, 1, 0, 0);
    ParticlesCreate(ps, t, 1, 200, 0);
    ParticleSystemGet(ps)->oldToNew = false;
    auto batches = Draw();
    ASSERT_EQ(batches.size(), 1u);
    // The newest particle, at x 200, comes first with its left edge at 200 - 32 = 168; vertex 6
    // opens the second quad, the older particle at x 0.
    EXPECT_EQ(batches[0][0].x, 168);
    EXPECT_EQ(batches[0][6].x, -32);
}

TEST_F(ParticleDraw, TheLegacyWalkFindsSystemsByDepth)
{
    ParticleSystemGet(ps)->depth = 10;
    const int32_t near = ParticleSystemCreate(-1, true), far = ParticleSystemCreate(-1, true),
                  hidden = ParticleSystemCreate(-1, true);
    ParticleSystemGet(near)->depth = 10.005f;
    ParticleSystemGet(far)->depth = -5;
    ParticleSystemGet(hidden)->depth = 50;
    // A system without automatic drawing is left out of the walk, which is why 50 is not the
    // greatest depth below.
    ParticleSystemGet(hidden)->automaticDraw = false;
    EXPECT_EQ(ParticleSystemsMaxDepth(), 10.005f);
    // The next depth is strictly below the one given: 10.005 leads to 10, and when nothing lies
    // below -5 the answer is -1e9.
    EXPECT_EQ(ParticleSystemsNextDepthBelow(10.005f), 10);
    EXPECT_EQ(ParticleSystemsNextDepthBelow(-5), -1e9f);
    const int32_t t = Type();
    for (int32_t s : {ps, near, far, hidden}) ParticlesCreate(s, t, 1, 0, 0);
    // Depths match within 0.01, so 10.005 is drawn along with 10 and the two particles share one
    // batch.
    ParticleSystemsDrawAtDepth(10);
    FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0]->vertices.size(), 2 * 6 * sizeof(VertexPCT)) << "both systems within 0.01";
}

TEST_F(ParticleDraw, ShapeTexturesAreMadeFromTheBuiltInImages)
{
    ParticleShapesCreateTextures();
    for (int32_t shape = 0; shape < kParticleShapes; ++shape) {
        const int32_t t = ParticleShapeTexture(shape);
        ASSERT_TRUE(TextureExists(t)) << shape;
        const TexturePage* page = GetTextureRecordIfValid(t);
        EXPECT_EQ(page->width, 64) << shape;
        EXPECT_EQ(page->height, 64) << shape;
    }
    EXPECT_EQ(ParticleShapeTexture(14), -1);
    ParticleShapesFreeTextures();
    EXPECT_EQ(ParticleShapeTexture(0), -1);
}

// The built-in shape images: white, the shape in the alpha channel within
// its bounding box and with its radial alpha profile, give or take a little.
TEST(ParticleShapeImages, EachShapeHasItsBoxAndAlphaProfile)
{
    struct Shape {
        const char* name;
        int box[4];
        int alpha[5];  // at distances 0, 8, 16, 24, 28 from the centre
    };
    const Shape shapes[kParticleShapes] = {
        {"pixel", {30, 30, 34, 34}, {134, 0, 0, 0, 0}},       {"disk", {3, 3, 60, 59}, {255, 255, 255, 255, 103}},
        {"square", {3, 3, 60, 60}, {255, 255, 255, 255, 238}}, {"line", {4, 27, 59, 37}, {255, 87, 43, 23, 2}},
        {"star", {8, 5, 58, 56}, {175, 173, 59, 8, 1}},         {"circle", {4, 4, 59, 59}, {0, 0, 0, 98, 19}},
        {"ring", {4, 4, 59, 59}, {0, 0, 44, 202, 17}},          {"sphere", {2, 2, 61, 61}, {238, 168, 99, 42, 19}},
        {"flare", {0, 0, 63, 63}, {255, 141, 43, 18, 11}},      {"spark", {4, 3, 55, 57}, {255, 90, 21, 3, 0}},
        {"explosion", {1, 1, 62, 62}, {164, 196, 173, 123, 66}}, {"cloud", {0, 0, 62, 61}, {30, 38, 31, 21, 15}},
        {"smoke", {2, 0, 63, 63}, {205, 190, 142, 89, 49}},     {"snow", {6, 3, 57, 60}, {255, 255, 213, 60, 3}},
    };
    ASSERT_TRUE(BuiltinImages_Init(BuiltinImages_Block(), BuiltinImages_BlockSize()));
    for (int32_t i = 0; i < kParticleShapes; ++i) {
        const Shape& want = shapes[i];
        const uint8_t* data = nullptr;
        int32_t size = 0;
        // Image i + 1 holds shape i, so the table's order has to follow the shape numbers.
        ASSERT_TRUE(BuiltinImages_Get(i + 1, &data, &size));
        // A 16-byte header that starts with "RAW " precedes 64 * 64 pixels of four bytes, 16400
        // bytes in all.
        ASSERT_EQ(size, 16 + 64 * 64 * 4) << want.name;
        ASSERT_EQ(memcmp(data, "RAW ", 4), 0) << want.name;
        const uint8_t* px = data + 16;
        // Starts inverted, so that the first visible pixel sets all four sides; an image with no
        // visible pixel would keep this box and fail the comparison.
        int box[4] = {64, 64, -1, -1};
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const uint8_t* p = px + (y * 64 + x) * 4;
                ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << want.name << " is white";
                if (!p[3]) continue;
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
            }
        }
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(box[k], want.box[k], 5) << want.name << " box " << k;
        const int radii[5] = {0, 8, 16, 24, 28};
        for (int k = 0; k < 5; ++k) {
            double sum = 0;
            int n = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    // Averages a ring one pixel wide, half a pixel to each side of the radius. At
                    // radius 0 that is the single pixel (32, 32), so n does not stay zero there.
                    if (std::fabs(std::hypot(x - 32.0, y - 32.0) - radii[k]) < 0.5) sum += px[(y * 64 + x) * 4 + 3], ++n;
                }
            }
            const double mean = sum / n;
            // The tolerance is a quarter of the expected alpha but at least 30: 63.75 for 255, and
            // 30 for 0 or 100.
            EXPECT_NEAR(mean, want.alpha[k], std::max(30.0, want.alpha[k] * 0.25)) << want.name << " at " << radii[k];
        }
    }
}

} // namespace
