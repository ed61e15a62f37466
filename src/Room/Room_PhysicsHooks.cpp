// The default (absent) physics of rooms; see Room_PhysicsHooks.h.
#include "Room/Room_PhysicsHooks.h"

RoomPhysicsHooks g_RoomPhysicsHooks;
