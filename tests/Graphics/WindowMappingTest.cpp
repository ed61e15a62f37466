// Window points to room points through the view records of the last drawn
// frame: overlapping ports, views drawn to surfaces, letterbox bars, rooms
// without views, rotated legacy views and camera views.
#include <gtest/gtest.h>

#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"

namespace {

class WindowMapping : public testing::Test {
protected:
    void SetUp() override
    {
        m_savedRoom = g_RunRoom;
        m_savedDraw = g_RoomDraw;
        m_savedNewer = g_GameHeader.newerFormat;
        m_savedInUse = AppSurface().inUse;
        m_savedWidth = Graphics_WindowWidth();
        m_savedHeight = Graphics_WindowHeight();
        g_RunRoom = &m_room;
        g_GameHeader.newerFormat = false;
        AppSurface().inUse = true;
        m_room.width = 1000;
        m_room.height = 800;
        m_room.viewsEnabled = true;
        Window(320, 240, 320, 240);
        GraphicsWindow_Init();
    }
    void TearDown() override
    {
        GraphicsWindow_Init();
        GraphicsWindow_SetKeepAspectRatio(false);
        g_RunRoom = m_savedRoom;
        g_RoomDraw = m_savedDraw;
        g_GameHeader.newerFormat = m_savedNewer;
        AppSurface().inUse = m_savedInUse;
        Graphics_SetWindowSize(m_savedWidth, m_savedHeight);
    }
    // The window (and back buffer) and the application surface's sizes.
    void Window(int32_t w, int32_t h, int32_t surfaceW, int32_t surfaceH)
    {
        Graphics_SetWindowSize(w, h);
        g_RoomDraw.appSurfaceWidth = surfaceW;
        g_RoomDraw.appSurfaceHeight = surfaceH;
    }
    // A visible view of the room and its record, as the room draw leaves them.
    void View(int32_t i, float vx, float vy, float vw, float vh, int32_t px, int32_t py, int32_t pw, int32_t ph,
              float angle = 0, int32_t surface = -1, int32_t camera = -1)
    {
        RoomView& v = m_room.views[i];
        v.visible = true;
        v.surfaceId = surface;
        v.camera = camera;
        SetViewPortRecord(i, surface, camera, static_cast<float>(px), static_cast<float>(py), static_cast<float>(pw),
                          static_cast<float>(ph), vx, vy, vw, vh, angle);
    }
    std::pair<int32_t, int32_t> Any(float x, float y)
    {
        int32_t rx = -99999, ry = -99999;
        WindowToRoomAnyView(x, y, &rx, &ry);
        return {rx, ry};
    }

    CRoom m_room;
    CRoom* m_savedRoom = nullptr;
    RoomDrawState m_savedDraw;
    bool m_savedNewer = false, m_savedInUse = true;
    int32_t m_savedWidth = 0, m_savedHeight = 0;
};

using Point = std::pair<int32_t, int32_t>;

TEST_F(WindowMapping, OverlappingPortsMapThroughTheHigherViewAndMissesThroughTheLowest)
{
    // Port scales stay 1: the ports cover the 320 x 240 surface.
    View(0, 0, 0, 320, 240, 0, 0, 320, 240);
    View(1, 500, 400, 100, 100, 200, 100, 100, 100);
    View(2, 700, 0, 50, 50, 0, 0, 50, 50, 0, /*surface*/ 3);
    EXPECT_EQ(FindViewAtWindowPoint(250, 150), 1);
    EXPECT_EQ(Any(250, 150), Point(550, 450));
    EXPECT_EQ(FindViewAtWindowPoint(10, 10), 0);  // view 2 draws to a surface
    EXPECT_EQ(Any(10, 10), Point(10, 10));
    // Outside every port: the mapping through view 0, the last tried.
    EXPECT_EQ(FindViewAtWindowPoint(330, 10), -1);
    EXPECT_EQ(Any(330, 10), Point(330, 10));
    int32_t x = 0, y = 0;
    EXPECT_TRUE(WindowToRoom(1, 250, 150, &x, &y));
    EXPECT_EQ(Point(x, y), Point(550, 450));
    EXPECT_FALSE(WindowToRoom(3, 10, 10, &x, &y));
    EXPECT_FALSE(WindowToRoom(32, 10, 10, &x, &y));
}

TEST_F(WindowMapping, AScaledWindowAndPortScaleStretchBackToPortUnits)
{
    // A 160 x 120 port set drawn on a 320 x 240 surface, shown in a 640 x 480
    // window: window pixels are a quarter of a port unit.
    Window(640, 480, 320, 240);
    g_RoomDraw.portScaleX = g_RoomDraw.portScaleY = 2;
    View(0, 100, 50, 320, 240, 0, 0, 160, 120);
    EXPECT_EQ(Any(400, 200), Point(100 + 200, 50 + 100));
    int32_t x = 0, y = 0;
    IO_SetMousePosition(400, 200);
    IO_UpdateFrame();
    EXPECT_EQ(GetMouseRoomX(0), 300);
    EXPECT_EQ(GetMouseRoomY(0), 150);
    EXPECT_EQ(GetMouseRoomX(10), 0);
    EXPECT_EQ(GetWindowMouseX(), 400);
    EXPECT_TRUE(GetViewMouse(0, &x, &y));
    EXPECT_EQ(Point(x, y), Point(300, 150));
}

TEST_F(WindowMapping, LetterboxBarsShiftThePortOrigin)
{
    // A 4:3 surface in a 16:9 window: bars of (1280 - 960) / 2 left and right.
    Window(1280, 720, 320, 240);
    GraphicsWindow_SetKeepAspectRatio(true);
    int32_t h = -1, v = -1;
    LetterboxOffsets(&h, &v);
    EXPECT_EQ(h, 160);
    EXPECT_EQ(v, 0);
    const WindowRect r = GetAppSurfaceRect();
    EXPECT_EQ(r.left, 160);
    EXPECT_EQ(r.right, 1120);
    EXPECT_EQ(r.bottom, 720);
    View(0, 0, 0, 320, 240, 0, 0, 320, 240);
    EXPECT_EQ(Any(160, 0), Point(0, 0));
    EXPECT_EQ(Any(100, 0).first, -20);  // in the left bar
    EXPECT_EQ(Any(1119, 719), Point(319, 239));
    // A tall window: bars above and below.
    Window(320, 480, 320, 240);
    LetterboxOffsets(&h, &v);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(v, 120);
    // Without the surface in use there is nothing to letterbox.
    AppSurface().inUse = false;
    LetterboxOffsets(&h, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(WindowMapping, ARoomWithoutViewsIsStretchedOverTheWindow)
{
    m_room.viewsEnabled = false;
    Window(500, 400, 500, 400);
    EXPECT_EQ(Any(250, 100), Point(500, 200));
    g_RunRoom = nullptr;
    EXPECT_EQ(Any(250, 100), Point(250, 100));
}

TEST_F(WindowMapping, LegacyViewAnglesRotateAboutTheViewCentre)
{
    View(0, 0, 0, 320, 240, 0, 0, 320, 240, 0.00005f);
    EXPECT_EQ(Any(10, 20), Point(10, 20));
    // 90 degrees: the port's top-left corner shows the room point that lies
    // where the rotated view's corner is.
    View(0, 0, 0, 320, 240, 0, 0, 320, 240, 90);
    EXPECT_EQ(Any(160, 120), Point(160, 120));
    EXPECT_EQ(Any(160 + 10, 120), Point(160, 120 + 10));
    int32_t wx = 0, wy = 0;
    RoomToWindow(0, 160, 130, &wx, &wy);
    EXPECT_EQ(Point(wx, wy), Point(170, 120));
    View(0, 100, 100, 320, 240, 0, 0, 320, 240);
    RoomToWindow(0, 112.5f, 113.5f, &wx, &wy);
    EXPECT_EQ(Point(wx, wy), Point(12, 14));  // ties to even
    RoomToWindow(9, 112.5f, 113.5f, &wx, &wy);
    EXPECT_EQ(Point(wx, wy), Point(112, 114));
}

TEST_F(WindowMapping, CameraViewsMapThroughTheInverseViewProjection)
{
    g_GameHeader.newerFormat = true;
    Camera* camera = CreateCamera();
    ASSERT_NE(camera, nullptr);
    camera->viewX = 1000, camera->viewY = 500, camera->viewWidth = 400, camera->viewHeight = 200;
    BuildOrthoProjection(camera, 1200, 600);
    Camera_Rebuild(camera);
    View(0, 0, 0, 0, 0, 0, 0, 320, 240, 0, -1, camera->id);
    EXPECT_EQ(FindViewAtWindowPoint(160, 120), 0);
    EXPECT_EQ(Any(160, 120), Point(1200, 600));
    EXPECT_EQ(Any(0, 0), Point(1000, 500));
    EXPECT_EQ(Any(80, 180), Point(1100, 650));
    // A camera that is gone leaves the port-relative point.
    const int32_t id = camera->id;
    DestroyCamera(id);
    EXPECT_EQ(Any(80, 180), Point(80, 180));
}

} // namespace
