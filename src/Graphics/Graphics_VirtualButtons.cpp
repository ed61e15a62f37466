// Drawing the virtual buttons after the step: two untextured triangles per
// visible button, in window space, with the viewport and view area put back
// afterwards for whatever the frame draws next.
#include "Graphics/Graphics_VirtualButtons.h"

#include <cstdint>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/VertexBatch.h"
#include "IO/IO_Input.h"
#include "Room/Room_Draw.h"

namespace {
// Draws the visible on-screen buttons as white rectangles over the finished frame. One pass counts
// the visible records so the batch can reserve exactly the vertices needed, and a second pass
// fills them. The viewport and view area are saved, set to cover the whole window and restored at
// the end, with a batch flush on both sides of the change.
constexpr int32_t kTriangleList = static_cast<int32_t>(Primitive::TriangleList);
constexpr int32_t kLayoutPCT = static_cast<int32_t>(sizeof(VertexPCT));
constexpr float kButtonDepth = 0.5f;
} // namespace

void VirtualButtons_Draw()
{
    const VirtualButton* records = VirtualButtons_Records();
    if (!records || !Graphics_DeviceReady()) return;
    const int32_t count = VirtualButtons_Count();
    int32_t visible = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].flags & kVirtualButtonVisible) ++visible;
    }
    if (visible == 0) return;
    const float sw = static_cast<float>(Graphics_WindowWidth()), sh = static_cast<float>(Graphics_WindowHeight());
    // A GUI size of -1 means none is set, so button coordinates then count as window pixels.
    const float w = g_RoomDraw.guiWidth != -1 ? static_cast<float>(g_RoomDraw.guiWidth) : sw;
    const float h = g_RoomDraw.guiHeight != -1 ? static_cast<float>(g_RoomDraw.guiHeight) : sh;
    if (w == 0 || h == 0) return;
    const WindowRect surface = GetAppSurfaceRect();
    const float l = static_cast<float>(surface.left), t = static_cast<float>(surface.top);
    // Scales a GUI coordinate onto the surface between its bars. With GUI width 320, window width
    // 1280 and a left bar of 160, x = 80 gives 80 / 320 * 960 + 160 = 400.
    const auto wx = [&](int32_t x) { return static_cast<float>(x) / w * (sw - 2 * l) + l; };
    const auto wy = [&](int32_t y) { return static_cast<float>(y) / h * (sh - 2 * t) + t; };

    FlushBatch();
    int32_t port[4];
    GetViewPort(port);
    // Taken by value, because GetViewArea returns a reference and SetViewArea is called before the
    // old values are needed again.
    const ViewArea area = GetViewArea();
    SetViewPort(0, 0, Graphics_WindowWidth(), Graphics_WindowHeight());
    SetViewArea(0, 0, sw, sh, 0);
    auto* v = static_cast<VertexPCT*>(AllocVerts(kTriangleList, nullptr, kLayoutPCT, 6 * visible));
    // The test of v skips the loop when no vertices could be reserved; the restoring below still
    // runs.
    for (int32_t i = 0; v && i < count; ++i) {
        const VirtualButton& b = records[i];
        if (!(b.flags & kVirtualButtonVisible)) continue;
        const float left = wx(b.left), right = wx(b.right), top = wy(b.top), bottom = wy(b.bottom);
        const float corners[6][2] = {{left, top}, {right, top}, {right, bottom}, {right, bottom}, {left, bottom},
                                     {left, top}};
        for (const auto& c : corners) *v++ = {0, 0, 0xFFFFFFFFu, c[0], c[1], kButtonDepth};
    }
    FlushBatch();
    SetViewPort(port[0], port[1], port[2], port[3]);
    SetViewArea(area.x, area.y, area.width, area.height, area.angle);
}
