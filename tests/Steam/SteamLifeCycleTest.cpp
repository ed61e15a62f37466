// The storefront layer's start-up, pump and shutdown in process: without the
// library, with the stand-in, with a stand-in that refuses to start or lacks
// entry points, and the answers of every built-in while the layer is off.
#include <gtest/gtest.h>

#include <string>

#include "Code/ValueLayerFixture.h"
#include "Steam/SteamTestSupport.h"
#include "Steam/Steam_Layer.h"
#include "support/BuildPaths.h"
#include "support/GameText.h"

namespace {

using namespace valuetest;
using steamtest::SteamFixture;

class SteamLifeCycle : public SteamFixture {};

TEST_F(SteamLifeCycle, WithoutTheLibraryTheLayerFailsOnceAndTheGameRunsOn)
{
    Start(480);
    std::string file;
    // The id file is written before the library is loaded, so it is there although loading fails.
    ASSERT_TRUE(SlurpFile(ExeDir() + "/steam_appid.txt", file));
    EXPECT_EQ(file, "480");
    const std::string log = m_log->Text();
    runtest::ExpectInOrder(log, {"steamfile:" + ExeDir() + "/steam_appid.txt\n", "Steam_Init\n",
                                 "Error: Failed to load libsteam_api.so: ", "Failed LoadSteamLib() call: Error loading libsteam_api.so\n",
                                 "SteamInit failed: Error loading libsteam_api.so\n"});
    EXPECT_EQ(Number("steam_initialised", {}), 0);
    m_log->Clear();
    // The first attempt failed, but it still counts: the library is not tried again.
    Start(480);
    EXPECT_EQ(m_log->Text(), "Steam already initialised\n");
    Step();
    m_log->Clear();
    Steam_Shutdown();
    EXPECT_EQ(m_log->Text(), "Not shutting down steam as it is not initialised\n");
}

TEST_F(SteamLifeCycle, TheApplicationIdDecidesTheFileAndWhetherTheLayerStarts)
{
    // A negative id starts the layer with its absolute value, here 480, but writes no id file.
    Start(-480);
    EXPECT_NE(m_log->Text().find("Steam being initialised with appId 480\n"), std::string::npos) << m_log->Text();
    std::string file;
    EXPECT_FALSE(SlurpFile(ExeDir() + "/steam_appid.txt", file));
    // Without the reset the next start would only log that the layer is already initialised, and
    // the empty log expected for id 0 would not be seen.
    Steam_ResetForTests();
    m_log->Clear();
    Start(0);
    EXPECT_EQ(m_log->Text(), "");
    EXPECT_FALSE(SlurpFile(ExeDir() + "/steam_appid.txt", file));
}

// With the layer off no built-in reads its arguments: they are called with none.
TEST_F(SteamLifeCycle, EveryBuiltinGivesItsAnswerWhileTheLayerIsOff)
{
    Start(0);
    // These three lists name the exceptions. A built-in in none of them must answer with the real
    // -1.
    const char* const zero[] = {"steam_initialised", "steam_activate_overlay_browser", "steam_activate_overlay_user",
                                "steam_activate_overlay_store", "steam_get_user_persona_name"};
    const char* const text[] = {"steam_get_persona_name", "steam_file_read", "steam_current_game_language",
                                "steam_available_languages"};
    const char* const int64s[] = {"steam_get_user_steam_id", "steam_ugc_start_item_update", "steam_ugc_create_query_user",
                                  "steam_ugc_create_query_user_ex", "steam_ugc_create_query_all", "steam_ugc_create_query_all_ex"};
    int checked = 0;
    // The walk relies on the storefront built-ins being registered as one unbroken block, from
    // steam_activate_overlay to steam_ugc_send_query.
    for (int32_t id = FindBuiltinIndex("steam_activate_overlay"), end = FindBuiltinIndex("steam_ugc_send_query"); id <= end; ++id) {
        const std::string name = g_BuiltinFunctions[id].name;
        ++checked;
        RValue r = Call(name.c_str(), {});
        bool isText = false, isZero = false, is64 = false;
        for (const char* n : text) isText = isText || name == n;
        for (const char* n : zero) isZero = isZero || name == n;
        for (const char* n : int64s) is64 = is64 || name == n;
        if (isText) {
            // The kind is asserted before the value is read, because the value's fields are
            // meaningful only for the matching kind.
            ASSERT_EQ(r.Kind(), VALUE_STRING) << name;
            // An empty string may have a null text pointer, which EXPECT_STREQ does not treat as
            // equal to "", so null is mapped to "" first.
            EXPECT_STREQ(valuetest::Text(r) ? valuetest::Text(r) : "", "") << name;
        } else if (is64) {
            ASSERT_EQ(r.Kind(), VALUE_INT64) << name;
            EXPECT_EQ(r.v64, -1) << name;
        } else {
            ASSERT_EQ(r.Kind(), VALUE_REAL) << name;
            EXPECT_EQ(r.val, isZero ? 0 : -1) << name;
        }
        FreeValue(&r);
    }
    // The count catches a loop that covered too little, for example none at all if the last name
    // were not found. Adding a built-in inside the block changes it.
    EXPECT_EQ(checked, 81);
}

TEST_F(SteamLifeCycle, WithTheLibraryStartUpRegistersTheCallbacksAndShutdownUndoesIt)
{
    WithFake();
    Start(480);
    runtest::ExpectInOrder(m_log->Text(), {"Steam_Init\n", "Steam - SteamAPI_InitSafe\n", "Steam - SteamClient()->SetWarningMessageHook()\n",
                                           "fake steam: warning hook installed\n", "Steam - Steam_UserStats_Init()\n",
                                           "Steam - Steam_RemoteStorage_Init()\n", "Steam - Steam_Screenshots_Init()\n",
                                           "Steam - Steam_Friends_Init()\n", "Steam - Steam_UGC_Init()\n",
                                           "Logged in steam user id 76561197960287930\n", "Found 0 subscribed items\n",
                                           "g_bSteamInitialised being set to trueSteam_Init\nLoadSteamLib and _steamInit both ok\n"});
    EXPECT_EQ(m_log->Text().find("ERROR: Failed to find function"), std::string::npos);
    EXPECT_EQ(Number("steam_initialised", {}), 1);
    // The three statistics callbacks stand directly before RequestCurrentStats in one expected
    // piece, so the receivers are in place when the request goes out.
    runtest::ExpectInOrder(Journal(), {"SteamAPI_InitSafe\n", "Get SteamUser018\n", "Get STEAMVIDEO_INTERFACE_V001\n",
                                       "RegisterCallback(1102)\nRegisterCallback(1103)\nRegisterCallback(1101)\nRequestCurrentStats\n",
                                       "RegisterCallback(2302)\nHookScreenshots(1)\nRegisterCallback(331)\n",
                                       "RegisterCallback(1321)\nRegisterCallback(1322)\nRegisterCallback(3405)\n"});
    m_log->Clear();
    Steam_Shutdown();
    runtest::ExpectInOrder(m_log->Text(), {"Steam_Shutdown1\n", "Steam_Shutdown2\n", "Steam_Shutdown3\n", "Steam_Shutdown4\n",
                                           "Steam_Shutdown5\n", "Steam_Shutdown6\n", "Steam_Shutdown7\n", "Steam_Shutdown8\n",
                                           "Steam_Shutdown9\n"});
    EXPECT_EQ(Number("steam_initialised", {}), 0);
}

TEST_F(SteamLifeCycle, AClientThatIsNotRunningFailsTheStartUp)
{
    WithFake();
    // Here the library loads and its entry points resolve, but its initialisation reports failure.
    // The setting must be made before Start, which makes that call.
    ASSERT_TRUE(Command("init 0"));
    Start(480);
    runtest::ExpectInOrder(m_log->Text(), {"SteamAPI_InitSafe() failed\n", "Steam_Init\n",
                                           "SteamInit failed: Steam must be running to play this game (SteamAPI_InitSafe() failed)\n"});
    EXPECT_EQ(Number("steam_initialised", {}), 0);
}

// A client that gives no interfaces, or stops at one: every built-in answers
// as a failed call and nothing is called through null.
TEST_F(SteamLifeCycle, MissingInterfacesAnswerAsFailedCalls)
{
    for (const char* setting : {"client 0", "missing_interface STEAMUSERSTATS_INTERFACE_VERSION011"}) {
        SCOPED_TRACE(setting);
        WithFake();
        ASSERT_TRUE(Command(setting));
        Start(480);
        // Missing interfaces do not fail the start-up: the layer counts as initialised, so the
        // calls below get past that check and meet the missing interface itself.
        EXPECT_EQ(Number("steam_initialised", {}), 1);
        EXPECT_EQ(Number("steam_set_achievement", {Str("a")}), 0);
        EXPECT_EQ(Number("steam_file_write", {Str("f"), Str("abc"), Real(3)}), 0);
        EXPECT_EQ(Text("steam_file_read", {Str("f")}), "");
        // An id is handed out although no answer can follow, so the result is not -1.
        EXPECT_GE(Number("steam_ugc_send_query", {Real(5)}), 0);
        EXPECT_EQ(Number("steam_ugc_create_query_all", {Real(0), Real(0), Real(1)}), -1);
        // Without a user interface nobody is logged on.
        const double download = Number("steam_download_scores", {Str("b"), Real(1), Real(10)});
        // The first letter tells the settings apart. "client 0" leaves no user interface, so the
        // login check answers -1. The other setting lacks only the statistics interface, so the
        // check passes and an id is returned.
        if (setting[0] == 'c') EXPECT_EQ(download, -1);
        else EXPECT_GE(download, 0);
        // The pump and the shutdown must also get by without the interfaces.
        Step();
        Steam_Shutdown();
        Steam_ResetForTests();
    }
}

// A library without the pump and the call-result registration: start-up goes
// on, calls give their ids and no event ever comes.
TEST_F(SteamLifeCycle, EntryPointsTheLibraryLacksAreNeverCalled)
{
    WithFake(runtest::FakeSteamPartialLibPath());
    Start(480);
    // Each missing entry point is logged by name, and the start-up still ends as initialised.
    EXPECT_NE(m_log->Text().find("ERROR: Failed to find function SteamAPI_RunCallbacks :error "), std::string::npos) << m_log->Text();
    EXPECT_NE(m_log->Text().find("ERROR: Failed to find function SteamAPI_RegisterCallResult :error "), std::string::npos);
    EXPECT_EQ(Number("steam_initialised", {}), 1);
    EXPECT_GE(Number("steam_ugc_subscribe_item", {Real(7)}), 0);
    EXPECT_EQ(Number("steam_upload_score", {Str("board"), Real(10)}), 1);
    // Two steps give a late answer a second chance to appear before the event list is declared
    // empty.
    Step();
    Step();
    EXPECT_TRUE(Events().empty());
}

} // namespace
