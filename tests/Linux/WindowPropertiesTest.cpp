// What the X11 window asks of the window manager at creation: its size cut
// to the display, fixed size hints unless the game is resizable, its caption
// and icon, and fullscreen requests only on a change of state.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>

#include "Linux/Linux_Window.h"
#include "Run/Run_GameHeader.h"
#include "support/RunnerInstall.h"
#include "support/ScratchArea.h"

namespace {

class WindowProperties : public testing::Test {
protected:
    void SetUp() override
    {
        m_peer = runtest::OpenDisplay();
        if (!m_peer) GTEST_SKIP() << "no X display";
        m_flags = g_GameHeader.infoFlags;
    }
    void TearDown() override
    {
        if (!m_peer) return;
        KillGLWindow();
        g_GameHeader.infoFlags = m_flags;
        XCloseDisplay(m_peer);
    }
    Window Own() { return static_cast<Window>(runtest::WindowOfProcess(m_peer, getpid())); }
    // min and max of the size hints; zeros when none are set.
    void Hints(int* minW, int* maxW)
    {
        XSizeHints hints{};
        long supplied = 0;
        *minW = *maxW = 0;
        if (!XGetWMNormalHints(m_peer, Own(), &hints, &supplied)) return;
        if (hints.flags & PMinSize) *minW = hints.min_width;
        if (hints.flags & PMaxSize) *maxW = hints.max_width;
    }
    Display* m_peer = nullptr;
    uint32_t m_flags = 0;
};

TEST_F(WindowProperties, AFixedSizeWindowIsHeldAtItsSizeAndAResizableOneIsNot)
{
    struct Case {
        uint32_t flags;
        int expectedMinMax;  // 0: no hints
    };
    for (const Case c : {Case{0x0, 320}, Case{0x40, 0}}) {
        g_GameHeader.infoFlags = c.flags;
        ASSERT_TRUE(CreateDesktopWindow(320, 240, "props"));
        XSync(m_peer, False);
        int minW = 0, maxW = 0;
        Hints(&minW, &maxW);
        EXPECT_EQ(minW, c.expectedMinMax) << c.flags;
        EXPECT_EQ(maxW, c.expectedMinMax) << c.flags;
        char* name = nullptr;
        ASSERT_TRUE(XFetchName(m_peer, Own(), &name));
        EXPECT_STREQ(name, "props");
        XFree(name);
        KillGLWindow();
    }
}

TEST_F(WindowProperties, ALargerSizeThanTheDisplayIsCutToIt)
{
    const int displayW = XDisplayWidth(m_peer, 0);
    LogCapture log;
    ASSERT_TRUE(CreateDesktopWindow(displayW + 500, 200, "wide"));
    EXPECT_EQ(Window_Width(), displayW);
    EXPECT_NE(log.Text().find("CreateDesktopWindow " + std::to_string(displayW) + ",200\n"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("Checking for GLX_EXT_swap_control\n"), std::string::npos);
}

TEST_F(WindowProperties, FullscreenIsRequestedOnlyOnAChange)
{
    ASSERT_TRUE(CreateDesktopWindow(320, 240, "full"));
    LogCapture log;
    SetFullscreen(false);
    EXPECT_EQ(log.Text(), "");
    SetFullscreen(true);
    EXPECT_TRUE(GetFullscreen());
    EXPECT_EQ(log.Text(), "Set Fullscreen 1\n");
    KillGLWindow();
    EXPECT_FALSE(GetFullscreen());
}

} // namespace
