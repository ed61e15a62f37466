// The graphics device as the runner core reaches it: creating it over the
// window's GL context, the frame's begin and end, the built-in groups of
// drawing, cameras and shaders, and the shutdown steps.
#pragma once
#include <cstdint>

// Creates the graphics device (Graphics_Device.h); the OpenGL one needs the
// window's GL context to be current. False when it cannot be made.
bool Graphics_CreateDevice(int32_t width, int32_t height, uint32_t infoFlags);
// True between the device's creation and its shutdown.
bool Graphics_DeviceReady();
// The game's texture-interpolation option (bit 3 of the header's flags).
bool Graphics_InterpolatePixels();
void Graphics_SetWindowSize(int32_t width, int32_t height);
// Whether the device can show a screen (the window's back buffer) that size.
bool Graphics_ScreenSizeSupported(int32_t width, int32_t height);
int32_t Graphics_WindowWidth();
int32_t Graphics_WindowHeight();
// The display's size, which the back buffer never exceeds (0: not known).
void Graphics_SetDisplaySize(int32_t width, int32_t height);
void Graphics_DisplaySize(int32_t* width, int32_t* height);
// The back buffer takes the size, cut to the display; the viewport and the
// view area follow. Nothing at all when the size is the current one.
void ResizeBackBuffer(int32_t width, int32_t height);
void BeginScene();
void EndScene(bool present);
void Draw_InitDefaults();
void View_InitDefaults();
void RegisterCameraFunctions();
void RegisterGraphicsFunctions();
void RegisterShaderFunctions();
void RegisterVertexFormatFunctions();
void PushGpuState();
// After a display change: every surface is freed (scripts make theirs
// again; the room drawing its application surface), the device is reset,
// the target cleared and every state applied again. False when the device
// reset fails.
bool ResetDisplay();
// The device's reset hands over to the window layer (a new screen size and
// the window's placement), which installs it; until then it only succeeds.
void Graphics_SetResetHook(void (*hook)());
bool ResetGraphicsDevice();
// Kept and passed on to the window's vertical sync (low 8 bits count).
void SetDisplayVSync(int32_t on);
int32_t GetDisplayVSync();
void GL_Shutdown();
// Device objects that layers above keep (the vertex buffers' buffer
// objects) are released as the device shuts down, by their owner's hook.
void Graphics_SetDeviceObjectsReleaseHook(void (*release)());
void Texture_FreeAll();
void GraphicsShutdown();
// Frames begun and ended since the device was created (tests, diagnostics).
int64_t Graphics_FramesEnded();
// Microseconds the device took to end and present the last frame.
int64_t Graphics_LastPresentTime();
// Called at each frame's end before the batch is flushed, to draw over the
// frame (the debug overlay installs it); null restores the no-op.
void Graphics_SetFrameEndHook(void (*hook)());
// What the remote debugger hears of graphics resources (surfaces made,
// resized and freed, textures flushed): only in new-format games whose
// header does not disable the debugger. The debug area installs the sender;
// null restores the no-op.
void Graphics_SetDebuggerMessageHook(void (*send)(const char* text));
[[gnu::format(printf, 1, 2)]] void Graphics_DebuggerMessage(const char* format, ...);

// Surfaces in use (Graphics_Surface.cpp).
int32_t Surface_CountUsed();
