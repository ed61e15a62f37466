// PNG reading through libpng into 32-bit RGBA, one image at a time in a
// shared decoder state, and the box-filter halving of the texture scale.
// Reading never goes past the length the caller gives: a PNG cut short is a
// PNG error, not a read beyond its blob.
#include "Graphics_API/PNG_Main.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

struct PngDecoderState {
    int32_t status = 0;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    uint64_t cursor = 0;
    int32_t width = 0, height = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    uint8_t* pixels = nullptr;
    png_bytep* rows = nullptr;
};

PngDecoderState* s_png = nullptr;
int32_t s_textureGlobalScale = 1;

void ReadFromBlob(png_structp png, png_bytep out, png_size_t count)
{
    auto* state = static_cast<PngDecoderState*>(png_get_io_ptr(png));
    if (count > state->length - state->cursor) png_error(png, "read past the end of the data");
    memcpy(out, state->data + state->cursor, count);
    state->cursor += count;
}

// libpng's own handlers print; the runner logs its own line instead.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void QuietWarning(png_structp, png_const_charp) {}

// The signature test and the library set-up shared by the full and the
// header-only read; false after logging "Not a PNG" or when libpng fails.
bool BeginRead(PngDecoderState& state)
{
    if (state.length < 8 || png_sig_cmp(state.data, 0, 8) != 0) {
        g_LogConsole.Output("Not a PNG\n");
        return false;
    }
    state.cursor = 8;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (!state.png) return false;
    state.info = png_create_info_struct(state.png);
    state.endInfo = png_create_info_struct(state.png);
    if (!state.info || !state.endInfo) return false;
    png_set_read_fn(state.png, &state, ReadFromBlob);
    png_set_sig_bytes(state.png, 8);
    png_set_user_limits(state.png, kMaxImageSide, kMaxImageSide);
    return true;
}

void DestroyRead(PngDecoderState& state)
{
    if (state.png) png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr,
                                           state.endInfo ? &state.endInfo : nullptr);
    state.png = nullptr;
    state.info = state.endInfo = nullptr;
}

void ReleaseImage(PngDecoderState& state)
{
    DestroyRead(state);
    MemoryManager::Free(state.pixels);
    MemoryManager::Free(state.rows);
    state.pixels = nullptr;
    state.rows = nullptr;
}

// The transformations give 8-bit RGBA whatever the colour type; 16-bit
// channels are reduced so that every caller can count on 4 bytes a pixel.
// Split from ReadPNG so that no local lives across the long jump.
void ReadImage(PngDecoderState& state)
{
    png_structp png = state.png;
    png_infop info = state.info;
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    const bool paletteAlpha = type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS);
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        if (paletteAlpha) png_set_tRNS_to_alpha(png);
    }
    if ((type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB || (type == PNG_COLOR_TYPE_PALETTE && !paletteAlpha)) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    state.width = static_cast<int32_t>(png_get_image_width(png, info));
    state.height = static_cast<int32_t>(png_get_image_height(png, info));
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != static_cast<png_size_t>(state.width) * 4) png_error(png, "unexpected row size");
    state.pixels = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(rowBytes * static_cast<uint64_t>(state.height)));
    state.rows = static_cast<png_bytep*>(BR_ALLOC_NOCLEAR(sizeof(png_bytep) * static_cast<uint64_t>(state.height)));
    for (int32_t y = 0; y < state.height; ++y) state.rows[y] = state.pixels + rowBytes * static_cast<uint64_t>(y);
    png_read_image(png, state.rows);
}

// Every chunk before IEND (or before the image data, for the header-only
// read) fits in the data. libpng sizes (and clears) a chunk's buffer from
// its length before it reads a byte of it, so a chunk claiming a gigabyte
// in a 57-byte blob is refused here first.
bool ChunksFit(const PngDecoderState& state, bool headerOnly)
{
    uint64_t at = 8;
    while (state.length - at >= 8) {
        const uint8_t* p = state.data + at;
        const uint64_t n = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        if (headerOnly && memcmp(p + 4, "IDAT", 4) == 0) break;
        // Length, type, data and checksum.
        if (state.length - at < 12 || n > state.length - at - 12) return false;
        if (memcmp(p + 4, "IEND", 4) == 0) break;
        at += 12 + n;
    }
    return true;
}

bool ReadPNG(PngDecoderState& state)
{
    if (!BeginRead(state) || !ChunksFit(state, false)) {
        if (state.png) g_LogConsole.Output("ReadPNG :: a PNG error occured\n");
        DestroyRead(state);
        state.status = 1;
        return false;
    }
    if (setjmp(png_jmpbuf(state.png))) {
        g_LogConsole.Output("ReadPNG :: a PNG error occured\n");
        ReleaseImage(state);
        state.status = 1;
        return false;
    }
    ReadImage(state);
    return true;
}

int32_t Halvings(int32_t scale)
{
    if (scale <= 1) return 0;
    int32_t n = 1;
    for (int32_t s = scale / 2; s > 1; s /= 2) ++n;
    return n;
}

} // namespace

void SetTextureGlobalScale(int32_t scale) { s_textureGlobalScale = scale; }
int32_t TextureGlobalScale() { return s_textureGlobalScale; }

uint8_t* LoadPngFromMemory(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height, bool halve)
{
    if (!s_png) {
        s_png = new PngDecoderState;
        s_png->data = data;
        s_png->length = data ? length : 0;
        if (!ReadPNG(*s_png)) {
            FreePngImage();
            *width = *height = -1;
            return nullptr;
        }
        if (halve) {
            for (int32_t n = Halvings(s_textureGlobalScale); n > 0 && s_png->width > 1 && s_png->height >= 2; --n) {
                const int32_t w = s_png->width / 2, h = s_png->height / 2;
                HalfTextureRGBA(w, h, s_png->pixels, s_png->width, s_png->height, s_png->pixels);
                s_png->width = w;
                s_png->height = h;
            }
        }
    }
    *width = s_png->width;
    *height = s_png->height;
    return s_png->pixels;
}

void FreePngImage()
{
    if (!s_png) return;
    ReleaseImage(*s_png);
    delete s_png;
    s_png = nullptr;
}

bool ReadPngInfo(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height)
{
    PngDecoderState state;
    state.data = data;
    state.length = data ? length : 0;
    if (!BeginRead(state) || !ChunksFit(state, true)) {
        if (state.png) g_LogConsole.Output("getTextureInfo :: a PNG error occured\n");
        DestroyRead(state);
        return false;
    }
    if (setjmp(png_jmpbuf(state.png))) {
        g_LogConsole.Output("getTextureInfo :: a PNG error occured\n");
        DestroyRead(state);
        return false;
    }
    png_read_info(state.png, state.info);
    *width = static_cast<int32_t>(png_get_image_width(state.png, state.info));
    *height = static_cast<int32_t>(png_get_image_height(state.png, state.info));
    DestroyRead(state);
    return true;
}

uint64_t PngBlobLength(const uint8_t* data, uint64_t available)
{
    if (available < 8) return available;
    uint64_t at = 8;
    while (available - at >= 12) {
        const uint32_t n = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                           (uint32_t(data[at + 2]) << 8) | data[at + 3];
        if (n > available - at - 12) break;
        const bool end = memcmp(data + at + 4, "IEND", 4) == 0;
        at += 12ull + n;
        if (end) return at;
    }
    return available;
}

void HalfTextureRGBA(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     const uint8_t* src)
{
    if (dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return;
    const int64_t sx = (int64_t(srcWidth) << 16) / dstWidth;
    const int64_t sy = (int64_t(srcHeight) << 16) / dstHeight;
    for (int32_t j = 0; j < dstHeight; ++j) {
        const int64_t r0 = (j * sy) >> 16;
        // The second row and column stay inside the source when the
        // destination is more than half its size.
        const int64_t r1 = r0 + 1 < srcHeight ? r0 + 1 : r0;
        for (int32_t i = 0; i < dstWidth; ++i) {
            const int64_t c0 = (i * sx) >> 16;
            const int64_t c1 = c0 + 1 < srcWidth ? c0 + 1 : c0;
            const uint8_t* a = src + (r0 * srcWidth + c0) * 4;
            const uint8_t* b = src + (r0 * srcWidth + c1) * 4;
            const uint8_t* c = src + (r1 * srcWidth + c0) * 4;
            const uint8_t* d = src + (r1 * srcWidth + c1) * 4;
            uint8_t* out = dst + (int64_t(j) * dstWidth + i) * 4;
            for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}
