// The graphics replies: the render states as last set, the valid textures
// and surfaces, and the pixels of a texture or surface (capped in size).
#include "Debug/Debug_Replies.h"

#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"

namespace dbglink {

// The 35 render-state words as scripts and the runner last set them. The two
// further graphics-state words and the flag the debugger reads after them
// name nothing this runner keeps: they are sent as 0.
void WriteRenderStates(DebugWriter& out, bool include)
{
    if (!include) {
        out.U32(0);
        return;
    }
    out.U32(38);
    for (int32_t i = 1; i <= 35; ++i) out.U32(g_RenderStates.current[i]);
    out.U32(0);
    out.U32(0);
    out.U32(0);
}

// The valid texture-table entries, then each surface's id and texture.
void WriteResourceLists(DebugWriter& out, bool include)
{
    if (!include) {
        out.U32(0);
        out.U32(0);
        return;
    }
    const size_t counts = out.Pos();
    out.U32(0);
    out.U32(0);
    uint32_t textures = 0;
    for (int32_t i = 0; i < TextureCount(); ++i) {
        if (!GetTextureRecordIfValid(i)) continue;
        out.S32(i);
        ++textures;
    }
    struct Walk {
        DebugWriter* out;
        uint32_t n;
    } walk{&out, 0};
    Surface_ForEach(
        [](const Surface& s, void* data) {
            Walk* w = static_cast<Walk*>(data);
            w->out->S32(s.id);
            w->out->S32(s.texture);
            ++w->n;
        },
        &walk);
    out.Patch32(counts, textures);
    out.Patch32(counts + 4, walk.n);
}

namespace {

// Replies for pixels are capped: a whole texture of the largest size would
// be a gigabyte.
constexpr int64_t kMaxPixelBytes = int64_t(64) << 20;

// One entry of the texture-pixel command: false when nothing can be read.
bool WriteTexturePixels(DebugWriter& out, int32_t id, bool isTexture)
{
    if (!Graphics_DeviceReady()) return false;
    int32_t texture = id, surface = -1, width = 0, height = 0;
    if (isTexture) {
        TexturePage* page = GetTextureRecordIfValid(id);
        if (!page || !page->device) return false;
        width = page->device->width;
        height = page->device->height;
    } else {
        Surface* s = GetSurface(id);
        if (!s || s->texture < 0) return false;
        texture = s->texture;
        surface = id;
        width = s->width;
        height = s->height;
    }
    const int64_t bytes = int64_t(width) * height * 4;
    if (width <= 0 || height <= 0 || bytes > kMaxPixelBytes) return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    FlushBatch();
    bool read;
    if (isTexture) {
        TexturePage* page = GetTextureRecordIfValid(id);
        read = page && page->device &&
               Graphics_CurrentDevice()->ReadTexturePixels(page->device, 0, 0, width, height, pixels.data());
    } else {
        read = ReadSurfaceRect(id, 0, 0, width, height, pixels.data());
    }
    if (!read) return false;
    out.S32(texture);
    out.S32(surface);
    out.U32(uint32_t(width));
    out.U32(uint32_t(height));
    out.U32(uint32_t(bytes));
    out.Raw(pixels.data(), pixels.size());
    return true;
}

} // namespace

void ReplyTexturePixels(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count(8, true);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = in.S32();
        const bool isTexture = in.U32() != 0;
        if (!WriteTexturePixels(out, id, isTexture)) out.S32(-1);
    }
}

} // namespace dbglink
