// The PNG writer behind every "save" built-in: 8-bit RGBA images encoded
// through libpng and written into the save area through the file handles.
#pragma once
#include <cstdint>
#include <vector>

// width x height RGBA rows, top row first, as a PNG of colour type 6 with no
// interlacing. False (out emptied) when a side is 0 or less or libpng fails.
bool EncodePng(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>& out);
// Encodes and writes the file; the name goes through the save-area mapping.
// False without a message when the file cannot be written.
bool WritePng(const char* name, const uint8_t* pixels, int32_t width, int32_t height);
