// TrueType faces through FreeType and their glyph caches: the glyphs of a
// face are measured when it is loaded and rendered one cell at a time into
// the font's cache texture when first drawn or measured.
#pragma once
#include <cstdint>

struct TrueTypeFace;

// Renders the glyph at index of its font into the cache when it is not there
// and stamps its cell with the current frame.
void TrueTypeTouchGlyph(TrueTypeFace* face, int32_t index);

// Cells of the font's cache (tests and diagnostics); 0 for no face.
int32_t TrueTypeCacheCells(const TrueTypeFace* face);
// The cache texture's side.
int32_t TrueTypeCacheSide(const TrueTypeFace* face);

// The side of the cache texture for a face of glyphCount characters whose
// cells are cellWidth x cellHeight (gaps included): halved from pageSize
// while more than four times the characters would fit.
int32_t TrueTypeCachePageSide(int32_t pageSize, int32_t cellWidth, int32_t cellHeight, int32_t glyphCount);
