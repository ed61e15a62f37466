// The one render-state block: dirty-tracking setters, the flush that hands
// changed states to the graphics device in index order, the GPU state stack
// and the fixed-index setters built on them.
#include "Graphics/Graphics_RenderState.h"

#include <cstring>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Services.h"
#include "Platform/Console.h"

namespace {
// Keeps the states callers want (current) beside those recorded as handed to the device (applied).
// The fixed-index setters turn a drawing option into one or more state words and pass them through
// SetRenderState or SetSamplerState, which keep a dirty bit per word. Nothing reaches the device
// until FlushRenderState walks those bits, copies current to applied and clears them. PushGpuState
// copies the current words, and PopGpuState puts them back through the same setters, so a restored
// state also waits for the flush.
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kFloatSixteen = 0x41800000u;

// Indexed by render state. The entries agree with what the setters write: 6 and 7 hold 5 and 6,
// the pair SetBlendModeType falls back to, and 24 holds 15, all four bits of SetColourWriteMask.
constexpr uint32_t kRenderDefaults[kRenderStateCount] = {
    0,           // 0: kept from the applied value
    0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1,
    0,           // 17 fog start 0.0
    kFloatOne,   // 18 fog end 1.0
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6};

// One stage's ten states, repeated for every stage. They must agree with the flags
// ResetRenderStateDefaults sets: filter states 1 for interpolate true, address states 1 for repeat
// false.
constexpr uint32_t kSamplerDefaults[kSamplerStatesPerStage] = {1, 1, 1, 1, 1, 0, kFloatSixteen, 0, 16, 2};

void UpdateSummary(RenderStateBlock& b)
{
    // Both sampler words fold into bit 0, so anyDirty tells only whether something waits, not
    // which state.
    b.anyDirty = b.renderDirty | ((b.samplerDirty[0] | b.samplerDirty[1]) ? 1u : 0u);
}

// Filter and repeat flags write the lower sampler state of a stage first.
void WriteFilter(int32_t stage, bool on)
{
    g_RenderStates.interpolate[stage] = on;
    SetSamplerState(g_RenderStates, stage, SS_MagFilter, on ? 1 : 0);
    SetSamplerState(g_RenderStates, stage, SS_MinFilter, on ? 1 : 0);
}

void WriteRepeat(int32_t stage, bool on)
{
    g_RenderStates.repeat[stage] = on;
    SetSamplerState(g_RenderStates, stage, SS_AddressU, on ? 0 : 1);
    SetSamplerState(g_RenderStates, stage, SS_AddressV, on ? 0 : 1);
}

RenderStateBlock MakeInitialBlock()
{
    RenderStateBlock b;
    ResetRenderStateDefaults(b);
    return b;
}
} // namespace

RenderStateBlock g_RenderStates = MakeInitialBlock();

// Copying the bytes keeps the bit pattern without breaking the aliasing rules; 1.0f gives
// 0x3F800000.
uint32_t FloatStateBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

float FloatStateValue(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Applied is overwritten here without a device call, so every dirty bit is set to make the next
// flush send the values. The saved stack and its depth stay as they were.
void ResetRenderStateDefaults(RenderStateBlock& b)
{
    b.current[0] = b.applied[0];
    for (int32_t i = 1; i < kRenderStateCount; ++i) b.applied[i] = b.current[i] = kRenderDefaults[i];
    for (int32_t k = 0; k < kSamplerStateCount; ++k) {
        b.applied[kRenderStateCount + k] = b.current[kRenderStateCount + k] = kSamplerDefaults[k % kSamplerStatesPerStage];
    }
    b.renderDirty = ~uint64_t{0};
    b.samplerDirty[0] = b.samplerDirty[1] = ~uint64_t{0};
    b.anyDirty = ~uint64_t{0};
    for (int32_t s = 0; s < kSamplerStages; ++s) {
        b.interpolate[s] = true;
        b.repeat[s] = false;
    }
    b.perspective = true;
    b.depthTestWanted = true;
    b.fog = FogSettings{};
}

// A value equal to the current one returns early and leaves the dirty bit as it is. Otherwise the
// bit follows the comparison with applied: with 0 applied, setting 1 marks the state, and setting
// 0 again before a flush unmarks it, so the device gets no call.
void SetRenderState(RenderStateBlock& b, int32_t i, uint32_t v)
{
    if (v == b.current[i]) return;
    const uint64_t bit = uint64_t{1} << i;
    if (v == b.applied[i]) {
        b.renderDirty &= ~bit;
    } else {
        b.renderDirty |= bit;
    }
    b.current[i] = v;
    UpdateSummary(b);
}

void SetSamplerState(RenderStateBlock& b, int32_t stage, int32_t state, uint32_t v)
{
    // Stage 7, state 2 gives k = 72: word 108 of the block and bit 8 of samplerDirty[1], as the 80
    // states do not fit one 64-bit word.
    const int32_t k = stage * kSamplerStatesPerStage + state;
    const int32_t word = kRenderStateCount + k;
    if (v == b.current[word]) return;
    const uint64_t bit = uint64_t{1} << (k % 64);
    if (v == b.applied[word]) {
        b.samplerDirty[k / 64] &= ~bit;
    } else {
        b.samplerDirty[k / 64] |= bit;
    }
    b.current[word] = v;
    UpdateSummary(b);
}

uint32_t GetRenderState(const RenderStateBlock& b, int32_t i)
{
    return i >= 0 && i < kRenderStateCount ? b.current[i] : 0;
}

uint32_t GetSamplerState(const RenderStateBlock& b, int32_t stage, int32_t state)
{
    if (stage < 0 || stage >= kSamplerStages || state < 0 || state >= kSamplerStatesPerStage) return 0;
    return b.current[kRenderStateCount + stage * kSamplerStatesPerStage + state];
}

uint32_t GetAppliedSamplerState(const RenderStateBlock& b, int32_t stage, int32_t state)
{
    if (stage < 0 || stage >= kSamplerStages || state < 0 || state >= kSamplerStatesPerStage) return 0;
    return b.applied[kRenderStateCount + stage * kSamplerStatesPerStage + state];
}

// Saves the current words, pending changes included, but not the dirty bits or the filter, repeat
// and fog settings kept beside them.
void PushGpuState(RenderStateBlock& b)
{
    memcpy(b.stack[b.depth], b.current, sizeof b.current);
    // The last entry is written but never counted: a push too many keeps
    // overwriting it, and it is never popped.
    if (b.depth > 30) {
        g_LogConsole.Output("GPU state stack has run out of space\n");
    } else {
        ++b.depth;
    }
}

void PopGpuState(RenderStateBlock& b)
{
    if (b.depth > 0) {
        --b.depth;
    } else {
        g_LogConsole.Output("Attempting to drop below bottom of GPU state stack\n");
    }
    const uint32_t* entry = b.stack[b.depth];
    // Going through the setters keeps the dirty bits in step; copying the entry straight over
    // current would leave changed words unmarked and unsent.
    for (int32_t i = 0; i < kRenderStateCount; ++i) SetRenderState(b, i, entry[i]);
    for (int32_t stage = 0; stage < kSamplerStages; ++stage) {
        for (int32_t state = 0; state < kSamplerStatesPerStage; ++state) {
            SetSamplerState(b, stage, state, entry[kRenderStateCount + stage * kSamplerStatesPerStage + state]);
        }
    }
}

void FlushRenderState(RenderStateBlock& b)
{
    // The device's start-up re-applies every state; until then they wait.
    if (!Graphics_DeviceReady()) return;
    GraphicsDevice* device = Graphics_CurrentDevice();
    if (b.renderDirty) {
        for (int32_t i = 0; i < kRenderStateCount; ++i) {
            // After a reset or a full reapply the bits above 35 are set too. The loop never looks
            // at them, and zeroing the whole word afterwards clears them.
            if (!(b.renderDirty & (uint64_t{1} << i))) continue;
            device->ApplyRenderState(i, static_cast<int32_t>(b.current[i]));
            b.applied[i] = b.current[i];
        }
        b.renderDirty = 0;
    }
    if (b.samplerDirty[0] | b.samplerDirty[1]) {
        for (int32_t k = 0; k < kSamplerStateCount; ++k) {
            if (!(b.samplerDirty[k / 64] & (uint64_t{1} << (k % 64)))) continue;
            const int32_t word = kRenderStateCount + k;
            device->ApplySamplerState(k / kSamplerStatesPerStage, k % kSamplerStatesPerStage,
                                      static_cast<int32_t>(b.current[word]));
            b.applied[word] = b.current[word];
        }
        b.samplerDirty[0] = b.samplerDirty[1] = 0;
    }
    b.anyDirty = 0;
}

// Setting the bits directly bypasses the setters' equality test, so unchanged values go out as
// well. Without a ready device the flush returns early and the bits stay set for a later one.
void ReapplyAllRenderStates(RenderStateBlock& b)
{
    b.renderDirty = b.samplerDirty[0] = b.samplerDirty[1] = b.anyDirty = ~uint64_t{0};
    FlushRenderState(b);
}

void SetBlendFactors(uint32_t src, uint32_t dest)
{
    SetRenderState(g_RenderStates, RS_SrcBlend, src);
    SetRenderState(g_RenderStates, RS_DestBlend, dest);
    SetRenderState(g_RenderStates, RS_SrcBlendAlpha, src);
    SetRenderState(g_RenderStates, RS_DestBlendAlpha, dest);
}

void SetBlendModeType(int32_t mode)
{
    switch (mode) {
    case 1: SetBlendFactors(5, 2); break;
    case 2: SetBlendFactors(5, 4); break;
    case 3: SetBlendFactors(1, 4); break;
    default: SetBlendFactors(5, 6); break;
    }
}

// Red and blue alone give 1 | 4 = 5; all four give the default 15.
void SetColourWriteMask(bool r, bool g, bool b, bool a)
{
    SetRenderState(g_RenderStates, RS_ColourWriteEnable, (r ? 1u : 0u) | (g ? 2u : 0u) | (b ? 4u : 0u) | (a ? 8u : 0u));
}

void SetCullingEnabled(bool on) { SetRenderState(g_RenderStates, RS_CullMode, on ? 2 : 0); }

// The request is kept apart from the state: asking for the test outside 3D mode leaves
// depthTestWanted true while state 1 is 0.
void SetZTestRequested(bool on, bool mode3D)
{
    g_RenderStates.depthTestWanted = on;
    SetRenderState(g_RenderStates, RS_ZTestEnable, on && mode3D ? 1 : 0);
}

void SetLightingEnable(uint32_t v) { SetRenderState(g_RenderStates, RS_Lighting, v); }
void SetShadeMode(bool smooth) { SetRenderState(g_RenderStates, RS_ShadeMode, smooth ? 2 : 1); }

// Writes the stored range whether or not fog is enabled, which covers a range that SetFog kept
// without writing it while turning fog off.
void ApplyFogRange()
{
    SetRenderState(g_RenderStates, RS_FogStart, FloatStateBits(g_RenderStates.fog.start));
    SetRenderState(g_RenderStates, RS_FogEnd, FloatStateBits(g_RenderStates.fog.end));
}

void SetFog(bool enable, uint32_t colour, int32_t start, int32_t end)
{
    // This device answers table fog (kind 1).
    constexpr int32_t kFogKind = 1;
    FogSettings& fog = g_RenderStates.fog;
    fog.enabled = enable;
    // The top byte is replaced, so 0x12345678 is stored as 0xFF345678.
    fog.colour = 0xFF000000u | (colour & 0xFFFFFFu);
    fog.start = static_cast<float>(start);
    fog.end = static_cast<float>(end);
    // The settings are stored above either way, but turning fog off writes only the enable state;
    // the colour, range and mode words keep their earlier values.
    if (!enable) {
        SetRenderState(g_RenderStates, RS_FogEnable, 0);
        return;
    }
    SetRenderState(g_RenderStates, RS_FogEnable, 1);
    if (kFogKind == 2) {
        SetRenderState(g_RenderStates, RS_FogVertexMode, 3);
        SetRenderState(g_RenderStates, RS_RangeFog, 1);
    } else {
        SetRenderState(g_RenderStates, RS_FogTableMode, 3);
    }
    SetRenderState(g_RenderStates, RS_FogColour, fog.colour);
    SetRenderState(g_RenderStates, RS_FogStart, FloatStateBits(fog.start));
    SetRenderState(g_RenderStates, RS_FogEnd, FloatStateBits(fog.end));
}

void SetZWriteEnable(uint32_t v) { SetRenderState(g_RenderStates, RS_ZWriteEnable, v); }

// Ignored until a device is ready, unlike the reference and function setters, which record at any
// time.
void SetAlphaTestEnable(bool on)
{
    if (Graphics_DeviceReady()) SetRenderState(g_RenderStates, RS_AlphaTestEnable, on ? 1 : 0);
}
bool GetAlphaTestEnable() { return GetRenderState(g_RenderStates, RS_AlphaTestEnable) != 0; }
void SetAlphaTestRef(uint32_t v) { SetRenderState(g_RenderStates, RS_AlphaTestRef, v); }
uint32_t GetAlphaTestRef() { return GetRenderState(g_RenderStates, RS_AlphaTestRef); }
void SetAlphaTestFunc(uint32_t v) { SetRenderState(g_RenderStates, RS_AlphaTestFunc, v); }
uint32_t GetAlphaTestFunc() { return GetRenderState(g_RenderStates, RS_AlphaTestFunc); }

void SetTextureFilterAll(bool on)
{
    for (int32_t s = 0; s < kSamplerStages; ++s) WriteFilter(s, on);
}

// The stage is checked here because SetSamplerState does no range check of its own; a stage
// outside 0 to 7 is ignored.
void SetTextureFilterStage(int32_t stage, bool on)
{
    if (stage >= 0 && stage < kSamplerStages) WriteFilter(stage, on);
}

void SetTextureRepeatAll(bool on)
{
    for (int32_t s = 0; s < kSamplerStages; ++s) WriteRepeat(s, on);
}

void SetTextureRepeatStage(int32_t stage, bool on)
{
    if (stage >= 0 && stage < kSamplerStages) WriteRepeat(stage, on);
}

// Stage 0 answers for all. The flags hold the last filter or repeat request: PopGpuState and
// direct SetSamplerState calls change the sampler words but not the flags, so the two can differ.
bool GetTextureFilter() { return g_RenderStates.interpolate[0]; }
bool GetTextureRepeat() { return g_RenderStates.repeat[0]; }
bool GetTextureFilterStage(int32_t stage)
{
    return stage >= 0 && stage < kSamplerStages ? g_RenderStates.interpolate[stage] : true;
}
bool GetTextureRepeatStage(int32_t stage)
{
    return stage >= 0 && stage < kSamplerStages ? g_RenderStates.repeat[stage] : false;
}
// Changes a flag only; no state word is touched, so this makes no flush pending.
void SetPerspectiveFlag(bool on) { g_RenderStates.perspective = on; }
