// The audio engine in process: starting and stopping N sounds
// (BM_StartStopSounds/1000 and /10000), the growth of ten times the work.
// 128 voices on 32 moving emitters are played by the runner executable
// against the system OpenAL library (bench/sound/compare_audio.py).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Code/Code_Package.h"
#include "Option/Options.h"
#include "Run/Run_Launch.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Device.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Services.h"
#include "toolkit/PackageBuilder.h"

namespace {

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
};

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
