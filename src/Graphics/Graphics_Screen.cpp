// Screen grabs: a rectangle of the current target read back through the
// device and copied row by row into a 32-bit bitmap.
#include "Graphics/Graphics_Screen.h"

#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_View.h"
#include "Platform/TBitmap.h"

TBitmap* ScreenGrabRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    const ViewClipRect& clip = GetViewClipRect();
    const int64_t clipWidth = int64_t{clip.right} - clip.left, clipHeight = int64_t{clip.bottom} - clip.top;
    if (int64_t{x} + width > clipWidth) width = static_cast<int32_t>(clipWidth - x);
    if (int64_t{y} + height > clipHeight) height = static_cast<int32_t>(clipHeight - y);
    // The device refuses sides it cannot have before anything is made.
    if (width < 1 || height < 1 || width > kMaxDeviceSide || height > kMaxDeviceSide) return nullptr;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    if (!Graphics_CurrentDevice()->ReadTargetPixels(x, y, width, height, pixels.data())) return nullptr;
    auto* bitmap = new TBitmap();
    bitmap->SetFormat(kBitmap32Bit);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = nullptr;
        bitmap->Lock(r, &row, nullptr);
        memcpy(row, pixels.data() + static_cast<size_t>(r) * width * 4, static_cast<size_t>(width) * 4);
    }
    bitmap->Unlock();
    return bitmap;
}

TBitmap* ScreenToBitmap() { return ScreenGrabRect(0, 0, Graphics_WindowWidth(), Graphics_WindowHeight()); }
