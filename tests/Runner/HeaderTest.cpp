// The header chunk for the version-dependent layouts.
#include <gtest/gtest.h>

#include <string>

#include <cstring>

#include "Code/Code_Package.h"
#include "IO/Run_Settings.h"
#include "Run/Run_GameHeader.h"
#include "Runner/Runner_GEN8.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Builds packages in memory with chosen header values, loads them and checks what arrives in
// g_GameHeader and in the hooks. A table states which fields a byte code version has and where its
// room order begins. The parameterised test writes the same values for every version and expects
// either those values or the defaults. The other tests each vary one thing, such as the major
// version, the tag or the flags. Hooks and the window switch are globals, so the tests put them
// back before they assert.
struct Layout {
    int version;
    uint32_t roomOrderWord;  // from the header table
    bool display;
    bool steamId;
    bool port;
};

// Versions 14 and 17 share the same layout. They differ only in newCodeFormat, which is expected
// for versions above 14.
const Layout kLayouts[] = {
    {7, 11, false, false, false},  {9, 25, false, false, false}, {10, 26, true, false, false},
    {11, 28, true, false, false},  {12, 30, true, false, false}, {13, 31, true, true, false},
    {14, 32, true, true, true},    {17, 32, true, true, true},
};

class HeaderLayouts : public testing::TestWithParam<Layout> {};

TEST_P(HeaderLayouts, FieldsByByteCodeVersion)
{
    const Layout& l = GetParam();
    toolkit::PackageBuilder b;
    b.header.bytecodeVersion = static_cast<uint8_t>(l.version);
    b.header.projectName = "Proj";
    b.header.displayName = "Shown";
    b.header.configName = "Release";
    b.header.steamAppId = 4321;
    b.header.debugPort = 7000;
    b.header.gameId = 77;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.infoFlags = 0x8003;
    b.header.roomOrder = {4, 2, 9};
    b.header.gameSpeed = 30.0f;
    b.header.instanceIdCounter = 123456;
    const std::vector<uint8_t> bytes = b.Build();
    std::string log;
    ASSERT_TRUE(pkgtest::Load(bytes, &log)) << log;
    const GameHeader& h = g_GameHeader;
    EXPECT_EQ(h.bytecodeVersion, l.version);
    EXPECT_STREQ(Run_GetProjectName(), "Proj");
    EXPECT_STREQ(h.configName, "Release");
    EXPECT_EQ(h.gameId, 77u);
    EXPECT_EQ(h.newCodeFormat, l.version > 14);
    EXPECT_STREQ(h.displayName, l.display ? "Shown" : "Made with Quorvel: Studio");
    EXPECT_EQ(h.steamAppId, l.steamId ? 4321u : 0u);
    EXPECT_EQ(h.debugPort, l.port ? 7000 : 6502);
    // Version 7 has no window size or flags of its own, so the defaults of 800 and 2 must appear
    // although the builder was given other values.
    if (l.version >= 8) {
        EXPECT_EQ(h.windowWidth, 1024);
        EXPECT_EQ(h.windowHeight, 768);
        EXPECT_EQ(h.infoFlags, 0x8003u);
        EXPECT_TRUE(h.scriptObjectMode);
        EXPECT_EQ(h.instanceIdCounter, 123456u);
    } else {
        EXPECT_EQ(h.windowWidth, 800);
        EXPECT_EQ(h.infoFlags, 2u);
    }
    // The room order: the count at its word, the indices after it.
    const uint32_t chunk = static_cast<uint32_t>(h.chunk - g_Package.view.Data());
    // roomOrderOffset points at the first index, one word behind the count. For version 14 the
    // count is word 32, at byte 128 of the chunk, so the indices start at byte 132.
    EXPECT_EQ(h.roomOrderOffset, chunk + 4 * (l.roomOrderWord + 1));
    ASSERT_EQ(h.roomOrderCount, 3u);
    // Eight bytes skip the two indices 4 and 2 and reach the third, 9.
    EXPECT_EQ(g_Package.view.U32(h.roomOrderOffset + 8), 9u);
    if (l.version >= 14 && l.version >= 8) {
        EXPECT_TRUE(h.hasGameSpeed);
        EXPECT_EQ(h.gameSpeed, 30.0f);
    } else {
        EXPECT_FALSE(h.hasGameSpeed);
    }
}

// GoogleTest builds test names from these suffixes, which may hold only letters, digits and
// underscores and must be unique, for example v14.
INSTANTIATE_TEST_SUITE_P(Versions, HeaderLayouts, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) {
                             std::string name("v");
                             name.append(std::to_string(info.param.version));
                             return name;
                         });

TEST(Header, OlderPackagesKeepTheFrameTimer)
{
    toolkit::PackageBuilder b;
    b.header.majorVersion = 1;
    ASSERT_TRUE(pkgtest::Load(b.Build()));
    EXPECT_FALSE(g_GameHeader.newerFormat);
    EXPECT_FALSE(g_GameHeader.hasGameSpeed);
}

TEST(Header, InAWindowClearsOnlyTheFullscreenBit)
{
    toolkit::PackageBuilder b;
    b.header.infoFlags = 0x1083;
    g_StartInAWindow = true;
    const bool ok = pkgtest::Load(b.Build());
    // The switch is put back before the assertion, because a failed ASSERT leaves the function at
    // once and would pass the setting on to later tests.
    g_StartInAWindow = false;
    ASSERT_TRUE(ok);
    // 0x1083 without its lowest bit is 0x1082, so the other flags come through unchanged.
    EXPECT_EQ(g_GameHeader.infoFlags, 0x1082u);
    EXPECT_TRUE(g_GameHeader.steamMode);
}

TEST(Header, OlderHeaderTagsMarkFormat700)
{
    toolkit::PackageBuilder b;
    b.header.tag = "GEN7";
    std::string log;
    ASSERT_TRUE(pkgtest::Load(b.Build(), &log)) << log;
    EXPECT_EQ(g_GameHeader.formatNumber, 700);
    // A second package with the builder's own tag shows that the number is set anew by each load
    // and does not stay at 700.
    toolkit::PackageBuilder c;
    ASSERT_TRUE(pkgtest::Load(c.Build()));
    EXPECT_EQ(g_GameHeader.formatNumber, 800);
}

TEST(Header, FullPassHandsValuesToTheirConsumers)
{
    // Static variables can be used in the lambdas without a capture.
    static uint32_t instances = 0;
    static double fps = 0;
    GEN8Hooks hooks;
    hooks.setIdCounters = [](uint32_t i, uint32_t) { instances = i; };
    hooks.setFPS = [](double f) { fps = f; };
    SetGEN8Hooks(hooks);
    toolkit::PackageBuilder b;
    b.header.gameSpeed = 45.0f;
    b.header.instanceIdCounter = 100777;
    const bool ok = pkgtest::Load(b.Build());
    SetGEN8Hooks(GEN8Hooks{});
    ASSERT_TRUE(ok);
    EXPECT_EQ(instances, 100777u);
    EXPECT_EQ(fps, 45.0);
}

TEST(Header, ScriptObjectModeFollowsEachPackage)
{
    // A package without the mode after one with it goes back to the classic semantics.
    static std::string calls;
    // The text is static and would otherwise keep the calls of an earlier run when the test is
    // repeated in one process.
    calls.clear();
    GEN8Hooks hooks;
    hooks.scriptRuntimeInit = [] { calls += "init "; };
    hooks.scriptRuntimeReset = [] { calls += "reset "; };
    SetGEN8Hooks(hooks);
    bool ok = true;
    // The order matters: the package with the mode comes first, so the second load has something
    // to reset.
    for (const uint32_t flags : {0x8000u, 0u}) {
        toolkit::PackageBuilder b;
        b.header.infoFlags = flags;
        ok = ok && pkgtest::Load(b.Build());
    }
    SetGEN8Hooks(GEN8Hooks{});
    ASSERT_TRUE(ok);
    EXPECT_EQ(calls, "init reset ");
}

} // namespace
