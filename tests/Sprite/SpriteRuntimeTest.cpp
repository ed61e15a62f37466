// Sprites made at run time, in process: image files cut into strips, the
// background removed or the alpha kept, the save area before the bundle,
// failed loads giving their slot back, copies, masks built in each shape,
// alpha taken from another sprite, and the errors of the editing built-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "IO/Run_Settings.h"
#include "support/GameText.h"
#include "support/ScratchArea.h"
#include "Code/Code_Array.h"
#include "Code/ValueLayerFixture.h"
#include "Function/SpriteEdit_Builtins.h"
#include "IO/Linux/FileAreas.h"
#include "Code/Code_Error.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_NineSlice.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/VectorPayload.h"
#include "support/PackageTestSupport.h"

namespace {

using toolkit::PackageBuilder;
using valuetest::BuiltinErrorOf;
using valuetest::Real;

// Channels are pushed into the PNG bytes in this order. In the bitmap's 32-bit pixel word, red is
// the lowest byte and alpha the highest, as the readers below rely on.
struct Rgba {
    uint8_t r, g, b, a;
};

// Calls `at` once per pixel, row by row from the top, so y is 0 on the top row and h - 1 on the
// bottom one. The encoder gets four bytes per pixel with no padding between rows.
std::vector<uint8_t> Image(int w, int h, const std::function<Rgba(int, int)>& at)
{
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba c = at(x, y);
            px.insert(px.end(), {c.r, c.g, c.b, c.a});
        }
    }
    return toolkit::EncodePng(w, h, px);
}

// Built from a range rather than a C string, so zero bytes inside an image survive the trip into a
// scratch file.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The shift leaves only the top byte, so the result is 0 to 255. Neither this nor Red checks the
// frame or the coordinates; callers must stay inside the bitmap.
uint32_t Alpha(const CSprite& s, int frame, int x, int y) { return s.bitmaps[frame]->Pixel(x, y) >> 24; }
uint32_t Red(const CSprite& s, int frame, int x, int y) { return s.bitmaps[frame]->Pixel(x, y) & 0xFF; }
bool Solid(const CSprite& s, int frame, int x, int y)
{
    // A mask has one element per pixel, row after row: at width 10, pixel (4, 1) is element 14. It
    // may only be asked once masks exist, which is why tests assert masksBuilt first where that is
    // in doubt.
    return s.masks[frame][static_cast<size_t>(y) * s.width + x] != 0;
}

// The sprite table, project name, working directory and HOME all belong to the process, not to one
// test. The fixture sets them before each test and puts them back afterwards, so tests can count
// on the first sprite getting index 0.
class SpriteRuntime : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        SpriteInit();
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        // HOME and the project name together decide the save area: here it is home/u/.config/Pics
        // inside the scratch directory, which the file test fills directly.
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("Pics");
        Run_SetWorkingDirectory("assets/");
        // Comes after HOME, the project name and the working directory are in place, so file
        // lookups in the test start from these settings and not from those of an earlier test.
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        // Sprites are cleared before the game data is freed, and both before the base fixture is
        // taken down. The guards at the end are released in the reverse of the order they were
        // made.
        SpriteInit();
        RunnerFreeGameData();
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        m_home.reset();
        m_cwd.reset();
        ValueLayerTest::TearDown();
    }

    // A sprite made from image bytes in a fresh slot.
    CSprite* FromImage(const std::vector<uint8_t>& png, int frames, bool transparent, bool precise = true)
    {
        CSprite* s = SpriteData(SpriteCreateEmpty());
        // The last argument is the opposite of `transparent`: a sprite either has its background
        // colour removed or keeps the alpha of the image, never both. EXPECT is used because the
        // ASSERT macros need a function returning void.
        EXPECT_TRUE(s->LoadImageData(png.data(), png.size(), frames, precise, transparent, false, 0, 0, !transparent));
        return s;
    }

    // A package with a bitmap sprite (slot 0, 2 x 2 with a packed mask) and
    // a vector sprite (slot 1).
    void LoadPackage()
    {
        // This helper uses ASSERT, which only leaves the helper itself. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so that the test stops too.
        PackageBuilder::TexturePageDef e;
        // Source, target and untrimmed sizes are all 2, so the page entry covers the whole 2 x 2
        // sprite with nothing trimmed off.
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 2;
        const int entry = m_builder.AddTexturePage(e);
        PackageBuilder::SpriteDef s;
        s.name = "spr_pkg";
        s.width = s.height = 2;
        s.collisionKind = 1;
        s.frames = {entry};
        s.masks = {std::vector<uint8_t>(4, 1)};
        // The order of the AddSprite calls fixes the indexes tests use as literals: the bitmap
        // sprite is 0 and the vector sprite is 1. Sprites made afterwards get higher ones.
        m_builder.AddSprite(s);
        PackageBuilder::SpriteDef v;
        v.name = "spr_vec";
        v.extended = true;
        v.kind = 1;
        v.vectorRecordVersion = 7;
        v.vectorData = toolkit::VectorDataWords(toolkit::VectorSquare(8, 0xFF0000FFu));
        m_builder.AddSprite(v);
        m_builder.AddCode("main", "exit.i\n");
        m_builder.AddGlobalInit("main");
        // The built bytes are held by the fixture, so they last until after TearDown has freed the
        // game data loaded from them.
        m_package = m_builder.Build();
        ASSERT_FALSE(m_package.empty()) << m_builder.error();
        std::string log;
        ASSERT_TRUE(runtest::LoadAndPrepare(m_package, &log)) << log;
    }

    // Declared first and so destroyed last. TearDown has already moved the process out of the
    // directory by then.
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
    PackageBuilder m_builder;
    std::vector<uint8_t> m_package;
};

// Four 4 x 4 cells side by side, red 10, 20, 30, 40.
std::vector<uint8_t> Strip() { return Image(16, 4, [](int x, int) { return Rgba{uint8_t(10 * (x / 4 + 1)), 0, 0, 255}; }); }

TEST_F(SpriteRuntime, StripsAreCutIntoEqualFrames)
{
    struct Case {
        int frames;
        int width, count;
        std::vector<uint32_t> firstRed;  // of each frame's first pixel
    };
    // The width is 16 / frames rounded down: 3 frames give 5 columns each and column 15 is left
    // over, with first pixels at columns 0, 5 and 10, in the cells of red 10, 20 and 30. A count
    // of 0 acts as 1. A huge count is cut to the 16 columns, so frame 4 starts at column 4, the
    // first of red 20.
    for (const Case& c : {Case{4, 4, 4, {10, 20, 30, 40}}, Case{0, 16, 1, {10}}, Case{1, 16, 1, {10}},
                          Case{3, 5, 3, {10, 20, 30}},
                          // More frames than columns: one column each.
                          Case{1000000000, 1, 16, {10, 10, 10, 10, 20}}}) {
        SCOPED_TRACE(c.frames);
        const CSprite* s = FromImage(Strip(), c.frames, false);
        EXPECT_EQ(s->width, c.width);
        EXPECT_EQ(s->height, 4);
        // Asserted rather than expected, because the loops below index the frames by this count.
        ASSERT_EQ(s->frameCount, c.count);
        ASSERT_EQ(s->frames.size(), static_cast<size_t>(c.count));
        for (int f = 0; f < c.count; ++f) {
            EXPECT_EQ(s->frames[f]->untrimmedWidth, c.width);
            EXPECT_GE(s->frames[f]->texture, 0);
        }
        // Only the listed frames are compared; the last case names 5 of its 16.
        for (size_t f = 0; f < c.firstRed.size(); ++f) EXPECT_EQ(Red(*s, static_cast<int>(f), 0, 0), c.firstRed[f]) << f;
    }
}

TEST_F(SpriteRuntime, BackgroundRemovalOrTheImagesOwnAlpha)
{
    // Red at the bottom-left and top-left; half-transparent green; blue.
    const std::vector<uint8_t> png = Image(2, 2, [](int x, int y) {
        // The colour taken as background is that of the bottom-left pixel (0, 1). The top-left
        // pixel shares it, so both must vanish, while the green and blue ones stay.
        if (x == 0) return Rgba{255, 0, 0, 255};
        return y == 0 ? Rgba{0, 255, 0, 128} : Rgba{0, 0, 255, 255};
    });
    const CSprite* removed = FromImage(png, 1, true);
    EXPECT_EQ(Alpha(*removed, 0, 0, 0), 0u);
    EXPECT_EQ(Alpha(*removed, 0, 0, 1), 0u);
    // The green pixel came in with alpha 128. On the background path the image's own alpha is
    // dropped, so what is not background ends fully opaque.
    EXPECT_EQ(Alpha(*removed, 0, 1, 0), 255u) << "the opaque conversion";
    EXPECT_EQ(Alpha(*removed, 0, 1, 1), 255u);
    // The box and the masks follow the pixels that stay.
    EXPECT_EQ(removed->bboxLeft, 1);
    ASSERT_TRUE(removed->masksBuilt);
    EXPECT_FALSE(Solid(*removed, 0, 0, 0));
    EXPECT_TRUE(Solid(*removed, 0, 1, 0));

    const CSprite* kept = FromImage(png, 1, false);
    EXPECT_EQ(Alpha(*kept, 0, 0, 1), 255u);
    EXPECT_EQ(Alpha(*kept, 0, 1, 0), 128u);
    // FromImage asks for precise masks by default, yet none are built here because the sprite was
    // loaded without background removal.
    EXPECT_FALSE(kept->masksBuilt) << "masks need a transparent sprite";
    EXPECT_EQ(kept->bboxLeft, 0);
}

TEST_F(SpriteRuntime, FilesComeFromTheSaveAreaFirstAndFailedLoadsGiveTheSlotBack)
{
    // The same name exists in both areas with different sizes, so the loaded size tells which file
    // was used: 4 x 4 for the bundle, 2 x 3 for the save area.
    m_scratch.Put("assets/pic.png", Bytes(Image(4, 4, [](int, int) { return Rgba{1, 2, 3, 255}; })));
    m_scratch.Put("home/u/.config/Pics/pic.png", Bytes(Image(2, 3, [](int, int) { return Rgba{1, 2, 3, 255}; })));
    m_scratch.Put("assets/only.png", Bytes(Image(5, 1, [](int, int) { return Rgba{1, 2, 3, 255}; })));
    m_scratch.Put("assets/broken.png", "not an image at all");
    // A PNG's signature and header chunk take 33 bytes, so 40 bytes still state a size of 4 x 4
    // but hold no pixel data. The load therefore fails later than for broken.png, which is no
    // image from its first byte.
    m_scratch.Put("assets/cut.png", Bytes(Image(4, 4, [](int, int) { return Rgba{1, 2, 3, 255}; })).substr(0, 40));
    SpriteLoadSettings o;
    const int32_t first = SpriteAdd("pic.png", o);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(SpriteData(first)->width, 2);
    EXPECT_EQ(SpriteData(first)->height, 3);
    EXPECT_STREQ(SpriteName(first), "__newsprite0");
    EXPECT_EQ(SpriteFind("__newsprite0"), 0);
    // The names cover a missing file, two damaged ones, a path climbing out of the bundle to a
    // file that does exist, an absolute path and an empty name. All answer -1.
    for (const char* bad : {"missing.png", "broken.png", "cut.png", "../assets/pic.png", "/etc/passwd", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SpriteAdd(bad, o), -1);
        // A failed add must not leave an empty entry behind. The table stays at 1, which is why
        // the next good add gets index 1.
        EXPECT_EQ(SpriteTableSize(), 1);
    }
    const int32_t second = SpriteAdd("only.png", o);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(SpriteData(second)->width, 5);
    // Replacing keeps the index and name; a missing file changes nothing.
    EXPECT_TRUE(SpriteReplace(second, "pic.png", o));
    EXPECT_EQ(SpriteData(second)->width, 2);
    EXPECT_FALSE(SpriteReplace(second, "missing.png", o));
    EXPECT_EQ(SpriteData(second)->width, 2);
    // Replace only works on an existing sprite. Index 7 was never made, so the call answers false
    // even though the file is there.
    EXPECT_FALSE(SpriteReplace(7, "pic.png", o));
    // Deleted slots stay empty and their names are not found.
    EXPECT_TRUE(SpriteDelete(first));
    EXPECT_FALSE(SpriteDelete(first));
    EXPECT_EQ(SpriteFind("__newsprite0"), -1);
    // Index 0 is free after the delete but is not reused: the new sprite goes to the end as 2.
    // Only a failed add gives its index back, so a stale index cannot come to mean another sprite.
    EXPECT_EQ(SpriteAdd("only.png", o), 2);
}

TEST_F(SpriteRuntime, BrsFilesAddVectorSpritesWithTheirBoundsAndNoMasks)
{
    toolkit::VectorData d = toolkit::VectorSquare(8, 0xFFFFFFFFu);
    // The bounds are in twentieths of a pixel, in the order left, right, top, bottom. The right
    // edge 12.5 becomes 12 and the bottom edge 6.9 becomes 6, rounded down. Width and height equal
    // those edges, 12 and 6, and not the distance from the left or top.
    d.bounds[0] = 1 * 20, d.bounds[1] = 12.5f * 20, d.bounds[2] = 2 * 20, d.bounds[3] = 6.9f * 20;
    const std::vector<uint8_t> bytes = toolkit::VectorDataBytes(d);
    m_scratch.Put("assets/shape.brs", Bytes(bytes));
    m_scratch.Put("assets/cut.brs", Bytes(bytes).substr(0, bytes.size() / 2));
    SpriteLoadSettings o;
    // Precise masks are asked for on purpose: the file holds none, so the flag must come back
    // false in the finished sprite.
    o.precise = true;
    o.xOrigin = 3;
    o.yOrigin = 4;
    // The extension in any case.
    const int32_t added = SpriteAdd("SHAPE.BRS", o);
    ASSERT_GE(added, 0);
    const CSprite* s = SpriteData(added);
    EXPECT_EQ(s->kind, static_cast<int32_t>(SpriteKind::Vector));
    EXPECT_EQ(s->frameCount, 1);
    EXPECT_FALSE(s->precise) << "no masks in the file";
    EXPECT_FALSE(s->masksBuilt);
    EXPECT_EQ(s->width, 12);
    EXPECT_EQ(s->height, 6);
    EXPECT_EQ(s->bboxLeft, 1);
    EXPECT_EQ(s->bboxTop, 2);
    EXPECT_EQ(s->bboxRight, 12);
    EXPECT_EQ(s->bboxBottom, 6);
    EXPECT_EQ(s->xOrigin, 3);
    EXPECT_EQ(s->yOrigin, 4);
    EXPECT_STREQ(s->name, SpriteName(added));
    // A damaged file gives the slot back.
    const int32_t size = SpriteTableSize();
    EXPECT_EQ(SpriteAdd("cut.brs", o), -1);
    EXPECT_EQ(SpriteTableSize(), size);
}

TEST_F(SpriteRuntime, CopiesAreIndependentAndMergesResizeToTheDestination)
{
    CSprite* a = FromImage(Strip(), 4, false);
    const int32_t copy = SpriteDuplicate(a->index);
    ASSERT_GE(copy, 0);
    CSprite* c = SpriteData(copy);
    EXPECT_EQ(c->frameCount, 4);
    EXPECT_NE(c->frames[0], a->frames[0]) << "own entries";
    // The copy has its own texture as well as its own frame entries, so changing one sprite's
    // pictures leaves the other's alone.
    EXPECT_NE(c->frames[0]->texture, a->frames[0]->texture);
    // A merge appends the other's frames at this sprite's size.
    CSprite* big = FromImage(Image(8, 8, [](int, int) { return Rgba{99, 0, 0, 255}; }), 1, false);
    // The copy has 4 frames of 4 x 4 and gains the single 8 x 8 one as frame 4, scaled down to 4 x
    // 4. The source is one flat colour, so red 99 must survive the scaling at the far corner. The
    // original `a` still has 4 frames, which shows the merge touched only the copy.
    c->Merge(*big);
    ASSERT_EQ(c->frameCount, 5);
    EXPECT_EQ(c->bitmaps[4]->GetWidth(), 4);
    EXPECT_EQ(Red(*c, 4, 3, 3), 99u);
    EXPECT_EQ(a->frameCount, 4);
    // Assigning copies onto an existing slot.
    EXPECT_TRUE(SpriteAssign(big->index, a->index));
    EXPECT_EQ(SpriteData(big->index)->frameCount, 4);
    // Assigning brings over the frames but not the name: the name goes with the slot, and the
    // table and the sprite must agree on it.
    EXPECT_STREQ(SpriteData(big->index)->name, SpriteName(big->index));
    // Nothing lives at index 50, so the assign and the duplicate are both refused.
    EXPECT_FALSE(SpriteAssign(big->index, 50));
    EXPECT_EQ(SpriteDuplicate(50), -1);
}

TEST_F(SpriteRuntime, AlphaFromAnotherSpritesBrightness)
{
    CSprite* target = FromImage(Image(2, 1, [](int, int) { return Rgba{5, 5, 5, 200}; }), 1, false);
    CSprite* white = FromImage(Image(2, 1, [](int, int) { return Rgba{255, 255, 255, 255}; }), 1, false);
    CSprite* grey = FromImage(Image(2, 1, [](int x, int) { return x ? Rgba{0, 0, 0, 255} : Rgba{30, 60, 90, 255}; }),
                              1, false);
    // The new alpha is the lower of the old alpha and the other sprite's brightness. White is 255,
    // so the old 200 stays.
    target->SetAlphaFromSprite(*white);
    EXPECT_EQ(Alpha(*target, 0, 0, 0), 200u);
    target->SetAlphaFromSprite(*grey);
    // Brightness is the mean of the channels: (30 + 60 + 90) / 3 = 60, below 200, so 60 is stored.
    // The two are not multiplied, which would give 47. The black pixel gives 0.
    EXPECT_EQ(Alpha(*target, 0, 0, 0), 60u);
    EXPECT_EQ(Alpha(*target, 0, 1, 0), 0u);
}

TEST_F(SpriteRuntime, CollisionMasksInEachShape)
{
    // 10 x 10, opaque but for one pixel of alpha 100 and a clear column 9.
    const std::vector<uint8_t> png = Image(10, 10, [](int x, int y) {
        return Rgba{255, 255, 255, uint8_t(x == 9 ? 0 : (x == 4 && y == 4) ? 100 : 255)};
    });
    // The sprite starts without masks, since it keeps its own alpha. SetCollisionMask builds them
    // whatever the load did, and the one sprite serves all the cases because each call replaces
    // the masks and the box.
    CSprite* s = FromImage(png, 1, false);
    struct Case {
        const char* what;
        // The mode chooses the box: 0 fits it to the visible pixels, 1 takes the whole image, 2
        // uses l, t, r and b. Those four only matter in mode 2.
        int mode, l, t, r, b, shape, tolerance;
        std::vector<std::pair<int, int>> solid, empty;
        int box[4];
    };
    // A pixel is solid when its alpha is above the tolerance, not equal to it: the pixel of alpha
    // 100 counts at 99 and not at 100. The fitted box ends at column 8 because column 9 is clear.
    // In the clamped case -5 becomes 0 and 50 becomes 9. Shapes 2 and 3 differ near the corners of
    // the box, and an unknown shape still sets the box but fills nothing.
    const Case cases[] = {
        {"precise over tolerance 99", 0, 0, 0, 0, 0, 0, 99, {{0, 0}, {4, 4}, {8, 9}}, {{9, 0}}, {0, 0, 8, 9}},
        {"precise over tolerance 100", 0, 0, 0, 0, 0, 0, 100, {{0, 0}}, {{4, 4}, {9, 0}}, {0, 0, 8, 9}},
        {"tolerance 255 leaves nothing", 1, 0, 0, 0, 0, 0, 255, {}, {{0, 0}, {4, 4}}, {0, 0, 9, 9}},
        {"rectangle of a clamped box", 2, -5, 2, 50, 5, 1, 0, {{0, 2}, {9, 5}}, {{0, 1}, {0, 6}}, {0, 2, 9, 5}},
        {"ellipse", 1, 0, 0, 0, 0, 2, 0, {{0, 4}, {4, 0}, {4, 4}}, {{0, 0}, {9, 9}}, {0, 0, 9, 9}},
        {"diamond", 1, 0, 0, 0, 0, 3, 0, {{4, 4}, {1, 4}}, {{0, 0}, {1, 1}}, {0, 0, 9, 9}},
        {"unknown shape leaves nothing", 1, 0, 0, 0, 0, 7, 0, {}, {{4, 4}}, {0, 0, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tolerance is passed in the top byte, where alpha sits in a pixel. The cast to
        // unsigned comes first because 255 shifted by 24 does not fit a signed int.
        s->SetCollisionMask(true, c.mode, c.l, c.t, c.r, c.b, c.shape, static_cast<uint32_t>(c.tolerance) << 24);
        ASSERT_TRUE(s->masksBuilt);
        for (auto [x, y] : c.solid) EXPECT_TRUE(Solid(*s, 0, x, y)) << x << "," << y;
        for (auto [x, y] : c.empty) EXPECT_FALSE(Solid(*s, 0, x, y)) << x << "," << y;
        EXPECT_EQ(s->bboxLeft, c.box[0]);
        EXPECT_EQ(s->bboxTop, c.box[1]);
        EXPECT_EQ(s->bboxRight, c.box[2]);
        EXPECT_EQ(s->bboxBottom, c.box[3]);
    }
    // The automatic box trims the sprite's own entries to what shows.
    s->SetCollisionMask(true, 0, 0, 0, 0, 0, 0, 0);
    // Columns 0 to 8 show, so the entry shrinks from 10 to 9 wide, on the page and in its place
    // within the sprite alike.
    EXPECT_EQ(s->frames[0]->targetWidth, 9);
    EXPECT_EQ(s->frames[0]->sourceWidth, 9);
}

TEST_F(SpriteRuntime, SharedMasksUniteEveryFrameWithTheFirst)
{
    // Two 2 x 1 frames: the first solid on the left, the second on the right.
    const std::vector<uint8_t> png =
        Image(4, 1, [](int x, int) { return Rgba{9, 9, 9, uint8_t(x == 0 || x == 3 ? 255 : 0)}; });
    CSprite* s = FromImage(png, 2, false);
    // The first argument says whether each frame has a mask of its own. With false, frame 1 is
    // solid wherever it or frame 0 is, but frame 0 does not gain frame 1's pixel, so the union
    // goes one way.
    s->SetCollisionMask(false, 1, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(Solid(*s, 0, 0, 0));
    EXPECT_FALSE(Solid(*s, 0, 1, 0));
    EXPECT_TRUE(Solid(*s, 1, 0, 0)) << "frame 0's pixel";
    EXPECT_TRUE(Solid(*s, 1, 1, 0));
    s->SetCollisionMask(true, 1, 0, 0, 0, 0, 0, 0);
    // Masks are rebuilt from the pixels, not from the earlier masks, so frame 0's pixel is gone
    // from frame 1 again.
    EXPECT_FALSE(Solid(*s, 1, 0, 0));
}

TEST_F(SpriteRuntime, ReplacingAPackageSpriteDropsItsPackedMasks)
{
    ASSERT_NO_FATAL_FAILURE(LoadPackage());
    m_scratch.Put("assets/big.png", Bytes(Image(16, 16, [](int, int) { return Rgba{1, 1, 1, 255}; })));
    CSprite* s = SpriteData(0);
    // Without packed masks to begin with, the check after the replace would prove nothing.
    ASSERT_NE(s->packedMasks, nullptr);
    // Not transparent: no masks are built from the new frames, and the
    // packed 2 x 2 masks must not be unpacked at 16 x 16.
    SpriteLoadSettings o;
    o.precise = true;
    ASSERT_TRUE(SpriteReplace(0, "big.png", o));
    EXPECT_EQ(s->packedMasks, nullptr);
    // With neither packed nor built masks the precise check still reports a hit, so a sprite
    // without masks collides on its box. Asking must not cause masks to be built either, as the
    // next line checks.
    EXPECT_TRUE(PreciseCollisionPoint(s, 0, {0, 0, 15, 15}, 0, 0, 15, 1, 1, 0, 15));
    EXPECT_FALSE(s->masksBuilt);
}

TEST_F(SpriteRuntime, EditingBuiltinsRefuseMissingVectorAndPackageSprites)
{
    ASSERT_NO_FATAL_FAILURE(LoadPackage());
    // The indexes are doubles because script numbers are passed to the built-ins as reals. 0 and 1
    // come from the order in LoadPackage; `own` is made at run time and so may be edited.
    const double pkg = 0, vec = 1;
    const double own = FromImage(Strip(), 4, false)->index;
    struct Case {
        BuiltinFunction f;
        std::vector<double> args;
        std::string error;
    };
    // Each pair has one unsuitable sprite, and the message must name the side it is on. Swapping
    // the two arguments therefore gives a different expected text.
    const Case cases[] = {
        {F_SpriteMerge, {99, own}, "Cannot merge to or from non-existing sprite"},
        {F_SpriteMerge, {vec, own}, "sprite_merge: not supported for vector sprites - destination sprite is a vector sprite"},
        {F_SpriteMerge, {own, vec}, "sprite_merge: not supported for vector sprites - source sprite is a vector sprite"},
        {F_SpriteMerge, {pkg, own}, "sprite_merge() requires the destination sprite to have been duplicated"},
        {F_SpriteMerge, {own, pkg}, "sprite_merge() requires the source sprite to have been duplicated"},
        {F_SpriteAssign, {own, -1}, "Cannot assign to or from non-existing sprite"},
        {F_SpriteAssign, {vec, own}, "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"},
        {F_SpriteDuplicate, {vec}, "sprite_duplicate: not supported for vector sprites"},
        {F_SpriteSetAlphaFromSprite, {pkg, own},
         "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
        {F_SpriteSetAlphaFromSprite, {own, pkg},
         "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"},
        {F_SpriteAddFromSurface, {pkg, 0, 0, 0, 1, 1, 0, 0},
         "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
        {F_SpriteAddFromSurface, {vec, 0, 0, 0, 1, 1, 0, 0}, "sprite_add_from_surface: not supported with vector sprites"},
        // Nothing happens for a missing sprite, and no error.
        {F_SpriteSetAlphaFromSprite, {own, 99}, ""},
        {F_SpriteCollisionMask, {99, 1, 0, 0, 0, 0, 0, 0, 0}, ""},
        {F_SpriteSave, {99, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        std::string error;
        // The built-ins report errors by throwing. If nothing is thrown the text stays empty,
        // which is what the last three cases expect.
        try {
            RValue r;
            SetUndefined(&r);
            c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error);
    }
    // A merge that raised left the destination as it was.
    EXPECT_EQ(SpriteData(static_cast<int32_t>(own))->frameCount, 4);
}

} // namespace

namespace {

// Makes an array value holding the numbers in order; an empty list gives an array of length 0. The
// caller owns the result and frees it with FreeValue once the call that uses it is over.
RValue Numbers(std::vector<double> values)
{
    RValue v;
    RefDynamicArrayOfRValue* a = NewArray();
    v.pArray = a;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    for (double d : values) {
        RValue e = Real(d);
        ArrayAppendValue(a, &e);
    }
    return v;
}

// The result as text: a number, or the length of an array.
std::string Answer(RValue r)
{
    // The text is made before the value is freed, since the array length is read through its
    // pointer. Numbers print with six decimals, so expected answers are also written through
    // std::to_string.
    std::string out = r.Kind() == VALUE_ARRAY ? "array " + std::to_string(r.pArray ? r.pArray->m_length : -1)
                                              : std::to_string(r.val);
    FreeValue(&r);
    return out;
}

TEST_F(SpriteRuntime, ResidencySpeedAndGroupBuiltinsAnswerAndLogAsGiven)
{
    ASSERT_NO_FATAL_FAILURE(LoadPackage());
    struct Case {
        BuiltinFunction f;
        // Arguments come from a function, so each case makes its values just before its call.
        // Arrays are freed after the call and could not be kept in the table.
        std::function<std::vector<RValue>()> args;
        std::string answer, log;
    };
    auto nums = [](std::vector<double> d) {
        // The list is captured by value because the inner function runs later, in the loop, when
        // the parameter is gone.
        return [d] {
            std::vector<RValue> v;
            for (double x : d) v.push_back(Real(x));
            return v;
        };
    };
    // For the prefetch and flush calls a missing sprite is logged but still answers 0, while a
    // vector sprite answers -1. A list goes on past a missing index: {5, 0} logs 5 and answers 0.
    // An empty list is fine, but a plain number instead of an array is refused.
    const Case cases[] = {
        {F_SpritePrefetch, nums({99}), std::to_string(0.0), "sprite_prefetch: Sprite id 99 not found\n"},
        {F_SpritePrefetch, nums({0}), std::to_string(0.0), ""},
        {F_SpritePrefetch, nums({1}), std::to_string(-1.0),
         "sprite_prefetch: not supported for vector sprites (sprite id 1)\n"},
        {F_SpriteFlush, nums({1}), std::to_string(-1.0), "sprite_flush: not supported for vector sprites (sprite id 1)\n"},
        {F_SpriteFlushMulti, [] { return std::vector<RValue>{Numbers({0, 1, 0})}; }, std::to_string(-1.0),
         "sprite_flush_multi: not supported for vector sprites (sprite id 1)\n"},
        {F_SpritePrefetchMulti, [] { return std::vector<RValue>{Numbers({5, 0})}; }, std::to_string(0.0),
         "sprite_prefetch_multi: Sprite id 5 not found\n"},
        {F_SpritePrefetchMulti, [] { return std::vector<RValue>{Numbers({})}; }, std::to_string(0.0), ""},
        {F_SpritePrefetchMulti, nums({0}), std::to_string(-1.0),
         "sprite_prefetch_multi: parameter should be array of sprite indices\n"},
        {F_SpriteGetSpeed, nums({99}), std::to_string(-1.0), "Sprite id 99 not found\n"},
        {F_TextureGroupGetSprites, [] { return std::vector<RValue>{valuetest::Str("nope")}; }, "array 0", ""},
        {F_TextureIsReady, [] { return std::vector<RValue>{valuetest::Str("nope")}; }, std::to_string(0.0),
         "texture_is_ready(): Texture group nope not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // Made anew in each round, so its text holds only what this case logged. It is compared
        // whole, so an extra line fails as well.
        LogCapture log;
        std::vector<RValue> args = c.args();
        RValue r;
        SetUndefined(&r);
        c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        for (RValue& a : args) FreeValue(&a);
        EXPECT_EQ(Answer(r), c.answer);
        EXPECT_EQ(log.Text(), c.log);
    }
    valuetest::CallBuiltin(F_SpriteSetSpeed, {Real(0), Real(12.5), Real(1)});
    EXPECT_EQ(Answer(valuetest::CallBuiltin(F_SpriteGetSpeed, {Real(0)})), std::to_string(12.5));
    EXPECT_EQ(Answer(valuetest::CallBuiltin(F_SpriteGetSpeedType, {Real(0)})), std::to_string(1.0));
    // 12.5 has an exact float form, so plain equality holds after the change from double. Both the
    // getter and the field used for animation must show the new speed.
    EXPECT_EQ(SpriteData(0)->geometry.playbackSpeed, 12.5f) << "instances animate at the new speed";
    EXPECT_EQ(BuiltinErrorOf(F_TextureGroupGetFonts, {}), "texturegroup_get_fonts() - needs the name of the texture group");
}

} // namespace

namespace {

TEST_F(SpriteRuntime, NineSliceGeometryPerTileMode)
{
    // 6 x 6 with two-pixel borders: a 2 x 2 centre.
    CSprite* s = FromImage(Image(6, 6, [](int, int) { return Rgba{1, 2, 3, 255}; }), 1, false);
    // Only the first 17 bytes are listed; the language sets the other 23 to zero.
    const uint8_t block[40] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1};
    CNineSliceData* n = ReadNineSliceBlock(block);
    EXPECT_TRUE(n->enabled);
    EXPECT_EQ(n->left, 2);
    struct Case {
        const char* what;
        int32_t mode;
        float w, h;
        size_t quads;
        float maxX;
    };
    // At 20 wide the middle is 20 - 2 - 2 = 16, or 8 tiles of two pixels, so repeating gives 4
    // corners, 4 x 8 edge tiles and 8 x 8 = 64 for the centre. At 2052 the centre is 1024 x 1024,
    // exactly 1 << 20, and is drawn; at 2054 it is 1025 x 1025 and is dropped, while the edges
    // stay. At 3 wide there is no middle column, so 2 columns by 3 rows make 6.
    const Case cases[] = {
        {"stretch", 0, 20, 20, 9, 20},
        // Edges: 8 two-pixel tiles each; the centre 8 x 8.
        {"repeat", 1, 20, 20, 4 + 4 * 8 + 64, 20},
        {"mirror", 2, 20, 20, 4 + 4 * 8 + 64, 20},
        {"once", 3, 20, 20, 9, 20},
        {"hide", 4, 20, 20, 4, 20},
        {"unknown mode draws once", 9, 20, 20, 9, 20},
        // Narrower than both borders: the left one whole, a pixel of the right.
        {"narrow", 0, 3, 20, 6, 3},
        // Mirrored: the box extends to the left.
        {"negative width", 0, -20, 20, 9, 0},
        // A repeated cell lays 1 << 20 tiles at most, else it is left out.
        {"centre at the tile limit", 1, 2052, 2052, 4 + 4 * 1024 + 1024 * 1024, 2052},
        {"centre past the tile limit", 1, 2054, 2054, 4 + 4 * 1025, 2054},
        // The left and right edges keep their one tile.
        {"edges past the tile limit", 1, 1e7f, 6, 4 + 2, 1e7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t& m : n->tileModes) m = c.mode;
        // The modes are written straight into the struct here, so the flag has to be set by hand.
        // The build clears it, and without this line every round after the first would start with
        // geometry marked as up to date.
        n->dirty = true;
        BuildNineSliceGeometry(n, 0, s, c.w, c.h);
        // Each quad is two triangles, so 6 vertices with an x and a y each: 9 quads give 108
        // floats.
        EXPECT_EQ(n->positions.size(), c.quads * 6 * 2);
        // Starts far below any real position, because the negative width puts every x at or below
        // 0. The loop steps by 2 to read x and skip y.
        float maxX = -1e9f;
        for (size_t i = 0; i < n->positions.size(); i += 2) maxX = std::max(maxX, n->positions[i]);
        EXPECT_FLOAT_EQ(maxX, c.maxX);
        EXPECT_FALSE(n->dirty);
    }
}

// Built-ins of the property test: what scripts say, and arrays to hand over.
std::string s_said;
// Adds one line per call to s_said, which the test compares whole. Numbers are cut to whole ones,
// so 7 reads "7"; an array shows only its length.
void TestSay(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (argc < 1) return;
    const uint32_t k = args[0].Kind();
    s_said += k == VALUE_ARRAY ? "array " + std::to_string(args[0].pArray ? args[0].pArray->m_length : -1)
                               : std::to_string(static_cast<long long>(BRGetReal(args, 0)));
    s_said += "\n";
}
// The first argument is the length and the second the value of every element, so (5, 2) gives five
// twos. The array is handed to the script as the result, so it is not freed here.
void TestArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    std::vector<double> values(static_cast<size_t>(BRGetInt32(args, 0)), BRGetReal(args, 1));
    result = Numbers(values);
}

// Scripts reach the settings through properties: reads and writes of the
// fields, the errors of indexing, and the checks of a whole mode array.
TEST_F(SpriteRuntime, NineSlicePropertiesCheckIndexesAndModes)
{
    pkgtest::RegisterTestBuiltins(
        {{"ns_say", TestSay, 1}, {"ns_array", TestArray, 2}, {"sprite_get_nineslice", F_SpriteGetNineSlice, 1}});
    using runtest::Call;
    using runtest::Int;
    using runtest::Var;
    auto say = [](const std::string& value) { return runtest::Do(Call("ns_say", {value})); };
    auto modes = [](int n, int mode) { return Call("ns_array", {Int(n), Int(mode)}); };
    // The snippets are instruction text in which order matters: the object is pushed first, then
    // the property is read from whatever is on top of the stack. For an element the index goes on
    // after the object.
    auto member = [](const char* name) { return Var("ns") + "push.v stacktop.$" + name + "$\n"; };
    auto element = [](const char* name, int i) {
        return Var("ns") + "push.i " + std::to_string(i) + "\npush.v stacktop.$" + name + "$ array\n";
    };
    auto store = [](const char* name, const std::string& value) {
        // For a write the value is pushed first and the object last, so the pop finds its target
        // on top with the value beneath it. With an index the order is value, object, index.
        return value + Var("ns") + "pop.v.v stacktop.$" + name + "$\n";
    };
    auto storeAt = [](const char* name, int i, const std::string& value) {
        return value + Var("ns") + "push.i " + std::to_string(i) + "\npop.v.v stacktop.$" + name + "$ array\n";
    };
    // Logged once for each bad entry that is used. The six-element array in the cases gives five
    // of these lines, as the sixth element is not looked at.
    const std::string invalid9 = "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n";
    struct Case {
        const char* what;
        std::string code;
        std::string error;  // raised, or empty
        std::string said;
        std::string log;
        // From here on the fields are the expected state of the nine-slice after the case has run,
        // including after one that raised an error.
        int32_t left;
        bool enabled;
        std::vector<int32_t> modes;
        bool dirty;
    };
    // The cases run in this order on one object, so each expects what earlier ones left: left
    // stays 7 and enabled stays set once written. Adding or moving a case means updating those
    // after it. A bad mode becomes stretch when a whole array is stored but is kept when stored
    // alone, and a refused or ignored write leaves dirty false.
    const Case cases[] = {
        {"a border is written and read", store("left", Int(7)) + say(member("left")), "", "7\n", "", 7, false,
         {0, 0, 0, 0, 0}, true},
        {"enabled leaves the geometry", store("enabled", Int(1)) + say(member("enabled")), "", "1\n", "", 7, true,
         {0, 0, 0, 0, 0}, false},
        {"a border is no array", say(element("left", 0)), "trying to index a property which is not an array", "",
         "", 7, true, {0, 0, 0, 0, 0}, false},
        {"nor is enabled", storeAt("enabled", 1, Int(0)), "trying to index a property which is not an array", "",
         "", 7, true, {0, 0, 0, 0, 0}, false},
        {"a whole mode array", store("tilemode", modes(5, 2)) + say(member("tilemode")) + say(element("tilemode", 4)),
         "", "array 5\n2\n", "", 7, true, {2, 2, 2, 2, 2}, true},
        {"unknown modes in an array stretch", store("tilemode", modes(6, 9)), "", "",
         invalid9 + invalid9 + invalid9 + invalid9 + invalid9, 7, true, {0, 0, 0, 0, 0}, true},
        {"a short array", store("tilemode", modes(4, 1)),
         "Array passed to tilemode property is too small - should have 5 elements", "", "", 7, true,
         {0, 0, 0, 0, 0}, false},
        {"a number in place of the array", store("tilemode", Int(3)), "", "", "", 7, true, {0, 0, 0, 0, 0}, false},
        {"one mode is kept as given", storeAt("tilemode", 2, Int(9)) + say(element("tilemode", 2)), "", "9\n", "",
         7, true, {0, 0, 9, 0, 0}, true},
        {"a mode past the five", storeAt("tilemode", 5, Int(1)),
         "trying to access index 5 from an array with 5 elements", "", "", 7, true, {0, 0, 9, 0, 0}, false},
        {"read past the five", say(element("tilemode", 7)),
         "trying to access index 7 from an array with 5 elements", "", "", 7, true, {0, 0, 9, 0, 0}, false},
    };
    // The index 0 is written into the code before the sprite exists. The package has no sprites of
    // its own, so the image made after loading takes slot 0, and the test asserts that.
    const int make = m_builder.AddCode("make", runtest::Set("ns", Call("sprite_get_nineslice", {Int(0)})));
    std::vector<int> units;
    for (size_t i = 0; i < std::size(cases); ++i) {
        units.push_back(m_builder.AddCode("case" + std::to_string(i), cases[i].code));
    }
    m_package = m_builder.Build();
    ASSERT_FALSE(m_package.empty()) << m_builder.error();
    std::string loadLog;
    ASSERT_TRUE(runtest::LoadAndPrepare(m_package, &loadLog)) << loadLog;
    CSprite* s = FromImage(Image(6, 6, [](int, int) { return Rgba{1, 2, 3, 255}; }), 1, false);
    ASSERT_EQ(s->index, 0);
    // Runs one code unit by index with no instance, and returns the text of the error it raised,
    // or an empty string. The result is freed on both paths because the exception is caught before
    // that line.
    auto run = [](int32_t unit) {
        CCode code(static_cast<uint32_t>(unit), 0);
        RValue result;
        SetUndefined(&result);
        std::string error;
        try {
            Code_Execute(nullptr, nullptr, &code, &result, false);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        FreeValue(&result);
        return error;
    };
    // Must run before the cases: it stores the nine-slice in `ns`, which all of them read. It also
    // gives the sprite its nine-slice, so the pointer is fetched only afterwards.
    ASSERT_EQ(run(make), "");
    CNineSliceData* n = s->nineSlice;
    ASSERT_NE(n, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Cleared before every case, so the flag afterwards shows what this case did and nothing
        // from earlier ones. The collected text is emptied for the same reason.
        n->dirty = false;
        s_said.clear();
        LogCapture log;
        EXPECT_EQ(run(units[i]), c.error);
        EXPECT_EQ(s_said, c.said);
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_EQ(n->left, c.left);
        EXPECT_EQ(n->enabled, c.enabled);
        EXPECT_EQ(std::vector<int32_t>(std::begin(n->tileModes), std::end(n->tileModes)), c.modes);
        EXPECT_EQ(n->dirty, c.dirty);
    }
}

} // namespace
