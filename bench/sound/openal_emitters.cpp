// The peer of the audio engine benchmark (bench/sound/compare_audio.py): the system
// OpenAL library, through its loopback device, doing the work the runner's
// game does: VOICES looping sources of a 44.1 kHz mono buffer on 32 positions
// (clamped inverse distance, reference 50, maximum 2000), every position
// moved on a circle of radius 300 STEPS times, and SECONDS of 48 kHz 16-bit
// stereo rendered in 800-frame blocks spread over those moves (the runner
// mixed for as long as its game ran). Prints the CPU milliseconds.
// Usage: bench_openal_emitters VOICES STEPS SECONDS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "SystemOpenAL.h"

namespace {

double CpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s VOICES STEPS SECONDS\n", argv[0]);
        return 2;
    }
    const int voices = atoi(argv[1]), steps = atoi(argv[2]);
    const long blocks = long(atof(argv[3]) * 48000.0 / 800.0);
    constexpr int kEmitters = 32, kBlock = 800;
    benchpeer::SystemOpenAL al;
    if (!al.Load()) {
        fprintf(stderr, "the system OpenAL library or its loopback device is missing\n");
        return 1;
    }
    void* context = nullptr;
    void* device = al.OpenLoopback(voices + 8, &context);
    if (!device) {
        fprintf(stderr, "no loopback context\n");
        return 1;
    }
    al.alDistanceModel(0xD002);  // inverse distance, clamped
    std::vector<short> sine(44100);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = short(12000 * std::sin(0.031 * double(i)));
    unsigned buffer = 0;
    al.alGenBuffers(1, &buffer);
    al.alBufferData(buffer, 0x1101, sine.data(), int(sine.size() * 2), 44100);
    std::vector<unsigned> sources(static_cast<size_t>(voices));
    for (unsigned& s : sources) {
        al.alGenSources(1, &s);
        al.alSourcei(s, 0x1009, int(buffer));  // AL_BUFFER
        al.alSourcei(s, 0x1007, 1);            // AL_LOOPING
        al.alSourcef(s, 0x1020, 50.0f);        // AL_REFERENCE_DISTANCE
        al.alSourcef(s, 0x1023, 2000.0f);      // AL_MAX_DISTANCE
        al.alSourcef(s, 0x1021, 1.0f);         // AL_ROLLOFF_FACTOR
        al.alSourcePlay(s);
    }
    std::vector<short> out(kBlock * 2);
    double t = 0;
    const double start = CpuMs();
    long rendered = 0;
    for (int step = 0; step < steps; ++step) {
        t += 0.01;
        for (size_t v = 0; v < sources.size(); ++v) {
            const double a = t + double(v % kEmitters);
            al.alSource3f(sources[v], 0x1004, float(300 * std::cos(a)), 0.0f, float(300 * std::sin(a)));
        }
        for (; rendered * steps < blocks * (step + 1); ++rendered) al.render(device, out.data(), kBlock);
    }
    printf("%.3f\n", CpuMs() - start);
    return 0;
}
