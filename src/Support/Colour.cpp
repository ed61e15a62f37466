// Engine colours: packing and clamping of channels, HSV conversion and
// blending.
#include "Support/Colour.h"

#include <cmath>

namespace {
// NaN fails both comparisons and is returned unchanged.
float Clamp255(float v)
{
    if (v < 0.0f) return 0.0f;
    if (v > 255.0f) return 255.0f;
    return v;
}

// Integer part of channel * 255 + 0.5, clamped; NaN becomes 0.
uint32_t ChannelByte(float channel)
{
    // Adding a half rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    const float v = channel * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(v);
}
} // namespace

uint32_t PackColour(int32_t a, int32_t b, int32_t c)
{
    return (static_cast<uint32_t>(a) << 16) | ((static_cast<uint32_t>(b) & 0xFF) << 8) |
           (static_cast<uint32_t>(c) & 0xFF);
}

ColourTriple ClampColourComponents(float x, float y, float z)
{
    return {Clamp255(x), Clamp255(y), Clamp255(z)};
}

uint32_t ReadColourBytes(const uint8_t* bytes)
{
    // The first byte lands in the blue position and the last in red: 01 02 03 gives 0x010203.
    return (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | uint32_t(bytes[2]);
}

ColourTriple ColourToHSV(uint32_t colour)
{
    const float r = float((colour & 0xFF) / 255.0);
    const float g = float(((colour >> 8) & 0xFF) / 255.0);
    const float b = float(((colour >> 16) & 0xFF) / 255.0);
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    const float delta = max - min;
    // Black has max 0 and must not be divided by.
    const float saturation = max != 0.0f ? delta / max : 0.0f;
    float hue = 0.0f;
    // Greys have delta 0, so their hue stays 0 and the divisions below are skipped.
    if (saturation != 0.0f) {
        if (max == r) hue = 60.0f * (g - b) / delta;
        else if (max == g) hue = 60.0f * (b - r) / delta + 120.0f;
        else hue = 60.0f * (r - g) / delta + 240.0f;
        // Happens when red is largest and blue exceeds green: (1, 0, 0.5) gives -30, which becomes
        // 330.
        if (hue < 0.0f) hue += 360.0f;
    }
    return {Clamp255(hue * 255.0f / 360.0f), Clamp255(saturation * 255.0f), Clamp255(max * 255.0f)};
}

uint32_t HSVToColour(float hue, float saturation, float value)
{
    const float s = saturation / 255.0f;
    const float v = value / 255.0f;
    float red, green, blue;
    if (s == 0.0f) {
        red = green = blue = v;
    } else {
        float h = hue * 360.0f / 255.0f;
        // Turns degrees into a sector number plus a fraction, with a full circle back at sector 0:
        // hue 85 is 120 degrees and becomes 2.0.
        h = h == 360.0f ? 0.0f : h / 60.0f;
        // Far-out hues (and NaN) fall into the last sector without an
        // out-of-range conversion.
        const bool convertible = h > -1000.0f && h < 1000.0f;
        const int i = convertible ? static_cast<int>(h) : 6;
        const float f = convertible ? h - float(i) : h - std::trunc(h);
        const float p = v * (1.0f - s);
        const float q = v * (1.0f - s * f);
        const float t = v * (1.0f - s * (1.0f - f));
        // Each sector holds one channel at v and one at p while the third moves between them.
        // Default serves sector 5 and everything outside 0 to 4.
        switch (i) {
        case 0: red = v, green = t, blue = p; break;
        case 1: red = q, green = v, blue = p; break;
        case 2: red = p, green = v, blue = t; break;
        case 3: red = p, green = q, blue = v; break;
        case 4: red = t, green = p, blue = v; break;
        default: red = v, green = p, blue = q; break;
        }
    }
    return (ChannelByte(blue) << 16) | (ChannelByte(green) << 8) | ChannelByte(red);
}

uint32_t MergeColour(uint32_t a, uint32_t b, float amount)
{
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float ca = float((a >> shift) & 0xFF);
        const float cb = float((b >> shift) & 0xFF);
        // An amount outside 0..1 extrapolates and the mask then wraps: a 100, b 200 and amount 2
        // give 300, stored as 44.
        const long mixed = lrintf(cb * amount + ca * (1.0f - amount));
        result |= (static_cast<uint32_t>(mixed) & 0xFF) << shift;
    }
    return result;
}
