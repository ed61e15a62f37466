// Surface pixels in and out of buffers: RGBA rows, top row first.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;
namespace Buffers {
class IBuffer;
}

// Appends the surface's rows at the buffer's position; a buffer that cannot
// grow takes the rows that fit. Nothing for a missing surface.
void BufferGetSurface(Buffers::IBuffer* buffer, int32_t surface);
// Writes width x height x 4 bytes from offset into the surface; nothing when
// the buffer does not hold them.
void BufferSetSurface(Buffers::IBuffer* buffer, int32_t surface, int32_t offset);

void F_BufferGetSurface(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_BufferSetSurface(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
