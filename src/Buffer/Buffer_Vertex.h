// User vertex buffers: the table scripts address by index, the records
// filled vertex by vertex against a vertex format, their submission through
// the vertex batch or, once frozen, from a device vertex buffer, and the
// accessor the buffer built-ins read them through.
#pragma once
#include <cstdint>

struct DeviceVertexBuffer;
struct DeviceTexture;
struct VertexFormat;

struct VertexBuffer {
    uint8_t* data = nullptr;        // zero-filled; none once frozen
    uint32_t capacity = 0;          // bytes of data; kept after freezing
    uint32_t writeOffset = 0;       // bytes written
    uint32_t elementIndex = 0;      // release-mode writers only
    int32_t elementCount = 0;       // of the format being written
    uint32_t writtenMask = 0;       // validating writers: elements of the current vertex
    int32_t vertexCount = 0;        // complete vertices
    bool frozen = false;
    int32_t buildFormat = -1;       // being written; -1 outside vertex_begin .. vertex_end
    int32_t contentFormat = -1;     // of the finished contents
    VertexFormat* buildFormatRecord = nullptr;
    DeviceVertexBuffer* deviceBuffer = nullptr;
};

// Capacity of vertex_create_buffer, and the least of the sized creations.
constexpr uint32_t kVertexBufferDefaultBytes = 32768;
constexpr uint32_t kVertexBufferMinBytes = 256;
// The largest vertex buffer: its offsets stay 32-bit and its growth cannot wrap.
constexpr uint32_t kVertexBufferMaxBytes = 0x7FFFFC00u;

// None for an index out of range or an empty slot.
VertexBuffer* GetVertexBuffer(int32_t index);
// A new buffer of capacity bytes (zeroed); its index.
int32_t VertexBuffer_Create(uint32_t capacity);
// False when there is no buffer at the index.
bool VertexBuffer_Delete(int32_t index);
void VertexBuffer_FreeAll();
// Grows data to hold at least bytes (half the capacity plus the stride at a
// time); false, nothing changed, past kVertexBufferMaxBytes.
bool VertexBuffer_Grow(VertexBuffer* vb, uint64_t bytes, uint32_t stride);
// Draws count vertices of the finished contents as the primitive with the
// texture (a script texture value); the caller checked what it reports.
// False when contentFormat names no format.
bool VertexBuffer_Submit(VertexBuffer* vb, int32_t primitive, DeviceTexture* texture);
// Moves the contents to a device vertex buffer; stays unfrozen (and keeps
// its data) when the device keeps none.
void VertexBuffer_Freeze(VertexBuffer* vb);
// The device texture a script value names: a texture index, -1 for none,
// or a texture-page entry's handle.
DeviceTexture* VertexBuffer_Texture(int64_t value);
// Every buffer's device buffer released (graphics shutdown); frozen stays.
void VertexBuffer_ReleaseDeviceBuffers();
// The bytes of the contents that data holds: vertexCount x the content
// format's stride, never more than the capacity; 0 without data or format.
uint32_t VertexBuffer_ContentBytes(const VertexBuffer* vb, int32_t* stride);

// Registration installs the validating writers; release mode the faster
// ones that append at writeOffset without lookups.
void SelectVertexWriters(bool validate);
// Graphics shutdown releases the device buffers.
void VertexBuffer_Install();

// The buffer built-ins that copy vertex data into buffers (Vertex_Builtins.cpp).
struct RValue;
class BRObjectBase;
void F_BufferCreateFromVertexBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc,
                                    RValue* args);
void F_BufferCreateFromVertexBufferExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc,
                                       RValue* args);
void F_BufferCopyFromVertexBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
