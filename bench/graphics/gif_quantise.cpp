// The colour quantiser of quantised GIF frames on a 640 x 480 frame: learn
// the palette and map every pixel, as gif_add_surface does. With --frame
// PATH it also writes the frame as a PPM for the peer (bench/graphics/compare_gif.py).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Buffer/Gif_Output.h"

namespace {
constexpr int kWidth = 640, kHeight = 480;

// Smooth gradients with a little deterministic noise: a frame with many
// colours, as a game's screen has.
std::vector<uint8_t> Frame()
{
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 28) - 8;
            uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(x * 255 / kWidth + noise);
            p[1] = clamp(y * 255 / kHeight + noise);
            p[2] = clamp(((x + y) % 256) + noise);
            p[3] = 255;
        }
    }
    return rgba;
}

void BM_QuantiseFrame640x480(benchmark::State& state)
{
    const std::vector<uint8_t> frame = Frame();
    std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        ColourQuantiser q;
        q.Learn(frame.data(), int64_t(kWidth) * kHeight);
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint8_t(q.Lookup(frame[i * 4], frame[i * 4 + 1], frame[i * 4 + 2]));
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(BM_QuantiseFrame640x480)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--frame") != 0) continue;
        const std::vector<uint8_t> frame = Frame();
        FILE* f = fopen(argv[i + 1], "wb");
        if (!f) return 1;
        fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (size_t p = 0; p < frame.size(); p += 4) fwrite(&frame[p], 1, 3, f);
        fclose(f);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
