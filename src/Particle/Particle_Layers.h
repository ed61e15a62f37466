// Particle systems on the layers of the running room (version-2 packages):
// the element each system owns there, made at creation, moved on a layer or
// depth change, given up at room end and found again at room start.
#pragma once
#include <cstdint>

struct ParticleSystem;

// Step 1 of creation, before the record exists: the element the new system
// will own. False when the system must not be made (result -1).
struct ParticleElementPlan {
    int32_t elementId = -1;
    float layerDepth = 0;
};
bool ParticleLayers_PrepareElement(int32_t layerId, ParticleElementPlan* plan);
void ParticleLayers_FinishCreate(int32_t index, ParticleSystem& s, const ParticleElementPlan& plan, bool layerGiven,
                                 bool persistent);
// part_system_clear: the element back on a layer of depth 0.
void ParticleLayers_Recreate(int32_t index, ParticleSystem& s);
// Destruction: the element leaves the running room.
void ParticleLayers_Detach(int32_t index, ParticleSystem& s);
// With the system table: pending moves and saved names are dropped.
void ParticleLayers_ForgetAll();

int32_t ParticleSystemGetLayer(int32_t index);
void ParticleSystemSetLayer(int32_t index, int32_t layerId);
void ParticleSystemSetDepth(int32_t index, float depth);
void ParticleSystemMoveToDepthLayer(int32_t index);
// The deferred-action flush: each queued system moves, in queue order.
void ParticleSystems_ApplyDepthMoves();
void ParticleSystemsRoomEnd();
void ParticleSystemsRoomStart();
