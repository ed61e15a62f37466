// GIF decoding through giflib from a memory block: the first image on the
// logical screen's size, through its own or the global colour table, with
// the transparent index of its graphic control extension. Indices outside
// the colour table leave their pixel cleared.
#include <gif_lib.h>

#include <cstring>

#include "Graphics_API/JPEG_Main.h"
#include "Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct GifSource {
    const uint8_t* data;
    uint64_t length;
    uint64_t cursor;
};

// Reading past the end of the block is a short read, which giflib reports.
int ReadFromBlob(GifFileType* gif, GifByteType* out, int count)
{
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (count <= 0) return 0;
    uint64_t n = static_cast<uint64_t>(count);
    if (n > src->length - src->cursor) n = src->length - src->cursor;
    memcpy(out, src->data + src->cursor, n);
    src->cursor += n;
    return static_cast<int>(n);
}

constexpr int kGraphicControl = 0xF9;

// The first image's raster (de-interlaced) and the graphic control
// extensions before it. Only that image is read, its size checked before
// its raster is allocated.
struct FirstImage {
    GifImageDesc desc{};
    uint8_t* raster = nullptr;
    int transparent = -1;
};

bool ReadFirstImage(GifFileType* gif, FirstImage& first)
{
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return false;
            if (code == kGraphicControl && ext && ext[0] == 4 && (ext[1] & 1)) first.transparent = ext[4];
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return false;
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) return false;
            first.desc = gif->Image;
            const int w = first.desc.Width, h = first.desc.Height;
            if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return false;
            first.raster = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(uint64_t(w) * h));
            if (first.desc.Interlace) {
                static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass) {
                    for (int y = kStart[pass]; y < h; y += kStep[pass]) {
                        if (DGifGetLine(gif, first.raster + uint64_t(y) * w, w) != GIF_OK) return false;
                    }
                }
            } else if (DGifGetLine(gif, first.raster, w * h) != GIF_OK) {
                return false;
            }
            return true;
        }
    } while (type != TERMINATE_RECORD_TYPE);
    return false;
}

} // namespace

uint8_t* DecodeGif(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height)
{
    if (!data) return nullptr;
    GifSource source{data, length, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadFromBlob, &error);
    if (!gif) return nullptr;
    const int32_t w = gif->SWidth, h = gif->SHeight;
    FirstImage first;
    // A screen over the side limit would ask for a block that ends the process.
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide || !ReadFirstImage(gif, first)) {
        MemoryManager::Free(first.raster);
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    const ColorMapObject* map = first.desc.ColorMap ? first.desc.ColorMap : gif->SColorMap;
    auto* pixels = static_cast<uint8_t*>(BR_ALLOC(uint64_t(w) * h * 4));
    if (map && map->Colors) {
        // The raster fills the screen in order; a smaller image covers only
        // the first of its pixels, a larger one is cut off.
        const uint64_t raster = uint64_t(first.desc.Width) * uint64_t(first.desc.Height);
        const uint64_t count = raster < uint64_t(w) * h ? raster : uint64_t(w) * h;
        for (uint64_t p = 0; p < count; ++p) {
            const int index = first.raster[p];
            if (index >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[index];
            uint8_t* out = pixels + p * 4;
            out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
            out[3] = index == first.transparent ? 0 : 0xFF;
        }
    }
    MemoryManager::Free(first.raster);
    DGifCloseFile(gif, &error);
    *width = w;
    *height = h;
    return pixels;
}
