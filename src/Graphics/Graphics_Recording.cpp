// The recording graphics device: a stand-in for tests that draws nothing and
// keeps what it was asked to do.
#include "Graphics/Graphics_Recording.h"

#include <cstring>
#include <iterator>

namespace {

RecordedCall Call(RecordedCall::Kind kind, std::initializer_list<int64_t> args = {})
{
    RecordedCall c;
    c.kind = kind;
    size_t i = 0;
    for (int64_t a : args) c.args[i++] = a;
    return c;
}

} // namespace

std::string Describe(const RecordedCall& call)
{
    using K = RecordedCall::Kind;
    struct Name {
        const char* text;
        int args;
    };
    static const Name kNames[] = {{"Create", 3},       {"Shutdown", 0},     {"BeginFrame", 0}, {"EndFrame", 1},
                                  {"Viewport", 4},     {"Clear", 3},        {"RenderState", 2}, {"SamplerState", 3},
                                  {"Matrix", 1},       {"CreateTexture", 2}, {"FreeTexture", 1}, {"Texture", 2},
                                  {"Draw", 4},         {"RenderTarget", 0},  {"ReadPixels", 4}};
    static_assert(std::size(kNames) == static_cast<size_t>(K::ReadPixels) + 1, "one name per kind");
    const Name& n = kNames[static_cast<int>(call.kind)];
    std::string s = n.text;
    if (call.kind == K::BeginFrame || call.kind == K::Shutdown) return s;
    s += "(";
    for (int i = 0; i < n.args; ++i) s += (i ? ", " : "") + std::to_string(call.args[i]);
    return s + ")";
}

bool RecordingGraphicsDevice::Create(int32_t width, int32_t height, uint32_t flags)
{
    calls.push_back(Call(RecordedCall::Kind::Create, {width, height, flags}));
    created = true;
    return true;
}

void RecordingGraphicsDevice::Shutdown()
{
    calls.push_back(Call(RecordedCall::Kind::Shutdown));
    created = false;
    inFrame = false;
}

void RecordingGraphicsDevice::BeginFrame()
{
    calls.push_back(Call(RecordedCall::Kind::BeginFrame));
    inFrame = true;
}

void RecordingGraphicsDevice::EndFrame(bool present)
{
    calls.push_back(Call(RecordedCall::Kind::EndFrame, {present}));
    inFrame = false;
}

void RecordingGraphicsDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    calls.push_back(Call(RecordedCall::Kind::Viewport, {x, y, width, height}));
    viewport = {x, y, width, height};
}

void RecordingGraphicsDevice::Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth)
{
    RecordedCall c = Call(RecordedCall::Kind::Clear, {colour, stencil, flags});
    c.depth = depth;
    calls.push_back(c);
}

void RecordingGraphicsDevice::ApplyRenderState(int32_t state, int32_t value)
{
    calls.push_back(Call(RecordedCall::Kind::RenderState, {state, value}));
    renderStates[state] = value;
}

void RecordingGraphicsDevice::ApplySamplerState(int32_t stage, int32_t state, int32_t value)
{
    calls.push_back(Call(RecordedCall::Kind::SamplerState, {stage, state, value}));
    samplerStates[{stage, state}] = value;
}

void RecordingGraphicsDevice::SetMatrix(DeviceMatrix which, const float matrix[16])
{
    RecordedCall c = Call(RecordedCall::Kind::Matrix, {static_cast<int32_t>(which)});
    memcpy(c.matrix.data(), matrix, sizeof c.matrix);
    calls.push_back(c);
    const auto index = static_cast<size_t>(which);
    if (index < matrices.size()) matrices[index] = c.matrix;
}

DeviceTexture* RecordingGraphicsDevice::CreateTexture(int32_t width, int32_t height, const uint8_t* rgba)
{
    RecordedCall c = Call(RecordedCall::Kind::CreateTexture, {width, height});
    if (width > 0 && height > 0 && rgba) {
        c.texture = &m_made.emplace_back(DeviceTexture{width, height, static_cast<uint32_t>(m_made.size() + 1)});
    }
    calls.push_back(c);
    return c.texture;
}

void RecordingGraphicsDevice::FreeTexture(DeviceTexture* texture)
{
    RecordedCall c = Call(RecordedCall::Kind::FreeTexture, {texture ? texture->name : 0});
    c.texture = texture;
    calls.push_back(c);
}

void RecordingGraphicsDevice::SetTexture(int32_t stage, DeviceTexture* texture)
{
    RecordedCall c = Call(RecordedCall::Kind::Texture, {stage, texture ? texture->name : 0});
    c.texture = texture;
    calls.push_back(c);
    textures[stage] = texture;
}

void RecordingGraphicsDevice::DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride)
{
    RecordedCall c = Call(RecordedCall::Kind::Draw, {static_cast<int32_t>(primitive), count, format, stride});
    if (data && count > 0 && stride > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        c.vertices.assign(bytes, bytes + static_cast<size_t>(count) * static_cast<size_t>(stride));
    }
    calls.push_back(std::move(c));
}

void RecordingGraphicsDevice::SetRenderTarget(DeviceTexture* target)
{
    RecordedCall c = Call(RecordedCall::Kind::RenderTarget);
    c.texture = target;
    calls.push_back(c);
    renderTarget = target;
}

bool RecordingGraphicsDevice::ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t*)
{
    calls.push_back(Call(RecordedCall::Kind::ReadPixels, {x, y, width, height}));
    return false;
}

std::vector<std::string> RecordingGraphicsDevice::Describe() const
{
    std::vector<std::string> out;
    for (const RecordedCall& c : calls) out.push_back(::Describe(c));
    return out;
}

std::vector<const RecordedCall*> RecordingGraphicsDevice::CallsOf(RecordedCall::Kind kind) const
{
    std::vector<const RecordedCall*> out;
    for (const RecordedCall& c : calls) {
        if (c.kind == kind) out.push_back(&c);
    }
    return out;
}
