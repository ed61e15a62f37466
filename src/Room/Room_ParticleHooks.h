// What rooms ask of the particle systems: their step, the depth moves the
// step defers, the room start and end work, and drawing them as layer
// elements or in the legacy depth merge. The particle area installs them;
// until then there are no systems.
#pragma once
#include <cstdint>

inline constexpr float kNoParticleDepth = -1e9f;

struct RoomParticleHooks {
    // Once per step, after the end-step event.
    void (*update)() = [] {};
    // With the deferred actions: systems whose depth changed move layers.
    void (*depthMoves)() = [] {};
    // After the running room has started its layers.
    void (*roomStart)() = [] {};
    // After the room-end events, before the room's layers end; also before
    // a loaded game replaces the running room.
    void (*roomEnd)() = [] {};
    // After a loaded game's room took the running room's place: the systems
    // that outlived the old room stand in it.
    void (*roomLoaded)() = [] {};
    // A particle-system layer element met by the layer walk.
    void (*drawElement)(int32_t system) = [](int32_t) {};
    // The legacy merge: the greatest depth of the drawn systems, the next
    // below a depth (kNoParticleDepth when none), and drawing those at one.
    float (*maxDepth)() = [] { return kNoParticleDepth; };
    float (*nextDepthBelow)(float depth) = [](float) { return kNoParticleDepth; };
    void (*drawAtDepth)(float depth) = [](float) {};
};
extern RoomParticleHooks g_RoomParticleHooks;
