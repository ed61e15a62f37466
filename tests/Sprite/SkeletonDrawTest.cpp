// Skeleton drawing on the recording device, in process: the second colour of
// two-colour slots reaching a user shader's tint-black uniform, and
// "draw_skeleton_collision" drawing the bounding polygons and their box.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/VertexBatch.h"
#include "Sprite/Skeleton_Builtins.h"
#include "Sprite/Skeleton_Draw.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "support/GameRuntime.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/SkeletalPayload.h"

namespace {

using K = RecordedCall::Kind;
using toolkit::PackageBuilder;
using valuetest::Real;

const char* kAtlas = "white.png\nsize: 4,4\nbody\n  xy: 0, 0\n  size: 4, 4\n";
// Slots in draw order: two with the same dark colour, one without, one
// with another; "hit" is a triangle bounding box, moved 6 along x by
// "shift" and not by "rest".
const char* kJson = R"({"bones": [{"name": "root"}],
  "slots": [{"name": "a", "bone": "root", "attachment": "body", "dark": "336699"},
            {"name": "a2", "bone": "root", "attachment": "body", "dark": "336699"},
            {"name": "plain", "bone": "root", "attachment": "body"},
            {"name": "b", "bone": "root", "attachment": "body", "dark": "ff0000"},
            {"name": "hit", "bone": "root", "attachment": "hit"}],
  "skins": {"default": {"a": {"body": {"width": 4, "height": 4}}, "a2": {"body": {"width": 4, "height": 4}},
                        "plain": {"body": {"width": 4, "height": 4}}, "b": {"body": {"width": 4, "height": 4}},
                        "hit": {"hit": {"type": "boundingbox", "vertexCount": 3, "vertices": [0,0, 10,0, 0,10]}}}},
  "animations": {"rest": {}, "shift": {"bones": {"root": {"translate": [{"time": 0, "x": 6}]}}}}})";

const char* kVertex = "attribute vec3 in_Position;\nuniform mat4 qv_Matrices[5];\nvoid main() {}\n";
const char* kTintFragment =
    "uniform sampler2D qv_BaseTexture;\nuniform vec4 qv_SpineTintBlackColour;\nvoid main() {}\n";
const char* kPlainFragment = "uniform sampler2D qv_BaseTexture;\nvoid main() {}\n";

class SkeletonDraw : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Sprite_InstallServices();
        Shader_Install();
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        PackageBuilder b;
        PackageBuilder::SpriteDef s;
        s.name = "spr_bones";
        s.extended = true;
        s.kind = 2;
        s.recordVersion = 3;
        s.kindWords = toolkit::SkeletonPayloadWords(
            kJson, kAtlas, {{4, 4, toolkit::EncodePng(4, 4, std::vector<uint8_t>(64, 255))}}, 2);
        b.AddSprite(s);
        for (const char* fragment : {kTintFragment, kPlainFragment}) {
            PackageBuilder::ShaderDef d;
            d.name = fragment == kTintFragment ? "sh_tint" : "sh_plain";
            d.vertex = kVertex;
            d.fragment = fragment;
            d.esVertex = kVertex;
            d.esFragment = fragment;
            b.AddShader(d);
        }
        bytes = b.Build();
        std::string log;
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes, &log)) << log;
        sprite = SpriteData(0);
        ASSERT_TRUE(sprite && sprite->skeleton && sprite->skeleton->IsLoaded()) << log;
        device().calls.clear();
    }
    void TearDown() override
    {
        Shader_Reset();
        runtest::FreeGame();
        Shader_FreeAll();
        GraphicsShutdown();
        ValueLayerTest::TearDown();
    }
    static RecordingGraphicsDevice& device() { return runtest::RecordedGraphics(); }
    // The tint-black uploads of one draw of the skeleton at alpha 0.5 in
    // the colour 0xFF8040 (blue 1, green 0.5, red 0.25), with each upload's
    // place among the batches drawn.
    std::vector<std::vector<float>> DrawUploads(ShaderAsset* shader, std::vector<K>* order = nullptr)
    {
        Shader_Set(shader);
        device().calls.clear();
        DrawSkeletonSprite(sprite, "", "", 0xFF8040, nullptr, 0, 100, 100, 1, 1, 0, 0.5f);
        FlushBatch();
        std::vector<std::vector<float>> uploads;
        for (const RecordedCall& c : device().calls) {
            if (c.kind == K::SetUniformFloats) uploads.push_back(c.values);
            if (order && (c.kind == K::SetUniformFloats || c.kind == K::DrawBatch)) order->push_back(c.kind);
        }
        return uploads;
    }
    std::vector<uint8_t> bytes;
    const CSprite* sprite = nullptr;
};

TEST_F(SkeletonDraw, TheSecondColourReachesTheTintBlackUniform)
{
    ShaderAsset* tint = ShaderGet(ShaderFindByName("sh_tint"));
    ASSERT_NE(tint, nullptr);
    ASSERT_GE(tint->program, 0);
    std::vector<K> order;
    const std::vector<std::vector<float>> uploads = DrawUploads(tint, &order);
    // Dark colour x the draw colour, then the draw alpha; a2 repeats a's
    // value and sends nothing; a slot without a dark colour sends black.
    const float r = 0x33 / 255.0f * (0x40 / 255.0f), g = 0x66 / 255.0f * (0x80 / 255.0f), bl = 0x99 / 255.0f;
    ASSERT_EQ(uploads.size(), 3u);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(uploads[i].size(), 4u) << i;
    EXPECT_NEAR(uploads[0][0], r, 1e-6);
    EXPECT_NEAR(uploads[0][1], g, 1e-6);
    EXPECT_NEAR(uploads[0][2], bl, 1e-6);
    EXPECT_FLOAT_EQ(uploads[0][3], 0.5f);
    EXPECT_EQ(uploads[1], (std::vector<float>{0, 0, 0, 0.5f}));
    EXPECT_NEAR(uploads[2][0], 0x40 / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(uploads[2][1], 0);
    // Each new value first flushes what the slots before it queued, and
    // the last slot's triangles follow the last value.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), K::SetUniformFloats);
    EXPECT_EQ(order.back(), K::DrawBatch);
    for (size_t i = 1; i < order.size(); ++i) {
        if (order[i] == K::SetUniformFloats) {
            EXPECT_EQ(order[i - 1], K::DrawBatch) << i;
        }
    }

    // The same shader again: the value a2 left is not the last sent, so a
    // sends again; a shader without the uniform, or none, gets nothing.
    EXPECT_EQ(DrawUploads(tint).size(), 3u);
    EXPECT_TRUE(DrawUploads(ShaderGet(ShaderFindByName("sh_plain"))).empty());
    EXPECT_TRUE(DrawUploads(nullptr).empty());
}

// At (100, 50), y down: "shift" puts the triangle at (106, 50), (116, 50),
// (106, 40); "rest" leaves it at (100, 50).
TEST_F(SkeletonDraw, CollisionDrawingLinesTheBoxAndEachPolygon)
{
    struct Line {
        float x1, y1, x2, y2;
    };
    auto lines = [&](const char* animation, uint32_t* colour, int32_t* stride) {
        device().calls.clear();
        RValue result = valuetest::CallBuiltin(F_DrawSkeletonCollision,
                                               {Real(0), valuetest::Str(animation), Real(3), Real(100), Real(50),
                                                Real(1), Real(1), Real(0), Real(0x00FF00)});
        FreeValue(&result);
        FlushBatch();
        std::vector<Line> out;
        for (const RecordedCall& c : device().calls) {
            if (c.kind != K::DrawBatch || c.args[0] != static_cast<int64_t>(Primitive::LineList)) continue;
            *stride = static_cast<int32_t>(c.args[3]);
            const size_t n = c.vertices.size() / static_cast<size_t>(*stride);
            const size_t at = *stride == 24 ? offsetof(VertexPCT, x) : offsetof(VertexPC, x);
            const size_t colourAt = *stride == 24 ? offsetof(VertexPCT, colour) : offsetof(VertexPC, colour);
            for (size_t v = 0; v + 1 < n; v += 2) {
                float p[4];
                std::memcpy(p, &c.vertices[v * *stride + at], 8);
                std::memcpy(p + 2, &c.vertices[(v + 1) * *stride + at], 8);
                std::memcpy(colour, &c.vertices[v * *stride + colourAt], 4);
                out.push_back({p[0], p[1], p[2], p[3]});
            }
        }
        return out;
    };
    uint32_t colour = 0;
    int32_t stride = 0;
    SetDrawAlpha(0.5f);
    const std::vector<Line> shifted = lines("shift", &colour, &stride);
    const Line expected[] = {
        {106, 40, 106, 50}, {106, 50, 116, 50}, {116, 50, 116, 40}, {116, 40, 106, 40},  // the box
        {106, 50, 116, 50}, {116, 50, 106, 40}, {106, 40, 106, 50},                      // the triangle
    };
    ASSERT_EQ(shifted.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_NEAR(shifted[i].x1, expected[i].x1, 0.02) << i;
        EXPECT_NEAR(shifted[i].y1, expected[i].y1, 0.02) << i;
        EXPECT_NEAR(shifted[i].x2, expected[i].x2, 0.02) << i;
        EXPECT_NEAR(shifted[i].y2, expected[i].y2, 0.02) << i;
    }
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(colour, 0x7F00FF00u);  // the given colour at the draw alpha

    const std::vector<Line> rest = lines("rest", &colour, &stride);
    ASSERT_EQ(rest.size(), 7u);
    EXPECT_NEAR(rest[0].x1, 100, 0.02);

    // Under a user shader the lines come on the white texture in the
    // textured layout.
    Shader_Set(ShaderGet(ShaderFindByName("sh_plain")));
    const std::vector<Line> shaded = lines("shift", &colour, &stride);
    EXPECT_EQ(stride, 24);
    ASSERT_EQ(shaded.size(), 7u);
    EXPECT_NEAR(shaded[5].x1, 116, 0.02);
    EXPECT_EQ(colour, 0x7F00FF00u);
    SetDrawAlpha(1);
}

} // namespace
