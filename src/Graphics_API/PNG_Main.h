// PNG reading into 32-bit RGBA (one shared decoder state: load, use, free),
// the header-only size query of texture blobs, and the box-filter halving
// used for the texture scale.
#pragma once
#include <cstdint>

// Pixels owned by the shared decoder state (valid until FreePngImage), or
// null with width and height -1. While an image is held, a load returns the
// held image again without reading data. halve: apply the texture scale.
uint8_t* LoadPngFromMemory(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height, bool halve);
void FreePngImage();
// Width and height from the header only; false with a log line.
bool ReadPngInfo(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height);
// The extent of a PNG blob inside available bytes: through its IEND chunk,
// or available when the chunk walk leaves the bytes before reaching it.
uint64_t PngBlobLength(const uint8_t* data, uint64_t available);

// The scale set by "texture_global_scale" (a power of two, 1 by default).
void SetTextureGlobalScale(int32_t scale);
int32_t TextureGlobalScale();

// Halves a 32-bit image (dst may be src: the destination never runs ahead).
void HalfTextureRGBA(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     const uint8_t* src);

// Images larger than this on either side are refused by every decoder, so
// that a header cannot ask for an allocation that ends the process.
constexpr int32_t kMaxImageSide = 16384;
