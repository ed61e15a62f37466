// The gamepads in the input step: read once per live step, never while a
// recording plays back, and closed with the input layer.
#include <gtest/gtest.h>

#include "IO/Gamepad_Device.h"
#include "IO/IO_Input.h"

namespace {

struct CountingPads final : GamepadDevice {
    int updates = 0, shutdowns = 0;
    int32_t Count() override { return 4; }
    void Update() override { ++updates; }
    void Shutdown() override { ++shutdowns; }
};

TEST(GamepadStep, LiveStepsReadThePadsAndPlaybackDoesNot)
{
    EXPECT_EQ(Gamepad_Count(), 0);  // nothing found on this machine
    CountingPads pads;
    Gamepad_SetDevice(&pads);
    IO_SetRecording(nullptr, nullptr);
    IO_Init();
    IO_Start_Step();
    IO_Start_Step();
    EXPECT_EQ(pads.updates, 2);
    testing::internal::CaptureStdout();  // the missing file's error line
    IO_SetRecording(nullptr, "/nonexistent/input.rec");
    IO_Init();
    testing::internal::GetCapturedStdout();
    IO_Start_Step();
    EXPECT_EQ(pads.updates, 2);
    IO_End();
    EXPECT_EQ(pads.shutdowns, 1);
    IO_SetRecording(nullptr, nullptr);
    Gamepad_SetDevice(nullptr);
    EXPECT_EQ(Gamepad_Count(), 0);
}

} // namespace
