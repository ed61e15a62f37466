// Games on the real runner (Xvfb, Mesa) that draw into surfaces and read
// them back: pixels, copies, drawing a surface onto the window, buffer round
// trips, PNG files and animated GIFs, the files checked by an independent
// decoder (tests/Graphics/image_check.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"
#include "support/BuildPaths.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Say;
using runtest::Set;
using runtest::Str;
using runtest::Var;

runtest::RunResult RunCreateCode(const runtest::Install& install, const std::string& create)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("application_surface");
    b.AddCode("c_create", create);
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}};
    play.object = "obj_surface";
    return runtest::PlayRoom(install, b, play);
}

// The checker's output for a file, "" when python3 is missing.
std::string Decode(const std::string& kind, const std::string& path, const std::string& points)
{
    if (system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) return "";
    const std::string cmd =
        "python3 '" + std::string(RUNNER_SOURCE_DIR) + "/tests/Graphics/image_check.py' " + kind + " '" + path + "' " + points;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    return out;
}

// Fills a surface with a colour (0xBBGGRR) through the target stack.
std::string Fill(const std::string& surface, long long colour)
{
    return Do(Call("surface_set_target", {Var(surface)})) + Do(Call("draw_clear", {Int(colour)})) +
           Do(Call("surface_reset_target", {}));
}

class SurfaceGame : public runtest::DisplayTest {};

TEST_F(SurfaceGame, SurfacesAreDrawnReadCopiedAndSaved)
{
    runtest::Install install;
    // No room has been drawn yet: there is no application surface.
    std::string c = runtest::SayVar("builtin.$application_surface$");
    for (const char* s : {"a", "b", "d"}) c += Set(s, Call("surface_create", {Int(16), Int(16)}));
    c += Print(Var("a")) + Print(Var("b")) + Print(Var("d"));
    c += Do(Call("surface_free", {Var("b")}));
    c += Set("e", Call("surface_create", {Int(16), Int(16)}));
    c += Print(Var("e"));
    c += Print(Call("surface_exists", {Var("b")}));
    // Opaque pure red: 255 without alpha, 0xFF0000FF with it.
    c += Fill("a", 0x0000FF);
    c += Print(Call("surface_getpixel", {Var("a"), Int(3), Int(3)}));
    c += Print(Call("surface_getpixel_ext", {Var("a"), Int(3), Int(3)}));
    // The right half of a becomes d's blue.
    c += Fill("d", 0xFF0000);
    c += Do(Call("surface_copy_part", {Var("a"), Int(8), Int(0), Var("d"), Int(0), Int(0), Int(8), Int(16)}));
    c += Print(Call("surface_getpixel", {Var("a"), Int(12), Int(3)}));
    c += Print(Call("surface_getpixel", {Var("a"), Int(7), Int(3)}));
    // Rows 0 to 3 green: the top stays on top through every transfer.
    c += Do(Call("surface_set_target", {Var("a")}));
    c += Do(Call("draw_set_colour", {Int(0x00FF00)}));
    c += Do(Call("draw_rectangle", {Int(0), Int(0), Int(15), Int(3), Int(0)}));
    c += Do(Call("surface_reset_target", {}));
    c += Print(Call("surface_getpixel", {Var("a"), Int(2), Int(1)}));
    // Drawn onto the window at (40, 40): the halves keep their places.
    c += Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_surface", {Var("a"), Int(40), Int(40)}));
    c += Print(Call("draw_getpixel", {Int(42), Int(50)}));
    c += Print(Call("draw_getpixel", {Int(53), Int(50)}));
    c += Print(Call("draw_getpixel", {Int(39), Int(50)}));
    c += Print(Call("draw_getpixel", {Int(42), Int(41)}));
    // Stretched to twice its width: the blue half starts at 40 + 16.
    c += Do(Call("draw_surface_stretched", {Var("a"), Int(100), Int(40), Int(32), Int(16)}));
    c += Print(Call("draw_getpixel", {Int(114), Int(45)}));
    c += Print(Call("draw_getpixel", {Int(118), Int(45)}));
    // The window into files: made opaque, top row first.
    c += Do(Call("screen_save", {Str("screen.png")}));
    c += Do(Call("screen_save_part", {Str("strip.png"), Int(-30), Int(35), Int(100), Int(10)}));
    // Into a buffer and back into another surface.
    c += Set("buf", Call("buffer_create", {Int(0), Int(1), Int(1)}));
    c += Do(Call("buffer_get_surface", {Var("buf"), Var("a"), Int(0)}));
    c += Print(Call("buffer_get_size", {Var("buf")}));
    c += Print(Call("buffer_peek", {Var("buf"), Int(16 * 4 * 8 + 12), Int(1)}));
    c += Do(Call("buffer_set_surface", {Var("buf"), Var("e"), Int(0)}));
    c += Print(Call("surface_getpixel", {Var("e"), Int(12), Int(9)}));
    c += Print(Call("surface_getpixel", {Var("e"), Int(2), Int(9)}));
    c += Print(Call("surface_getpixel", {Var("e"), Int(2), Int(1)}));
    // A fixed buffer of 70 bytes takes one row of 64 and drops the rest.
    c += Set("small", Call("buffer_create", {Int(70), Int(0), Int(1)}));
    c += Do(Call("buffer_get_surface", {Var("small"), Var("a"), Int(0)}));
    c += Print(Call("buffer_tell", {Var("small")}));
    c += Do(Call("surface_save", {Var("a"), Str("Shots/A.png")}));
    c += Do(Call("surface_save_part", {Var("a"), Str("part.png"), Int(6), Int(2), Int(4), Int(3)}));
    c += Print(Call("surface_get_target_ext", {Int(4)}));
    c += Say("finished");
    c += Do(Call("surface_create", {Int(0), Int(10)}));
    const runtest::RunResult r = RunCreateCode(install, c);
    runtest::ExpectInOrder(r.out, {"-17899859\n", "0\n", "1\n", "2\n", "3\n", "0\n", "255\n", "4278190335\n", "16711680\n", "255\n",
                                   "65280\n", "255\n", "16711680\n", "0\n", "65280\n", "255\n", "16711680\n",
                                   "1024\n", "255\n", "16711680\n", "255\n", "65280\n", "64\n", "-1\n", "finished\n",
                                   "Can't create a surface with either a width or height of 0"});

    const std::string save = install.home() + "/.config/Game/";
    const std::string png = Decode("png", save + "shots/a.png", "0,0 15,15 8,5");
    if (png.empty()) GTEST_SKIP() << "python3 is needed to check the files";
    EXPECT_EQ(png, "16 16 8 6\n0 255 0 255\n0 0 255 255\n0 0 255 255\n");
    EXPECT_EQ(Decode("png", save + "part.png", "0,0 3,2"), "4 3 8 6\n0 255 0 255\n0 0 255 255\n");
    EXPECT_EQ(Decode("png", save + "screen.png", "0,0 42,41 42,50 53,50"),
              "640 480 8 6\n0 0 0 255\n0 255 0 255\n255 0 0 255\n0 0 255 255\n");
    EXPECT_EQ(Decode("png", save + "strip.png", "42,0 42,6"), "70 10 8 6\n0 0 0 255\n0 255 0 255\n");
}

// A copied part is clipped to both surfaces before it is drawn: what lies
// outside the source is not smeared from its edge, and arguments near the
// integer limits copy only what both surfaces hold.
TEST_F(SurfaceGame, CopiedPartsAreClippedToBothSurfaces)
{
    runtest::Install install;
    std::string c;
    for (const char* s : {"a", "d"}) c += Set(s, Call("surface_create", {Int(16), Int(16)}));
    c += Fill("a", 0x0000FF) + Fill("d", 0xFF0000);
    const auto copy = [](std::vector<std::string> args) {
        args.insert(args.begin(), Var("a"));
        args.insert(args.begin() + 3, Var("d"));
        return Do(Call("surface_copy_part", args));
    };
    const auto pixel = [](int x, int y) { return Print(Call("surface_getpixel", {Var("a"), Int(x), Int(y)})); };
    // Source columns -8..7: only 0..7 exist, landing on 8..15.
    c += copy({Int(0), Int(0), Int(-8), Int(0), Int(16), Int(16)});
    c += pixel(3, 3) + pixel(12, 3);
    c += Fill("a", 0x0000FF);
    // Sizes and offsets at the limits: rows and columns past 2^31 hold nothing.
    c += copy({Int(2147483600), Int(0), Int(0), Int(0), Int(2147483647), Int(2147483647)});
    c += copy({Int(-2147483647), Int(-2147483647), Int(0), Int(0), Int(2147483647), Int(2147483647)});
    c += copy({Int(4), Int(4), Int(2147483640), Int(0), Int(2147483647), Int(16)});
    c += pixel(3, 3);
    // Far outside both, yet offset alike: source 0..5 lands on 10..15.
    c += copy({Int(-2147483600), Int(-2147483600), Int(-2147483610), Int(-2147483610), Int(2147483647),
               Int(2147483647)});
    c += pixel(9, 9) + pixel(12, 12);
    c += Say("finished");
    const runtest::RunResult r = RunCreateCode(install, c);
    runtest::ExpectInOrder(r.out, {"255\n", "16711680\n", "255\n", "255\n", "16711680\n", "finished\n"});
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SurfaceGame, AnimationsAreWrittenOnTheFixedPaletteOrAQuantisedOne)
{
    runtest::Install install;
    std::string c;
    c += Set("s", Call("surface_create", {Int(32), Int(32)}));
    c += Fill("s", 0x0000FF);
    c += Set("g", Call("gif_open", {Int(32), Int(32), Int(0xFF0000)}));
    c += Print(Var("g"));
    c += Print(Call("gif_add_surface", {Var("g"), Var("s"), Int(5), Int(0), Int(0), Int(0)}));
    // Shifted 10 to the left: the last 10 columns keep the background.
    c += Print(Call("gif_add_surface", {Var("g"), Var("s"), Int(7), Int(10), Int(0), Int(0)}));
    c += Print(Call("gif_add_surface", {Int(5), Var("s"), Int(1)}));
    c += Print(Call("gif_save", {Var("g"), Str("plain.gif")}));
    c += Print(Call("gif_open", {Int(64), Int(48)}));  // the freed handle again

    // Quantised: red left half, blue right half of a 64 x 48 frame.
    c += Set("q", Call("surface_create", {Int(64), Int(48)}));
    c += Fill("q", 0xFF0000);
    c += Do(Call("surface_set_target", {Var("q")}));
    c += Do(Call("draw_set_colour", {Int(0x0000FF)}));
    c += Do(Call("draw_rectangle", {Int(0), Int(0), Int(31), Int(47), Int(0)}));
    c += Do(Call("surface_reset_target", {}));
    c += Print(Call("gif_add_surface", {Int(0), Var("q"), Int(3)}));
    c += Set("buf", Call("gif_save_buffer", {Int(0)}));
    c += Print(Call("buffer_peek", {Var("buf"), Int(0), Int(1)}));
    c += Print(Call("buffer_peek", {Var("buf"), Int(4), Int(1)}));
    c += Do(Call("buffer_save", {Var("buf"), Str("quant.gif")}));
    c += Say("finished");
    c += Set("t", Call("gif_open", {Int(20), Int(20)}));
    c += Do(Call("gif_add_surface", {Var("t"), Var("s"), Int(1)}));
    const runtest::RunResult r = RunCreateCode(install, c);
    runtest::ExpectInOrder(r.out, {"0\n", "0\n", "0\n", "-1\n", "0\n", "0\n", "0\n", "71\n", "57\n", "finished\n",
                                   "Gif too small"});

    const std::string save = install.home() + "/.config/Game/";
    const std::string plain = Decode("gif", save + "plain.gif", "0,0 21,5 22,5 31,31");
    if (plain.empty()) GTEST_SKIP() << "python3 is needed to check the files";
    // Index 224 is red 239 on the fixed palette; 3 is the background blue 223.
    EXPECT_EQ(plain, "GIF89a 32 32 3 2\n"
                     "frame loop=1 delay=5\n224 239 15 31\n224 239 15 31\n224 239 15 31\n224 239 15 31\n"
                     "frame loop=1 delay=7\n224 239 15 31\n224 239 15 31\n3 15 15 223\n3 15 15 223\n");
    const std::string quant = Decode("gif", save + "quant.gif", "2,2 60,40");
    std::vector<int> values;
    for (const char* p = quant.c_str(); *p; ++p) {
        if (*p == '\n') {
            const char* line = p + 1;
            int i, rr, gg, bb;
            if (sscanf(line, "%d %d %d %d", &i, &rr, &gg, &bb) == 4) values.insert(values.end(), {rr, gg, bb});
        }
    }
    ASSERT_EQ(values.size(), 6u) << quant;
    EXPECT_EQ(quant.rfind("GIF89a 64 48 0 1\nframe loop=1 delay=3\n", 0), 0u) << quant;
    // Each half maps to an entry close to its own colour.
    EXPECT_GE(values[0], 240) << quant;
    EXPECT_LE(values[2], 15) << quant;
    EXPECT_LE(values[3], 15) << quant;
    EXPECT_GE(values[5], 240) << quant;
}

// An open animation writes into a buffer of its own, which a script may find
// by its index (here the slot of a buffer it deleted). That buffer is in use
// until the animation is saved: the script cannot delete it and have a buffer
// it then makes in the slot written over and deleted by the save. The buffer
// gif_save_buffer hands over is the script's to delete.
TEST_F(SurfaceGame, AnOpenAnimationsBufferIsInUseUntilItIsHandedOver)
{
    std::string open = Set("s", Call("surface_create", {Int(32), Int(32)}));
    open += Set("stale", Call("buffer_create", {Int(1), Int(1), Int(1)}));
    open += Do(Call("buffer_delete", {Var("stale")}));
    open += Set("g", Call("gif_open", {Int(32), Int(32)}));
    open += Do(Call("gif_add_surface", {Var("g"), Var("s"), Int(5), Int(0), Int(0), Int(0)}));
    const struct {
        std::string code;
        std::vector<std::string> expected;
        const char* absent;
    } cases[] = {
        {open + Do(Call("buffer_delete", {Var("stale")})) + Set("mine", Call("buffer_create", {Int(1), Int(1), Int(1)})) +
             Do(Call("gif_save", {Var("g"), Str("a.gif")})) + Say("mine") + Print(Call("buffer_exists", {Var("mine")})),
         {"Cannot delete buffer, it's in use by 1 others"}, "mine\n"},
        {open + Set("out", Call("gif_save_buffer", {Var("g")})) + Say("header") +
             Print(Call("string", {Call("buffer_peek", {Var("out"), Int(0), Int(1)})})) +
             Do(Call("buffer_delete", {Var("out")})) + Say("deleted") + Print(Call("buffer_exists", {Var("out")})),
         {"header\n71\n", "deleted\n0\n"}, "in use"},
    };
    for (const auto& c : cases) {
        runtest::Install install;
        const runtest::RunResult r = RunCreateCode(install, c.code);
        runtest::ExpectInOrder(r.out, c.expected);
        EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
}

// An animation leaves nothing behind, its frames included, whether it is
// saved, its encoder's writes or its file fail, or the game ends with it
// open: the leak checker finds nothing at exit, and a saved one's slot is
// free again. The animation's buffer, found by the slot of a deleted one, is
// moved to where the next byte would pass the largest buffer, so that the
// encoder's writes fail.
TEST_F(SurfaceGame, AnAnimationIsFreedWhetherItsWritesFailOrItIsNeverSaved)
{
    std::string open = Set("s", Call("surface_create", {Int(32), Int(32)}));
    open += Set("stale", Call("buffer_create", {Int(1), Int(1), Int(1)}));
    open += Do(Call("buffer_delete", {Var("stale")}));
    open += Set("g", Call("gif_open", {Int(32), Int(32)}));
    open += Do(Call("gif_add_surface", {Var("g"), Var("s"), Int(5), Int(0), Int(0), Int(0)}));
    const std::string full = Do(Call("buffer_seek", {Var("stale"), Int(0), Int(2147483000)}));
    const std::string reopen = Say("again") + Set("h", Call("gif_open", {Int(8), Int(8)})) + Print(Var("h")) +
                               Do(Call("buffer_delete", {Call("gif_save_buffer", {Var("h")})})) + Say("finished");
    const struct {
        const char* name;
        std::string code;
        std::vector<std::string> expected;
    } cases[] = {
        {"buffer full", open + full + Print(Call("gif_save", {Var("g"), Str("a.gif")})) + reopen,
         {"-1\n", "again\n0\n"}},
        {"buffer full, kept", open + full + Print(Call("gif_save_buffer", {Var("g")})) + reopen,
         {"-1\n", "again\n0\n"}},
        {"file refused", open + Print(Call("gif_save", {Var("g"), Str("../../a.gif")})) + reopen,
         {"0\n", "again\n0\n"}},
        {"never saved", open + Do(Call("gif_add_surface", {Var("g"), Var("s"), Int(5)})) + Say("open") + Say("finished"),
         {"open\n"}},
    };
    for (const auto& c : cases) {
        runtest::Install install;
        const runtest::RunResult r = RunCreateCode(install, c.code);
        runtest::ExpectInOrder(r.out, c.expected);
        EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    }
}

} // namespace
namespace {

// A surface copied onto itself takes the part as it was before the copy, as
// a copy through a separate buffer would, whichever way the parts overlap.
TEST_F(SurfaceGame, APartCopiedWithinItsOwnSurfaceMovesAsAWhole)
{
    // Bands 8 pixels wide along one axis, red 16, 32, ... 128.
    const auto band = [](int c) { return 16 * (c / 8 + 1); };
    const auto bands = [&](bool alongY) {
        std::string s = Do(Call("surface_set_target", {Var("a")}));
        for (int k = 0; k < 8; ++k) {
            s += Do(Call("draw_set_colour", {Int(band(8 * k))}));
            s += alongY ? Do(Call("draw_rectangle", {Int(0), Int(8 * k), Int(63), Int(8 * k + 7), Int(0)}))
                        : Do(Call("draw_rectangle", {Int(8 * k), Int(0), Int(8 * k + 7), Int(63), Int(0)}));
        }
        return s + Do(Call("surface_reset_target", {}));
    };
    const struct {
        const char* name;
        bool alongY;
        std::string copy;
        int lo, hi, shift;  // pixels lo..hi along the axis take the one shift before them
    } cases[] = {
        {"right", false, Do(Call("surface_copy_part", {Var("a"), Int(4), Int(0), Var("a"), Int(0), Int(0), Int(56), Int(64)})), 4, 59, 4},
        {"left", false, Do(Call("surface_copy_part", {Var("a"), Int(0), Int(0), Var("a"), Int(4), Int(0), Int(60), Int(64)})), 0, 59, -4},
        {"down", true, Do(Call("surface_copy_part", {Var("a"), Int(0), Int(4), Var("a"), Int(0), Int(0), Int(64), Int(56)})), 4, 59, 4},
        {"whole", false, Do(Call("surface_copy", {Var("a"), Int(8), Int(0), Var("a")})), 8, 63, 8},
    };
    const int at[] = {0, 3, 4, 10, 12, 20, 30, 40, 50, 59, 60, 63};
    std::string c = Set("a", Call("surface_create", {Int(64), Int(64)}));
    std::vector<std::string> expected;
    for (const auto& k : cases) {
        c += bands(k.alongY) + k.copy + Say(std::string("<<") + k.name + ">>");
        std::string lines = std::string("<<") + k.name + ">>\n";
        for (int p : at) {
            const std::vector<std::string> xy = k.alongY ? std::vector<std::string>{Int(10), Int(p)}
                                                         : std::vector<std::string>{Int(p), Int(10)};
            c += Print(Call("surface_getpixel", {Var("a"), xy[0], xy[1]}));
            lines += std::to_string(band(p >= k.lo && p <= k.hi ? p - k.shift : p)) + "\n";
        }
        expected.push_back(lines);
    }
    c += Say("finished");
    runtest::Install install;
    const runtest::RunResult r = RunCreateCode(install, c);
    expected.push_back("finished\n");
    runtest::ExpectInOrder(r.out, expected);
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
