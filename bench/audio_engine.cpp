// The audio engine's per-step work against the mixing it drives, same run:
//  - 128 looping voices on 32 emitters with inverse-distance falloff, every
//    emitter moved each 60 Hz step, the engine's tick plus the mix of each
//    step's block, one second of audio per iteration
//    (BM_Engine128VoicesOn32Emitters), against the same 128 sources moved
//    the same way by plain source calls and mixed (BM_Mix128MovingSources),
//    as a program on the OpenAL interface alone would: the ratio is the
//    engine's cost on top of the mixing it drives;
//  - starting and stopping N sounds (BM_StartStopSounds/1000 and /10000): the
//    growth of ten times the work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Code/Code_Package.h"
#include "Option/Options.h"
#include "Runner/Runner_CommandLine.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Device.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Services.h"
#include "toolkit/PackageBuilder.h"

namespace {

constexpr int kVoices = 128;
constexpr int kEmitters = 32;
constexpr int kBlock = 800;  // one 60 Hz step at 48 kHz
constexpr int kSteps = 60;

std::vector<int16_t> Samples()
{
    std::vector<int16_t> s(44100);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(12000 * std::sin(0.031 * double(i)));
    return s;
}

// The engine over one sound read from its chunks, on an unthreaded null device.
struct Engine {
    ALCdevice_null device{false};
    std::vector<uint8_t> image;
    Engine()
    {
        std::vector<std::optional<toolkit::PackageBuilder::SoundDef>> sounds;
        sounds.push_back(toolkit::PackageBuilder::SoundDef{"snd", "snd.wav", 101, 1.0f, 0, 0});
        image = toolkit::EncodeSoundChunk(sounds, 0);
        const uint32_t audo = static_cast<uint32_t>(image.size());
        const std::vector<uint8_t> list = toolkit::EncodeAudioChunk({toolkit::EncodeWav(Samples(), 1, 44100)}, audo);
        image.insert(image.end(), list.begin(), list.end());
        g_OptionFlags.audioGroups = true;
        g_Launch.noAudio = false;
        PackageView view(image.data(), image.size());
        Audio_Load(view, 0, audo);
        Audio_WAVs(view, audo, static_cast<uint32_t>(list.size()));
        Audio_SetOutputDevice(&device);
        Audio_Init();
        Audio_PrepareGroups();
    }
    ~Engine()
    {
        Audio_End();
        Audio_SetOutputDevice(nullptr);
    }
    void Mix(std::vector<int16_t>& out)
    {
        aluMixData(&device, out.data(), kBlock, true);
        aluAdvanceSources(&device, kBlock);
    }
};

void BM_Engine128VoicesOn32Emitters(benchmark::State& state)
{
    Engine engine;
    Audio_SetFalloffModel(2);
    int32_t emitters[kEmitters];
    for (int e = 0; e < kEmitters; ++e) {
        emitters[e] = Audio_CreateEmitter();
        Audio_SetEmitterFalloff(emitters[e], 50, 2000, 1);
    }
    for (int v = 0; v < kVoices; ++v) Audio_PlaySound(emitters[v % kEmitters], 0, 1, 1);
    std::vector<int16_t> out(kBlock * 2);
    float t = 0;
    for (auto _ : state) {
        for (int step = 0; step < kSteps; ++step) {
            t += 0.01f;
            for (int e = 0; e < kEmitters; ++e)
                Audio_SetEmitterPosition(emitters[e], 300 * std::cos(t + e), 0, 300 * std::sin(t + e));
            Audio_Tick();
            engine.Mix(out);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Engine128VoicesOn32Emitters)->Unit(benchmark::kMillisecond);

void BM_Mix128MovingSources(benchmark::State& state)
{
    Engine engine;
    Audio_SetFalloffModel(2);
    const int32_t emitter = Audio_CreateEmitter();
    Audio_SetEmitterFalloff(emitter, 50, 2000, 1);
    for (int v = 0; v < kVoices; ++v) Audio_PlaySound(emitter, 0, 1, 1);
    std::vector<ALuint> sources;
    for (const AudioVoice* v : Audio_Voices()) sources.push_back(Audio_SourceOf(v));
    std::vector<int16_t> out(kBlock * 2);
    float t = 0;
    for (auto _ : state) {
        for (int step = 0; step < kSteps; ++step) {
            t += 0.01f;
            for (size_t i = 0; i < sources.size(); ++i) {
                const float a = t + float(i % kEmitters);
                alSource3f(sources[i], AL_POSITION, 300 * std::cos(a), 0, 300 * std::sin(a));
            }
            engine.Mix(out);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Mix128MovingSources)->Unit(benchmark::kMillisecond);

void BM_StartStopSounds(benchmark::State& state)
{
    Engine engine;
    const int64_t n = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i) {
            const int32_t v = Audio_PlaySimpleSound(0, 0, 1);
            Audio_StopSound(v);
            if (i % 64 == 63) {
                Audio_Tick();
                Audio_Tick();
            }
        }
        Audio_StopAll();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StartStopSounds)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
