// Surfaces: off-screen render targets known to scripts by id, the target
// stack that redirects drawing into them, the application surface's state,
// and drawing a surface through textured quads. Main thread only.
#pragma once
#include <cstdint>

class TBitmap;

// The application surface id while there is none.
constexpr int32_t kNoAppSurface = static_cast<int32_t>(0xFEEEDEADu);
// Nested slot-0 targets a script may hold at once.
constexpr int32_t kSurfaceStackLimit = 17;
// Largest side surface_resize accepts.
constexpr int32_t kMaxSurfaceSide = 8192;

struct Surface {
    int32_t id = -1;
    int32_t texture = -1;  // texture-table index, -1 while the surface has none
    int32_t width = 0, height = 0;
};

// id below 0: a new surface with a fresh id; else re-creates the texture of
// that surface (-1 when it does not exist). -1 when the texture cannot be made.
int32_t CreateSurface(int32_t width, int32_t height, int32_t id);
Surface* GetSurface(int32_t id);
bool SurfaceExists(int32_t id);
int32_t GetSurfaceWidth(int32_t id);
int32_t GetSurfaceHeight(int32_t id);
int32_t GetSurfaceTexture(int32_t id);
// These may raise a script error (and return false when errors are suppressed).
bool SetSurfaceTarget(int32_t slot, int32_t id);
bool ResetSurfaceTarget();
bool ResizeSurface(int32_t id, int32_t width, int32_t height);
int32_t GetSurfaceTarget();
int32_t GetSurfaceTargetSlot(int32_t slot);
bool IsSurfaceOnStack(int32_t id);
void FreeSurface(int32_t id, bool force);
bool ReleaseSurfaceTexture(int32_t id);
// Deletes every surface (display reset, shutdown); the application surface
// id becomes kNoAppSurface.
void FreeAllSurfaceTextures();
int32_t SurfaceStackDepth();
int32_t Surface_CountUsed();
// Every surface in the map's order (the debugger's resource list).
void Surface_ForEach(void (*visit)(const Surface& surface, void* data), void* data);
// New surfaces get depth and stencil while this is on (the default).
void SetSurfaceDepthBuffer(bool on);
bool SurfaceDepthBuffer();

// Drawing: angles in degrees; colours 0xBBGGRR. Nothing for an unknown id,
// except DrawSurfacePart, which raises "Trying to use non-existing surface.".
void DrawSurface(int32_t id, float x, float y);
void DrawSurfaceExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale, float angle,
                    float alpha);
void DrawSurfaceStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha);
bool DrawSurfacePart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float alpha);
void DrawSurfaceGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha);
void DrawSurfaceTiled(int32_t id, bool htile, bool vtile, uint32_t colour, float x, float y, float xscale,
                      float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);

// RGBA rows of a rectangle of the surface, width x height x 4 bytes into
// out; false when there is no surface, no device texture, the device is not
// ready or a side is outside 1..16384. Parts outside the surface read as 0.
bool ReadSurfaceRect(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out);
// A new 32-bit bitmap of the rectangle (owned by the caller); parts outside
// the surface are transparent black. None when nothing can be read.
TBitmap* CopySurfaceToSprite(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

// What the stack needs from the layers above it, installed by them: the
// camera path of new-format packages and the GUI pass of the room draw.
// Defaults take the plain view-area path and report no GUI pass.
struct SurfaceHooks {
    // Saves the active camera's matrices; false when no camera is active.
    bool (*saveCamera)(float view[16], float projection[16]) = [](float*, float*) { return false; };
    // Views the rectangle through the default camera, making it active.
    void (*viewThroughDefaultCamera)(float x, float y, float width, float height, float angle) = nullptr;
    // Views the rectangle through the active camera; when matrices are given,
    // restores them and applies the camera.
    void (*restoreCamera)(float x, float y, float width, float height, float angle, const float* view,
                          const float* projection) = nullptr;
    bool (*inGui)() = [] { return false; };
    void (*setupGui)() = [] {};
};
void Surface_SetHooks(const SurfaceHooks& hooks);
// Start-up: the built-in variable application_surface reads this module.
void Surface_Install();

// The application surface's state, read and written by the room draw.
struct AppSurfaceState {
    bool enabled = true;
    bool inUse = true;          // enabled, as it stood at the start of this frame's room draw
    bool drawEnabled = true;    // put on the window by the room draw
    int32_t id = kNoAppSurface;
    int32_t width = -1, height = -1;
    int32_t restoreWidth = -1, restoreHeight = -1;  // size to re-create it with
    bool resizePending = false;
    int32_t resizeWidth = 0, resizeHeight = 0;
    bool placed = false;        // where the last draw put it on the window
    float placement[4] = {};    // left, top, width, height
};
AppSurfaceState& AppSurface();
void AppSurface_Reset();
// application_surface_enable: the size in use is kept to restore later.
void AppSurface_Enable(bool on);
void AppSurface_RequestResize(int32_t width, int32_t height);
// The first step of a room draw: frees the surface when disabled (its size
// follows the back buffer); when enabled, creates it when missing or carries
// out a pending resize. Answers whether the surface is in use this frame;
// created tells the caller to take its size as the render size.
bool AppSurface_Prepare(int32_t backBufferWidth, int32_t backBufferHeight, bool* created);
bool AppSurface_SetTarget();
// Draws the application surface stretched into (x, y, width, height), kept
// to its shape when keepAspect; the picture's rectangle is written to out
// (left, top, width, height). False when it has no device texture.
// The window rectangle (x, y, width, height) that shows the application
// surface: rect is left as given (the whole window) unless it is in use and
// has been drawn.
void AppSurface_PictureRect(int32_t rect[4]);
bool AppSurface_DrawStretched(float x, float y, float width, float height, bool keepAspect, float out[4]);
