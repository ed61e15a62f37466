// The one vertex batch: drawers reserve vertices of one primitive type,
// texture and layout and write them in place; requests that agree are drawn
// with one device call, and anything that changes what a draw depends on
// flushes the batch first. Main thread only.
#pragma once
#include <cstdint>

#include "Graphics/Graphics_Device.h"
#include "Graphics/VertexFormat.h"

// Vertex layouts are named by their size; a value with kVertexFormatIdBit
// set is the id of a user vertex format.
constexpr int32_t kMaxBatchVertices = 16384;
constexpr int32_t kMaxBatchBytes = 0x90000;

// The fixed layouts are VertexPC (16 bytes) and VertexPCT (24) of the device header.
// Room for count vertices, valid until the next AllocVerts or FlushBatch.
// The caller fills them all or gives the tail back with ReleaseUnusedVerts.
void* AllocVerts(int32_t primitive, DeviceTexture* texture, int32_t format, int32_t count);
void ReleaseUnusedVerts(int32_t count);
// Draws what is collected, then applies dirty render states and a pending
// shader; safe on an empty batch.
void FlushBatch();
// Empties the batch without drawing (the frame end, after its flush).
void ResetBatch();
inline int32_t GetMaxBatchVertices() { return kMaxBatchVertices; }
inline int32_t GetMaxBatchBytes() { return kMaxBatchBytes; }

// Flushes of a started batch since the counter was last reset (profiler).
int32_t BatchCount();
// Flushes that drew with another texture than the flush before (reset with
// the batch count).
int32_t TextureChangeCount();
void ResetBatchCount();
// Store size in bytes and vertices reserved so far (tests, diagnostics).
int64_t BatchStoreBytes();
int32_t BatchUsedVertices();

// The texture stage the batch texture is bound to.
extern int32_t g_BaseTextureStage;

// The byte size of a user vertex format (-1 when there is none); the
// vertex formats install it, and until then it answers -1.
using VertexFormatSizeHook = int32_t (*)(int32_t id);
void Batch_SetVertexFormatSizeHook(VertexFormatSizeHook hook);

// Program switching. A request (a device program id, or -1 for the built-in
// programs) takes effect at the end of the next flush, so that vertices
// queued before it are drawn with the program they were queued under.
void SetPendingProgram(int32_t program);
int32_t RequestedProgram();
int32_t ActiveProgram();
extern bool g_ProgramChangePending;

// A texture is being freed: vertices queued with it are drawn first, and the
// batch keeps no pointer to it.
void Batch_ForgetTexture(DeviceTexture* texture);
// Start-up: the device reaches the batch, and the batch the vertex formats.
void Batch_Install();
