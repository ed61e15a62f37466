// Surfaces on the recording device: ids, the target stack and its limits,
// what reaches the device for nested targets, resizing and freeing rules,
// the quads that draw a surface, the application surface's life and the
// built-ins' argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/RecordedDrawing.h"
#include "Graphics/Surface_Builtins.h"
#include "Run/Run_Timing.h"

namespace {

using Kind = RecordedCall::Kind;

// The message a call raises, "" when it raises none.
template <typename F>
std::string RaisedBy(F&& f)
{
    try {
        f();
    } catch (const BRQVLException& e) {
        return e.message;
    }
    return "";
}

class Surfaces : public RecordedDrawing {
protected:
    void TearDown() override
    {
        while (SurfaceStackDepth() > 0) ResetSurfaceTarget();
        AppSurface_Reset();
        RecordedDrawing::TearDown();
    }
    size_t Count(Kind k) const { return device.CallsOf(k).size(); }
};

// Rectangles read back from an 8 x 6 surface (the recording device names
// each pixel by its place): the part inside lands at its place in the
// output rows, whatever sticks out on any side stays 0.
TEST_F(Surfaces, ReadBackPlacesThePartInsideAndZeroesTheRest)
{
    const int32_t id = CreateSurface(8, 6, -1);
    ASSERT_GE(id, 0);
    const struct {
        int32_t x, y, width, height;
    } rects[] = {
        {0, 0, 8, 6},    // the whole surface
        {5, 3, 3, 3},    // ending exactly at the right and bottom edges
        {5, 3, 4, 4},    // one past both
        {-2, 1, 12, 3},  // out on both sides, over three rows
        {-3, -2, 5, 4},  // out above and to the left
        {6, 4, 5, 3},    // out below and to the right
        {8, 0, 2, 2},    // wholly outside
    };
    for (const auto& r : rects) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << " x " << r.height);
        std::vector<uint8_t> out(static_cast<size_t>(r.width) * r.height * 4, 0xEE);
        ASSERT_TRUE(ReadSurfaceRect(id, r.x, r.y, r.width, r.height, out.data()));
        for (int32_t j = 0; j < r.height; ++j) {
            for (int32_t i = 0; i < r.width; ++i) {
                const int32_t sx = r.x + i, sy = r.y + j;
                const bool inside = sx >= 0 && sx < 8 && sy >= 0 && sy < 6;
                const uint8_t* p = &out[(static_cast<size_t>(j) * r.width + i) * 4];
                const std::vector<int> want =
                    inside ? std::vector<int>{sx, sy, 0x5A, 0xFF} : std::vector<int>{0, 0, 0, 0};
                EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), want) << "at " << i << "," << j;
            }
        }
    }
    EXPECT_FALSE(ReadSurfaceRect(id, 0, 0, 0, 2, std::vector<uint8_t>(8).data()));
}

TEST_F(Surfaces, IdsCountUpAndAreNotReused)
{
    const int32_t a = CreateSurface(8, 8, -1);
    ASSERT_GE(a, 0);
    EXPECT_EQ(CreateSurface(8, 8, -1), a + 1);
    EXPECT_EQ(CreateSurface(8, 8, -1), a + 2);
    FreeSurface(a + 1, false);
    EXPECT_FALSE(SurfaceExists(a + 1));
    EXPECT_EQ(CreateSurface(4, 2, -1), a + 3);
    EXPECT_EQ(GetSurfaceWidth(a + 3), 4);
    EXPECT_EQ(GetSurfaceHeight(a + 3), 2);
    EXPECT_EQ(GetSurfaceWidth(a + 1), -1);
    // The texture is a render target made at once, with depth by default.
    const auto made = device.CallsOf(Kind::CreateDeviceTexture);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back()->args[3], kCreateRenderTarget | kCreateWithDepth);
    SetSurfaceDepthBuffer(false);
    CreateSurface(2, 2, -1);
    EXPECT_EQ(device.CallsOf(Kind::CreateDeviceTexture).back()->args[3], kCreateRenderTarget);
    SetSurfaceDepthBuffer(true);
}

TEST_F(Surfaces, TheStackHoldsSeventeenTargetsAndRefusesUnbalancedResets)
{
    const int32_t a = CreateSurface(16, 16, -1), b = CreateSurface(16, 16, -1);
    for (int i = 0; i < kSurfaceStackLimit; ++i) ASSERT_TRUE(SetSurfaceTarget(0, i % 2 ? a : b)) << i;
    EXPECT_EQ(RaisedBy([&] { SetSurfaceTarget(0, a); }),
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(SurfaceStackDepth(), kSurfaceStackLimit);
    for (int i = 0; i < kSurfaceStackLimit; ++i) ASSERT_TRUE(ResetSurfaceTarget());
    EXPECT_EQ(GetSurfaceTarget(), -1);
    EXPECT_EQ(RaisedBy([] { ResetSurfaceTarget(); }),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(RaisedBy([] { SetSurfaceTarget(0, 9999); }), "Trying to set a surface target that does not exist.");
    EXPECT_FALSE(SetSurfaceTarget(4, a));
    EXPECT_EQ(SurfaceStackDepth(), 0);
}

TEST_F(Surfaces, SettingTheCurrentTargetAgainCostsTheDeviceNothing)
{
    const int32_t a = CreateSurface(32, 16, -1);
    device.calls.clear();
    ASSERT_TRUE(SetSurfaceTarget(0, a));
    ASSERT_TRUE(SetSurfaceTarget(0, a));
    EXPECT_EQ(SurfaceStackDepth(), 2);
    EXPECT_EQ(Count(Kind::PushRenderTarget), 1u);
    EXPECT_EQ(Count(Kind::SetRenderTarget), 1u);
    // Drawing goes to the surface's whole area.
    const auto viewports = device.CallsOf(Kind::SetDeviceViewport);
    ASSERT_FALSE(viewports.empty());
    EXPECT_EQ(Describe(*viewports.back()), "SetDeviceViewport(0, 0, 32, 16)");
    ASSERT_TRUE(ResetSurfaceTarget());
    EXPECT_EQ(Count(Kind::PopRenderTarget), 0u);
    EXPECT_EQ(GetSurfaceTarget(), a);
    ASSERT_TRUE(ResetSurfaceTarget());
    EXPECT_EQ(Count(Kind::PopRenderTarget), 1u);
    EXPECT_EQ(GetSurfaceTarget(), -1);
    EXPECT_EQ(Describe(*device.CallsOf(Kind::SetDeviceViewport).back()), "SetDeviceViewport(0, 0, 640, 480)");
}

TEST_F(Surfaces, ExtraSlotsLeaveTheStackAlone)
{
    const int32_t a = CreateSurface(8, 8, -1), b = CreateSurface(8, 8, -1);
    ASSERT_TRUE(SetSurfaceTarget(0, a));
    ASSERT_TRUE(SetSurfaceTarget(1, b));
    EXPECT_EQ(SurfaceStackDepth(), 1);
    EXPECT_EQ(GetSurfaceTargetSlot(1), b);
    EXPECT_EQ(GetSurfaceTargetSlot(4), -1);
    EXPECT_TRUE(IsSurfaceOnStack(b));
    // The pop restores all four slots as they were before the slot-0 push.
    ASSERT_TRUE(ResetSurfaceTarget());
    EXPECT_EQ(SurfaceStackDepth(), 0);
    EXPECT_EQ(GetSurfaceTargetSlot(0), -1);
    EXPECT_EQ(GetSurfaceTargetSlot(1), -1);
}

TEST_F(Surfaces, ATargetCanBeNeitherResizedNorFreedByScripts)
{
    const int32_t a = CreateSurface(8, 8, -1);
    ASSERT_TRUE(SetSurfaceTarget(0, a));
    EXPECT_EQ(RaisedBy([&] { ResizeSurface(a, 20, 20); }),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");
    EXPECT_EQ(valuetest::BuiltinErrorOf(F_SurfaceFree, {valuetest::Real(a)}),
              "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
              "surface stack.");
    EXPECT_EQ(GetSurfaceWidth(a), 8);
    ASSERT_TRUE(ResetSurfaceTarget());
    EXPECT_TRUE(ResizeSurface(a, 20, 10));
    EXPECT_EQ(GetSurfaceWidth(a), 20);
    EXPECT_EQ(GetSurfaceHeight(a), 10);
}

TEST_F(Surfaces, BuiltinsCheckSizesAndSurfaces)
{
    using valuetest::BuiltinErrorOf;
    using valuetest::Real;
    const int32_t a = CreateSurface(8, 8, -1);
    struct Case {
        BuiltinFunction f;
        std::vector<double> args;
        std::string error;
    } cases[] = {
        {F_SurfaceCreate, {0, 10}, "Can't create a surface with either a width or height of 0"},
        {F_SurfaceCreate, {10, 0}, "Can't create a surface with either a width or height of 0"},
        {F_SurfaceCreateExt, {8, 8, 1}, "surface_create_ext() not supported"},
        {F_SurfaceResize, {double(a), 8193, 10}, "Invalid surface dimensions"},
        {F_SurfaceResize, {double(a), 10, 0}, "Invalid surface dimensions"},
        {F_SurfaceResize, {9999, 10, 10}, "Surface does not exist"},
        {F_SurfaceResize, {double(a), 8192, 8192}, ""},
        {F_DrawSurface, {9999, 0, 0}, "Trying to use non-existing surface."},
        {F_SurfaceGetPixel, {9999, 0, 0}, "Trying to use non-existing surface."},
        {F_SurfaceCopy, {double(a), 0, 0, 9999}, "Trying to use non-existing surface."},
        {F_SurfaceFree, {-1}, ""},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        std::string error;
        try {
            RValue result;
            SetUndefined(&result);
            c.f(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error) << c.args.size() << " args, first " << c.args[0];
    }
    EXPECT_EQ(GetSurfaceWidth(a), 8192);
    EXPECT_EQ(BuiltinErrorOf(F_SurfaceGetTargetExt, {Real(4)}), "");
}

TEST_F(Surfaces, DrawingPlacesTheWholeSurfaceOnOneQuad)
{
    const int32_t a = CreateSurface(16, 8, -1);
    device.calls.clear();
    DrawSurfaceStretched(a, 0xFFFFFF, 0, 0, -5, 10, 1);
    DrawSurfaceStretched(a, 0xFFFFFF, 0, 0, 5, 0, 1);
    FlushBatch();
    EXPECT_TRUE(Draws().empty());
    DrawSurfaceStretched(a, 0x0000FF, 10, 20, 32, 4, 0.5f);
    FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    const auto v = VerticesOf<VertexPCT>(*Draws()[0]);
    ASSERT_EQ(v.size(), 6u);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, maxU = 0, maxV = 0;
    for (const VertexPCT& p : v) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        maxU = std::max(maxU, p.u), maxV = std::max(maxV, p.v);
        EXPECT_EQ(p.colour, 0x7F0000FFu);
    }
    EXPECT_EQ(minX, 10);
    EXPECT_EQ(maxX, 42);
    EXPECT_EQ(minY, 20);
    EXPECT_EQ(maxY, 24);
    EXPECT_EQ(maxU, 1);
    EXPECT_EQ(maxV, 1);
    // A part of the surface maps to its fraction of the texture.
    device.calls.clear();
    DrawSurfacePart(a, 0xFFFFFF, 4, 2, 8, 4, 0, 0, 1, 1, 1);
    FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    const auto part = VerticesOf<VertexPCT>(*Draws()[0]);
    EXPECT_EQ(part[0].u, 0.25f);
    EXPECT_EQ(part[0].v, 0.25f);
    EXPECT_EQ(part[2].u, 0.75f);
    EXPECT_EQ(part[2].v, 0.75f);
    EXPECT_EQ(part[2].x, 8);
}

TEST_F(Surfaces, TilingCoversTheAreaFromTheGridThroughThePosition)
{
    const int32_t a = CreateSurface(10, 10, -1);
    device.calls.clear();
    DrawSurfaceTiled(a, true, true, 0xFFFFFF, 5, 5, 1, 1, 0, 0, 30, 20, 1);
    FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    const auto v = VerticesOf<VertexPCT>(*Draws()[0]);
    // Columns start at -5 and rows at -5: 4 x 3 tiles reach past 30 x 20.
    EXPECT_EQ(v.size(), 6u * 4 * 3);
    EXPECT_EQ(v[0].x, -5);
    EXPECT_EQ(v[0].y, -5);
    // A scale that would need millions of tiles draws nothing instead of spinning.
    device.calls.clear();
    DrawSurfaceTiled(a, true, true, 0xFFFFFF, 0, 0, 1e-6f, 1e-6f, 0, 0, 1000, 1000, 1);
    FlushBatch();
    EXPECT_TRUE(Draws().empty());
}

TEST_F(Surfaces, TheApplicationSurfaceIsMadeResizedAndFreedByTheRoomDraw)
{
    bool created = false;
    ASSERT_TRUE(AppSurface_Prepare(320, 200, &created));
    EXPECT_TRUE(created);
    const int32_t id = AppSurface().id;
    ASSERT_TRUE(SurfaceExists(id));
    EXPECT_EQ(GetSurfaceWidth(id), 320);
    // Scripts neither free it nor resize it at once.
    EXPECT_EQ(valuetest::BuiltinErrorOf(F_SurfaceFree, {valuetest::Real(id)}), "");
    EXPECT_TRUE(SurfaceExists(id));
    RValue r = valuetest::CallBuiltin(F_SurfaceResize, {valuetest::Real(id), valuetest::Real(100), valuetest::Real(50)});
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(GetSurfaceWidth(id), 320);
    ASSERT_TRUE(AppSurface_Prepare(320, 200, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(GetSurfaceWidth(id), 100);
    EXPECT_EQ(GetSurfaceHeight(id), 50);
    // Kept to its shape inside a wider window: centred, full height.
    float placed[4];
    ASSERT_TRUE(AppSurface_DrawStretched(0, 0, 400, 100, true, placed));
    EXPECT_EQ(placed[0], 100);
    EXPECT_EQ(placed[1], 0);
    EXPECT_EQ(placed[2], 200);
    EXPECT_EQ(placed[3], 100);
    AppSurface_Enable(false);
    EXPECT_FALSE(AppSurface_Prepare(320, 200, &created));
    EXPECT_FALSE(SurfaceExists(id));
    EXPECT_EQ(AppSurface().id, kNoAppSurface);
    EXPECT_EQ(AppSurface().width, 320);
    // Turned on again, it comes back at the size it had.
    AppSurface_Enable(true);
    ASSERT_TRUE(AppSurface_Prepare(320, 200, &created));
    EXPECT_TRUE(created);
}

// A reset also hands over to the window layer, clears the window whole and
// applies every state again to the device. Asked for while something draws
// into a surface, it waits for the next frame.
TEST_F(Surfaces, ADisplayResetDeletesEverySurfaceAndRestartsTheDevice)
{
    static int resets = 0;
    resets = 0;
    Graphics_SetResetHook([] { ++resets; });
    const int32_t a = CreateSurface(8, 8, -1);
    ASSERT_TRUE(AppSurface_Prepare(64, 64, nullptr));
    ASSERT_TRUE(SetSurfaceTarget(0, a));
    EXPECT_TRUE(ResetDisplay());
    EXPECT_TRUE(SurfaceExists(a));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(g_Frame.displayResetCountdown, 1);
    g_Frame.displayResetCountdown = 0;
    ASSERT_TRUE(ResetSurfaceTarget());

    device.calls.clear();
    EXPECT_TRUE(ResetDisplay());
    Graphics_SetResetHook(nullptr);
    EXPECT_FALSE(SurfaceExists(a));
    EXPECT_EQ(AppSurface().id, kNoAppSurface);
    EXPECT_EQ(SurfaceStackDepth(), 0);
    EXPECT_EQ(Surface_CountUsed(), 0);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(device.renderTarget, nullptr);
    const auto clears = device.CallsOf(Kind::ClearDevice);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(Describe(*clears[0]), "ClearDevice(0, 0, 3)");
    // Every render state reaches the device again, after the clear.
    const auto states = device.CallsOf(Kind::ApplyRenderState);
    EXPECT_GE(states.size(), 30u);
    EXPECT_LT(clears[0], states.front());
}

} // namespace
