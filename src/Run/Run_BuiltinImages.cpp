// The images that belong to the runner, not to a game: one read-only block
// assembled into the program, turned into textures on request.
#include "Run/Run_BuiltinImages.h"

#include <cstring>

#ifndef RUNNER_BUILTIN_IMAGES
#error "RUNNER_BUILTIN_IMAGES names the image block file"
#endif

// The block as read-only data with its end marker.
asm(".pushsection .rodata\n"
    ".global runner_builtin_images_start\n"
    ".global runner_builtin_images_end\n"
    ".balign 16\n"
    "runner_builtin_images_start:\n"
    ".incbin \"" RUNNER_BUILTIN_IMAGES "\"\n"
    "runner_builtin_images_end:\n"
    ".popsection\n");
// Declared as an array, so the name itself is the address; a pointer would read the first image
// bytes as one.
extern "C" const uint8_t runner_builtin_images_start[];
extern "C" const uint8_t runner_builtin_images_end[];

namespace {
// Until this is set, loading returns null.
CreateTextureRecordFn s_create = nullptr;
const uint8_t* s_block = nullptr;
int32_t s_count = 0;

// Builds the number from the low byte up, so alignment and host byte order do not matter: 10 01 00
// 00 in hex gives 272.
int32_t ReadI32(const uint8_t* p)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}
} // namespace

void SetCreateTextureRecord(CreateTextureRecordFn create) { s_create = create; }

const uint8_t* BuiltinImages_Block() { return runner_builtin_images_start; }
int32_t BuiltinImages_BlockSize()
{
    return static_cast<int32_t>(runner_builtin_images_end - runner_builtin_images_start);
}

bool BuiltinImages_Init(const uint8_t* block, int32_t blockSize)
{
    // Cleared first, so a refused block leaves no images.
    s_block = nullptr;
    s_count = 0;
    if (!block || blockSize < 4) return false;
    const int32_t count = ReadI32(block);
    // Four bytes of count, then eight per entry: 28 bytes allow at most 3. Dividing avoids an
    // overflowing product.
    if (count < 0 || count > (blockSize - 4) / 8) return false;
    for (int32_t n = 0; n < count; ++n) {
        const int64_t size = ReadI32(block + 4 + 8 * n);
        const int64_t offset = ReadI32(block + 8 + 8 * n);
        // Offsets count from the block's start; the sum is 64-bit so it cannot wrap.
        if (size < 0 || offset < 0 || offset + size > blockSize) return false;
    }
    // The block is kept by pointer, so it must outlive its use.
    s_block = block;
    s_count = count;
    return true;
}

int32_t BuiltinImages_Count() { return s_count; }

bool BuiltinImages_Get(int32_t n, const uint8_t** data, int32_t* size)
{
    // The ranges were checked at init, so only n needs testing.
    if (!s_block || n < 0 || n >= s_count) return false;
    *size = ReadI32(s_block + 4 + 8 * n);
    *data = s_block + ReadI32(s_block + 8 + 8 * n);
    return true;
}

void* BuiltinImages_Load(int32_t n)
{
    const uint8_t* data = nullptr;
    int32_t size = 0;
    // A bad index still reaches the creator, with null data and size 0.
    if (!BuiltinImages_Get(n, &data, &size)) {
        data = nullptr;
        size = 0;
    }
    BuiltinImageInfo info;
    return s_create ? s_create(data, size, &info, 0, 1) : nullptr;
}
