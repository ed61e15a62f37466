// JPEG decoding through libjpeg from a memory block. The library's error
// exit would end the process, so errors jump back here. The whole block is
// the source's one buffer: asking for more (data cut off, or no end-of-image
// marker) is an error rather than an empty refill that the library would
// ask for again and again.
#include "Graphics_API/JPEG_Main.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf back;
};

void ErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
void NoMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr info)
{
    ERREXIT(info, JERR_INPUT_EOF);
    return FALSE;
}
void SkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    while (static_cast<size_t>(count) > src->bytes_in_buffer) {
        count -= static_cast<long>(src->bytes_in_buffer);
        FillInputBuffer(info);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

// Split out so that nothing with a destructor or a register copy lives
// across the long jump; blocks allocated so far are handed back through out.
struct JpegDecode {
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_source_mgr source;
    uint8_t* row = nullptr;
    uint8_t* pixels = nullptr;
};

bool Decode(JpegDecode& d, int32_t* width, int32_t* height)
{
    int status;
    do {
        status = jpeg_read_header(&d.info, TRUE);
    } while (status == JPEG_HEADER_TABLES_ONLY);
    if (status == JPEG_SUSPENDED) return false;
    if (d.info.image_width > static_cast<JDIMENSION>(kMaxImageSide) ||
        d.info.image_height > static_cast<JDIMENSION>(kMaxImageSide)) {
        return false;
    }
    jpeg_start_decompress(&d.info);
    const uint32_t w = d.info.output_width, h = d.info.output_height;
    const int components = d.info.output_components;
    if (components != 1 && components != 3 && components != 4) return false;
    d.row = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(uint64_t(w) * components));
    d.pixels = static_cast<uint8_t*>(BR_ALLOC(uint64_t(w) * h * 4));
    while (d.info.output_scanline < h) {
        const uint32_t y = d.info.output_scanline;
        JSAMPROW rows[1] = {d.row};
        if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return false;
        uint8_t* out = d.pixels + uint64_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            const uint8_t* in = d.row + uint64_t(x) * components;
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 0xFF;
            } else if (components == 3) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 0xFF;
            } else {
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = in[3];
            }
        }
    }
    jpeg_finish_decompress(&d.info);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

} // namespace

uint8_t* DecodeJpeg(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height)
{
    if (!data || length == 0) return nullptr;
    auto* d = new JpegDecode();
    d->info.err = jpeg_std_error(&d->error.manager);
    d->error.manager.error_exit = ErrorExit;
    d->error.manager.output_message = NoMessage;
    bool ok = false;
    if (setjmp(d->error.back) == 0) {
        jpeg_create_decompress(&d->info);
        d->source.init_source = InitSource;
        d->source.fill_input_buffer = FillInputBuffer;
        d->source.skip_input_data = SkipInputData;
        d->source.resync_to_restart = jpeg_resync_to_restart;
        d->source.term_source = TermSource;
        d->source.next_input_byte = data;
        d->source.bytes_in_buffer = static_cast<size_t>(length);
        d->info.src = &d->source;
        ok = Decode(*d, width, height);
    }
    jpeg_destroy_decompress(&d->info);
    MemoryManager::Free(d->row);
    uint8_t* pixels = ok ? d->pixels : nullptr;
    if (!ok) MemoryManager::Free(d->pixels);
    delete d;
    return pixels;
}
