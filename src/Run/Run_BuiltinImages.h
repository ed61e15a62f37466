// The images that belong to the runner rather than to a game (particle shapes,
// the debug overlay's glyph sheet): one read-only block in the program, made by
// tools/images/make_builtin_images.py, turned into textures on request.
#pragma once
#include <cstdint>

struct BuiltinImageInfo {
    int32_t width = 0;
    int32_t height = 0;
};

// Texture creation from raw or PNG bytes (the graphics layer installs it);
// data null and size 0 ask for no image. Returns the texture record or null.
using CreateTextureRecordFn = void* (*)(const uint8_t* data, int32_t size, BuiltinImageInfo* info, int32_t flag0,
                                        int32_t flag1);
void SetCreateTextureRecord(CreateTextureRecordFn create);

// The block compiled into the program.
const uint8_t* BuiltinImages_Block();
int32_t BuiltinImages_BlockSize();

// Remembers the block (checked against its size); false when it is malformed,
// and then no image is given.
bool BuiltinImages_Init(const uint8_t* block, int32_t blockSize);
int32_t BuiltinImages_Count();
// Image n's bytes; false for n outside the table.
bool BuiltinImages_Get(int32_t n, const uint8_t** data, int32_t* size);
// A texture record for image n, or what creation gives for no data.
void* BuiltinImages_Load(int32_t n);
