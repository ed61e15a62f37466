// What rooms ask of the camera service: a camera for each view record of a
// version-2 package, clones for copied rooms, and the room start and end
// work. The graphics area installs them; until then views keep their ids.
#pragma once
#include <cstdint>

class CRoom;
struct RoomView;

struct RoomCameraHooks {
    // The camera id a view read from the package gets.
    int32_t (*fromViewRecord)(const RoomView& view);
    // The id a copied room's view gets for the source's camera; runningCopy
    // is true for the running copy made on room entry.
    int32_t (*clone)(int32_t id, bool runningCopy);
    // After the running room exists.
    void (*roomStart)();
    // Before the room's end events, with the room that ends.
    void (*roomEnd)(CRoom* room);
};
extern RoomCameraHooks g_RoomCameraHooks;
