// Writes the runner side of the sprite benchmark (bench/sprite/compare_sprites.py):
// COUNT instances showing a 64 x 64 sprite of four frames on one 256 x 64
// texture page, animating at image_speed 1, in a 1024 x 768 window, placed
// where bench_gl_quads puts its quads. SHAPE "default": the sprite instances
// have no draw event, so the room draws each with its sprite; SHAPE "call":
// one draw event draws COUNT draw_sprite calls spread over the window, the
// frame advancing each step. A controller prints the mean
// milliseconds per frame of FRAMES frames (after one to warm up) and ends.
// Usage: bench_sprite_game OUTPUT SHAPE COUNT FRAMES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }

// bench_gl_quads' generator, so both sides cover the same pixels.
uint32_t s_seed = 12345u;
uint32_t Next()
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (s_seed >> 8) & 0xFFFFFFu;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT default|call COUNT FRAMES\n", argv[0]);
        return 2;
    }
    const std::string shape = argv[2];
    const int count = atoi(argv[3]), frames = atoi(argv[4]);
    if ((shape != "default" && shape != "call") || count < 1 || frames < 1) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    constexpr int kSide = 64, kFrames = 4;
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");
    std::vector<uint8_t> rgba(kSide * kFrames * kSide * 4);
    for (int i = 0; i < kSide * kFrames * kSide; ++i) {
        rgba[i * 4] = uint8_t(i * 7), rgba[i * 4 + 1] = uint8_t(i * 13), rgba[i * 4 + 2] = uint8_t(i * 29);
        rgba[i * 4 + 3] = 255;
    }
    const int page = b.AddTexture(toolkit::EncodePng(kSide * kFrames, kSide, rgba));
    toolkit::PackageBuilder::SpriteDef sprite;
    sprite.name = "spr_bench";
    sprite.width = sprite.height = kSide;
    sprite.bboxRight = sprite.bboxBottom = kSide - 1;
    for (int f = 0; f < kFrames; ++f) {
        toolkit::PackageBuilder::TexturePageDef e;
        e.sourceX = static_cast<int16_t>(f * kSide);
        e.sourceWidth = e.targetWidth = e.untrimmedWidth = kSide;
        e.sourceHeight = e.targetHeight = e.untrimmedHeight = kSide;
        e.page = static_cast<int16_t>(page);
        sprite.frames.push_back(b.AddTexturePage(e));
    }
    const int spr = b.AddSprite(sprite);

    b.AddCode("rm_code", Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n");
    // Frame 1 starts the clock; frame FRAMES + 1 reads it and ends the game.
    std::string timing = benchgame::FrameClockStart();
    timing += benchgame::FrameClockStop(frames);
    b.AddCode("timing_draw", timing);
    toolkit::PackageBuilder::ObjectDef controller;
    controller.name = "obj_clock";
    controller.depth = 100;  // drawn before the sprites
    const int clock = b.AddObject(controller);
    b.AddEvent(clock, EventType::Draw, kDrawNormal, "timing_draw");

    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = 1024;
    room.height = 768;
    room.colour = 0;
    const int rm = b.AddRoom(room);
    b.AddRoomInstance(rm, clock, 0, 0);
    if (shape == "default") {
        toolkit::PackageBuilder::ObjectDef shown;
        shown.name = "obj_sprite";
        shown.sprite = spr;
        const int obj = b.AddObject(shown);
        for (int i = 0; i < count; ++i) {
            const int x = static_cast<int>(Next() % (1024 - kSide)), y = static_cast<int>(Next() % (768 - kSide));
            b.AddRoomInstance(rm, obj, x, y);
        }
    }
    if (shape == "call") {
        // One draw event of COUNT draw_sprite calls, spread as bench_quad_game
        // spreads its quads; the frame moves on each step as image_speed 1 does.
        std::string draw = "push.g.v global.$f$\n" + Int(kFrames) + "mod.v.v\npop.v.v local.$k$\n";
        draw += Int(0) + "pop.v.v local.$i$\nsprite:\n";
        draw += "push.l.v local.$i$\n" + Int(53) + "mul.v.v\n" + Int(768 - kSide) + "mod.v.v\n";
        draw += "push.l.v local.$i$\n" + Int(37) + "mul.v.v\n" + Int(1024 - kSide) + "mod.v.v\n";
        draw += "push.l.v local.$k$\n" + Int(spr) + "call.i draw_sprite 4\npopz.v\n";
        draw += "push.l.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
        draw += "push.l.v local.$i$\npush.i " + std::to_string(count) + "\nset.i.v lt\nbt sprite\n";
        b.AddCode("sprites_draw", draw, 2);
        toolkit::PackageBuilder::ObjectDef drawer;
        drawer.name = "obj_drawer";
        const int d = b.AddObject(drawer);
        b.AddEvent(d, EventType::Draw, kDrawNormal, "sprites_draw");
        b.AddRoomInstance(rm, d, 0, 0);
    }
    return benchgame::WritePackage(b, argv[1]);
}
