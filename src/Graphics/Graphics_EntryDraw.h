// The quad drawers of texture-page entries: an entry placed by its trimmed
// target rectangle inside its untrimmed frame, whole, with an origin, in
// part, with four free corners, with four corner colours, or tiled.
#pragma once
#include <cstdint>

struct TPageEntry;

// Each answers false, drawing nothing, for an entry that is none or whose
// texture cannot be drawn from; true otherwise, even when clipping leaves
// nothing to draw. Angles are radians, colours 0xBBGGRR, alpha 0..1.

// The target rectangle at (x + target x, y + target y), white at the draw alpha.
bool DrawTPageEntry(const TPageEntry* entry, float x, float y);
// The origin is measured in the untrimmed frame.
bool DrawTPageEntryExt(const TPageEntry* entry, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                       float xScale, float yScale, float angle, float alpha);
// The rectangle (untrimmed-frame pixels) clipped to the trimmed image, its
// top-left corner at (x, y).
bool DrawTPageEntryPart(const TPageEntry* entry, uint32_t colour, float left, float top, float width, float height,
                        float x, float y, float xScale, float yScale, float angle, float alpha);
// As the part, with colours at top-left, top-right, bottom-right, bottom-left.
bool DrawTPageEntryGeneral(const TPageEntry* entry, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                           float top, float width, float height, float x, float y, float xScale, float yScale,
                           float angle, float alpha);
// The source rectangle onto the quad top-left (x1, y1) .. bottom-left (x4, y4).
bool DrawTPageEntryPos(const TPageEntry* entry, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                       float y3, float x4, float y4, float alpha);
// Untrimmed cells repeated over the view's clip rectangle along the tiled
// axes; the tiling ignores the origin. Scales below 0.0001 draw nothing.
bool DrawTPageEntryTiled(const TPageEntry* entry, bool htile, bool vtile, uint32_t colour, float xOrigin,
                         float yOrigin, float x, float y, float xScale, float yScale, float alpha);

// Whether the active camera exists and is not a plain 2D view; tiling and
// sprite culling give way to it in new-format packages. Installed by the
// camera service; until then there is no such camera.
using PerspectiveCameraQuery = bool (*)();
void Draw_SetPerspectiveCameraQuery(PerspectiveCameraQuery query);
bool ActiveCameraIsPerspective();
