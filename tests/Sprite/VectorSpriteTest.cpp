// Vector sprites in process: records read from toolkit packages (fields,
// masks, damaged data refused naming the chunk) and frames drawn on the
// recording device (triangles, places, colour transforms, gradients,
// bitmap fills, the anti-aliasing fringe and the stencil clip masks).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Resource_Builtins.h"
#include "Graphics/Graphics_DisplaySettings.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/RecordedDrawing.h"
#include "Runner/Runner_Load.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Vector.h"
#include "Support/Matrix.h"
#include "support/GameRuntime.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/VectorPayload.h"

namespace {

using toolkit::PackageBuilder;
using toolkit::VectorData;
using toolkit::VectorFill;
using toolkit::VectorFrame;
using toolkit::VectorItem;
using toolkit::VectorObject;
using toolkit::VectorPart;
using toolkit::VectorSubshape;

// Coordinates in the vector data are in these units, while expected vertex positions are in
// pixels. Many tests below write units directly: 80 is 4 pixels and 160 is 8.
constexpr float kUnits = 20;  // vector units a pixel

// Colours are packed with red in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque
// red. The fill type keeps its default; gradient and bitmap fills set it to 2 or 3 themselves.
VectorFill Solid(uint32_t colour)
{
    VectorFill f;
    f.colour = colour;
    return f;
}

// A shape item of one subshape with the given styles and parts.
VectorItem Shape(int32_t id, std::vector<VectorFill> fills, std::vector<VectorPart> parts,
                 std::vector<uint32_t> lines = {})
{
    // The type stays at its default, which makes this a shape; bitmap items set type 2. A part
    // picks its style by position in fills or lineColours, so the order of those lists matters.
    VectorItem item;
    item.id = id;
    VectorSubshape s;
    s.fills = std::move(fills);
    s.lineColours = std::move(lines);
    s.parts = std::move(parts);
    item.subshapes = {s};
    return item;
}

// item is a position in VectorData::items, not an item id: Place(0, 1) shows the first item
// whatever its id is. A clipDepth of 0 leaves the object an ordinary one; any other value used
// here makes it a mask for the depths up to that number.
VectorObject Place(int32_t item, int32_t depth, int32_t clipDepth = 0)
{
    VectorObject o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clipDepth;
    return o;
}

// ---------------------------------------------------------------- records

class VectorRecord : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        // The base fixture comes up first and the runtime is reset before the sprite services are
        // installed. The builder then holds the start code, so a test has just its sprites to add
        // before Load. A test that replaces b must add that code again.
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Sprite_InstallServices();
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
    }
    void TearDown() override
    {
        // The loaded game data goes before the base fixture is torn down, the reverse of the order
        // in SetUp.
        SpriteInit();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }
    bool Load(std::string* log = nullptr)
    {
        // bytes is a fixture member, so the package buffer lives until the next Load or the end of
        // the test and not merely for this call.
        bytes = b.Build();
        return runtest::LoadAndPrepare(bytes, log);
    }
    PackageBuilder::SpriteDef Record(const std::string& name, const VectorData& data)
    {
        // The size 3 x 3 and the box 1..2 differ from what TwoFrames gives (4 x 2, and -2..40 by
        // 3..30), so an expectation shows whether a value came from the record or from the vector
        // data.
        PackageBuilder::SpriteDef s;
        s.name = name;
        s.width = s.height = 3;
        s.bboxLeft = 1, s.bboxTop = 1, s.bboxRight = 2, s.bboxBottom = 2;
        s.xOrigin = 1, s.yOrigin = 2;
        s.extended = true;
        s.kind = 1;
        s.vectorData = toolkit::VectorDataWords(data);
        return s;
    }
    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

// 40 x 30 pixels, two frames, one 4 x 2 mask.
VectorData TwoFrames()
{
    VectorData d = toolkit::VectorSquare(8, 0xFF0000FFu);
    // Bounds are ordered left, right, top, bottom. The bottom of 30.7 pixels is there to show
    // truncation: the box is expected to end at 30, not 31.
    d.bounds[0] = -2 * kUnits, d.bounds[1] = 40 * kUnits, d.bounds[2] = 3 * kUnits, d.bounds[3] = 30.7f * kUnits;
    d.frames.push_back(d.frames[0]);
    // Only this frame's own left edge moves. Its other edges are still those of the 8-pixel
    // square, because the assignments above changed the sprite's bounds and not the frames'.
    d.frames[1].bounds[0] = 5 * kUnits;
    d.maskWidth = 4, d.maskHeight = 2;
    // The mask pixels go row by row: 1 1 0 0 above 0 1 1 1.
    d.masks = {toolkit::VectorMaskRuns({1, 1, 0, 0, 0, 1, 1, 1})};
    return d;
}

// Loads two sprites with the same vector data, one with precise collisions and one without, and
// compares which fields each takes from the vector data and which from its record.
TEST_F(VectorRecord, APreciseRecordTakesItsSizeBoxAndMasksFromTheVectorData)
{
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 2;
    const int entry = b.AddTexturePage(e);
    PackageBuilder::SpriteDef precise = Record("spr_precise", TwoFrames());
    // This is what lets the vector data replace the record's box and has the masks built; the
    // second sprite leaves the field at its default.
    precise.collisionKind = 1;
    precise.frames = {entry, entry};  // the version 8 entry list
    b.AddSprite(precise);
    // Not precise: the record's box and origin stay, the masks are not made.
    PackageBuilder::SpriteDef plain = Record("spr_plain", TwoFrames());
    plain.vectorRecordVersion = 7;
    b.AddSprite(plain);
    ASSERT_TRUE(Load());

    const CSprite* s = SpriteData(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, static_cast<int32_t>(SpriteKind::Vector));
    EXPECT_EQ(s->frameCount, 2);
    EXPECT_EQ(s->frames.size(), 2u);
    // The size is that of the mask, 4 x 2, neither the record's 3 x 3 nor the 42-pixel span of the
    // bounds. The sprite that is not precise gets the same width.
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->height, 2);
    // Each edge is the bound divided by 20 and truncated: -40 gives -2, 60 gives 3, 800 gives 40
    // and 614 gives 30.
    EXPECT_EQ(s->bboxLeft, -2);
    EXPECT_EQ(s->bboxTop, 3);
    EXPECT_EQ(s->bboxRight, 40);
    EXPECT_EQ(s->bboxBottom, 30);
    ASSERT_TRUE(s->masksBuilt);
    ASSERT_EQ(s->masks.size(), 1u);
    EXPECT_EQ(s->masks[0], (std::vector<uint8_t>{1, 1, 0, 0, 0, 1, 1, 1}));
    // The farthest box corner from the origin (1, 2): (40, 30), 48.02 truncated.
    EXPECT_EQ(s->cullRadius, 48);
    // geometry carries the box a second time, so code that changes the box has to keep the two in
    // step.
    EXPECT_EQ(s->geometry.right, 40);

    const CSprite* p = SpriteData(1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->frames.empty());
    EXPECT_EQ(p->width, 4);
    EXPECT_EQ(p->bboxLeft, 1);
    EXPECT_EQ(p->bboxRight, 2);
    EXPECT_EQ(p->xOrigin, 1);
    EXPECT_FALSE(p->masksBuilt);
    int32_t rect[4];
    VectorFrameContentRect(p, 1, rect);
    // The left edge is frame 1's own, 100 units / 20 = 5, and the 8 comes from the square. Frame 2
    // is past the last one and yields 0 here instead of wrapping round to frame 0.
    EXPECT_EQ(rect[0], 5);
    EXPECT_EQ(rect[3], 8);
    VectorFrameContentRect(p, 2, rect);
    EXPECT_EQ(rect[2], 0);
}

TEST_F(VectorRecord, QueriesAndBoxModesSeeTheVectorData)
{
    // collisionKind is not set, so the queries should report the frame count and size of the
    // vector data but the origin and box of the record.
    b.AddSprite(Record("spr_shape", TwoFrames()));
    ASSERT_TRUE(Load());
    FreeBuiltins();
    RegisterResourceFunctions();
    auto call = [](const char* name) {
        const int32_t id = FindBuiltinIndex(name);
        EXPECT_GE(id, 0) << name;
        // The one argument is the sprite's index; 0 is the sprite added above.
        return valuetest::CallBuiltin(g_BuiltinFunctions[id].function, {valuetest::Real(0)}).val;
    };
    struct Row {
        const char* name;
        double value;
    };
    for (const Row& r : {Row{"sprite_get_number", 2}, Row{"sprite_get_width", 4}, Row{"sprite_get_height", 2},
                         Row{"sprite_get_xoffset", 1}, Row{"sprite_get_bbox_left", 1},
                         Row{"sprite_get_bbox_right", 2}}) {
        EXPECT_EQ(call(r.name), r.value) << r.name;
    }
    FreeBuiltins();

    // A box made again is the vector data's, whatever the mode but manual.
    CSprite* s = SpriteData(0);
    // Mode 2 is the manual one, in which the edges passed to SetBBox are taken as they are.
    s->SetBBoxMode(2);
    s->SetBBox(5, 5, 6, 6);
    EXPECT_EQ(s->bboxLeft, 5);
    // Changing the mode makes the box again at once, with no SetBBox call. The result is the
    // vector data's -2..40 by 3..30 even though this sprite is not precise and was loaded with the
    // record's box.
    s->SetBBoxMode(1);
    EXPECT_EQ(s->bboxLeft, -2);
    EXPECT_EQ(s->bboxBottom, 30);
    EXPECT_EQ(s->geometry.bottom, 30);
}

// Each case breaks one thing in an otherwise valid 4-pixel square and expects the whole load to
// fail. The square has four points (indices 0 to 3) and one fill style (index 0), so the indices 4
// and 1 in the first two cases are each the first one out of range.
TEST_F(VectorRecord, DamagedVectorDataIsALoadErrorNamingTheChunk)
{
    struct Case {
        const char* what;
        std::function<void(VectorData&)> damage;
    };
    const std::vector<Case> cases = {
        {"a triangle naming a fifth point of four",
         [](VectorData& d) { d.items[0].subshapes[0].parts[0].triangles[2] = 4; }},
        {"a part naming a second fill style", [](VectorData& d) { d.items[0].subshapes[0].parts[0].fill = 1; }},
        {"a fringe edge past the offsets",
         [](VectorData& d) {
             // The edge runs from point 0 to point 3, which both exist, but four floats make just
             // two offset pairs, so offset 3 is the one out of range.
             VectorPart& p = d.items[0].subshapes[0].parts[0];
             p.fillFringe = {0, 3};
             p.fillOffsets = {0, 0, 0, 0};
         }},
        {"masks of 60000 x 60000", [](VectorData& d) {
             // 60000 x 60000 is 3.6 billion pixels, more than a signed 32-bit integer holds,
             // announced by a record that carries a single byte of mask data.
             d.maskWidth = d.maskHeight = 60000;
             d.masks = {{0x80}};
         }},
        {"a bitmap item 100000 pixels wide", [](VectorData& d) {
             VectorItem bitmap;
             bitmap.type = 2;
             bitmap.width = 100000;
             d.items.push_back(bitmap);
         }},
    };
    for (const Case& c : cases) {
        VectorData d = toolkit::VectorSquare(4, 0xFFFFFFFFu);
        c.damage(d);
        // The builder starts over for each case, or the bad sprites of earlier cases would still
        // be in the package and could cause the failure in place of this one.
        b = PackageBuilder();
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        b.AddSprite(Record("spr_bad", d));
        std::string log;
        EXPECT_FALSE(Load(&log)) << c.what;
        EXPECT_NE(log.find("Error: chunk SPRT"), std::string::npos) << c.what << "\n" << log;
        // The same cleanup as in TearDown, needed here because one test loads several packages in
        // turn.
        SpriteInit();
        RunnerFreeGameData();
    }

    // An item count larger than the package is refused before anything is sized by it.
    PackageBuilder::SpriteDef s = Record("spr_huge", toolkit::VectorSquare(4, 0xFFFFFFFFu));
    // The rest of the words stay valid, so the refusal can come from nothing but the count.
    s.vectorData[2] = 0x7FFFFFFF;  // after the header and version words
    b = PackageBuilder();
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    b.AddSprite(s);
    std::string log;
    EXPECT_FALSE(Load(&log));
    EXPECT_NE(log.find("Error: chunk SPRT"), std::string::npos) << log;
}

// ---------------------------------------------------------------- drawing

class VectorDraw : public RecordedDrawing {
protected:
    void TearDown() override
    {
        // The sprite is freed while the recording device still exists. The display settings are
        // global, so the tests that turn anti-aliasing on would otherwise change the ones that run
        // after them.
        sprite.Free();
        Display_Settings() = DisplaySettings{};
        RecordedDrawing::TearDown();
    }
    // Loads data as a file would be; the sprite's origin is (ox, oy).
    void Use(const VectorData& d, int32_t ox = 0, int32_t oy = 0)
    {
        // This buffer ends with the call while drawing happens later, so whatever the sprite keeps
        // must not point into it.
        const std::vector<uint8_t> bytes = toolkit::VectorDataBytes(d);
        std::string why;
        sprite.Free();
        // Several tests call Use repeatedly on the one fixture sprite, so the old shape is freed
        // and the loaded flag cleared before each load.
        sprite.vectorLoaded = false;
        // A failed ASSERT in a helper returns from the helper alone; the calling test records the
        // failure and goes on.
        ASSERT_TRUE(VectorShapeLoad(&sprite, bytes.data(), bytes.size(), nullptr, 0, ox, oy, &why)) << why;
    }
    std::vector<const RecordedCall*> Flushed()
    {
        // Sprites are drawn into a batch, and the device sees it when it is flushed. The result
        // holds pointers to recorded calls, so read the vertices before device.calls is cleared.
        FlushBatch();
        return Draws();
    }
    CSprite sprite;
};

// The render states in force at each batch draw, from the block's values
// when the recording started.
std::vector<std::map<int64_t, int64_t>> StatesAtDraws(const RecordingGraphicsDevice& device,
                                                      std::map<int64_t, int64_t> now)
{
    // The device records a state when it is applied, so a value that was already in force never
    // appears among the calls. That is why now has to start with the values from before the
    // drawing. The result has one map for each batch draw, in drawing order.
    std::vector<std::map<int64_t, int64_t>> out;
    for (const RecordedCall& c : device.calls) {
        // The calls are replayed in order, so a state applied after a draw counts from the next
        // draw on.
        if (c.kind == RecordedCall::Kind::ApplyRenderState) now[c.args[0]] = c.args[1];
        if (c.kind == RecordedCall::Kind::DrawBatch) out.push_back(now);
    }
    return out;
}

TEST_F(VectorDraw, ASolidShapeIsItsTrianglesPlacedScaledAndTurnedInItsColour)
{
    // An 8-pixel red square, origin (4, 4).
    Use(toolkit::VectorSquare(8, 0xFF0000FFu), 4, 4);
    EXPECT_EQ(sprite.frameCount, 1);
    EXPECT_EQ(sprite.width, 8);
    // The arguments are blend colour, frame, x, y, x scale, y scale, angle in degrees and alpha.
    // The origin lands on (100, 50), so the top left corner goes to (100 - 4, 50 - 4) = (96, 46).
    sprite.Draw(0xFFFFFF, 0, 100, 50, 1, 1, 0, 1);
    auto draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    std::vector<VertexPC> v = VerticesOf<VertexPC>(*draws[0]);
    ASSERT_EQ(v.size(), 6u);
    // Triangles (0, 1, 2) and (0, 2, 3) of the corners from the top left.
    const float expected[6][2] = {{96, 46}, {104, 46}, {104, 54}, {96, 46}, {104, 54}, {96, 54}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].x, expected[i][0], 1e-4) << i;
        EXPECT_NEAR(v[i].y, expected[i][1], 1e-4) << i;
    }
    // (255 x 255 >> 8) x 256 >> 8 = 254 for each full byte.
    EXPECT_EQ(v[0].colour, 0xFE0000FEu);
    device.calls.clear();

    // Twice the size, a quarter turn (anticlockwise on screen): corner (8, 0)
    // is 4 right and 4 up of the origin, so 8 up and 8 left when turned.
    sprite.Draw(0xFFFFFF, 0, 100, 50, 2, 2, 90, 1);
    draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    v = VerticesOf<VertexPC>(*draws[0]);
    EXPECT_NEAR(v[1].x, 92, 1e-3);
    EXPECT_NEAR(v[1].y, 42, 1e-3);
}

TEST_F(VectorDraw, ColourRecordsAndColourTransformsFollowTheirIntegerArithmetic)
{
    // multiply and add are in the order red, green, blue, alpha, and 256 multiplies by one. A byte
    // is scaled by the blend first: green 0x20 becomes 32 x 255 >> 8 = 31, or 32 x 128 >> 8 = 16
    // under the halving blend. The transform follows, and the sum is clamped last. Red with
    // multiply -256 and add 5 is -15 + 5 = -10 and ends as 0; green with add 300 is 331 and ends
    // as 255; alpha with add -10 is 127 - 10 = 117, or 0x75.
    struct Case {
        const char* what;
        uint32_t blend;
        float alpha;
        int32_t multiply[4], add[4];
        uint32_t expected;
    };
    // Fill 0x80402010: r 0x10, g 0x20, b 0x40, a 0x80.
    const Case cases[] = {
        {"unchanged", 0xFFFFFF, 1, {256, 256, 256, 256}, {0, 0, 0, 0}, 0x7F3F1F0Fu},
        {"blend halves green", 0xFF80FF, 1, {256, 256, 256, 256}, {0, 0, 0, 0}, 0x7F3F100Fu},
        {"alpha above 1 is 255", 0xFFFFFF, 1.5f, {256, 256, 256, 256}, {0, 0, 0, 0}, 0x7F3F1F0Fu},
        {"alpha below 0 is 0", 0xFFFFFF, -0.2f, {256, 256, 256, 256}, {0, 0, 0, 0}, 0x003F1F0Fu},
        {"a negative multiply darkens to 0 before the add", 0xFFFFFF, 1, {-256, 256, 256, 256}, {5, 0, 0, 0},
         0x7F3F1F00u},
        {"adds clamp at 255", 0xFFFFFF, 1, {256, 256, 256, 256}, {0, 300, 0, -10}, 0x753FFF0Fu},
    };
    for (const Case& c : cases) {
        VectorData d = toolkit::VectorSquare(4, 0x80402010u);
        // The transform belongs to the placed object in the frame, not to the item or its fill, so
        // one item can appear in different colours.
        std::copy(std::begin(c.multiply), std::end(c.multiply), d.frames[0].objects[0].multiply);
        std::copy(std::begin(c.add), std::end(c.add), d.frames[0].objects[0].add);
        Use(d);
        device.calls.clear();
        sprite.Draw(c.blend, 0, 100, 100, 1, 1, 0, c.alpha);
        const auto draws = Flushed();
        ASSERT_EQ(draws.size(), 1u) << c.what;
        EXPECT_EQ(VerticesOf<VertexPC>(*draws[0])[0].colour, c.expected) << c.what;
    }
}

TEST_F(VectorDraw, FramesWrapAndAbsentObjectsDrawNothing)
{
    VectorData d;
    // Each frame shows an item of its own with its own red value, so the colour drawn tells which
    // frame was chosen.
    for (uint32_t i = 0; i < 5; ++i) {
        d.items.push_back(Shape(static_cast<int32_t>(i), {Solid(0xFF000000u | (100 + 20 * i))},
                                {toolkit::VectorRectangle(0, 0, 80, 80, 0)}));
        VectorFrame f;
        f.objects = {Place(static_cast<int32_t>(i), 1)};
        d.frames.push_back(f);
    }
    d.frames[2].objects[0].present = false;
    // Objects naming no item, or a non-shape, are skipped too.
    d.frames[3].objects.push_back(Place(99, 2));
    Use(d);
    // Returns the red byte of the first vertex, or -1 when the frame drew nothing. The return type
    // is signed and wide so that -1 cannot be mistaken for a colour.
    auto colourOf = [&](int32_t frame) -> int64_t {
        device.calls.clear();
        sprite.DrawSimple(frame, 10, 10);
        const auto draws = Flushed();
        if (draws.empty()) return -1;
        return VerticesOf<VertexPC>(*draws[0])[0].colour & 0xFF;
    };
    EXPECT_EQ(sprite.frameCount, 5);
    // Red 100 + 20 i scaled by 255 >> 8 is 99 + 20 i.
    EXPECT_EQ(colourOf(-1), 179);
    // Frame 6 of five wraps to frame 1, red 99 + 20, just as -1 above wrapped back to frame 4, red
    // 99 + 80. Frame 3 still draws its first object although the second names item 99.
    EXPECT_EQ(colourOf(6), 119);
    EXPECT_EQ(colourOf(2), -1);
    EXPECT_EQ(colourOf(3), 159);
}

TEST_F(VectorDraw, GradientsSpanTheirSquareWithStopsAtTheirPlaces)
{
    // Stops are pairs of a position from 0 to 255 and a colour. Positions outside the range take
    // the nearest end stop, as -5 and 300 show. At 128 each end gives 127 to alpha, so the sum is
    // 0xFE and not 0xFF.
    vsprite::Gradient g;
    g.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    struct Case {
        int32_t position;
        uint32_t colour;
    };
    // Halfway: f = 128 x 256 / 255 = 128; each byte (128 x b >> 8) + (a x 128 >> 8).
    const Case two[] = {{-5, 0xFF0000FFu}, {0, 0xFF0000FFu}, {128, 0xFE7F007Fu}, {255, 0xFFFF0000u},
                        {300, 0xFFFF0000u}};
    for (const Case& c : two) EXPECT_EQ(GradientColourAt(g, c.position), c.colour) << c.position;
    // One stop, past its ratio at both ends: a single colour.
    g.stops = {{100, 0x80112233u}};
    for (int32_t p : {0, 100, 255}) EXPECT_EQ(GradientColourAt(g, p), 0x80112233u) << p;
    int32_t w = 0, h = 0;
    g.kind = 1;
    // The texture is 64 x 64 with four bytes a texel. A kind that is not known gives no texels at
    // all, so callers must cope with an empty result.
    EXPECT_EQ(GradientTexels(g, &w, &h).size(), 64u * 64u * 4u);
    g.kind = 7;
    EXPECT_TRUE(GradientTexels(g, &w, &h).empty());

    // A linear gradient whose square -16384..16384 is stretched over the
    // 8-pixel shape: u runs 0..1 across it; the colour is the records'.
    VectorFill fill;
    fill.type = 2;
    fill.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    // The matrix maps vector units into the gradient square: x = 0 gives -16384, where u is 0, and
    // x = 160 gives 204.8 x 160 - 16384 = 16384, where u is 1.
    fill.matrix.a = 32768.0f / 160, fill.matrix.tx = -16384;
    fill.matrix.d = 32768.0f / 160, fill.matrix.ty = -16384;
    VectorData d;
    d.items = {Shape(1, {fill}, {toolkit::VectorRectangle(0, 0, 160, 160, 0)})};
    d.frames = {VectorFrame{}};
    d.frames[0].objects = {Place(0, 1)};
    Use(d);
    // Puts the address mode at a value other than the clamp (1) that the drawing uses, so that
    // both the change and the return to 0 can be seen. The flush and clear below keep this setup
    // out of the recorded calls.
    SetSamplerState(g_RenderStates, 0, SS_AddressU, 0);
    FlushBatch();
    device.calls.clear();
    sprite.DrawSimple(0, 0, 0);
    const auto draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->args[2], 24);  // textured vertices
    const std::vector<VertexPCT> v = VerticesOf<VertexPCT>(*draws[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].u, 0, 1e-6);
    EXPECT_NEAR(v[1].u, 1, 1e-6);
    EXPECT_NEAR(v[2].v, 1, 1e-6);
    // The gradient's colours are in its texture, so the vertices stay fully white, unlike a solid
    // white fill, whose bytes come out as 0xFE.
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);  // (255 x 256 >> 8) each
    // Clamped while drawing, and the script's address mode back afterwards.
    bool clamped = false;
    for (const RecordedCall& c : device.calls) {
        if (c.kind == RecordedCall::Kind::ApplySamplerState && c.args[1] == SS_AddressU && c.args[2] == 1) clamped = true;
    }
    EXPECT_TRUE(clamped);
    EXPECT_EQ(GetSamplerState(g_RenderStates, 0, SS_AddressU), 0u);
}

TEST_F(VectorDraw, GradientsOnATexturePageEntryUseItsPlaceAndAMissingEntryEndsTheItem)
{
    // Two items, each with a gradient part and a solid part, differ only in the page entry their
    // gradient names. The first finds entry 0 and the second asks for one the sprite does not
    // have.
    const std::vector<uint8_t> pixels(16 * 16 * 4, 255);
    const int32_t texture = CreateTextureFromData(16, 16, pixels.data(), pixels.size());
    const TPageEntry entry{4, 2, 9, 5, 0, 0, 9, 5, 9, 5, static_cast<int16_t>(texture)};
    VectorFill fill;
    fill.type = 2;
    fill.pageEntry = 0;
    fill.stops = {{0, 0xFFFFFFFFu}};
    fill.matrix.a = fill.matrix.d = 32768.0f / 160;
    fill.matrix.tx = fill.matrix.ty = -16384;
    VectorFill elsewhere = fill;
    elsewhere.pageEntry = 5;  // the sprite has one entry
    VectorData d;
    d.items = {Shape(1, {fill, Solid(0xFFFFFFFFu)},
                     {toolkit::VectorRectangle(0, 0, 160, 160, 0), toolkit::VectorRectangle(0, 0, 160, 160, 1)}),
               Shape(2, {elsewhere, Solid(0xFFFFFFFFu)},
                     {toolkit::VectorRectangle(0, 0, 160, 160, 0), toolkit::VectorRectangle(0, 0, 160, 160, 1)})};
    d.frames = {VectorFrame{}, VectorFrame{}};
    d.frames[0].objects = {Place(0, 1)};
    d.frames[1].objects = {Place(1, 1)};
    Use(d);
    // Set after Use, which frees and reloads the sprite. The list points at the local entry, so it
    // is cleared at the end of the test, before the fixture's sprite outlives that entry.
    sprite.frames = {&entry};
    sprite.DrawSimple(0, 0, 0);
    auto draws = Flushed();
    ASSERT_EQ(draws.size(), 2u);  // the gradient, then the solid part
    const std::vector<VertexPCT> v = VerticesOf<VertexPCT>(*draws[0]);
    // u = (0..1 x (9 - 1) + 4) / 16, v = (0..1 x (5 - 1) + 2) / 16.
    EXPECT_NEAR(v[0].u, 0.25f, 1e-6);
    EXPECT_NEAR(v[1].u, 0.75f, 1e-6);
    EXPECT_NEAR(v[0].v, 0.125f, 1e-6);
    EXPECT_NEAR(v[2].v, 0.375f, 1e-6);
    device.calls.clear();
    // Its entry missing, the item stops: not even its solid part is drawn.
    sprite.DrawSimple(1, 0, 0);
    EXPECT_TRUE(Flushed().empty());
    sprite.frames.clear();
    // The texture goes last, once the batch that draws with it has been flushed.
    FreeTexture(texture);
}

// Fills the same square twice, once from a bitmap that exists and once from one that does not, and
// expects a single textured draw.
TEST_F(VectorDraw, BitmapFillsMapTheirMatrixOntoTheDecodedBitmap)
{
    // A 2 x 2 bitmap of raw pixels (kind 6), filled with repeat (fill kind 0)
    // over a 4-pixel square, one bitmap pixel per vector unit.
    VectorData d;
    d.version = 7;
    VectorItem bitmap;
    bitmap.type = 2;
    bitmap.id = 7;
    bitmap.bitmapKind = 6;
    bitmap.width = bitmap.height = 2;
    bitmap.image = std::vector<uint8_t>(16, 0xFF);
    VectorFill fill;
    fill.type = 3;
    // A bitmap is named by its item id, here 7, and not by its position in items, which is 0.
    fill.bitmapId = 7;
    VectorFill missing = fill;
    missing.bitmapId = 8;
    VectorPart filled = toolkit::VectorRectangle(0, 0, 80, 80, 0);
    VectorPart none = toolkit::VectorRectangle(0, 0, 80, 80, 1);
    // The part with the missing bitmap comes first, so the draw that follows shows that the item
    // goes on to its next part. A missing texture page entry, by contrast, ends the item.
    d.items = {bitmap, Shape(2, {fill, missing}, {none, filled})};
    d.frames = {VectorFrame{}};
    // The shape is at position 1 because the bitmap takes up position 0.
    d.frames[0].objects = {Place(1, 1)};
    Use(d);
    sprite.DrawSimple(0, 0, 0);
    const auto draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);  // the part whose bitmap is missing draws nothing
    const std::vector<VertexPCT> v = VerticesOf<VertexPCT>(*draws[0]);
    ASSERT_EQ(v.size(), 6u);
    // At one texel per unit, 80 units over 2 texels is u = 40, far past 1, so the picture depends
    // on the texture repeating.
    EXPECT_NEAR(v[2].u, 40, 1e-4);  // 80 units over a 2-texel texture
    EXPECT_NEAR(v[2].v, 40, 1e-4);
    EXPECT_NEAR(v[2].x, 4, 1e-5);
}

TEST_F(VectorDraw, BitmapItemsAreDecodedByTheirKind)
{
    // The image bytes are read according to kind, and third holds the palette, four bytes a
    // colour. Raw pixels take four bytes each and ignore a surplus: 1 x 1 uses 4 of the 5 bytes
    // given, while 2 x 1 needs 8 and with 4 yields nothing. A PNG uses its own 1 x 2 size and not
    // the 9 x 9 of its item.
    struct Case {
        const char* what;
        int32_t kind, width, height;
        std::vector<uint8_t> image, third;
        std::vector<uint8_t> pixels;  // empty: no texture
    };
    const std::vector<uint8_t> png = toolkit::EncodePng(1, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    const Case cases[] = {
        {"PNG, its own size", 3, 9, 9, png, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        // Rows of index bytes padded to four; index 2 is past the palette: clear.
        {"palette", 5, 2, 2, {1, 0, 0, 0, 2, 1, 0, 0}, {9, 9, 9, 9, 0x10, 0x20, 0x30, 0x40},
         {0x10, 0x20, 0x30, 0x40, 9, 9, 9, 9, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40}},
        {"palette rows missing", 8, 2, 2, {1, 0, 0, 0}, {9, 9, 9, 9}, {}},
        {"raw pixels", 6, 1, 1, {5, 6, 7, 8, 99}, {}, {5, 6, 7, 8}},
        {"raw pixels too few", 9, 2, 1, {5, 6, 7, 8}, {}, {}},
        {"JPEG that is not one", 1, 1, 1, {1, 2, 3}, {}, {}},
        {"an unknown kind", 10, 1, 1, {1, 2, 3, 4}, {}, {}},
    };
    for (const Case& c : cases) {
        VectorData d = toolkit::VectorSquare(4, 0xFFFFFFFFu);
        d.version = 7;
        VectorItem bitmap;
        bitmap.type = 2;
        bitmap.bitmapKind = c.kind;
        bitmap.width = c.width, bitmap.height = c.height;
        bitmap.image = c.image;
        bitmap.third = c.third;
        d.items.push_back(bitmap);
        // Whatever the loader prints while decoding is swallowed and not checked.
        testing::internal::CaptureStdout();
        Use(d);
        testing::internal::GetCapturedStdout();
        // Use expects the load to succeed even for a bitmap that cannot be decoded: such an item
        // stays in the list with empty pixels. It is at index 1, after the square's own shape.
        ASSERT_NE(sprite.vector, nullptr);
        EXPECT_EQ(sprite.vector->items[1].pixels, c.pixels) << c.what;
    }
}

TEST_F(VectorDraw, AntiAliasingAddsAFringeThatFadesOutOneLevelBeyondTheEdge)
{
    float ortho[16];
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With identity world and view matrices and a 640 x 480 projection, one drawing unit is one
    // pixel, so the level of 0.5 set below can be read directly as half a pixel in the vertices.
    MatrixOrtho(ortho, 640, 480, 1, 32000);
    device.SetMatrix(DeviceMatrix::World, identity);
    device.SetMatrix(DeviceMatrix::View, identity);
    device.SetMatrix(DeviceMatrix::Projection, ortho);
    VectorData d = toolkit::VectorSquare(8, 0xFFFFFFFFu);
    // The last argument gives the rectangle fringe data. Having the data is not enough: the fringe
    // is drawn when the display setting is on as well.
    d.items[0].subshapes[0].parts[0] = toolkit::VectorRectangle(0, 0, 160, 160, 0, true);
    Use(d);
    // Without anti-aliasing the fringe is not drawn.
    sprite.DrawSimple(0, 100, 100);
    auto draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(VerticesOf<VertexPC>(*draws[0]).size(), 6u);
    device.calls.clear();

    Display_Settings().swfAntiAlias = true;
    Display_Settings().swfAntiAliasLevel = 0.5f;
    sprite.DrawSimple(0, 100, 100);
    draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<VertexPC> v = VerticesOf<VertexPC>(*draws[0]);
    // Four fringe edges of two triangles, then the two fill triangles.
    ASSERT_EQ(v.size(), 4u * 6u + 6u);
    // Edge (0, 1): P0, P1, O0, O0, P1, O1; O0 is half a pixel out from P0.
    EXPECT_NEAR(v[0].x, 100, 1e-4);
    EXPECT_NEAR(v[2].x, 99.5f, 1e-3);
    EXPECT_NEAR(v[2].y, 99.5f, 1e-3);
    // The fade is in alpha alone: 0xFE on the edge and 0 at the outer point, with red, green and
    // blue the same at both, so the border does not darken as it thins out.
    EXPECT_EQ(v[0].colour >> 24, 0xFEu);
    EXPECT_EQ(v[2].colour >> 24, 0u);
    EXPECT_EQ(v[2].colour & 0xFFFFFF, 0xFEFEFEu);
}

// Draws a mask, a shape inside its depth range and one beyond it, then compares the stencil and
// colour write states at each draw.
TEST_F(VectorDraw, ClipMasksDrawIntoTheStencilAndLimitTheItemsUpToTheirDepth)
{
    VectorData d;
    d.items = {Shape(1, {Solid(0xFF0000FFu)}, {toolkit::VectorRectangle(0, 0, 80, 80, 0)}),
               Shape(2, {Solid(0xFF00FF00u)}, {toolkit::VectorRectangle(0, 0, 160, 160, 0)}),
               Shape(3, {Solid(0xFFFF0000u)}, {toolkit::VectorRectangle(0, 0, 40, 40, 0)})};
    d.frames = {VectorFrame{}};
    // The mask at depth 1 reaches up to depth 3, so it limits the object at depth 2 and has ended
    // by the one at depth 4.
    d.frames[0].objects = {Place(0, 1, 3), Place(1, 2), Place(2, 4)};
    Use(d);
    // Known values for the two write states, so that the checks at the end can tell whether
    // drawing put them back.
    SetRenderState(g_RenderStates, RS_ColourWriteEnable, 0xF);
    SetRenderState(g_RenderStates, RS_ZWriteEnable, 1);
    FlushBatch();
    device.calls.clear();
    constexpr int64_t kTest = 25, kPass = 28, kFunc = 29, kRef = 30, kMask = RS_ColourWriteEnable;
    std::map<int64_t, int64_t> before;
    // Read before the drawing, since StatesAtDraws learns nothing but changes from the recorded
    // calls.
    for (int64_t state : {kTest, kPass, kFunc, kRef, kMask}) {
        before[state] = GetRenderState(g_RenderStates, static_cast<int32_t>(state));
    }
    sprite.DrawSimple(0, 0, 0);
    FlushBatch();
    const auto states = StatesAtDraws(device, before);
    // Three objects give four draws because the mask is drawn twice: first to raise the stencil
    // from 0 to 1 inside it, then, once its depth range is over, to lower it to 0 again. The
    // colour write mask is 0 for both, so the mask itself leaves no picture.
    ASSERT_EQ(states.size(), 4u);
    struct Expected {
        const char* what;
        int64_t test, pass, func, ref, mask;
    };
    const Expected expected[] = {
        {"the mask raises the stencil", 1, 7, 8, 0, 0},
        {"the shape at depth 2 only where it is 1", 1, 1, 3, 1, 0xF},
        {"the mask lowers it again", 1, 8, 8, 1, 0},
        {"the shape at depth 4 unclipped", 0, 1, 3, 0, 0xF},
    };
    for (size_t i = 0; i < 4; ++i) {
        const Expected& e = expected[i];
        // A state that is not in the map reads as -1, which equals none of the expected values.
        auto at = [&](int64_t state) {
            const auto it = states[i].find(state);
            return it == states[i].end() ? int64_t(-1) : it->second;
        };
        EXPECT_EQ(at(kTest), e.test) << e.what;
        // With the stencil test off the other stencil states have no effect, so they are left
        // unchecked for the last shape.
        if (e.test) {
            EXPECT_EQ(at(kPass), e.pass) << e.what;
            EXPECT_EQ(at(kFunc), e.func) << e.what;
            EXPECT_EQ(at(kRef), e.ref) << e.what;
        }
        EXPECT_EQ(at(kMask), e.mask) << e.what;
    }
    // Everything as it was.
    EXPECT_EQ(GetRenderState(g_RenderStates, kTest), 0u);
    EXPECT_EQ(GetRenderState(g_RenderStates, kMask), 0xFu);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ZWriteEnable), 1u);
}

TEST_F(VectorDraw, APartWithTooManyPointsIsSkippedWithAMessageAndTheOthersDraw)
{
    VectorPart big = toolkit::VectorRectangle(0, 0, 80, 80, 0);
    // Two floats a point make 65537 points, one more than 16 bits can number. The triangles still
    // name the first four, so the part loads and is turned down when it is drawn.
    big.points.resize(2 * 65537, 0.0f);
    VectorData d;
    d.items = {Shape(1, {Solid(0xFFFFFFFFu)}, {big, toolkit::VectorRectangle(0, 0, 80, 80, 0)})};
    d.frames = {VectorFrame{}};
    d.frames[0].objects = {Place(0, 1)};
    Use(d);
    // The message belongs to drawing and not to loading, so the capture starts after Use.
    testing::internal::CaptureStdout();
    sprite.DrawSimple(0, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SWF subshape has too many verts!!"), std::string::npos) << out;
    const auto draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(VerticesOf<VertexPC>(*draws[0]).size(), 6u);
}

TEST_F(VectorDraw, LinesDrawTheirTrianglesInTheLineColourAndAnOldHeaderMeansNoFringe)
{
    VectorPart line;
    // The index picks the first line colour. The shape has no fills at all, so the six vertices
    // expected below are the line's two triangles.
    line.line = 0;
    line.linePoints = {0, 0, 200, 0, 200, 20, 0, 20};
    line.lineTriangles = {0, 1, 2, 0, 2, 3};
    VectorData d;
    d.versionWord = false;  // format 4: no fringe counts at all
    d.items = {Shape(1, {}, {line}, {0xFF00FF00u})};
    d.frames = {VectorFrame{}};
    d.frames[0].objects = {Place(0, 1)};
    Use(d);
    // Turned on so that the missing fringe is due to the data having none and not to the setting.
    Display_Settings().swfAntiAlias = true;
    sprite.DrawSimple(0, 10, 10);
    const auto draws = Flushed();
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<VertexPC> v = VerticesOf<VertexPC>(*draws[0]);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFE00FE00u);
    // Point 2 is (200, 20) units, which is 10 pixels right and 1 down from the place drawn at,
    // (10, 10).
    EXPECT_NEAR(v[2].x, 20, 1e-4);
    EXPECT_NEAR(v[2].y, 11, 1e-4);
}

TEST_F(VectorDraw, PreciseCollisionsReadTheRunLengthMasksOfTheFrame)
{
    // Two frames, two 4 x 2 masks; loaded as a file, masks make it precise.
    VectorData d = toolkit::VectorSquare(4, 0xFFFFFFFFu);
    // Both frames look the same; it is the masks that differ. Frame 0 has 1 1 0 0 above 0 1 1 1,
    // and frame 1 has a single set pixel at the left of its lower row.
    d.frames.push_back(d.frames[0]);
    d.maskWidth = 4, d.maskHeight = 2;
    d.masks = {toolkit::VectorMaskRuns({1, 1, 0, 0, 0, 1, 1, 1}), toolkit::VectorMaskRuns({0, 0, 0, 0, 1, 0, 0, 0})};
    Use(d);
    ASSERT_TRUE(sprite.precise);
    ASSERT_TRUE(sprite.masksBuilt);
    // The edges are inclusive: 100..103 by 50..51 is exactly the 4 x 2 pixels of a mask at scale
    // 1.
    const IntBox box{100, 50, 103, 51};
    struct Case {
        int32_t frame, px, py;
        bool hit;
    };
    // The mask pixel is the point less the box's corner: (102, 50) is column 2 of row 0, which is
    // 0, and (103, 51) is column 3 of row 1, which is 1. Frame 3 of two wraps to frame 1, whose
    // pixel at (100, 51) is set while frame 0's is not.
    for (const Case& c : {Case{0, 100, 50, true}, Case{0, 102, 50, false}, Case{0, 103, 51, true},
                          Case{1, 100, 51, true}, Case{1, 100, 50, false}, Case{3, 100, 51, true}}) {
        // The point's y is the last argument, set apart from its x by the two scales and the
        // angle.
        EXPECT_EQ(PreciseCollisionPoint(&sprite, c.frame, box, 100, 50, c.px, 1, 1, 0, c.py), c.hit)
            << c.frame << " " << c.px << "," << c.py;
    }
}

TEST_F(VectorDraw, BadFileDataIsRefusedAndLeavesTheSpriteAsItWas)
{
    std::vector<uint8_t> bytes = toolkit::VectorDataBytes(toolkit::VectorSquare(4, 0xFFFFFFFFu));
    // Every truncation fails cleanly.
    for (size_t cut = 0; cut < bytes.size(); cut += 4) {
        // A new sprite for each length, so nothing from an earlier attempt can hide a failure. The
        // cuts run in steps of four bytes from an empty buffer to one step short of the whole
        // data.
        CSprite s;
        std::string why;
        EXPECT_FALSE(VectorShapeLoad(&s, bytes.data(), cut, nullptr, 0, 0, 0, &why)) << cut;
        EXPECT_FALSE(why.empty());
        // A refused load must give a reason and leave no half-built shape behind.
        EXPECT_EQ(s.vector, nullptr);
    }
}

} // namespace
