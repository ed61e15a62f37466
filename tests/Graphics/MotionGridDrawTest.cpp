// A motion-planning grid drawn through the recording device: one filled
// rectangle per cell, red where the cell is forbidden and green elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/RecordedDrawing.h"
#include "Object/Object_MotionPlanning.h"
#include "Room/Room_Services.h"

namespace {

// Draws a grid of two cells through the mp_grid_draw built-in and checks the colour and place of
// each cell from the recorded vertices. The test looks the built-in up by name, calls it as a
// script would, flushes and then sorts the vertices by colour. The fixture frees the grids before
// the base class shuts the device down.
class GridDrawing : public RecordedDrawing {
protected:
    void TearDown() override
    {
        MotionGrid_FreeAll();
        RecordedDrawing::TearDown();
    }
};

TEST_F(GridDrawing, ForbiddenCellsAreRedAndFreeCellsGreen)
{
    if (FindBuiltinIndex("mp_grid_draw") < 0) RegisterGameFunctions();
    ResetDrawColour(0xFF000000u);
    // Two 8 x 4 cells side by side from (10, 20); the right one forbidden.
    const int32_t id = MPGrid_Create(10, 20, 2, 1, 8, 4);
    MPGrid_Get(id)->Cell(1, 0) = -1;
    const char* name;
    BuiltinFunction draw;
    int32_t argc;
    GetBuiltinFunction(FindBuiltinIndex("mp_grid_draw"), &name, &draw, &argc);
    RValue result, arg;
    SetReal(&result, 0);
    SetReal(&arg, id);
    draw(result, nullptr, nullptr, 1, &arg);
    // Rectangles may still be queued in the batch; the flush turns them into the recorded calls
    // that Draws() reads.
    FlushBatch();

    std::vector<VertexPCT> green, red;
    for (const RecordedCall* d : Draws()) {
        for (const VertexPCT& v : VerticesOf<VertexPCT>(*d)) {
            if (v.colour == 0xFF008000u) green.push_back(v);
            else if (v.colour == 0xFF0000FFu) red.push_back(v);
            else ADD_FAILURE() << std::hex << v.colour;
        }
    }
    ASSERT_FALSE(green.empty());
    // Equal counts with green not empty mean red is not empty either, so min_element below has an
    // element to return and not end().
    ASSERT_EQ(green.size(), red.size());
    auto minX = [](const std::vector<VertexPCT>& v) {
        return std::min_element(v.begin(), v.end(), [](auto& a, auto& b) { return a.x < b.x; })->x;
    };
    auto minY = [](const std::vector<VertexPCT>& v) {
        return std::min_element(v.begin(), v.end(), [](auto& a, auto& b) { return a.y < b.y; })->y;
    };
    EXPECT_EQ(minX(green), 10);
    // The right cell starts one cell width after the grid's origin: 10 + 8 = 18.
    EXPECT_EQ(minX(red), 18);
    EXPECT_EQ(minY(green), 20);
    EXPECT_EQ(minY(red), 20);
}

} // namespace
