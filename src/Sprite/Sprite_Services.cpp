// Sprites, paths and effects as the runner core reaches them: sprite names and
// counts come from the sprite table, the skeletal payloads that failed from
// the skeletal layer; the steps of paths, effects and vector sprites are
// stand-ins that do nothing. The particle shape textures are made by the
// particle area.
#include "Sprite/Sprite_Services.h"

#include <cstdint>

#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Main.h"

void Effects_InitDefaults() {}
void Sprite_InitTextures() {}
void Effects_FreeAll() {}
void VectorSprites_FreeAll() {}
void SpriteNames_Free() { SpriteEnd(); }
int32_t Spine_ErrorCount() { return SkeletonFailedLoads(); }
const char* Spine_LastError() { return SkeletonLastError().c_str(); }

int32_t Sprite_CountUsed() { return SpriteCountInUse(); }
