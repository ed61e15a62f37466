// Game preparation when a step fails: a script whose code cannot be made
// stops start-up with the compilation error and the step's own message, in
// process on the null window and through the real runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/VM_Exec.h"
#include "Code/VM_With.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Device.h"
#include "Linux/Window_Device.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Linux/Linux_Startup.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "support/GameRuntime.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// A script with no code to make: its CODE chunk is re-tagged as one the
// loader reads over.
std::vector<uint8_t> PackageWithoutCode()
{
    toolkit::PackageBuilder b;
    b.AddCode("body", "exit.i\n");
    b.AddScript("scr_broken", "body");
    std::vector<uint8_t> bytes = b.Build();
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t length;
        memcpy(&length, &bytes[at + 4], 4);
        if (memcmp(&bytes[at], "CODE", 4) == 0) memcpy(&bytes[at], "DAFL", 4);
        at += 8 + size_t(length);
    }
    return bytes;
}

class PrepareGameFailure : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        m_gameRoomHooks = g_GameRoomHooks;
        m_eventRoomHooks = g_EventRoomHooks;
        m_iterationRoomHooks = g_IterationRoomHooks;
        m_withCollector = g_WithCollector;
        m_findInstance = g_VMHooks.findInstance;
        runtest::ResetGameRuntime();
        g_FatalErrorShown = false;
    }
    void TearDown() override
    {
        Script_Free();
        RunnerFreeGameData();
        g_FatalErrorShown = false;
        g_NewRoomRequest = kRoomRequestNone;
        ValueLayerTest::TearDown();
        // The game runtime's null window and recording device go with the
        // test: later window tests need the real ones.
        Graphics_SetDevice(nullptr);
        Window_SetDevice(nullptr);
        // The room services' hooks too: with them a bare frame loop would
        // step and draw a room.
        g_GameRoomHooks = m_gameRoomHooks;
        g_EventRoomHooks = m_eventRoomHooks;
        g_IterationRoomHooks = m_iterationRoomHooks;
        g_WithCollector = m_withCollector;
        g_VMHooks.findInstance = m_findInstance;
    }
    GameRoomHooks m_gameRoomHooks;
    EventRoomHooks m_eventRoomHooks;
    IterationRoomHooks m_iterationRoomHooks;
    WithCollector m_withCollector;
    BRObjectBase* (*m_findInstance)(int32_t, BRObjectBase*, BRObjectBase*) = nullptr;
};

TEST_F(PrepareGameFailure, AScriptWithoutCodeShowsTheCompilationErrorAndTheStepMessage)
{
    const std::vector<uint8_t> bytes = PackageWithoutCode();
    Runner_SetPackageImage(bytes.data(), bytes.size());
    GCSetLoading(true);
    ASSERT_TRUE(Runner_LoadPackage());
    GCSetLoading(false);
    testing::internal::CaptureStdout();
    bool prepared = true;
    EXPECT_NO_THROW(prepared = PrepareGame());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(prepared);
    const size_t error = out.find("COMPILATION ERROR in Script: scr_broken");
    const size_t message = out.find("ShowMessage: Failed to compile the scripts.\n");
    EXPECT_NE(error, std::string::npos) << out;
    EXPECT_NE(message, std::string::npos) << out;
    EXPECT_LT(error, message) << out;
}

class PrepareGameFailureProcess : public runtest::DisplayTest {};

TEST_F(PrepareGameFailureProcess, AScriptWithoutCodeEndsTheStartWithStatus1)
{
    runtest::Install install;
    install.WriteAsset("game.unx", PackageWithoutCode());
    // The step's message waits in a dialog; closing the window answers it.
    runtest::RunOptions options;
    options.closeAfter = "COMPILATION ERROR in Script: scr_broken";
    const runtest::RunResult r = install.Run({}, options);
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.out.find("Entering main loop."), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

} // namespace
