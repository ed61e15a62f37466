// Writes the runner side of the vertex-buffer benchmark (bench/graphics/compare_vbuf.py):
// a 1024 x 768 game with a buffer of TRIANGLES 8-pixel triangles (a 2D
// position and a colour per vertex) built with vertex_position and
// vertex_colour calls, as a compiler emits them.
//   frozen: built once and frozen in the create event; the draw event submits it.
//   build:  the draw event builds it again every frame and does not submit it.
//   idle:   the draw event does neither (the frame's own cost).
// Each prints the mean milliseconds per frame of FRAMES frames (after one to
// warm up) and ends.
// Usage: bench_vbuf_game OUTPUT frozen|build|idle TRIANGLES FRAMES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/FrameClock.h"
#include "Object/Object_EventType.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
std::string Call(const std::string& fn, int argc) { return "call.i " + fn + " " + std::to_string(argc) + "\n"; }
std::string Drop(const std::string& code) { return code + "popz.v\n"; }

// One vertex at (local x + dx, local y + dy), opaque white.
std::string Vertex(int dx, int dy)
{
    std::string c = "push.l.v local.$y$\n" + Int(dy) + "add.v.v\n";
    c += "push.l.v local.$x$\n" + Int(dx) + "add.v.v\n";
    c += "push.g.v global.$vb$\n" + Drop(Call("vertex_position", 3));
    c += Int(1) + Int(0xFFFFFF) + "push.g.v global.$vb$\n" + Drop(Call("vertex_colour", 3));
    return c;
}

// Fills global.vb with the triangles, from vertex_begin to vertex_end.
std::string Build(int triangles)
{
    std::string c = "push.g.v global.$fmt$\npush.g.v global.$vb$\n" + Drop(Call("vertex_begin", 2));
    c += Int(0) + "pop.v.v local.$i$\n";
    c += "tri:\n";
    c += "push.l.v local.$i$\n" + Int(37) + "mul.v.v\n" + Int(1016) + "mod.v.v\npop.v.v local.$x$\n";
    c += "push.l.v local.$i$\n" + Int(53) + "mul.v.v\n" + Int(760) + "mod.v.v\npop.v.v local.$y$\n";
    c += Vertex(0, 0) + Vertex(8, 0) + Vertex(0, 8);
    c += "push.l.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
    c += "push.l.v local.$i$\npush.i " + std::to_string(triangles) + "\nset.i.v lt\nbt tri\n";
    c += "push.g.v global.$vb$\n" + Drop(Call("vertex_end", 1));
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT frozen|build|idle TRIANGLES FRAMES\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    const int triangles = atoi(argv[3]), frames = atoi(argv[4]);
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");

    std::string create = Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n";
    create += Drop(Call("vertex_format_begin", 0)) + Drop(Call("vertex_format_add_position", 0)) +
              Drop(Call("vertex_format_add_colour", 0)) + Call("vertex_format_end", 0) + "pop.v.v global.$fmt$\n";
    create += Call("vertex_create_buffer", 0) + "pop.v.v global.$vb$\n";
    if (mode == "frozen") create += Build(triangles) + "push.g.v global.$vb$\n" + Drop(Call("vertex_freeze", 1));
    b.AddCode("rm_code", create, 3);

    std::string draw = benchgame::FrameClockStart();
    if (mode == "frozen") {
        draw += Int(-1) + Int(4) + "push.g.v global.$vb$\n" + Drop(Call("vertex_submit", 3));
    } else if (mode == "build") {
        draw += Build(triangles);
    }
    draw += benchgame::FrameClockStop(frames);
    b.AddCode("vbuf_draw", draw, 3);
    const int obj = b.AddObject("obj_vbuf");
    b.AddEvent(obj, EventType::Draw, 0, "vbuf_draw");
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = 1024;
    room.height = 768;
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    return benchgame::WritePackage(b, argv[1]);
}
