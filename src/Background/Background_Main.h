// The background table: slots by index (empty ones allowed) with their
// names, the "BGND" chunk reader, and the tile sets as tile maps see them.
#pragma once
#include <cstdint>

class CBackground;
class PackageView;

// Frees every background and empties the table.
void BackgroundInit();
bool BackgroundLoad(PackageView& view, uint32_t offset, uint32_t length);
int32_t BackgroundCount();
bool BackgroundExists(int32_t index);
// Null out of range and for an empty slot.
CBackground* BackgroundData(int32_t index);
// "<undefined>" when the index names no background.
const char* BackgroundName(int32_t index);
// First occupied slot with exactly this name; -1 when none.
int32_t BackgroundFind(const char* name);

// Registers the chunk reader and gives tile maps their tile sets.
void Background_InstallServices();
// Lets the room drawers reach sprites and backgrounds (Background_RoomArt.cpp).
void Background_InstallRoomArt();
