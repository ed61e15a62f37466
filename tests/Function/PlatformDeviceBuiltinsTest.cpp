// The platform family's device, pause, URL-domain, configuration and
// application-surface built-ins, called in-process.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Array.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "Room/Room_Draw.h"
#include "Run/Run_GameHeader.h"
#include "Steam/PlatformDevice_Builtins.h"
#include "Steam/Steam_Services.h"

using namespace valuetest;

namespace {

// Returns -999 for a result that is not a real, which lets a test recognise an undefined answer
// through a plain number. The result is freed after its value has been copied out.
double Number(BuiltinFunction f, std::initializer_list<RValue> args = {})
{
    RValue r = CallBuiltin(f, args);
    const double d = r.Kind() == VALUE_REAL ? r.val : -999;
    FreeValue(&r);
    return d;
}

using PlatformDeviceBuiltins = ValueLayerTest;

TEST_F(PlatformDeviceBuiltins, PausedHoldsForTheOneStepAfterAPauseEvent)
{
    // Capturing starts before the event is registered, so both messages end up in the text
    // compared at the end.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Number(F_OsIsPaused), 0);
    RegisterPauseEvent();
    PerFrameUpdate();
    EXPECT_EQ(Number(F_OsIsPaused), 1);
    PerFrameUpdate();
    EXPECT_EQ(Number(F_OsIsPaused), 0);
    // A further update with no new event must print nothing; the exact comparison below would show
    // a repeated message.
    PerFrameUpdate();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pause event has been registered for this frame\nPause event has been unregistered\n");
}

TEST_F(PlatformDeviceBuiltins, FixedAnswersOfThisPlatform)
{
    RValue domain = CallBuiltin(F_UrlGetDomain, {Str("https://example.org/a")});
    EXPECT_STREQ(domain.pRefString->text, "localhost");
    FreeValue(&domain);
    RValue config = CallBuiltin(F_OsGetConfig, {});
    EXPECT_STREQ(config.pRefString->text, g_GameHeader.configName);
    FreeValue(&config);
}

TEST_F(PlatformDeviceBuiltins, MousePositionsPerDevice)
{
    // The draw state is a global, so it is copied here and put back at the end for the tests that
    // follow.
    const RoomDrawState saved = g_RoomDraw;
    IO_SetMousePosition(33, 70);
    // The frame update comes between setting the position and reading it through the device
    // built-ins.
    IO_UpdateFrame();
    EXPECT_EQ(Number(F_DeviceMouseRawX, {Real(0)}), 33);
    EXPECT_EQ(Number(F_DeviceMouseRawY, {Real(0)}), 70);
    // Devices 10 and -1 answer 0 in the raw queries, whereas the GUI query below leaves its result
    // undefined for device 10.
    EXPECT_EQ(Number(F_DeviceMouseRawX, {Real(10)}), 0);
    EXPECT_EQ(Number(F_DeviceMouseRawY, {Real(-1)}), 0);
    // A GUI layer at half the window's scale, moved left by 4.
    g_RoomDraw.guiInverse[0] = g_RoomDraw.guiInverse[5] = 0.5f;
    // Element 12 shifts x only, so y is just scaled: 70 * 0.5 = 35.
    g_RoomDraw.guiInverse[12] = -4;
    EXPECT_EQ(Number(F_DeviceMouseXToGui, {Real(0)}), 12);  // floor(16.5 - 4)
    EXPECT_EQ(Number(F_DeviceMouseYToGui, {Real(0)}), 35);
    EXPECT_EQ(Number(F_DeviceMouseXToGui, {Real(10)}), -999);  // left undefined
    g_RoomDraw = saved;
}

TEST_F(PlatformDeviceBuiltins, ApplicationPositionIsTheLetterboxedSurface)
{
    const RoomDrawState saved = g_RoomDraw;
    // The window size is remembered separately because it is not part of the saved draw state.
    const int32_t width = Graphics_WindowWidth(), height = Graphics_WindowHeight();
    Graphics_SetWindowSize(1280, 720);
    g_RoomDraw.appSurfaceWidth = 320, g_RoomDraw.appSurfaceHeight = 240;
    GraphicsWindow_SetKeepAspectRatio(true);
    RValue r = CallBuiltin(F_ApplicationGetPosition, {});
    ASSERT_EQ(r.Kind(), VALUE_ARRAY);
    ASSERT_EQ(r.pArray->m_length, 4);
    const RValue* e = r.pArray->m_elements;
    // The surface grows by the smaller of 1280 / 320 = 4 and 720 / 240 = 3. That makes it 960 by
    // 720, leaving (1280 - 960) / 2 = 160 on both sides, so x runs from 160 to 1120.
    EXPECT_EQ(std::to_string(e[0].val) + "," + std::to_string(e[1].val) + "," + std::to_string(e[2].val) + "," +
                  std::to_string(e[3].val),
              "160.000000,0.000000,1120.000000,720.000000");
    // The pointer e refers to the array's own elements, so the release comes after the last read.
    FreeValue(&r);
    GraphicsWindow_SetKeepAspectRatio(false);
    Graphics_SetWindowSize(width, height);
    g_RoomDraw = saved;
}

} // namespace
