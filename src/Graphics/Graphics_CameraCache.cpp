// Viewing a plain rectangle through a camera, and the cache of 16 ready-built
// 2D camera copies that spares the matrix builds for rectangles seen before.
// An entry's stamp is the frame it was last stored or found in; -1 is free.
#include <cmath>

#include "Code/VM_Exec.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_View.h"
#include "Run/Run_Timing.h"
#include "Support/Matrix.h"

namespace {
constexpr int kCacheSize = 16;

// These cameras live outside the camera table: their id stays -1, and only matrices, rectangle and
// angle are ever copied in or out.
struct CacheEntry {
    Camera camera;
    int64_t stamp = -1;
};
CacheEntry s_cache[kCacheSize];

int64_t Frame() { return static_cast<int64_t>(g_Frame.frameCounter); }

// A NaN makes the comparison false, so such a rectangle never matches.
bool Near(float a, float b) { return std::fabs(static_cast<double>(a) - b) <= g_CompareEpsilon; }
} // namespace

// The result points into the cache and holds only until a later store reuses the entry. A hit
// renews the stamp, which keeps rectangles in use from being replaced.
const Camera* FindCachedCamera(float x, float y, float w, float h, float a)
{
    for (CacheEntry& e : s_cache) {
        if (e.stamp == -1) continue;
        const Camera& c = e.camera;
        if (Near(c.viewHeight, h) && Near(c.viewWidth, w) && Near(c.viewX, x) && Near(c.viewY, y) && Near(c.angle, a)) {
            e.stamp = Frame();
            return &c;
        }
    }
    return nullptr;
}

// Takes the first free entry, else the one with the oldest stamp, the lower index winning a tie:
// stamps 5, 3, 3 give the second. Equal rectangles are not looked for, so call it only after a
// failed lookup.
void StoreCachedCamera(const Camera* camera)
{
    CacheEntry* chosen = nullptr;
    for (CacheEntry& e : s_cache) {
        if (e.stamp == -1) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        for (CacheEntry& e : s_cache) {
            if (!chosen || e.stamp < chosen->stamp) chosen = &e;
        }
        // If even the oldest stamp lies ahead of the current frame, the store is dropped.
        if (chosen->stamp > Frame()) return;
    }
    chosen->stamp = Frame();
    Camera_CopyFrom(&chosen->camera, camera);
}

void ResetCameraCache()
{
    // The stamp alone frees an entry; its old matrices remain but are skipped by the lookup.
    for (CacheEntry& e : s_cache) e.stamp = -1;
}

void ViewRectThroughCamera(Camera* camera, float x, float y, float w, float h, float a)
{
    if (!camera) return;
    if (Camera_Is2D(camera)) {
        if (const Camera* e = FindCachedCamera(x, y, w, h, a)) {
            Camera_CopyFrom(camera, e);
            Camera_Apply(camera);
            return;
        }
        camera->viewX = x;
        camera->viewY = y;
        camera->viewWidth = w;
        camera->viewHeight = h;
        camera->angle = a;
        BuildOrthoProjection(camera, camera->viewX + camera->viewWidth * 0.5f, camera->viewY + camera->viewHeight * 0.5f);
        Camera_Apply(camera);
        // Stored after the build, since the entry copies finished matrices.
        StoreCachedCamera(camera);
        return;
    }
    // A perspective or tilted camera keeps its own rectangle fields.
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    const float up[3] = {std::sin(a * -0.017453292f), std::cos(a * -0.017453292f), 0.0f};
    const float eye[3] = {cx, cy, -w};
    const float target[3] = {cx, cy, 0.0f};
    float view[16], projection[16];
    MatrixLookAt(view, eye, target, up);
    Camera_SetViewMat(camera, view);
    // For 640 by 480 the height is -0.75, the same negative convention as in BuildAround.
    MatrixPerspective(projection, 1.0f, -(h / w), 1.0f, 32000.0f);
    Camera_SetProjMat(camera, projection);
    Camera_Apply(camera);
    // Camera_Apply has just set the view area to the whole room for this perspective projection,
    // so the requested rectangle must be set after it.
    SetViewAreaOnly(x, y, w, h, a);
}

// Without a default camera nothing is applied and the active camera becomes null.
void ViewRectThroughDefaultCamera(float x, float y, float w, float h, float a)
{
    ViewRectThroughCamera(GetCamera(g_DefaultCameraId), x, y, w, h, a);
    SetActiveCamera(g_DefaultCameraId);
}
