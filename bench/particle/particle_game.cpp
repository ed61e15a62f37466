// Writes the runner side of the particle benchmark (bench/particle/compare_particles.py):
// one system of COUNT disk particles burst over a 1024 x 768 window, moving
// at 0.5..1 pixels a step in every direction, fading over a life far longer
// than the run. SHAPE "frame": the system updates and draws itself every
// step and a controller prints the mean milliseconds per frame of FRAMES
// frames. SHAPE "update": nothing is drawn; one step calls
// part_system_update FRAMES times and prints the mean milliseconds per update.
// Usage: bench_particle_game OUTPUT SHAPE COUNT FRAMES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
std::string Real(const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; }
std::string G(const char* name) { return std::string("push.v global.$") + name + "$\n"; }
std::string Call(const char* fn, const std::string& argsLastFirst, int n)
{
    return argsLastFirst + "call.i " + fn + " " + std::to_string(n) + "\n";
}
std::string Do(const std::string& call) { return call + "popz.v\n"; }
std::string SetG(const char* name, const std::string& value) { return value + "pop.v.v global.$" + name + "$\n"; }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT frame|update COUNT FRAMES\n", argv[0]);
        return 2;
    }
    const std::string shape = argv[2];
    const int count = atoi(argv[3]), frames = atoi(argv[4]);
    if ((shape != "frame" && shape != "update") || count < 1 || frames < 1) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");

    // Arguments are pushed last first.
    std::string room = Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n";
    room += SetG("t", Call("part_type_create", "", 0));
    room += Do(Call("part_type_shape", Int(1) + G("t"), 2));
    room += Do(Call("part_type_size", Int(0) + Int(0) + Real("0.25") + Real("0.25") + G("t"), 5));
    room += Do(Call("part_type_life", Int(100000000) + Int(100000000) + G("t"), 3));
    room += Do(Call("part_type_speed", Int(0) + Int(0) + Real("1") + Real("0.5") + G("t"), 5));
    room += Do(Call("part_type_direction", Int(0) + Int(0) + Int(360) + Int(0) + G("t"), 5));
    room += Do(Call("part_type_alpha2", Real("0.5") + Int(1) + G("t"), 3));
    room += SetG("ps", Call("part_system_create", "", 0));
    room += SetG("em", Call("part_emitter_create", G("ps"), 1));
    room += Do(Call("part_emitter_region", Int(0) + Int(0) + Int(768 - 16) + Int(0) + Int(1024 - 16) + Int(0) + G("em") +
                                               G("ps"),
                    8));
    room += Do(Call("part_emitter_burst", Int(count) + G("t") + G("em") + G("ps"), 4));
    if (shape == "update") {
        room += Do(Call("part_system_automatic_update", Int(0) + G("ps"), 2));
        room += Do(Call("part_system_automatic_draw", Int(0) + G("ps"), 2));
    }
    b.AddCode("rm_code", room);

    toolkit::PackageBuilder::ObjectDef controller;
    controller.name = "obj_clock";
    const int clock = b.AddObject(controller);
    if (shape == "frame") {
        b.AddCode("timing_draw", benchgame::FrameClockStart() + benchgame::FrameClockStop(frames));
        b.AddEvent(clock, EventType::Draw, kDrawNormal, "timing_draw");
    } else {
        // One warm-up update, then FRAMES timed ones.
        std::string loop = Do(Call("part_system_update", G("ps"), 1));
        loop += "push.v builtin.$current_time$\npop.v.v global.$t0$\n";
        loop += Int(0) + "pop.v.v global.$i$\nagain:\n";
        loop += Do(Call("part_system_update", G("ps"), 1));
        loop += "push.v global.$i$\npush.i 1\nadd.i.v\npop.v.v global.$i$\n";
        loop += "push.v global.$i$\npush.i " + std::to_string(frames) + "\nset.i.v lt\nbt again\n";
        loop += "push.v builtin.$current_time$\npush.v global.$t0$\nsub.v.v\npush.d " + std::to_string(frames) +
                "\ndiv.d.v\ncall.i show_debug_message 1\npopz.v\ncall.i game_end 0\npopz.v\n";
        b.AddCode("update_step", loop);
        b.AddEvent(clock, EventType::Step, kStepNormal, "update_step");
    }
    toolkit::PackageBuilder::RoomDef def{"rm", "rm_code"};
    def.width = 1024;
    def.height = 768;
    def.colour = 0;
    const int rm = b.AddRoom(def);
    b.AddRoomInstance(rm, clock, 0, 0);
    return benchgame::WritePackage(b, argv[1]);
}
