// Grabbing pixels of the current target (the window, or the surface drawn
// to) into a new 32-bit bitmap that the caller owns.
#pragma once
#include <cstdint>

class TBitmap;

// The rectangle clipped to the view's clip rectangle (x and y at least 0,
// the far edges cut to its width and height); none when nothing is left or
// the pixels cannot be read. Rows top first, 4 bytes R, G, B, A per pixel.
TBitmap* ScreenGrabRect(int32_t x, int32_t y, int32_t width, int32_t height);
// The whole back buffer.
TBitmap* ScreenToBitmap();
