// The particle built-ins: particle types, systems, particles and emitters,
// and the simple effects.
#pragma once

void RegisterParticleFunctions();

#include <cstdint>

// Particle systems and types in use and live emitters. Stand-ins: particles
// are not built yet, so none exist.
int32_t ParticleSystem_CountUsed();
int32_t ParticleType_CountUsed();
int32_t ParticleEmitter_CountLive();
