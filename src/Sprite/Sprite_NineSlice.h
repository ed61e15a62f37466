// Nine-slice settings of a sprite: the script object (class "NineSlice")
// with its six properties, its package block, and drawing a frame as nine
// cells whose corners keep their size while edges and centre stretch,
// repeat, mirror, show once or hide.
#pragma once
#include <cstdint>
#include <vector>

#include "Code/Code_Object.h"

class CSprite;

enum class NineSliceTileMode : int32_t { Stretch = 0, Repeat = 1, Mirror = 2, Once = 3, Hide = 4 };

class CNineSliceData : public BRObjectBase {
public:
    // Registered with the collector and linked to its class.
    CNineSliceData();
    ~CNineSliceData() override = default;
    void DeleteSelf() override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;

    // Scripts reach the fields below through the properties "left", "top",
    // "right", "bottom", "enabled" and "tilemode" (an array of five); a
    // border or mode written marks the geometry dirty.
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // borders on the untrimmed frame
    bool enabled = false;
    // Left edge, top edge, right edge, bottom edge, centre.
    int32_t tileModes[5] = {};
    bool dirty = true;

    // The geometry last built, and the draw it was built for.
    float cachedWidth = 0, cachedHeight = 0;
    int32_t cachedSprite = -1, cachedFrame = -1;
    float originX = 0, originY = 0;
    std::vector<float> positions;  // (x, y) per vertex from the box's top-left, signs applied
    std::vector<float> uvs;        // (u, v) per vertex

    // Sprites holding the object keep it in the collector's root container.
    int32_t spriteHolds = 0;
};

// A new object from the package's ten-word block (40 bytes, little-endian).
CNineSliceData* ReadNineSliceBlock(const uint8_t* block);
// A copy of another's settings as scripts last set them, dirty.
CNineSliceData* CopyNineSlice(CNineSliceData& source);

// Draws frame of the sprite as nine cells in a box of width x height (the
// signs mirror it) with its origin scaled to the box at (x, y), turned by
// angle degrees. Nothing for a sprite without frames or a missing texture.
void DrawNineSliceSprite(CNineSliceData* slice, uint32_t colour, int32_t frame, CSprite* sprite, float x, float y,
                         float width, float height, float angle, float alpha);
// Rebuilds the cached geometry for that draw (empty when the frame's texture is missing).
void BuildNineSliceGeometry(CNineSliceData* slice, int32_t frame, CSprite* sprite, float width, float height);
