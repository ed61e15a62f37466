// The render-target stack (entry 0 the window, then surfaces with up to
// three extra colour attachments) and the pixel transfers between memory,
// textures and targets. A surface is drawn with the flipped projection, so
// its first stored row is its top: read-backs of surfaces are not reversed.
#include <algorithm>
#include <cstring>

#include "Graphics_API/CommonOpenGL/GraphicsM.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace ogl {

// Width and height of the current target. They follow the top stack entry and are also the window
// size EnsureInit uses when nobody has called RT_Init yet.
int32_t g_TargetWidth = 0, g_TargetHeight = 0;
// Sign of the vertical projection: 1 for the window, -1 once RT_Set has put a surface in slot 0.
// RT_Pop returns it to 1 on reaching entry 0.
int32_t g_YFlip = 1;
// The frame buffer that drawing belongs to. It differs from g_BoundFrameBuffer while a read-back
// or RT_CreateFrameBuffer has another one bound for a moment, and it is what those functions bind
// again at the end.
GLuint g_CurrentFrameBuffer = 0;
GLuint g_BoundFrameBuffer = 0;

namespace {

constexpr int32_t kStackSize = 100;

// One level of the stack. Frame buffer 0 is the window. attached[0] stays 0, because slot 0 is the
// colour attachment that belongs to the frame buffer itself. The GL names are borrowed from the
// textures; the stack does not delete them.
struct TargetEntry {
    GLuint frameBuffer = 0;
    GLuint attached[4] = {};  // slots 1..3: GL textures attached by SetRenderTarget
    int32_t width = 0, height = 0;
};

TargetEntry s_stack[kStackSize];
int32_t s_index = 0;
bool s_initialised = false;
// Stays 1 until RT_Init has run with a ready device, so up to then RT_Set accepts slot 0 alone.
int32_t s_maxAttachments = 1;
GLint s_defaultDrawBuffer = GL_BACK;

void EnsureInit()
{
    if (s_initialised) return;
    RT_Init(g_TargetWidth, g_TargetHeight);
}

// Tells GL which attachments of the top entry receive fragment output. The list is packed: with
// slots 1 and 3 attached it is {0, 1, 3} with n = 3, so the third fragment output lands in
// attachment 3.
void SetDrawBuffers()
{
    const TargetEntry& e = s_stack[s_index];
    if (e.frameBuffer == 0) {
        // The window has no colour attachments; it gets back the draw buffer that RT_Init read
        // from the driver.
        glDrawBuffer(static_cast<GLenum>(s_defaultDrawBuffer));
        return;
    }
    GLenum buffers[4] = {GL_COLOR_ATTACHMENT0};
    GLsizei n = 1;
    for (int32_t i = 1; i < 4; ++i) {
        if (e.attached[i]) buffers[n++] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    }
    glDrawBuffers(n, buffers);
}

// Works on whatever is bound to GL_FRAMEBUFFER, so the frame buffer of e must still be bound. With
// forget false the names stay recorded in the entry.
void DetachExtras(TargetEntry& e, bool forget)
{
    if (e.frameBuffer == 0) return;
    for (int32_t i = 1; i < 4; ++i) {
        if (!e.attached[i]) continue;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0);
        if (forget) e.attached[i] = 0;
    }
}

void BindTargetFrameBuffer(GLuint fb, int32_t w, int32_t h)
{
    TargetEntry& e = s_stack[s_index];
    // Has to run before the bind below, while the outgoing frame buffer is still the bound one.
    // After RT_Push the names are also recorded in the entry underneath, from which RT_Pop
    // attaches them again.
    DetachExtras(e, true);
    RT_BindFrameBuffer(fb, "BindTargetFrameBuffer");
    e.frameBuffer = fb;
    e.width = w;
    e.height = h;
    g_CurrentFrameBuffer = fb;
    g_TargetWidth = w;
    g_TargetHeight = h;
    SetDrawBuffers();
}

// Restores the write masks a clear opened to what the states applied.
void RestoreMasks()
{
    // Bits 0 to 3 stand for red, green, blue and alpha: a mask of 7 writes colour and leaves alpha
    // alone.
    const uint32_t m = g_Render.colourWriteMask;
    glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
    glDepthMask(g_Render.depthWrite);
    glStencilMask(g_Render.stencilWriteMask);
}

} // namespace

// Resets the stack to the window alone. Without a ready device just the bookkeeping is reset, and
// the limits read from GL keep their earlier values.
void RT_Init(int32_t windowWidth, int32_t windowHeight)
{
    s_initialised = true;
    s_index = 0;
    s_stack[0] = TargetEntry{0, {}, windowWidth, windowHeight};
    g_TargetWidth = windowWidth;
    g_TargetHeight = windowHeight;
    g_YFlip = 1;
    g_CurrentFrameBuffer = 0;
    g_BoundFrameBuffer = 0;
    if (!g_DeviceReady) return;
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    g_BoundFrameBuffer = static_cast<GLuint>(bound);
    GLint n = 1;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &n);
    // The upper limit of 4 matches the size of TargetEntry::attached and of the list in
    // SetDrawBuffers.
    s_maxAttachments = std::clamp(n, 1, 4);
    glGetIntegerv(GL_DRAW_BUFFER, &s_defaultDrawBuffer);
}

// Binds for both drawing and reading, which is why glReadPixels works right after it. Binding
// through here keeps g_BoundFrameBuffer true; g_CurrentFrameBuffer is left to the callers.
void RT_BindFrameBuffer(GLuint fb, const char* tag)
{
    if (fb == static_cast<GLuint>(-1)) g_LogConsole.Output("File: %s\n, Line: %d\n\n", tag, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    g_BoundFrameBuffer = fb;
}

bool RT_CurrentHasExtras()
{
    const TargetEntry& e = s_stack[s_index];
    return e.frameBuffer != 0 && (e.attached[1] || e.attached[2] || e.attached[3]);
}

// True if t is the current surface or one of its extra attachments. The test on t->name matters
// because empty slots hold 0, which a texture without a GL object would otherwise match.
bool RT_IsAttachedToCurrent(const DeviceTexture* t)
{
    const TargetEntry& e = s_stack[s_index];
    if (e.frameBuffer == 0 || !t) return false;
    if (t->frameBuffer == e.frameBuffer) return true;
    return t->name && (e.attached[1] == t->name || e.attached[2] == t->name || e.attached[3] == t->name);
}

namespace {
GLenum ReadGLError() { return glGetError(); }
GLErrorProbe s_errorProbe = ReadGLError;
} // namespace

// Replaces the source of the error code that RT_CreateFrameBuffer checks; null puts glGetError
// back.
void RT_SetErrorProbe(GLErrorProbe probe) { s_errorProbe = probe ? probe : ReadGLError; }

GLenum RT_AllocationError() { return s_errorProbe(); }

// Needs t->name to exist with storage of t->width by t->height. On failure the GL objects made so
// far stay recorded in t, and the previous target is bound again either way.
bool RT_CreateFrameBuffer(DeviceTexture* t)
{
    glBindTexture(GL_TEXTURE_2D, t->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &t->frameBuffer);
    ForgetSolidTarget();
    RT_BindFrameBuffer(t->frameBuffer, "CreateFrameBuffer");
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    if (t->flags & (kTexDepth | kTexDepth2)) {
        glGenRenderbuffers(1, &t->depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, t->depthBuffer);
        // A packed buffer serves depth and stencil with one object, and t->stencilBuffer is not
        // touched. Otherwise each gets its own renderbuffer, the stencil one just where the driver
        // supports it.
        if (g_Caps.packedDepthStencil) {
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, t->width, t->height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->depthBuffer);
        } else {
            glRenderbufferStorage(GL_RENDERBUFFER, g_Caps.depth24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16,
                                  t->width, t->height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->depthBuffer);
            if (g_Caps.stencil8) {
                glGenRenderbuffers(1, &t->stencilBuffer);
                glBindRenderbuffer(GL_RENDERBUFFER, t->stencilBuffer);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, t->width, t->height);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->stencilBuffer);
                g_LogConsole.Output("StencilID: %d\n", static_cast<int>(t->stencilBuffer));
            }
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // A new target starts transparent black, whatever the masks say.
    glViewport(0, 0, t->width, t->height);
    // glClear obeys the scissor rectangle, so a leftover one would leave part of the new surface
    // uncleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    RestoreMasks();
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // A depth buffer the driver had no memory for leaves the frame buffer
    // complete on some drivers: only the error tells.
    if (status == GL_FRAMEBUFFER_COMPLETE && RT_AllocationError() == GL_OUT_OF_MEMORY) status = GL_OUT_OF_MEMORY;
    if (status != GL_FRAMEBUFFER_COMPLETE)
        g_LogConsole.Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    RT_BindFrameBuffer(g_CurrentFrameBuffer, "CreateFrameBuffer");
    ReapplyViewport();
    return status == GL_FRAMEBUFFER_COMPLETE;
}

// Duplicates the top entry, attachments included, without touching GL; a following RT_Set then
// changes the copy. With 100 entries and the window at 0, the 100th nested push returns false.
bool RT_Push()
{
    EnsureInit();
    if (s_index >= kStackSize - 1) return false;
    s_stack[s_index + 1] = s_stack[s_index];
    ++s_index;
    return true;
}

// Slot 0 switches the top entry to the surface's own frame buffer and drops the extras. Slots 1 to
// 3 attach to the frame buffer that is current, so slot 0 has to be set first; on the window they
// attach nothing.
bool RT_Set(int32_t slot, DeviceTexture* t)
{
    FlushBatch();
    EnsureInit();
    if (slot < 0 || slot >= s_maxAttachments || !t) return false;
    // A texture without a GL object, or one without a frame buffer when slot 0 needs it, is
    // released and uploaded anew first.
    if (!t->name || (slot == 0 && !t->frameBuffer)) {
        Tex_Release(t);
        Tex_Upload(t, true, -1);
    }
    if (slot == 0) {
        if (t->frameBuffer) {
            BindTargetFrameBuffer(t->frameBuffer, t->width, t->height);
            g_YFlip = -1;
        }
        return true;
    }
    TargetEntry& e = s_stack[s_index];
    if (e.frameBuffer != 0 && t->name) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(slot), GL_TEXTURE_2D,
                               t->name, 0);
        e.attached[slot] = t->name;
        SetDrawBuffers();
    }
    return true;
}

bool RT_Pop()
{
    FlushBatch();
    EnsureInit();
    if (s_index == 0) return false;
    // The popped frame buffer is still bound here, as DetachExtras requires. The names need not be
    // forgotten, since the next RT_Push overwrites this entry.
    DetachExtras(s_stack[s_index], false);
    const TargetEntry& below = s_stack[s_index - 1];
    RT_BindFrameBuffer(below.frameBuffer, "PopRenderTarget");
    g_CurrentFrameBuffer = below.frameBuffer;
    g_TargetWidth = below.width;
    g_TargetHeight = below.height;
    --s_index;
    // The entry below may hold attachments that the popped one detached.
    if (below.frameBuffer) {
        for (int32_t i = 1; i < 4; ++i) {
            if (below.attached[i])
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D,
                                       below.attached[i], 0);
        }
    }
    // Must follow the decrement of s_index, because SetDrawBuffers reads the top entry.
    SetDrawBuffers();
    if (s_index == 0) g_YFlip = 1;
    return true;
}

// Copies w by h RGBA pixels, so out must hold w * h * 4 bytes. The rectangle is not clipped to the
// surface here.
bool RT_ReadSurface(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out)
{
    if (!t || !t->frameBuffer || !out || !ReadableSize(w, h)) return false;
    FlushBatch();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glFlush();
    RT_BindFrameBuffer(t->frameBuffer, "ReadSurfacePixels");
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    RT_BindFrameBuffer(g_CurrentFrameBuffer, "ReadSurfacePixels");
    return true;
}

// Reads from the GL texture if there is one, otherwise from the pixels in memory or a decoded
// blob. The output is tightly packed RGBA in stored row order.
bool RT_ReadTexture(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out)
{
    if (!t || !out || !ReadableSize(w, h)) return false;
    if (!t->frameBuffer && !t->name) {
        // From the source. The rectangle comes from a script: only the part
        // inside the image is copied, the rest of the block is cleared.
        const uint8_t* image = t->pixels;
        uint8_t* decoded = nullptr;
        int32_t iw = t->width, ih = t->height;
        if (!image) {
            if (!t->blob) return false;
            if (!Tex_DecodeBlob(t, &decoded, &iw, &ih)) {
                // 16-bit and compressed images have no pixels to give; only
                // an image of no known kind is worth a message.
                if (!Tex_BlobIsKnown(t)) g_LogConsole.Output("FAILED\n");
                return false;
            }
            image = decoded;
        }
        memset(out, 0, static_cast<size_t>(w) * h * 4);
        // 64-bit sums keep x + w from overflowing. With x = -2, w = 4 and an image 10 wide, x0 is
        // 0 and x1 is 2: two pixels are copied to columns 2 and 3 of the output row.
        const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + w, iw);
        for (int64_t r = std::max<int64_t>(y, 0); r < std::min<int64_t>(int64_t{y} + h, ih) && x1 > x0; ++r) {
            memcpy(out + ((r - y) * w + (x0 - x)) * 4, image + (r * iw + x0) * 4, static_cast<size_t>(x1 - x0) * 4);
        }
        // Frees the decoded copy alone; t->pixels still belongs to the texture.
        if (decoded) BR_FREE(decoded);
        return true;
    }
    if (!t->name) return false;
    FlushBatch();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glFlush();
    GLuint fb = 0;
    // glReadPixels reads from a frame buffer, so the texture is attached to a temporary one.
    glGenFramebuffers(1, &fb);
    RT_BindFrameBuffer(fb, "ReadTexturePixels");
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    glFlush();
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    // Deleting the bound frame buffer makes GL fall back to 0, so the current target has to be
    // bound again afterwards.
    glDeleteFramebuffers(1, &fb);
    RT_BindFrameBuffer(g_CurrentFrameBuffer, "ReadTexturePixels");
    return true;
}

void RT_WritePixels(const uint8_t* rgba, DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    FlushBatch();
    if (!rgba || !t || w <= 0 || h <= 0) return;
    // Size of the part inside the texture. With x = -3, w = 10 and a texture 5 wide, cw is min(7,
    // 5) - 0 = 5. Zero or less means that nothing overlaps.
    const int64_t cw = std::min<int64_t>(int64_t{x} + w, t->width) - std::max(x, 0);
    const int64_t ch = std::min<int64_t>(int64_t{y} + h, t->height) - std::max(y, 0);
    if (cw <= 0 || ch <= 0) return;
    if (!t->name) Tex_SetTexture(Tex_ActiveStage(), t, true);
    if (!t->name) return;
    ForgetSolidTarget();
    glBindTexture(GL_TEXTURE_2D, t->name);
    // The bind above replaced the texture of the active stage without going through the stage
    // bookkeeping.
    Tex_MarkActiveStageDirty();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Rows of the source are w wide; the clipped part starts inside them.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
    // Bytes to the first visible source pixel: x = -3, y = -2 and w = 10 give (2 * 10 + 3) * 4 =
    // 92.
    const size_t skip = (static_cast<size_t>(std::max(-y, 0)) * w + static_cast<size_t>(std::max(-x, 0))) * 4;
    glTexSubImage2D(GL_TEXTURE_2D, 0, std::max(x, 0), std::max(y, 0), static_cast<GLsizei>(cw),
                    static_cast<GLsizei>(ch), GL_RGBA, GL_UNSIGNED_BYTE, rgba + skip);
    // The row length is global GL state and would skew later uploads that expect tightly packed
    // rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

} // namespace ogl
