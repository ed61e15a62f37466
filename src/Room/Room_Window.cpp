// Sizing the back buffer to the running room through the display hooks.
#include "Room/Room_Window.h"

#include <algorithm>

#include "Room/Room_Services.h"

namespace {
// Starts with the no-op members, and Room_SetDisplayHooks keeps each one non-null, so the calls
// below need no null test.
RoomDisplayHooks s_hooks;
} // namespace

void Room_SetDisplayHooks(const RoomDisplayHooks& hooks)
{
    // A default-constructed set supplies the no-op for each member the caller left null.
    const RoomDisplayHooks none;
    s_hooks.displaySize = hooks.displaySize ? hooks.displaySize : none.displaySize;
    s_hooks.renderSize = hooks.renderSize ? hooks.renderSize : none.renderSize;
    s_hooks.resizeBackBuffer = hooks.resizeBackBuffer ? hooks.resizeBackBuffer : none.resizeBackBuffer;
}

bool Room_WantedSize(int32_t* width, int32_t* height)
{
    const CRoom* room = g_RunRoom;
    // Without a running room the outputs stay untouched.
    if (!room) return false;
    int32_t w = room->width, h = room->height;
    if (room->viewsEnabled) {
        // Ports of 640 by 480 at 0,0 and 320 by 480 at 640,0 give 960 by 480.
        w = h = 8;
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            // 64-bit sums: ports come from the package and from scripts.
            w = static_cast<int32_t>(std::clamp<int64_t>(int64_t{v.xport} + v.wport, w, INT32_MAX));
            h = static_cast<int32_t>(std::clamp<int64_t>(int64_t{v.yport} + v.hport, h, INT32_MAX));
        }
    }
    int32_t dw = 0, dh = 0;
    s_hooks.displaySize(&dw, &dh);
    // Each side is cut on its own, so proportions may change.
    if (dw > 0) w = std::min(w, dw);
    if (dh > 0) h = std::min(h, dh);
    *width = w;
    *height = h;
    return true;
}

void Room_ResizeWindow()
{
    int32_t w = 0, h = 0;
    if (!Room_WantedSize(&w, &h)) return;
    int32_t cw = 0, ch = 0;
    s_hooks.renderSize(&cw, &ch);
    // An equal size skips the resize.
    if (w != cw || h != ch) s_hooks.resizeBackBuffer(w, h);
}
