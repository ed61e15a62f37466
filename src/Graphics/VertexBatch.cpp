// The vertex batch over the graphics device: batch keys and the flush rule,
// the growing store, lazy triangle-strip joins and the submission through
// GraphicsDevice::DrawBatch, followed by render states and the program
// request.
#include "Graphics/VertexBatch.h"

#include <cstring>

#include "Code/Code_Profile.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

int32_t g_BaseTextureStage = 0;
bool g_ProgramChangePending = false;

namespace {
// The largest strip join; a request that continues a batch never grows it.
constexpr int32_t kJoinMargin = 3;

int32_t NoVertexFormat(int32_t) { return -1; }

VertexFormatSizeHook s_formatSize = NoVertexFormat;
int32_t s_requestedProgram = -1;
int32_t s_activeProgram = -1;

int32_t s_primType = -1;
DeviceTexture* s_texture = nullptr;
int32_t s_format = 0;
int32_t s_stride = 1;
bool s_formatKnown = true;
uint8_t* s_store = nullptr;
int64_t s_storeBytes = 0;
int32_t s_storeVerts = 0;
int32_t s_used = 0;
int32_t s_joinAt = 0;
int32_t s_batchCount = 0;
int32_t s_textureChanges = 0;
DeviceTexture* s_lastFlushedTexture = nullptr;

void RecountStore() { s_storeVerts = static_cast<int32_t>(s_storeBytes / s_stride); }

void CopyVertex(int32_t to, int32_t from)
{
    memcpy(s_store + static_cast<int64_t>(to) * s_stride, s_store + static_cast<int64_t>(from) * s_stride, s_stride);
}

// The previous strip's vertices are written by now: repeat its last vertex
// and the new strip's first so that each strip keeps its winding.
void ResolveStripJoin()
{
    const int32_t j = s_joinAt;
    CopyVertex(j, j - 1);
    if (j % 2 == 0) {
        CopyVertex(j + 1, j + 2);
    } else {
        CopyVertex(j + 1, j + 3);
        CopyVertex(j + 2, j + 3);
    }
    s_joinAt = 0;
}

Primitive DevicePrimitive(int32_t type)
{
    return type >= 1 && type <= 6 ? static_cast<Primitive>(type) : Primitive::TriangleList;
}
} // namespace

void Batch_SetVertexFormatSizeHook(VertexFormatSizeHook hook) { s_formatSize = hook ? hook : NoVertexFormat; }

void SetPendingProgram(int32_t program)
{
    if (program == s_requestedProgram) return;
    g_ProgramChangePending = program != s_activeProgram;
    s_requestedProgram = program;
}

int32_t RequestedProgram() { return s_requestedProgram; }
int32_t ActiveProgram() { return s_activeProgram; }

void* AllocVerts(int32_t type, DeviceTexture* texture, int32_t format, int32_t count)
{
    int64_t hint;
    if (type != s_primType || texture != s_texture || format != s_format || type == int32_t(Primitive::LineStrip) ||
        type == int32_t(Primitive::TriangleFan) || s_used + count > s_storeVerts - kJoinMargin ||
        RenderStatesDirty(g_RenderStates) || g_ProgramChangePending) {
        const int32_t prev = s_used;
        FlushBatch();
        s_primType = type;
        s_texture = texture;
        s_format = format;
        s_formatKnown = true;
        if (static_cast<uint32_t>(format) & kVertexFormatIdBit) {
            const int32_t size = s_formatSize(format);
            if (size > 0) {
                s_stride = size;
            } else {
                g_LogConsole.Output("Invalid vertex format: 0x%x\n", static_cast<unsigned>(format));
                s_stride = 1;
                s_formatKnown = false;
            }
        } else {
            s_stride = format > 0 ? format : 1;
        }
        RecountStore();
        // Grow a store that could not let the previous batch go on so that a
        // batch as long as it can: compared, like the continuation test above,
        // with the join margin kept free. Measured against the store's bare
        // size, a run of 4-vertex strips or 6-vertex lists stopped growing at
        // 10 or 42 vertices and flushed every few requests.
        hint = prev + count > s_storeVerts - kJoinMargin ? prev + kJoinMargin : 0;
        if (hint + count > kMaxBatchVertices) hint = 0;
    } else {
        hint = s_used;
    }
    if (type == int32_t(Primitive::TriangleStrip) && s_joinAt > 0) ResolveStripJoin();
    if (type == int32_t(Primitive::TriangleStrip) && s_used > 0) {
        s_joinAt = s_used;
        const int32_t join = s_used % 2 ? 3 : 2;
        s_used += join;
        hint += join;
    }
    const int64_t needed = (hint + count) * static_cast<int64_t>(s_stride);
    if (needed > s_storeBytes) {
        int64_t size = 1;
        while (size < needed) size <<= 1;
        s_store = static_cast<uint8_t*>(BR_REALLOC(s_store, static_cast<uint64_t>(size)));
        s_storeBytes = size;
        RecountStore();
    }
    void* room = s_store + static_cast<int64_t>(s_used) * s_stride;
    s_used += count;
    return room;
}

void ReleaseUnusedVerts(int32_t count) { s_used -= count; }

void FlushBatch()
{
    ProfileScope section(ProfileSection::GraphicsFlush);
    // Without a device there is nothing to draw on: the batch is dropped and
    // the states wait for the device's start-up, which applies them all.
    if (!Graphics_DeviceReady()) {
        if (s_primType >= 0) ++s_batchCount;
        ResetBatch();
        return;
    }
    if (s_primType >= 0) {
        if (s_primType == int32_t(Primitive::TriangleStrip) && s_joinAt > 0) ResolveStripJoin();
        GraphicsDevice* device = Graphics_CurrentDevice();
        if (s_texture != s_lastFlushedTexture) {
            s_lastFlushedTexture = s_texture;
            ++s_textureChanges;
        }
        device->SetTexture(g_BaseTextureStage, s_texture);
        // A batch of an unknown vertex format is given up, not drawn.
        if (s_used > 0 && s_formatKnown) {
            device->DrawBatch(DevicePrimitive(s_primType), s_used, s_store, s_format, s_stride);
        }
        s_primType = -1;
        s_used = 0;
        s_joinAt = 0;
        ++s_batchCount;
    }
    FlushRenderState(g_RenderStates);
    if (g_ProgramChangePending) {
        s_activeProgram = s_requestedProgram;
        g_ProgramChangePending = false;
        Graphics_CurrentDevice()->UseProgram(s_activeProgram);
    }
}

void ResetBatch()
{
    s_primType = -1;
    s_used = 0;
    s_joinAt = 0;
}

void Batch_ForgetTexture(DeviceTexture* texture)
{
    if (s_lastFlushedTexture == texture) s_lastFlushedTexture = nullptr;
    if (s_texture != texture) return;
    if (s_primType >= 0) FlushBatch();
    s_texture = nullptr;
}

void Batch_Install()
{
    Device_SetBatchHooks({FlushBatch, ResetBatch, Batch_ForgetTexture});
    Batch_SetVertexFormatSizeHook([](int32_t id) {
        const VertexFormat* format = VertexFormat_Find(static_cast<uint32_t>(id));
        return format ? format->byteSize : -1;
    });
}

int32_t BatchCount() { return s_batchCount; }
void ResetBatchCount()
{
    s_batchCount = 0;
    s_textureChanges = 0;
}
int32_t TextureChangeCount() { return s_textureChanges; }
int64_t BatchStoreBytes() { return s_storeBytes; }
int32_t BatchUsedVertices() { return s_used; }
