// The debug overlay's drawing at each frame's end: the timing bars, the
// frame-rate text, the hidden menu and the small bitmap-font text routines
// the audio debug views draw with. Switches and markers: Runner_DebugOverlay.h.
#pragma once
#include <cstdint>

// A glyph of the overlay's font image (256 x 128 pixels).
struct DebugGlyph {
    uint8_t left, top, width, height;
};
constexpr int32_t kDebugGlyphCount = 137;
const DebugGlyph& DebugOverlay_Glyph(int32_t code);

// When the graphics device is created: forgets a font texture of an earlier
// device and hooks the overlay into the device's frame end.
void DebugOverlay_Init();
void DebugOverlay_FrameEnd();
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();

// A tap at (x, y) of a width x height window, as the pointer check sees a
// release of mouse button 1: advances the hidden sequences, works the menu.
void DebugOverlay_Tap(int32_t x, int32_t y, int32_t width, int32_t height);

struct DebugOverlayRates {
    int32_t minimum, maximum, average, framesEnded;
};
DebugOverlayRates DebugOverlay_Rates();

// Text in the overlay's font; max characters below 0 means the whole text.
// Each returns or uses widths in pixels.
int32_t DebugDraw_String(uint32_t colour, const char* text, int32_t maxChars, float x, float y, float xScale,
                         float yScale);
void DebugDraw_Text(uint32_t colour, float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
void DebugDraw_TextCentred(uint32_t colour, float y, int32_t width, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t DebugDraw_TextOutlined(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int32_t DebugDraw_TextWidth(const char* text, int32_t maxChars);
void DebugDraw_FillRect(uint32_t colour, float x, float y, float width, float height);
