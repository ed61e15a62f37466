// The render-state block: every fixed-function GPU state scripts and the
// runner can change, recorded with dirty bits and handed to the device only
// at a batch flush, in index order; and the GPU state stack that saves it.
#pragma once
#include <cstdint>

constexpr int32_t kRenderStateCount = 36;
constexpr int32_t kSamplerStages = 8;
constexpr int32_t kSamplerStatesPerStage = 10;
constexpr int32_t kSamplerStateCount = kSamplerStages * kSamplerStatesPerStage;
constexpr int32_t kStateWords = kRenderStateCount + kSamplerStateCount;  // 116
constexpr int32_t kGpuStackEntries = 32;

// Render-state indices with a name; the rest are kept but have no meaning
// of their own.
enum RenderState : int32_t {
    RS_ZTestEnable = 1,
    RS_ShadeMode = 3,
    RS_ZWriteEnable = 4,
    RS_AlphaTestEnable = 5,
    RS_SrcBlend = 6,
    RS_DestBlend = 7,
    RS_CullMode = 8,
    RS_ZFunc = 9,
    RS_AlphaTestRef = 10,
    RS_AlphaTestFunc = 11,
    RS_BlendEnable = 12,
    RS_FogEnable = 13,
    RS_FogColour = 15,
    RS_FogTableMode = 16,
    RS_FogStart = 17,
    RS_FogEnd = 18,
    RS_RangeFog = 20,
    RS_Lighting = 21,
    RS_FogVertexMode = 23,
    RS_ColourWriteEnable = 24,
    RS_SepAlphaEnable = 33,
    RS_SrcBlendAlpha = 34,
    RS_DestBlendAlpha = 35,
};

enum SamplerState : int32_t {
    SS_MagFilter = 0,
    SS_MinFilter = 1,
    SS_AddressU = 2,
    SS_AddressV = 3,
    SS_MipFilter = 4,
    SS_MinMip = 5,
    SS_MaxMip = 6,
    SS_MipBias = 7,
    SS_MaxAniso = 8,
    SS_MipEnable = 9,
};

struct FogSettings {
    bool enabled = false;
    uint32_t colour = 0;
    float start = 0.0f, end = 1.0f;
};

struct RenderStateBlock {
    uint64_t renderDirty = 0;     // bit i: render state i differs from its applied value
    uint64_t samplerDirty[2]{};   // bit stage * 10 + state, over two words
    uint32_t applied[kStateWords]{};
    uint32_t current[kStateWords]{};
    uint64_t anyDirty = 0;        // non-zero: a flush is pending
    uint32_t stack[kGpuStackEntries][kStateWords]{};
    int32_t depth = 0;
    // Kept beside the block and reset with it.
    bool interpolate[kSamplerStages]{};
    bool repeat[kSamplerStages]{};
    FogSettings fog;
    bool depthTestWanted = true;
    bool perspective = true;
};

extern RenderStateBlock g_RenderStates;

void ResetRenderStateDefaults(RenderStateBlock& block);
// Callers keep to index 0..35, stage 0..7 and state 0..9.
void SetRenderState(RenderStateBlock& block, int32_t index, uint32_t value);
void SetSamplerState(RenderStateBlock& block, int32_t stage, int32_t state, uint32_t value);
// 0 outside the ranges.
uint32_t GetRenderState(const RenderStateBlock& block, int32_t index);
uint32_t GetSamplerState(const RenderStateBlock& block, int32_t stage, int32_t state);
uint32_t GetAppliedSamplerState(const RenderStateBlock& block, int32_t stage, int32_t state);
void PushGpuState(RenderStateBlock& block);
void PopGpuState(RenderStateBlock& block);
// Hands every dirty state to the current graphics device, render states
// first, each group in index order.
void FlushRenderState(RenderStateBlock& block);
void ReapplyAllRenderStates(RenderStateBlock& block);
inline bool RenderStatesDirty(const RenderStateBlock& block) { return block.anyDirty != 0; }

// Float states hold the bits of an IEEE single.
uint32_t FloatStateBits(float f);
float FloatStateValue(uint32_t bits);

// Fixed-index setters and queries on g_RenderStates.
void SetBlendFactors(uint32_t src, uint32_t dest);
void SetBlendModeType(int32_t mode);
void SetColourWriteMask(bool r, bool g, bool b, bool a);
void SetCullingEnabled(bool on);
// 3D mode is the legacy 3D switch; state 1 is on only when both hold.
void SetZTestRequested(bool on, bool mode3D);
void SetLightingEnable(uint32_t v);
void SetShadeMode(bool smooth);
void ApplyFogRange();
void SetFog(bool enable, uint32_t colour, int32_t start, int32_t end);
void SetZWriteEnable(uint32_t v);
void SetAlphaTestEnable(bool on);
bool GetAlphaTestEnable();
void SetAlphaTestRef(uint32_t v);
uint32_t GetAlphaTestRef();
void SetAlphaTestFunc(uint32_t v);
uint32_t GetAlphaTestFunc();
void SetTextureFilterAll(bool on);
void SetTextureFilterStage(int32_t stage, bool on);
void SetTextureRepeatAll(bool on);
void SetTextureRepeatStage(int32_t stage, bool on);
bool GetTextureFilter();
bool GetTextureRepeat();
bool GetTextureFilterStage(int32_t stage);
bool GetTextureRepeatStage(int32_t stage);
void SetPerspectiveFlag(bool on);
