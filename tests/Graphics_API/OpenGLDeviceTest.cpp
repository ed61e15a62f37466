// The OpenGL device on a real context (Xvfb, Mesa's software renderer):
// textured and untextured batches through the built-in programs, blend,
// mask and alpha-test states, render targets and every read-back's
// orientation, texture records and their size checks, user programs.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>
#include <string>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/VertexFormat.h"
#include "Graphics_API/CommonOpenGL/GraphicsM.h"
#include "Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Linux/Linux_Window.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Launch.h"
#include "support/RunnerInstall.h"
#include "support/ScratchArea.h"

// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>

namespace {

constexpr int32_t kW = 64, kH = 32;
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

class GLDevice : public testing::Test {
protected:
    void SetUp() override
    {
        m_peer = runtest::OpenDisplay();  // held, so the server does not reset
        if (!m_peer) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(CreateDesktopWindow(kW, kH, "device"));
        Graphics_SetWindowSize(kW, kH);
        Graphics_SetDevice(nullptr);
        ASSERT_TRUE(Graphics_CreateDevice(kW, kH, 0));
        d = Graphics_CurrentDevice();
        d->DeviceBeginFrame();
        d->SetDeviceViewport(0, 0, kW, kH);
        Ortho(kW, kH, 1);
        d->ClearDevice(0xFF000000u, 0, kClearColour, 1.0f);
        // Nearest sampling, so that texels land on pixels exactly.
        d->ApplySamplerState(0, 0, 0);
        d->ApplySamplerState(0, 1, 0);
    }
    void TearDown() override
    {
        if (!m_peer) return;
        for (DeviceTexture* t : m_textures) d->FreeTextureRecord(t);
        d->DeviceEndFrame(false);
        GraphicsShutdown();
        KillGLWindow();
        XCloseDisplay(m_peer);
    }
    // Target pixels with y down; flip -1 for a surface, whose row 0 is its top.
    void Ortho(int32_t w, int32_t h, int32_t flip)
    {
        const float fw = static_cast<float>(w), fh = static_cast<float>(h), f = static_cast<float>(flip);
        const float ortho[16] = {2 / fw, 0, 0, 0, 0, -2 / fh * f, 0, 0, 0, 0, 1, 0, -1, f, 0, 1};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        d->SetMatrix(DeviceMatrix::Projection, ortho);
        d->SetMatrix(DeviceMatrix::View, identity);
        d->SetMatrix(DeviceMatrix::World, identity);
    }
    // A rectangle as two triangles of the textured layout, uv 0..1.
    void Quad(float x0, float y0, float x1, float y1, uint32_t colour, DeviceTexture* texture)
    {
        const VertexPCT v[6] = {{0, 0, colour, x0, y0, 0}, {1, 0, colour, x1, y0, 0}, {0, 1, colour, x0, y1, 0},
                                {1, 0, colour, x1, y0, 0}, {1, 1, colour, x1, y1, 0}, {0, 1, colour, x0, y1, 0}};
        d->SetTexture(0, texture);
        d->DrawBatch(Primitive::TriangleList, 6, v, 24, 24);
    }
    DeviceTexture* Texture(int32_t w, int32_t h, const std::vector<uint32_t>& pixels)
    {
        DeviceTexture* t = d->CreateTextureFromRGBA(w, h, reinterpret_cast<const uint8_t*>(pixels.data()));
        if (t) m_textures.push_back(t);
        return t;
    }
    uint32_t Screen(int32_t x, int32_t y)
    {
        uint32_t p = 0;
        EXPECT_TRUE(d->ReadScreenPixels(x, y, 1, 1, reinterpret_cast<uint8_t*>(&p)));
        return p | 0xFF000000u;  // the window may have no alpha channel
    }
    GraphicsDevice* d = nullptr;
    Display* m_peer = nullptr;
    std::vector<DeviceTexture*> m_textures;
};

TEST_F(GLDevice, ATexturedBatchLandsTopRowFirstWithTheTextureCoordinatesFirstInTheLayout)
{
    // 2 x 2: red, green over blue, white.
    DeviceTexture* t = Texture(2, 2, {kRed, kGreen, kBlue, kWhite});
    ASSERT_NE(t, nullptr);
    Quad(0, 0, kW, kH, kWhite, t);
    EXPECT_EQ(Screen(5, 5), kRed);
    EXPECT_EQ(Screen(60, 5), kGreen);
    EXPECT_EQ(Screen(5, 28), kBlue);
    EXPECT_EQ(Screen(60, 28), kWhite);
    // The vertex colour tints the texel; a rectangle read keeps its top row first.
    Quad(0, 0, kW, kH, 0xFF00FFFFu, t);  // yellow
    std::vector<uint32_t> block(4 * 2);
    ASSERT_TRUE(d->ReadScreenPixels(30, 15, 4, 2, reinterpret_cast<uint8_t*>(block.data())));
    EXPECT_EQ(block[0] | 0xFF000000u, kRed);
    EXPECT_EQ(block[3] | 0xFF000000u, kGreen);
    EXPECT_EQ(block[4] | 0xFF000000u, 0xFF000000u);  // blue x yellow
    EXPECT_EQ(block[7] | 0xFF000000u, 0xFF00FFFFu);
}

TEST_F(GLDevice, BlendAndMaskStatesReachTheFramebuffer)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> states;
        uint32_t expected;  // red at alpha 0x80 over blue
    };
    const Case cases[] = {
        {"blending off replaces", {{12, 0}}, 0xFF0000FFu},
        {"normal blend mixes by alpha", {{12, 1}, {6, 5}, {7, 6}}, 0xFF7F0080u},
        {"additive blend adds", {{12, 1}, {6, 5}, {7, 2}}, 0xFFFF0080u},
        {"zero and one keep the target", {{12, 1}, {6, 1}, {7, 2}}, 0xFFFF0000u},
        {"red-only write mask keeps blue", {{12, 0}, {24, 1}}, 0xFFFF00FFu},
        {"alpha test at 0x80 discards alpha 0x80", {{12, 0}, {5, 1}, {10, 128}}, 0xFFFF0000u},
        {"alpha test at 0x7F lets alpha 0x80 through", {{12, 0}, {5, 1}, {10, 127}}, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        for (auto [s, v] : std::vector<std::pair<int32_t, int32_t>>{{12, 0}, {24, 15}, {5, 0}, {6, 5}, {7, 6}})
            d->ApplyRenderState(s, v);
        Quad(0, 0, kW, kH, kBlue, nullptr);
        for (auto [s, v] : c.states) d->ApplyRenderState(s, v);
        Quad(0, 0, kW, kH, 0x800000FFu, nullptr);
        d->ApplyRenderState(24, 15);
        const uint32_t got = Screen(10, 10);
        // Rounding of the mix may differ by one step.
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((c.expected >> shift) & 0xFF);
            EXPECT_NEAR(a, b, 1) << c.name << " channel " << shift / 8;
        }
    }
}

TEST_F(GLDevice, ARenderTargetIsDrawnReadAndLeftWithItsOwnOrientation)
{
    DeviceTexture* rt = d->CreateDeviceTexture(16, 8, 0, kCreateRenderTarget, 6);
    ASSERT_NE(rt, nullptr);
    m_textures.push_back(rt);
    // A new target is transparent black.
    std::vector<uint32_t> px(16 * 8, 0xDEADBEEF);
    ASSERT_TRUE(d->ReadSurfacePixels(rt, 0, 0, 16, 8, reinterpret_cast<uint8_t*>(px.data())));
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[127], 0u);

    Quad(0, 0, kW, kH, kGreen, nullptr);  // the window: green
    ASSERT_TRUE(d->PushRenderTarget());
    ASSERT_TRUE(d->SetRenderTarget(0, rt));
    EXPECT_EQ(d->TargetWidth(), 16);
    d->SetDeviceViewport(0, 0, 16, 8);
    Ortho(16, 8, -1);
    // Cull mode 1 on a surface makes clockwise the front face.
    d->ApplyRenderState(8, 1);
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CW);
    d->ApplyRenderState(8, 0);
    d->ClearDevice(kBlue, 0, kClearColour, 1.0f);
    Quad(0, 0, 16, 2, kRed, nullptr);  // the top two rows red
    uint32_t target = 0;
    ASSERT_TRUE(d->ReadTargetPixels(3, 0, 1, 1, reinterpret_cast<uint8_t*>(&target)));
    EXPECT_EQ(target, kRed);
    ASSERT_TRUE(d->PopRenderTarget());
    EXPECT_FALSE(d->PopRenderTarget());  // the window stays
    EXPECT_EQ(d->TargetWidth(), kW);
    d->SetDeviceViewport(0, 0, kW, kH);
    Ortho(kW, kH, 1);
    d->ApplyRenderState(8, 1);
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CCW);
    d->ApplyRenderState(8, 0);
    EXPECT_EQ(Screen(3, 0), kGreen);

    ASSERT_TRUE(d->ReadSurfacePixels(rt, 0, 0, 16, 8, reinterpret_cast<uint8_t*>(px.data())));
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[16 + 15], kRed);
    EXPECT_EQ(px[2 * 16], kBlue);
    std::vector<uint32_t> tex(2 * 3);
    ASSERT_TRUE(d->ReadTexturePixels(rt, 7, 1, 2, 3, reinterpret_cast<uint8_t*>(tex.data())));
    EXPECT_EQ(tex, (std::vector<uint32_t>{kRed, kRed, kBlue, kBlue, kBlue, kBlue}));

    // Drawn onto the window, the surface's top is at the top.
    Ortho(kW, kH, 1);
    Quad(0, 0, kW, kH, kWhite, rt);
    EXPECT_EQ(Screen(30, 1), kRed);
    EXPECT_EQ(Screen(30, 20), kBlue);
}

// The driver out of memory at the n-th error check of an allocation.
int s_checksBeforeOom = 0;
GLenum OomAtCheck()
{
    const GLenum real = glGetError();
    return --s_checksBeforeOom == 0 ? GL_OUT_OF_MEMORY : real;
}

TEST_F(GLDevice, ATargetTheDriverHasNoMemoryForIsNotMadeAndNoSurfaceKeepsIt)
{
    struct Case {
        const char* where;
        int check;
        uint32_t flags;
    };
    const Case cases[] = {{"texture storage", 1, kCreateRenderTarget},
                          {"depth buffer", 2, kCreateRenderTarget | kCreateWithDepth}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        s_checksBeforeOom = c.check;
        ogl::RT_SetErrorProbe(OomAtCheck);
        DeviceTexture* rt = d->CreateDeviceTexture(32, 32, 0, c.flags, 6);
        ogl::RT_SetErrorProbe(nullptr);
        EXPECT_EQ(rt, nullptr);
        if (rt) m_textures.push_back(rt);
    }
    // Through the surface layer: no id, and no record left behind.
    const int32_t before = Surface_CountUsed();
    s_checksBeforeOom = 1;
    ogl::RT_SetErrorProbe(OomAtCheck);
    const int32_t id = CreateSurface(32, 32, -1);
    ogl::RT_SetErrorProbe(nullptr);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Surface_CountUsed(), before);
    // With memory again, targets are made as before.
    DeviceTexture* rt = d->CreateDeviceTexture(32, 32, 0, kCreateRenderTarget | kCreateWithDepth, 6);
    ASSERT_NE(rt, nullptr);
    m_textures.push_back(rt);
}

TEST_F(GLDevice, TheTargetStackHoldsNinetyNinePushes)
{
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(d->PushRenderTarget()) << i;
    EXPECT_FALSE(d->PushRenderTarget());
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(d->PopRenderTarget()) << i;
    EXPECT_FALSE(d->PopRenderTarget());
    // An extra attachment while the window is current records nothing.
    DeviceTexture* rt = d->CreateDeviceTexture(4, 4, 0, kCreateRenderTarget, 6);
    m_textures.push_back(rt);
    EXPECT_TRUE(d->SetRenderTarget(2, rt));
    EXPECT_EQ(d->TargetWidth(), kW);
    EXPECT_FALSE(d->SetRenderTarget(-1, rt));
    EXPECT_FALSE(d->SetRenderTarget(4, rt));
}

TEST_F(GLDevice, PixelWritesAreClippedToTheTexture)
{
    DeviceTexture* rt = d->CreateDeviceTexture(4, 2, 0, kCreateRenderTarget, 6);
    ASSERT_NE(rt, nullptr);
    m_textures.push_back(rt);
    // 4 x 2 source: columns numbered 1..4 in red, row 2 in green.
    std::vector<uint32_t> src;
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 1; c <= 4; ++c) src.push_back(0xFF000000u | (r * 0x100u) | c);
    struct Case {
        int32_t x, y;
        std::vector<uint32_t> rowsAfter;  // the texture, 4 x 2
    };
    const Case cases[] = {
        {0, 0, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000101, 0xFF000102, 0xFF000103, 0xFF000104}},
        // x = -2: the source's columns from 2 on land at column 0.
        {-2, 0, {0xFF000003, 0xFF000004, 0, 0, 0xFF000103, 0xFF000104, 0, 0}},
        {3, 1, {0, 0, 0, 0, 0, 0, 0, 0xFF000001}},
        {0, -1, {0xFF000101, 0xFF000102, 0xFF000103, 0xFF000104, 0, 0, 0, 0}},
        {4, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        d->PushRenderTarget();
        d->SetRenderTarget(0, rt);
        d->SetDeviceViewport(0, 0, 4, 2);
        d->ClearDevice(0, 0, kClearColour, 1.0f);
        d->PopRenderTarget();
        d->WritePixelsToTexture(reinterpret_cast<const uint8_t*>(src.data()), rt, c.x, c.y, 4, 2);
        std::vector<uint32_t> got(8);
        ASSERT_TRUE(d->ReadSurfacePixels(rt, 0, 0, 4, 2, reinterpret_cast<uint8_t*>(got.data())));
        EXPECT_EQ(got, c.rowsAfter) << c.x << "," << c.y;
    }
}

TEST_F(GLDevice, RunTimeTexturesStartClearedAndSizesAreChecked)
{
    // Leave a dirty block behind for the allocator to hand out again.
    void* dirty = BR_ALLOC_NOCLEAR(8 * 8 * 4 + 16);
    memset(dirty, 0xAB, 8 * 8 * 4 + 16);
    BR_FREE(dirty);
    DeviceTexture* t = d->CreateDeviceTexture(8, 8, 0, 0, 6);
    ASSERT_NE(t, nullptr);
    m_textures.push_back(t);
    std::vector<uint32_t> px(64, 0xDEADBEEF);
    ASSERT_TRUE(d->ReadTexturePixels(t, 0, 0, 8, 8, reinterpret_cast<uint8_t*>(px.data())));
    EXPECT_EQ(px, std::vector<uint32_t>(64, 0u));
    Quad(0, 0, kW, kH, kWhite, t);
    EXPECT_EQ(Screen(10, 10), 0xFF000000u);

    for (auto [w, h] : std::vector<std::pair<int32_t, int32_t>>{{-1, 4}, {4, -1}, {16385, 1}, {1, 1 << 30}})
        EXPECT_EQ(d->CreateDeviceTexture(w, h, 0, 0, 6), nullptr) << w << "x" << h;
    const uint32_t one = kRed;
    EXPECT_EQ(d->CreateTextureFromRGBA(0, 1, reinterpret_cast<const uint8_t*>(&one)), nullptr);
    EXPECT_EQ(d->CreateTextureFromRGBA(1 << 20, 1 << 20, reinterpret_cast<const uint8_t*>(&one)), nullptr);
    // A rectangle from a script reaching outside the pixels reads zeros
    // there, never the memory beyond.
    DeviceTexture* small = d->CreateDeviceTexture(2, 2, 0, 0, 6);
    m_textures.push_back(small);
    const std::vector<uint32_t> four = {kRed, kGreen, kBlue, kWhite};
    ASSERT_TRUE(d->FillTexturePixels(small, 2, 2, reinterpret_cast<const uint8_t*>(four.data())));
    d->ReleaseGLTexture(small);  // read from the pixels, not from GL
    std::vector<uint32_t> out(3 * 3, 0xDEADBEEF);
    ASSERT_TRUE(d->ReadTexturePixels(small, 1, -1, 3, 3, reinterpret_cast<uint8_t*>(out.data())));
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 0, 0, kGreen, 0, 0, kWhite, 0, 0}));
    EXPECT_FALSE(d->ReadTexturePixels(small, 0, 0, 0, 1, reinterpret_cast<uint8_t*>(out.data())));
}

TEST_F(GLDevice, PackageBlobsBecomeTexturesAtTheFirstBind)
{
    // "RAW ", 32-bit, 2 x 1: red, blue.
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t c : {kRed, kBlue})
        for (int i = 0; i < 4; ++i) raw.push_back(static_cast<uint8_t>(c >> (8 * i)));
    DeviceTexture* t = d->CreateTextureRecord(raw.data(), raw.size(), 6, true);
    ASSERT_NE(t, nullptr);
    m_textures.push_back(t);
    EXPECT_EQ(t->width, 2);
    EXPECT_EQ(t->name, 0u);  // nothing on the GL side yet
    Quad(0, 0, kW, kH, kWhite, t);
    EXPECT_NE(t->name, 0u);
    EXPECT_EQ(Screen(5, 5), kRed);
    EXPECT_EQ(Screen(60, 5), kBlue);

    // A header that claims more pixels than the blob holds is not read.
    std::vector<uint8_t> shortRaw = {'R', 'A', 'W', ' ', 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    LogCapture log;
    DeviceTexture* broken = d->CreateTextureRecord(shortRaw.data(), shortRaw.size(), 6, true);
    m_textures.push_back(broken);
    Quad(0, 0, kW, kH, kWhite, broken);  // white: the default texture
    EXPECT_EQ(Screen(5, 5), kWhite);
    EXPECT_NE(log.Text().find("FAILED: Unknown texture format. 20574152"), std::string::npos) << log.Text();
}

TEST_F(GLDevice, AVertexFormatDrawsThroughTheColourProgram)
{
    ASSERT_TRUE(VertexFormat_Begin());
    bool tooMany = false;
    ASSERT_TRUE(VertexFormat_Add(kVfFloat2, kVuPosition, &tooMany));
    ASSERT_TRUE(VertexFormat_Add(kVfColour, kVuColour, &tooMany));
    uint32_t id = 0;
    ASSERT_TRUE(VertexFormat_End(&id));
    struct V {
        float x, y;
        uint32_t c;
    };
    const V v[3] = {{0, 0, kGreen}, {2 * kW, 0, kGreen}, {0, 2 * kH, kGreen}};
    d->SetTexture(0, nullptr);
    d->DrawBatch(Primitive::TriangleList, 3, v, static_cast<int32_t>(id), 12);
    EXPECT_EQ(Screen(10, 10), kGreen);
    VertexFormat_Delete(id);
    // A deleted format draws nothing.
    const V red[3] = {{0, 0, kRed}, {2 * kW, 0, kRed}, {0, 2 * kH, kRed}};
    d->DrawBatch(Primitive::TriangleList, 3, red, static_cast<int32_t>(id), 12);
    EXPECT_EQ(Screen(10, 10), kGreen);
}

TEST_F(GLDevice, UserProgramsDrawWhenUsedAndCheckTheirUniformArrays)
{
    const char* vs = "#version 120\nattribute vec3 in_Position;\nuniform mat4 qv_Matrices[5];\n"
                     "void main() { gl_Position = qv_Matrices[4] * vec4(in_Position, 1.0); }\n";
    const char* fs = "#version 120\nuniform vec4 u_Arr[4];\n"
                     "void main() { gl_FragColor = vec4(u_Arr[2].x, u_Arr[2].y, u_Arr[2].z, 1.0); }\n";
    ProgramLinkResult link;
    const int32_t id = d->CreateProgram(vs, fs, 0, nullptr, &link);
    ASSERT_GE(id, 0) << link.error;
    EXPECT_EQ(d->CreateProgram(vs, "#version 120\nvoid main() { nonsense; }\n", 0, nullptr, &link), -1);
    EXPECT_TRUE(link.fragmentFailed);
    EXPECT_FALSE(link.error.empty());

    d->UseProgram(id);
    EXPECT_EQ(ogl::ActiveProgram(), id);
    const int32_t u = d->GetUniformIndex(id, "u_Arr");
    ASSERT_GE(u, 0);
    const std::vector<float> seventeen(17, 1.0f);
    EXPECT_EQ(d->SetUniformFloatArray(id, u, 17, seventeen.data()), UniformUpload::TooLarge);
    // Ten floats fill two vec4 and half of the third; its other two are 0.
    const std::vector<float> ten = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(d->SetUniformFloatArray(id, u, 10, ten.data()), UniformUpload::Done);
    // Another program's index space: an index outside its list is ignored.
    EXPECT_EQ(d->SetUniformFloatArray(id, 99, 4, ten.data()), UniformUpload::Ignored);
    Quad(0, 0, kW, kH, kWhite, nullptr);
    EXPECT_EQ(Screen(10, 10), 0xFF00FFFFu);  // red and green from u_Arr[2]
    d->UseProgram(-1);
    Quad(0, 0, kW, kH, kBlue, nullptr);
    EXPECT_EQ(Screen(10, 10), kBlue);
}

TEST_F(GLDevice, FogMixesTowardsItsColourOverItsRange)
{
    auto bits = [](float f) {
        int32_t v;
        memcpy(&v, &f, sizeof v);
        return v;
    };
    d->ApplyRenderState(13, 1);
    d->ApplyRenderState(15, 0x00FF00);  // green
    d->ApplyRenderState(17, bits(0.0f));
    d->ApplyRenderState(18, bits(2.0f));
    // z = 1 (inside the unit depth range): half way through the fog.
    const VertexPCT v[3] = {{0, 0, kRed, 0, 0, 0.5f}, {0, 0, kRed, 2 * kW, 0, 0.5f}, {0, 0, kRed, 0, 2 * kH, 0.5f}};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1};  // z + 0.5
    d->SetMatrix(DeviceMatrix::World, world);
    d->SetTexture(0, nullptr);
    d->DrawBatch(Primitive::TriangleList, 3, v, 24, 24);
    d->SetMatrix(DeviceMatrix::World, identity);
    d->ApplyRenderState(13, 0);
    const uint32_t got = Screen(10, 10);
    EXPECT_NEAR(static_cast<int>(got & 0xFF), 127, 2);
    EXPECT_NEAR(static_cast<int>((got >> 8) & 0xFF), 128, 2);
}

TEST_F(GLDevice, TheLitProgramAddsAmbientAndEnabledLights)
{
    // A quad facing the viewer: the lighting normal is -(world x normal).
    const uint32_t white = kWhite;
    auto lit = [&] {
        VertexPNCT v[3];
        const float corners[3][2] = {{0, 0}, {2 * kW, 0}, {0, 2 * kH}};
        for (int i = 0; i < 3; ++i) v[i] = {corners[i][0], corners[i][1], 0, 0, 0, 1, white, 0, 0};
        d->SetTexture(0, nullptr);
        d->DrawBatch(Primitive::TriangleList, 3, v, 36, 36);
        return Screen(10, 10);
    };
    d->ApplyRenderState(21, 1);
    d->SetAmbientLight(0x000040);  // red 0x40
    EXPECT_EQ(lit(), 0xFF000040u);
    // Index 9 is slot 1; the light shines along -z, onto the quad.
    d->DefineDirectionalLight(9, 0x00FF00, 0, 0, -1);
    d->EnableLight(9, true);
    EXPECT_EQ(lit(), 0xFF00FF40u);
    // A point light behind the viewer, out of its range of 0 (0.001), adds nothing.
    d->DefinePointLight(2, 0xFF0000, 0, 0, 5, 0);
    d->EnableLight(2, true);
    EXPECT_EQ(lit(), 0xFF00FF40u);
    d->EnableLight(1, false);
    EXPECT_EQ(lit(), 0xFF000040u);
    d->ApplyRenderState(21, 0);
}

TEST_F(GLDevice, TheStageMipSwitchDecidesWhetherATextureHasMipmaps)
{
    std::vector<uint32_t> pixels(8 * 8, kRed);
    DeviceTexture* t = Texture(8, 8, pixels);
    ASSERT_NE(t, nullptr);
    d->ApplySamplerState(1, 9, 1);
    d->SetTexture(1, t);
    EXPECT_TRUE(t->flags & kTexHasMips);
    d->SetTexture(1, nullptr);
    d->ApplySamplerState(1, 9, 0);
    d->SetTexture(1, t);
    EXPECT_FALSE(t->flags & kTexHasMips);
    d->SetTexture(1, nullptr);
    d->SetTexture(8, t);  // no such stage: nothing happens
}

TEST_F(GLDevice, ARectangleOfOneTextureIsCopiedIntoATarget)
{
    DeviceTexture* source = Texture(2, 2, {kRed, kGreen, kBlue, kWhite});
    DeviceTexture* rt = d->CreateDeviceTexture(4, 4, 0, kCreateRenderTarget, 6);
    ASSERT_NE(rt, nullptr);
    m_textures.push_back(rt);
    // The source's right column into the target's top-left corner.
    d->CopyTextureToTarget(rt, 0, 0, source, 1, 0, 1, 2);
    std::vector<uint32_t> got(16);
    ASSERT_TRUE(d->ReadSurfacePixels(rt, 0, 0, 4, 4, reinterpret_cast<uint8_t*>(got.data())));
    EXPECT_EQ(got[0], kGreen);
    EXPECT_EQ(got[4], kWhite);
    EXPECT_EQ(got[1], 0u);
    // The window's matrices and viewport are back.
    Quad(0, 0, kW, kH, kBlue, nullptr);
    EXPECT_EQ(Screen(60, 30), kBlue);
}

TEST_F(GLDevice, TheClearQuadClearsTheViewportAndLeavesTheStatesAsTheyWere)
{
    struct Restore {
        ~Restore() { g_Launch.intelWorkaroundA = false; }
    } restore;
    g_Launch.intelWorkaroundA = true;
    d->ApplyRenderState(12, 1);
    d->ApplyRenderState(6, 2);  // one, one: additive
    d->ApplyRenderState(7, 2);
    d->ApplyRenderState(24, 3);  // red and green only
    d->SetDeviceViewport(0, 0, kW, kH / 2);
    // The quad writes every channel and does not blend.
    d->ClearDevice(kBlue, 0, kClearColour, 1.0f);
    EXPECT_EQ(Screen(10, 5), kBlue);
    EXPECT_EQ(Screen(10, 25), 0xFF000000u);  // below the viewport
    // Blending and the write mask hold again for drawing.
    d->SetDeviceViewport(0, 0, kW, kH);
    Quad(0, 0, kW, kH, 0xFF0000FFu, nullptr);
    EXPECT_EQ(Screen(10, 5), 0xFFFF00FFu);
    d->ApplyRenderState(24, 15);
    d->ApplyRenderState(12, 0);
}

} // namespace
