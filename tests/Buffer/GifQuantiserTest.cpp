// The colour quantiser behind quantised GIF frames: every image size gets a
// palette that holds its colours, and lookups find the nearest entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Buffer/Gif_Output.h"

namespace {

std::vector<uint8_t> TwoColourImage(int64_t count)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(count) * 4);
    for (int64_t i = 0; i < count; ++i) {
        uint8_t* p = &rgba[static_cast<size_t>(i) * 4];
        const bool left = i % 7 < 4;
        p[0] = left ? 250 : 10;
        p[1] = left ? 40 : 200;
        p[2] = left ? 10 : 60;
        p[3] = 255;
    }
    return rgba;
}

int Distance(const ColourQuantiser& q, uint8_t r, uint8_t g, uint8_t b)
{
    const int32_t i = q.Lookup(r, g, b);
    EXPECT_GE(i, 0);
    EXPECT_LT(i, 256);
    const uint8_t* e = q.Entry(i);
    return std::abs(e[0] - r) + std::abs(e[1] - g) + std::abs(e[2] - b);
}

TEST(GifQuantiser, EverySizeLearnsTheColoursOfItsImage)
{
    // 503 to 2,999 pixels give fewer samples than cycles; a multiple of 499
    // takes the next step; 640 x 480 is the common frame.
    for (const int64_t count : {int64_t{503}, int64_t{1000}, int64_t{2999}, int64_t{499 * 20}, int64_t{640 * 480}}) {
        const std::vector<uint8_t> image = TwoColourImage(count);
        ColourQuantiser q;
        q.Learn(image.data(), count);
        EXPECT_LE(Distance(q, 250, 40, 10), 12) << count;
        EXPECT_LE(Distance(q, 10, 200, 60), 12) << count;
        // Black and white are kept whatever the image holds.
        EXPECT_EQ(Distance(q, 0, 0, 0), 0) << count;
        EXPECT_EQ(Distance(q, 255, 255, 255), 0) << count;
    }
}

TEST(GifQuantiser, ThePaletteIsSortedByGreen)
{
    const std::vector<uint8_t> image = TwoColourImage(5000);
    ColourQuantiser q;
    q.Learn(image.data(), 5000);
    for (int i = 1; i < 256; ++i) EXPECT_LE(q.Entry(i - 1)[1], q.Entry(i)[1]) << i;
}

TEST(GifQuantiser, TheFixedPaletteMapsThreeThreeTwoBits)
{
    EXPECT_EQ(FixedPaletteIndex(255, 0, 0), 224);
    EXPECT_EQ(FixedPaletteIndex(0, 0, 255), 3);
    EXPECT_EQ(FixedPaletteIndex(31, 32, 64), 4 + 1);
    EXPECT_EQ(FixedPaletteIndex(255, 255, 255), 255);
}

} // namespace
