// The built-in image block: its table, the raw and PNG images at their sizes,
// and requests outside the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Graphics/Graphics_Splash.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_BuiltinImages.h"

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

struct Request {
    bool hadData;
    int32_t size;
    int32_t flag0, flag1;
};
std::vector<Request> g_requests;

// Stands in for the graphics layer: reads the image's size from its bytes.
void* FakeCreate(const uint8_t* data, int32_t size, BuiltinImageInfo* info, int32_t flag0, int32_t flag1)
{
    g_requests.push_back({data != nullptr, size, flag0, flag1});
    if (!data) return nullptr;
    if (size >= 16 && memcmp(data, "RAW ", 4) == 0) {
        info->width = static_cast<int32_t>(U32(data + 4));
        info->height = static_cast<int32_t>(U32(data + 8));
    } else {
        uint8_t* pixels = nullptr;
        if (!DecodePngRGBA(data, size, &pixels, &info->width, &info->height)) return nullptr;
        MemoryManager::Free(pixels);
    }
    return info;  // any non-null record
}

class BuiltinImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuiltinImages_Init(BuiltinImages_Block(), BuiltinImages_BlockSize()));
        SetCreateTextureRecord(FakeCreate);
        g_requests.clear();
    }
    void TearDown() override { SetCreateTextureRecord(nullptr); }

    // The image's width and height as creation sees them; 0 x 0 for no image.
    static std::pair<int32_t, int32_t> SizeOf(int32_t n)
    {
        static BuiltinImageInfo last;
        auto capture = [](const uint8_t* d, int32_t s, BuiltinImageInfo* info, int32_t a, int32_t b) -> void* {
            void* r = FakeCreate(d, s, info, a, b);
            last = *info;
            return r;
        };
        last = {};
        SetCreateTextureRecord(capture);
        void* record = BuiltinImages_Load(n);
        SetCreateTextureRecord(FakeCreate);
        if (!record) return {0, 0};
        return {last.width, last.height};
    }
};

TEST_F(BuiltinImages, TableLayout)
{
    const uint8_t* block = BuiltinImages_Block();
    EXPECT_EQ(U32(block), 18u);
    EXPECT_EQ(BuiltinImages_Count(), 18);
    EXPECT_EQ(U32(block + 8), 256u);  // the first image starts at 256
    for (int32_t n = 0; n < 18; ++n) {
        const uint8_t* data = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(BuiltinImages_Get(n, &data, &size));
        if (n <= 15) {
            SCOPED_TRACE(n);
            ASSERT_EQ(memcmp(data, "RAW ", 4), 0);
            EXPECT_EQ(U32(data + 12), 0u);
            EXPECT_EQ(static_cast<uint32_t>(size), 16 + 4 * U32(data + 4) * U32(data + 8));
        } else {
            EXPECT_EQ(memcmp(data, "\x89PNG", 4), 0);
        }
    }
}

TEST_F(BuiltinImages, SizesByIndex)
{
    EXPECT_EQ(SizeOf(0), std::make_pair(64, 64));
    for (int32_t n = 1; n <= 14; ++n) EXPECT_EQ(SizeOf(n), std::make_pair(64, 64)) << n;
    EXPECT_EQ(SizeOf(15), std::make_pair(256, 128));
    EXPECT_EQ(SizeOf(16), std::make_pair(64, 64));
    EXPECT_EQ(SizeOf(17), std::make_pair(1920, 1080));
}

TEST_F(BuiltinImages, RequestsOutsideTheTableGiveNoImage)
{
    EXPECT_EQ(BuiltinImages_Load(18), nullptr);
    EXPECT_EQ(BuiltinImages_Load(-1), nullptr);
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_FALSE(g_requests[0].hadData);
    EXPECT_EQ(g_requests[0].size, 0);
    ASSERT_NE(BuiltinImages_Load(3), nullptr);
    EXPECT_EQ(g_requests[2].flag0, 0);
    EXPECT_EQ(g_requests[2].flag1, 1);
}

TEST_F(BuiltinImages, MalformedBlocksAreRefused)
{
    std::vector<uint8_t> block(BuiltinImages_Block(), BuiltinImages_Block() + BuiltinImages_BlockSize());
    EXPECT_FALSE(BuiltinImages_Init(block.data(), 3));
    block[0] = 0xFF;  // a count far past the table
    EXPECT_FALSE(BuiltinImages_Init(block.data(), static_cast<int32_t>(block.size())));
    EXPECT_EQ(BuiltinImages_Load(1), nullptr);
    block.assign(BuiltinImages_Block(), BuiltinImages_Block() + BuiltinImages_BlockSize());
    block[8 + 8 * 17] = 0xFF;  // last image's offset past the end
    block[8 + 8 * 17 + 3] = 0x7F;
    EXPECT_FALSE(BuiltinImages_Init(block.data(), static_cast<int32_t>(block.size())));
}

// The particle shapes differ from each other and the glyph sheet has ink
// where the digits are.
TEST_F(BuiltinImages, ContentIsDrawn)
{
    std::vector<std::vector<uint8_t>> shapes;
    for (int32_t n = 1; n <= 14; ++n) {
        const uint8_t* data = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(BuiltinImages_Get(n, &data, &size));
        shapes.emplace_back(data + 16, data + size);
    }
    for (size_t a = 0; a < shapes.size(); ++a)
        for (size_t b = a + 1; b < shapes.size(); ++b) EXPECT_NE(shapes[a], shapes[b]) << a << " " << b;
    const uint8_t* sheet = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(BuiltinImages_Get(15, &sheet, &size));
    // Boxes of the overlay's glyph table: left, top, width, height.
    auto inkIn = [&](int left, int top, int width, int height) {
        int ink = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) ink += sheet[16 + 4 * (y * 256 + x) + 3] != 0;
        return ink;
    };
    EXPECT_GT(inkIn(0, 17, 11, 13), 0);   // "0"
    EXPECT_GT(inkIn(14, 32, 11, 13), 0);  // "A"
    EXPECT_GT(inkIn(11, 65, 9, 14), 0);   // "a"
    EXPECT_EQ(inkIn(200, 0, 56, 16), 0);  // where the space's box starts, no glyph
}

} // namespace
