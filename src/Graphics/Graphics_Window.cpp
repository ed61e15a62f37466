// The window-to-room mapping: what each drawn view showed and where its port
// lay, read back by the mouse queries in the next step. Only views 0..7 of
// the running room are ever hit; records are walked from the highest index
// down so that where ports overlap the later view wins.
#include "Graphics/Graphics_Window.h"

#include <cmath>

#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "IO/IO_Input.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"

namespace {
// Converts points between window pixels, room units and the GUI layer. SetViewPortRecord fills a
// slot of the shared table s_records, and WindowToRoom and RoomToWindow read it back, so a slot
// maps nothing until it has been filled. A window point first loses the letterbox bars and is
// scaled to port space; it then goes through the camera's inverse matrix when newerFormat is set,
// or else through the scaling and rotation of the view rectangle. The room mouse queries rest on
// WindowToRoomAnyView, which looks for the view under the point.
ViewPortRecord s_records[kViewPortRecordCount];
bool s_keepAspect = false;

// Smaller than the record table: records 8 to 31 can still be mapped by index, but Candidate turns
// them down, so searches never find them.
constexpr int32_t kRoomViewCount = 8;

// Nearest, ties to even; outside the integers 0.
int32_t RoundToInt(float f) { return TruncateToInt(std::nearbyint(f)); }

// The window here is the back buffer: the window follows every back-buffer
// resize, and a resize by the player resizes the back buffer.
float ClientWidth() { return static_cast<float>(Graphics_WindowWidth()); }
float ClientHeight() { return static_cast<float>(Graphics_WindowHeight()); }

bool AppSurfaceInUse() { return AppSurface().inUse; }
float AppSurfaceWidth()
{
    // The size set in g_RoomDraw wins, then the surface's own size, then the window's.
    // AppSurfaceHeight follows the same order, and the two choose independently.
    const int32_t w = g_RoomDraw.appSurfaceWidth > 0 ? g_RoomDraw.appSurfaceWidth : AppSurface().width;
    return static_cast<float>(w > 0 ? w : Graphics_WindowWidth());
}
float AppSurfaceHeight()
{
    const int32_t h = g_RoomDraw.appSurfaceHeight > 0 ? g_RoomDraw.appSurfaceHeight : AppSurface().height;
    return static_cast<float>(h > 0 ? h : Graphics_WindowHeight());
}

// Window point to the application surface's port space, before the port's
// own corner is taken off.
void WindowToPort(float x, float y, float h, float v, float* px, float* py)
{
    *px = static_cast<float>(
        TruncateToInt(AppSurfaceWidth() / (ClientWidth() - 2 * h) / g_RoomDraw.portScaleX * (x - h)));
    *py = static_cast<float>(
        TruncateToInt(AppSurfaceHeight() / (ClientHeight() - 2 * v) / g_RoomDraw.portScaleY * (y - v)));
}

bool Candidate(int32_t i)
{
    // The index test must come first, since it guards both s_records[i] and views[i]. Visibility
    // and surface are read from the room as it is now, not from the record, so a view hidden since
    // it was drawn can no longer be hit.
    if (i < 0 || i >= kRoomViewCount || !s_records[i].inUse || !g_RunRoom) return false;
    const RoomView& view = g_RunRoom->views[i];
    return view.visible && view.surfaceId == -1;
}
// Lets WindowToRoomAnyView tell a room without usable views, where the whole room is stretched
// over the window, from a point that merely misses the views there are.
bool AnyCandidate()
{
    for (int32_t i = 0; i < kRoomViewCount; ++i) {
        if (Candidate(i)) return true;
    }
    return false;
}

// Whether the window point falls in candidate i; its room point is written
// either way when the record maps.
bool HitsView(int32_t i, float x, float y, int32_t* roomX, int32_t* roomY)
{
    const ViewPortRecord& r = s_records[i];
    if (!WindowToRoom(i, x, y, roomX, roomY)) return false;
    // The newer format tests the point in port space, before any camera is involved; the older one
    // tests the room point that WindowToRoom has just written.
    if (g_GameHeader.newerFormat) {
        int32_t h, v;
        LetterboxOffsets(&h, &v);
        float px, py;
        WindowToPort(x, y, static_cast<float>(h), static_cast<float>(v), &px, &py);
        // The right and bottom edges are excluded, so ports that touch do not both claim a point:
        // with ports 0..320 and 320..640, px = 320 belongs to the second alone.
        return px >= r.portX && px < r.portX + r.portWidth && py >= r.portY && py < r.portY + r.portHeight;
    }
    const float rx = static_cast<float>(*roomX), ry = static_cast<float>(*roomY);
    return rx >= r.viewX && rx < r.viewX + r.viewWidth && ry >= r.viewY && ry < r.viewY + r.viewHeight;
}

void DeviceWindowPosition(int32_t device, int32_t* x, int32_t* y)
{
    *x = IO_DeviceMouseX(device);
    *y = IO_DeviceMouseY(device);
}
} // namespace

void GraphicsWindow_Init()
{
    for (ViewPortRecord& r : s_records) r = ViewPortRecord{};
}

// Overwrites each field, so nothing of the slot's previous view remains. Take care with the
// argument order: the port comes before the view, while the struct holds the view first.
void SetViewPortRecord(int32_t index, int32_t surfaceId, int32_t cameraId, float portX, float portY, float portW,
                       float portH, float viewX, float viewY, float viewW, float viewH, float angle)
{
    if (index < 0 || index >= kViewPortRecordCount) return;
    ViewPortRecord& r = s_records[index];
    r.inUse = true;
    r.viewX = viewX, r.viewY = viewY, r.viewWidth = viewW, r.viewHeight = viewH;
    r.portX = portX, r.portY = portY, r.portWidth = portW, r.portHeight = portH;
    r.angle = angle;
    r.surfaceId = surfaceId;
    r.cameraId = cameraId;
}

void ClearViewPortRecord(int32_t index)
{
    // Only the flag is dropped. The old rectangles stay readable through GetViewPortRecord, so its
    // callers have to look at inUse.
    if (index >= 0 && index < kViewPortRecordCount) s_records[index].inUse = false;
}

const ViewPortRecord* GetViewPortRecord(int32_t index)
{
    // Points into the live table, so a later SetViewPortRecord on the same index changes what the
    // caller sees.
    return index >= 0 && index < kViewPortRecordCount ? &s_records[index] : nullptr;
}

void GraphicsWindow_SetKeepAspectRatio(bool on) { s_keepAspect = on; }
bool GraphicsWindow_KeepAspectRatio() { return s_keepAspect; }

void LetterboxOffsets(int32_t* h, int32_t* v)
{
    *h = *v = 0;
    if (!s_keepAspect || !AppSurfaceInUse()) return;
    const float aw = AppSurfaceWidth(), ah = AppSurfaceHeight();
    const float sw = static_cast<float>(Graphics_WindowWidth()), sh = static_cast<float>(Graphics_WindowHeight());
    const float aspect = aw / ah;
    // Compares the window's height with the height the surface needs at full window width. A
    // 640x480 surface on a 1280x1024 window needs 960, so v = (1024 - 960) / 2 = 32; on a
    // 1920x1080 window it would need 1440, so the bars go to the sides and h = (1920 - 1440) / 2 =
    // 240.
    if (sh > sw / aspect) {
        *v = TruncateToInt((sh - ah / aw * sw) * 0.5f);
    } else {
        *h = TruncateToInt((sw - aspect * sh) * 0.5f);
    }
}

WindowRect GetAppSurfaceRect()
{
    const float aw = AppSurfaceWidth(), ah = AppSurfaceHeight();
    const float sw = static_cast<float>(Graphics_WindowWidth()), sh = static_cast<float>(Graphics_WindowHeight());
    WindowRect r{0, 0, Graphics_WindowWidth(), Graphics_WindowHeight()};
    if (!s_keepAspect || !AppSurfaceInUse()) return r;
    int32_t h, v;
    LetterboxOffsets(&h, &v);
    // LetterboxOffsets sets at most one of the two, so one pair of edges moves and the other keeps
    // the window's. With v = 32 and a scaled height of 960 the rectangle runs from 32 to 992.
    if (v != 0) {
        r.top = v;
        r.bottom = TruncateToInt(static_cast<float>(v) + ah / aw * sw);
    } else if (h != 0) {
        r.left = h;
        r.right = TruncateToInt(static_cast<float>(h) + aw / ah * sh);
    }
    return r;
}

bool WindowToRoom(int32_t index, float windowX, float windowY, int32_t* roomX, int32_t* roomY)
{
    if (index < 0 || index >= kViewPortRecordCount) return false;
    const ViewPortRecord& r = s_records[index];
    // Both port sizes are divisors further down, so an empty port has to stop here.
    if (!r.inUse || r.portWidth == 0 || r.portHeight == 0) return false;
    int32_t h, v;
    LetterboxOffsets(&h, &v);
    float px, py;
    WindowToPort(windowX, windowY, static_cast<float>(h), static_cast<float>(v), &px, &py);
    // WindowToPort gives whole numbers, and cutting the port's corner to a whole number as well
    // keeps the difference whole.
    px -= static_cast<float>(TruncateToInt(r.portX));
    py -= static_cast<float>(TruncateToInt(r.portY));
    *roomX = TruncateToInt(px);
    *roomY = TruncateToInt(py);
    if (g_GameHeader.newerFormat) {
        Camera* camera = GetCamera(r.cameraId);
        // Without a camera the point relative to the port, already written above, stands as the
        // answer and counts as mapped.
        if (!camera) return true;
        // A dirty camera's matrices are out of date, so they are rebuilt before the inverse is
        // read.
        if (camera->dirty) Camera_Rebuild(camera);
        // Maps the port onto -1..1, the range the inverse matrix expects: px = 160 in a port 640
        // wide gives 160 / 640 * 2 - 1 = -0.5.
        const float nx = px / r.portWidth * 2 - 1, ny = py / r.portHeight * 2 - 1;
        const float* m = camera->invViewProjection;
        *roomX = TruncateToInt(m[0] * nx + m[4] * ny + m[12] + 0.5f);
        *roomY = TruncateToInt(m[1] * nx + m[5] * ny + m[13] + 0.5f);
        return true;
    }
    // Scales from port size to view size: px = 160 in a port 640 wide showing a view 320 wide
    // gives sx = 80.
    const float sx = px * r.viewWidth / r.portWidth, sy = py * r.viewHeight / r.portHeight;
    if (std::fabs(r.angle) < 0.0001f) {
        *roomX = RoundToInt(sx + r.viewX);
        *roomY = RoundToInt(sy + r.viewY);
        return true;
    }
    // Turns the point about the view's centre, with the opposite sign to RoomToWindow so that the
    // two undo each other. At angle 90, c is 0 and s is -1, so a point 100 right of the centre
    // lands 100 below it.
    const float t = r.angle * -3.1415927f / 180.0f;
    const float dx = sx - r.viewWidth / 2, dy = sy - r.viewHeight / 2;
    const float c = std::cos(t), s = std::sin(t);
    *roomX = RoundToInt(r.viewX + r.viewWidth / 2 + c * dx + s * dy);
    *roomY = RoundToInt(r.viewY + r.viewHeight / 2 - s * dx + c * dy);
    return true;
}

void RoomToWindow(int32_t index, float roomX, float roomY, int32_t* windowX, int32_t* windowY)
{
    *windowX = RoundToInt(roomX);
    *windowY = RoundToInt(roomY);
    // The rounded input is already in the outputs, so each early return below leaves a defined
    // result.
    if (index < 0 || index >= kViewPortRecordCount) return;
    const ViewPortRecord& r = s_records[index];
    if (!r.inUse || r.viewWidth == 0 || r.viewHeight == 0) return;
    if (g_GameHeader.newerFormat) {
        const Camera* camera = GetCamera(r.cameraId);
        if (!camera) return;
        const float* m = camera->viewProjection;
        // The room point is taken at z = 0. Dividing by w brings cx and cy into -1..1, which is
        // then spread over the port: -0.5 in a port 640 wide at x = 0 gives 160.
        const float w = m[3] * roomX + m[7] * roomY + m[15];
        const float cx = m[0] * roomX + m[4] * roomY + m[12];
        const float cy = m[1] * roomX + m[5] * roomY + m[13];
        *windowX = TruncateToInt((cx / w * 0.5f + 0.5f) * r.portWidth + r.portX);
        *windowY = TruncateToInt((cy / w * 0.5f + 0.5f) * r.portHeight + r.portY);
        return;
    }
    const float ax = (roomX - r.viewX) * r.portWidth / r.viewWidth;
    const float ay = (roomY - r.viewY) * r.portHeight / r.viewHeight;
    if (std::fabs(static_cast<double>(r.angle)) < 0.01) {
        *windowX = RoundToInt(ax + r.portX);
        *windowY = RoundToInt(ay + r.portY);
        return;
    }
    const float t = r.angle * 3.1415927f / 180.0f;
    const float dx = ax - r.portWidth / 2, dy = ay - r.portHeight / 2;
    const float c = std::cos(t), s = std::sin(t);
    *windowX = RoundToInt(r.portWidth / 2 + r.portX + c * dx + s * dy);
    *windowY = RoundToInt(r.portHeight / 2 + r.portY - s * dx + c * dy);
}

int32_t FindViewAtWindowPoint(float windowX, float windowY)
{
    if (!g_RunRoom) return -1;
    for (int32_t i = kViewPortRecordCount - 1; i >= 0; --i) {
        int32_t rx, ry;
        if (Candidate(i) && HitsView(i, windowX, windowY, &rx, &ry)) return i;
    }
    return -1;
}

void WindowToRoomAnyView(float windowX, float windowY, int32_t* roomX, int32_t* roomY)
{
    int32_t hi, vi;
    LetterboxOffsets(&hi, &vi);
    const float h = static_cast<float>(hi), v = static_cast<float>(vi);
    // Without a room there is nothing to scale to, so only the bars are taken off.
    if (!g_RunRoom) {
        *roomX = TruncateToInt(windowX - h);
        *roomY = TruncateToInt(windowY - v);
        return;
    }
    // The area between the bars stands for the whole room: in a room 1000 wide on a window 500
    // wide without bars, x = 125 gives 250.
    if (!AnyCandidate()) {
        *roomX = TruncateToInt((windowX - h) * static_cast<float>(g_RunRoom->width) / (ClientWidth() - 2 * h));
        *roomY = TruncateToInt((windowY - v) * static_cast<float>(g_RunRoom->height) / (ClientHeight() - 2 * v));
        return;
    }
    // HitsView writes the room point even on a miss. A point outside every port therefore ends
    // with the mapping of the last candidate that could map, the lowest-numbered one; if none can,
    // the outputs stay as the caller set them.
    for (int32_t i = kViewPortRecordCount - 1; i >= 0; --i) {
        if (Candidate(i) && HitsView(i, windowX, windowY, roomX, roomY)) return;
    }
}

int32_t GetMouseRoomX(int32_t device)
{
    if (device < 0 || device >= kIODeviceCount) return 0;
    int32_t x, y;
    DeviceWindowPosition(device, &x, &y);
    if (!g_RunRoom) return x;
    // Zeroed because WindowToRoomAnyView may return without writing either value.
    int32_t rx = 0, ry = 0;
    WindowToRoomAnyView(static_cast<float>(x), static_cast<float>(y), &rx, &ry);
    return rx;
}

int32_t GetMouseRoomY(int32_t device)
{
    if (device < 0 || device >= kIODeviceCount) return 0;
    int32_t x, y;
    DeviceWindowPosition(device, &x, &y);
    if (!g_RunRoom) return y;
    int32_t rx = 0, ry = 0;
    WindowToRoomAnyView(static_cast<float>(x), static_cast<float>(y), &rx, &ry);
    return ry;
}

int32_t GetWindowMouseX() { return IO_DeviceMouseX(0); }
int32_t GetWindowMouseY() { return IO_DeviceMouseY(0); }

bool GetViewMouse(int32_t view, int32_t* x, int32_t* y)
{
    // Makes no hit test, so a mouse outside the view's port still gets a room position, carried on
    // beyond the view's edges.
    return WindowToRoom(view, static_cast<float>(GetWindowMouseX()), static_cast<float>(GetWindowMouseY()), x, y);
}

void WindowToGui(float windowX, float windowY, float* guiX, float* guiY)
{
    // Only the x, y and translation terms are used: the point lies at z = 0, there is no division
    // by w, and the result keeps its fraction.
    const float* m = g_RoomDraw.guiInverse;
    *guiX = windowX * m[0] + windowY * m[4] + m[12];
    *guiY = windowX * m[1] + windowY * m[5] + m[13];
}
