// The debug overlay: the text routine's tab stops and glyph quads on the
// recording device, the hidden tap sequences that open and expand the menu,
// and, on the real runner in a virtual X server, the frame-rate text and the
// timing bars read back from the window when asked for and only then.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Debug/Debug_Overlay.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Run/Run_BuiltinImages.h"
#include "Run/Run_DebugOverlay.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_NullDevice.h"
#include "support/OwnDisplay.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"
#include "toolkit/PackageBuilder.h"

namespace {

class OverlayText : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuiltinImages_Init(BuiltinImages_Block(), BuiltinImages_BlockSize()));
        Graphics_SetDevice(&m_device);
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        DebugOverlay_Init();
        BeginScene();
        m_device.calls.clear();
    }
    void TearDown() override
    {
        EndScene(false);
        GraphicsShutdown();
        Graphics_SetFrameEndHook(nullptr);
        Graphics_SetDevice(nullptr);
        g_DebugOverlayFlags = 0;
    }
    // The quads' left edges of the textured triangles drawn so far.
    std::vector<float> DrawnLefts()
    {
        FlushBatchForTest();
        std::vector<float> lefts;
        for (const RecordedCall* c : m_device.CallsOf(RecordedCall::Kind::DrawBatch)) {
            const auto* v = reinterpret_cast<const VertexPCT*>(c->vertices.data());
            for (size_t i = 0; i + 6 <= c->vertices.size() / sizeof(VertexPCT); i += 6) lefts.push_back(v[i].x);
        }
        return lefts;
    }
    static void FlushBatchForTest()
    {
        DebugOverlay_BeginDraw();  // flushes what was queued
        DebugOverlay_EndDraw();
    }
    RecordingGraphicsDevice m_device;
};

TEST_F(OverlayText, ATabMovesToTheNextMultipleOf64AndStaysOnOne)
{
    const int32_t a = DebugOverlay_Glyph('A').width;
    EXPECT_EQ(a, 11);
    struct Case {
        const char* text;
        float x;
        int32_t width;  // from x
        float glyphAt;  // where the A is drawn
    } cases[] = {
        {"\tA", 10, 64 - 10 + a, 64},
        {"\tA", 64, a, 64},
        {"\tA", 0, a, 0},
        {"A\tA", 60, 128 - 60 + a, 128},
        {"\t\tA", 1, 64 - 1 + a, 64},  // the second tab finds x on a stop
    };
    for (const Case& c : cases) {
        m_device.calls.clear();
        EXPECT_EQ(DebugDraw_String(0xFFFFFFFFu, c.text, -1, c.x, 0, 1, 1), c.width) << c.text << " at " << c.x;
        const std::vector<float> lefts = DrawnLefts();
        ASSERT_FALSE(lefts.empty()) << c.text;
        EXPECT_EQ(lefts.back(), c.glyphAt) << c.text << " at " << c.x;
    }
}

TEST_F(OverlayText, SpacesAndCodesPastTheTableAdvanceWithoutDrawing)
{
    const int32_t space = DebugOverlay_Glyph(' ').width;
    EXPECT_EQ(DebugDraw_String(0xFFFFFFFFu, "a b\xC8", -1, 0, 0, 1, 1),
              DebugOverlay_Glyph('a').width + space + DebugOverlay_Glyph('b').width + space);
    EXPECT_EQ(DrawnLefts().size(), 2u);
    // The glyphs the font image holds where the table says.
    const DebugGlyph rows[] = {DebugOverlay_Glyph(' '), DebugOverlay_Glyph('0'), DebugOverlay_Glyph('@'),
                               DebugOverlay_Glyph('A'), DebugOverlay_Glyph('a')};
    const uint8_t expected[5][4] = {{255, 2, 7, 13}, {0, 17, 11, 13}, {0, 32, 13, 13}, {14, 32, 11, 13}, {11, 65, 9, 14}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(memcmp(&rows[i], expected[i], 4), 0) << i;
    // A count caps the characters.
    EXPECT_EQ(DebugDraw_TextWidth("AAAA", 2), 22);
}

// The audio debug views on the recording device, over a context of the
// runner's audio layer on the null device.
class OverlayAudio : public OverlayText {
protected:
    void SetUp() override
    {
        OverlayText::SetUp();
        aluInitPanning(&m_audio);
        m_context = alcCreateContext(&m_audio, nullptr);
        alcMakeContextCurrent(m_context);
    }
    void TearDown() override
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        OverlayText::TearDown();
    }
    // The vertices of the frame's overlay in colour.
    std::vector<VertexPCT> VerticesIn(uint32_t colour)
    {
        std::vector<VertexPCT> out;
        for (const RecordedCall* c : m_device.CallsOf(RecordedCall::Kind::DrawBatch)) {
            const auto* v = reinterpret_cast<const VertexPCT*>(c->vertices.data());
            for (size_t i = 0; i < c->vertices.size() / sizeof(VertexPCT); ++i)
                if (v[i].colour == colour) out.push_back(v[i]);
        }
        return out;
    }
    ALCdevice_null m_audio{false};
    ALCcontext* m_context = nullptr;
    std::vector<int16_t> m_samples = std::vector<int16_t>(2 * 1024);
};

TEST_F(OverlayAudio, PlayingSourcesShowTheirQueuesAsBoxesWithThePlayPosition)
{
    ALuint buffers[2], sources[2];
    alGenBuffers(2, buffers);
    for (ALuint b : buffers) alBufferData(b, AL_FORMAT_STEREO16, m_samples.data(), 4 * 1024, 44100);
    alGenSources(2, sources);
    alSourceQueueBuffers(sources[0], 2, buffers);
    alSourcePlay(sources[0]);  // the second stays initial: not shown
    g_DebugOverlayFlags = kDebugOverlayAudio;
    DebugOverlay_FrameEnd();

    // Two boxes 100 wide, 105 apart, on one line: the first source's line,
    // two lines below the view's top.
    std::vector<float> xs, ys;
    for (const VertexPCT& v : VerticesIn(0xFF404040u)) {
        xs.push_back(v.x);
        ys.push_back(v.y);
    }
    ASSERT_FALSE(xs.empty());
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    ASSERT_EQ(xs.size(), 4u);
    EXPECT_FLOAT_EQ(xs[1] - xs[0], 100.0f);
    EXPECT_FLOAT_EQ(xs[2] - xs[0], 105.0f);
    EXPECT_FLOAT_EQ(xs[3] - xs[0], 205.0f);
    const float line = float(DebugOverlay_Glyph('@').height) + 2.0f;
    EXPECT_FLOAT_EQ(*std::min_element(ys.begin(), ys.end()), 100.0f + 2 * line);
    EXPECT_FLOAT_EQ(*std::max_element(ys.begin(), ys.end()), 100.0f + 3 * line);
    // The play position (the start) marks the first box, one pixel wide.
    bool marked = false;
    for (const VertexPCT& v : VerticesIn(0xFFFF0000u)) marked = marked || v.x == xs[0] + 1.0f;
    EXPECT_TRUE(marked);
    // The heading, in white at the view's top.
    bool heading = false;
    for (const VertexPCT& v : VerticesIn(0xFFFFFFFFu)) heading = heading || (v.x == 10.0f && v.y == 100.0f);
    EXPECT_TRUE(heading);
}

TEST_F(OverlayAudio, WithoutAGroupTheSyncViewShowsTheCountAlone)
{
    g_DebugOverlayFlags = kDebugOverlaySyncGroups;
    DebugOverlay_FrameEnd();
    const std::vector<VertexPCT> text = VerticesIn(0xFFFFFFFFu);
    // "Audio Sync Count 0": fifteen glyphs, six vertices each, on one line.
    EXPECT_EQ(text.size(), 15u * 6);
    for (const VertexPCT& v : text) EXPECT_GE(v.y, 100.0f);
    EXPECT_TRUE(VerticesIn(0xFF404040u).empty());
}

TEST(OverlayMenu, TheHiddenTapSequencesOpenAndExpandTheMenu)
{
    g_DebugOverlayFlags = 0;
    const int32_t w = 640, h = 480;
    auto tap = [&](int column, int row) { DebugOverlay_Tap(column * 64 + 10, row * 48 + 10, w, h); };
    const int menu[7][2] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {5, 5}, {0, 0}};
    // A wrong tap midway starts the sequence again.
    for (int i = 0; i < 4; ++i) tap(menu[i][0], menu[i][1]);
    tap(5, 0);
    for (int i = 4; i < 7; ++i) tap(menu[i][0], menu[i][1]);
    EXPECT_EQ(g_DebugOverlayFlags & kDebugOverlayMenu, 0);
    // Within the tolerance of one cell, the whole sequence opens it.
    for (const auto& c : menu) tap(c[0] == 9 ? 8 : c[0], c[1]);
    EXPECT_EQ(g_DebugOverlayFlags, kDebugOverlayMenu);
    DebugOverlay_Tap(-5, 10, w, h);  // outside the window: ignored
    const int expand[8][2] = {{0, 9}, {9, 9}, {0, 9}, {9, 9}, {5, 9}, {5, 9}, {0, 9}, {9, 9}};
    for (const auto& c : expand) tap(c[0], c[1]);
    EXPECT_EQ(g_DebugOverlayFlags, kDebugOverlayMenu | kDebugOverlayMenuExpanded);
    // The expanded menu's switches: the frame rate, then the audio view.
    DebugOverlay_Tap(20, 15, w, h);
    EXPECT_TRUE(g_DebugOverlayFlags & kDebugOverlayShow);
    DebugOverlay_Tap(20, 35, w, h);
    EXPECT_TRUE(g_DebugOverlayFlags & kDebugOverlayAudio);
    DebugOverlay_Tap(20, 15, w, h);
    EXPECT_FALSE(g_DebugOverlayFlags & kDebugOverlayShow);
    // CLOSE closes the menu and leaves the switches.
    DebugOverlay_Tap(w - 50, 90, w, h);
    EXPECT_EQ(g_DebugOverlayFlags, kDebugOverlayAudio);
    g_DebugOverlayFlags = 0;
}

// The game window's pixels as 0xRRGGBB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    int Count(int x0, int y0, int x1, int y1, uint32_t colour) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) == colour;
        return n;
    }
};

Shot Grab(Display* d, Window w)
{
    Shot s;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return s;
    XImage* im = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!im) return s;
    s.width = a.width, s.height = a.height;
    s.pixels.resize(size_t(s.width) * size_t(s.height));
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) s.pixels[size_t(y) * size_t(s.width) + size_t(x)] = XGetPixel(im, x, y) & 0xFFFFFF;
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

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr uint32_t kWaitBar = 0x404080;  // 0xFF804040 as a vertex colour, red lowest

// The clock lines at each quarter of the width, the wait's bar before the
// first of them and the frame-rate text in white with its black outline.
bool OverlayShown(const Shot& s)
{
    if (s.width < 64 || s.height < 32) return false;
    const int q = s.width / 4;
    for (int k = 1; k <= 3; ++k)
        if (s.At(k * q, 17) != kWhite || s.At(k * q, 9) != kWhite) return false;
    return s.Count(0, 11, q, 20, kWaitBar) > 0 && s.Count(0, 0, 60, 10, kWhite) > 20 &&
           s.Count(0, 0, 60, 10, kBlack) > 20;
}

// Plays a one-room game with args on the display and grabs the window until
// done holds (or the limit passes); the last shot.
Shot PlayAndGrab(const runtest::OwnDisplay& display, const std::vector<std::string>& args,
                 const std::string& createCode, const std::function<bool(const Shot&)>& done)
{
    toolkit::PackageBuilder b;
    b.AddCode("obj_create", createCode + "push.i 0\nconv.i.v\npopz.v\n");
    const int obj = b.AddObject("obj_overlay");
    b.AddEvent(obj, EventType::Create, 0, "obj_create");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    runtest::Install install;
    install.WriteAsset("game.unx", b.Build());
    Shot last;
    runtest::RunOptions o;
    o.environment.push_back({"DISPLAY", display.name()});
    o.environment.push_back({"LIBGL_ALWAYS_SOFTWARE", "1"});
    o.actAfter = "Entering main loop.";
    o.action = [&](int pid) {
        Display* d = XOpenDisplay(display.name().c_str());
        ASSERT_NE(d, nullptr);
        const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(10000);
        Window w = 0;
        while (!w && std::chrono::steady_clock::now() < giveUpAt) {
            w = runtest::WindowOfProcess(d, pid);
            if (!w) usleep(50000);
        }
        if (w) {
            // Frames go on: a few grabs make sure the game has drawn some.
            int frames = 0;
            for (last = Grab(d, w); std::chrono::steady_clock::now() < giveUpAt; last = Grab(d, w)) {
                if (last.width > 0 && ++frames > 5 && done(last)) break;
                usleep(50000);
            }
            CloseWindow(d, w);
        }
        XCloseDisplay(d);
    };
    const runtest::RunResult r = install.Run(args, o);
    EXPECT_FALSE(r.timedOut) << r.out;
    return last;
}

TEST(OverlayWindow, DrawnWithDebugAndWithShowDebugOverlayOnly)
{
    const runtest::OwnDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
    const Shot debug = PlayAndGrab(display, {"-debug"}, "", OverlayShown);
    EXPECT_TRUE(OverlayShown(debug));
    const std::string show = "push.i 1\nconv.i.v\ncall.i show_debug_overlay 1\npopz.v\n";
    const Shot shown = PlayAndGrab(display, {}, show, OverlayShown);
    EXPECT_TRUE(OverlayShown(shown));
    // Asked for by nothing: a few frames and still no overlay.
    const Shot plain = PlayAndGrab(display, {}, "", [](const Shot&) { return true; });
    ASSERT_GT(plain.width, 0);
    EXPECT_FALSE(OverlayShown(plain));
    EXPECT_EQ(plain.Count(0, 8, plain.width, 20, kWaitBar), 0);
}

} // namespace
