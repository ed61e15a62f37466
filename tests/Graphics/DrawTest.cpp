// The 2D shapes as the batch hands them to the device: primitive type,
// layout, vertex count and the vertices themselves. Expected coordinates
// were computed apart from this code, in single precision (Python, each
// operation rounded to a float).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/RecordedDrawing.h"

namespace {

// Draws shapes through the shared batch and checks what a recording device received. The fixture
// puts the global drawing state (colour, depth, circle precision) at known values before each
// test, since the shapes depend on it. A test then queues shapes, flushes, compares one
// description per draw, and only afterwards looks into the vertices of a chosen draw. Recorded
// calls pile up on the device, so a test that draws in several rounds clears them in between. The
// quad colours at the end need no device and run without the fixture.
class Shapes : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        // The reset supplies the alpha 0xFF, which the colour set next leaves alone, so shapes
        // come out as 0xFF00FF00.
        ResetDrawColour(0xFF000000u);
        SetDrawColour(0x00FF00);
        SetDrawDepth(0);
        SetCirclePrecision(24);
    }
    // Flushes and answers each draw's description.
    std::vector<std::string> Flushed()
    {
        // Shapes stay queued until a flush, so listing the draws first would miss them.
        FlushBatch();
        std::vector<std::string> out;
        for (const RecordedCall* d : Draws()) out.push_back(Describe(*d));
        return out;
    }
};

struct XY {
    float x, y;
    // Exact float equality, so expected values must be the very single-precision numbers the
    // drawing code arrives at.
    bool operator==(const XY&) const = default;
};
// GoogleTest prints a failed comparison through this operator; without it an XY would show as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const XY& p) { return os << "(" << p.x << ", " << p.y << ")"; }

template <typename Vertex>
std::vector<XY> Positions(const std::vector<Vertex>& v)
{
    std::vector<XY> out;
    for (const Vertex& p : v) out.push_back({p.x, p.y});
    return out;
}

TEST_F(Shapes, RectanglesCoverTheirFarPixelsAndOutlinesLightTheirCorners)
{
    DrawRectangle(false, 10, 10, 20, 20);
    ASSERT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(6, 5, 24, 24)"}));
    const auto filled = VerticesOf<VertexPCT>(*Draws()[0]);
    // 20 + 1 + 0.01: a filled rectangle includes its last pixel column and row, while the near
    // edge stays at exactly 10.
    const float far = 21.010000228881836f;
    EXPECT_EQ(Positions(filled), (std::vector<XY>{{10, 10}, {far, 10}, {far, far}, {10, far}, {10, 10}}));
    EXPECT_EQ(filled[2].colour, 0xFF00FF00u);

    device.calls.clear();
    DrawRectangleGeneral(1, 2, 3, 4, true, 20, 20, 10, 10);  // corners in either order
    // An outline is two draws: a line strip that returns to its start, then four separate points
    // on the corners.
    ASSERT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(3, 5, 24, 24)", "DrawBatch(1, 4, 24, 24)"}));
    const float lo = 10.010000228881836f, hi = 20.010000228881836f;
    const std::vector<XY> corners = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    const auto strip = VerticesOf<VertexPCT>(*Draws()[0]);
    EXPECT_EQ(Positions(strip), (std::vector<XY>{corners[0], corners[1], corners[2], corners[3], corners[0]}));
    EXPECT_EQ(Positions(VerticesOf<VertexPCT>(*Draws()[1])), corners);
    EXPECT_EQ(strip[3].colour, 0xFF000004u);  // the corner colour with the draw alpha
}

TEST_F(Shapes, CirclesFollowThePrecision)
{
    // Precision is cut down to a multiple of four and held between 4 and 64. The last pair leaves
    // 24 in force for the circles below.
    for (const auto& [asked, got] : std::vector<std::pair<int, int>>{{2, 4}, {30, 28}, {100, 64}, {24, 24}}) {
        SetCirclePrecision(asked);
        EXPECT_EQ(GetCirclePrecision(), got) << asked;
    }
    DrawCircle(false, 100, 50, 10);
    DrawCircle(true, 100, 50, 10);
    // 24 segments give 24 * 3 = 72 vertices when filled, and 24 points plus the closing one as an
    // outline.
    ASSERT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(4, 72, 16, 16)", "DrawBatch(3, 25, 16, 16)"}));
    const auto filled = VerticesOf<VertexPC>(*Draws()[0]);
    EXPECT_EQ(Positions(filled).front(), (XY{100, 50}));  // each triangle starts at the centre
    EXPECT_EQ(filled[1].x, 110.0f);
    // Vertex 3 * 6 + 1 is the first rim point of the seventh triangle, 6/24 of the turn, so (100,
    // 60).
    EXPECT_NEAR(filled[3 * 6 + 1].x, 100.0f, 1e-4);  // a quarter turn down (y grows downward)
    EXPECT_NEAR(filled[3 * 6 + 1].y, 60.0f, 1e-4);
    const auto outline = VerticesOf<VertexPC>(*Draws()[1]);
    EXPECT_EQ(outline.front().x, outline.back().x);
    EXPECT_EQ(outline.front().y, outline.back().y);
}

TEST_F(Shapes, WideLinesArrowsAndRoundedRectangles)
{
    DrawLineWidth(0, 0, 10, 0, 4);
    DrawLineWidth(5, 5, 5, 5, 4);  // no length: nothing
    DrawArrow(0, 0, 30, 40, 10);
    DrawRoundRect(true, 0, 0, 50, 30, 10, 10);
    ASSERT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(6, 4, 16, 16)", "DrawBatch(2, 2, 16, 16)",
                                                   "DrawBatch(4, 3, 24, 24)", "DrawBatch(3, 30, 24, 24)"}));
    const float a = 0.009999999776482582f, b = 10.010000228881836f;
    // Half the width of 4 lies on each side of the line, and 0.01 is added to each coordinate:
    // 2.01 and -1.99.
    EXPECT_EQ(Positions(VerticesOf<VertexPC>(*Draws()[0])),
              (std::vector<XY>{{a, 2.009999990463257f}, {b, 2.009999990463257f}, {b, -1.9900000095367432f},
                               {a, -1.9900000095367432f}}));
    // The arrow is 50 long in direction (0.6, 0.8), so the base of its head is centred 10 back
    // from the tip, at (24, 32). The corners lie 10 / 3 to either side, at (21.33, 34) and (26.67,
    // 30), before the added 0.01.
    EXPECT_EQ(Positions(VerticesOf<VertexPCT>(*Draws()[2])),
              (std::vector<XY>{{21.343334197998047f, 34.0099983215332f},
                               {30.010000228881836f, 40.0099983215332f},
                               {26.676666259765625f, 30.010000228881836f}}));
    // The outline starts on the border, not at the centre, and closes.
    const auto round = Positions(VerticesOf<VertexPCT>(*Draws()[3]));
    EXPECT_EQ(round[0], round[1]);
    EXPECT_EQ(round[29], round[1]);
}

TEST_F(Shapes, AHealthBarFillsItsShareInTheMergedColour)
{
    // Green (min) to red (max) through their halfway colour; 75 from the left.
    DrawHealthbar(0x000000, 0x00FF00, 0x008080 /* unused */, 0x0000FF, 0, false, 0, 0, 100, 10, 75, false);
    ASSERT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(6, 5, 24, 24)"}));
    const auto bar = VerticesOf<VertexPCT>(*Draws()[0]);
    EXPECT_EQ(bar[1].x, 76.01f);  // 75 + the filled rectangle's pixel + the edge rule
    // 75 is midway between the halfway colour and the maximum: green falls from about 0x80 to
    // 0x40, red rises from about 0x80 to 0xC0.
    EXPECT_EQ(bar[0].colour, 0xFF0040C0u);

    device.calls.clear();
    DrawHealthbar(0x112233, 0x00FF00, 0x008080, 0x0000FF, 0, true, 0, 0, 100, 10, 0, true);
    EXPECT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(6, 5, 24, 24)", "DrawBatch(3, 5, 24, 24)",
                                                   "DrawBatch(1, 4, 24, 24)"}));
}

TEST_F(Shapes, APrimitiveSendsOnlyWholeListGroups)
{
    PrimitiveBegin(4, -1);
    for (int i = 0; i < 7; ++i) PrimitiveVertexColour(float(i), 0, 0x0000FF, 0.5f);
    PrimitiveEnd();
    // A following triangle list would otherwise pair with the seventh vertex.
    DrawTriangle(false, 0, 0, 1, 0, 0, 1);
    FlushBatch();
    const auto draws = Draws();
    ASSERT_GE(draws.size(), 1u);
    EXPECT_EQ(Describe(*draws[0]), "DrawBatch(4, 6, 24, 24)");
    const auto v = VerticesOf<VertexPCT>(*draws[0]);
    EXPECT_EQ(v[5].x, 5.0f);
    // 0.5 * 255 = 127.5 is cut down to 0x7F.
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);

    device.calls.clear();
    PrimitiveBegin(5, -1);
    PrimitiveVertex(0, 0);
    PrimitiveVertex(1, 0);
    PrimitiveEnd();  // too few for one triangle
    PrimitiveBegin(9, -1);
    for (int i = 0; i < 3; ++i) PrimitiveVertex(0, 0);
    PrimitiveEnd();  // no such kind
    EXPECT_TRUE(Flushed().empty());

    PrimitiveBegin(1, -1);
    for (int i = 0; i < 1100; ++i) PrimitiveVertex(float(i), 0);
    PrimitiveEnd();
    // Of 1100 points 1001 arrive; the rest are dropped without an error.
    EXPECT_EQ(Flushed(), (std::vector<std::string>{"DrawBatch(1, 1001, 24, 24)"}));
}

TEST_F(Shapes, APrimitiveOnAValueThatNamesNoTextureIsRefused)
{
    EXPECT_THROW(PrimitiveBegin(4, 5), BRQVLException);
    // A value from a script is never taken as an address.
    EXPECT_THROW(PrimitiveBegin(4, reinterpret_cast<intptr_t>(&device)), BRQVLException);
}

TEST_F(Shapes, AClearSubmitsQueuedShapesFirst)
{
    DrawPoint(1, 1);
    DrawClearAlpha(0x0000FF, 0.5f);
    // Nothing here flushes by hand: the clear must submit the point itself, or the point would be
    // drawn over the cleared target. 2130706687 is 0x7F0000FF.
    const std::vector<std::string> expected = {"SetTexture(0, 1)", "DrawBatch(1, 1, 16, 16)",
                                               "ClearDevice(2130706687, 0, 3)"};
    EXPECT_EQ(device.Describe(), expected);
}

} // namespace

namespace {

TEST(QuadColours, CarryTheAlphaAndNumberTheCornersWhenAsked)
{
    struct Case {
        uint32_t colour;
        float alpha;
        bool cornerIds;
        std::vector<uint32_t> expected;
    };
    // Alpha is clamped to 0..1, so 2.0 gives 0xFF and -1e30 gives 0. With corner ids on, bits 0
    // and 16 of the colour are overwritten by the corner number: 0x123457 becomes 0x123456,
    // 0x123457, 0x133456 and 0x133457.
    const Case cases[] = {
        {0xFFFFFF, 1.0f, false, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {0xFFFFFF, 0.5f, true, {0x7FFEFFFE, 0x7FFEFFFF, 0x7FFFFFFE, 0x7FFFFFFF}},
        {0x123456, 2.0f, false, {0xFF123456, 0xFF123456, 0xFF123456, 0xFF123456}},
        {0x123457, 0.0f, true, {0x00123456, 0x00123457, 0x00133456, 0x00133457}},
        {0x00FF00, -1e30f, false, {0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00}},
    };
    for (const Case& c : cases) {
        SetCornerIdsEnabled(c.cornerIds);
        const uint32_t* q = GetQuadColours(c.colour, c.alpha);
        EXPECT_EQ((std::vector<uint32_t>(q, q + 4)), c.expected) << std::hex << c.colour << " " << c.alpha;
    }
    // The switch is global, so it goes back off for tests that run later.
    SetCornerIdsEnabled(false);
}

} // namespace
