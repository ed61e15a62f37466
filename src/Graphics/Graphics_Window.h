// Window positions to room positions and back: the per-frame records of the
// views the room draw drew, the application surface's letterbox on the
// window, and the mouse positions the mouse built-ins read through them.
#pragma once
#include <cstdint>

constexpr int32_t kViewPortRecordCount = 32;

struct ViewPortRecord {
    bool inUse = false;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

// Start-up: every record free.
void GraphicsWindow_Init();
// An index outside 0..31 is ignored.
void SetViewPortRecord(int32_t index, int32_t surfaceId, int32_t cameraId, float portX, float portY, float portW,
                       float portH, float viewX, float viewY, float viewW, float viewH, float angle);
void ClearViewPortRecord(int32_t index);
const ViewPortRecord* GetViewPortRecord(int32_t index);

// Bit 4 of the display flags: the application surface keeps its shape on
// the window (letterboxed).
void GraphicsWindow_SetKeepAspectRatio(bool on);
bool GraphicsWindow_KeepAspectRatio();

struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// Where the application surface lies on the window.
WindowRect GetAppSurfaceRect();
// The bars left and right (h) or above and below (v) the application surface.
void LetterboxOffsets(int32_t* h, int32_t* v);

// False (out untouched) when record index is free, out of range or has an
// empty port.
bool WindowToRoom(int32_t index, float windowX, float windowY, int32_t* roomX, int32_t* roomY);
// Through record index while it draws; the rounded input when it cannot map.
void RoomToWindow(int32_t index, float roomX, float roomY, int32_t* windowX, int32_t* windowY);
// The view under a window point (the highest-numbered where ports overlap), -1.
int32_t FindViewAtWindowPoint(float windowX, float windowY);
void WindowToRoomAnyView(float windowX, float windowY, int32_t* roomX, int32_t* roomY);

// Mouse of device 0..9 in the room (0 for another device).
int32_t GetMouseRoomX(int32_t device);
int32_t GetMouseRoomY(int32_t device);
int32_t GetWindowMouseX();
int32_t GetWindowMouseY();
// False when that view cannot map.
bool GetViewMouse(int32_t view, int32_t* x, int32_t* y);
// Window position to the GUI layer through the window-to-GUI matrix.
void WindowToGui(float windowX, float windowY, float* guiX, float* guiY);
