// The splash image shown before the first frame: "splash.png" from the
// bundle area, drawn over the whole window.
#pragma once
#include <cstdint>

class GraphicsDevice;
struct DeviceTexture;

// frame >= 0 draws the image (read on first use; a file that cannot be read
// ends the process with status 1); -1 frees it.
void ShowSplash(int32_t frame);
// The image over the whole window of the size, on a black ground.
void DrawSplash(GraphicsDevice& device, DeviceTexture* image, int32_t width, int32_t height);
// Decodes PNG bytes to RGBA; false when they are not a readable PNG.
bool DecodePngRGBA(const uint8_t* bytes, int64_t size, uint8_t** pixels, int32_t* width, int32_t* height);
