// The OpenGL graphics device over the window's context, through epoxy. Until
// the shader layer arrives, batches of the 24-byte layout go through the
// compatibility context's fixed pipeline and render states are not applied.
#include <epoxy/gl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"

namespace {

using Matrix = float[16];
// Limits each side of a screen read. At the limit the temporary block is 16384 x 16384 x 4 bytes,
// which is 1 GiB.
constexpr int32_t kMaxSide = 16384;
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row-major, for row vectors: out = a x b. GL reads the same sixteen floats
// column-major for column vectors, which is the same transform.
void Multiply(const float* a, const float* b, float* out)
{
    // Each sum lands in out while a and b are still being read, so out must not overlap either
    // input.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
    }
}

GLenum GLPrimitive(Primitive p)
{
    switch (p) {
    case Primitive::PointList: return GL_POINTS;
    case Primitive::LineList: return GL_LINES;
    case Primitive::LineStrip: return GL_LINE_STRIP;
    case Primitive::TriangleList: return GL_TRIANGLES;
    case Primitive::TriangleStrip: return GL_TRIANGLE_STRIP;
    case Primitive::TriangleFan: return GL_TRIANGLE_FAN;
    }
    // Reached only by a value outside the enumerators listed above, which is then drawn as a
    // triangle list.
    return GL_TRIANGLES;
}

// Calls go straight to the current GL context. The device keeps just what GL cannot give back
// conveniently: the three matrices, because World and View share one GL matrix, and the bound
// texture, so that texture creation can restore it.
class OpenGLDevice final : public GraphicsDevice {
public:
    // The size and flags are not used. The device object lives as long as the process, so matrices
    // and texture are reset here for a second start. glGetString returns null when no context is
    // current, and this makes Init fail.
    bool Init(int32_t, int32_t, uint32_t) override
    {
        memcpy(m_matrices[0], kIdentity, sizeof kIdentity);
        memcpy(m_matrices[1], kIdentity, sizeof kIdentity);
        memcpy(m_matrices[2], kIdentity, sizeof kIdentity);
        m_texture = nullptr;
        return glGetString(GL_VERSION) != nullptr;
    }
    void DeviceShutdown() override { m_texture = nullptr; }
    void DeviceBeginFrame() override {}
    // The flush submits the queued commands without waiting for them. Buffers are not swapped
    // here, whatever the argument says.
    void DeviceEndFrame(bool) override { glFlush(); }
    void SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        // Callers measure y from the top of the window, GL from the bottom. In a window 480 high,
        // y 10 with height 100 becomes 480 - 10 - 100 = 370.
        glViewport(x, Graphics_WindowHeight() - y - height, width, height);
    }
    void ClearDevice(uint32_t colour, int32_t stencil, uint32_t flags, float) override
    {
        GLbitfield mask = 0;
        if (flags & kClearColour) {
            // Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF clears to opaque
            // red.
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
    void SetMatrix(DeviceMatrix which, const float matrix[16]) override
    {
        const auto index = static_cast<size_t>(which);
        if (index > 2) return;
        memcpy(m_matrices[index], matrix, sizeof(Matrix));
        if (which == DeviceMatrix::Projection) {
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixf(m_matrices[index]);
        } else {
            // GL has one modelview matrix for both, so a change to either World or View rebuilds
            // the product from the stored pair. World stands on the left because row vectors meet
            // it first.
            Matrix worldView;
            Multiply(m_matrices[static_cast<size_t>(DeviceMatrix::World)], m_matrices[static_cast<size_t>(DeviceMatrix::View)],
                     worldView);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(worldView);
        }
    }
    DeviceTexture* CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) override
    {
        if (width <= 0 || height <= 0 || !rgba) return nullptr;
        auto* texture = new DeviceTexture{width, height, 0};
        glGenTextures(1, &texture->name);
        glBindTexture(GL_TEXTURE_2D, texture->name);
        // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave
        // the texture incomplete, so a filter without them has to be set.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Creating a texture must not change what the next batch draws with, so the earlier
        // binding is put back, or 0 when there was none.
        glBindTexture(GL_TEXTURE_2D, m_texture ? m_texture->name : 0);
        return texture;
    }
    void FreeTextureRecord(DeviceTexture* texture) override
    {
        if (!texture) return;
        // Unbinding comes before the delete, since m_texture would otherwise point at a freed
        // record that later draws and texture creations read.
        if (m_texture == texture) SetTexture(0, nullptr);
        glDeleteTextures(1, &texture->name);
        delete texture;
    }
    // The fixed pipeline has the one stage this device uses so far.
    void SetTexture(int32_t stage, DeviceTexture* texture) override
    {
        if (stage != 0) return;
        m_texture = texture;
        glBindTexture(GL_TEXTURE_2D, texture ? texture->name : 0);
    }
    void DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride) override
    {
        // Only the textured 2D layout so far; the others need the shader layer.
        if (format != static_cast<int32_t>(sizeof(VertexPCT)) || stride != format || count <= 0 || !data) return;
        // The array pointers refer to the caller's memory. glDrawArrays reads it before returning,
        // so the data need only last for this call.
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Without a texture the batch is drawn with its vertex colours alone. The enable is undone
        // after the draw under the same condition.
        if (m_texture) glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, stride, bytes + offsetof(VertexPCT, x));
        glColorPointer(4, GL_UNSIGNED_BYTE, stride, bytes + offsetof(VertexPCT, colour));
        glTexCoordPointer(2, GL_FLOAT, stride, bytes + offsetof(VertexPCT, u));
        glDrawArrays(GLPrimitive(primitive), 0, count);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (m_texture) glDisable(GL_TEXTURE_2D);
    }
    void SetRenderTarget(DeviceTexture*) override {}
    bool ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override
    {
        // No window is larger; a rectangle from a script must not size a
        // block that ends the process.
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
        const size_t row = static_cast<size_t>(width) * 4;
        std::vector<uint8_t> rows(row * static_cast<size_t>(height));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, Graphics_WindowHeight() - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        // GL's first row is the bottom one.
        for (int32_t r = 0; r < height; ++r) memcpy(out + row * r, rows.data() + row * (height - 1 - r), row);
        return true;
    }

private:
    Matrix m_matrices[3] = {};
    // Not owned: it mirrors the stage 0 binding, and null means that no texture is bound.
    DeviceTexture* m_texture = nullptr;
};

} // namespace

GraphicsDevice* Graphics_OpenGLDevice()
{
    static OpenGLDevice s_device;
    return &s_device;
}
