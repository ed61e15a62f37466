// Animated GIF files recorded from surfaces: the table of open animations,
// frames on the fixed 256-colour palette or on a palette learnt per frame by
// the colour quantiser, written through giflib into buffers.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

// The fixed palette index of an RGB colour: 3 bits of red, 3 of green, 2 of blue.
inline uint8_t FixedPaletteIndex(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint8_t>((r >> 5) << 5 | (g >> 5) << 2 | b >> 6);
}

// A 256-colour palette learnt from RGBA pixels, sorted by green, with the
// lookup that maps a colour to its nearest entry.
class ColourQuantiser {
public:
    // count RGBA pixels (count > 0), read in place during the call.
    void Learn(const uint8_t* rgba, int64_t count);
    // Entry i as red, green, blue.
    const uint8_t* Entry(int32_t i) const { return m_map[i]; }
    int32_t Lookup(uint8_t r, uint8_t g, uint8_t b) const;

private:
    uint8_t m_map[256][3] = {};  // red, green, blue; sorted by green
    int32_t m_index[256] = {};
};

// Every animation still open closed unsaved; their buffers stay, no longer in use.
void GifAnimations_FreeAll();

void F_GifOpen(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GifAddSurface(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GifSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GifSaveBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
