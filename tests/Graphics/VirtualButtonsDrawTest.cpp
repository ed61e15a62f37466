// The visible virtual buttons drawn as white rectangles in window space,
// scaled from the GUI layer's size; hidden ones and an empty table draw
// nothing.
#include <gtest/gtest.h>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_VirtualButtons.h"
#include "Graphics/RecordedDrawing.h"
#include "IO/IO_Input.h"
#include "Room/Room_Draw.h"

namespace {

class VirtualButtonsDraw : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        m_draw = g_RoomDraw;
        IO_Init();
    }
    void TearDown() override
    {
        IO_End();
        g_RoomDraw = m_draw;
        RecordedDrawing::TearDown();
    }
    void Button(int16_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        VirtualButton& b = VirtualButtons_Records()[VirtualButtons_FirstFree()];
        b.flags = flags;
        b.left = left, b.top = top, b.right = right, b.bottom = bottom;
    }
    RoomDrawState m_draw;
};

TEST_F(VirtualButtonsDraw, VisibleButtonsAreTwoWhiteTrianglesEachOnTheGuiScale)
{
    VirtualButtons_Draw();
    EXPECT_TRUE(Draws().empty());
    Button(kVirtualButtonActive, 0, 0, 50, 50);  // not shown
    Button(kVirtualButtonActive | kVirtualButtonVisible, 10, 20, 30, 40);
    Button(kVirtualButtonActive | kVirtualButtonVisible, 100, 0, 160, 120);
    // A 320 x 240 GUI layer on the 640 x 480 window: everything doubles.
    g_RoomDraw.guiWidth = 320, g_RoomDraw.guiHeight = 240;
    VirtualButtons_Draw();
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<VertexPCT> v = VerticesOf<VertexPCT>(*draws[0]);
    ASSERT_EQ(v.size(), 12u);
    const float expected[12][2] = {{20, 40},  {60, 40},  {60, 80},  {60, 80},  {20, 80},  {20, 40},
                                   {200, 0},  {320, 0},  {320, 240}, {320, 240}, {200, 240}, {200, 0}};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_EQ(v[i].z, 0.5f);
        EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
        EXPECT_EQ(v[i].u, 0.0f);
    }
}

} // namespace
