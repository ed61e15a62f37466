// Sprites, paths and effects as the runner core reaches them: sprite names and
// counts come from the sprite table; the steps of paths, effects, vector
// sprites and the skeletal runtime are stand-ins that do nothing. The
// particle shape textures are made by the particle area.
#include "Sprite/Sprite_Services.h"

#include <cstdint>

#include "Sprite/Sprite_Main.h"

void Effects_InitDefaults() {}
void Sprite_InitTextures() {}
void Effects_FreeAll() {}
void VectorSprites_FreeAll() {}
void SpriteNames_Free() { SpriteEnd(); }
int32_t Spine_ErrorCount() { return 0; }
const char* Spine_LastError() { return ""; }

int32_t Sprite_CountUsed() { return SpriteCountInUse(); }
