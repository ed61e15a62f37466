// The OpenGL graphics device over the window's context (loaded through
// epoxy): frames, viewport, clears and read-back. States, matrices, textures
// and batches are accepted and not drawn until the drawing layer arrives.
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"

namespace {

class OpenGLDevice final : public GraphicsDevice {
public:
    bool Create(int32_t, int32_t, uint32_t) override { return glGetString(GL_VERSION) != nullptr; }
    void Shutdown() override {}
    void BeginFrame() override {}
    void EndFrame(bool) override { glFlush(); }
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        glViewport(x, Graphics_WindowHeight() - y - height, width, height);
    }
    void Clear(uint32_t colour, int32_t stencil, uint32_t flags, float) override
    {
        GLbitfield mask = 0;
        if (flags & kClearColour) {
            glClearColor((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f,
                         (colour >> 24) / 255.0f);
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & kClearDepthStencil) {
            glClearDepth(1.0);
            glClearStencil(stencil);
            mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        }
        if (mask) glClear(mask);
    }
    void ApplyRenderState(int32_t, int32_t) override {}
    void ApplySamplerState(int32_t, int32_t, int32_t) override {}
    void SetMatrix(DeviceMatrix, const float*) override {}
    void SetTexture(int32_t, DeviceTexture*) override {}
    void DrawBatch(int32_t, int32_t, const void*, int32_t, int32_t) override {}
    void SetRenderTarget(DeviceTexture*) override {}
    bool ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override
    {
        if (width <= 0 || height <= 0) return false;
        const size_t row = static_cast<size_t>(width) * 4;
        std::vector<uint8_t> rows(row * static_cast<size_t>(height));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, Graphics_WindowHeight() - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        // GL's first row is the bottom one.
        for (int32_t r = 0; r < height; ++r) memcpy(out + row * r, rows.data() + row * (height - 1 - r), row);
        return true;
    }
};

} // namespace

GraphicsDevice* Graphics_OpenGLDevice()
{
    static OpenGLDevice s_device;
    return &s_device;
}
