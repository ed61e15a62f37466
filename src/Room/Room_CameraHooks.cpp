// The room-side defaults of the camera hooks: ids stay as they are.
#include "Room/Room_CameraHooks.h"

#include "Room/Room_Services.h"

RoomCameraHooks g_RoomCameraHooks = {
    [](const RoomView& view) { return view.camera; },
    [](int32_t id, bool) { return id; },
    [] {},
    [](CRoom*) {},
};
