// The splash image: "splash.png" from the bundle area, decoded once and drawn
// through the graphics device over the whole window on a black ground.
#include "Graphics/Graphics_Splash.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"

namespace {
DeviceTexture* s_texture = nullptr;
bool s_loaded = false;
// At four bytes a pixel this limit is 1 GiB, which keeps the 32-bit arithmetic of PNG_IMAGE_SIZE
// from overflowing.
constexpr int64_t kMaxPixels = 16384LL * 16384LL;
} // namespace

bool DecodePngRGBA(const uint8_t* bytes, int64_t size, uint8_t** pixels, int32_t* width, int32_t* height)
{
    *pixels = nullptr;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!bytes || size <= 0 || !png_image_begin_read_from_memory(&image, bytes, static_cast<size_t>(size))) return false;
    // Set between the begin and finish calls, so libpng converts palette, grey or 16-bit images to
    // 8-bit RGBA while decoding.
    image.format = PNG_FORMAT_RGBA;
    // The product is taken in 64 bits. Leaving before png_image_finish_read means the reader's
    // state has to be freed here.
    if (image.width == 0 || image.height == 0 || static_cast<int64_t>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        return false;
    }
    // On success the caller owns this buffer and releases it with MemoryManager::Free; width and
    // height are written on success alone.
    uint8_t* out = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(PNG_IMAGE_SIZE(image)));
    if (!out || !png_image_finish_read(&image, nullptr, out, 0, nullptr)) {
        MemoryManager::Free(out);
        png_image_free(&image);
        return false;
    }
    *pixels = out;
    *width = static_cast<int32_t>(image.width);
    *height = static_cast<int32_t>(image.height);
    return true;
}

void DrawSplash(GraphicsDevice& device, DeviceTexture* image, int32_t width, int32_t height)
{
    device.ClearDevice(0xFF000000u, 0, kClearColour, 1.0f);
    device.SetDeviceViewport(0, 0, width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Window pixels, y down, onto the unit cube.
    const float ortho[16] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With the matrix above, pixel (0, 0) lands at (-1, 1) and (w, h) at (1, -1), so the quad
    // below can use window pixels directly.
    device.SetMatrix(DeviceMatrix::Projection, ortho);
    device.SetMatrix(DeviceMatrix::View, identity);
    device.SetMatrix(DeviceMatrix::World, identity);
    device.SetTexture(0, image);
    constexpr uint32_t kWhite = 0xFFFFFFFF;
    // u, v, colour, x, y, z.
    const VertexPCT quad[6] = {
        {0, 0, kWhite, 0, 0, 0}, {1, 0, kWhite, w, 0, 0}, {0, 1, kWhite, 0, h, 0},
        {1, 0, kWhite, w, 0, 0}, {1, 1, kWhite, w, h, 0}, {0, 1, kWhite, 0, h, 0},
    };
    device.DrawBatch(Primitive::TriangleList, 6, quad, sizeof(VertexPCT), sizeof(VertexPCT));
    // Stage 0 is unbound again, so the image is not left bound there when ShowSplash(-1) frees it.
    device.SetTexture(0, nullptr);
}

void ShowSplash(int32_t frame)
{
    GraphicsDevice& device = *Graphics_CurrentDevice();
    // Clearing s_loaded as well makes a later call with frame >= 0 read and decode the file again.
    if (frame < 0) {
        device.FreeTextureRecord(s_texture);
        s_texture = nullptr;
        s_loaded = false;
        return;
    }
    if (!s_loaded) {
        int32_t size = 0;
        char* file = ReadBundleFile("splash.png", &size);
        uint8_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        const bool ok = DecodePngRGBA(reinterpret_cast<uint8_t*>(file), size, &pixels, &w, &h);
        // The decoded pixels lie in their own buffer, so the file's bytes can go before the result
        // is tested.
        MemoryManager::Free(file);
        if (!ok) {
            fputs("Unable to load the splash file\n", stderr);
            fflush(stdout);
            exit(1);
        }
        s_texture = device.CreateTextureFromRGBA(w, h, pixels);
        MemoryManager::Free(pixels);
        s_loaded = true;
    }
    // The window size is asked for at each draw, so the image follows a resized window.
    DrawSplash(device, s_texture, Graphics_WindowWidth(), Graphics_WindowHeight());
}

namespace {
SplashSettings s_splashSettings;
} // namespace

SplashSettings& Splash_Edit() { return s_splashSettings; }
const SplashSettings& Splash_Settings() { return s_splashSettings; }
void Splash_ResetForTests() { s_splashSettings = SplashSettings{}; }
