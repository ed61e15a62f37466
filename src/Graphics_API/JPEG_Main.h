// JPEG and GIF decoding from memory into 32-bit RGBA (R, G, B, A bytes, rows
// top to bottom). The pixel blocks come from the memory manager and belong
// to the caller; null when the data cannot be decoded.
#pragma once
#include <cstdint>

uint8_t* DecodeJpeg(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height);
uint8_t* DecodeGif(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height);
