// A vector sprite drawn by the real runner (Xvfb, Mesa) and read back: a
// rectangle filled with a linear gradient and a stroked line, each where
// the frame places them; a clip mask limiting the item under it.
#include <gtest/gtest.h>

#include <string>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/VectorPayload.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Say;

// 40 x 20 pixels of red to blue from left to right, and under it a green
// line 40 pixels long and 2 thick at y 30..32.
toolkit::VectorData GradientAndLine()
{
    constexpr float u = 20;  // vector units a pixel
    toolkit::VectorData d;
    toolkit::VectorItem box;
    box.id = 1;
    toolkit::VectorSubshape boxShape;
    toolkit::VectorFill gradient;
    gradient.type = 2;
    gradient.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    // 0..40 pixels across to the gradient square's -16384..16384.
    gradient.matrix.a = 32768.0f / (40 * u), gradient.matrix.tx = -16384;
    gradient.matrix.d = 0;
    boxShape.fills = {gradient};
    boxShape.parts = {toolkit::VectorRectangle(0, 0, 40 * u, 20 * u, 0)};
    box.subshapes = {boxShape};
    toolkit::VectorItem line;
    line.id = 2;
    toolkit::VectorSubshape lineShape;
    lineShape.lineColours = {0xFF00FF00u};
    toolkit::VectorPart stroke;
    stroke.line = 0;
    stroke.linePoints = {0, 30 * u, 40 * u, 30 * u, 40 * u, 32 * u, 0, 32 * u};
    stroke.lineTriangles = {0, 1, 2, 0, 2, 3};
    lineShape.parts = {stroke};
    line.subshapes = {lineShape};
    d.items = {box, line};
    d.bounds[1] = 40 * u, d.bounds[3] = 32 * u;
    toolkit::VectorFrame f;
    f.bounds[1] = 40 * u, f.bounds[3] = 32 * u;
    toolkit::VectorObject first, second;
    first.item = 0, first.depth = 1;
    second.item = 1, second.depth = 2;
    f.objects = {first, second};
    d.frames = {f};
    return d;
}

// A 20-pixel red square clipped by a 10-pixel mask at its top-left, and a
// blue 4-pixel square after the mask's depth, unclipped, at (16, 16).
toolkit::VectorData ClippedSquare()
{
    auto square = [](int32_t id, float side, float at, uint32_t colour) {
        toolkit::VectorItem item;
        item.id = id;
        toolkit::VectorSubshape s;
        toolkit::VectorFill fill;
        fill.colour = colour;
        s.fills = {fill};
        s.parts = {toolkit::VectorRectangle(at * 20, at * 20, side * 20, side * 20, 0)};
        item.subshapes = {s};
        return item;
    };
    toolkit::VectorData d;
    d.items = {square(1, 10, 0, 0xFFFFFFFFu), square(2, 20, 0, 0xFF0000FFu), square(3, 4, 16, 0xFFFF0000u)};
    d.bounds[1] = d.bounds[3] = 400;
    toolkit::VectorFrame f;
    toolkit::VectorObject mask, clipped, after;
    mask.item = 0, mask.depth = 1, mask.clipDepth = 3;
    clipped.item = 1, clipped.depth = 2;
    after.item = 2, after.depth = 4;
    f.objects = {mask, clipped, after};
    d.frames = {f};
    return d;
}

long long PixelOf(const std::string& out, const std::string& tag)
{
    const std::string key = "px " + tag + "\n";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size()));
}

class VectorSpriteGame : public runtest::DisplayTest {};

TEST_F(VectorSpriteGame, GradientFillsStrokedLinesAndClipMasksAreDrawnWhereTheFramePlacesThem)
{
    toolkit::PackageBuilder b;
    toolkit::PackageBuilder::SpriteDef s;
    s.name = "spr_vector";
    s.extended = true;
    s.kind = 1;
    s.vectorRecordVersion = 7;
    s.vectorData = toolkit::VectorDataWords(GradientAndLine());
    const int sprite = b.AddSprite(s);
    s.name = "spr_clipped";
    s.vectorData = toolkit::VectorDataWords(ClippedSquare());
    const int clipped = b.AddSprite(s);

    struct Probe {
        const char* tag;
        int x, y;
    };
    const Probe probes[] = {{"left", 101, 110}, {"middle", 120, 110}, {"right", 139, 110}, {"between", 120, 125},
                            {"line", 120, 131}, {"below", 120, 134}, {"after", 145, 131},
                            {"clip inside", 205, 105}, {"clip outside", 215, 105}, {"clip after", 218, 118}};
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_sprite", {Int(sprite), Int(0), Int(100), Int(100)}));
    c += Do(Call("draw_sprite", {Int(clipped), Int(0), Int(200), Int(100)}));
    for (const Probe& p : probes) {
        c += Say(std::string("px ") + p.tag) + Print(Call("draw_getpixel", {Int(p.x), Int(p.y)}));
    }
    c += Say("vector drawn");
    b.AddCode("c_draw", c);
    runtest::Install install;
    runtest::RoomPlay play;
    play.events = {{EventType::Step, kStepNormal, "c_draw"}};
    play.object = "obj_draw";
    play.until = "vector drawn";
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);

    auto red = [&](const char* tag) { return PixelOf(r.out, tag) & 0xFF; };
    auto blue = [&](const char* tag) { return (PixelOf(r.out, tag) >> 16) & 0xFF; };
    // The gradient runs from red at the left edge to blue at the right.
    EXPECT_GE(red("left"), 240) << r.out;
    EXPECT_LE(blue("left"), 15) << r.out;
    EXPECT_GE(blue("right"), 240) << r.out;
    EXPECT_LE(red("right"), 15) << r.out;
    EXPECT_NEAR(red("middle"), 128, 12) << r.out;
    EXPECT_NEAR(blue("middle"), 128, 12) << r.out;
    EXPECT_EQ(PixelOf(r.out, "between"), 0) << r.out;
    // Green and alpha of (255 x 255 >> 8) = 254 each, blended over black: 253.
    EXPECT_NEAR(PixelOf(r.out, "line"), 0x00FD00, 0x100) << r.out;
    EXPECT_EQ(PixelOf(r.out, "line") & 0xFF00FF, 0) << r.out;
    EXPECT_EQ(PixelOf(r.out, "below"), 0) << r.out;
    EXPECT_EQ(PixelOf(r.out, "after"), 0) << r.out;
    // The mask draws nothing itself and lets the red square show only inside it.
    EXPECT_NEAR(PixelOf(r.out, "clip inside"), 0x0000FD, 1) << r.out;
    EXPECT_EQ(PixelOf(r.out, "clip outside"), 0) << r.out;
    EXPECT_NEAR(PixelOf(r.out, "clip after"), 0xFD0000, 0x10000) << r.out;
}

} // namespace
