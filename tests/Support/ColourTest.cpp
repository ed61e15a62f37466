// Expected HSV values from Python's colorsys (an independent implementation
// of the same hexcone model), scaled to 0..255.
#include <gtest/gtest.h>

#include <cmath>

#include "Support/Colour.h"

namespace {
TEST(Colour, PackClampAndRead)
{
    EXPECT_EQ(PackColour(0x12, 0x34, 0x56), 0x123456u);
    // The first component is shifted up 16 bits whole, giving 0x1FF0000, then 0x34 and 0xFF fill
    // the lower bytes.
    EXPECT_EQ(PackColour(0x1FF, 0x1234, 0x0FFF), 0x1FF34FFu);  // only b and c are masked
    const ColourTriple c = ClampColourComponents(-3.0f, 128.5f, 300.0f);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.y, 128.5f);
    EXPECT_EQ(c.z, 255.0f);
    const uint8_t bytes[] = {0xAA, 0xBB, 0xCC, 0xDD};
    // The first byte lands highest and the fourth, 0xDD, is not used.
    EXPECT_EQ(ReadColourBytes(bytes), 0xAABBCCu);
}

TEST(Colour, ToHsvTable)
{
    // Red is the low byte. For 0x3264C8 red is 200, green 100 and blue 50, so value is 200,
    // saturation 150 / 200 * 255 = 191.25, and hue 50 / 150 * 42.5 = 14.1667, a sixth of the
    // circle being 42.5.
    const struct {
        uint32_t colour;
        float hue, saturation, value;
    } cases[] = {
        {0x0000FF, 0.0000f, 255.0000f, 255.0000f},   {0xFF0000, 170.0000f, 255.0000f, 255.0000f},
        {0x00FF00, 85.0000f, 255.0000f, 255.0000f},  {0x00FFFF, 42.5000f, 255.0000f, 255.0000f},
        {0xFFFF00, 127.5000f, 255.0000f, 255.0000f}, {0xFF00FF, 212.5000f, 255.0000f, 255.0000f},
        {0x808080, 0.0000f, 0.0000f, 128.0000f},     {0x000000, 0.0000f, 0.0000f, 0.0000f},
        {0xFFFFFF, 0.0000f, 0.0000f, 255.0000f},     {0x3264C8, 14.1667f, 191.2500f, 200.0000f},
        {0x1E140A, 148.7500f, 170.0000f, 30.0000f},  {0x0080FF, 21.3333f, 255.0000f, 255.0000f},
        {0x78C81E, 107.5000f, 216.7500f, 200.0000f}, {0xC80A5A, 187.8947f, 242.2500f, 200.0000f},
    };
    for (const auto& c : cases) {
        const ColourTriple hsv = ColourToHSV(c.colour);
        EXPECT_NEAR(hsv.x, c.hue, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.y, c.saturation, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.z, c.value, 1e-3) << std::hex << c.colour;
    }
    // The top byte plays no part.
    EXPECT_EQ(ColourToHSV(0xAB0000FF).x, 0.0f);
}

TEST(Colour, FromHsvTable)
{
    // For 30, 200, 180 the hue lies 30 / 42.5 = 0.706 into the first sixth: red stays 180 (0xB4),
    // green comes to 138.48 (0x8A) and blue to 38.82, rounded to 0x27. Hue 255 closes the circle
    // and gives the same red as 0.
    const struct {
        float hue, saturation, value;
        uint32_t colour;
    } cases[] = {
        {0.0f, 0.0f, 128.0f, 0x808080},    {0.0f, 255.0f, 255.0f, 0x0000FF},   {85.0f, 255.0f, 255.0f, 0x00FF00},
        {170.0f, 255.0f, 255.0f, 0xFF0000}, {42.5f, 255.0f, 255.0f, 0x00FFFF},  {30.0f, 200.0f, 180.0f, 0x278AB4},
        {100.0f, 50.0f, 220.0f, 0xC0DCB1},  {200.0f, 128.0f, 64.0f, 0x402037},  {240.0f, 255.0f, 255.0f, 0x5A00FF},
        {255.0f, 255.0f, 255.0f, 0x0000FF}, {128.0f, 255.0f, 255.0f, 0xFFFC00}, {10.0f, 100.0f, 100.0f, 0x3D4664},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HSVToColour(c.hue, c.saturation, c.value), c.colour)
            << c.hue << "," << c.saturation << "," << c.value;
}

TEST(Colour, FromHsvOutOfRangeInputsStayInRange)
{
    // Checks just that the top byte stays clear, not which colour comes out.
    for (float hue : {-1000.0f, -30.0f, 300.0f, 1e30f, NAN, INFINITY})
        EXPECT_LE(HSVToColour(hue, 255.0f, 255.0f), 0xFFFFFFu) << hue;
    // With no saturation the result is a grey set by value alone, so these lines show its limits:
    // 1000 ends at 255, while -5 and NaN end at 0.
    EXPECT_EQ(HSVToColour(0.0f, 0.0f, 1000.0f), 0xFFFFFFu);
    EXPECT_EQ(HSVToColour(0.0f, 0.0f, -5.0f), 0u);
    EXPECT_EQ(HSVToColour(0.0f, 0.0f, NAN), 0u);
}

TEST(Colour, MergeTable)
{
    // The amount is the weight of b. In the third row the top component is 16 + 0.75 * (240 - 16)
    // = 184, or 0xB8.
    const struct {
        uint32_t a, b;
        float amount;
        uint32_t merged;
    } cases[] = {
        {0x000000, 0xFFFFFF, 0.5f, 0x808080},   // 127.5 rounds to even 128
        {0x000000, 0x0000FF, 0.25f, 0x000040},  // 63.75
        {0x102030, 0xF0E0D0, 0.75f, 0xB8B0A8},
        {0xFFFFFF, 0x000000, 0.125f, 0xDFDFDF},
        {0x000000, 0x000080, 2.0f, 0x000000},   // 256 keeps its low byte
        {0x0000FF, 0x000000, 0.0f, 0x0000FF},
        {0x0000FF, 0x00FF00, 1.0f, 0x00FF00},
        {0xFF000000, 0x00000000, 0.0f, 0x000000},  // the top byte is dropped
    };
    for (const auto& c : cases) EXPECT_EQ(MergeColour(c.a, c.b, c.amount), c.merged) << std::hex << c.a << " " << c.b;
    // Ties round to even: 0.5 between 0 and 1 gives 0, between 1 and 2 gives 2.
    EXPECT_EQ(MergeColour(0x000000, 0x000001, 0.5f), 0x000000u);
    // Here 1.5 goes up while the 0.5 above goes down; rounding halves up would break the first
    // check, truncation this one.
    EXPECT_EQ(MergeColour(0x000001, 0x000002, 0.5f), 0x000002u);
}
} // namespace
