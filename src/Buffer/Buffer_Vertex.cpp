// The vertex buffer table and records: creation and deletion, growth,
// submission through the batch (in whole primitives, in chunks the batch
// can take) or from the device, freezing, and the release of device
// buffers at graphics shutdown.
#include "Buffer/Buffer_Vertex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Graphics/VertexFormat.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* kSource = "Files/Buffer/Buffer_Vertex.h";
// Owns the records. A script's index is a position in this table, so entries are never shifted: a
// deleted one becomes null and its slot is used again.
std::vector<VertexBuffer*> s_buffers;

// Vertices per independent primitive. 0 marks the kinds whose vertices depend on earlier ones,
// which Submit can neither trim nor split.
int32_t GroupSize(int32_t primitive)
{
    switch (static_cast<Primitive>(primitive)) {
    case Primitive::PointList: return 1;
    case Primitive::LineList: return 2;
    case Primitive::TriangleList: return 3;
    default: return 0;  // strips and fans
    }
}

void FreeRecord(VertexBuffer* vb)
{
    if (!vb) return;
    MemoryManager::Free(vb->data);
    // The device object goes first, while the record that describes it still exists. A buffer
    // without one never touches the device here.
    if (vb->deviceBuffer) {
        Graphics_CurrentDevice()->DeleteVertexBufferObject(vb->deviceBuffer);
        delete vb->deviceBuffer;
    }
    delete vb;
}

} // namespace

VertexBuffer* GetVertexBuffer(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_buffers.size()) return nullptr;
    return s_buffers[static_cast<size_t>(index)];
}

int32_t VertexBuffer_Create(uint32_t capacity)
{
    auto* vb = new VertexBuffer;
    // Capped so that later 32-bit offsets hold, which means the buffer may be smaller than asked.
    vb->capacity = std::min(capacity, kVertexBufferMaxBytes);
    vb->data = static_cast<uint8_t*>(MemoryManager::Alloc(vb->capacity, kSource, __LINE__, true));
    auto slot = std::find(s_buffers.begin(), s_buffers.end(), nullptr);
    if (slot == s_buffers.end()) {
        const size_t old = s_buffers.size();
        // The table starts at 32 slots and doubles when full: 32, 64, 128. The resize invalidates
        // iterators, so slot is worked out again from the old size, which is the first new entry.
        s_buffers.resize(old ? old * 2 : 32, nullptr);
        slot = s_buffers.begin() + static_cast<ptrdiff_t>(old);
    }
    *slot = vb;
    return static_cast<int32_t>(slot - s_buffers.begin());
}

bool VertexBuffer_Delete(int32_t index)
{
    VertexBuffer* vb = GetVertexBuffer(index);
    if (!vb) return false;
    FreeRecord(vb);
    s_buffers[static_cast<size_t>(index)] = nullptr;
    return true;
}

void VertexBuffer_FreeAll()
{
    for (VertexBuffer*& vb : s_buffers) {
        FreeRecord(vb);
        vb = nullptr;
    }
    s_buffers.clear();
}

// Growing by half keeps repeated appends cheap. With a capacity of 32768 and a stride of 20, a
// request for 32780 bytes gives 32768 + 16384 + 20 = 49172. Pointers into the old data are stale
// after a true result.
bool VertexBuffer_Grow(VertexBuffer* vb, uint64_t bytes, uint32_t stride)
{
    if (bytes <= vb->capacity) return true;
    if (bytes > kVertexBufferMaxBytes) return false;
    uint64_t size = uint64_t{vb->capacity} + vb->capacity / 2 + stride;
    // The request wins when it exceeds the usual step, and the maximum wins over both; the test
    // above ensures that the capped size still covers the request.
    size = std::min<uint64_t>(std::max(size, bytes), kVertexBufferMaxBytes);
    auto* data = static_cast<uint8_t*>(MemoryManager::ReAlloc(vb->data, size, kSource, __LINE__));
    if (!data) return false;
    // Only the added tail is cleared, which keeps the rule that unwritten bytes are zero.
    memset(data + vb->capacity, 0, size - vb->capacity);
    vb->data = data;
    vb->capacity = static_cast<uint32_t>(size);
    return true;
}

uint32_t VertexBuffer_ContentBytes(const VertexBuffer* vb, int32_t* stride)
{
    const VertexFormat* f =
        vb->contentFormat == -1 ? nullptr : VertexFormat_Find(static_cast<uint32_t>(vb->contentFormat));
    *stride = f ? f->byteSize : 0;
    if (!f || f->byteSize <= 0 || !vb->data || vb->vertexCount <= 0) return 0;
    // A buffer begun again with another format counts vertices of that one:
    // never past the bytes it holds.
    const uint64_t bytes = uint64_t(vb->vertexCount) * uint64_t(f->byteSize);
    // Rounds the capacity down to whole vertices: 100 bytes at a stride of 24 hold 96 usable
    // bytes, or 4 vertices.
    const uint64_t whole = vb->capacity - vb->capacity % static_cast<uint32_t>(f->byteSize);
    return static_cast<uint32_t>(std::min(bytes, whole));
}

DeviceTexture* VertexBuffer_Texture(int64_t value)
{
    if (value == -1) return nullptr;
    const ResolvedTexture r = ResolveTextureValue(value);
    if (r.index >= 0) return GetTextureApiObject(r.index);
    if (r.entry) return GetTextureApiObject(r.entry->texture);
    return nullptr;
}

// A frozen buffer is drawn from its device object; any other is copied into the batch and drawn
// when that is flushed. A true result does not mean that something was drawn: empty contents also
// give true.
bool VertexBuffer_Submit(VertexBuffer* vb, int32_t primitive, DeviceTexture* texture)
{
    GraphicsDevice* device = Graphics_CurrentDevice();
    if (vb->frozen) {
        // This draw bypasses the batch, so vertices queued earlier must reach the device first or
        // the drawing order would change.
        FlushBatch();
        if (vb->vertexCount <= 0) return true;
        if (!vb->deviceBuffer || !device->HasVertexBufferObject(vb->deviceBuffer)) {
            // Its vertices went with the lost buffer object: an empty one is
            // made again, which draws nothing.
            if (!vb->deviceBuffer) vb->deviceBuffer = new DeviceVertexBuffer;
            device->CreateVertexBufferObject(vb->deviceBuffer, vb->contentFormat, vb->vertexCount, 0);
        }
        int32_t count = vb->vertexCount;
        const int32_t group = GroupSize(primitive);
        // Drops an incomplete last primitive: 7 vertices of a triangle list draw as 6. Points,
        // strips and fans keep their count.
        if (group > 1) count -= count % group;
        if (count <= 0) return true;
        device->SetTexture(g_BaseTextureStage, texture);
        device->DrawVertexBufferObject(static_cast<Primitive>(primitive), count, vb->deviceBuffer);
        return true;
    }
    int32_t stride = 0;
    const uint32_t bytes = VertexBuffer_ContentBytes(vb, &stride);
    if (stride <= 0) return false;
    int32_t count = static_cast<int32_t>(bytes / static_cast<uint32_t>(stride));
    // Only whole primitives: a list's incomplete last one would otherwise
    // join the next request of the same batch and shift its vertices.
    const int32_t group = GroupSize(primitive);
    if (group > 1) count -= count % group;
    if (count <= 0) return true;
    const uint8_t* from = vb->data;
    // Contents within both batch limits go in one request, the only way strips and fans are drawn
    // from unfrozen data.
    if (count < kMaxBatchVertices && int64_t{count} * stride < kMaxBatchBytes) {
        void* room = AllocVerts(primitive, texture, vb->contentFormat, count);
        memcpy(room, from, static_cast<size_t>(count) * static_cast<size_t>(stride));
        return true;
    }
    // Larger lists go in chunks of whole primitives; larger strips and fans
    // are not drawn.
    if (group == 0) return true;
    // The tighter of the vertex and byte limits sets the chunk, rounded down to whole primitives:
    // a limit of 1000 vertices would give triangles 999 at a time. The group is at least 1 here,
    // because 0 returned above.
    int32_t chunk = std::min(kMaxBatchVertices, kMaxBatchBytes / stride);
    chunk -= chunk % group;
    if (chunk <= 0) return true;
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(chunk, count - done);
        void* room = AllocVerts(primitive, texture, vb->contentFormat, n);
        memcpy(room, from + static_cast<size_t>(done) * static_cast<size_t>(stride),
               static_cast<size_t>(n) * static_cast<size_t>(stride));
        done += n;
    }
    return true;
}

// The data is released only after the upload, so a device that refuses the buffer leaves the
// contents drawable through the batch. Once frozen, data is null and ContentBytes reports 0.
void VertexBuffer_Freeze(VertexBuffer* vb)
{
    GraphicsDevice* device = Graphics_CurrentDevice();
    if (!vb->deviceBuffer) vb->deviceBuffer = new DeviceVertexBuffer;
    if (!device->CreateVertexBufferObject(vb->deviceBuffer, vb->contentFormat, vb->vertexCount, 0)) {
        device->DeleteVertexBufferObject(vb->deviceBuffer);
        delete vb->deviceBuffer;
        vb->deviceBuffer = nullptr;
        vb->frozen = false;
        return;
    }
    // Uploads only the bytes written, never more than data holds.
    device->UploadVertexBufferObject(vb->deviceBuffer, vb->data, std::min(vb->writeOffset, vb->capacity));
    vb->frozen = true;
    MemoryManager::Free(vb->data);
    vb->data = nullptr;
}

// Clears the pointers but leaves frozen set, so a later Submit takes the frozen path and makes an
// empty device object.
void VertexBuffer_ReleaseDeviceBuffers()
{
    for (VertexBuffer* vb : s_buffers) {
        if (!vb || !vb->deviceBuffer) continue;
        Graphics_CurrentDevice()->DeleteVertexBufferObject(vb->deviceBuffer);
        delete vb->deviceBuffer;
        vb->deviceBuffer = nullptr;
    }
}

void VertexBuffer_Install() { Graphics_SetDeviceObjectsReleaseHook(VertexBuffer_ReleaseDeviceBuffers); }
