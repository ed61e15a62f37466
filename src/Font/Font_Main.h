// The font table: slots by index with their names, the "FONT" chunk reader,
// and the run-time additions and removals.
#pragma once
#include <cstdint>

class CFontQV;
class PackageView;

// Deletes every font and empties the table.
void FontInit();
// Reads the "FONT" chunk into the table.
bool FontLoad(PackageView& view, uint32_t offset, uint32_t length);
// Slots, empty ones included.
int32_t FontCount();
int32_t FontCountUsed();
bool FontExists(int32_t index);
CFontQV* FontData(int32_t index);
// The slot's name, "<undefined>" when the index is not valid.
const char* FontName(int32_t index);
// First occupied slot with exactly that name, -1 when none.
int32_t FontFind(const char* name);
// Empties the slot; false when it was not occupied. Other indices stay.
bool FontDelete(int32_t index);
// Frees every font's own texture, then empties the table.
void FontFreeAll();

// The anti-aliasing switch read when a font is added.
void FontSetAddAntiAlias(bool on);
bool FontAddAntiAlias();

// Registers the chunk reader.
void Font_InstallServices();
