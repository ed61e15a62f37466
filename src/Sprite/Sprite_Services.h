// Sprites, backgrounds, paths and effects as the runner
// core reaches them: defaults, texture set-up, preparation and freeing.
#pragma once
#include <cstdint>

void Effects_InitDefaults();
void Path_InitDefaults();
void Background_InitTextures();
void Sprite_InitTextures();
void ParticleCreateTextures();
void Effects_FreeAll();
void VectorSprites_FreeAll();
void SpriteNames_Free();
void BackgroundFreeAll();
void Paths_FreeAll();
void Tags_FreeAll();
// Errors the skeletal-animation runtime counted while the package was read.
int32_t Spine_ErrorCount();
const char* Spine_LastError();

// Sprites and paths in use (fonts: FontCountUsed).
int32_t Sprite_CountUsed();
int32_t Path_CountUsed();
