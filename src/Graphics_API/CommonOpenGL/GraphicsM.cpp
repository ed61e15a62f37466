// The OpenGL graphics device over the window's compatibility context,
// through epoxy: capability probe, render and sampler states onto GL, the
// five matrices, viewport and scissor, clears, frames, the eight lights, and
// whole vertex batches drawn through the GLSL programs from one streamed
// buffer object.
#include <cmath>
#include <cstring>
#include <utility>

#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexFormat.h"
#include "Graphics_API/CommonOpenGL/GraphicsM.h"
#include "Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Platform/Console.h"
#include "Run/Run_Launch.h"
#include "Support/Matrix.h"

namespace ogl {

// Raised by Init once a context is known to exist and lowered by DeviceShutdown. The device's
// methods test it before they touch GL, since a GL call without a context is not allowed.
bool g_DeviceReady = false;
DeviceCaps g_Caps;
// The render states as last applied. Clears change the GL masks directly and read these values to
// put them back, so a state changed in GL alone would be lost at the next clear.
RenderShadows g_Render;
SamplerShadow g_Samplers[kStages];
int64_t g_SamplerVersion = 0;
Lights g_Lights;
// View, projection and world at 0, 1 and 2, then two products: world by view at 3, and that by
// projection at 4. SetMatrix writes the first three and recomputes the products, so they must not
// be written on their own.
float g_Matrices[5][16];
// Goes up whenever the matrices change. It is not set back on a reset, so a number remembered from
// before never matches by accident.
int64_t g_MatrixVersion = 0;
bool g_InterpolatePixels = false;
// x, y, width and height as the caller gave them, with y not yet flipped for GL.
int32_t g_ViewportRect[4] = {};
// What is known of a surface that holds one value throughout: its clear colour, its depth and
// stencil, or both. A draw into a surface ends that knowledge, and ClearDevice and
// CopyOneColourTarget use it to skip work.
SolidTarget g_SolidTarget;

// Puts the kept rectangle onto GL. The window counts rows from the bottom, so y is turned round
// there: in a window 600 high, a rectangle at 100 with height 200 starts at 600 - 100 - 200 = 300.
// The scissor gets the same rectangle because glClear obeys the scissor and not the viewport.
void ReapplyViewport()
{
    int32_t y = g_ViewportRect[1];
    if (g_YFlip == 1) y = Graphics_WindowHeight() - y - g_ViewportRect[3];
    glEnable(GL_SCISSOR_TEST);
    glViewport(g_ViewportRect[0], y, g_ViewportRect[2], g_ViewportRect[3]);
    glScissor(g_ViewportRect[0], y, g_ViewportRect[2], g_ViewportRect[3]);
}

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The streamed vertex buffer starts at 4 MiB and doubles for larger batches.
constexpr size_t kStreamStart = size_t{4} << 20;

// Values without a case of their own, 1 among them, give GL_ZERO.
GLenum BlendFactor(int32_t v)
{
    switch (v) {
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ZERO;
    }
}

// Colour factors name their alpha counterpart.
GLenum AlphaBlendFactor(int32_t v)
{
    switch (v) {
    case 2: return GL_ONE;
    case 3:
    case 5: return GL_SRC_ALPHA;
    case 4:
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7:
    case 9: return GL_DST_ALPHA;
    case 8:
    case 10: return GL_ONE_MINUS_DST_ALPHA;
    case 11: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ZERO;
    }
}

GLenum Comparison(int32_t v)
{
    switch (v) {
    case 1: return GL_NEVER;
    case 2: return GL_LESS;
    case 3: return GL_EQUAL;
    case 4: return GL_LEQUAL;
    case 5: return GL_GREATER;
    case 6: return GL_NOTEQUAL;
    case 7: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// GL_INCR and GL_DECR stop at the ends of the range, so both increments and both decrements here
// clamp. An unknown value keeps the stencil as it is.
GLenum StencilOp(int32_t v)
{
    switch (v) {
    case 2: return GL_ZERO;
    case 3: return GL_REPLACE;
    case 4:
    case 7: return GL_INCR;
    case 5:
    case 8: return GL_DECR;
    case 6: return GL_INVERT;
    default: return GL_KEEP;
    }
}

GLenum GLMode(Primitive p)
{
    switch (p) {
    case Primitive::PointList: return GL_POINTS;
    case Primitive::LineList: return GL_LINES;
    case Primitive::LineStrip: return GL_LINE_STRIP;
    case Primitive::TriangleStrip: return GL_TRIANGLE_STRIP;
    case Primitive::TriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// Some states carry a float's bits in their integer value: 0x3F800000 arrives as 1.0. Copying the
// bytes keeps this defined, which a pointer cast would not.
float FloatBits(int32_t v)
{
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
}

// Red is in the lowest byte, so 0x0000FF becomes (1, 0, 0, 1). The top byte is ignored and alpha
// is set to 1.
void Colour3(uint32_t c, float out[4])
{
    out[0] = static_cast<float>(c & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Fills g_Caps from the current context. Each string from GL may be null, which is replaced before
// printing and tested before searching. A capability is switched on when found and otherwise keeps
// the value it had.
void ProbeGLCapabilities()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    g_LogConsole.Output("OpenGL: version string %s\n", version ? version : "");
    // The version text is owned here, and a second Init comes through again, so the old copy is
    // freed before a new one is made.
    delete[] g_Caps.glslVersion;
    g_Caps.glslVersion = nullptr;
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    g_LogConsole.Output("OpenGL: vendor string %s\n", vendor ? vendor : "");
    // The starting value stands if GL leaves the variable untouched; the viewport limits below
    // start from their present values for the same reason.
    GLint maxSize = 2048;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    g_Caps.maxTextureSize = maxSize;
    GLint viewport[2] = {g_Caps.maxViewportWidth, g_Caps.maxViewportHeight};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    g_Caps.maxViewportWidth = viewport[0];
    g_Caps.maxViewportHeight = viewport[1];
    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    const char* kept = glsl ? glsl : "0";
    g_Caps.glslVersion = new char[strlen(kept) + 1];
    strcpy(g_Caps.glslVersion, kept);
    if (glsl) g_LogConsole.Output("OpenGL GLSL: version string %s\n", glsl);
    else g_LogConsole.Output("Error finding GLSL version, using 0\n");
    if (version && strstr(version, "OpenGL ES-CM 1.1")) g_Caps.versionClass = 1, g_Caps.versionMinor = 1;
    else if (version && strstr(version, "OpenGL ES 2.0")) g_Caps.versionClass = 2, g_Caps.versionMinor = 0;
    if (g_Caps.versionClass >= 2 || (g_Caps.versionClass == 1 && g_Caps.versionMinor > 0)) {
        g_Caps.vertexBuffers = true;
        g_LogConsole.Output("OpenGL: VBOs supported\n");
    }
    if (g_Caps.versionClass > 2 || (g_Caps.versionClass == 2 && g_Caps.versionMinor >= 0)) {
        g_Caps.npotTextures = true;
        g_LogConsole.Output("OpenGL: Non-power-of-two textures supported\n");
    }
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    g_LogConsole.Output("Extensions:\n%s\n", ext ? ext : "");
    // What follows is decided by the extension string alone, so without one those capabilities
    // stay as they are. The version tests above have already been made.
    if (!ext) return;
    if (strstr(ext, "GL_OES_depth24")) {
        g_Caps.depth24 = true;
        g_LogConsole.Output("OpenGL: 24bit depth supported\n");
    }
    if (strstr(ext, "GL_OES_packed_depth_stencil")) {
        g_Caps.packedDepthStencil = true;
        g_LogConsole.Output("OpenGL: packed 24bit depth/8bit stencil supported\n");
    }
    if (strstr(ext, "GL_OES_stencil8")) {
        g_Caps.stencil8 = true;
        g_LogConsole.Output("OpenGL: seperate 8bit stencil supported\n");
    }
    if (strstr(ext, "GL_EXT_texture_filter_anisotropic")) {
        // Drains errors left by earlier calls, so that the check after the trial setting speaks of
        // that setting only. A driver that names the extension but rejects the parameter is
        // treated as not having it.
        while (glGetError() != GL_NO_ERROR) {}
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
        if (glGetError() == GL_NO_ERROR) {
            GLfloat max = 1;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max);
            g_Caps.anisotropy = true;
            g_Caps.maxAnisotropy = static_cast<int32_t>(max);
            g_LogConsole.Output("Anisotropic filtering supported, max aniso %d\n", g_Caps.maxAnisotropy);
        }
    }
    if (strstr(ext, "GL_OES_texture_npot")) {
        g_Caps.npotTextures = true;
        g_LogConsole.Output("OpenGL: Non-power-of-two textures supported (through extension)\n");
    }
}

// The device behind the GraphicsDevice interface. Drawing from memory and from vertex buffers
// meets in DrawVertices, which picks the program, points its attributes at the data and issues the
// call. State setters keep a shadow next to each GL call, and operations that need other states
// for a moment restore them from the shadows. Clears may be held back or skipped, so anything that
// reads or draws the window has to release a held clear first.
class OpenGLDevice final : public GraphicsDevice {
public:
    bool Init(int32_t width, int32_t height, uint32_t flags) override
    {
        // Without a current context there is nothing to draw with.
        if (!glGetString(GL_VERSION)) return false;
        // Shadows are reset before anything is applied, so nothing from an earlier context is
        // taken for the state of this one.
        ResetState();
        ForgetSolidTarget();
        g_DeviceReady = true;
        glDepthRange(0, 1);
        glEnable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_DITHER);
        glDepthFunc(GL_LEQUAL);
        ProbeGLCapabilities();
        RT_Init(width, height);
        g_ViewportRect[2] = width;
        g_ViewportRect[3] = height;
        g_InterpolatePixels = (flags & 0x8) != 0;
        Tex_InitModule();
        Shader_RestoreShaderManager();
        Shader_BuildBuiltinPrograms();
        glGenBuffers(1, &m_stream);
        // A size of 0 makes the first Stream call allocate the storage; until then the buffer
        // object is only a name.
        m_streamSize = 0;
        m_streamOffset = 0;
        return true;
    }

    bool ScreenSizeSupported(int32_t width, int32_t height) override
    {
        return GraphicsDevice::ScreenSizeSupported(width, height) && width <= g_Caps.maxViewportWidth &&
               height <= g_Caps.maxViewportHeight;
    }

    void DeviceShutdown() override
    {
        // Makes a second shutdown harmless. GL objects have to be deleted below while the flag is
        // still up, because the context is still there.
        if (!g_DeviceReady) return;
        Shader_DeleteAllGLPrograms();
        Tex_ReleaseAll();
        Shader_ForgetBuiltinPrograms();
        Shader_FreeAllPrograms();
        DisableArrays(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (m_stream) glDeleteBuffers(1, &m_stream);
        m_stream = 0;
        // The context goes with the window; nothing may call GL after this.
        ForgetSolidTarget();
        g_DeviceReady = false;
        m_inFrame = false;
        m_windowClearHeld = false;
    }

    void DeviceBeginFrame() override
    {
        // A second begin within a frame does nothing, and DeviceEndFrame ignores an end without a
        // begin.
        if (m_inFrame || !g_DeviceReady) return;
        m_inFrame = true;
        Tex_SetTexture(Tex_ActiveStage(), nullptr, false);
    }

    void DeviceEndFrame(bool) override
    {
        if (!m_inFrame) return;
        if (g_DeviceReady) {
            // The order matters. The flush may draw on the window and so release the held clear
            // beneath that drawing; the next call makes the clear for a frame that drew nothing
            // there; and the reset drops vertices without drawing them, so it must come after the
            // flush.
            FlushBatch();
            ReleaseWindowClear();
            Device_BatchHooks().reset();
            Tex_ActiveUnit(0);
        }
        m_inFrame = false;
    }

    void SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        g_ViewportRect[0] = x;
        g_ViewportRect[1] = y;
        g_ViewportRect[2] = width;
        g_ViewportRect[3] = height;
        // Before the device is ready only the rectangle is kept, since applying it needs GL.
        if (g_DeviceReady) ReapplyViewport();
    }

    // Clears the parts named by flags inside the current viewport. It may end early without
    // touching GL when a surface already holds the values asked for, so callers cannot count on a
    // glClear for each call.
    void ClearDevice(uint32_t colour, int32_t stencil, uint32_t flags, float depth) override
    {
        if (flags == 0 || !g_DeviceReady) return;
        // Vertices queued earlier belong under the clear; drawn later they would appear on top of
        // it.
        FlushBatch();
        if (m_windowClearHeld && BoundFrameBuffer() == 0) {
            // A clear of the whole window's colour leaves nothing of the held one.
            if ((flags & kClearColour) && WholeTarget() && !g_Launch.intelWorkaroundA) {
                m_windowClearHeld = false;
            } else {
                // A clear of part of the window, or without colour, leaves some of the held colour
                // visible, so that colour has to be laid down first.
                ReleaseWindowClear();
            }
        }
        // "-intel": drivers whose glClear misbehaves get a quad over the viewport.
        if (g_Launch.intelWorkaroundA) return ClearWithQuad(colour, flags, depth);
        const bool whole = WholeTarget();
        const GLuint bound = static_cast<GLuint>(BoundFrameBuffer());
        SolidTarget& solid = g_SolidTarget;
        if (bound != 0 && (!whole || RT_CurrentHasExtras())) {
            // A partial clear leaves the surface with more than one value, and the single record
            // does not describe extra attachments, so nothing is remembered for them.
            ForgetSolidTarget();
        } else if (bound != 0) {
            // What a surface holds throughout already is left as it is: a
            // room that draws nothing clears the same surface each frame.
            if (solid.frameBuffer != bound) solid = SolidTarget{bound};
            // Clearing a surface to 0xFF000000 twice with no draw between them drops the colour
            // flag the second time. If colour was all that was asked for, flags is then 0 and the
            // call ends here. A changed colour or stencil value keeps its flag.
            if ((flags & kClearColour) && solid.colourKnown && solid.colour == colour) flags &= ~kClearColour;
            if ((flags & kClearDepthStencil) && solid.depthStencilKnown && solid.stencil == stencil)
                flags &= ~kClearDepthStencil;
            if (flags == 0) return;
        }
        // The clear writes every channel whatever the states say; the
        // applied masks come back afterwards.
        GLbitfield mask = 0;
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
        if (flags & kClearColour) {
            glClearColor(static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                         static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>(colour >> 24) / 255.0f);
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & kClearDepthStencil) {
            glClearDepth(1.0);
            glClearStencil(stencil);
            mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        }
        // The scissor would limit the clear to the viewport. Over a whole target it has nothing to
        // cut, so it is off for this call and on again at once, as the other methods expect to
        // find it enabled.
        if (whole) glDisable(GL_SCISSOR_TEST);
        glClear(mask);
        if (whole) glEnable(GL_SCISSOR_TEST);
        // Recorded only after the clear was made, and only for the parts that were written; a part
        // skipped above was already known.
        if (bound != 0 && solid.frameBuffer == bound) {
            if (flags & kClearColour) solid.colourKnown = true, solid.colour = colour;
            if (flags & kClearDepthStencil) solid.depthStencilKnown = true, solid.stencil = stencil;
        }
        const uint32_t m = g_Render.colourWriteMask;
        glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        glDepthMask(g_Render.depthWrite);
        glStencilMask(g_Render.stencilWriteMask);
    }

    // Remembers a clear of the window instead of making it. It is made when something draws on or
    // reads the window, or at the end of the frame, and disappears if a later whole clear covers
    // it. A second hold replaces the first, so the last colour counts.
    void ClearWindowLater(uint32_t colour) override
    {
        if (!g_DeviceReady) return;
        // Held only where its release can be exactly the clear it stands for.
        if (g_Launch.intelWorkaroundA || g_CurrentFrameBuffer != 0 || BoundFrameBuffer() != 0) {
            ClearDevice(colour, 0, kClearColour, 1.0f);
            return;
        }
        // Earlier vertices must be drawn before the new clear is held. If they were still queued,
        // their own draw would release it and they would end up over the clear instead of under
        // it.
        FlushBatch();
        m_windowClearHeld = true;
        m_windowClearColour = colour;
    }

    // Forgets the held clear without making it and tells whether there was one.
    bool DropWindowClear() override
    {
        const bool held = m_windowClearHeld;
        m_windowClearHeld = false;
        return held;
    }

    // A full-window textured quad costs a software rasteriser far more than
    // a clear; a surface that holds nothing but its clear (a room that drew
    // nothing) is put on the window as that clear.
    bool CopyOneColourTarget(const DeviceTexture* source, float x0, float y0, float x1, float y1, float z) override
    {
        // The source must be the surface whose single colour is known at this moment. A false from
        // any test here leaves GL and the held clear as they were, so the copy can still be drawn
        // as a quad.
        if (!g_DeviceReady || !source || source->frameBuffer == 0 || source->frameBuffer != g_SolidTarget.frameBuffer ||
            !g_SolidTarget.colourKnown)
            return false;
        // A user program could turn the texels into anything, so only the built-in programs
        // qualify. The window must be bound and covered whole, because the clear below writes the
        // whole of it.
        if (g_Launch.intelWorkaroundA || ActiveProgram() != -1 || BoundFrameBuffer() != 0 || !WholeTarget())
            return false;
        // The states under which the quad would write its texels unchanged.
        const RenderShadows& r = g_Render;
        if (r.alphaTest || r.fog || r.lighting || r.colourWriteMask != 0xF) return false;
        for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE})
            if (glIsEnabled(cap)) return false;
        if (!CoversViewport(x0, y0, x1, y1, z)) return false;
        // The recorded colour includes alpha, so the window gets the four channels the texels
        // would have had. As this covers the window, ClearDevice also drops a held clear rather
        // than making it first.
        ClearDevice(g_SolidTarget.colour, 0, kClearColour, 1.0f);
        return true;
    }

    // Applies one numbered state at once. Queued vertices are not flushed here, so this must run
    // after the draws that need the old value. States GL does not take directly, such as alpha
    // test, fog and lighting, are only stored in g_Render.
    void ApplyRenderState(int32_t state, int32_t v) override
    {
        if (!g_DeviceReady) return;
        RenderShadows& r = g_Render;
        switch (state) {
        case 1: v ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); break;
        case 4:
            r.depthWrite = v != 0;
            glDepthMask(r.depthWrite);
            break;
        case 5: r.alphaTest = v != 0; break;
        case 6:
        case 7:
            // States 6 and 7 fill the colour factors in entries 0 and 1, states 34 and 35 the
            // alpha factors in entries 2 and 3. GL takes the four together, so each change sends
            // the other three again from the shadow.
            r.blend[state - 6] = BlendFactor(v);
            glBlendFuncSeparate(r.blend[0], r.blend[1], r.blend[2], r.blend[3]);
            break;
        case 8:
            r.cullMode = v;
            if (v == 1 || v == 2) {
                glEnable(GL_CULL_FACE);
                // A y flip mirrors the picture and with it the winding of each triangle. Mode 1
                // therefore means counter-clockwise fronts when g_YFlip is 1 and clockwise ones
                // when it is -1; mode 2 is the reverse.
                const bool ccw = (v == 1) == (g_YFlip == 1);
                glFrontFace(ccw ? GL_CCW : GL_CW);
            } else {
                glDisable(GL_CULL_FACE);
            }
            break;
        case 9: glDepthFunc(Comparison(v)); break;
        case 10: r.alphaRef = v < 0 ? 0 : v > 255 ? 255 : v; break;
        case 12: v ? glEnable(GL_BLEND) : glDisable(GL_BLEND); break;
        case 13: r.fog = v != 0; break;
        case 15: Colour3(static_cast<uint32_t>(v), r.fogColour); break;
        case 17: r.fogStart = FloatBits(v); break;
        case 18: r.fogEnd = FloatBits(v); break;
        case 21: r.lighting = v != 0; break;
        case 24:
            // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha, so 7 writes colour and
            // leaves alpha alone.
            r.colourWriteMask = static_cast<uint32_t>(v) & 0xF;
            glColorMask((v & 1) != 0, (v & 2) != 0, (v & 4) != 0, (v & 8) != 0);
            break;
        case 25: v ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST); break;
        case 26:
        case 27:
        case 28:
            // The three states are one GL call's arguments: stencil fail, depth fail and pass, in
            // that order. The raw values are kept so that changing one can send the other two
            // unchanged.
            r.stencilOps[state - 26] = v;
            glStencilOp(StencilOp(r.stencilOps[0]), StencilOp(r.stencilOps[1]), StencilOp(r.stencilOps[2]));
            break;
        case 29:
        case 30:
        case 31:
            if (state == 29) r.stencilFunc = v;
            else if (state == 30) r.stencilRef = v;
            else r.stencilReadMask = static_cast<uint32_t>(v);
            glStencilFunc(Comparison(r.stencilFunc), r.stencilRef, r.stencilReadMask);
            break;
        case 32:
            r.stencilWriteMask = static_cast<uint32_t>(v);
            glStencilMask(r.stencilWriteMask);
            break;
        case 34:
        case 35:
            r.blend[state - 32] = AlphaBlendFactor(v);
            glBlendFuncSeparate(r.blend[0], r.blend[1], r.blend[2], r.blend[3]);
            break;
        default: break;  // the alpha-test function among them: the test is fixed
        }
    }

    // The value is stored even before the device is ready or when the stage is empty, so a texture
    // bound later can still receive it. Only a stage that holds a texture has it applied now, with
    // its unit made active first, because GL sets sampler parameters on the texture of the active
    // unit.
    void ApplySamplerState(int32_t stage, int32_t state, int32_t value) override
    {
        if (stage < 0 || stage >= kStages) return;
        SamplerShadow& s = g_Samplers[stage];
        switch (state) {
        case 0: s.magFilter = value; break;
        case 1: s.minFilter = value; break;
        case 2: s.addressU = value; break;
        case 3: s.addressV = value; break;
        case 4: s.mipFilter = value; break;
        case 5: s.minLevel = FloatBits(value); break;
        case 6: s.maxLevel = FloatBits(value); break;
        case 7: s.bias = FloatBits(value); break;
        case 8: s.maxAnisotropy = value; break;
        case 9: s.mipSwitch = value; break;  // read at binding, not a GL parameter
        default: break;
        }
        // Moves on even for a state that is not stored above, which costs a needless refresh at
        // worst.
        ++g_SamplerVersion;
        if (!g_DeviceReady) return;
        Tex_ActiveUnit(stage);
        if (Tex_StageTexture(stage)) Tex_ApplySamplerParams();
    }

    void SetMatrix(DeviceMatrix which, const float matrix[16]) override
    {
        const auto i = static_cast<int32_t>(which);
        if (!g_DeviceReady || i < 0 || i > 2) return;
        // Queued vertices were placed under the old matrices and have to be drawn before any of
        // them changes.
        FlushBatch();
        memcpy(g_Matrices[i], matrix, sizeof g_Matrices[i]);
        if (which == DeviceMatrix::Projection) {
            // The projection enters only the last product, so the world by view product is still
            // good. View and world enter both, and the second is built from the first, which fixes
            // the order in the other branch.
            MatrixMultiply(g_Matrices[4], g_Matrices[3], g_Matrices[1]);
            ApplyRenderState(8, g_Render.cullMode);  // the front face follows the y flip
        } else {
            MatrixMultiply(g_Matrices[3], g_Matrices[2], g_Matrices[0]);
            MatrixMultiply(g_Matrices[4], g_Matrices[3], g_Matrices[1]);
        }
        ++g_MatrixVersion;
        Shader_UploadMatricesToUserProgram();
    }

    // Reads the two products as well as the three matrices that can be set, hence the wider range
    // than in SetMatrix.
    bool GetMatrix(DeviceMatrix which, float out[16]) override
    {
        const auto i = static_cast<int32_t>(which);
        if (i < 0 || i > 4) return false;
        memcpy(out, g_Matrices[i], sizeof g_Matrices[i]);
        return true;
    }

    DeviceTexture* CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) override
    {
        return Tex_CreateFromRGBA(rgba, width, height);
    }
    DeviceTexture* CreateTextureRecord(const uint8_t* blob, size_t size, int32_t format, bool scalable) override
    {
        return Tex_CreateRecord(blob, size, format, scalable);
    }
    DeviceTexture* CreateDeviceTexture(int32_t width, int32_t height, int32_t value, uint32_t flags,
                                       int32_t format) override
    {
        return Tex_CreateDevice(width, height, value, flags, format);
    }
    bool FillTexturePixels(DeviceTexture* t, int32_t width, int32_t height, const uint8_t* rgba) override
    {
        return Tex_Fill(t, width, height, rgba);
    }
    bool UploadTextureRegion(DeviceTexture* t, int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        return Tex_UploadRegion(t, x, y, width, height);
    }
    void ReleaseGLTexture(DeviceTexture* t) override { Tex_Release(t); }
    void PrefetchTexture(DeviceTexture* t) override { Tex_Prefetch(t); }
    void FreeTextureRecord(DeviceTexture* t) override { Tex_Free(t); }
    void SetTexture(int32_t stage, DeviceTexture* t) override { Tex_SetTexture(stage, t, false); }

    void DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride) override
    {
        // DrawVertices takes null data to mean a vertex buffer's own object. Without this test a
        // null batch would be drawn with no buffer bound, and GL would read from address zero.
        if (!data) return;
        DrawVertices(primitive, count, data, format, stride, 0);
    }

    int32_t CreateProgram(const char* vertexText, const char* fragmentText, int32_t attributeCount,
                          const char* const* attributeNames, ProgramLinkResult* result) override
    {
        if (!g_DeviceReady) return -1;
        std::string error;
        int32_t fragmentFailed = 0;
        const int32_t id =
            CreateProgramFromSources(vertexText, fragmentText, &error, &fragmentFailed, attributeCount, attributeNames);
        if (result) {
            // The caller may pass no result and then learns of a failure from the returned id
            // alone.
            result->error = std::move(error);
            result->fragmentFailed = fragmentFailed != 0;
        }
        return id;
    }
    void UseProgram(int32_t program) override
    {
        if (g_DeviceReady) Shader_SelectActive(program);
    }
    int32_t GetUniformIndex(int32_t program, const char* name) override
    {
        return g_DeviceReady ? ogl::GetUniformIndex(program, name) : -1;
    }
    int32_t GetSamplerStage(int32_t program, const char* name) override { return ogl::GetSamplerStage(program, name); }
    bool SetUniformInts(int32_t program, int32_t u, int32_t n, const int32_t values[4]) override
    {
        return g_DeviceReady && ogl::SetUniformInts(program, u, n, values);
    }
    bool SetUniformFloats(int32_t program, int32_t u, int32_t n, const float values[4]) override
    {
        return g_DeviceReady && ogl::SetUniformFloats(program, u, n, values);
    }
    bool SetUniformIntArray(int32_t program, int32_t u, int32_t count, const int32_t* values) override
    {
        return g_DeviceReady && ogl::SetUniformIntArray(program, u, count, values);
    }
    UniformUpload SetUniformFloatArray(int32_t program, int32_t u, int32_t count, const float* values) override
    {
        return g_DeviceReady ? ogl::SetUniformFloatArray(program, u, count, values) : UniformUpload::Ignored;
    }
    bool SetUniformMatrices(int32_t program, int32_t u, int32_t count, const float* values) override
    {
        return g_DeviceReady && ogl::SetUniformMatrices(program, u, count, values);
    }

    bool VertexBuffersSupported() const override { return true; }
    bool CreateVertexBufferObject(DeviceVertexBuffer* b, int32_t format, int32_t count, uint32_t usage) override
    {
        if (!b) return false;
        // The description is filled in even when no buffer object can be made, so the record has
        // its format and stride although the call returns false.
        b->format = format;
        b->stride = FormatStride(format);
        b->count = count;
        b->usage = usage;
        if (!g_DeviceReady || !g_Caps.vertexBuffers) return false;
        // The record may still own an object from an earlier creation; overwriting its name would
        // leak that object.
        DeleteVertexBufferObject(b);
        GLuint name = 0;
        glGenBuffers(1, &name);
        b->name = name;
        return name != 0;
    }
    void UploadVertexBufferObject(DeviceVertexBuffer* b, const void* data, size_t bytes) override
    {
        if (!b || !b->name || !g_DeviceReady || !g_Caps.vertexBuffers) return;
        glBindBuffer(GL_ARRAY_BUFFER, b->name);
        // Replaces the whole store, so a smaller upload also shrinks what may be drawn. The byte
        // count kept below is what DrawVertexBufferObject limits its draws by.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data,
                     (b->usage & kVertexBufferDynamic) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        b->uploadedBytes = bytes;
    }
    bool HasVertexBufferObject(const DeviceVertexBuffer* b) const override
    {
        return b && b->name != 0 && g_DeviceReady && g_Caps.vertexBuffers;
    }
    void DeleteVertexBufferObject(DeviceVertexBuffer* b) override
    {
        if (!b || !b->name) return;
        if (g_DeviceReady) {
            const GLuint name = b->name;
            glDeleteBuffers(1, &name);
        }
        // The name is forgotten even without a device: the object went with its context, and the
        // number could mean something else in the next one.
        b->name = 0;
        b->uploadedBytes = 0;
    }
    void DrawVertexBufferObject(Primitive primitive, int32_t count, DeviceVertexBuffer* b) override
    {
        if (count <= 0 || !HasVertexBufferObject(b)) return;
        // Never past what the buffer object holds: GL would read beyond it.
        if (b->stride > 0) count = static_cast<int32_t>(std::min<size_t>(count, b->uploadedBytes / b->stride));
        if (count <= 0) return;
        DrawVertices(primitive, count, nullptr, b->format, b->stride, b->name);
    }

    // A batch from memory (streamed into the buffer object) or from a vertex
    // buffer's own buffer object (name not 0, data null).
    void DrawVertices(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride,
                      GLuint name)
    {
        if (!g_DeviceReady || count <= 0) return;
        const VertexFormat* vf = nullptr;
        if (static_cast<uint32_t>(format) & kVertexFormatIdBit) {
            vf = VertexFormat_Find(static_cast<uint32_t>(format));
            // A format deleted since the vertices were written leaves no way to read them, so the
            // draw is dropped.
            if (!vf || vf->byteSize <= 0) return;
            stride = vf->byteSize;
        } else if (format == 16 || format == 24) {
            stride = format;
        } else if (stride <= 0) {
            // 36 bytes is the layout of the last branch below: position 12, normal 12, colour 4
            // and texture coordinate 8.
            stride = format > 0 ? format : 36;
        }
        DrawProgram dp;
        if (!Shader_GetProgramForFormat(format, &dp)) return;
        const uint8_t* base = nullptr;
        if (data) {
            // Stream leaves its buffer bound, as the other branch does with its own. The binding
            // has to come before the attribute pointers, since each pointer records the buffer
            // bound when it is set. With an own buffer base stays null and offsets count from its
            // start.
            base = Stream(data, static_cast<size_t>(count) * static_cast<size_t>(stride));
        } else {
            glBindBuffer(GL_ARRAY_BUFFER, name);
        }
        uint32_t want = 0;
        auto point = [&](GLint location, GLint n, GLenum type, bool normalised, size_t offset) {
            // A location of -1 is an attribute the program does not have, and the mask has room
            // for locations 0 to 31 only. Such an attribute is passed over while the rest of the
            // vertex is still used.
            if (location < 0 || location >= 32) return;
            glVertexAttribPointer(static_cast<GLuint>(location), n, type, normalised, stride, base + offset);
            want |= 1u << location;
        };
        if (vf) {
            PointFormat(*vf, dp, point);
        } else if (format == 16) {
            point(dp.position, 3, GL_FLOAT, false, 0);
            point(dp.colour, 4, GL_UNSIGNED_BYTE, true, 12);
        } else if (format == 24) {
            // The fields of VertexPCT are out of the usual order: texture coordinate at 0, colour
            // at 8, position at 12. The offsets must follow that struct.
            point(dp.position, 3, GL_FLOAT, false, 12);
            point(dp.colour, 4, GL_UNSIGNED_BYTE, true, 8);
            point(dp.texcoord, 2, GL_FLOAT, false, 0);
        } else {
            point(dp.position, 3, GL_FLOAT, false, 0);
            point(dp.normal, 3, GL_FLOAT, false, 12);
            point(dp.colour, 4, GL_UNSIGNED_BYTE, true, 24);
            point(dp.texcoord, 2, GL_FLOAT, false, 28);
        }
        // Only the difference from the last draw is sent to GL. With locations 0, 1 and 2 on and
        // 0, 1 and 3 wanted, 2 is switched off here and 3 is switched on by the loop below. An
        // array left on by mistake would be read from an old pointer.
        DisableArrays(want);
        for (uint32_t bits = want & ~m_enabled; bits; bits &= bits - 1)
            glEnableVertexAttribArray(static_cast<GLuint>(__builtin_ctz(bits)));
        m_enabled = want;
        for (int32_t s = 0; s < dp.samplerCount && s < kStages; ++s) {
            // Binds again what changed since the last draw, for the stages this program samples. A
            // stage beyond the sampler count stays dirty until a program uses it.
            if (Tex_StageDirty(s)) Tex_SetTexture(s, Tex_StageTexture(s), true);
        }
        // The held clear has to reach the window before the first draw on it, or it would later
        // wipe that draw out. Releasing it this late is possible because it disturbs neither the
        // program nor the attribute arrays.
        if (m_windowClearHeld && BoundFrameBuffer() == 0) ReleaseWindowClear();
        // A draw on the window writes into no surface.
        if (g_BoundFrameBuffer != 0) ForgetSolidTarget();
        glDrawArrays(GLMode(primitive), 0, count);
        // The stream is bound again by the next batch; a vertex buffer's object
        // is not left bound.
        if (!data) glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // The result is at least 1, so a count worked out by dividing by it cannot divide by zero. An
    // id that is not registered, or a format without size, is logged and answered with 1.
    static int32_t FormatStride(int32_t format)
    {
        if (static_cast<uint32_t>(format) & kVertexFormatIdBit) {
            const VertexFormat* vf = VertexFormat_Find(static_cast<uint32_t>(format));
            if (vf && vf->byteSize > 0) return vf->byteSize;
            g_LogConsole.Output("Invalid vertex format: 0x%x\n", static_cast<unsigned>(format));
            return 1;
        }
        return format > 0 ? format : 1;
    }

    bool PushRenderTarget() override { return RT_Push(); }
    bool SetRenderTarget(int32_t slot, DeviceTexture* target) override { return RT_Set(slot, target); }
    bool PopRenderTarget() override { return RT_Pop(); }
    int32_t TargetWidth() const override { return g_TargetWidth; }
    int32_t TargetHeight() const override { return g_TargetHeight; }

    bool ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override
    {
        if (!g_DeviceReady || !out || !ReadableSize(width, height)) return false;
        // The pixels must include what is still queued, and that has to be drawn into the present
        // target before the window is bound in its place.
        FlushBatch();
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        if (previous != 0) RT_BindFrameBuffer(0, "ReadScreenPixels");
        // A held clear is not in the window's pixels yet, so it is made before they are read.
        ReleaseWindowClear();
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // GL counts rows from the bottom: in a window 600 high, 50 rows from y 10 begin at 600 -
        // 10 - 50 = 540. Rows of four-byte pixels are multiples of 4 by nature, so the pack
        // alignment adds no padding.
        glReadPixels(x, Graphics_WindowHeight() - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
        if (previous != 0) RT_BindFrameBuffer(static_cast<GLuint>(previous), "ReadScreenPixels");
        // GL's first row is the bottom one: reverse in place.
        const size_t row = static_cast<size_t>(width) * 4;
        m_row.resize(row);
        // Swaps rows from both ends towards the middle; with an odd height the middle row stays
        // where it is.
        for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            memcpy(m_row.data(), out + row * top, row);
            memcpy(out + row * top, out + row * bottom, row);
            memcpy(out + row * bottom, m_row.data(), row);
        }
        return true;
    }

    bool ReadTargetPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override
    {
        if (!g_DeviceReady || !out || !ReadableSize(width, height)) return false;
        // Only the window needs its rows turned round. A surface is stored with row 0 first, so
        // below y is passed as it is and the rows are left in order.
        if (g_CurrentFrameBuffer == 0) return ReadScreenPixels(x, y, width, height, out);
        FlushBatch();
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
        return true;
    }

    bool ReadSurfacePixels(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) override
    {
        return g_DeviceReady && RT_ReadSurface(t, x, y, w, h, out);
    }
    bool ReadTexturePixels(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) override
    {
        // Without a device the contents of a GL texture cannot be fetched. A texture with neither
        // a GL name nor a frame buffer is still passed on, as it does not need the context.
        if (!g_DeviceReady && t && (t->name || t->frameBuffer)) return false;
        return RT_ReadTexture(t, x, y, w, h, out);
    }
    void WritePixelsToTexture(const uint8_t* rgba, DeviceTexture* t, int32_t x, int32_t y, int32_t w,
                              int32_t h) override
    {
        if (g_DeviceReady) RT_WritePixels(rgba, t, x, y, w, h);
    }

    void CopyTextureToTarget(DeviceTexture* target, int32_t dx, int32_t dy, DeviceTexture* source, int32_t sx,
                             int32_t sy, int32_t w, int32_t h) override
    {
        if (!g_DeviceReady || !target || !source || !target->frameBuffer || source->width <= 0 ||
            source->height <= 0 || w <= 0 || h <= 0)
            return;
        // This must come before the frame buffer is bound below. SetMatrix flushes too, but by
        // then queued vertices would land in the target of this copy.
        FlushBatch();
        if (target == source) {
            CopyWithinTexture(target, dx, dy, sx, sy, w, h);
            return;
        }
        float saved[3][16];
        // Saves view, projection and world only; SetMatrix rebuilds the products when the three
        // are put back.
        memcpy(saved, g_Matrices, sizeof saved);
        const int32_t viewport[4] = {g_ViewportRect[0], g_ViewportRect[1], g_ViewportRect[2], g_ViewportRect[3]};
        RT_BindFrameBuffer(target->frameBuffer, "CopyTextureToTarget");
        const int32_t flip = g_YFlip;
        // While the target is bound, the y flip must be that of a surface: setting the projection
        // picks the front face from it, and the viewport is placed by it. The former value returns
        // before the matrices are restored, so that restoring the projection picks the front face
        // for it again.
        g_YFlip = -1;
        const float tw = static_cast<float>(target->width), th = static_cast<float>(target->height);
        // Target pixels, y down, with the surface's flip: row 0 stored first.
        const float ortho[16] = {2 / tw, 0, 0, 0, 0, 2 / th, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
        SetMatrix(DeviceMatrix::Projection, ortho);
        SetMatrix(DeviceMatrix::View, kIdentity);
        SetMatrix(DeviceMatrix::World, kIdentity);
        SetDeviceViewport(0, 0, target->width, target->height);
        g_YFlip = flip;
        // Ends in 64 bits: a caller's rectangle may reach past 2^31.
        const float u0 = static_cast<float>(sx) / static_cast<float>(source->width);
        const float v0 = static_cast<float>(sy) / static_cast<float>(source->height);
        const float u1 = static_cast<float>(int64_t{sx} + w) / static_cast<float>(source->width);
        const float v1 = static_cast<float>(int64_t{sy} + h) / static_cast<float>(source->height);
        const float x0 = static_cast<float>(dx), y0 = static_cast<float>(dy);
        const float x1 = static_cast<float>(int64_t{dx} + w), y1 = static_cast<float>(int64_t{dy} + h);
        constexpr uint32_t kWhite = 0xFFFFFFFFu;
        const VertexPCT quad[6] = {{u0, v0, kWhite, x0, y0, 0}, {u1, v0, kWhite, x1, y0, 0},
                                   {u0, v1, kWhite, x0, y1, 0}, {u1, v0, kWhite, x1, y0, 0},
                                   {u1, v1, kWhite, x1, y1, 0}, {u0, v1, kWhite, x0, y1, 0}};
        SetTexture(0, source);
        // Drawn at once and not through the batch, so it uses the temporary matrices and viewport
        // before they are put back.
        DrawBatch(Primitive::TriangleList, 6, quad, 24, 24);
        SetMatrix(DeviceMatrix::World, saved[2]);
        SetMatrix(DeviceMatrix::View, saved[0]);
        SetMatrix(DeviceMatrix::Projection, saved[1]);
        SetDeviceViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        RT_BindFrameBuffer(g_CurrentFrameBuffer, "CopyTextureToTarget");
    }

    // A texture cannot be sampled while it is the frame being drawn (the
    // draw is refused, or reads what it is writing): the part is read into a
    // texture of its own first, so that overlapping parts move as a whole.
    void CopyWithinTexture(DeviceTexture* t, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w, int32_t h)
    {
        DeviceTexture* part = Tex_CreateDevice(w, h, 0, kCreateRenderTarget, kTexFormatRGBA8);
        // Without the intermediate texture nothing is copied, and the target keeps its contents.
        if (!part) return;
        RT_BindFrameBuffer(t->frameBuffer, "CopyWithinTexture");
        glBindTexture(GL_TEXTURE_2D, part->name);
        // The texture was bound past the stage's own record, so the stage is marked to have its
        // real texture bound again before the next draw.
        Tex_MarkActiveStageDirty();
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, w, h);
        RT_BindFrameBuffer(g_CurrentFrameBuffer, "CopyWithinTexture");
        // The source is now a different texture, so this call takes the quad path and does not
        // come back here. The part is freed once that draw has been issued.
        CopyTextureToTarget(t, dx, dy, part, 0, 0, w, h);
        Tex_Free(part);
    }

    void SetAmbientLight(uint32_t colour) override { Colour3(colour, g_Lights.ambient); }
    void DefineDirectionalLight(int32_t index, uint32_t colour, float dx, float dy, float dz) override
    {
        // Any index is folded onto the eight slots, so light 9 replaces light 1. The fourth
        // component of the vector is 0 for a direction and 1 for a position.
        const int32_t i = index & 7;
        Colour3(colour, g_Lights.colour[i]);
        const float v[4] = {dx, dy, dz, 0};
        memcpy(g_Lights.vector[i], v, sizeof v);
        g_Lights.range[i] = 1000000.0f;
        g_Lights.kind[i] = 0;
    }
    void DefinePointLight(int32_t index, uint32_t colour, float x, float y, float z, float range) override
    {
        const int32_t i = index & 7;
        Colour3(colour, g_Lights.colour[i]);
        const float v[4] = {x, y, z, 1};
        memcpy(g_Lights.vector[i], v, sizeof v);
        // A range of zero or less becomes 0.001, so the stored range is greater than zero.
        g_Lights.range[i] = range > 0 ? range : 0.001f;
        g_Lights.kind[i] = 1;
    }
    void EnableLight(int32_t index, bool enabled) override
    {
        const uint32_t bit = 1u << (index & 7);
        g_Lights.enabled = enabled ? (g_Lights.enabled | bit) : (g_Lights.enabled & ~bit);
        int32_t directional = 0, point = 0;
        for (int32_t i = 0; i < 8; ++i) {
            if (!(g_Lights.enabled & (1u << i))) continue;
            (g_Lights.kind[i] == 0 ? directional : point) += 1;
        }
        // Counts the enabled lights of each kind and keeps the larger count, not the sum: three
        // directional lights and one point light give 3. The kind is read at this moment, so a
        // light is defined before it is enabled.
        g_Lights.countIndex = directional > point ? directional : point;
    }

private:
    // The quad ignores the states a clear must not honour and leaves them,
    // the matrices and the user program as they were; stencil is not cleared.
    static GLint BoundFrameBuffer()
    {
        // Asks GL for the binding instead of relying on g_CurrentFrameBuffer, because helpers bind
        // other frame buffers for a while.
        GLint fb = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
        return fb;
    }

    // Whether the rectangle, through the world-view-projection, lands on the
    // viewport's four corners to within a quarter pixel (so covers every
    // pixel centre) and inside the depth range.
    static bool CoversViewport(float x0, float y0, float x1, float y1, float z)
    {
        const float* m = g_Matrices[4];
        const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
        // The viewport spans 2 units, so one pixel of 800 is 0.0025 and this tolerance, 0.000625,
        // is a quarter of it.
        const float ex = 0.5f / static_cast<float>(g_ViewportRect[2]);
        const float ey = 0.5f / static_cast<float>(g_ViewportRect[3]);
        float first[2] = {};
        for (int i = 0; i < 4; ++i) {
            // Row vectors: the programs take the matrices as stored.
            float clip[4];
            for (int j = 0; j < 4; ++j) clip[j] = xs[i] * m[j] + ys[i] * m[4 + j] + z * m[8 + j] + m[12 + j];
            // Written as a negated test so that a NaN fails as well as a point behind the eye; the
            // checks on depth and corners below are written the same way.
            if (!(clip[3] > 0.0f)) return false;
            const float nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
            if (!(std::fabs(nz) <= 1.0f)) return false;
            if (!(std::fabs(std::fabs(nx) - 1.0f) <= ex && std::fabs(std::fabs(ny) - 1.0f) <= ey)) return false;
            if (i == 0) first[0] = nx, first[1] = ny;
            // Corners 1 and 3 share one side with corner 0, corner 2 none.
            const bool sameX = (nx > 0) == (first[0] > 0), sameY = (ny > 0) == (first[1] > 0);
            if ((i == 1 && (sameX || !sameY)) || (i == 2 && (sameX || sameY)) || (i == 3 && (!sameX || sameY)))
                return false;
        }
        return true;
    }

    static bool WholeTarget()
    {
        const int32_t* v = g_ViewportRect;
        return v[0] == 0 && v[1] == 0 && (v[2] == g_TargetWidth || v[3] == g_TargetWidth) &&
               (v[3] == g_TargetHeight || v[2] == g_TargetHeight);
    }

    // Makes the held clear of the window now, whatever is bound and whatever
    // the viewport, masks and clear values are; all of those stay as they were.
    void ReleaseWindowClear()
    {
        // Lets callers ask without testing first. Clearing the flag straight away means that one
        // hold gives one clear, however many reads and draws follow.
        if (!m_windowClearHeld) return;
        m_windowClearHeld = false;
        const GLint bound = BoundFrameBuffer();
        if (bound != 0) RT_BindFrameBuffer(0, "ReleaseWindowClear");
        const uint32_t c = m_windowClearColour;
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                     static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        const uint32_t m = g_Render.colourWriteMask;
        glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        if (bound != 0) RT_BindFrameBuffer(static_cast<GLuint>(bound), "ReleaseWindowClear");
    }

    void ClearWithQuad(uint32_t colour, uint32_t flags, float depth)
    {
        float saved[3][16];
        memcpy(saved, g_Matrices, sizeof saved);
        // A copy, because ApplyRenderState overwrites the shadows while it sets up the quad.
        const RenderShadows r = g_Render;
        // Depth test and blending have no shadow in g_Render, so GL itself is asked for them.
        const bool depthTest = glIsEnabled(GL_DEPTH_TEST), blend = glIsEnabled(GL_BLEND);
        const int32_t program = ActiveProgram();
        Shader_SelectActive(-1);
        const std::pair<int32_t, int32_t> states[] = {
            {1, 0}, {12, 0}, {5, 0}, {21, 0}, {8, 0}, {24, (flags & kClearColour) ? 15 : 0},
            {4, (flags & kClearDepthStencil) ? 1 : 0}};
        // Blending, alpha test, lighting and culling could alter or drop the quad, so they are off
        // for its draw. The colour mask opens fully when colour is to be cleared and shuts when it
        // is not.
        for (auto [state, value] : states) ApplyRenderState(state, value);
        // With three identity matrices the corners at -1 and 1 are already the corners of the
        // viewport, whatever its size.
        SetMatrix(DeviceMatrix::World, kIdentity);
        SetMatrix(DeviceMatrix::View, kIdentity);
        SetMatrix(DeviceMatrix::Projection, kIdentity);
        const VertexPC quad[4] = {{-1, -1, depth, colour}, {-1, 1, depth, colour}, {1, -1, depth, colour},
                                  {1, 1, depth, colour}};
        SetTexture(0, nullptr);
        DrawBatch(Primitive::TriangleStrip, 4, quad, 16, 16);
        const std::pair<int32_t, int32_t> back[] = {
            {1, depthTest}, {12, blend}, {5, r.alphaTest}, {21, r.lighting}, {8, r.cullMode},
            {24, static_cast<int32_t>(r.colourWriteMask)}, {4, r.depthWrite}};
        // Goes through ApplyRenderState again so that shadows and GL agree afterwards. The
        // matrices follow, with the projection last, and then the program that was active.
        for (auto [state, value] : back) ApplyRenderState(state, value);
        SetMatrix(DeviceMatrix::World, saved[2]);
        SetMatrix(DeviceMatrix::View, saved[0]);
        SetMatrix(DeviceMatrix::Projection, saved[1]);
        Shader_SelectActive(program);
    }

    void ResetState()
    {
        g_Render = RenderShadows{};
        for (SamplerShadow& s : g_Samplers) s = SamplerShadow{};
        g_Lights = Lights{};
        for (auto& m : g_Matrices) memcpy(m, kIdentity, sizeof kIdentity);
        // The versions are raised and not zeroed: a program that remembers an old number then sees
        // a difference and takes the new values.
        ++g_MatrixVersion;
        ++g_SamplerVersion;
        m_enabled = 0;
        m_inFrame = false;
        Shader_ForgetBound();
    }

    void DisableArrays(uint32_t keep)
    {
        // Visits the set bits from the lowest up; bits & (bits - 1) removes the one just handled.
        // Passing 0 as keep switches off every array recorded as enabled.
        for (uint32_t bits = m_enabled & ~keep; bits; bits &= bits - 1)
            glDisableVertexAttribArray(static_cast<GLuint>(__builtin_ctz(bits)));
        m_enabled &= keep;
    }

    // Copies a batch into the streamed buffer object and returns its offset
    // as GL's attribute pointers take it. A full buffer is orphaned rather
    // than waited for.
    const uint8_t* Stream(const void* data, size_t bytes)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_stream);
        // Grows by doubling, so a batch of 5 MiB turns a store of 4 MiB into one of 8 MiB. New
        // storage starts empty, so the offset goes back to 0.
        if (bytes > m_streamSize) {
            size_t size = m_streamSize ? m_streamSize : kStreamStart;
            while (size < bytes) size *= 2;
            m_streamSize = size;
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_DRAW);
            m_streamOffset = 0;
        } else if (m_streamOffset + bytes > m_streamSize) {
            // Asking for storage of the same size again gives the buffer fresh memory, while draws
            // already issued keep the old. Writing at offset 0 without this could wait for them to
            // finish.
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_streamSize), nullptr, GL_STREAM_DRAW);
            m_streamOffset = 0;
        }
        const size_t offset = m_streamOffset;
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
        // The next batch starts on a multiple of 64: 144 bytes written at 0 put it at 192.
        m_streamOffset = (offset + bytes + 63) & ~size_t{63};
        return reinterpret_cast<const uint8_t*>(offset);
    }

    // A vertex format's elements onto the program's attributes.
    template <typename Point>
    static void PointFormat(const VertexFormat& vf, const DrawProgram& dp, Point& point)
    {
        auto element = [&](size_t i, GLint location) {
            // The two lists are parallel: VertexFormat_End makes one description for each element,
            // in the same order.
            const VertexAttribDesc& d = vf.attribs[i];
            point(location, d.count, d.glType, d.normalised, static_cast<size_t>(vf.elements[i].offset));
        };
        const ShaderProgram* p = dp.program;
        if (!p || p->attributes.empty()) {
            // From the last element to the first, by usage.
            for (size_t i = vf.elements.size(); i-- > 0;) {
                switch (vf.elements[i].usage) {
                case kVuPosition: element(i, dp.position); break;
                case kVuColour: element(i, dp.colour); break;
                case kVuNormal: element(i, dp.normal); break;
                case kVuTexCoord: element(i, dp.texcoord); break;
                default: break;
                }
            }
            return;
        }
        for (size_t a = 0; a < p->attributes.size(); ++a) {
            const ShaderAttribute& attr = p->attributes[a];
            if (attr.location < 0) continue;
            for (size_t i = 0; i < vf.elements.size(); ++i) {
                // A program with declared attributes takes the element of the same usage and
                // number, so its second texture coordinate reads the format's second one. An
                // attribute without a match is not pointed at anything and its array stays off.
                if (vf.elements[i].usage == attr.usage && vf.attribs[i].usageIndex == attr.usageIndex) {
                    element(i, attr.location);
                    break;
                }
            }
        }
    }

    GLuint m_stream = 0;
    size_t m_streamSize = 0, m_streamOffset = 0;
    // One bit for each attribute array now enabled in GL. It is the only record of them, so arrays
    // should be switched on or off only where it is updated too.
    uint32_t m_enabled = 0;
    bool m_inFrame = false;
    // The frame's first clear of the window, not made yet (ClearWindowLater).
    bool m_windowClearHeld = false;
    uint32_t m_windowClearColour = 0;
    // Room for one row while ReadScreenPixels swaps rows, kept between calls so that it is not
    // allocated each time.
    std::vector<uint8_t> m_row;
};

} // namespace
} // namespace ogl

GraphicsDevice* Graphics_OpenGLDevice()
{
    // Made on the first call and kept until the program ends, so callers share one device and must
    // not delete it.
    static ogl::OpenGLDevice s_device;
    return &s_device;
}
