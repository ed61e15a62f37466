// One entry to the image decoders for the texture table: the kind comes from
// the signature, the pixels always end in a block the caller owns.
#include "Graphics_API/Image_Decoders.h"

#include <cstring>

#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/JPEG_Main.h"
#include "Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

// Compares the leading bytes with the PNG, JPEG and GIF signatures and passes the data to the
// matching decoder. The install function hands this entry, a PNG size query and a blob-length
// callback to the texture code. Only the PNG path honours halve, and it runs through a shared
// state that has to be emptied after each load.
uint8_t* DecodeImageRGBA(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height, bool halve)
{
    if (!data || length < 4) return nullptr;
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'}, kJpeg[3] = {0xFF, 0xD8, 0xFF};
    if (memcmp(data, kPng, 4) == 0) {
        int32_t w = 0, h = 0;
        const uint8_t* held = LoadPngFromMemory(data, length, &w, &h, halve);
        uint8_t* pixels = nullptr;
        if (held) {
            const uint64_t bytes = uint64_t(w) * h * 4;
            // FreePngImage below releases the held pixels, so they are copied out first; w and h
            // already include any halving.
            pixels = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes));
            memcpy(pixels, held, bytes);
            *width = w, *height = h;
        }
        FreePngImage();
        return pixels;
    }
    if (memcmp(data, kJpeg, 3) == 0) return DecodeJpeg(data, length, width, height);
    if (memcmp(data, "GIF8", 4) == 0) return DecodeGif(data, length, width, height);
    return nullptr;
}

void GraphicsAPI_InstallDecoders()
{
    ImageDecoders decoders;
    decoders.pngSize = ReadPngInfo;
    decoders.decode = DecodeImageRGBA;
    decoders.blobLength = [](const uint8_t* data, uint64_t available) {
        static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
        // Only a PNG is walked to its own end; other data keeps the whole available range.
        return available >= 8 && memcmp(data, kPng, 4) == 0 ? PngBlobLength(data, available) : available;
    };
    SetImageDecoders(decoders);
}
