// The light table as scripts define and read it, its index checks, the
// draw depth's clamp and 3D mode's effect on the depth test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics3D_Builtins.h"
#include "Graphics/Graphics_3D.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"

using namespace valuetest;

namespace {

// Defines lights through the script built-ins and checks where the result shows up: in the light
// table, in the render states and in the calls made on a device. A light reads back as seven
// numbers, starting with the enabled flag and the type (0 directional, 1 point), then direction or
// position, and ending with the colour. The table is global and is reset before each Lights test.
// The draw depth test uses no fixture and puts back the conditions it changes.
std::vector<double> Light(int index)
{
    RValue r = CallBuiltin(F_DrawLightGet, {Real(index)});
    std::vector<double> out;
    for (int32_t i = 0; i < r.pArray->m_length; ++i) out.push_back(r.pArray->m_elements[i].val);
    FreeValue(&r);
    return out;
}

// On the value layer, whose end collects the arrays the built-ins made.
class Lights : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        ResetLights();
    }
};

TEST_F(Lights, DirectionalAndPointLightsReadBackAsDefined)
{
    EXPECT_EQ(CallBuiltin(F_DrawLightGetAmbient, {}).val, 4294967295.0);
    CallBuiltin(F_DrawLightDefineDirection, {Real(0), Real(0), Real(0), Real(2), Real(0xFFFFFF)});
    // (0, 0, 2) is normalised to (0, 0, 1) and kept reversed, hence the -1. The leading 0 shows
    // that defining a light does not switch it on.
    EXPECT_EQ(Light(0), (std::vector<double>{0, 0, 0, 0, -1, 1, 4294967295.0}));
    CallBuiltin(F_DrawLightEnable, {Real(0), Real(1)});
    EXPECT_EQ(Light(0)[0], 1);
    CallBuiltin(F_DrawLightDefinePoint, {Real(3), Real(10), Real(20), Real(30), Real(100), Real(0x0000FF)});
    EXPECT_EQ(Light(3), (std::vector<double>{0, 1, 10, 20, 30, 100, double(0xFF0000FFu)}));
    CallBuiltin(F_DrawSetLighting, {Real(1)});
    EXPECT_EQ(CallBuiltin(F_DrawGetLighting, {}).val, 1);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_Lighting), 1u);
}

// The device gets the colour with full alpha, the direction as given
// (normalised, where the table keeps its reverse) and nothing for a refused index.
TEST_F(Lights, DefinitionsAndSwitchesReachTheDevice)
{
    RecordingGraphicsDevice device;
    Graphics_SetDevice(&device);
    CallBuiltin(F_DrawLightDefineAmbient, {Real(0x112233)});
    CallBuiltin(F_DrawLightDefineDirection, {Real(1), Real(0), Real(0), Real(2), Real(0x00FF00)});
    CallBuiltin(F_DrawLightDefinePoint, {Real(3), Real(10), Real(20), Real(30), Real(100), Real(0x0000FF)});
    CallBuiltin(F_DrawLightEnable, {Real(3), Real(1)});
    CallBuiltin(F_DrawLightEnable, {Real(1), Real(0)});
    BuiltinErrorOf(F_DrawLightEnable, {Real(8), Real(1)});
    // Detached before any check, because a failing ASSERT leaves the test at once and the device
    // is a local that must not stay registered after it is gone.
    Graphics_SetDevice(nullptr);
    // The ambient colour arrives as given, 1122867 being 0x112233, while the light colours gain
    // alpha: 4278255360 is 0xFF00FF00.
    EXPECT_EQ(device.Describe(),
              (std::vector<std::string>{"SetAmbientLight(1122867)", "DefineDirectionalLight(1, 4278255360)",
                                        "DefinePointLight(3, 4278190335)", "EnableLight(3, 1)", "EnableLight(1, 0)"}));
    ASSERT_EQ(device.calls.size(), 5u);
    const auto& direction = device.calls[1].matrix;
    EXPECT_EQ((std::vector<float>{direction[0], direction[1], direction[2]}), (std::vector<float>{0, 0, 1}));
    // For a point light the recorder holds the position and then the range.
    const auto& point = device.calls[2].matrix;
    EXPECT_EQ((std::vector<float>{point[0], point[1], point[2], point[3]}), (std::vector<float>{10, 20, 30, 100}));
}

TEST_F(Lights, IndicesOutsideTheEightAreRefused)
{
    EXPECT_EQ(BuiltinErrorOf(F_DrawLightGet, {Real(8)}), "draw_light_get() - light index out of range");
    EXPECT_EQ(BuiltinErrorOf(F_DrawLightGet, {}), "draw_light_get() - wrong number of arguments - should take light index");
    EXPECT_EQ(BuiltinErrorOf(F_DrawLightEnable, {Real(-1), Real(1)}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
    EXPECT_EQ(BuiltinErrorOf(F_DrawLightDefinePoint, {Real(8), Real(0), Real(0), Real(0), Real(1), Real(0)}),
              "Light index out of range - must be between 0 and 7 (inclusive)");
    // A point light would have set type 1, so the refused index 8 did not land in entry 0.
    EXPECT_EQ(g_Lights.type[0], 0);
}

TEST(DrawDepth, IsClampedIn3DModeAndZeroIn2DForOlderPackages)
{
    BuiltinConditions conditions = GetBuiltinConditions();
    const BuiltinConditions saved = conditions;
    // With version2 off, the depth of 50 set in 2D below becomes 0.
    conditions.version2 = false;
    SetBuiltinConditions(conditions);
    SetDepth(50);
    EXPECT_EQ(GetDrawDepth(), 0.0f);
    Set3DMode(true);
    SetDepth(20000);
    // 20000 is cut to the upper limit of 16000.
    EXPECT_EQ(GetDrawDepth(), 16000.0f);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ZTestEnable), 1u);
    Set3DMode(false);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ZTestEnable), 0u);
    // Conditions and depth are global, so both are put back for tests that run later.
    SetBuiltinConditions(saved);
    SetDrawDepth(0);
}

} // namespace
