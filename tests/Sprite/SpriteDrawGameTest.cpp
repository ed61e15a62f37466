// Games on the real runner (Xvfb, Mesa) that draw sprites from a step event
// with every drawing built-in and read the pixels back: origin, scale,
// rotation, blend colour, alpha, parts of trimmed frames, free corners,
// tiling, frame choice, and the errors of bad sprites.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/VectorPayload.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Real;
using runtest::Say;

// draw_getpixel values (0xBBGGRR).
constexpr long long kBlack = 0, kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF,
                    kYellow = 0x00FFFF;

// An 8x8 image in quadrants: red, green on top; blue, white below.
std::vector<uint8_t> Quadrants()
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool right = x >= 4, bottom = y >= 4;
            const uint8_t r = !bottom && !right ? 255 : (bottom && right ? 255 : 0);
            const uint8_t g = right ? 255 : 0;
            const uint8_t b = bottom ? 255 : 0;
            const uint8_t px[4] = {r, g, b, 255};
            rgba.insert(rgba.end(), px, px + 4);
        }
    }
    return rgba;
}

struct Fixture {
    toolkit::PackageBuilder b;
    int quad = 0, centred = 0, anim = 0, trimmed = 0, broken = 0, manual = 0, vector = 0, sparse = 0, oversized = 0;

    Fixture()
    {
        for (const char* n : {"image_index", "image_speed", "sprite_index", "x", "y"}) b.DeclareBuiltin(n);
        const int page = b.AddTexture(toolkit::EncodePng(8, 8, Quadrants()));
        // Bytes that decode to no image: its frames cannot be drawn.
        const int badPage = b.AddTexture(std::vector<uint8_t>(64, 0x5A));
        auto entry = [&](int16_t pg, int16_t sx, int16_t sy, int16_t size, int16_t tx, int16_t ty, int16_t frame) {
            toolkit::PackageBuilder::TexturePageDef e;
            e.sourceX = sx, e.sourceY = sy, e.sourceWidth = e.sourceHeight = size;
            e.targetX = tx, e.targetY = ty, e.targetWidth = e.targetHeight = size;
            e.untrimmedWidth = e.untrimmedHeight = frame;
            e.page = pg;
            return b.AddTexturePage(e);
        };
        const int16_t p = static_cast<int16_t>(page);
        const int whole = entry(p, 0, 0, 8, 0, 0, 8);
        const int red = entry(p, 0, 0, 4, 0, 0, 4);
        const int green = entry(p, 4, 0, 4, 0, 0, 4);
        // Red content trimmed out of an 8x8 frame, sitting at (2, 2) in it.
        const int trim = entry(p, 0, 0, 4, 2, 2, 8);
        const int bad = entry(static_cast<int16_t>(badPage), 0, 0, 4, 0, 0, 4);
        auto sprite = [&](const char* name, int size, int origin, std::vector<int> frames) {
            toolkit::PackageBuilder::SpriteDef s;
            s.name = name;
            s.width = s.height = size;
            s.bboxRight = s.bboxBottom = size - 1;
            s.xOrigin = s.yOrigin = origin;
            s.frames = std::move(frames);
            return b.AddSprite(s);
        };
        quad = sprite("spr_quad", 8, 0, {whole});
        centred = sprite("spr_centred", 8, 4, {whole});
        anim = sprite("spr_anim", 4, 0, {red, green});
        trimmed = sprite("spr_trimmed", 8, 0, {trim});
        broken = sprite("spr_broken", 4, 0, {bad});
        toolkit::PackageBuilder::SpriteDef boxed;
        boxed.name = "spr_manual";
        boxed.width = boxed.height = 8;
        boxed.bboxMode = 2;
        boxed.frames = {whole};
        manual = b.AddSprite(boxed);
        toolkit::PackageBuilder::SpriteDef shapes;
        shapes.name = "spr_vector";
        shapes.width = shapes.height = 8;
        shapes.extended = true;
        shapes.kind = 1;
        shapes.vectorRecordVersion = 7;
        shapes.vectorData = toolkit::VectorDataWords(toolkit::VectorSquare(8, 0xFF0000FFu));
        vector = b.AddSprite(shapes);
        // Clear but for columns 1..2 of rows 5..6.
        std::vector<uint8_t> dots(8 * 8 * 4, 0);
        for (int y = 5; y <= 6; ++y) {
            for (int x = 1; x <= 2; ++x) dots[(y * 8 + x) * 4 + 3] = dots[(y * 8 + x) * 4] = 255;
        }
        const int dotPage = b.AddTexture(toolkit::EncodePng(8, 8, dots));
        sparse = sprite("spr_sparse", 8, 0, {entry(static_cast<int16_t>(dotPage), 0, 0, 8, 0, 0, 8)});
        // A source rectangle far larger than its 8x8 page.
        oversized = sprite("spr_oversized", 8, 0, {entry(static_cast<int16_t>(dotPage), 0, 0, 30000, 0, 0, 8)});
    }

    runtest::RunResult Run(const std::string& draw, const std::string& globalInit = "")
    {
        runtest::Install install;
        if (!globalInit.empty()) {
            b.AddCode("g_init", globalInit);
            b.AddGlobalInit("g_init");
        }
        b.AddCode("c_draw", draw);
        runtest::RoomPlay play;
        play.events = {{EventType::Step, kStepNormal, "c_draw"}};
        play.object = "obj_draw";
        play.until = "sprites drawn";
        return runtest::PlayRoom(install, b, play);
    }
};

// Prints "px <tag>" and the pixel's value on the next line.
std::string Pixel(const std::string& tag, int x, int y)
{
    return Say("px " + tag) + Print(Call("draw_getpixel", {Int(x), Int(y)}));
}

// The value printed after "px <tag>", or -1.
long long PixelOf(const std::string& out, const std::string& tag)
{
    const std::string key = "px " + tag + "\n";
    const size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    return std::stoll(out.substr(at + key.size()));
}

struct Expected {
    std::string tag;
    int x, y;
    long long colour;
};

std::string Pixels(const std::vector<Expected>& table)
{
    std::string code;
    for (const Expected& e : table) code += Pixel(e.tag, e.x, e.y);
    return code;
}

void ExpectPixels(const std::string& out, const std::vector<Expected>& table)
{
    for (const Expected& e : table) EXPECT_EQ(PixelOf(out, e.tag), e.colour) << e.tag << "\n" << out;
}

std::string SetSelf(const std::string& var, const std::string& value)
{
    return value + "pop.v.v self.$" + var + "$\n";
}

class SpriteDrawGame : public runtest::DisplayTest {};

TEST_F(SpriteDrawGame, EveryFormPlacesScalesTurnsAndColoursTheFrame)
{
    Fixture f;
    std::string c = Do(Call("draw_clear", {Int(0)}));
    // Origin (4, 4): the top-left corner lands at (46, 46).
    c += Do(Call("draw_sprite", {Int(f.centred), Int(0), Int(50), Int(50)}));
    // Scale 4 at (100, 100), and the same turned by 90 degrees at (200, 100).
    c += Do(Call("draw_sprite_ext", {Int(f.quad), Int(0), Int(100), Int(100), Int(4), Int(4), Int(0), Int(kWhite),
                                     Int(1)}));
    c += Do(Call("draw_sprite_ext", {Int(f.quad), Int(0), Int(200), Int(100), Int(4), Int(4), Int(90), Int(kWhite),
                                     Int(1)}));
    // Blended with yellow, and at half alpha over black.
    c += Do(Call("draw_sprite_ext", {Int(f.quad), Int(0), Int(300), Int(100), Int(4), Int(4), Int(0), Int(kYellow),
                                     Int(1)}));
    c += Do(Call("draw_sprite_ext", {Int(f.quad), Int(0), Int(400), Int(100), Int(4), Int(4), Int(0), Int(kWhite),
                                     Real("0.5")}));
    // The trimmed content keeps its place in the frame, whole and in part.
    c += Do(Call("draw_sprite", {Int(f.trimmed), Int(0), Int(500), Int(100)}));
    c += Do(Call("draw_sprite_part", {Int(f.trimmed), Int(0), Int(0), Int(0), Int(3), Int(8), Int(500), Int(150)}));
    c += Do(Call("draw_sprite_stretched", {Int(f.quad), Int(0), Int(100), Int(200), Int(64), Int(16)}));
    c += Do(Call("draw_sprite_stretched_ext", {Int(f.quad), Int(0), Int(100), Int(250), Int(16), Int(16), Int(kRed),
                                               Int(1)}));
    // The white quadrant, four times its size.
    c += Do(Call("draw_sprite_part_ext", {Int(f.quad), Int(0), Int(4), Int(4), Int(4), Int(4), Int(200), Int(200),
                                          Int(4), Int(4), Int(kWhite), Int(1)}));
    // Red in every corner tints the white quadrant red and the green one black.
    c += Do(Call("draw_sprite_general", {Int(f.quad), Int(0), Int(0), Int(0), Int(8), Int(8), Int(300), Int(200),
                                         Int(4), Int(4), Int(0), Int(kRed), Int(kRed), Int(kRed), Int(kRed), Int(1)}));
    // Corners given clockwise from the top-left, mirrored left to right.
    c += Do(Call("draw_sprite_pos", {Int(f.quad), Int(0), Int(432), Int(200), Int(400), Int(200), Int(400), Int(232),
                                     Int(432), Int(232), Int(1)}));
    const std::vector<Expected> table = {
        {"origin outside", 45, 45, kBlack},  {"origin red", 47, 47, kRed},
        {"origin white", 52, 52, kWhite},    {"scaled red", 105, 105, kRed},
        {"scaled green", 125, 105, kGreen},  {"scaled blue", 105, 125, kBlue},
        {"scaled edge", 133, 105, kBlack},   {"turned red", 205, 95, kRed},
        {"turned green", 205, 75, kGreen},   {"turned blue", 225, 95, kBlue},
        {"turned below", 205, 105, kBlack},  {"blend white", 325, 125, kYellow},
        {"blend red", 305, 105, kRed},       {"trim left", 501, 101, kBlack},
        {"trim red", 503, 103, kRed},        {"trim right", 507, 103, kBlack},
        {"part red", 502, 152, kRed},        {"part cut", 504, 152, kBlack},
        {"stretched red", 110, 202, kRed},   {"stretched green", 150, 202, kGreen},
        {"stretched blue", 110, 212, kBlue}, {"stretched tint", 110, 262, kRed},
        {"part white", 208, 208, kWhite},
        {"part beyond", 218, 208, kBlack},   {"general white", 325, 225, kRed},
        {"general green", 325, 205, kBlack}, {"pos red", 428, 204, kRed},
        {"pos green", 404, 204, kGreen},
    };
    c += Pixels(table);
    c += Pixel("half alpha", 405, 105);
    c += Say("sprites drawn");
    const runtest::RunResult r = f.Run(c);
    ExpectPixels(r.out, table);
    // Half of 255, give or take the rounding of the blend.
    const long long half = PixelOf(r.out, "half alpha");
    EXPECT_GE(half, 126) << r.out;
    EXPECT_LE(half, 129) << r.out;
}

TEST_F(SpriteDrawGame, FramesFollowTheImageIndexAndTilesCoverTheView)
{
    Fixture f;
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += SetSelf("image_speed", Int(0));
    c += SetSelf("sprite_index", Int(f.anim));
    c += SetSelf("image_index", Real("1.7"));
    c += SetSelf("x", Int(20));
    c += SetSelf("y", Int(20));
    // 1.7: frame 1 (green) for draw_self and for a frame of -1.
    c += Do(Call("draw_self", {}));
    c += Do(Call("draw_sprite", {Int(f.anim), Int(-1), Int(30), Int(20)}));
    // Frames wrap: 2 is frame 0, 3 is frame 1.
    c += Do(Call("draw_sprite", {Int(f.anim), Int(2), Int(40), Int(20)}));
    c += Do(Call("draw_sprite", {Int(f.anim), Int(3), Int(50), Int(20)}));
    c += Do(Call("draw_sprite_ext", {Int(f.anim), Int(-1), Int(60), Int(20), Int(1), Int(1), Int(0), Int(kWhite),
                                     Int(1)}));
    const std::vector<Expected> frames = {
        {"self", 21, 21, kGreen}, {"minus one", 31, 21, kGreen}, {"two", 41, 21, kRed},
        {"three", 51, 21, kGreen}, {"ext minus one", 61, 21, kGreen},
    };
    c += Pixels(frames);
    // Tiles on the grid through (3, 5), across the whole view both ways.
    c += Do(Call("draw_sprite_tiled", {Int(f.quad), Int(0), Int(3), Int(5)}));
    const std::vector<Expected> tiles = {
        {"tile red", 12, 14, kRed},       {"tile green", 16, 14, kGreen}, {"tile blue", 12, 18, kBlue},
        {"tile before", 1, 1, kWhite},    {"tile far", 604, 406, kRed},   {"tile corner", 639, 479, kGreen},
    };
    c += Pixels(tiles);
    // Twice the size, tinted red: the grid cell is 16.
    c += Do(Call("draw_sprite_tiled_ext", {Int(f.quad), Int(0), Int(3), Int(5), Int(2), Int(2), Int(kRed), Int(1)}));
    const std::vector<Expected> scaled = {
        {"tile2 red", 5, 7, kRed}, {"tile2 green", 13, 7, kBlack}, {"tile2 white", 13, 15, kRed},
    };
    c += Pixels(scaled);
    c += Say("sprites drawn");
    const runtest::RunResult r = f.Run(c);
    ExpectPixels(r.out, frames);
    ExpectPixels(r.out, tiles);
    ExpectPixels(r.out, scaled);
}

TEST_F(SpriteDrawGame, BadSpritesAreLoggedOrRaisedWithoutEndingTheRunnerBadly)
{
    Fixture f;
    // Before the first room there is nothing to tile: not even the sprite is checked.
    const std::string init = Do(Call("draw_sprite_tiled", {Int(99), Int(0), Int(0), Int(0)})) + Say("untiled");
    std::string c;
    // A frame whose page cannot be drawn is logged and skipped.
    c += Do(Call("draw_sprite", {Int(f.broken), Int(0), Int(10), Int(10)}));
    c += Do(Call("draw_sprite_ext", {Int(f.broken), Int(0), Int(10), Int(10), Int(1), Int(1), Int(0), Int(kWhite),
                                     Int(1)}));
    c += Do(Call("draw_sprite_part", {Int(f.broken), Int(0), Int(0), Int(0), Int(2), Int(2), Int(10), Int(10)}));
    c += Say("sprites drawn");
    c += Do(Call("draw_sprite", {Int(99), Int(0), Int(10), Int(10)}));
    c += Say("not reached");
    const runtest::RunResult r = f.Run(c, init);
    runtest::ExpectInOrder(r.out, {"untiled\n", "Error attempting to draw sprite (7) spr_broken\n",
                                   "Error attempting to draw sprite spr_broken\n",
                                   "Error attempting to draw sprite (12) spr_broken\n", "sprites drawn\n",
                                   "Trying to draw non-existing sprite."});
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

TEST_F(SpriteDrawGame, FormsThatNeedABitmapRefuseOtherKindsAndOthersPassThemOn)
{
    struct Case {
        std::string call;
        std::vector<std::string> args;  // after the sprite
        std::string error;
    };
    const std::vector<std::string> part = {Int(0), Int(0), Int(0), Int(2), Int(2), Int(10), Int(10)};
    const std::vector<Case> cases = {
        {"draw_sprite_part", part, "draw_sprite_part: not supported for vector sprites"},
        {"draw_sprite_part_ext", {Int(0), Int(0), Int(0), Int(2), Int(2), Int(10), Int(10), Int(1), Int(1), Int(0),
                                  Int(1)},
         "draw_sprite_part_ext: not supported for vector sprites"},
        {"draw_sprite_general", {Int(0), Int(0), Int(0), Int(2), Int(2), Int(10), Int(10), Int(1), Int(1), Int(0),
                                 Int(0), Int(0), Int(0), Int(0), Int(1)},
         "draw_sprite_general: not supported for vector sprites"},
        {"draw_sprite_pos", {Int(0), Int(0), Int(0), Int(1), Int(0), Int(1), Int(1), Int(0), Int(1), Int(1)},
         "draw_sprite_pos: not supported for vector sprites"},
        {"sprite_get_uvs", {Int(0)}, "sprite_get_uvs: not supported for vector sprites"},
        {"sprite_get_texture", {Int(0)}, "sprite_get_texture: not supported for vector sprites"},
    };
    for (const Case& k : cases) {
        Fixture f;
        std::vector<std::string> args = {Int(f.vector)};
        args.insert(args.end(), k.args.begin(), k.args.end());
        // The untransformed, transformed, stretched and tiled forms take any kind.
        std::string c = Do(Call("draw_sprite", {Int(f.vector), Int(0), Int(10), Int(10)}));
        c += Do(Call("draw_sprite_ext", {Int(f.vector), Int(0), Int(10), Int(10), Int(1), Int(1), Int(0), Int(0),
                                         Int(1)}));
        c += Do(Call("draw_sprite_stretched", {Int(f.vector), Int(0), Int(10), Int(10), Int(4), Int(4)}));
        c += Do(Call("draw_sprite_tiled", {Int(f.vector), Int(0), Int(10), Int(10)}));
        c += Say("sprites drawn") + Do(Call(k.call, args)) + Say("not reached");
        const runtest::RunResult r = f.Run(c);
        runtest::ExpectInOrder(r.out, {"sprites drawn\n", k.error});
        EXPECT_EQ(r.out.find("not reached"), std::string::npos) << k.call << "\n" << r.out;
    }
}

} // namespace

namespace {

TEST_F(SpriteDrawGame, OffsetsBoxesTexturesAndUVsOfFrames)
{
    Fixture f;
    f.b.DeclareBuiltin("bbox_left");
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += SetSelf("image_speed", Int(0));
    c += SetSelf("sprite_index", Int(f.quad));
    c += SetSelf("x", Int(100));
    c += Say("bbox before") + runtest::SayVar("self.$bbox_left$");
    // The new origin moves the drawn frame and the instance's box.
    c += Do(Call("sprite_set_offset", {Int(f.quad), Int(4), Int(4)}));
    c += Do(Call("sprite_set_offset", {Int(99), Int(4), Int(4)}));
    c += Say("bbox after") + runtest::SayVar("self.$bbox_left$");
    c += Print(Call("sprite_get_xoffset", {Int(f.quad)}));
    // A box set by hand changes only while the sprite's box mode is manual.
    c += Do(Call("sprite_set_bbox", {Int(f.manual), Int(1), Int(2), Int(5), Int(6)}));
    c += Do(Call("sprite_set_bbox", {Int(f.quad), Int(1), Int(2), Int(5), Int(6)}));
    c += Say("boxes") + Print(Call("sprite_get_bbox_left", {Int(f.manual)}));
    c += Print(Call("sprite_get_bbox_bottom", {Int(f.manual)})) + Print(Call("sprite_get_bbox_left", {Int(f.quad)}));
    // The whole frame, then the box of the pixels with alpha, read back from the page.
    const auto box = [&](const std::string& tag, int sprite) {
        std::string b = Say(tag);
        for (const char* side : {"left", "top", "right", "bottom"}) {
            b += Print(Call(std::string("sprite_get_bbox_") + side, {Int(sprite)}));
        }
        return b;
    };
    c += Do(Call("sprite_set_bbox_mode", {Int(f.sparse), Int(1)})) + box("full box", f.sparse);
    c += Do(Call("sprite_set_bbox_mode", {Int(f.sparse), Int(0)})) + box("opaque box", f.sparse);
    c += Do(Call("sprite_set_bbox_mode", {Int(f.sparse), Int(3)})) + box("same box", f.sparse);
    // A frame that does not lie on its page is not read: the box stays.
    c += Do(Call("sprite_set_bbox_mode", {Int(f.oversized), Int(1)}));
    c += Do(Call("sprite_set_bbox_mode", {Int(f.oversized), Int(0)})) + box("unread box", f.oversized);
    c += Do(Call("draw_sprite", {Int(f.quad), Int(0), Int(50), Int(50)}));
    // Frame 3 of two is frame 1: the green entry as a primitive's texture.
    c += runtest::Set("tex", Call("sprite_get_texture", {Int(f.anim), Int(3)}));
    c += Do(Call("draw_primitive_begin_texture", {Int(5), runtest::Var("tex")}));
    c += Do(Call("draw_vertex_texture", {Int(200), Int(0), Int(0), Int(0)}));
    c += Do(Call("draw_vertex_texture", {Int(240), Int(0), Int(1), Int(0)}));
    c += Do(Call("draw_vertex_texture", {Int(200), Int(40), Int(0), Int(1)}));
    c += Do(Call("draw_vertex_texture", {Int(240), Int(40), Int(1), Int(1)}));
    c += Do(Call("draw_primitive_end", {}));
    const std::vector<Expected> table = {
        {"offset outside", 45, 45, kBlack}, {"offset red", 47, 47, kRed}, {"texture green", 220, 20, kGreen},
    };
    c += Pixels(table);
    // The trimmed frame: half the page, placed at (2, 2), half the frame.
    c += Say("uvs") + Print(Call("sprite_get_uvs", {Int(f.trimmed), Int(0)}));
    c += Say("sprites drawn");
    c += Do(Call("sprite_get_texture", {Int(99), Int(0)}));
    const runtest::RunResult r = f.Run(c);
    ExpectPixels(r.out, table);
    runtest::ExpectInOrder(r.out, {"bbox before\n100\n", "bbox after\n96\n", "4\n", "boxes\n1\n6\n0\n",
                                   "full box\n0\n0\n7\n7\n", "opaque box\n1\n5\n2\n6\n", "same box\n1\n5\n2\n6\n",
                                   "unread box\n0\n0\n7\n7\n",
                                   "uvs\n",
                                   "[ 0,0,0.50,0.50,2,2,0.50,0.50 ]\n", "sprites drawn\n",
                                   "Trying to get texture from non-existing sprite."});
}

} // namespace
