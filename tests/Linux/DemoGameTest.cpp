// The demo game that the build puts beside the runner, played on the real
// executable in a virtual X server of its own: its window is read back to
// see the tiled grass, the player, the turning coins and the score line, and
// the arrow keys, sent through the X test extension, walk the player.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/OwnDisplay.h"
#include "support/RunnerInstall.h"
#include "support/BuildPaths.h"
#include "support/TimeLimit.h"

namespace {

using namespace runtest;

constexpr uint32_t kPlayerBlue = 0x3070FF;
constexpr uint32_t kGrassLight = 0x44A846, kGrassDark = 0x3A9A3C;
constexpr uint32_t kTextWhite = 0xFFFFFF;
constexpr uint32_t kCoinGold = 0xFFD730, kCoinRim = 0xC88A10;

std::vector<uint8_t> DemoPackage()
{
    const std::string path = (std::filesystem::path(RUNNER_EXE).parent_path() / "assets" / "game.unx").string();
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The game window's pixels as 0xRRGGBB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    int Count(int x0, int y0, int x1, int y1, uint32_t colour) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) == colour;
        return n;
    }
    // Mean position of the pixels of colour; false when there are none.
    bool Centre(uint32_t colour, double& cx, double& cy) const
    {
        double sx = 0, sy = 0;
        long n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (At(x, y) == colour) sx += x, sy += y, ++n;
        if (n == 0) return false;
        cx = sx / n, cy = sy / n;
        return true;
    }
};

Shot Grab(Display* d, Window w)
{
    Shot s;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return s;
    XImage* im = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                           ZPixmap);
    if (!im) return s;
    s.width = a.width, s.height = a.height;
    s.pixels.resize(static_cast<size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            s.pixels[static_cast<size_t>(y) * s.width + x] = XGetPixel(im, x, y) & 0xFFFFFF;
    XDestroyImage(im);
    return s;
}

// The window manager's close message, as a player's click on the close button.
void CloseWindow(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// Grabs the window until done(shot) holds or the (scaled) limit passes; the
// last shot either way.
Shot GrabUntil(Display* d, Window w, int limitMs, const std::function<bool(const Shot&)>& done)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + TimeLimit(limitMs);
    Shot s = Grab(d, w);
    while (!done(s) && std::chrono::steady_clock::now() < giveUpAt) {
        usleep(50000);
        s = Grab(d, w);
    }
    return s;
}

// The player's position; false when it is not on screen.
bool PlayerAt(const Shot& s, double& x, double& y) { return s.width > 0 && s.Centre(kPlayerBlue, x, y); }


// Plays the demo on a display of its own and runs act with that display and
// the game's window once the main loop is entered.
class DemoGame : public testing::Test {
protected:
    void SetUp() override
    {
        m_package = DemoPackage();
        ASSERT_FALSE(m_package.empty()) << "the build writes the demo beside the runner";
    }

    RunResult Play(const std::function<void(const std::string& display, Display* d, Window w, int pid)>& act)
    {
        Install install;
        install.WriteAsset("game.unx", m_package);
        const OwnDisplay display;
        if (display.name().empty()) {
            m_skipped = true;
            return {};
        }
        RunOptions o;
        o.timeoutMs = 40000;
        o.environment.push_back({"DISPLAY", display.name()});
        o.environment.push_back({"LIBGL_ALWAYS_SOFTWARE", "1"});
        o.actAfter = "Entering main loop.";
        o.action = [&](int pid) {
            Display* d = XOpenDisplay(display.name().c_str());
            ASSERT_NE(d, nullptr);
            Window w = WindowOfProcess(d, pid);
            for (const auto giveUpAt = std::chrono::steady_clock::now() + TimeLimit(5000);
                 !w && std::chrono::steady_clock::now() < giveUpAt; w = WindowOfProcess(d, pid))
                usleep(100000);
            // The first frames: a loaded machine may take a while to draw the
            // room with the player and the score line on it.
            const auto ready = [](const Shot& s) {
                double x, y;
                return s.width >= 400 && s.height >= 64 && PlayerAt(s, x, y) &&
                       s.Count(8, 7, 400, 21, kTextWhite) > 100;
            };
            if (w && ready(GrabUntil(d, w, 10000, ready)))
                act(display.name(), d, w, pid);
            else if (w)
                CloseWindow(d, w);  // the test fails on what it lacks, not on the time limit
            XCloseDisplay(d);
            ASSERT_NE(w, 0u);
        };
        return install.Run({}, o);
    }

    std::vector<uint8_t> m_package;
    bool m_skipped = false;
};

TEST_F(DemoGame, DrawsTheRoomPlayerCoinsAndScoreAndClosesCleanly)
{
    std::vector<Shot> shots;
    const RunResult r = Play([&](const std::string&, Display* d, Window w, int) {
        // Shots until the first coin, at (80, 120), has turned to another
        // frame.
        const auto face = [](const Shot& s) {
            return s.Count(80, 120, 96, 136, kCoinGold) + 1000 * s.Count(80, 120, 96, 136, kCoinRim);
        };
        shots.push_back(Grab(d, w));
        GrabUntil(d, w, 5000, [&](const Shot& s) {
            shots.push_back(s);
            return face(s) != face(shots.front());
        });
        CloseWindow(d, w);
    });
    if (m_skipped) GTEST_SKIP() << "no virtual X server";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    ASSERT_FALSE(shots.empty()) << "the room was never drawn";
    const Shot& s = shots.front();
    ASSERT_GE(s.width, 640);
    ASSERT_GE(s.height, 480);
    // The grass tile repeats every 32 pixels, across and down.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{2, 450}, {34, 450}, {2, 418}, {610, 130}})
        EXPECT_EQ(s.At(x, y), kGrassLight) << x << "," << y;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{18, 450}, {50, 450}, {2, 466}})
        EXPECT_EQ(s.At(x, y), kGrassDark) << x << "," << y;
    // The player stands where the room put it, at (304, 400).
    double cx = 0, cy = 0;
    ASSERT_TRUE(s.Centre(kPlayerBlue, cx, cy));
    EXPECT_NEAR(cx, 320, 4);
    EXPECT_NEAR(cy, 414, 6);
    // The score line is drawn in white on the bar at the top.
    EXPECT_GT(s.Count(8, 7, 400, 21, kTextWhite), 100);
    EXPECT_EQ(s.Count(8, 44, 400, 66, kTextWhite), 0);
    // The first coin shows different frames over time.
    std::set<int> faces;
    for (const Shot& shot : shots)
        faces.insert(shot.Count(80, 120, 96, 136, kCoinGold) + 1000 * shot.Count(80, 120, 96, 136, kCoinRim));
    EXPECT_GE(faces.size(), 2u);
}

// The coin straight above the player's start is taken on the way up: it
// is gone and the score line reads differently.
TEST_F(DemoGame, ArrowKeysWalkThePlayerIntoACoinAndEscapeQuits)
{
    if (!HaveXdotool()) GTEST_SKIP() << "no xdotool";
    const auto coinAhead = [](const Shot& s) { return s.Count(312, 320, 328, 336, kCoinRim); };
    std::vector<Shot> shots;
    const RunResult r = Play([&](const std::string& display, Display* d, Window w, int) {
        const std::string xdo = "DISPLAY=" + display + " xdotool ";
        shots.push_back(Grab(d, w));
        const std::string up = "windowfocus " + std::to_string(w) + " sleep 0.2 keydown Up";
        EXPECT_EQ(std::system((xdo + up).c_str()), 0);
        // Up stays held until the coin is taken, however many steps a second
        // a loaded machine runs, and is let go well before the enemy's lane.
        GrabUntil(d, w, 5000, [&](const Shot& s) { return coinAhead(s) == 0; });
        EXPECT_EQ(std::system((xdo + "keyup Up").c_str()), 0);
        // The player stops once the game has seen the key let go: the same
        // place in shots a good part of a second apart.
        const auto settled = [&] {
            double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
            Shot s = Grab(d, w);
            for (const auto giveUpAt = std::chrono::steady_clock::now() + TimeLimit(5000);
                 std::chrono::steady_clock::now() < giveUpAt;) {
                PlayerAt(s, x0, y0);
                usleep(300000);
                s = Grab(d, w);
                if (PlayerAt(s, x1, y1) && x1 == x0 && y1 == y0) break;
            }
            return s;
        };
        shots.push_back(settled());
        // Right stays held until the player has walked well over 40 pixels.
        double startX = 0, startY = 0;
        PlayerAt(shots.back(), startX, startY);
        EXPECT_EQ(std::system((xdo + "keydown Right").c_str()), 0);
        GrabUntil(d, w, 5000, [&](const Shot& s) {
            double x, y;
            return PlayerAt(s, x, y) && x - startX > 48;
        });
        EXPECT_EQ(std::system((xdo + "keyup Right").c_str()), 0);
        shots.push_back(settled());
        EXPECT_EQ(std::system((xdo + "keydown Escape sleep 0.5 keyup Escape").c_str()), 0);
    });
    if (m_skipped) GTEST_SKIP() << "no virtual X server";
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(shots.size(), 3u);
    double x[3] = {}, y[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(shots[i].Centre(kPlayerBlue, x[i], y[i])) << i;
    // Up walked to the coin and beyond it, Right as far as it was held.
    EXPECT_GT(y[0] - y[1], 40);
    EXPECT_NEAR(x[1], x[0], 0.5);
    EXPECT_GT(x[2] - x[1], 40);
    EXPECT_NEAR(y[2], y[1], 0.5);
    EXPECT_GT(coinAhead(shots[0]), 0);
    EXPECT_EQ(coinAhead(shots[2]), 0);
    const auto scoreLine = [](const Shot& s) {
        std::vector<uint32_t> line;
        for (int y = 7; y < 21; ++y)
            for (int x = 8; x < 400; ++x) line.push_back(s.At(x, y));
        return line;
    };
    EXPECT_NE(scoreLine(shots[0]), scoreLine(shots[2]));
}

} // namespace
