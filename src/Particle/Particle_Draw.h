// Drawing particle systems (sprite frames, embedded shape images or the
// built-in shape textures straight into the vertex batch) and the shape
// textures made at start-up.
#pragma once
#include <cstdint>

inline constexpr int32_t kParticleShapes = 14;

// Particles first, first + step, ... up to but not including end.
void ParticleSystemDraw(int32_t system, int32_t first, int32_t end, int32_t step);
// In the system's own order, whatever its automatic-draw flag says.
void ParticleSystemDrawIt(int32_t system);
// A particle-system layer element: drawn when the system draws itself.
void ParticleSystemDrawElement(int32_t system);
// The legacy depth merge.
float ParticleSystemsMaxDepth();
float ParticleSystemsNextDepthBelow(float depth);
void ParticleSystemsDrawAtDepth(float depth);

// The start-up step "Part Create Textures".
void ParticleShapesCreateTextures();
// After the package's embedded images are read: shape images it replaces.
void ParticleShapesFindEmbedded();
void ParticleShapesForgetEmbedded();
void ParticleShapesFreeTextures();
// The texture index of a built-in shape (-1 when not made).
int32_t ParticleShapeTexture(int32_t shape);
