// Textured quads through the vertex batch and the OpenGL device, in a
// 1024x768 window: the positions, texture and blending of the plain C floor
// bench/graphics/gl_quads.c. One iteration is one frame: clear, each quad
// reserved with AllocVerts and written in place (the batch flushes when its
// store fills), the last flush, glFinish.
// bench/graphics/compare_gl.py runs both under Xvfb with Mesa's llvmpipe.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/VertexBatch.h"
#include "Linux/Linux_Window.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;

uint32_t s_seed = 12345u;
uint32_t Next()
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (s_seed >> 8) & 0xFFFFFFu;
}

GraphicsDevice* Device()
{
    static GraphicsDevice* device = [] {
        if (!CreateDesktopWindow(kWidth, kHeight, "bench")) {
            fprintf(stderr, "no display\n");
            exit(1);
        }
        Batch_Install();
        Graphics_SetWindowSize(kWidth, kHeight);
        Graphics_CreateDevice(kWidth, kHeight, 0);
        return Graphics_CurrentDevice();
    }();
    return device;
}

void BM_TexturedQuads(benchmark::State& state)
{
    const auto count = static_cast<int32_t>(state.range(0));
    const auto size = static_cast<float>(state.range(1));
    GraphicsDevice* d = Device();
    std::vector<uint8_t> texels(64 * 64 * 4);
    for (int i = 0; i < 64 * 64; ++i) {
        texels[i * 4] = static_cast<uint8_t>(i * 7), texels[i * 4 + 1] = static_cast<uint8_t>(i * 13);
        texels[i * 4 + 2] = static_cast<uint8_t>(i * 29), texels[i * 4 + 3] = 255;
    }
    DeviceTexture* texture = d->CreateTextureFromRGBA(64, 64, texels.data());
    s_seed = 12345u;
    std::vector<VertexPCT> v;
    v.reserve(static_cast<size_t>(count) * 6);
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    for (int32_t q = 0; q < count; ++q) {
        const auto x = static_cast<float>(Next() % (kWidth - static_cast<uint32_t>(size)));
        const auto y = static_cast<float>(Next() % (kHeight - static_cast<uint32_t>(size)));
        const VertexPCT quad[6] = {{0, 0, kWhite, x, y, 0},        {1, 0, kWhite, x + size, y, 0},
                                   {0, 1, kWhite, x, y + size, 0}, {1, 0, kWhite, x + size, y, 0},
                                   {1, 1, kWhite, x + size, y + size, 0}, {0, 1, kWhite, x, y + size, 0}};
        v.insert(v.end(), quad, quad + 6);
    }
    const float ortho[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d->DeviceBeginFrame();
    d->SetDeviceViewport(0, 0, kWidth, kHeight);
    d->SetMatrix(DeviceMatrix::Projection, ortho);
    d->SetMatrix(DeviceMatrix::View, identity);
    d->SetMatrix(DeviceMatrix::World, identity);
    // Blending of normal sprites: source alpha, inverse source alpha.
    d->ApplyRenderState(12, 1);
    d->ApplyRenderState(6, 5);
    d->ApplyRenderState(7, 6);
    auto frame = [&] {
        d->ClearDevice(0xFF000000u, 0, kClearColour, 1.0f);
        for (int32_t q = 0; q < count; ++q) {
            void* room = AllocVerts(static_cast<int32_t>(Primitive::TriangleList), texture, sizeof(VertexPCT), 6);
            memcpy(room, &v[static_cast<size_t>(q) * 6], 6 * sizeof(VertexPCT));
        }
        FlushBatch();
        glFinish();
    };
    frame();  // warm-up, as the floor does
    for (auto _ : state) frame();
    d->ApplyRenderState(12, 0);
    d->DeviceEndFrame(false);
    d->FreeTextureRecord(texture);
}
BENCHMARK(BM_TexturedQuads)->Args({10000, 64})->Args({50000, 8})->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1920 x 1080 surface drawn onto the window each frame through the
// surface module, the batch and the device; the floor draws one quad of that
// size from a texture of that size (bench_gl_quads 1 0 FRAMES 1920 1080).
void BM_SurfaceToWindow(benchmark::State& state)
{
    GraphicsDevice* d = Device();
    const int32_t surface = CreateSurface(1920, 1080, -1);
    if (surface < 0) {
        state.SkipWithError("no surface");
        return;
    }
    const float ortho[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d->DeviceBeginFrame();
    d->SetDeviceViewport(0, 0, kWidth, kHeight);
    d->SetMatrix(DeviceMatrix::Projection, ortho);
    d->SetMatrix(DeviceMatrix::View, identity);
    d->SetMatrix(DeviceMatrix::World, identity);
    d->ApplyRenderState(12, 1);
    d->ApplyRenderState(6, 5);
    d->ApplyRenderState(7, 6);
    auto frame = [&] {
        d->ClearDevice(0xFF000000u, 0, kClearColour, 1.0f);
        DrawSurfaceStretched(surface, 0xFFFFFF, 0, 0, 1920, 1080, 1.0f);
        FlushBatch();
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    d->ApplyRenderState(12, 0);
    d->DeviceEndFrame(false);
    FreeSurface(surface, true);
}
BENCHMARK(BM_SurfaceToWindow)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
