// libFuzzer target: the pixels of a decoded image as sprite_add gets them,
// cut into a strip of frames with the frame count, flags and origin the
// input's first bytes give; the frames' textures, box and collision masks
// are made, each mask read whole, the collision mask set again and the
// sprite duplicated and freed. A crash, a leak or a read outside a frame is
// a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Code_Error.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr size_t kHeader = 8;

std::vector<uint8_t> Seed(uint8_t w, uint8_t h, int8_t count, uint8_t flags)
{
    std::vector<uint8_t> s = {w, h, static_cast<uint8_t>(count), flags, 2, 3, 1, 0x20};
    for (int p = 0; p < (w + 1) * (h + 1); ++p) {
        const bool on = (p / 3 + p / (w + 1)) % 2 != 0;
        s.insert(s.end(), {static_cast<uint8_t>(p * 9), 0x40, 0xC0, static_cast<uint8_t>(on ? 0xFF : 0)});
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    fuzz::WriteSeed("strip-4x1", Seed(15, 7, 4, 0x03));
    fuzz::WriteSeed("strip-uneven", Seed(9, 2, 4, 0x07));
    fuzz::WriteSeed("strip-more-frames-than-columns", Seed(2, 1, 9, 0x01));
    fuzz::WriteSeed("strip-opaque", Seed(7, 7, 1, 0x00));
    fuzz::WriteSeed("strip-negative-count", Seed(5, 3, -3, 0x0B));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader) return 0;
    // Up to 256 x 32 pixels; the pixels repeat the input's when it is short.
    const int32_t w = data[0] + 1, h = (data[1] & 31) + 1;
    const int32_t count = static_cast<int8_t>(data[2]);
    const bool precise = data[3] & 1, transparent = data[3] & 2, smooth = data[3] & 4;
    const int32_t xo = static_cast<int8_t>(data[4]), yo = static_cast<int8_t>(data[5]);
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = size > kHeader ? data[kHeader + i % (size - kHeader)] : 0;

    const int32_t index = SpriteCreateEmpty();
    CSprite* s = SpriteData(index);
    if (!s) abort();
    // As sprite_add loads a file: the image's alpha kept unless transparent.
    if (s->LoadFromPixels(rgba.data(), w, h, count, precise, transparent, smooth, xo, yo, !transparent)) {
        if (s->frameCount < 1 || s->frameCount > w || static_cast<int32_t>(s->frames.size()) != s->frameCount) abort();
        for (int32_t f = 0; f < s->frameCount; ++f) {
            if (const uint8_t* mask = s->MaskOfFrame(f)) {
                uint32_t sum = 0;
                for (int32_t p = 0; p < s->width * s->height; ++p) sum += mask[p];
                (void)sum;
            }
        }
        try {
            s->SetCollisionMask(data[6] & 1, data[6] % 3, data[7] % 8, data[7] / 32, w, h, data[6] % 4,
                                static_cast<uint32_t>(data[7]) << 24);
        } catch (const BRQVLException&) {
        }
        const int32_t copy = SpriteDuplicate(index);
        if (copy >= 0) SpriteDelete(copy);
    }
    SpriteDelete(index);
    return 0;
}
