// The room-side defaults of the particle hooks: no systems.
#include "Room/Room_ParticleHooks.h"

RoomParticleHooks g_RoomParticleHooks;
