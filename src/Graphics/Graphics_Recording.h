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
        Create, Shutdown, BeginFrame, EndFrame, Viewport, Clear, RenderState, SamplerState, Matrix, CreateTexture,
        FreeTexture, Texture, Draw, RenderTarget, ReadPixels
    };
    Kind kind = Kind::Create;
    // By kind: Create width, height, flags; EndFrame present; Viewport x, y,
    // width, height; Clear colour, stencil, flags; RenderState state, value;
    // SamplerState stage, state, value; Matrix which; CreateTexture width,
    // height; FreeTexture and Texture the texture's name, Texture also the
    // stage; Draw primitive, count, format, stride; ReadPixels x, y, width,
    // height.
    std::array<int64_t, 4> args{};
    float depth = 0;                 // Clear
    std::array<float, 16> matrix{};  // Matrix
    DeviceTexture* texture = nullptr;  // CreateTexture, FreeTexture, Texture, RenderTarget
    std::vector<uint8_t> vertices;   // Draw: count x stride bytes
};

// "Clear(4278190335, 0, 1)": a call's kind and its used arguments, for
// readable expectations and failure messages.
std::string Describe(const RecordedCall& call);

class RecordingGraphicsDevice final : public GraphicsDevice {
public:
    bool Create(int32_t width, int32_t height, uint32_t flags) override;
    void Shutdown() override;
    void BeginFrame() override;
    void EndFrame(bool present) override;
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) override;
    void ApplyRenderState(int32_t state, int32_t value) override;
    void ApplySamplerState(int32_t stage, int32_t state, int32_t value) override;
    void SetMatrix(DeviceMatrix which, const float matrix[16]) override;
    // Textures live until Reset; their pixels are not kept.
    DeviceTexture* CreateTexture(int32_t width, int32_t height, const uint8_t* rgba) override;
    void FreeTexture(DeviceTexture* texture) override;
    void SetTexture(int32_t stage, DeviceTexture* texture) override;
    void DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride) override;
    void SetRenderTarget(DeviceTexture* target) override;
    // Records the request; there are no pixels, so false.
    bool ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override;

    // Forgets the calls and the state.
    void Reset() { *this = RecordingGraphicsDevice(); }
    // The calls' descriptions, optionally only those of one kind.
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
    DeviceTexture* renderTarget = nullptr;

private:
    std::deque<DeviceTexture> m_made;
};
