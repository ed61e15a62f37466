// The camera manager owns every camera: ids (a camera's id is its slot), the
// active camera, the default camera id, the cache of the cameras the current
// room's views use, the instance camera scripts run as, the room-time work
// and the camera block of saved games. Also the rectangle views through a
// camera with their cache of ready-built 2D cameras.
#pragma once
#include <cstdint>
#include <vector>

#include "Graphics/Graphics_Camera.h"

class CInstance;
class SaveStream;
struct RoomView;

class CameraManager {
public:
    Camera* active = nullptr;
    CInstance* scriptInstance = nullptr;
    std::vector<Camera*> slots = std::vector<Camera*>(1, nullptr);
    Camera* viewCache[9] = {};  // 0: default camera; 1 + i: view i's camera
    int32_t searchStart = 0;
    int32_t lastHit = -1;

    Camera* Create();
    Camera* Get(int32_t id);
    void Destroy(int32_t id);
    // Destroys every camera; capacity and search start stay.
    void Clear();
    void RefreshViewCache();
    void InsertAt(Camera* camera, int32_t index);
    int32_t FindSlot(int32_t id);
    void RoomStart();
    void RoomEnd();
    void Serialise(SaveStream* stream);
    // False, with nothing changed, when the block cannot be taken.
    bool Deserialise(SaveStream* stream);
    int32_t Capacity() const { return static_cast<int32_t>(slots.size()); }

private:
    int32_t FreeSlot();
    void Release(Camera* camera);
};

extern CameraManager g_CameraManager;
extern int32_t g_DefaultCameraId;

Camera* CreateCamera();
Camera* GetCamera(int32_t id);
void DestroyCamera(int32_t id);
Camera* GetActiveCamera();
// Null for -1 or an id that names no camera.
void SetActiveCamera(int32_t id);
Camera* CreateCameraFromViewRecord(const RoomView& view);
Camera* CloneCamera(int32_t id);

// Package read (version-2 packages): every camera destroyed, then the
// default camera made; after the rooms' template cameras, later cameras are
// placed after them.
void Cameras_PackageReset();
void Cameras_TemplatesDone();
// Every camera released and the table emptied (process end).
void Cameras_FreeAll();
// The room, save-game and view-event hooks; called once at start-up.
void Cameras_Install();

// For the room draw, beside SetActiveCamera above (a view's camera made
// active, -1 for none): view the rectangle through the default camera and
// make it active; update a view's camera (its script or follow logic, then a
// rebuild when dirty).
void ViewRectThroughDefaultCamera(float x, float y, float width, float height, float angle);
void UpdateViewCamera(int32_t id);

// Points the camera at the rectangle and applies it; 2D cameras come from a
// cache of 16 ready-built copies. Null does nothing.
void ViewRectThroughCamera(Camera* camera, float x, float y, float width, float height, float angle);
// The entry matching within the comparison epsilon, stamped with the frame; null for none.
const Camera* FindCachedCamera(float x, float y, float width, float height, float angle);
void StoreCachedCamera(const Camera* camera);
// Every cache entry free (tests).
void ResetCameraCache();
