// The back buffer sized to the running room at room start and after a load.
// Graphics and the window lie above this area: they reach it through hooks
// that the start-up installs (no-ops until then).
#pragma once
#include <cstdint>

struct RoomDisplayHooks {
    // The display's size (0 by 0: not known, nothing is cut).
    void (*displaySize)(int32_t* width, int32_t* height) = [](int32_t* w, int32_t* h) { *w = *h = 0; };
    // The size the device renders at now.
    void (*renderSize)(int32_t* width, int32_t* height) = [](int32_t* w, int32_t* h) { *w = *h = 0; };
    void (*resizeBackBuffer)(int32_t width, int32_t height) = [](int32_t, int32_t) {};
};
// Null members keep their no-op.
void Room_SetDisplayHooks(const RoomDisplayHooks& hooks);

// The size the running room wants: with views enabled the furthest right
// and bottom port edges of its visible views (at least 8 each), else the
// room's size; then cut to the display.
bool Room_WantedSize(int32_t* width, int32_t* height);
// Resizes the back buffer to that size when it differs from the render size.
void Room_ResizeWindow();
