// The graphics device: where frames begin and end, targets are cleared and
// read back and, as the drawing layer arrives, render and sampler states,
// matrices, textures and vertex batches go. Back-ends: OpenGL over the
// window's context (the runner's) and a recording device for tests.
#pragma once
#include <cstdint>

// The device side of a texture: its size and the back-end's own name for it
// (the GL texture; the recording device's count of textures made).
struct DeviceTexture {
    int32_t width = 0, height = 0;
    uint32_t name = 0;
};

enum class DeviceMatrix : int32_t { View = 0, Projection = 1, World = 2 };

// Primitive types of a vertex batch.
enum class Primitive : int32_t { PointList = 1, LineList, LineStrip, TriangleList, TriangleStrip, TriangleFan };

// The 24-byte layout of textured 2D drawing.
struct VertexPCT {
    float x, y, z;
    uint32_t colour;  // 0xAABBGGRR: red in the lowest byte
    float u, v;
};
static_assert(sizeof(VertexPCT) == 24, "the layout is named by its size");

// Bits of a clear's flags.
constexpr uint32_t kClearColour = 0x1;
constexpr uint32_t kClearDepthStencil = 0x2;

class GraphicsDevice {
public:
    virtual ~GraphicsDevice() = default;
    // The OpenGL device needs the window's GL context current; false when
    // the device cannot start.
    virtual bool Init(int32_t width, int32_t height, uint32_t flags) = 0;
    virtual void DeviceShutdown() = 0;
    virtual void DeviceBeginFrame() = 0;
    // present: the window will show this frame (the swap is the window's).
    virtual void DeviceEndFrame(bool present) = 0;
    // In target pixels, y from the top.
    virtual void SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // colour is 0xAABBGGRR; depth is used only where the clear draws a quad.
    virtual void ClearDevice(uint32_t colour, int32_t stencil, uint32_t flags, float depth) = 0;
    // One changed entry of the render-state block each.
    virtual void ApplyRenderState(int32_t state, int32_t value) = 0;
    virtual void ApplySamplerState(int32_t stage, int32_t state, int32_t value) = 0;
    // 4x4 row-major, for row vectors.
    virtual void SetMatrix(DeviceMatrix which, const float matrix[16]) = 0;
    // From width x height RGBA bytes, top row first; null when it cannot.
    virtual DeviceTexture* CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) = 0;
    virtual void FreeTextureRecord(DeviceTexture* texture) = 0;
    // null: no texture.
    virtual void SetTexture(int32_t stage, DeviceTexture* texture) = 0;
    // count vertices of stride bytes; format is the layout size in bytes or a
    // vertex-format id. The data is only read during the call.
    virtual void DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride) = 0;
    // null: the window.
    virtual void SetRenderTarget(DeviceTexture* target) = 0;
    // width x height RGBA bytes into out, top row first; false when the
    // device has no pixels to give or a side is 0 or less or above 16384.
    virtual bool ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) = 0;
};

GraphicsDevice* Graphics_OpenGLDevice();
// Test seam: the device behind the frame calls of Graphics_Services.h; null
// restores OpenGL. Switch only while no device is created.
void Graphics_SetDevice(GraphicsDevice* device);
GraphicsDevice* Graphics_CurrentDevice();
