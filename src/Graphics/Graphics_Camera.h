// A camera: a rectangle of the room (position, size, angle) turned into view
// and projection matrices, the follow logic, its three scripts and the
// collector proxy that keeps method scripts alive. The camera table, ids and
// the active camera are the camera manager's (Graphics_CameraManager.h).
#pragma once
#include <cstdint>

#include "Code/Code_Object.h"
#include "Code/Code_Value.h"

struct Camera;

// Stands for a camera in the collector's root set while a method is one of
// its scripts, and marks the three script values.
class Camera_GCProxy : public BRObjectBase {
public:
    Camera* m_camera;  // null once the camera is freed

    explicit Camera_GCProxy(Camera* camera);
    void DeleteSelf() override;
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;
};

// Matrices are row-major with row vectors (Support/Matrix.h). Element 11 of
// the projection tells the kind: 0 orthographic, anything else perspective.
struct Camera {
    Camera_GCProxy* proxy = nullptr;
    float projection[16];
    float view[16];
    float viewProjection[16];
    float invProjection[16];
    float invView[16];
    float invViewProjection[16];
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float speedX = 0, speedY = 0;  // negative: no limit
    float borderX = 0, borderY = 0;
    float angle = 0;  // degrees
    int32_t target = -1;  // instance id (above 99999) or object index; -1 none
    int32_t id = -1;
    RValue beginScript, endScript, updateScript;  // the integer -1: none
    bool is2D = true;
    bool dirty = false;
    bool roomOwned = false;
    bool kept = false;

    Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
};

void BuildOrthoProjection(Camera* camera, float cx, float cy);
void BuildPerspectiveProjection(Camera* camera, float cx, float cy);
void Camera_Rebuild(Camera* camera);
// Store one matrix and bring the products and inverses up to date (dirty stays).
void Camera_SetViewMat(Camera* camera, const float matrix[16]);
void Camera_SetProjMat(Camera* camera, const float matrix[16]);
// The projection as the device gets it: flipped in y unless a surface is the target.
void Camera_DeviceProjection(const Camera* camera, float out[16]);
void Camera_Apply(Camera* camera);
void Camera_Update(Camera* camera);
// True when a script was found (also when it was skipped for want of a self).
bool Camera_RunScript(Camera* camera, const RValue* script);
bool Camera_RunBeginScript(Camera* camera);
bool Camera_RunEndScript(Camera* camera);
// May return after raising "<name> :: invalid script reference" when errors
// are suppressed; the value is then stored anyway.
void Camera_SetBeginScript(Camera* camera, const RValue* value);
void Camera_SetEndScript(Camera* camera, const RValue* value);
void Camera_SetUpdateScript(Camera* camera, const RValue* value);
// Raises "<name> :: invalid script reference" unless value is a number or a method.
void ValidateScriptRef(const RValue* value, const char* name);
// Detaches the proxy and releases the scripts; the manager frees the record.
void Camera_Free(Camera* camera);
// Matrices, rectangle and angle; the rest stays.
void Camera_CopyFrom(Camera* camera, const Camera* source);

inline void Camera_MarkDirty(Camera* camera) { camera->dirty = true; }
inline bool Camera_IsDirty(const Camera* camera) { return camera->dirty; }
inline bool Camera_Is2D(const Camera* camera) { return camera->is2D; }
inline bool Camera_IsOrthographic(const Camera* camera) { return camera->projection[11] == 0.0f; }
// The eye (from the inverse view) and the normalised forward and up directions.
void Camera_GetPosition(const Camera* camera, float out[3]);
void Camera_GetForward(const Camera* camera, float out[3]);
void Camera_GetUp(const Camera* camera, float out[3]);
// Half-width axis A, half-height axis B and centre C of the view quad in room
// space, from the inverse view-projection (rebuilt first when dirty).
void Camera_GetViewVectors(Camera* camera, double A[2], double B[2], double C[2]);

// What cameras ask of the drawing target (the surface target code installs it).
struct CameraTargetHooks {
    // The device's vertical orientation: -1 while a surface is the target, else 1.
    float (*verticalSign)() = [] { return 1.0f; };
};
extern CameraTargetHooks g_CameraTargetHooks;

// The self of camera scripts (the manager's camera-script instance).
BRObjectBase* Camera_ScriptInstance();
