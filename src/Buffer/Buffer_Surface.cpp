// buffer_get_surface and buffer_set_surface over the surface module's
// read-back and the device's pixel writes.
#include "Buffer/Buffer_Surface.h"

#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"

// Reads the whole surface into a temporary array, then appends it with one WriteRaw per row, so
// the first refused row ends the copy and the earlier rows stay.
void BufferGetSurface(Buffers::IBuffer* buffer, int32_t surface)
{
    if (!buffer || !SurfaceExists(surface)) return;
    const int32_t w = GetSurfaceWidth(surface), h = GetSurfaceHeight(surface);
    // ReadSurfaceRect refuses sizes the device would; nothing is allocated before.
    if (w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide) return;
    // Widening before the multiplication keeps the byte count from being computed in 32 bits.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    if (!ReadSurfaceRect(surface, 0, 0, w, h, pixels.data())) return;
    const int32_t row = w * 4;
    for (int32_t y = 0; y < h; ++y) {
        if (buffer->WriteRaw(Buffers::kU8, pixels.data() + static_cast<size_t>(y) * row, row) != Buffers::kBufferOk)
            break;
    }
}

// Works from an absolute offset and neither reads nor moves the buffer's seek position, unlike
// BufferGetSurface.
void BufferSetSurface(Buffers::IBuffer* buffer, int32_t surface, int32_t offset)
{
    if (!buffer || !SurfaceExists(surface) || offset < 0) return;
    const int32_t w = GetSurfaceWidth(surface), h = GetSurfaceHeight(surface);
    if (w <= 0 || h <= 0) return;
    const int64_t bytes = int64_t{w} * h * 4;
    // The device reads w * h * 4 bytes straight from memory, so they must all lie inside the
    // buffer: a 100 x 50 surface at offset 16 needs m_Size of at least 20016. The sum is 64-bit so
    // that a large offset cannot wrap past the test.
    if (int64_t{buffer->m_Size} < bytes + offset || !buffer->m_pData) return;
    DeviceTexture* texture = GetTextureApiObject(GetSurfaceTexture(surface));
    if (!texture || !Graphics_DeviceReady()) return;
    Graphics_CurrentDevice()->WritePixelsToTexture(buffer->m_pData + offset, texture, 0, 0, w, h);
}

namespace {
// The buffer and surface of a call, or false after raising the message.
bool BufferAndSurface(RValue* args, int32_t argc, Buffers::IBuffer** buffer, int32_t* surface, int32_t* offset)
{
    // The outputs are complete only when this returns true; after a failure the caller's surface
    // and offset may still be unset, so callers return at once.
    const int32_t index = BRGetInt32(args, argc, 0);
    *buffer = GetBuffer(index);
    if (!*buffer) {
        RaiseError("Illegal Buffer Index %d", index);
        return false;
    }
    *surface = BRGetInt32(args, argc, 1);
    if (!SurfaceExists(*surface)) {
        RaiseError("surface does not exist %d", *surface);
        return false;
    }
    *offset = BRGetInt32(args, argc, 2);
    return true;
}
} // namespace

void F_BufferGetSurface(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    Buffers::IBuffer* buffer;
    int32_t surface, offset;
    if (!BufferAndSurface(args, argc, &buffer, &surface, &offset)) return;
    // BufferGetSurface writes at the current position, so the script's offset has to be applied
    // first.
    buffer->Seek(Buffers::kSeekStart, offset);
    BufferGetSurface(buffer, surface);
}

void F_BufferSetSurface(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    Buffers::IBuffer* buffer;
    int32_t surface, offset;
    if (!BufferAndSurface(args, argc, &buffer, &surface, &offset)) return;
    BufferSetSurface(buffer, surface, offset);
}
