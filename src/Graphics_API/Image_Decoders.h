// The decoders as the texture table reaches them: PNG, JPEG and GIF blobs
// told apart by their first bytes.
#pragma once
#include <cstdint>

// RGBA of an encoded image (memory manager, owned by the caller), or null.
uint8_t* DecodeImageRGBA(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height, bool halve);
// Hands the decoders to the texture table.
void GraphicsAPI_InstallDecoders();
