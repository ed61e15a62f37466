#include "Graphics/Graphics_Services.h"

#include <epoxy/gl.h>

#include "Option/Options.h"

namespace {
bool s_device = false;
int32_t s_width = 0, s_height = 0;
int64_t s_framesEnded = 0;
bool s_inScene = false;
} // namespace

bool Graphics_CreateDevice(int32_t width, int32_t height, uint32_t)
{
    if (!glGetString(GL_VERSION)) return false;
    s_device = true;
    s_width = width;
    s_height = height;
    s_framesEnded = 0;
    return true;
}

void Graphics_SetWindowSize(int32_t width, int32_t height)
{
    s_width = width;
    s_height = height;
}

int32_t Graphics_WindowWidth() { return s_width; }
int32_t Graphics_WindowHeight() { return s_height; }

void BeginScene()
{
    if (!s_device) return;
    s_inScene = true;
    const uint32_t c = static_cast<uint32_t>(g_Options.windowColour);
    glViewport(0, 0, s_width, s_height);
    glClearColor((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void EndScene(bool)
{
    if (!s_inScene) return;
    s_inScene = false;
    glFlush();
    ++s_framesEnded;
}

void Draw_InitDefaults() {}
void View_InitDefaults() {}
void PushGpuState() {}
void ResetDisplay() {}
void VertexFormat_FreeAll() {}
void GL_Shutdown() {}
void Texture_FreeAll() {}
void Text_ResetFont() {}
void GraphicsShutdown()
{
    s_device = false;
    s_inScene = false;
}
int64_t Graphics_FramesEnded() { return s_framesEnded; }
