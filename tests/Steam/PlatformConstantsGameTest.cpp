// The platform family's named constants as a game on the real runner reads
// them by name (asset_get_index): the os_*, os_llvm_*, device_*, browser_*,
// achievement, challenge, asset_*, ds_type_* and kbv_* names, with os_psp
// only in older packages and the virtual-keyboard names only in newer ones.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Constant.h"
#include "Steam/Steam_Services.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;

// Prints "<name>=<value>" for each name, then "done".
RunResult PlayLookups(uint32_t majorVersion, const std::vector<std::string>& names)
{
    toolkit::PackageBuilder b;
    b.header.majorVersion = majorVersion;
    std::string code;
    for (const std::string& name : names)
        code += Print(Str(name + "=") + Call("string", {Call("asset_get_index", {Str(name)})}) + "add.v.v\n");
    b.AddCode("glob", code + Say("done"));
    b.AddGlobalInit("glob");
    Install install;
    return PlayHeadless(install, b, MainLoopOptions(0, 15000));
}

// 111 names in all: the 23 virtual-keyboard ones only for newer packages,
// os_psp only for older ones.
TEST(PlatformConstants, EveryNameOfTheFamilyIsAdded)
{
    RegisterOSConstants(true);
    EXPECT_EQ(ConstantCount(), 110);
    FreeConstants();
    RegisterOSConstants(false);
    EXPECT_EQ(ConstantCount(), 88);
    FreeConstants();
}

class PlatformConstantsGame : public DisplayTest {};

TEST_F(PlatformConstantsGame, ANewerPackageFindsTheFamilysConstantsWithTheirValues)
{
    // Name and value, from the family's table of constants.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"os_amazon", "19"},
        {"os_linux", "6"},
        {"os_llvm_win32", "65536"},
        {"os_llvm_linux", "65542"},
        {"os_llvm_winphone", "65543"},
        {"device_ios_iphone5", "4"},
        {"device_emulator", "256"},
        {"device_tablet", "2"},
        {"browser_firefox", "2"},
        {"browser_ie_mobile", "10"},
        {"of_challenge_tie", "2"},
        {"leaderboard_type_time_mins_secs", "1"},
        {"achievement_our_info", "1002"},
        {"achievement_challenge_launched", "1011"},
        {"achievement_stat_event", "1015"},
        {"achievement_filter_friends_alt", "3"},
        {"achievement_type_achievement_score", "1"},
        {"asset_timeline", "8"},
        {"ds_type_map", "1"},
        {"ds_type_priority", "6"},
        {"kbv_type_phone_name", "6"},
        {"kbv_returnkey_emergency", "11"},
        {"kbv_autocapitalize_characters", "3"},
        {"os_psp", "-1"},  // older packages only
        {"os_unheard_of", "-1"},
        {"tf_linear", "1"},  // the built-in list's own newer-package names follow the same header
    };
    std::vector<std::string> names;
    std::string expected;
    for (const auto& [name, value] : rows) {
        names.push_back(name);
        expected += name + "=" + value + "\n";
    }
    const RunResult r = PlayLookups(2, names);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {expected + "done\n"});
}

TEST_F(PlatformConstantsGame, AnOlderPackageHasOsPspAndNoVirtualKeyboardNames)
{
    const RunResult r = PlayLookups(1, {"os_psp", "kbv_type_url", "os_amazon"});
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"os_psp=2\nkbv_type_url=-1\nos_amazon=19\ndone\n"});
}

} // namespace
