// The render-state block: what reaches the device at a flush and in which
// order, changes undone before a flush, the GPU state stack's limits and
// messages, and the fixed setters built on the block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Graphics/Graphics_RenderState.h"
#include "Graphics/RecordedDrawing.h"

namespace {

// Drives the global render-state block through its setters, flushes it and checks what the
// recording device received or what the block's getters answer. The block tracks which states
// differ from those last applied, and a flush sends just those. The fixture's set-up brings the
// block to its defaults, flushes them and forgets the calls, so a test starts with nothing dirty.
// That order matters because the block is shared by the tests and outlives each device.
class RenderStates : public RecordedDrawing {
protected:
    void SetUp() override
    {
        RecordedDrawing::SetUp();
        // An earlier test may have left entries on the shared stack, which would shift the depths
        // checked below.
        g_RenderStates.depth = 0;
        ResetRenderStateDefaults(g_RenderStates);
        FlushRenderState(g_RenderStates);
        device.calls.clear();
    }
};

TEST_F(RenderStates, AfterAResetTheFlushAppliesEveryRenderStateThenEverySamplerStateInOrder)
{
    ResetRenderStateDefaults(g_RenderStates);
    EXPECT_TRUE(RenderStatesDirty(g_RenderStates));
    FlushRenderState(g_RenderStates);
    // 36 render states and 8 stages of 10 sampler states: 36 + 80 = 116 calls.
    ASSERT_EQ(device.calls.size(), 116u);
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(device.calls[i].kind, RecordedCall::Kind::ApplyRenderState);
        EXPECT_EQ(device.calls[i].args[0], i);
    }
    for (int k = 0; k < 80; ++k) {
        // Sampler calls follow the render states, stage by stage: k = 72 is call 108, stage 7,
        // state 2.
        const RecordedCall& c = device.calls[36 + k];
        EXPECT_EQ(c.kind, RecordedCall::Kind::ApplySamplerState);
        EXPECT_EQ(c.args[0], k / 10);
        EXPECT_EQ(c.args[1], k % 10);
    }
    // A few defaults as the device receives them: blending on, source alpha
    // over inverse source alpha, all colour channels, linear clamped sampling.
    EXPECT_EQ(device.renderStates.at(12), 1);
    EXPECT_EQ(device.renderStates.at(6), 5);
    EXPECT_EQ(device.renderStates.at(7), 6);
    EXPECT_EQ(device.renderStates.at(24), 15);
    EXPECT_EQ(device.renderStates.at(18), 0x3F800000);  // fog end 1.0
    EXPECT_EQ((device.samplerStates.at({7, 2})), 1);
    EXPECT_EQ((device.samplerStates.at({7, 6})), 0x41800000);  // max mip 16.0
    EXPECT_FALSE(RenderStatesDirty(g_RenderStates));
}

TEST_F(RenderStates, AChangeUndoneBeforeTheFlushCostsNothing)
{
    SetRenderState(g_RenderStates, RS_ZWriteEnable, 0);
    EXPECT_TRUE(RenderStatesDirty(g_RenderStates));
    // The set-up flush applied 1, so writing 1 again matches the device and clears the dirty bit.
    SetRenderState(g_RenderStates, RS_ZWriteEnable, 1);
    EXPECT_EQ(g_RenderStates.renderDirty, 0u);
    EXPECT_FALSE(RenderStatesDirty(g_RenderStates));

    // Stage 6, state 4 is bit 64: the second sampler word.
    SetSamplerState(g_RenderStates, 6, SS_MipFilter, 2);
    SetSamplerState(g_RenderStates, 0, SS_MagFilter, 0);
    EXPECT_EQ(g_RenderStates.samplerDirty[1], 1u);
    SetSamplerState(g_RenderStates, 0, SS_MagFilter, 1);
    // The first word is clean again while the second still holds its bit, so the block as a whole
    // stays dirty.
    EXPECT_EQ(g_RenderStates.samplerDirty[0], 0u);
    EXPECT_TRUE(RenderStatesDirty(g_RenderStates));
    FlushRenderState(g_RenderStates);
    EXPECT_EQ(device.Describe(), (std::vector<std::string>{"ApplySamplerState(6, 4, 2)"}));
}

TEST_F(RenderStates, ThirtyOnePushesFitAndTheThirtySecondReports)
{
    testing::internal::CaptureStdout();
    // The reference value runs from 1 to 32, one for each push, so the value restored at the end
    // tells which entry it came from.
    for (int i = 0; i < 32; ++i) {
        SetRenderState(g_RenderStates, RS_AlphaTestRef, static_cast<uint32_t>(i + 1));
        PushGpuState(g_RenderStates);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPU state stack has run out of space\n");
    // The refused push leaves the depth at 31, so 31 pops empty the stack without a message.
    EXPECT_EQ(g_RenderStates.depth, 31);
    for (int i = 0; i < 31; ++i) PopGpuState(g_RenderStates);
    EXPECT_EQ(GetAlphaTestRef(), 1u);  // the state of the first push
    EXPECT_EQ(g_RenderStates.depth, 0);
}

TEST_F(RenderStates, APopOnAnEmptyStackReportsAndRestoresEntryZero)
{
    // The push stores blend type 1 in entry zero, and the pop leaves that entry's contents in
    // place. Type 0 is set afterwards so that a restore from entry zero can be seen.
    SetBlendModeType(1);
    PushGpuState(g_RenderStates);
    PopGpuState(g_RenderStates);
    SetBlendModeType(0);
    testing::internal::CaptureStdout();
    PopGpuState(g_RenderStates);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_DestBlend), 2u);
    EXPECT_EQ(g_RenderStates.depth, 0);
}

TEST_F(RenderStates, QueriesOutsideTheBlockAnswerZeroOrTheStageDefault)
{
    // Each index is the first one past its range: render states run from 0 to 35, stages from 0 to
    // 7 and sampler states from 0 to 9.
    EXPECT_EQ(GetRenderState(g_RenderStates, 36), 0u);
    EXPECT_EQ(GetSamplerState(g_RenderStates, 8, 0), 0u);
    EXPECT_EQ(GetAppliedSamplerState(g_RenderStates, 0, 10), 0u);
    EXPECT_TRUE(GetTextureFilterStage(8));
    EXPECT_FALSE(GetTextureRepeatStage(-1));
}

TEST_F(RenderStates, FixedSettersWriteTheirStates)
{
    SetColourWriteMask(true, false, true, false);
    // Red is bit 1, green 2, blue 4 and alpha 8, so red and blue give 1 + 4 = 5.
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ColourWriteEnable), 5u);
    SetBlendModeType(3);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_SrcBlend), 1u);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_DestBlendAlpha), 4u);
    SetTextureRepeatStage(3, true);
    EXPECT_EQ(GetSamplerState(g_RenderStates, 3, SS_AddressV), 0u);
    // The neighbouring stage keeps its clamp value of 1, which shows that the setter touched stage
    // 3 alone.
    EXPECT_EQ(GetSamplerState(g_RenderStates, 2, SS_AddressV), 1u);
    EXPECT_TRUE(GetTextureRepeatStage(3));
    SetZTestRequested(true, false);
    // A true first argument is not enough; with the second one false the test stays off.
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ZTestEnable), 0u);
    SetZTestRequested(true, true);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_ZTestEnable), 1u);

    // Fog off keeps colour and range; fog on sets them with an opaque colour.
    SetFog(true, 0x0000FF, 10, 100);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_FogColour), 0xFF0000FFu);
    // The block stores floats as their bit patterns, so the value is turned back before it is
    // compared.
    EXPECT_EQ(FloatStateValue(GetRenderState(g_RenderStates, RS_FogEnd)), 100.0f);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_FogTableMode), 3u);
    SetFog(false, 0x00FF00, 0, 5);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_FogEnable), 0u);
    EXPECT_EQ(GetRenderState(g_RenderStates, RS_FogColour), 0xFF0000FFu);
}

} // namespace
