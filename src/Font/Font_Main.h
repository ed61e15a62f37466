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
// Run-time fonts take a new last slot named "__newfont<index>"; each answers
// the index, or -1 (leaving the table as it was) when the font is not valid.
int32_t FontAdd(const char* name, bool bold, bool italic, int32_t first, int32_t last, float size);
int32_t FontAddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t FontAddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
// A new sprite font in an existing slot, which keeps its name; false (the old
// font kept) when the index is outside the table or the new font is not valid.
bool FontReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool FontReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                          int32_t separation);
// Frees every font's own texture, then empties the table.
void FontFreeAll();

// The anti-aliasing switch read when a font is added.
void FontSetAddAntiAlias(bool on);
bool FontAddAntiAlias();

// Registers the chunk reader.
void Font_InstallServices();
