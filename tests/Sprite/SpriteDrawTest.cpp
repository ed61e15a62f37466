// Sprite and entry drawing on the recording device: which draws are culled
// against the view, where a trimmed entry's corners land, and how many
// tiles a tiled draw writes.
#include <gtest/gtest.h>

#include <vector>

#include "Graphics/Graphics_EntryDraw.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/RecordedDrawing.h"
#include "Sprite/Sprite_Class.h"

namespace {

class SpriteDraw : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        const std::vector<uint8_t> pixels(8 * 8 * 4, 255);
        texture = CreateTextureFromData(8, 8, pixels.data(), pixels.size());
        entry = TPageEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, static_cast<int16_t>(texture)};
        sprite.width = sprite.height = 8;
        sprite.frameCount = 1;
        sprite.frames = {&entry};
        sprite.name = "spr";
        sprite.ComputeCullRadius();  // 12 for an 8x8 frame with its origin in a corner
    }
    void TearDown() override
    {
        Sprite_SetCullingDisabled(false);
        Graphics_Set3DMode(false);
        Draw_SetPerspectiveCameraQuery(nullptr);
        FreeTexture(texture);
        RecordedDrawing::TearDown();
    }
    // Vertices submitted since the last call.
    size_t Drawn()
    {
        FlushBatch();
        size_t n = 0;
        for (const RecordedCall* d : Draws()) n += VerticesOf<VertexPCT>(*d).size();
        device.calls.clear();
        return n;
    }
    int32_t texture = -1;
    TPageEntry entry{};
    CSprite sprite;
};

TEST_F(SpriteDraw, SpritesWhollyOutsideTheViewAreCulledUnlessSomethingTurnsCullingOff)
{
    // The view is the 640x480 window; the sprite's circle has radius 12.
    struct Case {
        const char* what;
        float x, y, scale;
        bool simple;
        size_t vertices;
    };
    const Case cases[] = {
        {"inside", 100, 100, 1, false, 6},
        {"20 left of the view", -20, 100, 1, false, 0},
        {"20 left, twice the size", -20, 100, 2, false, 6},
        {"20 left, untransformed", -20, 100, 1, true, 0},
        {"12 below: touching", 100, 492, 1, false, 6},
        {"13 below", 100, 493, 1, true, 0},
    };
    for (const Case& c : cases) {
        if (c.simple) sprite.DrawSimple(0, c.x, c.y);
        else sprite.Draw(0xFFFFFF, 0, c.x, c.y, c.scale, c.scale, 0, 1);
        EXPECT_EQ(Drawn(), c.vertices) << c.what;
    }

    // 3D mode turns culling off for the transformed draw only.
    Graphics_Set3DMode(true);
    sprite.Draw(0xFFFFFF, 0, -20, 100, 1, 1, 0, 1);
    EXPECT_EQ(Drawn(), 6u);
    sprite.DrawSimple(0, -20, 100);
    EXPECT_EQ(Drawn(), 0u);
    Graphics_Set3DMode(false);

    // A perspective camera may bring it into sight; so does a target that culls nothing.
    Draw_SetPerspectiveCameraQuery([] { return true; });
    sprite.DrawSimple(0, -20, 100);
    EXPECT_EQ(Drawn(), 6u);
    Draw_SetPerspectiveCameraQuery(nullptr);
    Sprite_SetCullingDisabled(true);
    sprite.DrawSimple(0, -20, 100);
    sprite.DrawGeneral(0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 8, 8, -20, 100, 1, 1, 0, 1);
    EXPECT_EQ(Drawn(), 12u);
}

TEST_F(SpriteDraw, ATrimmedEntryKeepsItsPlaceInTheUntrimmedFrame)
{
    // Content 8x8 at (4, 2) in a 32x32 frame, origin at the frame's centre.
    const TPageEntry trimmed{0, 0, 8, 8, 4, 2, 8, 8, 32, 32, static_cast<int16_t>(texture)};
    ASSERT_TRUE(DrawTPageEntryExt(&trimmed, 0xFFFFFF, 16, 16, 100, 100, 1, 1, 0, 1));
    FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    const std::vector<VertexPCT> v = VerticesOf<VertexPCT>(*Draws()[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 88);
    EXPECT_FLOAT_EQ(v[0].y, 86);
    EXPECT_FLOAT_EQ(v[2].x, 96);
    EXPECT_FLOAT_EQ(v[2].y, 94);
    device.calls.clear();

    // A part wholly in the trimmed-away border draws nothing and still succeeds.
    EXPECT_TRUE(DrawTPageEntryPart(&trimmed, 0xFFFFFF, 0, 0, 4, 32, 0, 0, 1, 1, 0, 1));
    EXPECT_EQ(Drawn(), 0u);
    // Neither does an entry without a drawable texture, which answers false.
    const TPageEntry nowhere{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 999};
    EXPECT_FALSE(DrawTPageEntryExt(&nowhere, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(DrawTPageEntryPart(nullptr, 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1));
    EXPECT_EQ(Drawn(), 0u);
}

TEST_F(SpriteDraw, TilesCoverTheViewAlongTheTiledAxesOnly)
{
    // 8x8 cells over 640x480: 82 columns and 62 rows, one off each side.
    EXPECT_TRUE(DrawTPageEntryTiled(&entry, true, true, 0xFFFFFF, 0, 0, 3, 5, 1, 1, 1));
    EXPECT_EQ(Drawn(), 82u * 62u * 6u);
    EXPECT_TRUE(DrawTPageEntryTiled(&entry, true, false, 0xFFFFFF, 0, 0, 3, 5, 1, 1, 1));
    EXPECT_EQ(Drawn(), 82u * 6u);
    // A scale far too small for the view is refused, not spun through.
    EXPECT_FALSE(DrawTPageEntryTiled(&entry, true, true, 0xFFFFFF, 0, 0, 3, 5, -1, 1, 1));
    EXPECT_TRUE(DrawTPageEntryTiled(&entry, true, true, 0xFFFFFF, 0, 0, 3, 5, 0.0001f, 0.0001f, 1));
    EXPECT_EQ(Drawn(), 0u);
}

} // namespace
