// The texture table and the package's texture chunks: slots are reused,
// device textures are made from the kept source on first use, damaged
// images give a missing texture, and script values reach entries only
// through the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/Image_Decoders.h"
#include "Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the pixels of the textures it makes; pads them to powers of two
// when asked, as some devices do.
class PixelDevice final : public GraphicsDevice {
public:
    // Calls that neither make, free nor bind a texture have empty bodies or a fixed answer, since
    // the tests look at texture records alone.
    bool Init(int32_t, int32_t, uint32_t) override { return true; }
    void DeviceShutdown() override {}
    void DeviceBeginFrame() override {}
    void DeviceEndFrame(bool) override {}
    void SetDeviceViewport(int32_t, int32_t, int32_t, int32_t) override {}
    void ClearDevice(uint32_t, int32_t, uint32_t, float) override {}
    void ApplyRenderState(int32_t, int32_t) override {}
    void ApplySamplerState(int32_t, int32_t, int32_t) override {}
    void SetMatrix(DeviceMatrix, const float*) override {}
    DeviceTexture* CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) override
    {
        // The record reports the padded sides, and its name is the running count, so names start
        // at 1 and a remade texture gets a new one.
        auto* t = new DeviceTexture{Pad(width), Pad(height), ++made};
        // The copy has the unpadded size, width * height * 4 bytes, so it can be compared with the
        // source even when the reported sides are larger.
        pixels[t->name] = Bytes(rgba, rgba + size_t(width) * height * 4);
        ++live;
        return t;
    }
    // Pages without an RGBA form: the record keeps the blob, no pixels.
    DeviceTexture* CreateTextureRecord(const uint8_t* blob, size_t size, int32_t format, bool) override
    {
        // Made with sides of 0, and without an entry in pixels, which is how a test tells this
        // kind of record from one made out of RGBA.
        auto* t = new DeviceTexture{0, 0, ++made, format};
        // The pointer is stored without copying, so a test can check that it is the very address
        // of the caller's blob.
        t->blob = blob;
        t->blobSize = size;
        ++live;
        return t;
    }
    void FreeTextureRecord(DeviceTexture* texture) override
    {
        // The count drops but the entry in pixels stays, as names are not used twice.
        --live;
        delete texture;
    }
    void SetTexture(int32_t, DeviceTexture* texture) override { bound = texture; }
    void DrawBatch(Primitive, int32_t, const void*, int32_t, int32_t) override {}
    bool SetRenderTarget(int32_t, DeviceTexture*) override { return true; }
    bool ReadScreenPixels(int32_t, int32_t, int32_t, int32_t, uint8_t*) override { return false; }

    // The smallest power of two that is not below n: 100 gives 128, 50 gives 64, and 1 or less
    // gives 1.
    int32_t Pad(int32_t n) const
    {
        if (!padToPowerOfTwo) return n;
        int32_t p = 1;
        while (p < n) p *= 2;
        return p;
    }
    bool padToPowerOfTwo = false;
    // Counts textures of both kinds ever made, and so equals the newest name; a rise shows that
    // the table went to the device again.
    uint32_t made = 0;
    // Made and not yet freed; it has to be 0 once the table has released everything.
    int live = 0;
    // The last texture bound, whatever the stage.
    DeviceTexture* bound = nullptr;
    // Source pixels by texture name.
    std::map<uint32_t, Bytes> pixels;
};

// Gives each test its own device and an empty table, so the first texture made has index 0, and
// checks at the end that the table gave back every device texture.
class TextureTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        Graphics_SetDevice(&device);
        GraphicsAPI_InstallDecoders();
        ClearTextureTable();
    }
    void TearDown() override
    {
        // Has to run while the device is still installed, because the device is what deletes the
        // records and counts them down.
        FreeAllTextures();
        EXPECT_EQ(device.live, 0);
        // The device is a member of the fixture and dies with it, so the global pointer must be
        // cleared first.
        Graphics_SetDevice(nullptr);
    }
    PixelDevice device;
};

Bytes Solid(int w, int h, uint32_t rgba)
{
    Bytes b(size_t(w) * h * 4);
    // The value is copied in memory order, so on a little-endian machine the low byte is red:
    // 0xFF0000FF becomes the bytes FF 00 00 FF, opaque red.
    for (size_t i = 0; i < b.size(); i += 4) memcpy(&b[i], &rgba, 4);
    return b;
}

TEST_F(TextureTable, FreedSlotsAreReusedAndQueriesOfInvalidIndicesAnswerNone)
{
    const Bytes px = Solid(2, 2, 0xFF0000FF);
    // With the table empty, the five textures take slots 0 to 4 in order.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(CreateTextureFromData(2, 2, px.data(), px.size()), i);
    FreeTexture(3);
    FreeTexture(3);  // nothing the second time
    EXPECT_FALSE(TextureExists(3));
    // The freed slot is filled before the table grows; with no gap left, the next texture gets 5.
    EXPECT_EQ(CreateTextureFromData(2, 2, px.data(), px.size()), 3);
    EXPECT_EQ(CreateTextureFromData(2, 2, px.data(), px.size()), 5);
    EXPECT_EQ(TextureCount(), 6);
    FreeTexture(1);
    // One index below the range, one freed, one just past the last slot (the table has 0 to 5),
    // and one far outside.
    for (const int32_t index : {-1, 1, 6, 1 << 20}) {
        EXPECT_FALSE(TextureExists(index)) << index;
        EXPECT_EQ(GetTextureRecordIfValid(index), nullptr) << index;
        EXPECT_EQ(GetTextureApiObject(index), nullptr) << index;
        // The answer is 1.0 and not 0, so coordinates multiplied by it stay as they are.
        EXPECT_EQ(GetTextureUVWidth(index), 1.0f) << index;
        EXPECT_EQ(GetTextureUVHeight(index), 1.0f) << index;
        // Freeing an invalid index must change nothing and must not crash; there is no result to
        // compare.
        FreeTexture(index);
    }
    BindTextureToStage(-1);
    EXPECT_EQ(device.bound, nullptr);
}

TEST_F(TextureTable, DeviceTexturesAreMadeOnFirstUseAndAfterAFlush)
{
    device.padToPowerOfTwo = true;
    const Bytes px = Solid(100, 50, 0x80402010);
    const int32_t t = CreateTextureFromData(100, 50, px.data(), px.size());
    // Creating the texture only stores its source; the device is first asked by
    // GetTextureApiObject below.
    EXPECT_EQ(device.made, 0u);
    DeviceTexture* made = GetTextureApiObject(t);
    ASSERT_NE(made, nullptr);
    // A second request returns the same record, so the count stays at 1.
    EXPECT_EQ(GetTextureApiObject(t), made);
    EXPECT_EQ(device.made, 1u);
    EXPECT_EQ(device.pixels[made->name], px);
    const TexturePage* page = GetTextureRecordIfValid(t);
    EXPECT_EQ(page->width, 100);
    // The reciprocals come from the padded device sides, 128 x 64, while the page keeps its own
    // width of 100.
    EXPECT_EQ(page->recipWidth, 1.0f / 128);
    EXPECT_EQ(page->recipHeight, 1.0f / 64);
    // 100 / 128, which a float holds exactly: the share of the padded texture that the page
    // covers.
    EXPECT_EQ(GetTextureUVWidth(t), 0.78125f);

    // The flush deletes the device textures but keeps slot and source, so the same index yields a
    // second device texture afterwards.
    FlushAllTextures(true);
    EXPECT_EQ(device.live, 0);
    ASSERT_NE(GetTextureApiObject(t), nullptr);
    EXPECT_EQ(device.made, 2u);

    // New pixels make the device texture again from them.
    const Bytes other = Solid(100, 50, 0x01020304);
    // The device texture now holds outdated pixels; binding is a use like any other and has to
    // bring the new ones.
    UploadTexturePixels(t, other.data());
    BindTextureToStage(t);
    ASSERT_NE(device.bound, nullptr);
    EXPECT_EQ(device.pixels[device.bound->name], other);
}

TEST_F(TextureTable, NewTexturesStartClearedOrFilledAndAlphaTexturesAreWhite)
{
    const int32_t t = CreateTexture(3, 2, false, 0, 0);
    DeviceTexture* d = GetTextureApiObject(t);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(device.pixels[d->name], Bytes(3 * 2 * 4, 0));
    // A filled texture has its pixels only once the device texture is made.
    const int32_t f = CreateTextureFilled(3, 2, 0x00FFFFFFu);
    // A side of 0 is refused with -1 instead of an index.
    EXPECT_EQ(CreateTextureFilled(0, 2, 0), -1);
    // Taken after the cleared texture was made, so the difference below counts the filled one
    // alone.
    const size_t made = device.made;
    DeviceTexture* filled = GetTextureApiObject(f);
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(device.made, made + 1);
    Bytes white;
    // 0x00FFFFFF has its alpha in the top byte, so each of the six pixels is white with alpha 0.
    for (int i = 0; i < 6; ++i) white.insert(white.end(), {255, 255, 255, 0});
    EXPECT_EQ(device.pixels[filled->name], white);
    // Each byte becomes the alpha of one white pixel.
    const Bytes alpha = {0, 128, 255};
    const int32_t a = CreateTextureFromAlpha8(3, 1, alpha.data());
    ASSERT_GE(a, 0);
    EXPECT_EQ(device.pixels[GetTextureApiObject(a)->name],
              (Bytes{255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255}));
}

TEST_F(TextureTable, BlobsAreSizedByKindAndDecodedFromTheirOwnBytes)
{
    Bytes png = toolkit::EncodePng(3, 2, Solid(3, 2, 0xFF00FF00));
    // Remembered before the padding is added, because the cut case below needs the true end of the
    // PNG.
    const size_t pngSize = png.size();
    // What follows a blob in the package is not part of it.
    png.insert(png.end(), 64, 0xCD);
    // A 16-byte header: the tag, then width 2 and height 1 as little-endian words, then a word
    // whose first byte is 0 here and 1 in the 16-bit cases. Pixels follow it.
    Bytes raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const Bytes rawPixels = {1, 2, 3, 4, 5, 6, 7, 8};
    raw.insert(raw.end(), rawPixels.begin(), rawPixels.end());
    Bytes pvr(52, 0);
    // In this 52-byte header the height, 16, stands before the width, 32; swapping them would show
    // in the expected sizes.
    pvr[4] = 16, pvr[8] = 32;
    memcpy(&pvr[44], "PVR!", 4);

    // Sizes are expected even from images that cannot be drawn, as they come from the header. The
    // 2 x 1 raw image needs 8 bytes of pixels, or 4 when they are 16-bit: one byte less than 8
    // fails, and so does the 19-byte blob, which has 3 after its header. The cut PNG loses more
    // than its closing 12-byte chunk, so its data is damaged too.
    const struct {
        const char* what;
        Bytes blob;
        int16_t width, height;
        bool drawable;
    } cases[] = {
        {"PNG", png, 3, 2, true},
        {"raw", raw, 2, 1, true},
        {"raw with too few pixels", Bytes(raw.begin(), raw.end() - 1), 2, 1, false},
        {"raw of 16-bit pixels", [&] { Bytes r = raw; r[12] = 1; return r; }(), 2, 1, true},
        {"raw of 16-bit pixels cut short", [&] { Bytes r(raw.begin(), raw.begin() + 19); r[12] = 1; return r; }(), 2, 1,
         false},
        {"PVR", pvr, 32, 16, true},
        {"unknown", Bytes(40, 7), 0, 0, false},
        {"PNG cut in its data", Bytes(png.begin(), png.begin() + static_cast<long>(pngSize - 20)), 3, 2, false},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the line count below covers this blob alone.
        LogCapture log;
        const int32_t t = CreateTextureFromChunk(c.blob.data(), c.blob.size(), false);
        const TexturePage* page = GetTextureRecordIfValid(t);
        ASSERT_NE(page, nullptr) << c.what;
        EXPECT_EQ(page->width, c.width) << c.what;
        EXPECT_EQ(page->height, c.height) << c.what;
        DeviceTexture* d = GetTextureApiObject(t);
        EXPECT_EQ(d != nullptr, c.drawable) << c.what;
        // 16-bit and PVR pages reach the device as the package holds them.
        if (d && !device.pixels.count(d->name)) {
            // The same address, not equal bytes: the table passes on the package's memory, which
            // must therefore outlive the texture's use.
            EXPECT_EQ(d->blob, c.blob.data()) << c.what;
        }
        // A missing texture is not decoded again on every use.
        GetTextureApiObject(t);
        if (!c.drawable) {
            const std::string text = log.Text();
            // Two requests were made by now, yet at most one line may have been logged.
            EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1) << c.what;
        }
    }
    // The table started empty, so slots follow the order of the cases: 0 is the PNG, 1 the raw
    // image.
    const int32_t first = 0;
    EXPECT_EQ(device.pixels[GetTextureApiObject(first)->name], Solid(3, 2, 0xFF00FF00));
    EXPECT_EQ(device.pixels[GetTextureApiObject(1)->name], rawPixels);

    // Encoded bytes that the caller reuses before the first draw.
    Bytes encoded = toolkit::EncodePng(2, 1, Solid(2, 1, 0xFF112233));
    // Unlike a chunk, this source is not the package's to keep, so the table needs its own copy;
    // the fill with zeros before the first use would otherwise ruin the image.
    const int32_t t = CreateTextureFromEncoded(encoded.data(), encoded.size());
    std::fill(encoded.begin(), encoded.end(), 0);
    ASSERT_NE(GetTextureApiObject(t), nullptr);
    EXPECT_EQ(device.pixels[GetTextureApiObject(t)->name], Solid(2, 1, 0xFF112233));
}

TEST_F(TextureTable, OnlyFlaggedPagesAreDecodedAtTheTextureScale)
{
    const Bytes png = toolkit::EncodePng(4, 4, Solid(4, 4, 0xFF808080));
    SetTextureGlobalScale(2);
    const int32_t flagged = CreateTextureFromChunk(png.data(), png.size(), true);
    const int32_t plain = CreateTextureFromChunk(png.data(), png.size(), false);
    // Decoding happens here and not at creation, so both requests must come while the scale is
    // still 2.
    const DeviceTexture* half = GetTextureApiObject(flagged);
    const DeviceTexture* full = GetTextureApiObject(plain);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // pass the scale on to later tests.
    SetTextureGlobalScale(1);
    ASSERT_TRUE(half && full);
    // 4 / 2 for the flagged page; the other ignores the scale.
    EXPECT_EQ(half->width, 2);
    EXPECT_EQ(full->width, 4);
    // The entry keeps the page's size, so its coordinates still span it.
    EXPECT_EQ(GetTextureRecordIfValid(flagged)->width, 4);
    // Dividing the page's 4 by the device's 2 without regard to the scale would give 2.
    EXPECT_EQ(GetTextureUVWidth(flagged), 1.0f);
}

TEST_F(TextureTable, ScriptValuesAreIndicesOrEntryHandles)
{
    const Bytes px = Solid(1, 1, 0);
    const int32_t t = CreateTextureFromData(1, 1, px.data(), px.size());
    EXPECT_EQ(ResolveTextureValue(t).index, t);
    // -1 means no texture, so neither part of the result names anything.
    EXPECT_EQ(ResolveTextureValue(-1).index, -1);
    EXPECT_EQ(ResolveTextureValue(-1).entry, nullptr);
    // No package is loaded: an entry handle names nothing, and neither does
    // a number that looks like an address.
    EXPECT_EQ(ResolveTextureValue(MakeEntryTextureValue(0)).entry, nullptr);
    const int64_t address = reinterpret_cast<int64_t>(&px);
    EXPECT_EQ(ResolveTextureValue(address).entry, nullptr);
}

// ---- the package's chunks ----

class TextureChunks : public TextureTable {
protected:
    void SetUp() override
    {
        // The base fixture goes first, so the device, the decoders and an empty table are there
        // before a test loads a package.
        TextureTable::SetUp();
        pkgtest::InstallTestRegistry();
        Texture_InstallReaders();
    }
    void TearDown() override
    {
        // Groups and images are global like the table, and would otherwise still be found by the
        // next test.
        FreeTextureGroupsAndImages();
        TextureTable::TearDown();
    }
};

TEST_F(TextureChunks, PagesBecomeTexturesAndEntriesNameThem)
{
    toolkit::PackageBuilder b;
    const int page0 = b.AddTexture(toolkit::EncodePng(4, 4, Solid(4, 4, 0xFFFFFFFF)));
    const int page1 = b.AddTexture(toolkit::EncodePng(8, 2, Solid(8, 2, 0xFF0000FF)), 1, 2);
    toolkit::PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = 2;
    e.page = static_cast<int16_t>(page1);
    b.AddTexturePage(e);
    e.page = 7;  // no such page
    b.AddTexturePage(e);
    // The pages are listed out of order and with one that does not exist, so the checks below can
    // tell renumbering from sorting or dropping.
    b.AddTextureGroup({"Default", {page1, page0, 9}, {1, 2}, {}, {3}, {}});
    b.AddTextureGroup({"Other", {}, {}, {}, {}, {}});
    b.AddEmbeddedImage("pt_shape_disk_small", 0);
    b.AddEmbeddedImage("none", -1);
    // The white texture of start-up holds slot 0.
    const Bytes white = Solid(1, 1, 0xFFFFFFFF);
    // With slot 0 taken, page n becomes texture n + 1, so a page number left unconverted cannot
    // pass for a texture index.
    CreateTextureFromData(1, 1, white.data(), white.size());
    std::string log;
    ASSERT_TRUE(pkgtest::Load(b.Build(), &log)) << log;
    // The load succeeds in spite of the page numbers 7 and 9, which name no page; the log holds
    // this line.
    EXPECT_NE(log.find("what!!!!\n"), std::string::npos);

    ASSERT_EQ(TPageEntryCount(), 2u);
    EXPECT_EQ(GetTPageEntry(0)->texture, 2);  // page 1 is texture 2
    // An invalid page number is kept as it was and not moved up to 8.
    EXPECT_EQ(GetTPageEntry(1)->texture, 7);
    EXPECT_EQ(GetTPageEntry(2), nullptr);
    EXPECT_EQ(GetTextureRecordIfValid(2)->width, 8);
    EXPECT_EQ(TextureFlags(2), kTextureFlagScaled);
    EXPECT_EQ(device.pixels[GetTextureApiObject(2)->name], Solid(8, 2, 0xFF0000FF));
    // The handle resolves by entry alone, even though this entry's texture does not exist; 2 is
    // one past the last entry.
    EXPECT_EQ(ResolveTextureValue(MakeEntryTextureValue(1)).entry, GetTPageEntry(1));
    EXPECT_EQ(ResolveTextureValue(MakeEntryTextureValue(2)).entry, nullptr);

    const TextureGroup* g = FindTextureGroupByName("Default");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->textureCount, 3u);
    // The order of the list is kept: page 1 became texture 2, then page 0 became texture 1.
    EXPECT_EQ(g->textures[0], 2);
    EXPECT_EQ(g->textures[1], 1);
    EXPECT_EQ(g->textures[2], 9);  // not a page: left as it was
    EXPECT_EQ(g->spriteCount, 2u);
    EXPECT_EQ(g->fontCount, 1u);
    EXPECT_EQ(FindTextureGroupOfTexture(1), g);
    // The start-up texture is in no group's list.
    EXPECT_EQ(FindTextureGroupOfTexture(0), nullptr);
    EXPECT_NE(FindTextureGroupByName("Other"), nullptr);
    // Group names are compared with their case.
    EXPECT_EQ(FindTextureGroupByName("default"), nullptr);

    // With true, the short name finds the image stored as pt_shape_disk_small; with false, the
    // stored name has to be given in full.
    ASSERT_NE(FindEmbeddedImage("shape_disk", true), nullptr);
    EXPECT_EQ(FindEmbeddedImage("shape_disk", true)->entry, GetTPageEntry(0));
    EXPECT_EQ(FindEmbeddedImage("shape_disk", false), nullptr);
    EXPECT_NE(FindEmbeddedImage("pt_shape_disk_small", false), nullptr);
    // An image made with entry -1 is still found by name, but has no entry.
    EXPECT_EQ(FindEmbeddedImage("none", false)->entry, nullptr);
    EXPECT_EQ(FindEmbeddedImage(nullptr, true), nullptr);
}

// A built-in as the shader table registers it.
BuiltinFunction ShaderBuiltin(const char* name)
{
    // Registers the functions only while the name is unknown, so that a second call does not add
    // them again.
    if (FindBuiltinIndex(name) < 0) RegisterShaderFunctions();
    const char* found = nullptr;
    BuiltinFunction f = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(FindBuiltinIndex(name), &found, &f, &argc);
    return f;
}

// 1 / the sides of the device texture (padded here), for a texture index
// and for an entry on it; 1.0 for what resolves to no texture.
TEST_F(TextureChunks, TexelSizesAreOneOverTheDeviceTextureSides)
{
    device.padToPowerOfTwo = true;
    toolkit::PackageBuilder b;
    const int page = b.AddTexture(toolkit::EncodePng(200, 100, Solid(200, 100, 0xFF0000FF)));
    toolkit::PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = 20;
    e.sourceHeight = e.targetHeight = e.untrimmedHeight = 10;
    e.page = static_cast<int16_t>(page);
    b.AddTexturePage(e);
    e.page = 7;  // no such page
    b.AddTexturePage(e);
    std::string log;
    ASSERT_TRUE(pkgtest::Load(b.Build(), &log)) << log;
    const BuiltinFunction width = ShaderBuiltin("texture_get_texel_width");
    const BuiltinFunction height = ShaderBuiltin("texture_get_texel_height");
    // Read from the entry instead of assumed, since the index depends on what the table already
    // holds.
    const int32_t texture = GetTPageEntry(0)->texture;
    struct Case {
        double value, width, height;
    };
    // The 200 x 100 page is padded to 256 x 128. The entry covers just 20 x 10 of it but gives the
    // same answer, as the texture's sides count and not the entry's. Entry 1 exists without a
    // valid page, entry 5 does not exist, and -1 and 99 name no texture.
    const Case cases[] = {
        {static_cast<double>(texture), 1.0 / 256, 1.0 / 128},
        {static_cast<double>(MakeEntryTextureValue(0)), 1.0 / 256, 1.0 / 128},
        {static_cast<double>(MakeEntryTextureValue(1)), 1, 1},
        {static_cast<double>(MakeEntryTextureValue(5)), 1, 1},
        {-1, 1, 1},
        {99, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valuetest::CallBuiltin(width, {valuetest::Real(c.value)}).val, c.width) << c.value;
        EXPECT_EQ(valuetest::CallBuiltin(height, {valuetest::Real(c.value)}).val, c.height) << c.value;
    }
    // Called without arguments, the built-in answers 1 as well.
    EXPECT_EQ(valuetest::CallBuiltin(width, {}).val, 1);
}

TEST_F(TextureChunks, UnknownVersionsOfGroupsAndImagesAreIgnored)
{
    toolkit::PackageBuilder b;
    b.textureGroupVersion = 2;
    b.embeddedImageVersion = 2;
    b.AddTextureGroup({"Default", {0}, {}, {}, {}, {}});
    b.AddEmbeddedImage("image", -1);
    // An unknown version does not fail the load: the chunk's contents are left out, and lookups
    // find nothing.
    ASSERT_TRUE(pkgtest::Load(b.Build()));
    EXPECT_EQ(TextureGroupCount(), 0u);
    EXPECT_EQ(FindTextureGroupByName("Default"), nullptr);
    EXPECT_EQ(FindEmbeddedImage("image", false), nullptr);
}

// Offsets of the package that point outside it fail the load, naming the chunk.
TEST_F(TextureChunks, OffsetsOutsideThePackageAreLoadErrors)
{
    // Builds a package with one item of each kind and lets the caller alter its bytes, so each
    // case differs from the same base by the overwritten word alone.
    auto build = [](auto change) {
        toolkit::PackageBuilder b;
        b.AddTexture(toolkit::EncodePng(1, 1, Solid(1, 1, 0)));
        b.AddTexturePage({});
        b.AddTextureGroup({"Default", {0}, {}, {}, {}, {}});
        b.AddEmbeddedImage("image", 0);
        Bytes p = b.Build();
        change(p);
        return p;
    };
    // Finds a chunk's data by walking the package: 8 bytes of outer header, then for each chunk a
    // 4-byte tag, a 4-byte length n and n bytes. A tag that does not match moves on by 8 + n. The
    // result is the offset just after the chunk's header, or 0 when the tag is absent.
    auto chunkData = [](const Bytes& p, const char* tag) {
        for (size_t at = 8; at + 8 <= p.size();) {
            uint32_t n;
            memcpy(&n, &p[at + 4], 4);
            if (memcmp(&p[at], tag, 4) == 0) return at + 8;
            at += 8 + n;
        }
        // The cast gives both returns the type size_t, which the lambda needs to deduce its
        // result.
        return size_t(0);
    };
    auto put = [](Bytes& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); };
    // TPAG starts with its count, while TGIN and EMBI have theirs in word 1. The offset 0xFFFFFFF0
    // lies so near the 32-bit limit that adding 16 wraps to 0, so a bounds check done in 32 bits
    // would let it through.
    const struct {
        const char* chunk;
        size_t word;  // word of the chunk data to overwrite
        uint32_t value;
    } cases[] = {
        {"TPAG", 0, 1000},        // count past the chunk
        {"TPAG", 1, 0xFFFFFFF0},  // entry offset
        {"TGIN", 1, 1000},        // group count
        {"TGIN", 2, 0xFFFFFFF0},  // group record
        {"EMBI", 1, 1000},        // image count
        {"EMBI", 2, 0xFFFFFFF0},  // name
        {"EMBI", 3, 0xFFFFFFF0},  // entry
        {"TXTR", 1, 0xFFFFFFF0},  // texture entry
    };
    for (const auto& c : cases) {
        // Words are 4 bytes, so word 2 lies 8 bytes into the chunk's data.
        const Bytes p = build([&](Bytes& bytes) { put(bytes, chunkData(bytes, c.chunk) + 4 * c.word, c.value); });
        std::string log;
        EXPECT_FALSE(pkgtest::Load(p, &log)) << c.chunk << " word " << c.word;
        EXPECT_NE(log.find(std::string("Error: chunk ") + c.chunk), std::string::npos) << log;
    }
    // A group's list whose count runs past the package.
    const Bytes p = build([&](Bytes& bytes) {
        // Word 2 of the chunk is the offset of the first group's record, and the record's second
        // word is the offset of its first list, which begins with its count. Both offsets count
        // from the start of the package, so they index the bytes directly.
        const size_t tgin = chunkData(bytes, "TGIN");
        uint32_t record, list;
        memcpy(&record, &bytes[tgin + 8], 4);
        memcpy(&list, &bytes[record + 4], 4);
        // At 4 bytes an element this count needs 0x100000000 bytes, which is 0 in 32 bits; the
        // size has to be worked out in a wider type to be refused.
        put(bytes, list, 0x40000000);
    });
    EXPECT_FALSE(pkgtest::Load(p));
}

} // namespace
