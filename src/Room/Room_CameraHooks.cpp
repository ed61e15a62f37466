// The room-side defaults of the camera hooks: ids stay as they are.
#include "Room/Room_CameraHooks.h"

#include "Room/Room_Services.h"

int32_t ViewRecordCamera(const RoomView& view) { return view.camera; }

RoomCameraHooks g_RoomCameraHooks;
