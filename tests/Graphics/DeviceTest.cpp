// The graphics device: what the recording device keeps of a vertex batch,
// the splash image's drawing as the device receives it, and the OpenGL
// device's clear, read-back and textured drawing on a real context (Xvfb).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Screen.h"
#include "Graphics/Graphics_Splash.h"
#include "Graphics/Graphics_Texture.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Option/Options.h"
#include "Platform/TBitmap.h"
#include "support/RunnerInstall.h"

// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>

namespace {

TEST(RecordingDevice, KeepsACopyOfEachBatchAndTheStateCallsLeave)
{
    RecordingGraphicsDevice device;
    // Two 16-byte vertices; the caller reuses its store after the call.
    float store[8] = {1, 2, 0, 0, 3, 4, 0, 0};
    const uint32_t white = 0xFFFFFFFF;
    memcpy(&store[3], &white, 4);
    memcpy(&store[7], &white, 4);
    device.DrawBatch(Primitive::TriangleList, 2, store, 16, 16);
    memset(store, 0, sizeof store);
    device.ApplyRenderState(12, 1);
    device.ApplyRenderState(12, 0);
    device.ApplySamplerState(1, 0, 2);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device.SetMatrix(DeviceMatrix::Projection, identity);

    const auto draws = device.CallsOf(RecordedCall::Kind::DrawBatch);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(Describe(*draws[0]), "DrawBatch(4, 2, 16, 16)");
    ASSERT_EQ(draws[0]->vertices.size(), 32u);
    float first[2];
    memcpy(first, draws[0]->vertices.data(), sizeof first);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[1], 2.0f);
    EXPECT_EQ(device.renderStates.at(12), 0);
    EXPECT_EQ((device.samplerStates.at({1, 0})), 2);
    EXPECT_EQ(device.matrices[1][15], 1.0f);
    EXPECT_EQ(device.Describe().size(), 5u);
    uint8_t pixel[4];
    EXPECT_FALSE(device.ReadScreenPixels(0, 0, 1, 1, pixel));  // it has no pixels
}

TEST(RecordingDevice, KeepsTheTargetStackAsTheOpenGLDeviceDoes)
{
    RecordingGraphicsDevice device;
    DeviceTexture* a = device.CreateDeviceTexture(8, 8, 0, kCreateRenderTarget, 6);
    DeviceTexture* b = device.CreateDeviceTexture(4, 4, 0, kCreateRenderTarget, 6);
    EXPECT_EQ(device.CreateDeviceTexture(kMaxDeviceSide + 1, 1, 0, 0, 6), nullptr);
    ASSERT_TRUE(device.PushRenderTarget());
    ASSERT_TRUE(device.SetRenderTarget(0, a));
    ASSERT_TRUE(device.PushRenderTarget());
    ASSERT_TRUE(device.SetRenderTarget(0, b));
    EXPECT_FALSE(device.SetRenderTarget(4, b));
    ASSERT_TRUE(device.PopRenderTarget());
    EXPECT_EQ(device.renderTarget, a);  // two pushes and one pop: the first target
    ASSERT_TRUE(device.PopRenderTarget());
    EXPECT_EQ(device.renderTarget, nullptr);
    EXPECT_FALSE(device.PopRenderTarget());
    EXPECT_EQ(Describe(*device.CallsOf(RecordedCall::Kind::SetRenderTarget)[1]), "SetRenderTarget(0, 2)");
}

// Top half red, bottom half blue.
std::vector<uint8_t> TwoBands(int32_t side)
{
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const bool top = y < side / 2;
            rgba.insert(rgba.end(), {uint8_t(top ? 255 : 0), 0, uint8_t(top ? 0 : 255), 255});
        }
    }
    return rgba;
}

TEST(Splash, CoversTheWindowWithTheImageOnBlack)
{
    RecordingGraphicsDevice device;
    const std::vector<uint8_t> rgba = TwoBands(8);
    DeviceTexture* image = device.CreateTextureFromRGBA(8, 8, rgba.data());
    ASSERT_NE(image, nullptr);
    DrawSplash(device, image, 64, 32);
    const std::vector<std::string> expected = {
        "CreateTextureFromRGBA(8, 8)", "ClearDevice(4278190080, 0, 1)", "SetDeviceViewport(0, 0, 64, 32)",
        "SetMatrix(1)", "SetMatrix(0)", "SetMatrix(2)", "SetTexture(0, 1)", "DrawBatch(4, 6, 24, 24)", "SetTexture(0, 0)"};
    EXPECT_EQ(device.Describe(), expected);
    // The projection takes window pixels (y down) to the unit square.
    const auto& p = device.matrices[1];
    auto project = [&](float x, float y) {
        return std::pair<float, float>{x * p[0] + y * p[4] + p[12], x * p[1] + y * p[5] + p[13]};
    };
    EXPECT_EQ(project(0, 0), (std::pair<float, float>{-1, 1}));
    EXPECT_EQ(project(64, 32), (std::pair<float, float>{1, -1}));
    // Two triangles over the window; the image's top row at the top.
    const RecordedCall& draw = *device.CallsOf(RecordedCall::Kind::DrawBatch)[0];
    ASSERT_EQ(draw.vertices.size(), 6 * sizeof(VertexPCT));
    VertexPCT v[6];
    memcpy(v, draw.vertices.data(), sizeof v);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const VertexPCT& q : v) {
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
        EXPECT_EQ(q.colour, 0xFFFFFFFFu);
        EXPECT_EQ(q.u, q.x / 64);
        EXPECT_EQ(q.v, q.y / 32);
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 64);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxY, 32);
}

// The back buffer follows the room's size within the display; a size it
// already has changes nothing on the device, not even a batch submission.
TEST(BackBuffer, ResizeIsCutToTheDisplayAndRepeatsDoNothing)
{
    RecordingGraphicsDevice device;
    Graphics_SetDevice(&device);
    ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
    Graphics_SetDisplaySize(800, 600);
    device.calls.clear();
    ResizeBackBuffer(1000, 300);
    EXPECT_EQ(Graphics_WindowWidth(), 800);
    EXPECT_EQ(Graphics_WindowHeight(), 300);
    const auto viewports = device.CallsOf(RecordedCall::Kind::SetDeviceViewport);
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(Describe(*viewports[0]), "SetDeviceViewport(0, 0, 800, 300)");
    device.calls.clear();
    ResizeBackBuffer(900, 300);
    EXPECT_TRUE(device.calls.empty());
    GraphicsShutdown();
    Graphics_SetDisplaySize(0, 0);
    Graphics_SetDevice(nullptr);
}

class OpenGLDevice : public testing::Test {
protected:
    void SetUp() override
    {
        m_peer = runtest::OpenDisplay();  // held, so the server does not reset
        if (!m_peer) GTEST_SKIP() << "no X display";
        // The real window and GL devices, whatever an earlier test selected.
        Window_SetDevice(nullptr);
        Graphics_SetDevice(nullptr);
        ASSERT_TRUE(CreateDesktopWindow(64, 32, "device"));
        Graphics_SetWindowSize(64, 32);
        ASSERT_TRUE(Graphics_CreateDevice(64, 32, 0));
    }
    void TearDown() override
    {
        GraphicsShutdown();
        KillGLWindow();
        g_Options.windowColour = 0xFFFFFF;
        if (m_peer) XCloseDisplay(m_peer);
    }
    static uint32_t Pixel(const std::vector<uint8_t>& rgba, int32_t width, int32_t x, int32_t y)
    {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    Display* m_peer = nullptr;
};

TEST_F(OpenGLDevice, TheFrameClearsToTheWindowColourAndReadBackStartsAtTheTopRow)
{
    g_Options.windowColour = 0x0000FF;  // red
    BeginScene();
    GraphicsDevice& device = *Graphics_CurrentDevice();
    // Green over the top half only: a viewport short of the target limits
    // the clear to itself.
    device.SetDeviceViewport(0, 0, 64, 16);
    device.ClearDevice(0xFF00FF00, 0, kClearColour, 1.0f);
    std::vector<uint8_t> all(64 * 32 * 4);
    ASSERT_TRUE(device.ReadScreenPixels(0, 0, 64, 32, all.data()));
    EndScene(true);
    EXPECT_EQ(Pixel(all, 64, 10, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(all, 64, 10, 15), 0xFF00FF00u);
    EXPECT_EQ(Pixel(all, 64, 10, 16), 0xFF0000FFu);
    EXPECT_EQ(Pixel(all, 64, 63, 31), 0xFF0000FFu);
    // A rectangle is placed from the top as well.
    std::vector<uint8_t> part(4 * 4 * 4);
    ASSERT_TRUE(device.ReadScreenPixels(2, 14, 4, 4, part.data()));
    EXPECT_EQ(Pixel(part, 4, 0, 1), 0xFF00FF00u);
    EXPECT_EQ(Pixel(part, 4, 0, 2), 0xFF0000FFu);
    // Sizes no window has are refused before anything is allocated.
    EXPECT_FALSE(device.ReadScreenPixels(0, 0, 1, 1 << 30, part.data()));
    EXPECT_FALSE(device.ReadScreenPixels(0, 0, 0, 4, part.data()));
}

// The frame's clear of the window is held back, and made, over the whole
// window whatever the viewport, before anything draws on or reads the
// window; drawing into a surface meanwhile neither makes it nor gets it. A
// clear still held when the frame ends is made then, and one that is
// dropped leaves the window as it was.
TEST_F(OpenGLDevice, TheFramesWindowClearWaitsForTheFirstUseOfTheWindow)
{
    GraphicsDevice& device = *Graphics_CurrentDevice();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (DeviceMatrix m : {DeviceMatrix::World, DeviceMatrix::View, DeviceMatrix::Projection})
        device.SetMatrix(m, identity);
    constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
    std::vector<uint8_t> all(64 * 32 * 4);
    auto read = [&] { return device.ReadScreenPixels(0, 0, 64, 32, all.data()); };

    g_Options.windowColour = 0xFF0000;  // blue
    BeginScene();
    EndScene(true);  // nothing used the window: the clear is made at the end
    ASSERT_TRUE(read());
    EXPECT_EQ(Pixel(all, 64, 40, 20), kBlue);

    g_Options.windowColour = 0x0000FF;  // red
    BeginScene();
    DeviceTexture* surface = device.CreateDeviceTexture(8, 8, 0, kCreateRenderTarget, kTexFormatRGBA8);
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(device.PushRenderTarget());
    ASSERT_TRUE(device.SetRenderTarget(0, surface));
    device.SetDeviceViewport(0, 0, 8, 8);
    device.ClearDevice(kGreen, 0, kClearColour, 1.0f);
    ASSERT_TRUE(device.PopRenderTarget());
    // The left half of the window green, through a viewport of its top half.
    device.SetDeviceViewport(0, 0, 64, 16);
    const VertexPC quad[4] = {{-1, -1, 0, kGreen}, {-1, 1, 0, kGreen}, {0, -1, 0, kGreen}, {0, 1, 0, kGreen}};
    device.SetTexture(0, nullptr);
    device.DrawBatch(Primitive::TriangleStrip, 4, quad, 16, 16);
    ASSERT_TRUE(read());
    EndScene(true);
    std::vector<uint8_t> inSurface(8 * 8 * 4);
    ASSERT_TRUE(device.ReadSurfacePixels(surface, 0, 0, 8, 8, inSurface.data()));
    device.FreeTextureRecord(surface);
    EXPECT_EQ(Pixel(inSurface, 8, 3, 3), kGreen);
    EXPECT_EQ(Pixel(all, 64, 10, 5), kGreen);
    EXPECT_EQ(Pixel(all, 64, 40, 5), kRed);   // the clear went before the draw
    EXPECT_EQ(Pixel(all, 64, 10, 25), kRed);  // and beyond the viewport

    g_Options.windowColour = 0xFF0000;  // blue
    BeginScene();
    EXPECT_TRUE(device.DropWindowClear());
    EXPECT_FALSE(device.DropWindowClear());
    EndScene(true);
    ASSERT_TRUE(read());
    EXPECT_EQ(Pixel(all, 64, 10, 5), kGreen);
    EXPECT_EQ(Pixel(all, 64, 40, 5), kRed);
}

// A surface that holds nothing but one clear's colour is put on the window
// as that clear, and clearing it again to the same is left out; whatever may
// have changed it since, or a draw that would not copy it texel for texel,
// keeps the real draw and the real clear.
TEST_F(OpenGLDevice, ASurfaceOfOneClearsColourIsCopiedAsThatClear)
{
    GraphicsDevice& device = *Graphics_CurrentDevice();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (DeviceMatrix m : {DeviceMatrix::World, DeviceMatrix::View, DeviceMatrix::Projection})
        device.SetMatrix(m, identity);
    // The states the frame's copy of the application surface is drawn with.
    for (int32_t state : {1, 5, 8, 12, 13, 21, 25}) device.ApplyRenderState(state, 0);
    constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
    DeviceTexture* surface =
        device.CreateDeviceTexture(64, 32, 0, kCreateRenderTarget | kCreateWithDepth, kTexFormatRGBA8);
    ASSERT_NE(surface, nullptr);
    auto inSurface = [&](auto&& work) {
        ASSERT_TRUE(device.PushRenderTarget());
        ASSERT_TRUE(device.SetRenderTarget(0, surface));
        device.SetDeviceViewport(0, 0, 64, 32);
        work();
        ASSERT_TRUE(device.PopRenderTarget());
        device.SetDeviceViewport(0, 0, 64, 32);
    };
    auto leftHalf = [&](uint32_t colour) {
        const VertexPC quad[4] = {{-1, -1, 0, colour}, {-1, 1, 0, colour}, {0, -1, 0, colour}, {0, 1, 0, colour}};
        device.SetTexture(0, nullptr);
        device.DrawBatch(Primitive::TriangleStrip, 4, quad, 16, 16);
    };
    auto clearSurface = [&](uint32_t colour) {
        inSurface([&] { device.ClearDevice(colour, 0, kClearColour | kClearDepthStencil, 1.0f); });
    };
    std::vector<uint8_t> all(64 * 32 * 4);
    auto readWindow = [&] { return device.ReadScreenPixels(0, 0, 64, 32, all.data()); };
    auto readSurface = [&] { return device.ReadSurfacePixels(surface, 0, 0, 64, 32, all.data()); };

    g_Options.windowColour = 0x0000FF;  // red
    BeginScene();
    clearSurface(kGreen);
    ASSERT_TRUE(device.CopyOneColourTarget(surface, -1, -1, 1, 1, 0));
    ASSERT_TRUE(readWindow());
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 31}, {63, 31}, {32, 16}}) EXPECT_EQ(Pixel(all, 64, x, y), kGreen);
    // Drawing on the window leaves the surface as it was.
    leftHalf(kBlue);
    EXPECT_TRUE(device.CopyOneColourTarget(surface, -1, -1, 1, 1, 0));

    // Cleared again to the same, drawn on, cleared again: the last clear is made.
    clearSurface(kGreen);
    inSurface([&] { leftHalf(kRed); });
    ASSERT_TRUE(readSurface());
    EXPECT_EQ(Pixel(all, 64, 10, 10), kRed);
    clearSurface(kGreen);
    ASSERT_TRUE(readSurface());
    EXPECT_EQ(Pixel(all, 64, 10, 10), kGreen);

    // A surface attached beside it is cleared with it, even where the
    // surface itself holds that colour already.
    DeviceTexture* beside = device.CreateDeviceTexture(64, 32, 0, kCreateRenderTarget, kTexFormatRGBA8);
    ASSERT_NE(beside, nullptr);
    ASSERT_TRUE(device.PushRenderTarget());
    ASSERT_TRUE(device.SetRenderTarget(0, beside));
    device.SetDeviceViewport(0, 0, 64, 32);
    device.ClearDevice(kRed, 0, kClearColour, 1.0f);
    ASSERT_TRUE(device.PopRenderTarget());
    clearSurface(kGreen);
    inSurface([&] {
        ASSERT_TRUE(device.SetRenderTarget(1, beside));
        device.ClearDevice(kGreen, 0, kClearColour, 1.0f);
    });
    ASSERT_TRUE(device.ReadSurfacePixels(beside, 0, 0, 64, 32, all.data()));
    EXPECT_EQ(Pixel(all, 64, 10, 10), kGreen);
    device.FreeTextureRecord(beside);

    const std::vector<uint8_t> blueRow(64 * 4, 0xFF);
    const struct {
        const char* what;
        std::function<void()> before, after;
        float x1;
    } refused[] = {
        {"half the window", [] {}, [] {}, 0.0f},
        {"blended", [&] { device.ApplyRenderState(12, 1); }, [&] { device.ApplyRenderState(12, 0); }, 1.0f},
        {"alpha tested", [&] { device.ApplyRenderState(5, 1); }, [&] { device.ApplyRenderState(5, 0); }, 1.0f},
        {"channels masked", [&] { device.ApplyRenderState(24, 7); }, [&] { device.ApplyRenderState(24, 15); }, 1.0f},
        {"drawn on since", [&] { inSurface([&] { leftHalf(kRed); }); }, [] {}, 1.0f},
        {"written since", [&] { device.WritePixelsToTexture(blueRow.data(), surface, 0, 0, 64, 1); }, [] {}, 1.0f},
        {"cleared in part", [&] { inSurface([&] {
             device.SetDeviceViewport(0, 0, 8, 8);
             device.ClearDevice(kBlue, 0, kClearColour, 1.0f);
         }); }, [] {}, 1.0f},
    };
    for (const auto& c : refused) {
        clearSurface(kGreen);
        c.before();
        EXPECT_FALSE(device.CopyOneColourTarget(surface, -1, -1, c.x1, 1, 0)) << c.what;
        c.after();
    }
    EndScene(true);
    device.FreeTextureRecord(surface);
}

TEST_F(OpenGLDevice, TheSplashImageFillsTheWindowTopRowFirst)
{
    GraphicsDevice& device = *Graphics_CurrentDevice();
    const std::vector<uint8_t> rgba = TwoBands(8);
    DeviceTexture* image = device.CreateTextureFromRGBA(8, 8, rgba.data());
    ASSERT_NE(image, nullptr);
    BeginScene();
    DrawSplash(device, image, 64, 32);
    std::vector<uint8_t> all(64 * 32 * 4);
    ASSERT_TRUE(device.ReadScreenPixels(0, 0, 64, 32, all.data()));
    EndScene(true);
    device.FreeTextureRecord(image);
    for (int32_t x : {0, 31, 63}) {
        EXPECT_EQ(Pixel(all, 64, x, 4), 0xFF0000FFu) << x;
        EXPECT_EQ(Pixel(all, 64, x, 27), 0xFFFF0000u) << x;
    }
}

// Package pages without an RGBA form: a raw page of 16-bit 4-4-4-4 pixels
// (red in the top four bits) is drawn in its own packing; a PVR page binds
// as a cleared texture of its header's size.
TEST_F(OpenGLDevice, SixteenBitAndPvrPagesBecomeDeviceTextures)
{
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
    for (uint16_t pixel : {0xF00F, 0x0F0F, 0x00FF, 0xFFFF}) raw.insert(raw.end(), {uint8_t(pixel), uint8_t(pixel >> 8)});
    std::vector<uint8_t> pvr(52, 0xAB);
    memset(pvr.data(), 0, 12);
    pvr[4] = 3;  // height
    pvr[8] = 5;  // width
    memcpy(&pvr[44], "PVR!", 4);
    ClearTextureTable();
    const int32_t page16 = CreateTextureFromChunk(raw.data(), raw.size(), false);
    const int32_t pagePvr = CreateTextureFromChunk(pvr.data(), pvr.size(), false);
    GraphicsDevice& device = *Graphics_CurrentDevice();

    BeginScene();
    DeviceTexture* texture = GetTextureApiObject(page16);
    ASSERT_NE(texture, nullptr);
    DrawSplash(device, texture, 64, 32);
    std::vector<uint8_t> all(64 * 32 * 4);
    ASSERT_TRUE(device.ReadScreenPixels(0, 0, 64, 32, all.data()));
    EXPECT_EQ(texture->format, kTexFormatRGBA4);
    EXPECT_EQ(texture->flags & kTexHasMips, 0u);

    DeviceTexture* empty = GetTextureApiObject(pagePvr);
    ASSERT_NE(empty, nullptr);
    device.SetTexture(0, empty);
    EndScene(true);
    EXPECT_EQ(Pixel(all, 64, 8, 4), 0xFF0000FFu);
    EXPECT_EQ(Pixel(all, 64, 40, 4), 0xFF00FF00u);
    EXPECT_EQ(Pixel(all, 64, 8, 27), 0xFFFF0000u);
    EXPECT_EQ(Pixel(all, 64, 40, 27), 0xFFFFFFFFu);

    ASSERT_NE(empty->name, 0u);
    EXPECT_EQ(empty->width, 5);
    EXPECT_EQ(empty->height, 3);
    std::vector<uint8_t> texels(5 * 3 * 4, 0x5A);
    glBindTexture(GL_TEXTURE_2D, empty->name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    device.SetTexture(0, nullptr);
    EXPECT_EQ(texels, std::vector<uint8_t>(5 * 3 * 4, 0));
    FreeAllTextures();
}

// A grab starts at the clamped corner, is cut to the view's clip rectangle
// and comes out top row first; a rectangle wholly past it gives nothing.
TEST_F(OpenGLDevice, ScreenGrabsAreClippedToTheViewAndReadTopRowFirst)
{
    g_Options.windowColour = 0x0000FF;  // red
    BeginScene();
    GraphicsDevice& device = *Graphics_CurrentDevice();
    device.SetDeviceViewport(0, 0, 64, 4);  // green over rows 0 to 3
    device.ClearDevice(0xFF00FF00, 0, kClearColour, 1.0f);
    device.SetDeviceViewport(0, 0, 64, 32);
    TBitmap* corner = ScreenGrabRect(-5, -5, 10, 10);
    TBitmap* edge = ScreenGrabRect(60, 28, 10, 10);
    TBitmap* whole = ScreenToBitmap();
    TBitmap* past = ScreenGrabRect(64, 0, 4, 4);
    EndScene(true);
    EXPECT_EQ(past, nullptr);
    const auto pixel = [](TBitmap* b, int32_t x, int32_t y) {
        uint8_t* row = nullptr;
        b->Lock(y, &row, nullptr);
        uint32_t v;
        memcpy(&v, row + x * 4, 4);
        b->Unlock();
        return v;
    };
    const struct {
        TBitmap* bitmap;
        int32_t width, height;
    } sizes[] = {{corner, 10, 10}, {edge, 4, 4}, {whole, 64, 32}};
    for (const auto& c : sizes) {
        ASSERT_NE(c.bitmap, nullptr);
        EXPECT_EQ(c.bitmap->GetFormat(), kBitmap32Bit);
        EXPECT_EQ(c.bitmap->GetWidth(), c.width);
        EXPECT_EQ(c.bitmap->GetHeight(), c.height);
    }
    EXPECT_EQ(pixel(corner, 0, 3), 0xFF00FF00u);
    EXPECT_EQ(pixel(corner, 9, 4), 0xFF0000FFu);
    EXPECT_EQ(pixel(edge, 3, 3), 0xFF0000FFu);
    EXPECT_EQ(pixel(whole, 63, 0), 0xFF00FF00u);
    EXPECT_EQ(pixel(whole, 63, 31), 0xFF0000FFu);
    for (TBitmap* b : {corner, edge, whole}) delete b;
}

} // namespace
