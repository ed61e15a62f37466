// The room draw without a window: legacy view following, the GUI area a
// window shows, the letterboxed application surface picture, and what a
// background layer hands the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/RecordedDrawing.h"
#include "Background/Background_Main.h"
#include "IO/IO_Input.h"
#include "Room/Room_Draw.h"
#include "Room/Room_DrawElements.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"

namespace {

struct FollowCase {
    const char* name;
    float start, extent, position, border, speed, room, expected;
};

TEST(RoomDraw, LegacyViewsFollowAnInstanceWithinTheirBorders)
{
    const FollowCase cases[] = {
        // 2 x 32 is not less than 64: the view centres on the instance.
        {"border half the view centres", 0, 64, 300, 32, -1, 1000, 268},
        {"inside the borders stays", 100, 200, 200, 32, -1, 1000, 100},
        {"past the left border moves left", 100, 200, 120, 32, -1, 1000, 88},
        {"past the right border moves right", 100, 200, 290, 32, -1, 1000, 122},
        {"never left of the room", 10, 200, 20, 32, -1, 1000, 0},
        {"never past the room's end", 700, 200, 990, 32, -1, 1000, 800},
        {"the speed limits the move", 100, 200, 290, 32, 5, 1000, 105},
        {"speed 0 holds the view", 100, 200, 20, 32, 0, 1000, 100},
    };
    for (const FollowCase& c : cases) {
        EXPECT_FLOAT_EQ(FollowViewAxis(c.start, c.extent, c.position, c.border, c.speed, c.room), c.expected)
            << c.name;
    }
}

struct GuiCase {
    const char* name;
    int32_t guiWidth, guiHeight;
    bool maximise;
    float offsetX, offsetY, scaleX, scaleY;
    DrawRect expected;
};

// On a 640 x 480 window: the GUI space each setting makes visible.
TEST(RoomDraw, TheGuiAreaFollowsItsSizeOrItsMaximisedPlacement)
{
    Graphics_SetWindowSize(640, 480);
    const GuiCase cases[] = {
        {"the window's own size", -1, -1, false, kGuiOffsetUnset, kGuiOffsetUnset, 1, 1, {0, 0, 640, 480}},
        {"half size is scaled up twice", 320, 240, false, kGuiOffsetUnset, kGuiOffsetUnset, 1, 1, {0, 0, 320, 240}},
        {"a wider GUI", 1280, 480, false, kGuiOffsetUnset, kGuiOffsetUnset, 1, 1, {0, 0, 1280, 480}},
        {"maximised, offset unset", -1, -1, true, kGuiOffsetUnset, kGuiOffsetUnset, 1, 1, {0, 0, 640, 480}},
        {"maximised at (10, 20), twice", -1, -1, true, 10, 20, 2, 2, {-5, -10, 315, 230}},
    };
    for (const GuiCase& c : cases) {
        RoomDraw_Reset();
        g_RoomDraw.guiWidth = c.guiWidth;
        g_RoomDraw.guiHeight = c.guiHeight;
        g_RoomDraw.guiMaximise = c.maximise;
        g_RoomDraw.guiOffsetX = c.offsetX;
        g_RoomDraw.guiOffsetY = c.offsetY;
        g_RoomDraw.guiScaleX = c.scaleX;
        g_RoomDraw.guiScaleY = c.scaleY;
        SetupGUITransform();
        const DrawRect& r = g_RoomDraw.drawRect;
        EXPECT_EQ(r.left, c.expected.left) << c.name;
        EXPECT_EQ(r.top, c.expected.top) << c.name;
        EXPECT_EQ(r.right, c.expected.right) << c.name;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
        // The inverse takes a window pixel back to GUI space.
        const float* inv = g_RoomDraw.guiInverse;
        EXPECT_FLOAT_EQ(640 * inv[0] + inv[12], static_cast<float>(c.expected.right)) << c.name;
        EXPECT_FLOAT_EQ(480 * inv[5] + inv[13], static_cast<float>(c.expected.bottom)) << c.name;
    }
    RoomDraw_Reset();
    Graphics_SetWindowSize(0, 0);
}

TEST(RoomDraw, TheApplicationSurfaceIsLetterboxedOnlyWhenItKeepsItsAspect)
{
    struct Case {
        float sw, sh;
        bool keep;
        SurfacePicture expected;
    } const cases[] = {
        {320, 240, false, {0, 0, 800, 480}},
        {320, 240, true, {80, 0, 640, 480}},    // bars left and right
        {400, 100, true, {0, 140, 800, 200}},   // bars above and below
        {800, 480, true, {0, 0, 800, 480}},
    };
    for (const Case& c : cases) {
        const SurfacePicture p = ApplicationSurfacePicture(c.sw, c.sh, 0, 0, 800, 480, c.keep);
        EXPECT_FLOAT_EQ(p.x, c.expected.x) << c.sw << "x" << c.sh;
        EXPECT_FLOAT_EQ(p.y, c.expected.y) << c.sw << "x" << c.sh;
        EXPECT_FLOAT_EQ(p.width, c.expected.width) << c.sw << "x" << c.sh;
        EXPECT_FLOAT_EQ(p.height, c.expected.height) << c.sw << "x" << c.sh;
    }
}

class RoomDrawOnDevice : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        g_RunRoom = room = new CRoom();
        room->showColour = room->clearDisplayBuffer = false;
    }
    void TearDown() override
    {
        g_RunRoom = nullptr;
        delete room;
        // Surfaces made on this device (the application surface) go with it,
        // so later tests start from an empty surface table and stack.
        FreeAllSurfaceTextures();
        AppSurface_Reset();
        g_RoomDraw = RoomDrawState{};
        RecordedDrawing::TearDown();
    }
    CRoom* room = nullptr;
};

// The application surface can outlive the device it was made on (a reset, a
// lost texture): a frame that cannot set it draws to the window and leaves
// the surface stack as it found it, with no error.
TEST_F(RoomDrawOnDevice, AFrameThatCannotSetTheApplicationSurfaceDrawsToTheWindow)
{
    g_RoomDraw.appSurfaceEnabled = true;
    AppSurface_Enable(true);
    Room_Draw();
    ASSERT_TRUE(SurfaceExists(AppSurface().id));
    EXPECT_EQ(SurfaceStackDepth(), 0);
    GraphicsShutdown();
    EXPECT_NO_THROW(Room_Draw());
    EXPECT_EQ(SurfaceStackDepth(), 0);
}

// A room that clears its display buffer and draws to the window because the
// application surface lost its texture finds the window cleared before its
// drawing, not after it.
TEST_F(RoomDrawOnDevice, AFrameDrawnToTheWindowIsNotWipedByItsClear)
{
    CLayer* layer = AddLayer(&room->layers, 0, nullptr);
    auto* e = static_cast<CLayerBackgroundElement*>(AllocElement(ElementKind::Background));
    e->data = new LayerBackgroundData();
    e->data->visible = true;
    e->data->alpha = 1.0f;
    AddNewElement(&room->layers, layer, e, false);
    room->clearDisplayBuffer = true;
    g_RoomDraw.appSurfaceEnabled = true;
    AppSurface_Enable(true);
    Room_Draw();
    ASSERT_TRUE(ReleaseSurfaceTexture(AppSurface().id));
    device.calls.clear();
    Room_Draw();
    EXPECT_EQ(SurfaceStackDepth(), 0);
    size_t firstDraw = device.calls.size(), lastClear = 0, clears = 0;
    for (size_t i = 0; i < device.calls.size(); ++i) {
        const RecordedCall& call = device.calls[i];
        if (call.kind == RecordedCall::Kind::DrawBatch) firstDraw = std::min(firstDraw, i);
        if (call.kind == RecordedCall::Kind::ClearDevice && (call.args[2] & kClearColour) != 0) lastClear = i, ++clears;
    }
    ASSERT_LT(firstDraw, device.calls.size()) << "the background was not drawn";
    EXPECT_EQ(clears, 1u);
    EXPECT_LT(lastClear, firstDraw);
}

// The window's clear before the application surface is put on it is left
// out only where the surface, drawn opaque, covers the whole window and no
// post-draw event runs between the two. The frame's first clear, held by
// the device while nothing drew on the window, is dropped where the surface
// covers the window with every colour channel written.
TEST_F(RoomDrawOnDevice, TheWindowIsClearedWhereTheApplicationSurfaceLeavesItVisible)
{
    const struct {
        const char* what;
        bool keepAspect;
        int32_t width, height;  // of the application surface; the window is 640x480
        bool postDraw;
        size_t clears;
        bool masked;  // red not written
        bool dropsHeldClear;
    } cases[] = {
        {"same aspect", true, 320, 240, false, 0, false, true},
        {"stretched", false, 300, 300, false, 0, false, true},
        {"letterboxed", true, 300, 300, false, 1, false, false},
        {"post-draw event", true, 320, 240, true, 1, false, true},
        {"red masked", true, 320, 240, false, 1, true, false},
    };
    const bool keep = GraphicsWindow_KeepAspectRatio();
    static char placeholder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        room->clearDisplayBuffer = true;
        g_RoomDraw.appSurfaceEnabled = true;
        AppSurface_Enable(true);
        AppSurface_RequestResize(c.width, c.height);
        GraphicsWindow_SetKeepAspectRatio(c.keepAspect);
        // A layer script's instance (never read here) makes the walk run the
        // layers' scripts.
        if (c.postDraw && !room->layers.count) ASSERT_NE(AddLayer(&room->layers, 0, "scripted"), nullptr);
        g_RoomDraw.layerScriptInstance = c.postDraw ? reinterpret_cast<CInstance*>(&placeholder) : nullptr;
        Room_Draw();  // makes the surface at its size
        device.calls.clear();
        SetColourWriteMask(!c.masked, true, true, true);
        FlushRenderState(g_RenderStates);
        device.windowClearHeld = true;
        Room_Draw();
        SetColourWriteMask(true, true, true, true);
        FlushRenderState(g_RenderStates);
        g_RoomDraw.layerScriptInstance = nullptr;
        EXPECT_EQ(!device.windowClearHeld, c.dropsHeldClear);
        ASSERT_EQ(AppSurface().width, c.width);
        size_t clears = 0;
        for (const RecordedCall* call : device.CallsOf(RecordedCall::Kind::ClearDevice)) {
            clears += (call->args[2] & kClearColour) != 0;
        }
        EXPECT_EQ(clears, c.clears);
        EXPECT_EQ(Draws().size(), 1u);  // the surface on the window
    }
    GraphicsWindow_SetKeepAspectRatio(keep);
}

// A spriteless background at alpha 0.5 covers clip space in the colour with
// alpha 127, and the view's matrices come back for what follows.
TEST_F(RoomDrawOnDevice, ASpritelessBackgroundFillsTheTargetAndRestoresTheView)
{
    CLayer* layer = AddLayer(&room->layers, 0, nullptr);
    auto* e = static_cast<CLayerBackgroundElement*>(AllocElement(ElementKind::Background));
    e->data = new LayerBackgroundData();
    e->data->visible = true;
    e->data->blend = 0x0000FF;
    e->data->alpha = 0.5f;
    AddNewElement(&room->layers, layer, e, false);
    SetViewArea(100, 50, 640, 480, 0);
    const auto view = device.matrices[0], projection = device.matrices[1];
    Room_DrawView({100, 50, 740, 530});
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto v = VerticesOf<VertexPCT>(*draws[0]);
    ASSERT_EQ(v.size(), 4u);
    for (const VertexPCT& p : v) {
        EXPECT_EQ(p.colour, 0x7F0000FFu);
        EXPECT_EQ(std::fabs(p.x), 1.0f);
        EXPECT_EQ(std::fabs(p.y), 1.0f);
    }
    EXPECT_EQ(device.matrices[0], view);
    EXPECT_EQ(device.matrices[1], projection);
}

// The cursor sprite is drawn at the end of the frame at the mouse position in
// window pixels with the cursor's animated image; a missing one draws nothing.
struct CursorDraw {
    int32_t sprite;
    float frame, x, y;
    std::array<float, 16> view;
};
std::vector<CursorDraw> s_cursorDraws;
RecordingGraphicsDevice* s_cursorDevice = nullptr;

TEST_F(RoomDrawOnDevice, TheCursorSpriteIsDrawnAtTheMouseInWindowPixels)
{
    RoomArtHooks hooks;
    hooks.spriteSize = [](int32_t sprite, int32_t*, int32_t*) { return sprite == 3; };
    hooks.drawSpriteUnculled = [](int32_t sprite, float frame, float x, float y) {
        s_cursorDraws.push_back({sprite, frame, x, y, s_cursorDevice->matrices[0]});
        return true;
    };
    Room_SetArtHooks(hooks);
    s_cursorDevice = &device;
    s_cursorDraws.clear();
    g_RoomDraw.appSurfaceEnabled = false;
    g_IOInputState.rawPointerX = 100;
    g_IOInputState.rawPointerY = 50;
    g_RoomDraw.cursorImage = 5;
    g_RoomGame.cursorSprite = 3;
    Room_Draw();
    g_RoomGame.cursorSprite = 4;
    Room_Draw();
    g_RoomGame.cursorSprite = -1;
    g_RoomDraw = RoomDrawState{};
    Background_InstallRoomArt();
    ASSERT_EQ(s_cursorDraws.size(), 1u);
    const CursorDraw& d = s_cursorDraws[0];
    EXPECT_EQ(d.frame, 5.0f);
    EXPECT_EQ(d.x, 100.0f);
    EXPECT_EQ(d.y, 50.0f);
    EXPECT_EQ(d.view[12], -320.0f);
    EXPECT_EQ(d.view[13], -240.0f);
    EXPECT_EQ(d.view[14], 16000.0f);
    EXPECT_EQ(d.view[0], 1.0f);
}

} // namespace
