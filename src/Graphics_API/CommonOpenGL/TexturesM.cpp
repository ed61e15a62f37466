// Device textures: records over package blobs or run-time pixels, their GL
// textures made lazily at the first bind (again when a stage's mip switch
// asks for mipmaps they lack or have), the eight texture stages and the
// sampler parameters cached per texture.
#include <algorithm>
#include <cstring>

#include "Graphics/Graphics_Splash.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/CommonOpenGL/GraphicsM.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace ogl {

// Stands in wherever a stage is given no texture or one that could not be made. Null before
// Tex_InitModule and after Tex_ReleaseAll or its own Tex_Free, so its users test it first.
DeviceTexture* g_DefaultTexture = nullptr;
// Counts the binds Tex_SetTexture makes; binds done for creating or refilling a texture are not
// included.
int64_t g_TextureSwaps = 0;

namespace {

DeviceTexture* s_list = nullptr;  // every record, newest first
// The texture Tex_SetTexture last bound on each stage. These are plain pointers, so Tex_Release
// and Tex_Free must clear them before a name or record goes away.
DeviceTexture* s_stage[kStages] = {};
// True when the unit's GL binding may differ from s_stage, because an upload bound something
// directly or the held texture was released. A bind through Tex_SetTexture clears it.
bool s_stageDirty[kStages] = {};
// Mirrors GL's active texture unit. It stays right only while unit changes go through
// Tex_ActiveUnit, which skips the GL call when the numbers match.
int32_t s_activeStage = 0;

constexpr uint32_t kPngMagic = 0x474E5089u;  // "\x89PNG" little-endian
constexpr uint32_t kRawMagic = 0x20574152u;  // "RAW "
constexpr uint32_t kPvrMagic = 0x21525650u;  // "PVR!"

// Built byte by byte, so neither the pointer's alignment nor the host's byte order matters: 52 41
// 57 20 gives 0x20574152. The caller checks that four bytes are there.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint32_t ReadU32BE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16. Zero and
// negative values are refused first.
bool IsPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The header of a "RAW " blob: its pixels must be inside the blob.
struct RawHeader {
    int32_t width = 0, height = 0;
    bool sixteenBit = false;
    const uint8_t* pixels = nullptr;
};
// Reads four little-endian words (magic, width, height, and a format word where 1 means 16-bit
// pixels), with the pixels from byte 16. h is complete only when true is returned; a side of 0
// passes.
bool ReadRawHeader(const DeviceTexture* t, RawHeader* h)
{
    // The size test comes first: it covers the four header reads and keeps blobSize - 16 below
    // from wrapping.
    if (!t->blob || t->blobSize < 16 || ReadU32(t->blob) != kRawMagic) return false;
    const uint32_t w = ReadU32(t->blob + 4), ht = ReadU32(t->blob + 8);
    h->sixteenBit = ReadU32(t->blob + 12) == 1;
    // Compared while still unsigned, so a huge value is refused here instead of turning negative
    // in the cast to int32_t.
    if (w > static_cast<uint32_t>(kMaxDeviceSide) || ht > static_cast<uint32_t>(kMaxDeviceSide)) return false;
    // Taken in 64 bits so the product cannot wrap. A 64 x 64 image of 4-byte pixels needs 16384
    // bytes, so its blob must hold at least 16400.
    const uint64_t bytes = uint64_t{w} * ht * (h->sixteenBit ? 2 : 4);
    if (bytes > t->blobSize - 16) return false;
    h->width = static_cast<int32_t>(w);
    h->height = static_cast<int32_t>(ht);
    // Points into the blob, so it is valid only as long as the blob is and must not be freed.
    h->pixels = t->blob + 16;
    return true;
}

void UpdateSizeFlag(DeviceTexture* t)
{
    if (!IsPow2(t->width) || !IsPow2(t->height)) t->flags |= kTexNotPow2;
}

// Mode 0 gives no mipmaps, 1 gives them to every texture, 2 only to those flagged kTexWantMips.
// The -1 passed by first uploads matches neither case, so those build level 0 alone.
bool WantsMips(const DeviceTexture* t, int32_t mipMode)
{
    return mipMode == 1 || (mipMode == 2 && (t->flags & kTexWantMips));
}

// Levels down to 1 x 1, each channel the truncated mean of the pixels above.
void UploadMipmaps(DeviceTexture* t, const uint8_t* rgba, int32_t w, int32_t h)
{
    uint8_t* prev = nullptr;
    const uint8_t* src = rgba;
    int32_t level = 0;
    while (w > 1 || h > 1) {
        const int32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
        auto* next = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(nw) * nh * 4));
        for (int32_t y = 0; y < nh; ++y) {
            for (int32_t x = 0; x < nw; ++x) {
                const int32_t x0 = w > 1 ? x * 2 : x, y0 = h > 1 ? y * 2 : y;
                const int32_t x1 = w > 1 ? x0 + 1 : x0, y1 = h > 1 ? y0 + 1 : y0;
                // The number of distinct source pixels: 4 normally, 2 once one side is down to 1.
                // Both sides cannot be 1 here, as the loop would have ended.
                const int32_t n = (x1 != x0 ? 2 : 1) * (y1 != y0 ? 2 : 1);
                for (int c = 0; c < 4; ++c) {
                    // Summed as int, since four channels can reach 1020. Values 10, 11, 11, 11
                    // make 43, and 43 / 4 is stored as 10.
                    int32_t sum = src[(static_cast<size_t>(y0) * w + x0) * 4 + c];
                    if (x1 != x0) sum += src[(static_cast<size_t>(y0) * w + x1) * 4 + c];
                    if (y1 != y0) sum += src[(static_cast<size_t>(y1) * w + x0) * 4 + c];
                    if (x1 != x0 && y1 != y0) sum += src[(static_cast<size_t>(y1) * w + x1) * 4 + c];
                    next[(static_cast<size_t>(y) * nw + x) * 4 + c] = static_cast<uint8_t>(sum / n);
                }
            }
        }
        ++level;
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, next);
        // The older level can go only now, because src pointed at it while next was being filled.
        // The caller's rgba is never in prev, so it is not freed here.
        if (prev) BR_FREE(prev);
        prev = next;
        src = next;
        w = nw;
        h = nh;
    }
    if (prev) BR_FREE(prev);
    // Set even for a 1 x 1 image that needed no further level; otherwise NeedsRecreate would ask
    // for a rebuild at every bind in mode 1.
    t->flags |= kTexHasMips;
}

// Leaves the new name bound on the active unit without telling s_stage, hence the dirty mark.
void GenAndBind(DeviceTexture* t)
{
    glGenTextures(1, &t->name);
    glBindTexture(GL_TEXTURE_2D, t->name);
    Tex_MarkActiveStageDirty();
}

void UploadRGBA(DeviceTexture* t, const uint8_t* rgba, int32_t w, int32_t h, int32_t mipMode)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Marks that this path is able to build mipmaps. The 16-bit and PVR paths leave it unset, so
    // mode 1 does not recreate those textures in vain.
    t->flags |= kTexCanMip;
    if (WantsMips(t, mipMode) && rgba) UploadMipmaps(t, rgba, w, h);
}

// A texture with nothing to show starts cleared, not with what the driver
// left in its memory; zeroed in bands so a large one needs no large block.
void UploadCleared(int32_t w, int32_t h)
{
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (w <= 0 || h <= 0) return;
    // Bands of about 1 MiB, at least one row and at most the whole height: a width of 1024 takes
    // 4096 bytes a row, so 256 rows at a time.
    const int32_t rows = std::max<int32_t>(1, std::min<int32_t>(h, (1 << 20) / (w * 4)));
    auto* zeros = static_cast<uint8_t*>(BR_ALLOC(static_cast<uint64_t>(w) * rows * 4));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int32_t y = 0; y < h; y += rows)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, std::min(rows, h - y), GL_RGBA, GL_UNSIGNED_BYTE, zeros);
    BR_FREE(zeros);
}

// On a decoding failure t gets no GL name, which is how Tex_SetTexture learns that it must fall
// back to the default texture.
void LoadTextureFromPNG(DeviceTexture* t, int32_t mipMode)
{
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    // Halving for the texture scale belongs to the decoder of the image
    // layer; at scale 1 (the only one so far) no record is halved.
    if (!DecodePngRGBA(t->blob, static_cast<int64_t>(t->blobSize), &pixels, &w, &h)) {
        g_LogConsole.Output("LoadTextureFromPNG :: a PNG error occured");
        return;
    }
    Tex_BindDefault();
    // The decoded size replaces the one taken from the header when the record was made.
    t->width = w;
    t->height = h;
    GenAndBind(t);
    UploadRGBA(t, pixels, w, h, mipMode);
    BR_FREE(pixels);
    t->format = kTexFormatRGBA8;
}

// True when t has no GL texture or its mipmaps do not fit mode m. In mode 2 the wanted and present
// flags must agree, so a texture with levels but without kTexWantMips is rebuilt without them.
bool NeedsRecreate(const DeviceTexture* t, int32_t m)
{
    if (!t->name) return true;
    if (m == 0 && (t->flags & kTexHasMips)) return true;
    if (m == 1 && (t->flags & kTexCanMip) && !(t->flags & kTexHasMips)) return true;
    if (m == 2 && (((t->flags & kTexWantMips) != 0) != ((t->flags & kTexHasMips) != 0))) return true;
    return false;
}

void Unlink(DeviceTexture* t)
{
    // Walks the links rather than the records, so removing the head needs no special case. A
    // record not in the list is left alone.
    for (DeviceTexture** p = &s_list; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            return;
        }
    }
}

DeviceTexture* NewRecord()
{
    auto* t = new DeviceTexture;
    t->next = s_list;
    s_list = t;
    return t;
}

} // namespace

// Does not check the range; stage must be within 0 to kStages - 1, as it later indexes the stage
// arrays.
void Tex_ActiveUnit(int32_t stage)
{
    if (stage == s_activeStage) return;
    s_activeStage = stage;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
}
int32_t Tex_ActiveStage() { return s_activeStage; }
void Tex_MarkActiveStageDirty() { s_stageDirty[s_activeStage] = true; }
bool Tex_StageDirty(int32_t stage) { return stage >= 0 && stage < kStages && s_stageDirty[stage]; }
DeviceTexture* Tex_StageTexture(int32_t stage) { return stage >= 0 && stage < kStages ? s_stage[stage] : nullptr; }

// Makes no GL calls: it only reads the size from the header so that callers know it before the
// first bind. The blob is kept by pointer and must outlive the record or its Tex_Free. A size
// above kMaxDeviceSide is not taken over.
DeviceTexture* Tex_CreateRecord(const uint8_t* blob, size_t size, int32_t format, bool scalable)
{
    DeviceTexture* t = NewRecord();
    t->blob = blob;
    t->blobSize = blob ? size : 0;
    t->format = format;
    if (!scalable) t->flags |= kTexNoScale;
    // 24 bytes reach just past the height field at 20 to 23.
    if (t->blobSize >= 24 && ReadU32(blob) == kPngMagic) {
        // IHDR's width and height at 16 and 20, big-endian.
        const uint32_t w = ReadU32BE(blob + 16), h = ReadU32BE(blob + 20);
        if (w <= static_cast<uint32_t>(kMaxDeviceSide) && h <= static_cast<uint32_t>(kMaxDeviceSide)) {
            t->width = static_cast<int32_t>(w);
            t->height = static_cast<int32_t>(h);
        }
        t->format = kTexFormatRGBA8;
    } else if (RawHeader raw; ReadRawHeader(t, &raw)) {
        t->width = raw.width;
        t->height = raw.height;
        t->format = raw.sixteenBit ? kTexFormatRGBA4 : kTexFormatRGBA8;
    } else if (t->blobSize >= 48 && ReadU32(blob + 44) == kPvrMagic) {
        // In this header the height comes before the width.
        const uint32_t h = ReadU32(blob + 4), w = ReadU32(blob + 8);
        if (w <= static_cast<uint32_t>(kMaxDeviceSide) && h <= static_cast<uint32_t>(kMaxDeviceSide)) {
            t->width = static_cast<int32_t>(w);
            t->height = static_cast<int32_t>(h);
        }
        t->format = kTexFormatRGBA8;
    }
    return t;
}

// Plain textures get a cleared pixel block here and their GL texture later; render targets get no
// pixels, but a GL texture and frame buffer at once if the device is ready. A side of 0 gives a
// record with neither, and a side out of range gives null.
DeviceTexture* Tex_CreateDevice(int32_t w, int32_t h, int32_t value, uint32_t flags, int32_t format)
{
    if (w < 0 || h < 0 || w > kMaxDeviceSide || h > kMaxDeviceSide) return nullptr;
    DeviceTexture* t = NewRecord();
    t->value = value;
    t->format = format;
    if (w == 0 || h == 0) return t;
    t->width = w;
    t->height = h;
    if (g_DeviceReady) {
        Tex_BindDefault();
        Tex_ApplySamplerParams();
    }
    if (!(flags & kCreateRenderTarget)) {
        // Cleared: a texture nobody filled must not show old heap contents.
        t->pixels = static_cast<uint8_t*>(BR_ALLOC(static_cast<uint64_t>(w) * h * 4 + 16));
        return t;
    }
    if (flags & kCreateWithDepth) t->flags |= kTexDepth | kTexDepth2;
    UpdateSizeFlag(t);
    // Without a device the record holds only its size; Tex_Upload makes the texture and frame
    // buffer at the first bind.
    if (!g_DeviceReady) return t;
    GenAndBind(t);
    // Older errors are drained first, so that the check below reports on this allocation alone.
    while (glGetError() != GL_NO_ERROR) {}
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // A target the driver had no memory for is no texture: the caller is
    // told, rather than drawing into nothing.
    const bool stored = RT_AllocationError() != GL_OUT_OF_MEMORY;
    if (!stored) g_LogConsole.Output("CreateTexture(): out of memory for a %d x %d target\n", w, h);
    if (!stored || !RT_CreateFrameBuffer(t)) {
        Tex_Free(t);
        return nullptr;
    }
    return t;
}

// Works only on records with their own pixel block, so blob textures and render targets return
// false. The block is updated first and then sent to GL: as a new texture if there is no name yet,
// otherwise into the existing one.
bool Tex_Fill(DeviceTexture* t, int32_t w, int32_t h, const uint8_t* rgba)
{
    if (!t || !t->pixels || !rgba || w <= 0 || h <= 0) return false;
    // Rows past the record's size are dropped; a smaller source leaves the rest cleared.
    const int32_t cw = w < t->width ? w : t->width, ch = h < t->height ? h : t->height;
    if (cw < t->width || ch < t->height) memset(t->pixels, 0, static_cast<size_t>(t->width) * t->height * 4);
    // Copied row by row because the two widths may differ. A 6 x 2 source into a 4 x 4 record
    // copies 4 pixels of each row, the second from byte 24 to byte 16, and rows 2 and 3 stay zero.
    for (int32_t y = 0; y < ch; ++y)
        memcpy(t->pixels + static_cast<size_t>(y) * t->width * 4, rgba + static_cast<size_t>(y) * w * 4,
               static_cast<size_t>(cw) * 4);
    if (!t->name && g_DeviceReady) Tex_Upload(t, true, -1);
    else if (t->name) Tex_UploadRegion(t, 0, 0, t->width, t->height);
    g_LogConsole.Output("finished(2)!!\n");
    return true;
}

DeviceTexture* Tex_CreateFromRGBA(const uint8_t* rgba, int32_t w, int32_t h)
{
    // Sides of 0 must be refused here: Tex_CreateDevice would return a record without pixels for
    // them, and the copy below needs the block.
    if (!rgba || w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide) return nullptr;
    DeviceTexture* t = Tex_CreateDevice(w, h, 0, 0, kTexFormatRGBA8);
    if (!t) return nullptr;
    memcpy(t->pixels, rgba, static_cast<size_t>(w) * h * 4);
    if (g_DeviceReady) Tex_Upload(t, true, -1);
    g_LogConsole.Output("finished(2)!!\n");
    return t;
}

// Makes a new GL texture from the blob, the pixel block or, for a render target, the size alone.
// It does not delete an earlier name, so callers release t first or call it only when there is
// none. If nothing could be made, t->name stays 0. The new texture is left bound on the active
// unit, which is marked dirty.
void Tex_Upload(DeviceTexture* t, bool bindDefaultFirst, int32_t mipMode)
{
    ForgetSolidTarget();
    // The default texture is excluded because binding it while it has no name would lead straight
    // back here.
    if (bindDefaultFirst && t != g_DefaultTexture) Tex_BindDefault();
    if (t->blob) {
        RawHeader raw;
        // A blob too short for a magic number reads as 0 and ends in the unknown format branch.
        const uint32_t magic = t->blobSize >= 4 ? ReadU32(t->blob) : 0;
        if (magic == kPngMagic) {
            g_LogConsole.Output("Texture #3 %d,%d\n", t->width, t->height);
            LoadTextureFromPNG(t, mipMode);
        } else if (ReadRawHeader(t, &raw)) {
            t->width = raw.width;
            t->height = raw.height;
            GenAndBind(t);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            if (raw.sixteenBit) {
                t->format = kTexFormatRGBA4;
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, raw.width, raw.height, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4,
                             raw.pixels);
            } else {
                t->format = kTexFormatRGBA8;
                UploadRGBA(t, raw.pixels, raw.width, raw.height, mipMode);
            }
        } else if (t->blobSize >= 48 && ReadU32(t->blob + 44) == kPvrMagic) {
            t->format = kTexFormatRGBA8;
            GenAndBind(t);
            UploadCleared(t->width, t->height);
        } else {
            g_LogConsole.Output("FAILED: Unknown texture format. %08x\n", magic);
        }
    } else {
        g_LogConsole.Output("Texture #1 %d,%d\n", t->width, t->height);
        if (t->pixels) {
            g_LogConsole.Output("Texture #2 %d,%d\n", t->width, t->height);
            GenAndBind(t);
            UploadRGBA(t, t->pixels, t->width, t->height, mipMode);
        } else if (t->width > 0 && t->height > 0) {
            // A render target whose GL objects were released.
            GenAndBind(t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            RT_CreateFrameBuffer(t);
        }
    }
    // The flag pairs one unpacked message with one flushed message in Tex_Release, however often t
    // is uploaded in between.
    if (t->name && !(t->flags & kTexAnnounced)) {
        t->flags |= kTexAnnounced;
        if (TextureDebugLevel() != 0) LogTextureUnpacked(t);
    }
    if (t->width == 0 || t->height == 0) t->flags |= kTexNotPow2;
    else UpdateSizeFlag(t);
    // A new GL texture starts with GL's default parameters, so the cached ones no longer describe
    // it. setAll makes the next Tex_ApplySamplerParams send them all, and version -1 keeps it from
    // returning early.
    t->setAll = true;
    t->samplerVersion = -1;
}

void Tex_BindDefault() { Tex_SetTexture(s_activeStage, nullptr, true); }

// Binds t on a stage, or the default texture for null, and makes or remakes the GL texture if
// needed. Order matters: the unit is selected first, and s_stage is set before
// Tex_ApplySamplerParams, which finds its texture there.
void Tex_SetTexture(int32_t stage, DeviceTexture* t, bool forced)
{
    if (stage < 0 || stage >= kStages) return;
    if (!forced) {
        DeviceTexture* held = s_stage[stage];
        // Null counts as a match when the default is held. This test ignores the dirty mark, so a
        // caller that must restore a disturbed binding has to pass forced.
        if (held && held->name && (held == t || (!t && held == g_DefaultTexture))) return;
    }
    if (!g_DeviceReady) return;
    Tex_ActiveUnit(stage);
    if (!t) {
        DeviceTexture* d = g_DefaultTexture;
        if (!d) return;
        if (!d->name) Tex_Upload(d, false, -1);
        ++g_TextureSwaps;
        glBindTexture(GL_TEXTURE_2D, d->name);
        s_stage[stage] = d;
        s_stageDirty[stage] = false;
        Tex_ApplySamplerParams();
        return;
    }
    // Sampling a texture while drawing into it is undefined in GL. The stage keeps what it had.
    if (RT_IsAttachedToCurrent(t)) {
        g_LogConsole.Output("Trying to set texture that is also bound as surface - bailing...\n");
        return;
    }
    const int32_t m = g_Samplers[stage].mipSwitch;
    if (NeedsRecreate(t, m)) {
        // Releasing first deletes the old name, which Tex_Upload would otherwise overwrite and
        // leak.
        Tex_Release(t);
        Tex_Upload(t, true, m);
        Tex_ActiveUnit(stage);
        if (!t->name) {
            // Could not be made (a broken image): draw with white.
            Tex_SetTexture(stage, nullptr, true);
            return;
        }
    }
    ++g_TextureSwaps;
    glBindTexture(GL_TEXTURE_2D, t->name);
    s_stage[stage] = t;
    s_stageDirty[stage] = false;
    Tex_ApplySamplerParams();
}

// Works on the texture of the active stage, which must be the one bound there. GL keeps these
// parameters in the texture, not in the unit, so the cache lives in the record and only
// differences are sent.
void Tex_ApplySamplerParams()
{
    DeviceTexture* t = s_stage[s_activeStage];
    if (!t) t = g_DefaultTexture;
    if (!t || !t->name || t->samplerVersion == g_SamplerVersion) return;
    const SamplerShadow& s = g_Samplers[s_activeStage];
    const bool all = t->setAll;
    const int32_t mag = s.magFilter == 1 ? GL_LINEAR : GL_NEAREST;
    if (all || t->magFilter != mag) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
        t->magFilter = mag;
    }
    // Mipmap filters are used only when the levels exist; without them GL treats the texture as
    // incomplete and it does not sample properly.
    if (t->flags & kTexHasMips) {
        const bool linear = s.minFilter == 1 || s.minFilter == 2;
        // mipFilter 0 picks the nearest level, other values blend two levels. With minFilter 1 and
        // mipFilter 2 the result is GL_LINEAR_MIPMAP_LINEAR.
        const int32_t min = s.mipFilter == 0 ? (linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                             : (linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
        if (all || t->minFilter != min || t->mipFilter != s.mipFilter) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            t->minFilter = min;
            t->mipFilter = s.mipFilter;
        }
        if (all || t->lodBias != s.bias) {
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, s.bias);
            t->lodBias = s.bias;
        }
        if (g_Caps.anisotropy) {
            int32_t aniso = 1;
            // Anisotropy applies only to mipFilter 2 and is held to the driver's limit: 16 asked
            // with a limit of 8 gives 8. Other filters set it back to 1.
            if (s.mipFilter == 2) aniso = s.maxAnisotropy < g_Caps.maxAnisotropy ? s.maxAnisotropy : g_Caps.maxAnisotropy;
            if (all || t->anisotropy != aniso) {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(aniso));
                t->anisotropy = aniso;
            }
        }
        if (all || t->minLod != s.minLevel) {
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, s.minLevel);
            t->minLod = s.minLevel;
        }
        if (all || t->maxLod != s.maxLevel) {
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD, s.maxLevel);
            t->maxLod = s.maxLevel;
        }
    } else {
        const int32_t min = s.minFilter == 1 ? GL_LINEAR : GL_NEAREST;
        if (all || t->minFilter != min) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            t->minFilter = min;
        }
    }
    const int32_t wrapS = s.addressU == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    const int32_t wrapT = s.addressV == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    if (all || t->addressU != wrapS) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
        t->addressU = wrapS;
    }
    if (all || t->addressV != wrapT) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
        t->addressV = wrapT;
    }
    t->setAll = false;
    t->samplerVersion = g_SamplerVersion;
}

// Makes the GL texture ahead of its first bind, using stage 0's mip switch. A later bind on a
// stage with another switch may still have to remake it.
void Tex_Prefetch(DeviceTexture* t)
{
    if (!t || !g_DeviceReady) return;
    const int32_t m = g_Samplers[0].mipSwitch;
    if (!NeedsRecreate(t, m)) return;
    Tex_Release(t);
    Tex_Upload(t, true, m);
}

// Sends part of the pixel block to GL. False means only that there is no block; with no GL texture
// yet it returns true, as the later upload takes the whole block anyway.
bool Tex_UploadRegion(DeviceTexture* t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!t || !t->pixels) return false;
    if (!t->name) return true;
    const int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // Added in 64 bits so that x + w cannot overflow. With x -4 and w 10 in a 64-wide texture, x0
    // is 0 and x1 is 6, so 6 columns are sent.
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, t->width), y1 = std::min<int64_t>(int64_t{y} + h, t->height);
    if (x1 <= x0 || y1 <= y0) return true;
    const int32_t cw = static_cast<int32_t>(x1 - x0), ch = static_cast<int32_t>(y1 - y0);
    ForgetSolidTarget();
    // Puts the default in s_stage first, so the stage does not go on claiming its former texture
    // after the direct bind below.
    Tex_BindDefault();
    glBindTexture(GL_TEXTURE_2D, t->name);
    Tex_MarkActiveStageDirty();
    // The block's rows are the texture's width; GL steps through them itself.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, t->width);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE,
                    t->pixels + (static_cast<size_t>(y0) * t->width + x0) * 4);
    // Row length is global GL state; left set, it would skew later uploads, which expect tightly
    // packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

// Drops the GL objects but keeps the record with its blob or pixels, so the next bind can make
// them again. What was drawn into a render target is lost, as it has no such copy.
void Tex_Release(DeviceTexture* t)
{
    if (!t) return;
    if (t->flags & kTexAnnounced) {
        t->flags &= ~kTexAnnounced;
        if (TextureDebugLevel() != 0) LogTextureFlushed(t);
    }
    // The levels go with the GL texture. Left set, the flag would select mipmap filters for a
    // remade texture that has none.
    t->flags &= ~kTexHasMips;
    if (t->name) {
        for (int32_t s = 0; s < kStages; ++s) {
            if (s_stage[s] == t) {
                s_stage[s] = nullptr;
                s_stageDirty[s] = true;
            }
        }
        // Without a device there is nothing to call GL on, so the names are merely forgotten.
        if (g_DeviceReady) glDeleteTextures(1, &t->name);
        t->name = 0;
    }
    if (t->frameBuffer) ForgetSolidTarget();
    if (g_DeviceReady) {
        if (t->frameBuffer) glDeleteFramebuffers(1, &t->frameBuffer);
        if (t->depthBuffer) glDeleteRenderbuffers(1, &t->depthBuffer);
        if (t->stencilBuffer) glDeleteRenderbuffers(1, &t->stencilBuffer);
    }
    t->frameBuffer = t->depthBuffer = t->stencilBuffer = 0;
    t->setAll = true;
    t->samplerVersion = -1;
}

// Ends the record itself: the batch hook and the stages let go of t first, then its GL objects,
// its pixels and its place in the list. The blob is not owned and only the pointer is dropped.
void Tex_Free(DeviceTexture* t)
{
    if (!t) return;
    Device_BatchHooks().forgetTexture(t);
    // Tex_Release clears the stages only for a texture that has a GL name; this covers the other
    // case.
    for (int32_t s = 0; s < kStages; ++s) {
        if (s_stage[s] == t) {
            s_stage[s] = nullptr;
            s_stageDirty[s] = true;
        }
    }
    Tex_Release(t);
    if (t->pixels) BR_FREE(t->pixels);
    t->pixels = nullptr;
    t->blob = nullptr;
    Unlink(t);
    if (t == g_DefaultTexture) g_DefaultTexture = nullptr;
    delete t;
}

// Needs a live GL context, since it uploads at once. Calling it again replaces the earlier default
// texture.
void Tex_InitModule()
{
    if (g_DefaultTexture) Tex_Free(g_DefaultTexture);
    DeviceTexture* d = Tex_CreateDevice(16, 16, 1, 0, kTexFormatRGBA8);
    // All four channels at 255 make opaque white.
    memset(d->pixels, 255, 16 * 16 * 4);
    d->flags |= kTexKeep;
    g_DefaultTexture = d;
    Tex_Upload(d, false, -1);
    g_LogConsole.Output("finished(2)!!\n");
}

// Run when the GL context goes away: the default texture is freed, while the other records stay
// listed without GL objects and are made again when next bound.
void Tex_ReleaseAll()
{
    if (g_DefaultTexture) Tex_Free(g_DefaultTexture);
    for (DeviceTexture* t = s_list; t; t = t->next) Tex_Release(t);
    for (int32_t s = 0; s < kStages; ++s) {
        s_stage[s] = nullptr;
        s_stageDirty[s] = false;
    }
    // Matches a new GL context, where unit 0 is active; no GL call is made here.
    s_activeStage = 0;
    g_DefaultTexture = nullptr;
}

// Looks at signatures only, so a damaged image with a known magic number still counts as known.
bool Tex_BlobIsKnown(const DeviceTexture* t)
{
    if (!t->blob || t->blobSize < 4) return false;
    const uint32_t magic = ReadU32(t->blob);
    return magic == kPngMagic || magic == kRawMagic || (t->blobSize >= 48 && ReadU32(t->blob + 44) == kPvrMagic);
}

// Gives a new RGBA block that the caller frees with BR_FREE. Raw blobs of 16-bit pixels and PVR
// blobs return false.
bool Tex_DecodeBlob(const DeviceTexture* t, uint8_t** pixels, int32_t* w, int32_t* h)
{
    *pixels = nullptr;
    if (!t->blob || t->blobSize < 4) return false;
    if (ReadU32(t->blob) == kPngMagic) return DecodePngRGBA(t->blob, static_cast<int64_t>(t->blobSize), pixels, w, h);
    RawHeader raw;
    if (!ReadRawHeader(t, &raw) || raw.sixteenBit) return false;
    // The request below is one byte larger, so even an image with a side of 0 asks for a non-empty
    // block.
    const size_t bytes = static_cast<size_t>(raw.width) * raw.height * 4;
    *pixels = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes + 1));
    memcpy(*pixels, raw.pixels, bytes);
    *w = raw.width;
    *h = raw.height;
    return true;
}

} // namespace ogl
