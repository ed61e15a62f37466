// The OS back-end: the scripts' device id is a keyed hash (never the machine
// id), URLs never reach the opener as options and the opener is reaped, and
// the language follows the environment without touching the process locale.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "IO/Linux/DeviceId.h"
#include "IO/Linux/OsBackend.h"
#include "support/ScratchArea.h"
#include "support/TimeLimit.h"

namespace {

TEST(OsBackend, HmacSha1MatchesPublishedVectors)
{
    // RFC 2202 test cases 1, 2 and 6 (a key longer than one block).
    EXPECT_EQ(HmacSha1Hex(std::string(20, '\x0b'), "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(HmacSha1Hex("Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(HmacSha1Hex(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

TEST(OsBackend, ScriptDeviceIdIsAKeyedHashPerApplication)
{
    ScratchDir dir;
    dir.Put("id", "0123456789abcdef0123456789abcdef\n");
    SetDeviceIdFilesForTests(dir.At("id").c_str(), dir.At("none").c_str());
    const std::string a = GetScriptDeviceId("game-a");
    EXPECT_EQ(a, HmacSha1Hex("game-a", "0123456789abcdef0123456789abcdef\n"));
    EXPECT_EQ(a.find("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, GetScriptDeviceId("game-b"));
    // The secure-map binding still reads the machine id as it is.
    EXPECT_EQ(GetDeviceId(), "0123456789abcdef0123456789abcdef\n");

    SetDeviceIdFilesForTests(dir.At("none").c_str(), dir.At("none").c_str());
    EXPECT_STREQ(GetScriptDeviceId("game-a").c_str(), kNoDeviceId);
    SetDeviceIdFilesForTests(nullptr, nullptr);
}

TEST(OsBackend, OpenUrlPassesTheTargetAsArgumentAndReapsTheChild)
{
    ScratchDir dir;
    const std::string out = dir.At("args");
    dir.Put("opener", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\n");
    chmod(dir.At("opener").c_str(), 0755);
    SetUrlOpenerForTests(dir.At("opener").c_str());

    EXPECT_TRUE(OpenUrl("https://example.org/a b"));
    // The intermediate child is gone at once; nothing is left to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::string args;
    const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
    while (!SlurpFile(out, args) && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(args, "1|https://example.org/a b");

    unlink(out.c_str());
    LogCapture log;
    for (const char* refused : {"-e", "--help", ""}) EXPECT_FALSE(OpenUrl(refused)) << refused;
    EXPECT_NE(log.Text().find("refused"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(SlurpFile(out, args));
    SetUrlOpenerForTests(nullptr);
}

TEST(OsBackend, LanguageFollowsTheEnvironmentLocale)
{
    EnvGuard lcType("LC_CTYPE", nullptr);
    const struct {
        const char* lcAll;
        const char* lang;
        const char* language;
    } cases[] = {
        {"C", "de_DE.UTF-8", "C"},           // LC_ALL wins
        {nullptr, "C.UTF-8", "C."},          // first two characters as they stand
        {"xx_NOWHERE.UTF-8", nullptr, "en"}, // a locale that does not load
    };
    for (const auto& c : cases) {
        EnvGuard all("LC_ALL", c.lcAll);
        EnvGuard lang("LANG", c.lang);
        EXPECT_EQ(GetOsLanguage(), c.language) << (c.lcAll ? c.lcAll : c.lang);
    }
    EXPECT_STREQ(GetOsRegion(), "us");
}

}  // namespace
