// Writes the runner side of the skeleton benchmark (bench/sprite/compare_skeletons.py):
// COUNT instances of a skeletal sprite of 50 bones, each mixing between two
// animations (switched every 30 frames, mixes of 0.8 s both ways) and drawn
// each frame by its draw event with its own skeleton. A controller prints
// the mean milliseconds per frame of FRAMES frames and ends.
// Usage: bench_skeleton_game OUTPUT COUNT FRAMES
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FrameClock.h"
#include "Object/Object_EventType.h"
#include "SkeletonBenchSprite.h"
#include "toolkit/PackageBuilder.h"

namespace {
std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\npopz.v\n";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT COUNT FRAMES\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[2]), frames = atoi(argv[3]);
    if (count < 1 || frames < 1) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    for (const char* n : {"current_time", "sprite_index", "image_index", "x", "y"}) b.DeclareBuiltin(n);
    const int spr = b.AddSprite(benchskel::Sprite("spr_chain", benchskel::Json(50)));

    b.AddCode("rm_code", Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n");
    b.AddCode("timing_draw", benchgame::FrameClockStart() + benchgame::FrameClockStop(frames));
    toolkit::PackageBuilder::ObjectDef controller;
    controller.name = "obj_clock";
    controller.depth = 100;
    const int clock = b.AddObject(controller);
    b.AddEvent(clock, EventType::Draw, kDrawNormal, "timing_draw");

    std::string create = Call("skeleton_animation_mix", {Str("wave"), Str("swing"), "push.d 0.8\nconv.d.v\n"});
    create += Call("skeleton_animation_mix", {Str("swing"), Str("wave"), "push.d 0.8\nconv.d.v\n"});
    create += Call("skeleton_animation_set", {Str("swing")});
    b.AddCode("chain_create", create);
    // Every 30 frames the other animation, mixed in.
    std::string step = "push.v global.$f$\n" + Int(30) + "mod.v.v\npush.i 0\nset.i.v eq\nbf skip\n";
    step += "push.v global.$f$\n" + Int(60) + "mod.v.v\npush.i 0\nset.i.v eq\nbf other\n";
    step += Call("skeleton_animation_set", {Str("wave")}) + "b skip\nother:\n";
    step += Call("skeleton_animation_set", {Str("swing")}) + "skip:\n";
    b.AddCode("chain_step", step);
    // draw_skeleton(sprite_index, "", "", image_index, x, y, 1, 1, 0, c_white, 1)
    const std::vector<std::string> args = {"push.v self.$sprite_index$\n", Str(""), Str(""), "push.v self.$image_index$\n",
                                           "push.v self.$x$\n", "push.v self.$y$\n", Int(1), Int(1), Int(0),
                                           Int(0xFFFFFF), Int(1)};
    const std::string draw = Call("draw_skeleton", args);
    b.AddCode("chain_draw", draw);
    toolkit::PackageBuilder::ObjectDef chain;
    chain.name = "obj_chain";
    chain.sprite = spr;
    const int obj = b.AddObject(chain);
    b.AddEvent(obj, EventType::Create, 0, "chain_create");
    b.AddEvent(obj, EventType::Step, kStepNormal, "chain_step");
    b.AddEvent(obj, EventType::Draw, kDrawNormal, "chain_draw");

    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = 1024;
    room.height = 768;
    room.colour = 0;
    const int rm = b.AddRoom(room);
    b.AddRoomInstance(rm, clock, 0, 0);
    uint32_t seed = 12345u;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int x = static_cast<int>((seed >> 8) % 700) + 50;
        seed = seed * 1103515245u + 12345u;
        const int y = static_cast<int>((seed >> 8) % 500) + 100;
        b.AddRoomInstance(rm, obj, x, y);
    }
    return benchgame::WritePackage(b, argv[1]);
}
