// A game on the real runner (Xvfb, Mesa's software renderer) that reads its
// paths from the package, asks the path built-ins about them and draws them
// with draw_path, absolute and relative, reading the pixels back.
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
using runtest::Str;
using toolkit::PackageBuilder;

class PathDrawGame : public runtest::DisplayTest {};

std::string PixelAt(int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); }

TEST_F(PathDrawGame, PathsFromThePackageDrawWhereTheyLie)
{
    PackageBuilder b;
    // Points at pixel centres, so each side lights one row or column.
    PackageBuilder::PathDef box;
    box.name = "pth_box";
    box.points = {{20.5f, 20.5f, 100}, {120.5f, 20.5f, 100}, {120.5f, 120.5f, 100}, {20.5f, 120.5f, 100}};
    b.AddPath(box);
    PackageBuilder::PathDef line;
    line.name = "pth_line";
    line.closed = false;
    line.points = {{0, 0, 100}, {100, 0, 100}};
    b.AddPath(line);
    std::string c;
    c += Print(Call("asset_get_index", {Str("pth_line")}));
    c += Print(Call("path_get_length", {Int(0)}));
    c += Print(Call("path_get_y", {Int(0), Real("0.5")}));
    c += Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_set_colour", {Int(0x00FF00)}));
    c += Do(Call("draw_path", {Int(0), Int(999), Int(999), Int(1)}));
    c += Do(Call("draw_set_colour", {Int(0x0000FF)}));
    c += Do(Call("draw_path", {Int(1), Real("300.5"), Real("200.5"), Int(0)}));
    // Three sides of the box, its inside, and the relative line.
    c += PixelAt(70, 20) + PixelAt(120, 70) + PixelAt(70, 120) + PixelAt(70, 70);
    c += PixelAt(350, 200) + PixelAt(350, 210) + PixelAt(50, 0);
    c += Say("finished");
    b.AddCode("c_create", c);
    runtest::Install install;
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}};
    play.timeoutMs = 15000;
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    EXPECT_EQ(r.status, 0) << r.out;
    runtest::ExpectInOrder(r.out, {"1\n", "400\n", "120.50\n", "65280\n", "65280\n", "65280\n", "0\n", "255\n", "0\n",
                                   "0\n", "finished\n"});
}

} // namespace
