// The OpenGL device's shared module state, for its units: the device proper
// (GraphicsM: states, matrices, lights, clears, frames, batch draws), device
// textures (TexturesM), GLSL programs (ShaderManagerM) and the render-target
// stack with pixel transfers (RenderTargetM). Main thread only.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "Graphics/Graphics_Device.h"

namespace ogl {

// What the driver can do; the presets hold on desktop OpenGL.
struct DeviceCaps {
    int32_t maxTextureSize = 2048;
    int32_t maxViewportWidth = 16384, maxViewportHeight = 16384;
    char* glslVersion = nullptr;
    int32_t versionClass = 1, versionMinor = 0;
    bool vertexBuffers = true;
    bool npotTextures = true;
    bool depth24 = true;
    bool packedDepthStencil = true;
    bool stencil8 = false;
    bool lodParameters = true;
    bool anisotropy = false;
    int32_t maxAnisotropy = 1;
};

// Device shadows of the render states that the programs read.
struct RenderShadows {
    bool alphaTest = false;
    int32_t alphaRef = 128;
    bool fog = false;
    float fogColour[4] = {0, 0, 0, 1};
    float fogStart = 0, fogEnd = 0.1f;
    bool lighting = false;
    int32_t cullMode = 0;
    GLenum blend[4] = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    int32_t stencilFunc = 8, stencilRef = 0;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    int32_t stencilOps[3] = {1, 1, 1};
    // Masks as applied, so that a clear can restore them.
    uint32_t colourWriteMask = 0xF;
    bool depthWrite = true;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
};

// Per texture stage: the sampler shadows, and the applied mip switch
// (sampler state 9) that binding reads.
struct SamplerShadow {
    int32_t magFilter = 1, minFilter = 1, mipFilter = 1, addressU = 1, addressV = 1;
    float minLevel = 0, maxLevel = 16.0f, bias = 0;
    int32_t maxAnisotropy = 1;
    int32_t mipSwitch = 0;
};

struct Lights {
    float colour[8][4] = {};
    float vector[8][4] = {};  // w 1 point, 0 directional
    float range[8] = {};
    int32_t kind[8] = {};     // 0 directional, 1 point
    uint32_t enabled = 0;
    int32_t countIndex = 0;   // the larger of the enabled directional and point counts
    float ambient[4] = {0, 0, 0, 1};
};

constexpr int32_t kStages = 8;

extern bool g_DeviceReady;
extern DeviceCaps g_Caps;
extern RenderShadows g_Render;
extern SamplerShadow g_Samplers[kStages];
extern int64_t g_SamplerVersion;
extern Lights g_Lights;
// view, projection, world, world-view, world-view-projection; row-major.
extern float g_Matrices[5][16];
extern int64_t g_MatrixVersion;
extern bool g_InterpolatePixels;
extern int32_t g_ViewportRect[4];

inline void FlushBatch() { Device_BatchHooks().flush(); }
void ReapplyViewport();

// A surface's frame buffer whose colour, or depth and stencil, are one
// clear's throughout (0: none). Any draw, any write into a texture and any
// frame buffer made or deleted forgets it, wherever it lands: the record may
// only ever be too cautious.
struct SolidTarget {
    GLuint frameBuffer = 0;
    bool colourKnown = false;
    uint32_t colour = 0;  // as the clear was given it, 0xAABBGGRR
    bool depthStencilKnown = false;
    int32_t stencil = 0;  // depth is cleared to 1 always
};
extern SolidTarget g_SolidTarget;
inline void ForgetSolidTarget() { g_SolidTarget = SolidTarget{}; }

// --- TexturesM ---
extern DeviceTexture* g_DefaultTexture;
extern int64_t g_TextureSwaps;
void Tex_ActiveUnit(int32_t stage);
int32_t Tex_ActiveStage();
void Tex_MarkActiveStageDirty();
// Whether a GL bind disturbed the stage since its texture was set.
bool Tex_StageDirty(int32_t stage);
DeviceTexture* Tex_StageTexture(int32_t stage);
void Tex_SetTexture(int32_t stage, DeviceTexture* texture, bool forced);
void Tex_BindDefault();
void Tex_ApplySamplerParams();
// mipMode: 0 off, 1 on, 2 marked only, -1 none asked.
void Tex_Upload(DeviceTexture* t, bool bindDefaultFirst, int32_t mipMode);
void Tex_Release(DeviceTexture* t);
void Tex_Free(DeviceTexture* t);
DeviceTexture* Tex_CreateRecord(const uint8_t* blob, size_t size, int32_t format, bool scalable);
DeviceTexture* Tex_CreateDevice(int32_t w, int32_t h, int32_t value, uint32_t flags, int32_t format);
DeviceTexture* Tex_CreateFromRGBA(const uint8_t* rgba, int32_t w, int32_t h);
bool Tex_Fill(DeviceTexture* t, int32_t w, int32_t h, const uint8_t* rgba);
bool Tex_UploadRegion(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h);
void Tex_Prefetch(DeviceTexture* t);
void Tex_InitModule();
// Shutdown: frees the default texture and releases every record's GL
// objects; the records stay with their owners.
void Tex_ReleaseAll();
// Decodes a package blob to 32-bit RGBA at full size (read-back); false for
// 16-bit, PVR or unknown blobs. The caller frees *pixels with MemoryManager.
bool Tex_DecodeBlob(const DeviceTexture* t, uint8_t** pixels, int32_t* w, int32_t* h);
// A PNG, "RAW " or PVR blob (whether or not it decodes).
bool Tex_BlobIsKnown(const DeviceTexture* t);

// --- ShaderManagerM ---
void Shader_BuildBuiltinPrograms();
void Shader_ForgetBuiltinPrograms();
void Shader_DeleteAllGLPrograms();
void Shader_FreeAllPrograms();
void Shader_RestoreShaderManager();
// The program for a draw of the format, bound, fed and with its attribute
// arrays enabled; false when there is none. Fills the attribute locations
// (position, colour, normal, texture coordinate; -1 absent).
struct DrawProgram {
    GLint position = -1, colour = -1, normal = -1, texcoord = -1;
    int32_t samplerCount = 0;
    const struct ShaderProgram* program = nullptr;
};
bool Shader_GetProgramForFormat(int32_t format, DrawProgram* out);
// The current user program's matrices after a matrix change.
void Shader_UploadMatricesToUserProgram();
// Forgets the program last given to glUseProgram.
void Shader_ForgetBound();
// Makes a program (or -1, the built-ins) current at once, leaving any
// pending request as it was; for the device's own draws.
void Shader_SelectActive(int32_t id);

// --- RenderTargetM ---
extern int32_t g_TargetWidth, g_TargetHeight;
extern int32_t g_YFlip;  // 1 on the window, -1 on a texture
extern GLuint g_CurrentFrameBuffer;
// What GL has bound now, kept by RT_BindFrameBuffer (the only binder): a
// device copy or the held window clear binds past the stack for a moment.
extern GLuint g_BoundFrameBuffer;
void RT_Init(int32_t windowWidth, int32_t windowHeight);
// Binds a frame buffer; tag names the caller for the log of a bad name.
void RT_BindFrameBuffer(GLuint fb, const char* tag);
bool RT_IsAttachedToCurrent(const DeviceTexture* t);
// Whether the bound surface draws into more than its own texture.
bool RT_CurrentHasExtras();
bool RT_Push();
bool RT_Set(int32_t slot, DeviceTexture* t);
bool RT_Pop();
bool RT_ReadSurface(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out);
bool RT_ReadTexture(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out);
void RT_WritePixels(const uint8_t* rgba, DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h);
// False when the frame buffer is not complete (its memory could not be had).
bool RT_CreateFrameBuffer(DeviceTexture* t);
// The error a device allocation left; glGetError unless a test put in its
// own, which stands for a driver out of memory.
using GLErrorProbe = GLenum (*)();
void RT_SetErrorProbe(GLErrorProbe probe);
GLenum RT_AllocationError();

// A read-back's sides: 1..kMaxDeviceSide.
inline bool ReadableSize(int32_t w, int32_t h) { return w > 0 && h > 0 && w <= kMaxDeviceSide && h <= kMaxDeviceSide; }

} // namespace ogl
