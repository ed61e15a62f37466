// The particle built-ins: particle types, systems, particles and emitters,
// and the simple effects; and what the rest of the runner asks of particles.
#pragma once

#include <cstdint>

void RegisterParticleFunctions();

// Installs the room hooks (step, depth moves, room start and end, drawing)
// and the reader of embedded images that finds replaced shape images.
void Particle_Install();

// Particle systems and types in use and live emitters (debug_event).
int32_t ParticleSystem_CountUsed();
int32_t ParticleType_CountUsed();
int32_t ParticleEmitter_CountLive();
