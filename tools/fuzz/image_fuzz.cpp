// libFuzzer target: any bytes as a PNG, a JPEG, a GIF and a BMP file image,
// through each decoder in turn (and the PNG header-only read), and as a
// 32-bit bitmap's stream form. A crash, a
// hang, a leak or a read outside the input is a finding; a refusal is a
// verdict. Seeds: the public test images beside the checkout, read in
// place, and a few bitmaps made here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Graphics/Bitmap32.h"
#include "Graphics_API/JPEG_Main.h"
#include "IO/CStream.h"
#include "Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits)
{
    const uint32_t stride = (uint32_t(width) * bits + 31) / 32 * 4;
    const uint32_t palette = bits == 8 ? 4 * 4 : 0;
    const uint32_t rows = uint32_t(height < 0 ? -height : height);
    std::vector<uint8_t> b(54 + palette + stride * rows, 0x5A);
    auto put = [&](size_t at, uint32_t v, int n) { memcpy(&b[at], &v, size_t(n)); };
    b[0] = 'B', b[1] = 'M';
    put(2, uint32_t(b.size()), 4);
    put(10, 54 + palette, 4);
    put(14, 40, 4);
    put(18, uint32_t(width), 4);
    put(22, uint32_t(height), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(30, 0, 4);
    put(46, palette / 4, 4);
    return b;
}

void SeedFromCorpora()
{
    if (!getenv("RUNNER_FUZZ_SEED_OUT")) return;
    const std::filesystem::path src = RUNNER_SOURCE_DIR;
    for (const auto& base : {src / "../shared/corpora", src / "../../shared/corpora"}) {
        if (!std::filesystem::is_directory(base)) continue;
        for (const char* dir : {"pngsuite", "libpng-crashers", "libjpeg-turbo-testimages", "giflib-pic"}) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(base / dir, error)) {
                const auto ext = entry.path().extension();
                if (ext != ".png" && ext != ".jpg" && ext != ".gif") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                fuzz::WriteSeed(std::string(dir) + "-" + entry.path().filename().string(), bytes);
            }
        }
        break;
    }
    fuzz::WriteSeed("bmp-32.bmp", Bmp(3, 2, 32));
    fuzz::WriteSeed("bmp-24-topdown.bmp", Bmp(5, -3, 24));
    fuzz::WriteSeed("bmp-8.bmp", Bmp(3, 3, 8));
    fuzz::WriteSeed("bmp-1.bmp", Bmp(9, 2, 1));
    for (const bool compressed : {false, true}) {
        CStream s;
        CBitmap32(3, 2, 0x00FF00, 0xFF0000, 0).WriteToStream(&s, compressed);
        fuzz::WriteSeed(compressed ? "bitmap32-540.bin" : "bitmap32-800.bin",
                        std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetPosition()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SeedFromCorpora();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that any read past it is seen.
    std::vector<uint8_t> bytes(data, data + size);
    int32_t w = 0, h = 0;
    if (LoadPngFromMemory(bytes.data(), size, &w, &h, size & 1)) {
        if (w <= 0 || h <= 0) __builtin_trap();
    }
    FreePngImage();
    ReadPngInfo(bytes.data(), size, &w, &h);
    MemoryManager::Free(DecodeJpeg(bytes.data(), size, &w, &h));
    MemoryManager::Free(DecodeGif(bytes.data(), size, &w, &h));
    TBitmap bitmap;
    bitmap.LoadFromMemory(bytes.data(), size);
    if (bitmap.Block()) {
        // Every row the bitmap reports lies inside its block.
        uint8_t* row = nullptr;
        int32_t rowSize = 0;
        bitmap.Lock(bitmap.GetHeight() - 1, &row, &rowSize);
        if (row + rowSize > bitmap.Block() + bitmap.BlockSize()) __builtin_trap();
    }
    // The stream forms: exactly the input's bytes, never read past them.
    if (size > 0) {
        auto* copy = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(size));
        memcpy(copy, data, size);
        CStream stream;
        stream.Wrap(copy, static_cast<int64_t>(size));
        const CBitmap32 b32(&stream);
        int32_t length = 0;
        if (b32.GetData(&length) && length != b32.GetWidth() * b32.GetHeight() * 4) __builtin_trap();
    }
    return 0;
}
