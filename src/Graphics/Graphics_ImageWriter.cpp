// PNG encoding into memory (so a failed encode leaves no half-written file)
// and the write through the memory-backed file handles.
#include "Graphics/Graphics_ImageWriter.h"

#include <png.h>

#include <csetjmp>

#include "IO/LoadSaveFOpen_File.h"
#include "Platform/Console.h"

namespace {
// libpng hands over the encoded stream in pieces, in file order. Each piece is appended to the
// vector that EncodePng registered as the io pointer, so that vector has to outlive the write
// struct.
void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// A real function is needed here: given a null flush callback, libpng falls back to its stdio one,
// which would treat the vector as a FILE.
void NoFlush(png_structp) {}
void QuietWarning(png_structp, png_const_charp) {}
} // namespace

bool EncodePng(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>& out)
{
    out.clear();
    if (!pixels || width <= 0 || height <= 0) return false;
    // The null error handler keeps libpng's default, which jumps to the setjmp point below. The
    // function's own handler only silences warnings, so these do not stop an encode.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    if (!png) {
        g_LogConsole.Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        g_LogConsole.Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Every libpng error returns here; nothing with a destructor lives across it.
    if (setjmp(png_jmpbuf(png))) {
        g_LogConsole.Output("[write_png_file] Error during writing bytes");
        png_destroy_write_struct(&png, &info);
        // Rows may already have been appended when the error struck, so the partial stream is
        // dropped.
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are tightly packed at four bytes a pixel: a width of 100 gives a stride of 400, and row
    // 2 starts at byte 800.
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int32_t row = 0; row < height; ++row) png_write_row(png, pixels + stride * static_cast<size_t>(row));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const char* name, const uint8_t* pixels, int32_t width, int32_t height)
{
    if (!name) return false;
    std::vector<uint8_t> encoded;
    if (!EncodePng(pixels, width, height, encoded)) return false;
    LoadSaveFile* file = LoadSave_fopen(name, "wb");
    if (!file) return false;
    const int32_t size = static_cast<int32_t>(encoded.size());
    const bool written = LoadSave_fwrite(encoded.data(), 1, size, file) == size;
    // The close comes first in the expression so that the handle is released even after a short
    // write. Success needs both results.
    return LoadSave_fclose(file) && written;
}
