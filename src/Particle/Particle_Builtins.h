// The particle built-ins: particle types, systems, particles and emitters,
// and the simple effects.
#pragma once

void RegisterParticleFunctions();
