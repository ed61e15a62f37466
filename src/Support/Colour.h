// Engine colours (0x00BBGGRR, red in the low byte): packing, clamping,
// hue-saturation-value conversion and blending.
#pragma once
#include <cstdint>

struct ColourTriple {
    float x, y, z;
};

// a << 16 (not masked) | (b & 0xFF) << 8 | (c & 0xFF).
uint32_t PackColour(int32_t a, int32_t b, int32_t c);
ColourTriple ClampColourComponents(float x, float y, float z);
uint32_t ReadColourBytes(const uint8_t* bytes);
// Hue, saturation and value, each 0..255.
ColourTriple ColourToHSV(uint32_t colour);
uint32_t HSVToColour(float hue, float saturation, float value);
// Per channel lrintf(b * amount + a * (1 - amount)), low 8 bits kept.
uint32_t MergeColour(uint32_t a, uint32_t b, float amount);
