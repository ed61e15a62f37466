// Games on the real runner (Xvfb, Mesa's software renderer) that draw
// through the batch and the OpenGL device and read pixels back through the
// drawing built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Real;
using runtest::Say;

// One instance of obj_draw whose events run codes already added to b, played
// until the game says "finished".
runtest::RunResult RunObject(toolkit::PackageBuilder& b, std::vector<runtest::RoomEvent> events)
{
    runtest::Install install;
    runtest::RoomPlay play;
    play.events = std::move(events);
    play.object = "obj_draw";
    play.timeoutMs = 15000;
    return runtest::PlayRoom(install, b, play);
}

runtest::RunResult RunCreateCode(toolkit::PackageBuilder& b, const std::string& create)
{
    b.AddCode("c_create", create);
    return RunObject(b, {{EventType::Create, 0, "c_create"}});
}

class DrawGame : public runtest::DisplayTest {};

TEST_F(DrawGame, ClearedPixelsReadBackAsColourAndFullWord)
{
    toolkit::PackageBuilder b;
    std::string create;
    // Opaque pure blue: 0xBBGGRR 0xFF0000, and the whole word 0xFFFF0000.
    create += Do(Call("draw_clear", {Int(0xFF0000)}));
    create += Print(Call("draw_getpixel", {Real("5.4"), Real("6.6")}));
    create += Print(Call("draw_getpixel_ext", {Int(5), Int(7)}));
    create += Do(Call("draw_clear_alpha", {Int(0x00FF00), Real("1")}));
    create += Print(Call("draw_getpixel", {Int(0), Int(0)}));
    // Queued shapes are submitted before a clear and before a read.
    create += Do(Call("draw_set_colour", {Int(0x0000FF)}));
    create += Do(Call("draw_point", {Int(3), Int(3)}));
    create += Do(Call("draw_clear", {Int(0x123456)}));
    create += Print(Call("draw_getpixel", {Int(3), Int(3)}));
    create += Print(Call("draw_get_colour", {}));
    create += Say("finished");
    const runtest::RunResult r = RunCreateCode(b, create);
    runtest::ExpectInOrder(r.out, {"16711680\n", "4294901760\n", "65280\n", "1193046\n", "255\n", "finished\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

std::string PixelAt(int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); }

// Each shape in its own colour, read inside it and just outside it; the
// textured quads sample a 4x2 page whose left half is red and right half
// blue, once whole (by texture index) and once through an entry that shows
// only the blue half.
TEST_F(DrawGame, ShapesAndTexturedQuadsReachTheWindow)
{
    toolkit::PackageBuilder b;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint8_t px[4] = {uint8_t(x < 2 ? 255 : 0), 0, uint8_t(x < 2 ? 0 : 255), 255};
            rgba.insert(rgba.end(), px, px + 4);
        }
    }
    const int page = b.AddTexture(toolkit::EncodePng(4, 2, rgba));
    toolkit::PackageBuilder::TexturePageDef entry;
    entry.sourceX = 2;
    entry.sourceWidth = entry.sourceHeight = entry.targetWidth = entry.targetHeight = 2;
    entry.untrimmedWidth = entry.untrimmedHeight = 2;
    entry.page = static_cast<int16_t>(page);
    const int number = b.AddTexturePage(entry);
    // Entry handles: the entry number plus one in the high word, 0x80000000 in the low.
    const long long handle = (static_cast<long long>(number) + 1) << 32 | 0x80000000LL;

    std::string c;
    c += Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_set_colour", {Int(0x0000FF)}));
    c += Do(Call("draw_rectangle", {Int(10), Int(10), Int(29), Int(29), Int(0)}));
    c += Do(Call("draw_set_colour", {Int(0x00FF00)}));
    c += Do(Call("draw_line_width", {Int(0), Int(50), Int(99), Int(50), Int(4)}));
    c += Do(Call("draw_set_colour", {Int(0xFF0000)}));
    c += Do(Call("draw_circle", {Int(150), Int(150), Int(20), Int(0)}));
    c += Do(Call("draw_set_colour", {Int(0x00FFFF)}));
    c += Do(Call("draw_triangle", {Int(200), Int(10), Int(260), Int(10), Int(200), Int(70), Int(0)}));
    c += Do(Call("draw_set_colour", {Int(0xFFFFFF)}));
    const auto quad = [&](long long texture, int x) {
        std::string q = Do(Call("draw_primitive_begin_texture", {Int(5), Int(texture)}));
        q += Do(Call("draw_vertex_texture", {Int(x), Int(0), Int(0), Int(0)}));
        q += Do(Call("draw_vertex_texture", {Int(x + 40), Int(0), Int(1), Int(0)}));
        q += Do(Call("draw_vertex_texture", {Int(x), Int(40), Int(0), Int(1)}));
        q += Do(Call("draw_vertex_texture", {Int(x + 40), Int(40), Int(1), Int(1)}));
        return q + Do(Call("draw_primitive_end", {}));
    };
    // By number, the package's page follows the 16 textures that the start-up
    // makes for particle shapes.
    c += quad(16, 300);
    c += quad(handle, 360);
    c += PixelAt(20, 20) + PixelAt(40, 40);
    c += Print(Call("draw_getpixel_ext", {Int(20), Int(20)}));
    c += PixelAt(50, 50) + PixelAt(50, 56);
    c += PixelAt(150, 150) + PixelAt(150, 136) + PixelAt(150, 175);
    c += PixelAt(210, 20) + PixelAt(255, 65);
    c += PixelAt(310, 20) + PixelAt(330, 20);
    c += PixelAt(365, 20) + PixelAt(395, 20);
    c += Say("finished");
    const runtest::RunResult r = RunCreateCode(b, c);
    runtest::ExpectInOrder(r.out, {"255\n", "0\n", "4278190335\n", "65280\n", "0\n", "16711680\n", "16711680\n",
                                   "0\n", "65535\n", "0\n", "255\n", "16711680\n", "16711680\n", "16711680\n",
                                   "finished\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// texture_debug_messages: level 1 logs the textures of a group as their GL
// textures are made and released, level 2 also those outside every group.
TEST_F(DrawGame, TextureDebugMessagesNameTheGroupAtLevelOneAndEveryTextureAtTwo)
{
    toolkit::PackageBuilder b;
    b.header.majorVersion = 2;
    const auto sprite = [&](const char* name, int w, int h) {
        const int page = b.AddTexture(toolkit::EncodePng(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)));
        toolkit::PackageBuilder::TexturePageDef entry;
        entry.sourceWidth = entry.targetWidth = entry.untrimmedWidth = static_cast<int16_t>(w);
        entry.sourceHeight = entry.targetHeight = entry.untrimmedHeight = static_cast<int16_t>(h);
        entry.page = static_cast<int16_t>(page);
        toolkit::PackageBuilder::SpriteDef s;
        s.name = name;
        s.width = w;
        s.height = h;
        s.frames = {b.AddTexturePage(entry)};
        b.AddSprite(s);
        return page;
    };
    const int grouped = sprite("spr_ui", 2, 2);
    sprite("spr_loose", 4, 2);
    b.AddTextureGroup({"grp_ui", {grouped}, {}, {}, {}, {}});
    const auto twice = [](const std::string& flush, const std::string& prefetch, const std::string& arg) {
        return Do(Call(flush, {arg})) + Do(Call(prefetch, {arg}));
    };
    std::string c = Say("textures") + Print(Call("texturegroup_get_textures", {runtest::Str("grp_ui")}));
    c += Do(Call("texture_debug_messages", {Int(1)})) + Say("level 1");
    c += twice("texture_flush", "texture_prefetch", runtest::Str("grp_ui")) + Do(Call("texture_flush", {runtest::Str("grp_ui")}));
    c += twice("sprite_flush", "sprite_prefetch", Int(1));
    c += Do(Call("texture_debug_messages", {Int(2)})) + Say("level 2");
    c += twice("sprite_flush", "sprite_prefetch", Int(1)) + Say("finished");
    const runtest::RunResult r = RunCreateCode(b, c);
    const size_t at = r.out.find("textures\n[ ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string id = r.out.substr(at + 11, r.out.find(' ', at + 11) - (at + 11));
    const std::string group = "Group: \"grp_ui\", Texture ID: " + id + ", Width: 2, Height 2\n";
    runtest::ExpectInOrder(r.out, {"level 1\n", "Texture unpacked - " + group, "Texture flushed - " + group,
                                   "level 2\n", "Texture flushed - Group: None, Texture ID: ",
                                   ", Width: 4, Height 2\n", "Texture unpacked - Group: None, Texture ID: ",
                                   ", Width: 4, Height 2\n", "finished\n"});
    const size_t level1 = r.out.find("level 1\n"), level2 = r.out.find("level 2\n");
    EXPECT_EQ(r.out.find("Texture unpacked"), r.out.find("Texture unpacked - " + group)) << "nothing at level 0";
    EXPECT_EQ(r.out.substr(level1, level2 - level1).find("Group: None"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// In the draw event the target is the application surface, and a surface
// set as the target is read while it is set: never the window behind them.
// A primitive keeps the texture it began with by its table entry, not by
// the device's record: a texture flushed before the primitive ends is made
// again for it, and one freed by then leaves the primitive untextured, even
// when a new texture has taken its place in the table.
TEST_F(DrawGame, PrimitivesOutliveTheirTexturesBeingFlushedOrFreed)
{
    using runtest::Var;
    toolkit::PackageBuilder b;
    std::vector<uint8_t> red;
    for (int i = 0; i < 4 * 4; ++i) red.insert(red.end(), {255, 0, 0, 255});
    b.AddTexture(toolkit::EncodePng(4, 4, red));
    const auto redSurface = [](const char* name) {
        return runtest::Set(name, Call("surface_create", {Int(4), Int(4)})) +
               Do(Call("surface_set_target", {Var(name)})) + Do(Call("draw_clear", {Int(0xFF0000)})) +
               Do(Call("surface_reset_target", {}));
    };
    struct Row {
        std::string texture;  // the value drawn with
        std::string change;   // run between the first and the last vertex
        const char* pixel;    // read inside the drawn quad
    };
    // By number, the package's page follows the 16 particle-shape textures.
    const Row rows[] = {
        {Int(16), Do(Call("draw_texture_flush", {})), "255\n"},
        // The new surface, transparent, takes the freed texture's index (the
        // lowest free one).
        {Call("surface_get_texture", {Var("t")}),
         Do(Call("surface_free", {Var("t")})) + runtest::Set("n", Call("surface_create", {Int(4), Int(4)})),
         "16777215\n"},
        {Call("surface_get_texture", {Var("s")}), Do(Call("surface_free", {Var("s")})), "16777215\n"},
        {Call("sprite_get_texture", {Var("spr"), Int(0)}), Do(Call("sprite_delete", {Var("spr")})), "16777215\n"},
    };
    std::string c = Do(Call("draw_clear", {Int(0)})) + redSurface("s") + redSurface("t");
    c += runtest::Set("spr", Call("sprite_create_from_surface",
                                  {Var("s"), Int(0), Int(0), Int(4), Int(4), Int(0), Int(0), Int(0), Int(0)}));
    std::vector<std::string> expected;
    int x = 0;
    for (const Row& row : rows) {
        c += Do(Call("draw_primitive_begin_texture", {Int(5), row.texture}));
        c += Do(Call("draw_vertex_texture", {Int(x), Int(0), Int(0), Int(0)}));
        c += row.change;
        c += Do(Call("draw_vertex_texture", {Int(x + 20), Int(0), Int(1), Int(0)}));
        c += Do(Call("draw_vertex_texture", {Int(x), Int(20), Int(0), Int(1)}));
        c += Do(Call("draw_vertex_texture", {Int(x + 20), Int(20), Int(1), Int(1)}));
        c += Do(Call("draw_primitive_end", {}));
        c += Print(Call("draw_getpixel", {Int(x + 10), Int(10)}));
        expected.push_back(row.pixel);
        x += 40;
    }
    c += Say("finished");
    expected.push_back("finished\n");
    const runtest::RunResult r = RunCreateCode(b, c);
    runtest::ExpectInOrder(r.out, expected);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(DrawGame, PixelsAreReadFromTheCurrentTarget)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("application_surface");
    b.AddCode("c_create", runtest::Set("s", Call("surface_create", {Int(8), Int(8)})));
    std::string d;
    d += Do(Call("draw_clear", {Int(0xFF0000)}));
    d += Print(Call("draw_getpixel", {Int(5), Int(5)}));
    d += Print(Call("draw_getpixel_ext", {Int(5), Int(5)}));
    d += Print(Call("surface_getpixel_ext", {"push.v builtin.$application_surface$\n", Int(5), Int(5)}));
    d += Do(Call("surface_set_target", {runtest::Var("s")}));
    d += Do(Call("draw_clear", {Int(0x0000FF)}));
    d += Print(Call("draw_getpixel", {Int(2), Int(2)}));
    d += Print(Call("draw_getpixel_ext", {Int(20), Int(20)}));  // outside the surface
    d += Do(Call("surface_reset_target", {}));
    d += Print(Call("draw_getpixel", {Int(2), Int(2)}));
    d += Say("finished");
    b.AddCode("c_draw", d);
    const runtest::RunResult r =
        RunObject(b, {{EventType::Create, 0, "c_create"}, {EventType::Draw, kDrawNormal, "c_draw"}});
    runtest::ExpectInOrder(r.out, {"16711680\n", "4294901760\n", "4294901760\n", "255\n", "0\n", "16711680\n",
                                   "finished\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
