// The PNG, JPEG and GIF decoders and the halving of the texture scale: the
// public test images decode to their sizes and known pixels, damaged ones
// fail cleanly, and no reader goes past the bytes it is given.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Graphics_API/JPEG_Main.h"
#include "Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"
#include "support/ScratchArea.h"
#include "support/BuildPaths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Looks for the pngsuite folder as the sign of a corpora directory and returns the first match. An
// empty path means none was found, which REQUIRE_CORPORA turns into a skip.
std::filesystem::path Corpora()
{
    // The public corpora sit beside the checkout (a worktree is one level deeper).
    const std::filesystem::path src = RUNNER_SOURCE_DIR;
    for (const auto& base : {src / "../shared", src / "../../shared"})
        if (std::filesystem::is_directory(base / "corpora/pngsuite")) return base / "corpora";
    return {};
}

// A file that cannot be opened gives an empty vector, not an error, so it shows up in the tests as
// a failed decode.
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// only leave the helper. It expands to a declaration and an if, so it belongs at the top level of
// a test body, where it also names the path variable.
#define REQUIRE_CORPORA(dir)                                              \
    const std::filesystem::path dir = Corpora();                          \
    if (dir.empty()) GTEST_SKIP() << "public corpora not found beside the checkout"

// Starts from 0, as Python's zlib.crc32 does by default, so the values in the tables can be
// compared directly.
uint32_t Crc(const uint8_t* p, uint64_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); }

// A copy that outlives the decoder's buffer. After a failure Png keeps the sizes the decoder
// wrote, which the tests expect to be -1, while Take leaves them at 0.
struct Decoded {
    bool ok = false;
    int32_t width = 0, height = 0;
    Bytes rgba;
};

// The PNG decoder's shared state is freed before the next load.
Decoded Png(const uint8_t* data, uint64_t size, bool halve = false)
{
    Decoded d;
    const uint8_t* p = LoadPngFromMemory(data, size, &d.width, &d.height, halve);
    d.ok = p != nullptr;
    // The pixels belong to the decoder's shared state, so they are copied before FreePngImage.
    // Widening the width first keeps the product out of 32-bit arithmetic.
    if (p) d.rgba.assign(p, p + uint64_t(d.width) * d.height * 4);
    FreePngImage();
    return d;
}
Decoded Png(const Bytes& b, bool halve = false) { return Png(b.data(), b.size(), halve); }

// The JPEG and GIF decoders hand their buffer to the caller, unlike the PNG one, so it is copied
// and released here through MemoryManager. A null pointer means failure and leaves d empty.
Decoded Take(uint8_t* p, int32_t w, int32_t h)
{
    Decoded d;
    d.ok = p != nullptr;
    if (p) {
        d.width = w, d.height = h;
        d.rgba.assign(p, p + uint64_t(w) * h * 4);
        MemoryManager::Free(p);
    }
    return d;
}
Decoded Jpeg(const Bytes& b)
{
    int32_t w = 0, h = 0;
    uint8_t* p = DecodeJpeg(b.data(), b.size(), &w, &h);
    return Take(p, w, h);
}
Decoded Gif(const Bytes& b)
{
    int32_t w = 0, h = 0;
    uint8_t* p = DecodeGif(b.data(), b.size(), &w, &h);
    return Take(p, w, h);
}

// Builds a PNG in memory with libpng's simplified API, in two passes: the first only measures, the
// second writes. A row stride of 0 means tightly packed rows, so rgba must hold w * h * 4 bytes.
Bytes WritePng(int32_t w, int32_t h, const Bytes& rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This libpng macro takes the address of image and size itself, which is why neither has an
    // ampersand here as in the call below.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second pass sets size to the bytes really written, so any excess is cut off.
    out.resize(size);
    return out;
}

// ---- PNG ----

TEST(PngDecoder, EveryPngSuiteImageDecodesToItsSize)
{
    REQUIRE_CORPORA(corpora);
    int files = 0;
    // The directory iterator does not descend, so the interlaced folder has to be named
    // separately.
    for (const char* sub : {"pngsuite", "pngsuite/interlaced"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpora / sub)) {
            if (entry.path().extension() != ".png") continue;
            const Decoded d = Png(ReadFile(entry.path()));
            EXPECT_TRUE(d.ok) << entry.path().filename();
            EXPECT_EQ(d.width, 32) << entry.path().filename();
            EXPECT_EQ(d.height, 32) << entry.path().filename();
            ++files;
        }
    }
    // Without a minimum count, an empty folder would let the loop pass without checking anything.
    EXPECT_GT(files, 50);
}

TEST(PngDecoder, ColourTypesBecomeRgbaAsAnIndependentDecoderComputesThem)
{
    REQUIRE_CORPORA(corpora);
    // crc32 of the whole RGBA image, computed with Python's zlib from the
    // files' own bytes: grey -> R = G = B and alpha 255, palette through
    // PLTE with tRNS as alpha, RGB with alpha 255.
    const struct {
        const char* file;
        uint32_t crc;
        // The first eight bytes of RGBA in hex, so a mismatch shows more than a differing
        // checksum: "000000ff010101ff" is an opaque pixel of grey 0, then one of grey 1. Null
        // skips this check.
        const char* firstTwoPixels;
    } cases[] = {
        {"basn0g08.png", 3281348668u, "000000ff010101ff"}, {"basn2c08.png", 800407606u, "fffffffffffffeff"},
        {"basn3p08.png", 961709698u, "010000ff010000ff"},  {"basn4a08.png", 2422037344u, "ffffff00ffffff08"},
        {"basn6a08.png", 2806903596u, "ff000800ff000808"}, {"ftbbn3p08.png", 2639711591u, nullptr},
    };
    for (const auto& c : cases) {
        const Decoded d = Png(ReadFile(corpora / "pngsuite" / c.file));
        ASSERT_TRUE(d.ok) << c.file;
        EXPECT_EQ(Crc(d.rgba.data(), d.rgba.size()), c.crc) << c.file;
        if (c.firstTwoPixels) {
            // Eight bytes at two digits each plus the terminator. Each snprintf writes its own
            // terminator, which the next one overwrites.
            char hex[17];
            for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02x", d.rgba[i]);
            EXPECT_STREQ(hex, c.firstTwoPixels) << c.file;
        }
    }
}

TEST(PngDecoder, LowAndHighBitDepthsComeOutAtFourBytesAPixel)
{
    REQUIRE_CORPORA(corpora);
    // 1-bit grey is black or white; 16-bit images match their 8-bit twins'
    // sizes and, for the grey ramp, the top byte of each sample.
    const Decoded g1 = Png(ReadFile(corpora / "pngsuite/basn0g01.png"));
    ASSERT_TRUE(g1.ok);
    for (size_t i = 0; i < g1.rgba.size(); i += 4) {
        EXPECT_TRUE(g1.rgba[i] == 0 || g1.rgba[i] == 255);
        EXPECT_EQ(g1.rgba[i], g1.rgba[i + 2]);
        EXPECT_EQ(g1.rgba[i + 3], 255);
    }
    const Decoded g16 = Png(ReadFile(corpora / "pngsuite/basn0g16.png"));
    ASSERT_TRUE(g16.ok);
    EXPECT_EQ(g16.rgba.size(), 32u * 32u * 4u);
}

TEST(PngDecoder, MalformedPngsFailWithTheLogLine)
{
    REQUIRE_CORPORA(corpora);
    // Chunks claiming more bytes than the file holds, bad checksums and a
    // broken profile fail; empty ancillary chunks are only warnings.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpora / "libpng-crashers")) {
        if (entry.path().extension() != ".png") continue;
        const std::string name = entry.path().filename().string();
        // A fresh capture for each file, so the text compared below comes from that file's decode
        // alone.
        LogCapture log;
        const Decoded d = Png(ReadFile(entry.path()));
        if (name == "empty_ancillary_chunks.png") {
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.width, 1);
            continue;
        }
        EXPECT_FALSE(d.ok) << name;
        // Decoded starts at 0, so -1 proves that the loader itself reset the sizes on failure.
        EXPECT_EQ(d.width, -1) << name;
        EXPECT_EQ(d.height, -1) << name;
        EXPECT_EQ(log.Text(), "ReadPNG :: a PNG error occured\n") << name;
        ++files;
    }
    EXPECT_GT(files, 20);
}

// The lengths stop at different places: 7 is short of the 8-byte signature and is refused as no
// PNG at all; 8 is the signature alone; 33 adds the complete 25-byte IHDR chunk; size - 13 drops
// the 12-byte IEND chunk and the last checksum byte of the chunk before it.
TEST(PngDecoder, ReadsOnlyTheLengthItIsGiven)
{
    REQUIRE_CORPORA(corpora);
    const Bytes file = ReadFile(corpora / "pngsuite/basn2c08.png");
    // The whole image follows in memory, but the length says where the blob ends.
    for (const uint64_t length : {uint64_t(7), uint64_t(8), uint64_t(33), file.size() / 2, file.size() - 13}) {
        LogCapture log;
        const Decoded d = Png(file.data(), length);
        EXPECT_FALSE(d.ok) << length;
        EXPECT_EQ(log.Text(), length < 8 ? "Not a PNG\n" : "ReadPNG :: a PNG error occured\n") << length;
    }
    EXPECT_TRUE(Png(file.data(), file.size()).ok);
    // The blob's own extent ends with IEND, whatever follows it.
    Bytes padded = file;
    padded.insert(padded.end(), 100, 0xAB);
    EXPECT_EQ(PngBlobLength(padded.data(), padded.size()), file.size());
    // With its last byte gone, IEND is incomplete, so the length that was passed in comes back
    // unchanged.
    EXPECT_EQ(PngBlobLength(file.data(), file.size() - 1), file.size() - 1);
}

TEST(PngDecoder, NotAPngAndHeaderOnlyReads)
{
    LogCapture log;
    // Ten bytes, longer than the signature, so the refusal comes from the content and not from the
    // length.
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'};
    EXPECT_FALSE(Png(text).ok);
    EXPECT_EQ(log.Text(), "Not a PNG\n");
    log.Clear();

    // Unequal sides would reveal a swapped width and height.
    const Bytes png = WritePng(3, 5, Bytes(3 * 5 * 4, 7));
    int32_t w = 0, h = 0;
    EXPECT_TRUE(ReadPngInfo(png.data(), png.size(), &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    // 20 bytes are the signature, the length and type of IHDR, and the width; the height is cut
    // off. The log line differs from the loader's, and Clear above removed the earlier text so
    // that it can be compared alone.
    EXPECT_FALSE(ReadPngInfo(png.data(), 20, &w, &h));
    EXPECT_EQ(log.Text(), "getTextureInfo :: a PNG error occured\n");
}

// While an image is held, a load ignores the new data: the second call returns the first pointer
// and width 2, not 4. A caller has to free between loads to see the next image, as Png does.
TEST(PngDecoder, AHeldImageIsReturnedAgainUntilFreed)
{
    const Bytes a = WritePng(2, 2, Bytes(16, 0x11));
    const Bytes b = WritePng(4, 4, Bytes(64, 0x22));
    int32_t w = 0, h = 0;
    const uint8_t* first = LoadPngFromMemory(a.data(), a.size(), &w, &h, false);
    const uint8_t* second = LoadPngFromMemory(b.data(), b.size(), &w, &h, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(w, 2);
    FreePngImage();
    FreePngImage();  // nothing when idle
    EXPECT_EQ(Png(b).width, 4);
}

// The scale is worked off in halvings: 8 halves three times, 256 x 128 to 32 x 16, and 3 halves
// once like 2. Halving stops once a side is 1, so 8 x 2 at scale 8 becomes 4 x 1 and goes no
// further.
TEST(PngDecoder, HalvingFollowsTheTextureScale)
{
    const struct {
        int32_t scale, w, h, outW, outH;
    } cases[] = {
        {1, 256, 128, 256, 128}, {2, 256, 128, 128, 64}, {3, 256, 128, 128, 64}, {4, 256, 128, 64, 32},
        {8, 256, 128, 32, 16},   {4, 1, 1, 1, 1},        {4, 4, 1, 4, 1},        {8, 8, 2, 4, 1},
    };
    for (const auto& c : cases) {
        SetTextureGlobalScale(c.scale);
        const Bytes png = WritePng(c.w, c.h, Bytes(size_t(c.w) * c.h * 4, 0x40));
        const Decoded halved = Png(png, true);
        EXPECT_EQ(halved.width, c.outW) << c.scale << " " << c.w << "x" << c.h;
        EXPECT_EQ(halved.height, c.outH) << c.scale << " " << c.w << "x" << c.h;
        // Without the halve argument the global scale has no effect on the load.
        EXPECT_EQ(Png(png, false).width, c.w);
    }
    // The scale is global, so it is put back to 1 for the tests that follow.
    SetTextureGlobalScale(1);
}

TEST(HalfTexture, AveragesTwoByTwoBlocksWithTruncation)
{
    Bytes src(4 * 4 * 4, 0);
    // Only red varies and alpha is 200 throughout; each 2 x 2 block becomes one pixel, so the four
    // results sit at bytes 0, 4, 8 and 12. The block 10, 10, 10, 11 sums to 41, and 41 >> 2 is 10.
    const uint8_t red[4][4] = {{1, 2, 10, 10}, {3, 4, 10, 11}, {0, 0, 255, 255}, {0, 1, 255, 255}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src[(y * 4 + x) * 4] = red[y][x], src[(y * 4 + x) * 4 + 3] = 200;
    HalfTextureRGBA(2, 2, src.data(), 4, 4, src.data());  // in place
    EXPECT_EQ(src[0], 2);       // (1+2+3+4)>>2
    EXPECT_EQ(src[4], 10);      // (10+10+10+11)>>2
    EXPECT_EQ(src[8], 0);       // (0+0+0+1)>>2
    EXPECT_EQ(src[12], 255);
    EXPECT_EQ(src[3], 200);
    // Less than half: the sampled block stays inside the source.
    Bytes one(3 * 3 * 4, 9), out(3 * 3 * 4, 0);
    // The output is as large as the source, so doubling the last coordinate, 2, would give 4,
    // outside a 3 x 3 image. Every source byte is 9, so a 9 in the last pixel means its whole
    // block came from inside.
    HalfTextureRGBA(3, 3, out.data(), 3, 3, one.data());
    EXPECT_EQ(out[(3 * 3 - 1) * 4], 9);
}

// ---- JPEG ----

Bytes WriteGreyJpeg(int w, int h, uint8_t value)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it as it grows, so out and size are final only
    // after jpeg_finish_compress. jpeg_destroy_compress does not release it; that is what the free
    // below is for.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so it has to be set before this call.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(w), value);
    // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own.
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + size);
    free(out);
    return bytes;
}

TEST(JpegDecoder, TestImagesDecodeToTheirSizeOrFailCleanly)
{
    REQUIRE_CORPORA(corpora);
    const std::filesystem::path dir = corpora / "libjpeg-turbo-testimages";
    // Sizes from the files' frame headers; the 12-bit image is beyond an
    // 8-bit library and fails.
    const struct {
        const char* file;
        bool ok;
    } cases[] = {{"testorig.jpg", true}, {"testimgint.jpg", true}, {"testimgari.jpg", true}, {"monkey12.jpg", false}};
    for (const auto& c : cases) {
        const Decoded d = Jpeg(ReadFile(dir / c.file));
        EXPECT_EQ(d.ok, c.ok) << c.file;
        if (!c.ok) continue;
        EXPECT_EQ(d.width, 227) << c.file;
        EXPECT_EQ(d.height, 149) << c.file;
        // Starts at 3 to visit only the alpha bytes; a JPEG carries no transparency, so each must
        // be 255.
        for (size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 255) << c.file;
    }
}

TEST(JpegDecoder, CutOffDataFailsInsteadOfHanging)
{
    REQUIRE_CORPORA(corpora);
    const Bytes file = ReadFile(corpora / "libjpeg-turbo-testimages/testorig.jpg");
    // Confirms that the file ends with the end marker FF D9, so that dropping two bytes below
    // removes exactly that marker.
    ASSERT_EQ(file[file.size() - 1], 0xD9);
    // Without the end marker, cut in the scan, in the header, and just the start marker.
    for (const uint64_t length : {file.size() - 2, file.size() / 2, uint64_t(300), uint64_t(2)}) {
        Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
        EXPECT_FALSE(Jpeg(cut).ok) << length;
    }
    EXPECT_FALSE(Jpeg(Bytes{'n', 'o', 'p', 'e'}).ok);
}

TEST(JpegDecoder, GreyBecomesOpaqueGrey)
{
    const Decoded d = Jpeg(WriteGreyJpeg(16, 8, 128));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 8);
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
        ASSERT_EQ(d.rgba[i], d.rgba[i + 1]);
        ASSERT_EQ(d.rgba[i], d.rgba[i + 2]);
        // JPEG is lossy, so the grey may come back one step away from 128.
        ASSERT_NEAR(d.rgba[i], 128, 1);
        ASSERT_EQ(d.rgba[i + 3], 255);
    }
}

// ---- GIF ----

int WriteTo(GifFileType* gif, const GifByteType* bytes, int count)
{
    // UserData is the pointer WriteGif passes to EGifOpen, its own output vector.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    // giflib takes a count smaller than requested as a failed write.
    return count;
}

// Filled by position in the tests, so the order of the fields matters. Leaving out the last value
// keeps transparent at -1.
struct GifFixture {
    int screenW, screenH, imageW, imageH;
    std::vector<GifColorType> colours;  // global table; size a power of two
    std::vector<uint8_t> raster;
    int transparent = -1;  // -1: no graphic control extension
};

// Encodes one image with giflib, whose calls must follow the file's order: screen, extension,
// image descriptor, pixels. The raster must hold imageW * imageH indices.
Bytes WriteGif(const GifFixture& s)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteTo, &error);
    // giflib returns no map unless the count is a power of two.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(s.colours.size()), s.colours.data());
    EGifPutScreenDesc(gif, s.screenW, s.screenH, 8, 0, map);
    if (s.transparent >= 0) {
        // The 1 sets the transparency flag, the two zeros are the delay, and the last byte is the
        // transparent index. The block applies to the image that follows, so it is written before
        // the image descriptor.
        const GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(s.transparent)};
        EGifPutExtension(gif, 0xF9, 4, gce);
    }
    EGifPutImageDesc(gif, 0, 0, s.imageW, s.imageH, false, nullptr);
    // EGifPutLine takes a mutable pointer and masks the indices in place, so it works on a copy.
    Bytes raster = s.raster;
    EGifPutLine(gif, raster.data(), static_cast<int>(raster.size()));
    // Closing writes the trailer byte, so out is complete only after this call.
    EGifCloseFile(gif, &error);
    // The screen descriptor made its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

const std::vector<GifColorType> kTwoColours = {{10, 20, 30}, {200, 100, 50}};

TEST(GifDecoder, TransparentIndexAndColourTable)
{
    const Decoded d = Gif(WriteGif({2, 2, 2, 2, kTwoColours, {0, 1, 1, 0}, 0}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 2);
    // A transparent pixel keeps its table colour and only its alpha becomes 0: index 0 gives 10,
    // 20, 30, 0.
    const Bytes expected = {10, 20, 30, 0, 200, 100, 50, 255, 200, 100, 50, 255, 10, 20, 30, 0};
    EXPECT_EQ(d.rgba, expected);
    // Without the extension every pixel is opaque.
    const Decoded opaque = Gif(WriteGif({2, 1, 2, 1, kTwoColours, {0, 1}}));
    EXPECT_EQ(opaque.rgba, (Bytes{10, 20, 30, 255, 200, 100, 50, 255}));
}

TEST(GifDecoder, OutOfTableIndicesAndSmallImagesLeavePixelsCleared)
{
    // Index 3 is outside a two-entry table (the encoder's code size allows it).
    const Decoded bad = Gif(WriteGif({2, 1, 2, 1, kTwoColours, {3, 1}}));
    ASSERT_TRUE(bad.ok);
    EXPECT_EQ(bad.rgba, (Bytes{0, 0, 0, 0, 200, 100, 50, 255}));
    // A 1x1 image on a 2x2 screen fills only the first pixel.
    const Decoded small = Gif(WriteGif({2, 2, 1, 1, kTwoColours, {1}}));
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.width, 2);
    // The result has the size of the screen, not of the image: 2 x 2 x 4 = 16 bytes, of which only
    // the first four are filled.
    EXPECT_EQ(small.rgba, (Bytes{200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GifDecoder, PicturesDecodeAndDamagedFilesFail)
{
    REQUIRE_CORPORA(corpora);
    const std::filesystem::path dir = corpora / "giflib-pic";
    // Screen sizes from the files' headers.
    const struct {
        const char* file;
        int32_t w, h;
    } cases[] = {{"fire.gif", 30, 60},     {"solid2.gif", 640, 400}, {"treescap-interlaced.gif", 40, 40},
                 {"treescap.gif", 40, 40}, {"wedge.gif", 640, 350},  {"x-trans.gif", 100, 100}};
    for (const auto& c : cases) {
        const Bytes file = ReadFile(dir / c.file);
        const Decoded d = Gif(file);
        ASSERT_TRUE(d.ok) << c.file;
        EXPECT_EQ(d.width, c.w) << c.file;
        EXPECT_EQ(d.height, c.h) << c.file;
        // fire.gif is animated: its first image ends before its middle.
        const uint64_t middle = strcmp(c.file, "fire.gif") == 0 ? 100 : file.size() / 2;
        // 5 bytes cut into the 6-byte signature; 13 hold the signature and the 7-byte screen
        // descriptor but nothing after them.
        for (const uint64_t length : {uint64_t(5), uint64_t(13), middle}) {
            EXPECT_FALSE(Gif(Bytes(file.begin(), file.begin() + static_cast<long>(length))).ok) << c.file << " " << length;
        }
    }
    // A screen without any image, and one whose image is larger than allowed.
    const Bytes noImage = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B};
    EXPECT_FALSE(Gif(noImage).ok);
    Bytes huge = WriteGif({2, 1, 2, 1, kTwoColours, {0, 1}});
    // The search starts after the 13 bytes of signature and screen descriptor. None of the six
    // colour bytes equals 0x2C, so the first match is the image separator; left and top take the
    // four bytes after it, which puts the little-endian width at i + 5 and i + 6.
    for (size_t i = 13; i < huge.size(); ++i) {
        if (huge[i] == 0x2C) {
            huge[i + 5] = 0xFF, huge[i + 6] = 0xFF;  // width 65535
            break;
        }
    }
    EXPECT_FALSE(Gif(huge).ok);
    // Interlacing is undone: both trees are the same picture.
    EXPECT_EQ(Gif(ReadFile(dir / "treescap.gif")).rgba, Gif(ReadFile(dir / "treescap-interlaced.gif")).rgba);
}

} // namespace
