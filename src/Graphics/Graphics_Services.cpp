// The runner's graphics entry points: the device's creation and shutdown and
// each frame's begin (viewport and clear to the window colour) and end, sent
// to the graphics device (OpenGL unless a test installed another).
#include "Graphics/Graphics_Services.h"

#include <cstdarg>
#include <cstdio>

#include "Code/Code_Function.h"
#include "Code/Code_Profile.h"
#include "Graphics/Display_Builtins.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/VertexBatch.h"
#include "Option/Options.h"
#include "Run/Run_DebugOverlay.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Support/Linux/Timing.h"

namespace {
// Connects the runner to the current graphics device and tracks the device's life and the window's
// size. Graphics_CreateDevice must succeed before BeginScene does anything; each frame then runs
// from BeginScene, which sets the viewport and asks for the clear, to EndScene, which flushes the
// batch and ends the device frame. GraphicsShutdown closes the cycle. The hooks for frame end,
// device reset, object release and debugger messages fall back to empty functions, so calling them
// needs no null check.
GraphicsDevice* s_installed = nullptr;
// Looked up on each call, so Graphics_SetDevice takes effect at once, and setting null returns to
// the OpenGL device.
GraphicsDevice& Device() { return s_installed ? *s_installed : *Graphics_OpenGLDevice(); }
bool s_device = false;
int32_t s_width = 0, s_height = 0;
int32_t s_displayWidth = 0, s_displayHeight = 0;
int64_t s_framesEnded = 0;
bool s_inScene = false;
DeviceBatchHooks s_batchHooks;
bool s_interpolate = false;
void (*s_resetHook)() = [] {};
int32_t s_vsync = 0;
void (*s_frameEndHook)() = [] {};
int64_t s_presentTime = 0;
constexpr uint32_t kInterpolatePixelsFlag = 0x8;
constexpr uint32_t kKeepAspectRatioFlag = 0x10;
} // namespace

void Device_SetBatchHooks(const DeviceBatchHooks& hooks) { s_batchHooks = hooks; }
const DeviceBatchHooks& Device_BatchHooks() { return s_batchHooks; }
bool Graphics_DeviceReady() { return s_device; }
bool Graphics_InterpolatePixels() { return s_interpolate; }

void Graphics_SetDevice(GraphicsDevice* device) { s_installed = device; }
GraphicsDevice* Graphics_CurrentDevice() { return &Device(); }

// If Init fails, the stored size, flags and s_device keep their values. An infoFlags of 0x18 turns
// on both pixel interpolation and the kept aspect ratio.
bool Graphics_CreateDevice(int32_t width, int32_t height, uint32_t infoFlags)
{
    if (!Device().Init(width, height, infoFlags)) return false;
    s_device = true;
    s_width = width;
    s_height = height;
    s_framesEnded = 0;
    s_interpolate = (infoFlags & kInterpolatePixelsFlag) != 0;
    GraphicsWindow_SetKeepAspectRatio((infoFlags & kKeepAspectRatioFlag) != 0);
    // Anything held from an earlier device belongs to it.
    ResetBatch();
    ForgetWhiteTexture();
    ResetWorldMatrix();
    // Marks all states dirty, so the new device receives the full set at the next flush instead of
    // only later changes.
    ResetRenderStateDefaults(g_RenderStates);
    ResetDeviceState();
    Device().ClearDevice(0, 0, kClearColour | kClearDepthStencil, 1.0f);
    SetViewPort(0, 0, width, height);
    SetViewArea(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
    CreateWhiteTexture();
    return true;
}

// Only records the size; unlike ResizeBackBuffer it leaves the view port and view area alone.
void Graphics_SetWindowSize(int32_t width, int32_t height)
{
    s_width = width;
    s_height = height;
}

bool Graphics_ScreenSizeSupported(int32_t width, int32_t height) { return Device().ScreenSizeSupported(width, height); }

int32_t Graphics_WindowWidth() { return s_width; }
int32_t Graphics_WindowHeight() { return s_height; }

void Graphics_SetDisplaySize(int32_t width, int32_t height)
{
    s_displayWidth = width;
    s_displayHeight = height;
}

void Graphics_DisplaySize(int32_t* width, int32_t* height)
{
    *width = s_displayWidth;
    *height = s_displayHeight;
}

// Each side is cut to the display on its own, where a display size is known (above 0): 2560 x 1000
// on a 1920 x 1080 display becomes 1920 x 1000. The comparison with the present size comes after
// the cut, so an oversized request can end up changing nothing.
void ResizeBackBuffer(int32_t width, int32_t height)
{
    if (s_displayWidth > 0 && width > s_displayWidth) width = s_displayWidth;
    if (s_displayHeight > 0 && height > s_displayHeight) height = s_displayHeight;
    if (width == s_width && height == s_height) return;
    s_width = width;
    s_height = height;
    SetViewPort(0, 0, width, height);
    SetViewArea(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}

void BeginScene()
{
    // s_inScene is not set without a device, so the matching EndScene returns early too.
    if (!s_device) return;
    ProfileScope section(ProfileSection::StartFrame);
    s_inScene = true;
    // The frame-rate wait opens the frame's markers before the device frame
    // begins; "Total" then spans the whole frame, wait included.
    if (!Timing_InFrame()) Timing_FrameBegin();
    ResetBatchCount();
    GraphicsDevice& device = Device();
    device.DeviceBeginFrame();
    device.SetDeviceViewport(0, 0, s_width, s_height);
    // The window colour is 0xBBGGRR; the window is always opaque.
    const uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(g_Options.windowColour) & 0xFFFFFFu);
    device.ClearWindowLater(colour);
}

void EndScene(bool present)
{
    if (!s_inScene) return;
    ProfileScope section(ProfileSection::EndFrame);
    s_inScene = false;
    // The hook runs before the flush, so anything it adds to the batch still belongs to this
    // frame; both must come before DeviceEndFrame.
    s_frameEndHook();
    FlushBatch();
    ResetBatch();
    const int64_t before = Timing_Time();
    Device().DeviceEndFrame(present);
    // Covers DeviceEndFrame alone; the hook and the batch flush are not counted.
    s_presentTime = Timing_Time() - before;
    ++s_framesEnded;
}

void Draw_InitDefaults() {}
void View_InitDefaults() {}
void PushGpuState() { PushGpuState(g_RenderStates); }
bool ResetGraphicsDevice()
{
    s_resetHook();
    return true;
}

bool ResetDisplay()
{
    // While a draw pass draws into a surface (the application surface among
    // them) its stack entries belong to the pass, which resets them itself:
    // freeing them now would end the frame with an unbalanced stack. The
    // reset waits for the next frame.
    if (SurfaceStackDepth() > 0) {
        // The true result means the reset was accepted; nothing has been freed or cleared yet.
        g_Frame.displayResetCountdown = 1;
        return true;
    }
    FreeAllSurfaceTextures();
    if (!ResetGraphicsDevice()) return false;
    Device().ClearDevice(0, 0, kClearColour | kClearDepthStencil, 1.0f);
    // ReapplyAllRenderStates sends the current values, not the defaults, so on this path states
    // set earlier outlive the reset.
    if (GetBuiltinConditions().newFormat) ReapplyAllRenderStates(g_RenderStates);
    else ResetDeviceState();
    return true;
}

void Graphics_SetResetHook(void (*hook)()) { s_resetHook = hook ? hook : [] {}; }

void SetDisplayVSync(int32_t on)
{
    s_vsync = on;
    // GetDisplayVSync answers with the value stored above, whatever the window hook makes of the
    // request.
    g_DisplayWindowHooks.setVSync(on);
}
int32_t GetDisplayVSync() { return s_vsync; }
void GL_Shutdown() {}
void Texture_FreeAll()
{
    FreeAllTextures();
    FreeTextureGroupsAndImages();
}
namespace {
void (*s_releaseDeviceObjects)() = [] {};
} // namespace

void Graphics_SetDeviceObjectsReleaseHook(void (*release)())
{
    s_releaseDeviceObjects = release ? release : [] {};
}

// The release hook and the frees run while the device still exists, so DeviceShutdown must come
// last. A second call finds s_device false and only clears the flags.
void GraphicsShutdown()
{
    if (s_device) {
        s_releaseDeviceObjects();
        FreeAllSurfaceTextures();
        FreeWhiteTexture();
        ResetBatch();
        Device().DeviceShutdown();
    }
    s_device = false;
    s_inScene = false;
}
int64_t Graphics_FramesEnded() { return s_framesEnded; }
int64_t Graphics_LastPresentTime() { return s_presentTime; }
void Graphics_SetFrameEndHook(void (*hook)()) { s_frameEndHook = hook ? hook : [] {}; }

namespace {
void (*s_debuggerMessage)(const char*) = [](const char*) {};
} // namespace

void Graphics_SetDebuggerMessageHook(void (*send)(const char* text))
{
    s_debuggerMessage = send ? send : [](const char*) {};
}

// Takes printf-style arguments, which must match the format. The header is checked first, so an
// unwanted message is never formatted; text beyond 511 characters is cut to leave room for the
// terminator.
void Graphics_DebuggerMessage(const char* format, ...)
{
    if (!g_GameHeader.newerFormat || g_GameHeader.debuggerDisabled) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s_debuggerMessage(text);
}
