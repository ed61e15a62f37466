// Writes the games of bench/hostile/compare_hostile.py: inputs a large or malicious
// package may hold, each played once by the runner, which prints the
// milliseconds of the part named and ends.
//   bones N      a skeletal sprite whose N bones form one chain, posed once
//   slots N      a skeletal sprite of N slots with an attachment each, posed once
//   shaders N    N copies of one shader record
//   hash MB      md5/sha1 of the 16-bit form and base64 of a text of MB MiB
//   particles N  part_particles_create(…, N) of a type that changes as it lives,
//                then five steps of the game timed
// Usage: bench_hostile_game OUTPUT KIND N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/FrameClock.h"
#include "sprite/SkeletonBenchSprite.h"
#include "Object/Object_EventType.h"
#include "toolkit/PackageBuilder.h"

namespace {
std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
std::string Real(const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; }
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& call) { return call + "popz.v\n"; }
std::string Say(const std::string& value) { return Do(Call("show_debug_message", {value})); }
std::string Now() { return "push.v builtin.$current_time$\n"; }
// Prints the milliseconds since global.name was set from current_time.
std::string SaySince(const char* name) { return Say(Now() + "push.g.v global.$" + std::string(name) + "$\nsub.v.v\n"); }

// A room with one instance of an object whose create event runs code and,
// with no step code, ends the game; else the step event runs step.
void OneShot(toolkit::PackageBuilder& b, const std::string& code, int sprite = -1, const std::string& step = "")
{
    b.AddCode("shot_create", code + (step.empty() ? Do(Call("game_end", {})) : ""));
    toolkit::PackageBuilder::ObjectDef o;
    o.name = "obj_shot";
    o.sprite = sprite;
    const int obj = b.AddObject(o);
    b.AddEvent(obj, EventType::Create, 0, "shot_create");
    if (!step.empty()) {
        b.AddCode("shot_step", step);
        b.AddEvent(obj, EventType::Step, kStepNormal, "shot_step");
    }
    toolkit::PackageBuilder::RoomDef room{"rm", ""};
    const int rm = b.AddRoom(room);
    b.AddRoomInstance(rm, obj, 0, 0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT KIND N\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[2];
    const long long n = atoll(argv[3]);
    toolkit::PackageBuilder b;
    b.header.gameSpeed = 0;
    for (const char* name : {"current_time", "sprite_index"}) b.DeclareBuiltin(name);
    if (kind == "bones" || kind == "slots") {
        const std::string json = kind == "bones" ? toolkit::BoneChainJson(static_cast<int>(n))
                                                   : toolkit::ManySlotsJson(static_cast<int>(n), "seg", 16, 8);
        const int spr = b.AddSprite(benchskel::Sprite("spr_big", json));
        // The sprite reads at load; the pose is drawn once.
        OneShot(b,
                Do(Call("draw_skeleton", {Int(spr), Str(""), Str(""), Int(0), Int(0), Int(0), Int(1), Int(1),
                                          Int(0), Int(0xFFFFFF), Int(1)})),
                spr);
    } else if (kind == "shaders") {
        toolkit::PackageBuilder::ShaderDef d;
        d.name = "sh_copy";
        d.vertex = d.esVertex = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
        d.fragment = d.esFragment = "void main() { gl_FragColor = vec4(1.0); }\n";
        d.attributes = {"in_Position"};
        for (long long i = 0; i < n; ++i) b.AddShader(d);
        OneShot(b, "");
    } else if (kind == "hash") {
        std::string code = Call("string_repeat", {Str("q"), Int(n << 20)}) + "pop.v.v global.$s$\n";
        for (const char* f : {"md5_string_unicode", "sha1_string_unicode", "base64_encode"}) {
            code += Now() + "pop.v.v global.$t0$\n" + Do(Call(f, {"push.g.v global.$s$\n"})) + SaySince("t0");
        }
        OneShot(b, code);
    } else if (kind == "particles") {
        std::string code = Call("part_system_create", {}) + "pop.v.v global.$ps$\n";
        code += Call("part_type_create", {}) + "pop.v.v global.$pt$\n";
        const std::string pt = "push.g.v global.$pt$\n";
        code += Do(Call("part_type_life", {pt, Int(1000), Int(1000)}));
        code += Do(Call("part_type_size", {pt, Real("0.5"), Real("1.5"), Real("0.01"), Real("0.05")}));
        code += Do(Call("part_type_speed", {pt, Real("1"), Real("3"), Real("0.01"), Real("0.5")}));
        code += Do(Call("part_type_direction", {pt, Int(0), Int(360), Real("1"), Real("5")}));
        code += Do(Call("part_type_orientation", {pt, Int(0), Int(360), Real("2"), Real("3"), Int(1)}));
        code += Do(Call("part_type_colour3", {pt, Int(0xFF0000), Int(0x00FF00), Int(0x0000FF)}));
        code += Do(Call("part_type_alpha3", {pt, Real("1"), Real("0.5"), Real("0")}));
        code += Do(Call("part_type_gravity", {pt, Real("0.1"), Int(270)}));
        code += Do(Call("part_particles_create", {"push.g.v global.$ps$\n", Int(0), Int(0), "push.g.v global.$pt$\n",
                                                  Real(std::to_string(n).c_str())}));
        code += Say(Call("part_particles_count", {"push.g.v global.$ps$\n"}));
        // The system updates and draws itself each step: five are timed from
        // the end of the create event to the sixth step.
        code += Int(0) + "pop.v.v global.$f$\n" + Now() + "pop.v.v global.$t0$\n";
        std::string step = "push.g.v global.$f$\npush.i 1\nadd.i.v\npop.v.v global.$f$\n";
        step += "push.g.v global.$f$\npush.i 6\nset.i.v eq\nbf next\n" + SaySince("t0") + Do(Call("game_end", {}));
        OneShot(b, code, -1, step + "next:\n");
    } else {
        fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    return benchgame::WritePackage(b, argv[1]);
}
