// CBitmap32: solid colours and gradients, background removal with the
// bleed, edge smoothing, resizing, opaque bounds, the stream forms and
// streams that claim more than they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Graphics/Bitmap32.h"
#include "IO/CStream.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {

// A 24-bit decoded bitmap of the given 0xRRGGBB pixels (bytes blue, green, red).
TBitmap* Bitmap24(int32_t w, int32_t h, const std::vector<uint32_t>& rgb)
{
    auto* b = new TBitmap();
    b->SetFormat(kBitmap24Bit);
    b->SetWidth(w);
    b->SetHeight(h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = nullptr;
        b->Lock(y, &row, nullptr);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = rgb[static_cast<size_t>(y * w + x)];
            row[x * 3] = c & 0xFF, row[x * 3 + 1] = c >> 8 & 0xFF, row[x * 3 + 2] = c >> 16 & 0xFF;
        }
    }
    return b;
}

TEST(Bitmap32, SolidColoursSwapRedAndBlueAndNeverGoBelowOnePixel)
{
    const CBitmap32 tiny(0, -3, 0x123456);
    EXPECT_EQ(tiny.GetWidth(), 1);
    EXPECT_EQ(tiny.GetHeight(), 1);
    const CBitmap32 red(3, 2, 0x0000FF);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(red.Pixel(x, y), 0xFFFF0000u);
    // Sizes no image could have give an invalid bitmap, not a huge block.
    EXPECT_FALSE(CBitmap32(100000, 100000, 0).IsValid());
}

TEST(Bitmap32, GradientsBlendFromTheFirstColourToTheSecond)
{
    const CBitmap32 g(4, 1, 0x000000, 0xFFFFFF, 0);
    std::vector<uint32_t> reds;
    for (int x = 0; x < 4; ++x) reds.push_back(g.Pixel(x, 0) >> 16 & 0xFF);
    EXPECT_EQ(reds, (std::vector<uint32_t>{0, 64, 128, 191}));
    const CBitmap32 v(1, 4, 0x0000FF, 0xFF0000, 1);  // red to blue, downward
    EXPECT_EQ(v.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(v.Pixel(0, 2), 0xFF800080u);
    const CBitmap32 e(9, 9, 0x000000, 0xFFFFFF, 3);
    EXPECT_EQ(e.Pixel(0, 0), 0xFF000000u);  // corners keep the first colour
    EXPECT_GT(e.Pixel(4, 4) & 0xFF, 150u);  // the centre nears the second
    EXPECT_EQ(CBitmap32(2, 2, 0xFFFFFF, 0xFFFFFF, 9).Pixel(1, 1), 0xFF000000u);
}

TEST(Bitmap32, BackgroundRemovalClearsTheKeyColourAndBleedsNeighbours)
{
    constexpr uint32_t M = 0xFF00FF, G = 0x00FF00;
    std::unique_ptr<TBitmap> source(Bitmap24(3, 2, {M, G, M, M, M, M}));
    const CBitmap32 b(source.get(), true, false, false);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.Pixel(1, 0), 0xFF00FF00u);
    // Transparent, with the green of the opaque pixel beside or above them.
    EXPECT_EQ(b.Pixel(0, 0), 0x0000FF00u);
    EXPECT_EQ(b.Pixel(2, 0), 0x0000FF00u);
    EXPECT_EQ(b.Pixel(1, 1), 0x0000FF00u);
    // Only opaque pixels give colour: with none beside it, magenta stays.
    EXPECT_EQ(b.Pixel(0, 1), 0x00FF00FFu);
    // A format other than 24 or 32 bits makes no bitmap.
    std::unique_ptr<TBitmap> eight(new TBitmap());
    eight->SetFormat(kBitmap8Bit);
    eight->SetWidth(2);
    eight->SetHeight(2);
    EXPECT_FALSE(CBitmap32(eight.get(), false, false, false).IsValid());
}

TEST(Bitmap32, SmoothingLowersTheAlphaAroundTransparentPixels)
{
    CBitmap32 b(3, 3, 0xFFFFFF);
    int32_t bytes = 0;
    b.GetData(&bytes)[4] = 0x00FFFFFF;
    b.SmoothEdges();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if (x != 1 || y != 1) EXPECT_EQ(b.Pixel(x, y) >> 24, 223u) << x << "," << y;
    const OpaqueBounds none = CBitmap32(10, 8, 0, 0, 9).GetOpaqueBounds();  // opaque black
    EXPECT_EQ(none.right, 9);
    CBitmap32 clear(10, 8, 0);
    for (int32_t i = 0; i < 80; ++i) clear.GetData(&bytes)[i] = 0;
    const OpaqueBounds empty = clear.GetOpaqueBounds();
    EXPECT_EQ(empty.left, 9);
    EXPECT_EQ(empty.top, 7);
    EXPECT_EQ(empty.right, 0);
    EXPECT_EQ(empty.bottom, 0);
}

TEST(Bitmap32, ResizingRepeatsPixelsInBlocks)
{
    CBitmap32 b(2, 2, 0);
    int32_t bytes = 0;
    uint32_t* p = b.GetData(&bytes);
    p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;
    b.Resize(4, 4);
    ASSERT_EQ(b.GetWidth(), 4);
    const uint32_t expected[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel(x, y), expected[y][x]);
}

TEST(Bitmap32, BothStreamFormsRoundTripAndShortDataIsRefused)
{
    const CBitmap32 g(5, 3, 0x102030, 0x405060, 0);
    for (const bool compressed : {false, true}) {
        CStream s;
        g.WriteToStream(&s, compressed);
        s.SetPosition(0);
        const CBitmap32 back(&s);
        ASSERT_TRUE(back.IsValid()) << compressed;
        for (int x = 0; x < 5; ++x) EXPECT_EQ(back.Pixel(x, 2), g.Pixel(x, 2));
    }
    struct Case {
        const char* what;
        std::vector<int32_t> words;
    } cases[] = {
        {"another form", {700, 1, 1, 4, 0}},
        {"fewer bytes than the header claims", {800, 2, 2, 16, 1, 2}},
        {"a count below the pixels", {800, 2, 2, 8, 1, 2}},
        {"a size no image has", {800, 65536, 65536, 0}},
        {"a negative side", {800, -2, 2, 0}},
        {"an invalid compressed bitmap", {540, 0}},
        {"a compressed block that is missing", {540, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        // A stream over exactly these bytes.
        const size_t bytes = c.words.size() * 4;
        auto* data = static_cast<int32_t*>(BR_ALLOC(bytes));
        std::copy(c.words.begin(), c.words.end(), data);
        CStream s;
        s.Wrap(data, static_cast<int64_t>(bytes));
        EXPECT_FALSE(CBitmap32(&s).IsValid()) << c.what;
    }
}

TEST(Bitmap32, ConvertsToDecodedBitmapsByteForByte)
{
    const CBitmap32 b(2, 1, 0x0000FF);
    std::unique_ptr<TBitmap> t24(b.ToTBitmap24()), t32(b.ToTBitmap32());
    uint8_t* row = nullptr;
    t24->Lock(0, &row, nullptr);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[2], 255);
    t32->Lock(0, &row, nullptr);
    EXPECT_EQ(row[7], 255);
    EXPECT_EQ(CBitmap32().ToTBitmap24(), nullptr);
}

} // namespace
