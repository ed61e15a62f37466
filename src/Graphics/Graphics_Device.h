// The graphics device: where frames begin and end, targets are cleared and
// read back, render and sampler states, matrices, lights and textures go, and
// whole vertex batches are drawn, shader programs are linked and fed, and
// frozen vertex buffers live and draw. Back-ends: OpenGL over the window's
// context (src/Graphics_API/CommonOpenGL, the runner's) and a recording
// device for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Bits of DeviceTexture::flags.
constexpr uint32_t kTexDepth = 0x1;        // with 0x8: a render target with depth and stencil
constexpr uint32_t kTexNoScale = 0x2;      // never halved for the texture scale
constexpr uint32_t kTexNotPow2 = 0x4;
constexpr uint32_t kTexDepth2 = 0x8;
constexpr uint32_t kTexWantMips = 0x10;    // mipmaps when the stage's mip switch is 2
constexpr uint32_t kTexHasMips = 0x20;
constexpr uint32_t kTexCanMip = 0x40;      // 32-bit source: mipmaps can be built
constexpr uint32_t kTexAnnounced = 0x80;   // the GL texture exists and was announced
constexpr uint32_t kTexKeep = 0x100;       // survives a selective flush

// Pixel formats of a device texture.
constexpr int32_t kTexFormatRGBA8 = 6;
constexpr int32_t kTexFormatRGBA4 = 11;

// The device side of a texture: its source (a blob of the package, or owned
// RGBA pixels made at run time), its size and format, and the back-end's
// objects (GL names, 0 when absent; the recording device numbers its
// textures in `name`). Records are made and destroyed only by the device.
struct DeviceTexture {
    int32_t width = 0, height = 0;
    uint32_t name = 0;
    int32_t format = kTexFormatRGBA8;
    uint32_t flags = 0;
    int32_t value = 0;        // given at creation, kept
    int32_t tableIndex = -1;  // the texture-table entry that owns it
    uint32_t frameBuffer = 0, depthBuffer = 0, stencilBuffer = 0;
    // GL parameters as last set; -1 unknown.
    int32_t magFilter = -1, minFilter = -1, mipFilter = -1, addressU = -1, addressV = -1, anisotropy = -1;
    float minLod = -1, maxLod = -1, lodBias = -1;
    bool setAll = true;
    int64_t samplerVersion = -1;
    // Run-time textures: width x height x 4 bytes, owned, cleared when made.
    uint8_t* pixels = nullptr;
    // Package textures: the encoded image, not owned.
    const uint8_t* blob = nullptr;
    size_t blobSize = 0;
    DeviceTexture* next = nullptr;  // the device's list of records
};

enum class DeviceMatrix : int32_t { View = 0, Projection = 1, World = 2, WorldView = 3, WorldViewProjection = 4 };

// Primitive types of a vertex batch, numbered as scripts number them.
enum class Primitive : int32_t { PointList = 1, LineList, LineStrip, TriangleList, TriangleStrip, TriangleFan };

// The fixed vertex layouts, named by their size in bytes. The colour is
// 0xAABBGGRR: red in the lowest byte. Any other format value is a vertex
// format id (kVertexFormatIdBit) or a stride drawn as the 36-byte layout.
struct VertexPC {  // 16: untextured
    float x, y, z;
    uint32_t colour;
};
struct VertexPCT {  // 24: textured; the texture coordinate comes first
    float u, v;
    uint32_t colour;
    float x, y, z;
};
struct VertexPNCT {  // 36: lit and textured
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(VertexPC) == 16 && offsetof(VertexPC, colour) == 12, "the layout is named by its size");
static_assert(sizeof(VertexPCT) == 24 && offsetof(VertexPCT, colour) == 8 && offsetof(VertexPCT, x) == 12,
              "the layout is named by its size");
static_assert(sizeof(VertexPNCT) == 36 && offsetof(VertexPNCT, colour) == 24 && offsetof(VertexPNCT, u) == 28,
              "the layout is named by its size");

// A frozen vertex buffer's vertices on the device: the format (a layout
// size or a vertex-format id), its stride, the vertex count, the usage bits
// and the back-end's buffer object (0 while there is none). Owned by the
// script's vertex buffer; made and emptied only by the device.
constexpr uint32_t kVertexBufferDynamic = 0x2;  // data changes every frame
struct DeviceVertexBuffer {
    int32_t format = 0;
    int32_t stride = 1;
    int32_t count = 0;
    uint32_t usage = 0;
    uint32_t name = 0;
    size_t uploadedBytes = 0;  // what the buffer object holds
};

// What linking a program gives back besides its id.
struct ProgramLinkResult {
    std::string error;          // the log of the failing step
    bool fragmentFailed = false;  // the vertex shader compiled, the fragment shader did not
};

// What a uniform-array upload met.
enum class UniformUpload : int32_t { Done, Ignored, TooLarge };

// Bits of a clear's flags.
constexpr uint32_t kClearColour = 0x1;
constexpr uint32_t kClearDepthStencil = 0x2;

// Bits of CreateDeviceTexture's flags.
constexpr uint32_t kCreateRenderTarget = 0x2;
constexpr uint32_t kCreateWithDepth = 0x4;

// The largest side of a texture or read-back that the device accepts; a size
// from a script must never size a block that ends the process.
constexpr int32_t kMaxDeviceSide = 16384;

class GraphicsDevice {
public:
    virtual ~GraphicsDevice() = default;
    // The OpenGL device needs the window's GL context current; flags are the
    // package's info flags (bit 3 interpolate pixels). False when the device
    // cannot start.
    virtual bool Init(int32_t width, int32_t height, uint32_t flags) = 0;
    virtual void DeviceShutdown() = 0;
    // The screen is the window's back buffer, so making one allocates
    // nothing: false when the device cannot show a screen of that size.
    virtual bool ScreenSizeSupported(int32_t width, int32_t height)
    {
        return width > 0 && height > 0 && width <= kMaxDeviceSide && height <= kMaxDeviceSide;
    }
    virtual void DeviceBeginFrame() = 0;
    // present: the window will show this frame (the swap is the window's).
    virtual void DeviceEndFrame(bool present) = 0;
    // In target pixels, y from the top.
    virtual void SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // colour is 0xAABBGGRR; depth is used only where the clear draws a quad.
    virtual void ClearDevice(uint32_t colour, int32_t stencil, uint32_t flags, float depth) = 0;
    // The window's clear to colour as a frame begins (all of it, whatever the
    // viewport). A device may hold it back until something draws to or reads
    // the window, so that a frame that covers every pixel of the window
    // opaquely can drop it (DropWindowClear, just before that cover is
    // drawn); true when a held clear was dropped.
    virtual void ClearWindowLater(uint32_t colour) { ClearDevice(colour, 0, kClearColour, 1.0f); }
    virtual bool DropWindowClear() { return false; }
    // Makes the copy of a target onto the whole of the bound one as a clear,
    // where that leaves the very pixels the draw would: the source holds one
    // clear's colour throughout and the quad (x0, y0)-(x1, y1) at depth z,
    // white and opaque, would cover every pixel and write its texels as they
    // are. False, with nothing done, when it cannot tell; the caller draws.
    virtual bool CopyOneColourTarget(const DeviceTexture* source, float x0, float y0, float x1, float y1, float z)
    {
        return false;
    }
    // One changed entry of the render-state block each.
    virtual void ApplyRenderState(int32_t state, int32_t value) = 0;
    virtual void ApplySamplerState(int32_t stage, int32_t state, int32_t value) = 0;
    // 4x4 row-major, for row vectors; View, Projection or World.
    virtual void SetMatrix(DeviceMatrix which, const float matrix[16]) = 0;
    // Any of the five; false for another value.
    virtual bool GetMatrix(DeviceMatrix which, float out[16]) { return false; }
    // From width x height RGBA bytes, top row first; null when it cannot.
    virtual DeviceTexture* CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) = 0;
    // A record over an encoded image of the package (PNG, "RAW " or PVR),
    // which must outlive it; the image is decoded at the first bind.
    virtual DeviceTexture* CreateTextureRecord(const uint8_t* blob, size_t size, int32_t format, bool scalable)
    {
        return nullptr;
    }
    // kCreateRenderTarget: a render target (kCreateWithDepth: with depth
    // and stencil); otherwise cleared pixels, made on the GL side at the
    // first bind. null when a side is negative or above kMaxDeviceSide.
    virtual DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t value, uint32_t flags,
                                               int32_t format)
    {
        return nullptr;
    }
    // Copies width x height RGBA rows into the texture's pixels (clipped to
    // them); false when it has none.
    virtual bool FillTexturePixels(DeviceTexture* texture, int32_t width, int32_t height, const uint8_t* rgba)
    {
        return false;
    }
    // Sends a rectangle of the pixel block to the GL texture.
    virtual bool UploadTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        return false;
    }
    // Deletes the GL objects; the source stays, so the next bind makes them again.
    virtual void ReleaseGLTexture(DeviceTexture* texture) {}
    virtual void PrefetchTexture(DeviceTexture* texture) {}
    virtual void FreeTextureRecord(DeviceTexture* texture) = 0;
    // null: the default white texture. Stages above 7 are ignored.
    virtual void SetTexture(int32_t stage, DeviceTexture* texture) = 0;
    // count vertices of stride bytes; format is the layout size in bytes or a
    // vertex-format id. The data is only read during the call.
    virtual void DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride) = 0;

    // Shader programs, named by the id CreateProgram gives (its index among
    // the device's programs). attributeNames bind the vertex formats'
    // elements by usage; -1 when a text is missing or does not compile or
    // link, with the log in result.
    virtual int32_t CreateProgram(const char* vertexText, const char* fragmentText, int32_t attributeCount,
                                  const char* const* attributeNames, ProgramLinkResult* result)
    {
        return -1;
    }
    // The program following draws use; -1 or an unknown id: the built-in
    // programs chosen by layout, fog, alpha test and lights.
    virtual void UseProgram(int32_t program) {}
    // Indices into a program's list of non-sampler uniforms, and its sampler
    // stages; -1 when absent.
    virtual int32_t GetUniformIndex(int32_t program, const char* name) { return -1; }
    virtual int32_t GetSamplerStage(int32_t program, const char* name) { return -1; }
    // Uniform uploads into a program by uniform index: nothing (false, or
    // Ignored) for an unknown program or an index outside its list. n values
    // of four are used, as many as the uniform has components.
    virtual bool SetUniformInts(int32_t program, int32_t u, int32_t n, const int32_t values[4]) { return false; }
    virtual bool SetUniformFloats(int32_t program, int32_t u, int32_t n, const float values[4]) { return false; }
    virtual bool SetUniformIntArray(int32_t program, int32_t u, int32_t count, const int32_t* values)
    {
        return false;
    }
    // TooLarge, uploading nothing, when count is above the uniform's room.
    virtual UniformUpload SetUniformFloatArray(int32_t program, int32_t u, int32_t count, const float* values)
    {
        return UniformUpload::Ignored;
    }
    // count 4x4 matrices (16 floats each), only into a 4-component uniform.
    virtual bool SetUniformMatrices(int32_t program, int32_t u, int32_t count, const float* values) { return false; }

    // Vertex buffers held by the device. Create records format and count and
    // makes an empty buffer object (false when the device keeps none); Upload
    // fills it; Draw draws count vertices of it from the first with the
    // program and texture stages as a batch draw would, the vertex batch
    // being flushed by the caller.
    virtual bool VertexBuffersSupported() const { return false; }
    virtual bool CreateVertexBufferObject(DeviceVertexBuffer* buffer, int32_t format, int32_t count, uint32_t usage)
    {
        return false;
    }
    virtual void UploadVertexBufferObject(DeviceVertexBuffer* buffer, const void* data, size_t bytes) {}
    virtual bool HasVertexBufferObject(const DeviceVertexBuffer* buffer) const { return false; }
    virtual void DeleteVertexBufferObject(DeviceVertexBuffer* buffer) {}
    virtual void DrawVertexBufferObject(Primitive primitive, int32_t count, DeviceVertexBuffer* buffer) {}

    // The render-target stack: entry 0 is the window. A push duplicates the
    // current entry (false at 99 pushed); SetRenderTarget puts a render
    // target at slot 0 (or an extra colour attachment at 1..3); a pop
    // returns to the entry below (false at the window).
    virtual bool PushRenderTarget() { return false; }
    virtual bool SetRenderTarget(int32_t slot, DeviceTexture* target) = 0;
    virtual bool PopRenderTarget() { return false; }
    // The size of the current target.
    virtual int32_t TargetWidth() const { return 0; }
    virtual int32_t TargetHeight() const { return 0; }

    // Read-backs: width x height RGBA bytes into out, top row first. False
    // when the device has no pixels to give or a side is 0 or less or above
    // kMaxDeviceSide.
    virtual bool ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) = 0;
    // The current target: the window, or the surface drawn to.
    virtual bool ReadTargetPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) { return false; }
    // A render target's pixels (rows as drawn, top first).
    virtual bool ReadSurfacePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height,
                                   uint8_t* out)
    {
        return false;
    }
    // A texture's pixels: from its source, or from GL when it has only that.
    virtual bool ReadTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height,
                                   uint8_t* out)
    {
        return false;
    }
    // width x height RGBA rows (rows of width) into the texture at x, y,
    // clipped to it.
    virtual void WritePixelsToTexture(const uint8_t* rgba, DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                                      int32_t height)
    {
    }
    // A rectangle of source drawn into the render target at dx, dy.
    virtual void CopyTextureToTarget(DeviceTexture* target, int32_t dx, int32_t dy, DeviceTexture* source, int32_t sx,
                                     int32_t sy, int32_t width, int32_t height)
    {
    }

    // The eight lights of the built-in lit programs; the index is taken mod 8.
    virtual void SetAmbientLight(uint32_t colour) {}
    virtual void DefineDirectionalLight(int32_t index, uint32_t colour, float dx, float dy, float dz) {}
    virtual void DefinePointLight(int32_t index, uint32_t colour, float x, float y, float z, float range) {}
    virtual void EnableLight(int32_t index, bool enabled) {}
};

// Defined by the OpenGL back-end (src/Graphics_API/CommonOpenGL).
GraphicsDevice* Graphics_OpenGLDevice();
// Test seam: the device behind the frame calls of Graphics_Services.h; null
// restores OpenGL. Switch only while no device is created.
void Graphics_SetDevice(GraphicsDevice* device);
GraphicsDevice* Graphics_CurrentDevice();

// What the device needs of the vertex batch, which sits above it: the flush
// before any change that queued vertices depend on, the reset at the end of
// a frame, and forgetting a texture that is freed while the batch holds it.
// The batch installs them; until then they do nothing.
struct DeviceBatchHooks {
    void (*flush)() = [] {};
    void (*reset)() = [] {};
    void (*forgetTexture)(DeviceTexture*) = [](DeviceTexture*) {};
};
void Device_SetBatchHooks(const DeviceBatchHooks& hooks);
const DeviceBatchHooks& Device_BatchHooks();
