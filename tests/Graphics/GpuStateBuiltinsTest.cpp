// The "gpu_" built-ins called in-process: blend modes and their read-back,
// fog, stage ranges, the count and array messages, and the whole block
// through a ds_map and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "Graphics/GpuState_Builtins.h"
#include "Graphics/Graphics_RenderState.h"

using namespace valuetest;

namespace {

// Calls the gpu_ built-ins by name through their table and checks the effect on the shared
// render-state block, either with a matching getter or by reading g_RenderStates directly. Gpu()
// finds the function, Array() and Reals() convert between C++ vectors and script arrays, and
// Number() calls and reads a result in one step. The block is global and outlives a test, so each
// test starts from the default states with an empty state stack.
BuiltinFunction Gpu(const char* name)
{
    for (int32_t i = 0; i < kGpuStateBuiltinCount; ++i) {
        if (strcmp(kGpuStateBuiltins[i].name, name) == 0) return kGpuStateBuiltins[i].function;
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and cannot stand in a
    // function that has a result.
    ADD_FAILURE() << name;
    return nullptr;
}

RValue Array(std::vector<double> values)
{
    RValue v;
    SetResultArrayOfReals(&v, 0);
    // The loop writes m_elements by index, so the array must have room for all the values first.
    v.pArray->Resize(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) SetReal(&v.pArray->m_elements[i], values[i]);
    return v;
}

std::vector<double> Reals(const RValue& v)
{
    std::vector<double> out;
    // A lone real becomes a list of one. Other kinds give -999, which no test expects, so a wrong
    // result type fails the comparison.
    if (v.Kind() != VALUE_ARRAY) return {v.Kind() == VALUE_REAL ? v.val : -999.0};
    for (int32_t i = 0; i < v.pArray->m_length; ++i) out.push_back(v.pArray->m_elements[i].val);
    return out;
}

// Reads val without looking at the kind, so it suits only built-ins that answer a real.
double Number(const char* name, std::initializer_list<RValue> args = {})
{
    const RValue r = CallBuiltin(Gpu(name), args);
    return r.val;
}

// On the value layer, whose end collects the arrays and maps the built-ins made.
class GpuStateBuiltins : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // Drops states that an earlier test pushed and left behind.
        g_RenderStates.depth = 0;
        ResetRenderStateDefaults(g_RenderStates);
    }
};

TEST_F(GpuStateBuiltins, BlendModesReadBackOnlyWhenColourAndAlphaAgree)
{
    CallBuiltin(Gpu("gpu_set_blendmode"), {Real(1)});
    EXPECT_EQ(Number("gpu_get_blendmode"), 1);
    CallBuiltin(Gpu("gpu_set_blendmode_ext_sepalpha"), {Real(5), Real(6), Real(1), Real(1)});
    // The colour factors (5, 6) and the alpha factors (1, 1) differ, so no single mode describes
    // them and the answer is -1. The colour pair can still be read by itself.
    EXPECT_EQ(Number("gpu_get_blendmode"), -1);
    EXPECT_EQ(Reals(CallBuiltin(Gpu("gpu_get_blendmode_ext"), {})), (std::vector<double>{5, 6}));
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_SepAlphaEnable), 1u);
    CallBuiltin(Gpu("gpu_set_blendmode_ext"), {Array({2, 4, 9})});  // at least two
    // The 9 is ignored, and the one pair 2, 4 is applied to alpha as well as colour.
    EXPECT_EQ(Reals(CallBuiltin(Gpu("gpu_get_blendmode_ext_sepalpha"), {})), (std::vector<double>{2, 4, 2, 4}));
    CallBuiltin(Gpu("gpu_set_colourwriteenable"), {Real(1), Real(0), Real(1), Real(0)});
    EXPECT_EQ(Reals(CallBuiltin(Gpu("gpu_get_colorwriteenable"), {})), (std::vector<double>{1, 0, 1, 0}));
}

TEST_F(GpuStateBuiltins, FogOffChangesOnlyTheSwitch)
{
    CallBuiltin(Gpu("gpu_set_fog"), {Array({1, 0x00FF00, 10, 50})});
    CallBuiltin(Gpu("gpu_set_fog"), {Real(0), Real(255), Real(0), Real(100)});
    // With the switch at 0 the other three arguments are dropped: colour, 10 and 50 are still
    // those of the first call. The colour reads back with alpha 0xFF.
    EXPECT_EQ(Reals(CallBuiltin(Gpu("gpu_get_fog"), {})), (std::vector<double>{0, 0xFF00FF00u, 10, 50}));
}

TEST_F(GpuStateBuiltins, StagesOutsideTheEightAreIgnoredAndAnswerTheDefault)
{
    testing::internal::CaptureStdout();
    CallBuiltin(Gpu("gpu_set_tex_max_aniso"), {Real(0)});
    CallBuiltin(Gpu("gpu_set_tex_max_aniso_ext"), {Real(9), Real(4)});
    CallBuiltin(Gpu("gpu_set_texrepeat_ext"), {Real(-1), Real(1)});
    // Only the 0 prints a message. Stages 9 and -1 are passed over in silence.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    EXPECT_EQ(g_RenderStates.samplerDirty[0] | g_RenderStates.samplerDirty[1], ~uint64_t{0});  // as the reset left them
    EXPECT_EQ(Number("gpu_get_tex_max_aniso"), 16);
    // Stage 8 is the first past the end. The answer depends on the state asked for: -1 for the
    // bias, 0 for the filter.
    EXPECT_EQ(Number("gpu_get_tex_mip_bias_ext", {Real(8)}), -1);
    EXPECT_EQ(Number("gpu_get_texfilter_ext", {Real(8)}), 0);
    CallBuiltin(Gpu("gpu_set_tex_mip_bias_ext"), {Real(2), Real(-0.5)});
    EXPECT_EQ(Number("gpu_get_tex_mip_bias_ext", {Real(2)}), -0.5);
    CallBuiltin(Gpu("gpu_set_texrepeat"), {Real(1)});
    // The setter without _ext reaches the last stage too.
    EXPECT_EQ(Number("gpu_get_tex_repeat_ext", {Real(7)}), 1);
}

TEST_F(GpuStateBuiltins, WrongCountsAndArraysRaiseTheirMessages)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        bool asArray;
        std::string message;
    };
    // The first literal is split after its hex escape because an escape takes in every hex digit
    // that follows, and the "a" of "alse" would be read as one.
    const std::vector<Case> cases = {
        {"gpu_set_blendenable", {}, false,
         std::string("gpu_set_blendenable() - wrong number of parameters (takes a single true\x0C") + "alse parameter)"},
        {"gpu_set_fog", {1, 2}, false, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {1, 2, 3}, true, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext", {5}, true, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_colorwriteenable", {1, 1}, false, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_get_zfunc", {1}, false, "gpu_get_zfunc() - shouldn't take any arguments"},
        {"gpu_get_texrepeat_ext", {}, false, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
        {"gpu_set_state", {}, false, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {123456}, false, "gpu_set_state() - ds_map index is invalid"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        if (c.asArray) {
            args.push_back(Array(c.args));
        } else {
            for (double d : c.args) args.push_back(Real(d));
        }
        std::string error;
        try {
            RValue r;
            // Called directly so that the exception can be caught here and its text kept. If
            // nothing is thrown, error stays empty and the search below fails the case.
            Gpu(c.name)(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        // Reached with or without an exception, so array arguments are released either way.
        for (RValue& a : args) FreeValue(&a);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // The refused gpu_set_fog calls had 1 as their first value, so fog still being off shows that
    // they were turned down before changing the switch.
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_FogEnable), 0u);
}

TEST_F(GpuStateBuiltins, TheWholeBlockGoesToAMapAndBack)
{
    CallBuiltin(Gpu("gpu_set_cullmode"), {Real(2)});
    CallBuiltin(Gpu("gpu_set_tex_max_mip_ext"), {Real(5), Real(3.5)});
    const RValue saved = CallBuiltin(Gpu("gpu_get_state"), {});
    const int32_t map = static_cast<int32_t>(saved.val);
    // Without this reset the old values would still be in place and the restore would prove
    // nothing.
    ResetRenderStateDefaults(g_RenderStates);
    CallBuiltin(Gpu("gpu_set_state"), {Real(map)});
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_CullMode), 2u);
    EXPECT_EQ(FloatStateValue(GetSamplerState(g_RenderStates, 5, SS_MaxMip)), 3.5f);
    DsMapDestroy(map);

    // A sampler key needs only begin with the name; the rest is the stage.
    const int32_t keys = DsMapCreate();
    // The digit picks stage 3. The key below without a digit means stage 0, and the one with 9
    // names no stage and has no effect.
    DsMapAddDouble(keys, "addressu3", 0);
    DsMapAddDouble(keys, "addressu", 0);
    DsMapAddDouble(keys, "addressu9", 0);
    DsMapAddDouble(keys, "zfuncx", 1);
    DsMapAddDouble(keys, "fogend", 250.5);
    CallBuiltin(Gpu("gpu_set_state"), {Real(keys)});
    DsMapDestroy(keys);
    for (int32_t stage = 0; stage < 8; ++stage) {
        // The stages not named keep the default 1, so a key missing from the map leaves its state
        // alone.
        EXPECT_EQ(GetSamplerState(g_RenderStates, stage, SS_AddressU), stage == 0 || stage == 3 ? 0u : 1u) << stage;
    }
    // Render-state keys must match in full: "zfuncx" is not taken for "zfunc", and the default 4
    // stays.
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ZFunc), 4u);
    EXPECT_EQ(FloatStateValue(GetRenderState(g_RenderStates, RS_FogEnd)), 250.5f);
}

TEST_F(GpuStateBuiltins, PushAndPopDriveTheStack)
{
    CallBuiltin(Gpu("gpu_set_alphatestref"), {Real(40)});
    CallBuiltin(Gpu("gpu_push_state"), {});
    CallBuiltin(Gpu("gpu_set_alphatestref"), {Real(90)});
    CallBuiltin(Gpu("gpu_pop_state"), {});
    // The pop brings back the 40 that was live at the push and discards the 90 set after it.
    EXPECT_EQ(Number("gpu_get_alphatestref"), 40);
}

} // namespace
