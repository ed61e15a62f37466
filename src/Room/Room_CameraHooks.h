// What rooms ask of the camera service: a camera for each view record of a
// version-2 package, clones for copied rooms, the room start and end work,
// the vectors of a view's camera and the view matrices' change mark. The
// graphics area installs them; until then views keep their ids and have no
// camera.
#pragma once
#include <cstdint>

class CRoom;
struct RoomView;

// The camera id a view record names itself.
int32_t ViewRecordCamera(const RoomView& view);

struct RoomCameraHooks {
    // The camera id a view read from the package gets.
    int32_t (*fromViewRecord)(const RoomView& view) = ViewRecordCamera;
    // The id a copied room's view gets for the source's camera; runningCopy
    // is true for the running copy made on room entry.
    int32_t (*clone)(int32_t id, bool runningCopy) = [](int32_t id, bool) { return id; };
    // After the running room exists.
    void (*roomStart)() = [] {};
    // Before the room's end events, with the room that ends.
    void (*roomEnd)(CRoom* room) = [](CRoom*) {};
    // The vectors of a camera (half width A, half height B, centre C),
    // brought up to date; false when it has none.
    bool (*cameraVectors)(int32_t camera, double A[2], double B[2], double C[2]) =
        [](int32_t, double*, double*, double*) { return false; };
    // Marks the view matrices changed (a view's area or port was set).
    void (*matricesChanged)() = [] {};
};
extern RoomCameraHooks g_RoomCameraHooks;
