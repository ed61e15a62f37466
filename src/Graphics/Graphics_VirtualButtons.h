// The on-screen virtual buttons drawn over the finished frame.
#pragma once

// Every visible button as a white rectangle in window space, scaled from
// the GUI layer's size onto the application surface's rectangle; nothing
// without a visible button or a device.
void VirtualButtons_Draw();
