// Writes the runner side of the audio engine benchmark (bench/sound/compare_audio.py):
// VOICES looping voices of a 44.1 kHz mono sound on 32 emitters with clamped
// inverse-distance falloff (reference 50, maximum 2000), every emitter moved
// on a circle of radius 300 each step through "audio_emitter_position", for
// STEPS steps in a 32 x 32 room (little to draw), with no frame limit (a
// limiter's wait would be most of the time); then the game ends. The output
// device mixes the voices in real time meanwhile. With VOICES 0 the emitters
// move with nothing on them: the control whose time is subtracted.
// Usage: bench_audio_game OUTPUT VOICES STEPS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"

namespace {

constexpr int kEmitters = 32;

std::string Call(const std::string& name, const std::vector<std::string>& pushes)
{
    std::string code;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) code += *it + "\n";
    return code + "call.i " + name + " " + std::to_string(pushes.size()) + "\npopz.v\n";
}

// A number pushed as an argument (arguments are values).
std::string Num(double v)
{
    char text[64];
    snprintf(text, sizeof text, "push.d %.17g\nconv.d.v", v);
    return text;
}

// The code that leaves 300 * fn(global.t + e) on the stack.
std::string Circle(const char* fn, int e)
{
    return "push.g.v global.$t$\npush.d " + std::to_string(e) + "\nadd.d.v\ncall.i " + fn +
           " 1\npush.d 300\nmul.d.v";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT VOICES STEPS\n", argv[0]);
        return 2;
    }
    const int voices = atoi(argv[2]), steps = atoi(argv[3]);
    toolkit::PackageBuilder b;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");
    std::vector<uint8_t> optn(144, 0);
    optn[8] = 1;  // audio on
    b.AddRawChunk("OPTN", optn);
    b.AddAudioGroup("audiogroup_default");
    std::vector<int16_t> sine(44100);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(12000 * std::sin(0.031 * double(i)));
    b.AddAudio(toolkit::EncodeWav(sine, 1, 44100));
    b.AddSound({"snd_loop", "loop.wav", 101, 1.0f, 0, 0});

    std::string setup = "push.i 0\nconv.i.v\npop.v.v global.$f$\npush.i 0\nconv.i.v\npop.v.v global.$t0$\n"
                        "push.d 0\nconv.d.v\npop.v.v global.$t$\n" + Call("audio_falloff_set_model", {Num(2)});
    for (int e = 0; e < kEmitters; ++e) {
        setup += Call("audio_emitter_create", {});
        setup += Call("audio_emitter_falloff", {Num(e), Num(50), Num(2000), Num(1)});
    }
    for (int v = 0; v < voices; ++v)
        setup += Call("audio_play_sound_on", {Num(v % kEmitters), Num(0), Num(1), Num(1)});
    b.AddCode("rm_code", setup);

    std::string step = "push.g.v global.$t$\npush.d 0.01\nadd.d.v\npop.v.v global.$t$\n";
    for (int e = 0; e < kEmitters; ++e)
        step += Call("audio_emitter_position", {Num(e), Circle("cos", e), Num(0), Circle("sin", e)});
    b.AddCode("emitters_step", benchgame::FrameClockStart() + step + benchgame::FrameClockStop(steps));
    const int obj = b.AddObject("obj_emitters");
    b.AddEvent(obj, EventType::Step, 0, "emitters_step");
    b.AddRoomInstance(b.AddRoom({"rm", "rm_code", false, 32, 32, 60}), obj, 0, 0);
    return benchgame::WritePackage(b, argv[1]);
}
