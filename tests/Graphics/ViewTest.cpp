// The view area: its integer clip rectangle, straight and rotated, the
// matrices it hands the device (room y grows downward in 2D), and the
// viewport's batch submission.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/RecordedDrawing.h"
#include "Support/Matrix.h"

namespace {

using View = RecordedDrawing;

TEST_F(View, TheClipRectangleBoundsTheAreaStraightOrRotated)
{
    SetViewArea(0, 0, 640, 480, 0);
    const ViewClipRect& c = GetViewClipRect();
    EXPECT_EQ((std::vector<int>{c.left, c.top, c.right, c.bottom}), (std::vector<int>{0, 0, 640, 480}));
    SetViewArea(0, 0, 100, 50, 90);
    // About 50 wide and 100 high around (50, 25); single-precision edges may
    // land one unit inward.
    EXPECT_NEAR(c.left, 25, 1);
    EXPECT_NEAR(c.right, 75, 1);
    EXPECT_NEAR(c.top, -25, 1);
    EXPECT_NEAR(c.bottom, 75, 1);
}

// Areas from scripts and saved games can lie far outside the int range or be
// NaN: those edges clip to 0 instead of overflowing the conversion.
TEST_F(View, AClipEdgeOutsideTheIntRangeIsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SetViewArea(3e9f, -3e9f, 10, 10, 0);
    const ViewClipRect& c = GetViewClipRect();
    EXPECT_EQ((std::vector<int>{c.left, c.top, c.right, c.bottom}), (std::vector<int>{0, 0, 0, 0}));
    SetViewArea(nan, 5, 1e30f, 10, 30);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.right, 0);
}

TEST_F(View, In2DALargerRoomYIsDrawnLower)
{
    SetViewArea(100, 200, 640, 480, 0);
    const std::vector<std::string> expected = {"SetMatrix(0)", "SetMatrix(1)"};
    EXPECT_EQ(device.Describe(), expected);
    float viewProjection[16];
    MatrixMultiply(viewProjection, device.matrices[0].data(), device.matrices[1].data());
    auto clipY = [&](float x, float y) { return x * viewProjection[1] + y * viewProjection[5] + viewProjection[13]; };
    EXPECT_FLOAT_EQ(clipY(100, 200), 1.0f);   // the top edge at the top of the target
    EXPECT_FLOAT_EQ(clipY(100, 680), -1.0f);  // the bottom edge at the bottom
}

TEST_F(View, AViewportChangeSubmitsQueuedShapesUnderTheOldViewport)
{
    DrawPoint(1, 1);
    SetViewPort(10, 20, 30, 40);
    const std::vector<std::string> expected = {"SetTexture(0, 1)", "DrawBatch(1, 1, 16, 16)",
                                               "SetDeviceViewport(10, 20, 30, 40)"};
    EXPECT_EQ(device.Describe(), expected);
}

TEST(ViewMatrix, InvertsOrRefusesASingularMatrix)
{
    float m[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
    ASSERT_TRUE(InvertMatrix(m));
    EXPECT_EQ((std::vector<float>{m[0], m[5], m[12], m[13]}), (std::vector<float>{0.5f, 0.25f, -5.0f, -5.0f}));
    float singular[16] = {1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(InvertMatrix(singular));
    EXPECT_EQ(singular[1], 2.0f);
}

} // namespace
