// Bitmaps and bitmap loaders: BMP file images load upright with their rows
// unpadded, damaged headers leave the bitmap empty, and the in-memory
// blocks keep their layout through Lock, Assign and the loader's frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "IO/CStream.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void Put16(Bytes& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }

// A BMP file: 14-byte file header, 40-byte info header, palette, then rows
// padded to four bytes, stored bottom to top unless the height is negative.
// rows[0] is the top row of the picture.
Bytes MakeBmp(int32_t width, int32_t height, uint16_t bits, const std::vector<Bytes>& rows, const Bytes& palette = {})
{
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    const size_t offset = 54 + palette.size();
    const size_t n = rows.size();
    Bytes file(offset + stride * n, 0);
    file[0] = 'B', file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, 10, static_cast<uint32_t>(offset));
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<uint32_t>(width));
    Put32(file, 22, static_cast<uint32_t>(height));
    Put16(file, 26, 1);
    Put16(file, 28, bits);
    Put32(file, 46, static_cast<uint32_t>(palette.size() / 4));
    std::copy(palette.begin(), palette.end(), file.begin() + 54);
    for (size_t i = 0; i < n; ++i) {
        const size_t stored = height < 0 ? i : n - 1 - i;
        std::copy(rows[i].begin(), rows[i].end(), file.begin() + static_cast<long>(offset + stored * stride));
        // Padding bytes that must not reach the pixels.
        for (size_t k = rows[i].size(); k < stride; ++k) file[offset + stored * stride + k] = 0xEE;
    }
    return file;
}

Bytes Row(const TBitmap& constBitmap, int32_t y)
{
    auto& bitmap = const_cast<TBitmap&>(constBitmap);
    uint8_t* row = nullptr;
    int32_t size = 0;
    bitmap.Lock(y, &row, &size);
    return Bytes(row, row + size);
}

std::unique_ptr<TBitmap> Load(const Bytes& file)
{
    auto bitmap = std::make_unique<TBitmap>();
    CStream stream;
    stream.Write(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    bitmap->LoadFromStream(&stream);
    return bitmap;
}

TEST(TBitmapLoad, RowsComeUprightUnpaddedForEveryLayout)
{
    const Bytes r0 = {1, 2, 3, 4, 5, 6, 7, 8}, r1 = {9, 10, 11, 12, 13, 14, 15, 16},
                r2 = {17, 18, 19, 20, 21, 22, 23, 24};
    // 2 x 3, 32-bit, bottom-up: the first row is the file's last stored row.
    auto a = Load(MakeBmp(2, 3, 32, {r0, r1, r2}));
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetHeight(), 3);
    EXPECT_EQ(a->GetFormat(), kBitmap32Bit);
    EXPECT_EQ(Row(*a, 0), r0);
    EXPECT_EQ(Row(*a, 2), r2);
    // Top-down (negative height): the same picture.
    auto b = Load(MakeBmp(2, -3, 32, {r0, r1, r2}));
    EXPECT_EQ(b->GetHeight(), 3);
    EXPECT_EQ(Row(*b, 0), r0);
    EXPECT_EQ(Row(*b, 2), r2);
    // 24-bit of width 5: rows of 15 bytes in the bitmap, 16 in the file.
    Bytes w0(15), w1(15);
    for (int i = 0; i < 15; ++i) w0[i] = static_cast<uint8_t>(i), w1[i] = static_cast<uint8_t>(100 + i);
    auto c = Load(MakeBmp(5, 2, 24, {w0, w1}));
    EXPECT_EQ(c->GetFormat(), kBitmap24Bit);
    EXPECT_EQ(c->RowSize(), 15);
    EXPECT_EQ(Row(*c, 0), w0);
    EXPECT_EQ(Row(*c, 1), w1);
}

TEST(TBitmapLoad, EightBitImagesBecomeOpaqueThirtyTwoBit)
{
    // Palette entries are blue, green, red, reserved; index 3 is past a
    // three-entry palette.
    const Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    auto bitmap = Load(MakeBmp(3, 2, 8, {{0, 1, 2}, {2, 3, 0}}, palette));
    EXPECT_EQ(bitmap->GetFormat(), kBitmap32Bit);
    EXPECT_EQ(bitmap->RowSize(), 12);
    EXPECT_EQ(bitmap->BlockSize(), 3u * 2u * 4u + kDibHeaderSize);
    EXPECT_EQ(Row(*bitmap, 0), (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}));
    EXPECT_EQ(Row(*bitmap, 1), (Bytes{70, 80, 90, 255, 0, 0, 0, 255, 10, 20, 30, 255}));
}

TEST(TBitmapLoad, DamagedHeadersLeaveTheBitmapEmpty)
{
    const Bytes good = MakeBmp(4, 4, 32, {Bytes(16, 1), Bytes(16, 2), Bytes(16, 3), Bytes(16, 4)});
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"no signature", with([](Bytes& b) { b[0] = 'X'; })},
        {"cut in the header", Bytes(good.begin(), good.begin() + 30)},
        {"cut in the rows", Bytes(good.begin(), good.end() - 1)},
        {"height larger than the rows", with([](Bytes& b) { Put32(b, 22, 5); })},
        {"huge width", with([](Bytes& b) { Put32(b, 18, 0x40000000); })},
        {"zero width", with([](Bytes& b) { Put32(b, 18, 0); })},
        {"data offset past the end", with([](Bytes& b) { Put32(b, 10, 0xFFFFFFF0u); })},
        {"data offset inside the header", with([](Bytes& b) { Put32(b, 10, 4); })},
        {"most negative height", with([](Bytes& b) { Put32(b, 22, 0x80000000u); })},
        {"stride times height past 64 bits", with([](Bytes& b) {
             Put32(b, 18, 0x7FFFFFFF);
             Put32(b, 22, 0x7FFFFFFF);
             b[28] = 32;
         })},
    };
    for (const auto& c : cases) {
        auto bitmap = Load(c.file);
        EXPECT_EQ(bitmap->Block(), nullptr) << c.what;
    }
    EXPECT_NE(Load(good)->Block(), nullptr);
    // An empty stream, and a stream positioned at its end.
    auto empty = Load({});
    EXPECT_EQ(empty->Block(), nullptr);
}

TEST(TBitmapMemory, SettersLockAndAssign)
{
    std::unique_ptr<TBitmap> bitmap(NewTBitmap());
    EXPECT_EQ(bitmap->ChangeCount(), -1);
    EXPECT_EQ(bitmap->GetFormat(), kBitmap32Bit);
    bitmap->SetWidth(4);
    EXPECT_EQ(bitmap->ChangeCount(), 0);
    bitmap->SetHeight(2);
    uint8_t* row = nullptr;
    int32_t rowSize = 0;
    uint8_t* pixels = bitmap->Lock(1, &row, &rowSize);
    EXPECT_EQ(bitmap->BlockSize(), 4u * 4u * 2u + 52u);
    EXPECT_EQ(rowSize, 16);
    EXPECT_EQ(row, pixels + 16);
    EXPECT_EQ(pixels, bitmap->Block() + 52);
    pixels[0] = 0x7F;

    // A copy of a block made in memory and of one read from a file both
    // keep their pixels where they were.
    TBitmap copy;
    copy.Assign(bitmap.get());
    EXPECT_EQ(copy.GetWidth(), 4);
    EXPECT_EQ(copy.Lock(0, nullptr, nullptr)[0], 0x7F);
    auto file = Load(MakeBmp(1, 1, 32, {{9, 8, 7, 6}}));
    copy.Assign(file.get());
    EXPECT_EQ(Row(copy, 0), (Bytes{9, 8, 7, 6}));
}

TEST(BitmapLoaderFrames, OneFrameOfTheGivenPixels)
{
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::unique_ptr<BitmapLoader> loader(NewBitmapLoaderFromPixels(pixels.data(), 3, 1));
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->GetFrame(1), nullptr);
    EXPECT_EQ(loader->GetFrame(-1), nullptr);
    std::unique_ptr<TBitmap> frame(loader->GetFrame(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 3);
    EXPECT_EQ(frame->GetHeight(), 1);
    EXPECT_EQ(frame->GetFormat(), kBitmap32Bit);
    EXPECT_EQ(Row(*frame, 0), pixels);
    std::unique_ptr<BitmapLoader> none(NewBitmapLoaderFromPixels(nullptr, 0, 0));
    EXPECT_EQ(none->GetFrameCount(), 0);
    EXPECT_EQ(none->GetFrame(0), nullptr);
}

} // namespace
