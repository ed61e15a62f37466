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

// ---------------------------------------------------------------- run-time sprites
// New slots are appended with the name "__newsprite<index>"; deleted slots
// stay empty and are never reused.
struct SpriteLoadSettings {
    int32_t frameCount = 1;
    bool precise = false, transparent = false, smooth = false, preload = false;
    int32_t xOrigin = 0, yOrigin = 0;
};
// A game file from the save area or else the bundle area; -1 (and the slot
// given back) when it is missing or does not decode.
int32_t SpriteAdd(const char* name, const SpriteLoadSettings& settings);
// False for an index outside the table, a missing file or a failed decode.
bool SpriteReplace(int32_t index, const char* name, const SpriteLoadSettings& settings);
bool SpriteDelete(int32_t index);
int32_t SpriteDuplicate(int32_t index);
bool SpriteAssign(int32_t destination, int32_t source);
int32_t SpriteCreateEmpty();
// A slot that holds no sprite gets a new empty one (kept name and index).
CSprite* SpriteEnsure(int32_t index);
// Image bytes (a download) into an existing slot; false when they do not decode.
bool SpriteLoadData(int32_t index, const uint8_t* data, uint64_t length, const SpriteLoadSettings& settings);

// Registers the chunk reader and installs the geometry and mask hooks.
void Sprite_InstallServices();
