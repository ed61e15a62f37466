// The splash image shown before the first frame: "splash.png" from the
// bundle area, drawn over the whole window; and the splash settings scripts set.
#pragma once
#include <cstdint>
#include <string>

class GraphicsDevice;
struct DeviceTexture;

// frame >= 0 draws the image (read on first use; a file that cannot be read
// ends the process with status 1); -1 frees it.
void ShowSplash(int32_t frame);
// The image over the whole window of the size, on a black ground.
void DrawSplash(GraphicsDevice& device, DeviceTexture* image, int32_t width, int32_t height);
// Decodes PNG bytes to RGBA; false when they are not a readable PNG.
bool DecodePngRGBA(const uint8_t* bytes, int64_t size, uint8_t** pixels, int32_t* width, int32_t* height);

// Written only by their setters; nothing on this desktop reads them.
struct SplashSettings {
    std::string caption;
    bool fullscreen = false;
    int32_t width = 0, height = 0;
    bool adapt = false, border = false, top = false;
    int32_t colour = 0;
    bool main = false;
    double scale = 0;
    bool cursor = false, interrupt = false, stopKey = false, stopMouse = false;
};
SplashSettings& Splash_Edit();
const SplashSettings& Splash_Settings();
void Splash_ResetForTests();
