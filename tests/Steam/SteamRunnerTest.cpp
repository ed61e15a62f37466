// The real runner with a storefront game: started without the library, and
// with the stand-in library beside the executable, where a leaderboard
// download reaches the game as its storefront event and shutdown runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Object/Object_EventType.h"
#include "support/BuildPaths.h"
#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;

// One small game is played in the real runner under two installs, and the outcome is read from its
// output. Its create code prints whether the layer is up and asks for a leaderboard download. With
// the layer up, the branch skips the early end, and the storefront event (Other, 69) prints the
// entry count and "finished". Without it the create code prints "finished" itself, so neither path
// waits for the timeout.
RunResult PlaySteamGame(Install& install)
{
    toolkit::PackageBuilder b;
    b.header.steamAppId = 480;
    b.DeclareBuiltin("async_load");
    const std::string key = Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str("num_entries")});
    b.AddCode("c_create", Say("steam") + Print(Call("steam_initialised", {})) +
                              Do(Call("steam_download_scores", {Str("top"), Int(1), Int(10)})) +
                              // Without the layer nothing will come: finish at once.
                              Call("steam_initialised", {}) + "conv.v.b\nbt has_steam\n" + Say("finished") + "has_steam:\n");
    b.AddCode("c_steam", Say("entries") + Print(key) + Say("finished"));
    RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}, {EventType::Other, 69, "c_steam"}};
    play.timeoutMs = 20000;
    return PlayRoom(install, b, play);
}

class SteamRunner : public DisplayTest {};

TEST_F(SteamRunner, AGameStartsWithAndWithoutTheLibrary)
{
    {
        Install install;
        const RunResult r = PlaySteamGame(install);
        ExpectInOrder(r.out, {"Error: Failed to load libsteam_api.so: ", "Failed LoadSteamLib() call: Error loading libsteam_api.so\n",
                              "SteamInit failed: Error loading libsteam_api.so\n", "steam\n0\n", "finished\n",
                              "Not shutting down steam as it is not initialised\n"});
        std::string appId;
        EXPECT_TRUE(SlurpFile(install.dir() + "/steam_appid.txt", appId));
        EXPECT_EQ(appId, "480");
    }
    {
        Install install;
        // The link carries the file name the loader asks for and sits beside the executable.
        ASSERT_EQ(symlink(FakeSteamLibPath(), (install.dir() + "/libsteam_api.so").c_str()), 0);
        ScratchDir config;
        config.Put("steam.txt", "board_entries 3 top\n");
        EnvGuard configVar("FAKE_STEAM_CONFIG", config.At("steam.txt").c_str());
        const RunResult r = PlaySteamGame(install);
        ExpectInOrder(r.out, {"LoadSteamLib and _steamInit both ok\n", "steam\n1\n", "found leaderboard: top\n",
                              "got scores for lb:top 3 entries\n", "entries\n3\n", "finished\n", "Steam_Shutdown1\n",
                              "Steam_Shutdown9\n"});
        EXPECT_EQ(r.out.find("ERROR: Failed to find function"), std::string::npos);
    }
}

} // namespace
