// A game on the real runner (Xvfb, Mesa's software renderer) that clears
// and reads pixels back through the drawing built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Real;
using runtest::Say;

TEST(DrawGame, ClearedPixelsReadBackAsColourAndFullWord)
{
    if (!runtest::HaveDisplay()) GTEST_SKIP() << "no X display";
    runtest::Install install;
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
    b.AddCode("c_create", create);
    const int obj = b.AddObject("obj_draw");
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    install.WriteAsset("game.unx", package);
    runtest::RunOptions o;
    o.closeAfter = "finished";
    o.timeoutMs = 15000;
    o.environment.push_back({"LIBGL_ALWAYS_SOFTWARE", "1"});
    const runtest::RunResult r = install.Run({"-headless"}, o);
    runtest::ExpectInOrder(r.out, {"16711680\n", "4294901760\n", "65280\n", "1193046\n", "255\n", "finished\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
