// Sprites whose image is still downloading: the sprite index and load
// settings of each request in flight, by request id.
#pragma once
#include <cstdint>

#include "Sprite/Sprite_Main.h"

void SpriteDownloads_Add(int32_t requestId, int32_t index, const SpriteLoadSettings& settings);
// Takes the request's entry out; false (index and settings left) when there is none.
bool SpriteDownloads_Take(int32_t requestId, int32_t* index, SpriteLoadSettings* settings);
