// Writes the runner side of the quad benchmark (bench/graphics/compare_gl.py): a game
// whose draw event draws COUNT textured SIZE x SIZE quads from a 64 x 64
// texture page in a 1024 x 768 window, one primitive (two triangles) each,
// then prints the mean milliseconds per frame of FRAMES frames (after one to
// warm up) and ends.
// Usage: bench_quad_game OUTPUT COUNT SIZE FRAMES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }

// A vertex at (local x + dx, local y + dy) with texture coordinate (u, v).
std::string Vertex(int dx, int dy, int u, int v)
{
    std::string c = Int(v) + Int(u);
    c += "push.l.v local.$y$\n" + Int(dy) + "add.v.v\n";
    c += "push.l.v local.$x$\n" + Int(dx) + "add.v.v\n";
    return c + "call.i draw_vertex_texture 4\npopz.v\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT COUNT SIZE FRAMES\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[2]), size = atoi(argv[3]), frames = atoi(argv[4]);
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (int i = 0; i < 64 * 64; ++i) {
        rgba[i * 4] = uint8_t(i * 7), rgba[i * 4 + 1] = uint8_t(i * 13), rgba[i * 4 + 2] = uint8_t(i * 29);
        rgba[i * 4 + 3] = 255;
    }
    b.AddTexture(toolkit::EncodePng(64, 64, rgba));

    b.AddCode("rm_code", Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n");
    // Frame 1 starts the clock; frame FRAMES + 1 reads it and ends the game.
    std::string draw = benchgame::FrameClockStart();
    draw += Int(0) + "pop.v.v local.$i$\n";
    draw += "quad:\n";
    draw += "push.l.v local.$i$\n" + Int(37) + "mul.v.v\n" + Int(1024 - size) + "mod.v.v\npop.v.v local.$x$\n";
    draw += "push.l.v local.$i$\n" + Int(53) + "mul.v.v\n" + Int(768 - size) + "mod.v.v\npop.v.v local.$y$\n";
    // A triangle list (4) of two triangles: strips of four would each be a
    // batch of their own, as the store never grows for them.
    draw += Int(0) + Int(4) + "call.i draw_primitive_begin_texture 2\npopz.v\n";
    draw += Vertex(0, 0, 0, 0) + Vertex(size, 0, 1, 0) + Vertex(0, size, 0, 1);
    draw += Vertex(0, size, 0, 1) + Vertex(size, 0, 1, 0) + Vertex(size, size, 1, 1);
    draw += "call.i draw_primitive_end 0\npopz.v\n";
    draw += "push.l.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
    draw += "push.l.v local.$i$\npush.i " + std::to_string(count) + "\nset.i.v lt\nbt quad\n";
    draw += benchgame::FrameClockStop(frames);
    b.AddCode("quads_draw", draw, 3);
    const int obj = b.AddObject("obj_quads");
    b.AddEvent(obj, EventType::Draw, 0, "quads_draw");
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = 1024;
    room.height = 768;
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    return benchgame::WritePackage(b, argv[1]);
}
