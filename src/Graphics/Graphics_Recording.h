// The recording graphics device for tests: needs no window or GL context,
// draws nothing, and keeps every call it receives in order with its
// arguments (vertices copied), plus the state those calls leave behind.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Graphics/Graphics_Device.h"

struct RecordedCall {
    enum class Kind {
        Init, DeviceShutdown, DeviceBeginFrame, DeviceEndFrame, SetDeviceViewport, ClearDevice, ApplyRenderState,
        ApplySamplerState, SetMatrix, CreateTextureFromRGBA, FreeTextureRecord, SetTexture, DrawBatch,
        SetRenderTarget, ReadScreenPixels, CreateDeviceTexture, PushRenderTarget, PopRenderTarget,
        CreateTextureRecord,
        SetAmbientLight, DefineDirectionalLight, DefinePointLight, EnableLight,
        CreateProgram, UseProgram, SetUniformInts, SetUniformFloats, SetUniformIntArray, SetUniformFloatArray,
        SetUniformMatrices, CreateVertexBufferObject, UploadVertexBufferObject, DeleteVertexBufferObject,
        DrawVertexBufferObject
    };
    Kind kind = Kind::Init;
    // The call's arguments: as the method takes them, with a texture's name
    // in place of the texture (SetTexture: stage, name; SetRenderTarget:
    // slot, name) and the vertices and matrix apart; Init and the texture
    // creations keep their sizes.
    std::array<int64_t, 4> args{};
    float depth = 0;                   // ClearDevice
    std::array<float, 16> matrix{};    // SetMatrix; a light's position or direction and range
    DeviceTexture* texture = nullptr;  // the textures' calls and SetRenderTarget
    std::vector<uint8_t> vertices;     // DrawBatch: count x stride bytes; a buffer object's upload
    std::vector<float> values;         // a uniform upload's values (ints converted)
};

// "ClearDevice(4278190335, 0, 1)": a call's kind and its used arguments, for
// readable expectations and failure messages.
std::string Describe(const RecordedCall& call);

class RecordingGraphicsDevice final : public GraphicsDevice {
public:
    bool Init(int32_t width, int32_t height, uint32_t flags) override;
    void DeviceShutdown() override;
    void DeviceBeginFrame() override;
    void DeviceEndFrame(bool present) override;
    void SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void ClearDevice(uint32_t colour, int32_t stencil, uint32_t flags, float depth) override;
    void ApplyRenderState(int32_t state, int32_t value) override;
    void ApplySamplerState(int32_t stage, int32_t state, int32_t value) override;
    void SetMatrix(DeviceMatrix which, const float matrix[16]) override;
    // The view, projection and world matrices as last set; not recorded.
    bool GetMatrix(DeviceMatrix which, float out[16]) override;
    // Texture records live as long as the device; their pixels are not kept.
    DeviceTexture* CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) override;
    void FreeTextureRecord(DeviceTexture* texture) override;
    void SetTexture(int32_t stage, DeviceTexture* texture) override;
    void DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride) override;
    DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t value, uint32_t flags,
                                       int32_t format) override;
    // Keeps the blob and its size (args: size, format, scalable); the image
    // is not decoded, so the record's size is 0.
    DeviceTexture* CreateTextureRecord(const uint8_t* blob, size_t size, int32_t format, bool scalable) override;
    // The stack is kept as the list of targets pushed; 99 at most.
    bool PushRenderTarget() override;
    bool SetRenderTarget(int32_t slot, DeviceTexture* target) override;
    bool PopRenderTarget() override;
    // The light's position or direction and range go to the call's matrix.
    void SetAmbientLight(uint32_t colour) override;
    void DefineDirectionalLight(int32_t index, uint32_t colour, float dx, float dy, float dz) override;
    void DefinePointLight(int32_t index, uint32_t colour, float x, float y, float z, float range) override;
    void EnableLight(int32_t index, bool enabled) override;
    // ClearWindowLater clears at once (recorded as a ClearDevice); a test
    // sets windowClearHeld to stand for a held clear and sees whether the
    // frame drops it.
    bool DropWindowClear() override
    {
        const bool held = windowClearHeld;
        windowClearHeld = false;
        return held;
    }
    // Records the request; there are no pixels, so false.
    bool ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override;
    // A surface reads back as a pattern that names each pixel: red its x,
    // green its y (both mod 256), blue 0x5A, alpha 0xFF. A rectangle not
    // wholly inside the texture is refused, as a real read would be unsound.
    bool ReadSurfacePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint8_t* out) override;

    // Programs link from any two texts; one that holds "#error" fails with
    // that line as its log. Uniforms and samplers come from the texts'
    // "uniform <type> <name>[<n>];" declarations in order; sampler2D names
    // get stages as the OpenGL device gives them ("qv_BaseTexture" 0).
    // Uploads are recorded as (program, uniform, count), values apart.
    int32_t CreateProgram(const char* vertexText, const char* fragmentText, int32_t attributeCount,
                          const char* const* attributeNames, ProgramLinkResult* result) override;
    void UseProgram(int32_t program) override;
    int32_t GetUniformIndex(int32_t program, const char* name) override;
    int32_t GetSamplerStage(int32_t program, const char* name) override;
    bool SetUniformInts(int32_t program, int32_t u, int32_t n, const int32_t values[4]) override;
    bool SetUniformFloats(int32_t program, int32_t u, int32_t n, const float values[4]) override;
    bool SetUniformIntArray(int32_t program, int32_t u, int32_t count, const int32_t* values) override;
    UniformUpload SetUniformFloatArray(int32_t program, int32_t u, int32_t count, const float* values) override;
    bool SetUniformMatrices(int32_t program, int32_t u, int32_t count, const float* values) override;
    // Buffer objects are numbered from 1 and keep their upload; a test sets
    // vertexBuffers false to stand for a device without them.
    bool VertexBuffersSupported() const override { return vertexBuffers; }
    bool CreateVertexBufferObject(DeviceVertexBuffer* buffer, int32_t format, int32_t count, uint32_t usage) override;
    void UploadVertexBufferObject(DeviceVertexBuffer* buffer, const void* data, size_t bytes) override;
    bool HasVertexBufferObject(const DeviceVertexBuffer* buffer) const override;
    void DeleteVertexBufferObject(DeviceVertexBuffer* buffer) override;
    void DrawVertexBufferObject(Primitive primitive, int32_t count, DeviceVertexBuffer* buffer) override;

    struct Uniform {
        std::string name, type;
        int32_t components = 1, arraySize = 1;
    };
    struct Program {
        std::string vertexText, fragmentText;
        std::vector<std::string> attributes;
        std::vector<Uniform> uniforms;
        std::vector<std::string> samplers;  // by stage
    };

    // Forgets the calls and the state. Texture records stay where they are:
    // the drawing layers may still hold them and free them later.
    void Reset()
    {
        std::deque<DeviceTexture> made = std::move(m_made);
        *this = RecordingGraphicsDevice();
        m_made = std::move(made);
    }
    // Every call's description, in order; the calls of one kind.
    std::vector<std::string> Describe() const;
    std::vector<const RecordedCall*> CallsOf(RecordedCall::Kind kind) const;

    std::vector<RecordedCall> calls;
    // The state the calls left.
    bool created = false;
    bool inFrame = false;
    std::array<int32_t, 4> viewport{};
    std::map<int32_t, int32_t> renderStates;
    std::map<std::pair<int32_t, int32_t>, int32_t> samplerStates;  // (stage, state)
    std::array<std::array<float, 16>, 3> matrices{};               // by DeviceMatrix
    std::map<int32_t, DeviceTexture*> textures;                    // by stage
    DeviceTexture* renderTarget = nullptr;  // slot 0 of the current entry
    bool windowClearHeld = false;
    std::vector<DeviceTexture*> targetStack;  // the entries above the window
    std::vector<Program> programs;            // by id
    int32_t program = -1;                     // as last used
    bool vertexBuffers = true;
    std::map<uint32_t, std::vector<uint8_t>> bufferObjects;  // by name: what was uploaded
    uint32_t nextBufferObject = 1;

private:
    std::deque<DeviceTexture> m_made;
};
