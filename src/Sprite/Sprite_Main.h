// The sprite table: slots by index, the name map, the "SPRT" chunk reader
// and the hooks through which instances reach sprite geometry and masks.
#pragma once
#include <cstdint>

class CSprite;
class PackageView;

// Empties the table and the name map.
void SpriteInit();
// Reads the "SPRT" chunk into the table.
bool SpriteLoad(PackageView& view, uint32_t offset, uint32_t length);
CSprite* SpriteData(int32_t index);
// SpriteExists (Object/Object_Motion.h) answers through the geometry hook.
// The name, or "<undefined>" for no sprite.
const char* SpriteName(int32_t index);
int32_t SpriteFind(const char* name);
int32_t SpriteCountInUse();
int32_t SpriteTableSize();
void SpriteEnd();
// After a sprite's geometry changed: the instances of the current room that
// show it (active and deactivated) recompute their bounding boxes.
void MarkInstancesUsingSprite(int32_t index);

// Registers the chunk reader and installs the geometry and mask hooks.
void Sprite_InstallServices();
