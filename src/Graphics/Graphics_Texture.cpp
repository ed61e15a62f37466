// The texture table and the package's texture chunks. A slot's record lives
// as long as the table and is reused once freed; its device texture is made
// from the kept source (a package blob used in place, or owned RGBA) when
// first asked for, and can be dropped and made again.
#include "Graphics/Graphics_Texture.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Texture_Builtins.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Package.h"

namespace {

// The kind picks the branch MakeDeviceTexture takes. None and Registered hold nothing to build
// from, so an attempt to make a device texture for them ends as failed.
enum class Source : uint8_t { None, Blob, Pixels, Cleared, Filled, Registered };

// What the device texture of a slot is made from.
struct TextureSource {
    // Copies of this struct share their buffers and it has no destructor, so exactly one copy, the
    // one in s_sources, may be given to ReleaseSource.
    Source kind = Source::None;
    const uint8_t* blob = nullptr;  // Blob: the package's bytes, or an owned copy
    uint64_t length = 0;
    // Decides whether ReleaseSource frees the blob; a blob inside the package must never be freed
    // here.
    bool ownsBlob = false;
    uint8_t* pixels = nullptr;      // Pixels: owned RGBA of the entry's size
    uint32_t fill = 0;              // Filled: the RGBA bytes of every pixel
    // Passed on to the image decoder, or to the device for blobs it takes as they are.
    bool halve = false;
    bool failed = false;            // decoding failed once: not tried again
    // Set for targets that are drawn into; FlushAllTextures passes over them, since the source
    // cannot bring back what was drawn.
    bool renderTarget = false;
    uint32_t flags = 0;
    uint32_t scale = 0;
};

// Made once and never destroyed: records stay reachable until the process
// ends, and nothing outlives a destroyed table at exit.
std::vector<TexturePage*>& s_pages = *new std::vector<TexturePage*>;
// Runs parallel to s_pages: index i names the same slot in both, so the two must grow and be
// cleared together.
std::vector<TextureSource>& s_sources = *new std::vector<TextureSource>;
// Its members are called without a null test; SetImageDecoders keeps that valid by putting the
// default in place of a null.
ImageDecoders s_decoders;

// Each group owns its textures array, which FreeGroups releases; clearing the vector alone would
// leak them.
std::vector<TextureGroup> s_groups;
std::vector<EmbeddedImage> s_images;
int32_t s_textureDebugLevel = 0;

GraphicsDevice* TextureDevice() { return Graphics_CurrentDevice(); }

// A side of 0 gives a reciprocal of 0 rather than infinity, and callers test for > 0 before
// dividing by it. A side of 256 gives 0.00390625.
void SetReciprocals(TexturePage& page, int32_t width, int32_t height)
{
    page.recipWidth = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
    page.recipHeight = height > 0 ? 1.0f / static_cast<float>(height) : 0.0f;
}

// Takes the lowest freed slot before growing the table, so an index kept after FreeTexture may
// later name a different texture. Records are reset in place, which keeps TexturePage pointers
// usable across reuse.
int32_t AllocTextureSlot()
{
    for (size_t i = 0; i < s_pages.size(); ++i) {
        if (!s_pages[i]->valid) {
            *s_pages[i] = TexturePage{};
            // Overwriting loses nothing: FreeTexture released the buffers when it cleared valid.
            s_sources[i] = TextureSource{};
            return static_cast<int32_t>(i);
        }
    }
    s_pages.push_back(new TexturePage{});
    s_sources.emplace_back();
    return static_cast<int32_t>(s_pages.size() - 1);
}

// Takes over the buffers that source points to; the caller must not free them afterwards. The
// sides must fit the record's 16-bit fields, although the reciprocals are worked out from the full
// values.
int32_t NewEntry(int32_t width, int32_t height, const TextureSource& source)
{
    const int32_t index = AllocTextureSlot();
    TexturePage& page = *s_pages[static_cast<size_t>(index)];
    page.width = static_cast<int16_t>(width);
    page.height = static_cast<int16_t>(height);
    SetReciprocals(page, width, height);
    page.valid = 1;
    s_sources[static_cast<size_t>(index)] = source;
    return index;
}

// Ends by resetting the whole record, so a second call frees nothing. The kind, flags and
// renderTarget mark go too, and a caller that still needs them must save them first.
void ReleaseSource(TextureSource& source)
{
    if (source.ownsBlob) MemoryManager::Free(const_cast<uint8_t*>(source.blob));
    MemoryManager::Free(source.pixels);
    source = TextureSource{};
}

// Drops only the device side. The source stays, so the next GetTextureApiObject can build the
// texture again.
void ReleaseDevice(TexturePage& page)
{
    if (page.device) TextureDevice()->FreeTextureRecord(page.device);
    page.device = nullptr;
}

// The tags are written as Word reads them on a little-endian machine, with the first character in
// the lowest byte.
constexpr uint32_t kRawTag = 0x20574152;  // "RAW "
constexpr uint32_t kPvrTag = 0x21525650;  // "PVR!"
// Four words: tag, width, height and format. The pixels follow directly.
constexpr uint32_t kRawHeader = 16;

// Copies the bytes instead of casting the pointer, because a blob may start at an address that is
// not aligned for 32-bit reads.
uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The blob kinds a texture record recognises, and the size each reports.
// Raw blobs of 32-bit pixels hold them after their header; what the length
// cannot hold is refused when the texture is made.
void DescribeBlob(const uint8_t* blob, uint64_t length, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    // A null blob reports 0 x 0, as does any kind not recognised below; the entry is still made,
    // just without a size.
    if (!blob) return;
    // The first word of the PNG signature. It is tested before the PVR tag at byte 44, because
    // that position in a PNG is ordinary data and could match by chance.
    if (length >= 8 && Word(blob) == 0x474E5089) {
        int32_t w = 0, h = 0;
        if (s_decoders.pngSize(blob, length, &w, &h)) *width = w, *height = h;
    } else if (length >= kRawHeader && Word(blob) == kRawTag) {
        *width = static_cast<int32_t>(Word(blob + 4));
        *height = static_cast<int32_t>(Word(blob + 8));
    } else if (length >= 48 && Word(blob + 44) == kPvrTag) {
        *height = static_cast<int32_t>(Word(blob + 4));
        *width = static_cast<int32_t>(Word(blob + 8));
    }
    // Sizes the entry's 16-bit fields cannot hold describe no image.
    if (*width < 0 || *height < 0 || *width > INT16_MAX || *height > INT16_MAX) *width = *height = 0;
}

// RGBA of a blob (memory manager, owned by the caller), or null.
uint8_t* DecodeBlob(const TextureSource& source, int32_t* width, int32_t* height)
{
    // A null blob has length 0, so the header test fails before anything is read through the
    // pointer.
    const uint8_t* blob = source.blob;
    if (source.length >= kRawHeader && Word(blob) == kRawTag) {
        const uint32_t w = Word(blob + 4), h = Word(blob + 8), format = Word(blob + 12);
        // 16-bit raw pages have no RGBA form on this device.
        if (format == 1 || w == 0 || h == 0 || w > INT16_MAX || h > INT16_MAX) return nullptr;
        // Worked out in 64 bits: the largest page allowed, 32767 x 32767, needs 4,294,705,156
        // bytes, which a signed 32-bit product could not hold.
        const uint64_t bytes = uint64_t(w) * h * 4;
        // The length was found to be at least the header's 16 bytes, so the subtraction cannot
        // wrap round.
        if (bytes > source.length - kRawHeader) return nullptr;
        auto* pixels = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes));
        memcpy(pixels, blob + kRawHeader, bytes);
        *width = static_cast<int32_t>(w);
        *height = static_cast<int32_t>(h);
        return pixels;
    }
    // The decoder reports the size it really produced, which may be smaller than the entry's when
    // halve is set.
    return s_decoders.decode(blob, source.length, width, height, source.halve);
}

// Pages that have no RGBA form here and go to the device as they are: raw
// 16-bit pixels (uploaded in their own packing) and PVR pages (sized by
// their header; the compressed data is not uploaded).
bool DeviceTakesBlob(const TextureSource& source)
{
    const uint8_t* blob = source.blob;
    if (!blob) return false;
    if (source.length >= kRawHeader && Word(blob) == kRawTag) {
        const uint32_t w = Word(blob + 4), h = Word(blob + 8);
        // Only format 1, the 16-bit packing, is taken here. Other raw formats answer false and go
        // through DecodeBlob.
        if (Word(blob + 12) != 1 || w == 0 || h == 0 || w > uint32_t(kMaxDeviceSide) || h > uint32_t(kMaxDeviceSide))
            return false;
        // Two bytes per pixel: a 64 x 32 page needs 4096 bytes after the header.
        return uint64_t(w) * h * 2 <= source.length - kRawHeader;
    }
    // PNG is ruled out explicitly for the same reason DescribeBlob tests it first: its data may
    // hold the tag at byte 44.
    if (source.length >= 48 && Word(blob) != 0x474E5089 && Word(blob + 44) == kPvrTag) {
        const uint32_t h = Word(blob + 4), w = Word(blob + 8);
        return w > 0 && h > 0 && w <= uint32_t(kMaxDeviceSide) && h <= uint32_t(kMaxDeviceSide);
    }
    return false;
}

// The device may make the GL texture of a new record before the record
// knows its entry; the announcement that could not name it goes out now.
void OwnDeviceTexture(TexturePage& page, int32_t index)
{
    // LogTextureLine ignores a texture whose tableIndex is -1, so the index must be set before the
    // announcement is repeated.
    page.device->tableIndex = index;
    if ((page.device->flags & kTexAnnounced) && s_textureDebugLevel != 0) LogTextureUnpacked(page.device);
}

// Expects a valid index whose page has no device texture yet; GetTextureApiObject checks both. It
// turns the source into RGBA, hands that to the device and stores the result in the page. A
// failure is remembered in source.failed, so a broken image costs one attempt and not one per
// draw.
DeviceTexture* MakeDeviceTexture(int32_t index)
{
    TexturePage& page = *s_pages[static_cast<size_t>(index)];
    TextureSource& source = s_sources[static_cast<size_t>(index)];
    if (source.failed) return nullptr;
    if (source.kind == Source::Blob && DeviceTakesBlob(source)) {
        // The page's reciprocals are left alone on this path, so coordinates stay fractions of the
        // size DescribeBlob found.
        page.device = TextureDevice()->CreateTextureRecord(source.blob, source.length, kTexFormatRGBA8, source.halve);
        if (!page.device) {
            source.failed = true;
            return nullptr;
        }
        OwnDeviceTexture(page, index);
        return page.device;
    }
    // These start as the entry's size; only DecodeBlob replaces them, with the size of the decoded
    // image.
    int32_t w = page.width, h = page.height;
    uint8_t* temporary = nullptr;
    const uint8_t* rgba = nullptr;
    switch (source.kind) {
    case Source::Blob: rgba = temporary = DecodeBlob(source, &w, &h); break;
    // temporary stays null here, so the clean-up below does not free the kept pixels, which are
    // needed to make the texture again.
    case Source::Pixels: rgba = source.pixels; break;
    case Source::Cleared:
        // Device textures start cleared.
        if (w > 0 && h > 0) rgba = temporary = static_cast<uint8_t*>(BR_ALLOC(uint64_t(w) * h * 4));
        break;
    case Source::Filled:
        if (w > 0 && h > 0) {
            const uint64_t count = uint64_t(w) * h;
            temporary = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(count * 4));
            // The fill value is stored as a whole word, so its lowest byte becomes the first byte
            // of the pixel in memory on a little-endian machine.
            std::fill_n(reinterpret_cast<uint32_t*>(temporary), count, source.fill);
            rgba = temporary;
        }
        break;
    default: break;
    }
    // A decoder may return pixels along with a useless size, so temporary is freed on this path as
    // well.
    if (!rgba || w <= 0 || h <= 0) {
        MemoryManager::Free(temporary);
        source.failed = true;
        return nullptr;
    }
    page.device = TextureDevice()->CreateTextureFromRGBA(w, h, rgba);
    // Freed as soon as the call returns, so the device must not hold on to the pointer it was
    // given.
    MemoryManager::Free(temporary);
    if (!page.device) {
        source.failed = true;
        return nullptr;
    }
    OwnDeviceTexture(page, index);
    // A decoder may halve the image: the coordinates stay fractions of the
    // entry; a device that pads its textures narrows them.
    if (source.kind != Source::Blob && page.device->width > 0 && page.device->height > 0) {
        // With an image 100 wide in a device texture 128 wide, the reciprocal becomes 1/128, and
        // GetTextureUVWidth then gives 100/128 = 0.78125.
        SetReciprocals(page, page.device->width, page.device->height);
    }
    return page.device;
}

// The sign is tested first: a negative index cast to size_t would become a huge number. A freed
// slot is in range but has valid cleared, so it fails too.
bool Valid(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_pages.size() && s_pages[static_cast<size_t>(index)]->valid;
}

} // namespace

// Each null member falls back to its default on its own, so a caller may replace just one decoder.
void SetImageDecoders(const ImageDecoders& decoders)
{
    const ImageDecoders defaults;
    s_decoders.pngSize = decoders.pngSize ? decoders.pngSize : defaults.pngSize;
    s_decoders.decode = decoders.decode ? decoders.decode : defaults.decode;
    s_decoders.blobLength = decoders.blobLength ? decoders.blobLength : defaults.blobLength;
}

// An ordinary texture only gets a table entry here; its device texture waits for the first
// GetTextureApiObject. A render target is made at once, and -1 is returned if that fails.
int32_t CreateTexture(int32_t width, int32_t height, bool renderTarget, uint32_t extraFlags, int32_t)
{
    TextureSource source;
    source.kind = Source::Cleared;
    source.renderTarget = renderTarget;
    source.flags = extraFlags;
    const int32_t index = NewEntry(width, height, source);
    if (!renderTarget) return index;
    // A render target is drawn into before anything binds it: its frame
    // buffer exists from here on.
    DeviceTexture* device = TextureDevice()->CreateDeviceTexture(
        width, height, 0, kCreateRenderTarget | (extraFlags & kCreateWithDepth), kTexFormatRGBA8);
    if (!device || width <= 0 || height <= 0) {
        // The page does not point to the device texture yet, so FreeTexture would not release it
        // and it has to be freed here.
        if (device) TextureDevice()->FreeTextureRecord(device);
        FreeTexture(index);
        return -1;
    }
    device->tableIndex = index;
    TexturePage& page = *s_pages[static_cast<size_t>(index)];
    page.device = device;
    // The device may pad its textures, so the coordinates are taken as fractions of the size it
    // really made.
    SetReciprocals(page, device->width, device->height);
    return index;
}

// The byte count decides how the data is read. For 2 x 2, exactly 16 bytes are taken as RGBA
// pixels and copied; any other count is treated as an encoded image, whose own header then gives
// the size.
int32_t CreateTextureFromData(int32_t width, int32_t height, const uint8_t* pixels, uint64_t byteSize)
{
    if (width > 0 && height > 0 && pixels && byteSize == uint64_t(width) * height * 4) {
        TextureSource source;
        source.kind = Source::Pixels;
        source.pixels = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(byteSize));
        memcpy(source.pixels, pixels, byteSize);
        return NewEntry(width, height, source);
    }
    return CreateTextureFromEncoded(pixels, byteSize);
}

// Keeps just the colour; the pixel buffer exists only while MakeDeviceTexture runs.
int32_t CreateTextureFilled(int32_t width, int32_t height, uint32_t rgba)
{
    if (width <= 0 || height <= 0) return -1;
    TextureSource source;
    source.kind = Source::Filled;
    source.fill = rgba;
    return NewEntry(width, height, source);
}

// Reads the size but decodes nothing. The pointer is kept without a copy, so the bytes must
// outlive the entry. An unrecognised blob still gets an entry of 0 x 0, so the result is never -1.
int32_t CreateTextureFromChunk(const uint8_t* blob, uint64_t length, bool flag)
{
    TextureSource source;
    source.kind = Source::Blob;
    source.blob = blob;
    // The blob's own extent, not all the bytes that follow it.
    source.length = blob ? s_decoders.blobLength(blob, length) : 0;
    source.halve = flag;
    int32_t w = 0, h = 0;
    DescribeBlob(blob, source.length, &w, &h);
    return NewEntry(w, h, source);
}

int32_t CreateTextureFromEncoded(const uint8_t* bytes, uint64_t size)
{
    // The caller's bytes may go before the image is first drawn: keep a copy.
    uint8_t* copy = nullptr;
    if (bytes && size > 0) {
        copy = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(size));
        memcpy(copy, bytes, size);
    }
    const int32_t index = CreateTextureFromChunk(copy, size, false);
    // CreateTextureFromChunk treats its blob as borrowed. Marking the copy as owned afterwards
    // lets ReleaseSource free it with the entry.
    s_sources[static_cast<size_t>(index)].ownsBlob = copy != nullptr;
    return index;
}

// The table takes the texture over: FreeTexture releases it like one made here. There is no source
// to rebuild it from, so flushing and pixel uploads leave it alone.
int32_t RegisterDeviceTexture(DeviceTexture* texture, int32_t width, int32_t height)
{
    TextureSource source;
    source.kind = Source::Registered;
    const int32_t index = NewEntry(width, height, source);
    s_pages[static_cast<size_t>(index)]->device = texture;
    return index;
}

int32_t CreateTextureFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha)
{
    if (width <= 0 || height <= 0 || !alpha) return -1;
    const uint64_t n = uint64_t(width) * height;
    auto* rgba = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(n * 4));
    for (uint64_t i = 0; i < n; ++i) {
        // White with the given alpha. On a little-endian machine an alpha of 128 gives 0x80FFFFFF,
        // stored as the bytes FF FF FF 80, which is RGBA order.
        const uint32_t pixel = 0x00FFFFFFu | (uint32_t(alpha[i]) << 24);
        memcpy(rgba + i * 4, &pixel, 4);
    }
    const int32_t index = CreateTexture(width, height, false, 0, 0);
    // Turns the cleared entry into one that owns its pixels; the data is copied, so the local
    // buffer can be freed next.
    UploadTexturePixels(index, rgba);
    MemoryManager::Free(rgba);
    // Asking for the device texture now brings a failure to light here, where it can still be
    // reported as -1.
    if (!GetTextureApiObject(index)) {
        FreeTexture(index);
        return -1;
    }
    return index;
}

bool TextureExists(int32_t index) { return Valid(index); }

TexturePage* GetTextureRecordIfValid(int32_t index) { return Valid(index) ? s_pages[static_cast<size_t>(index)] : nullptr; }

// The one place where device textures are made on demand. Null means a bad index or an image that
// could not be made, so callers must allow for it.
DeviceTexture* GetTextureApiObject(int32_t index)
{
    if (!Valid(index)) return nullptr;
    TexturePage& page = *s_pages[static_cast<size_t>(index)];
    return page.device ? page.device : MakeDeviceTexture(index);
}

// The share of the device texture that the image covers: 1 when both have the same width, less
// when the device padded it. An invalid index gives 1.
float GetTextureUVWidth(int32_t index)
{
    const TexturePage* page = GetTextureRecordIfValid(index);
    return page ? page->width * page->recipWidth : 1.0f;
}

float GetTextureUVHeight(int32_t index)
{
    const TexturePage* page = GetTextureRecordIfValid(index);
    return page ? page->height * page->recipHeight : 1.0f;
}

// pixels must hold width x height x 4 bytes of the entry's size. The data is copied, and the new
// device texture appears at the next GetTextureApiObject.
void UploadTexturePixels(int32_t index, const uint8_t* pixels)
{
    TexturePage* page = GetTextureRecordIfValid(index);
    if (!page || !pixels || page->width <= 0 || page->height <= 0) return;
    TextureSource& source = s_sources[static_cast<size_t>(index)];
    if (source.kind == Source::Registered) return;
    // The device takes whole images: the new pixels become the source and
    // the device texture is made again from them.
    const uint64_t bytes = uint64_t(page->width) * page->height * 4;
    // An entry that already owns pixels reuses its buffer, which has the right size because an
    // entry's sides do not change while it lives.
    if (source.kind != Source::Pixels) {
        const bool target = source.renderTarget;
        const uint32_t flags = source.flags;
        // This wipes the whole record, which is why the target mark and flags are saved above and
        // put back below.
        ReleaseSource(source);
        source.kind = Source::Pixels;
        source.renderTarget = target;
        source.flags = flags;
        source.pixels = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes));
    }
    memcpy(source.pixels, pixels, bytes);
    // An earlier failure belonged to the old source; left set, it would stop the new pixels from
    // ever reaching the device.
    source.failed = false;
    ReleaseDevice(*page);
}

// Does nothing for an index already freed, so a repeated call does no harm until the slot is
// reused. The record itself stays in the table for AllocTextureSlot.
void FreeTexture(int32_t index)
{
    if (!Valid(index)) return;
    TexturePage& page = *s_pages[static_cast<size_t>(index)];
    // Done before the device texture goes, so that the drawing code does not keep referring to a
    // texture that no longer exists.
    Draw_ForgetPrimitiveTexture(index);
    ReleaseDevice(page);
    ReleaseSource(s_sources[static_cast<size_t>(index)]);
    page.valid = 0;
}

void TexturePreload(int32_t) {}
void TextureSetPriority(int32_t, int32_t) {}

void BindTextureToStage(int32_t index) { TextureDevice()->SetTexture(0, GetTextureApiObject(index)); }

// Deletes the records themselves, so TexturePage pointers end here and indices start again from 0.
// Device textures are not released, which is why FreeAllTextures frees each entry first.
void ClearTextureTable()
{
    for (TexturePage* page : s_pages) delete page;
    for (TextureSource& source : s_sources) ReleaseSource(source);
    s_pages.clear();
    s_sources.clear();
}

void FreeAllTextures()
{
    for (size_t i = 0; i < s_pages.size(); ++i) {
        if (s_pages[i]->valid) FreeTexture(static_cast<int32_t>(i));
    }
    ClearTextureTable();
}

void FlushAllTextures(bool all)
{
    for (size_t i = 0; i < s_pages.size(); ++i) {
        TexturePage& page = *s_pages[i];
        const TextureSource& source = s_sources[i];
        // Registered textures cannot be made again; render targets would lose their contents.
        if (!page.valid || !page.device || source.kind == Source::Registered || source.renderTarget) continue;
        // Without all, entries marked kTextureFlagKeep hold on to their device textures.
        if (!all && (source.flags & kTextureFlagKeep)) continue;
        ReleaseDevice(page);
    }
}

// Counts slots, freed ones included, so it bounds the indices and does not tell how many textures
// are in use.
int32_t TextureCount() { return static_cast<int32_t>(s_pages.size()); }

void SetTextureScaleValue(int32_t index, uint32_t scale)
{
    if (!Valid(index)) return;
    s_sources[static_cast<size_t>(index)].flags |= kTextureFlagScaled;
    s_sources[static_cast<size_t>(index)].scale = scale;
}

uint32_t TextureFlags(int32_t index) { return Valid(index) ? s_sources[static_cast<size_t>(index)].flags : 0; }

// Flags are only added; they go when the slot's source is released.
void AddTextureFlags(int32_t index, uint32_t flags)
{
    if (Valid(index)) s_sources[static_cast<size_t>(index)].flags |= flags;
}

// ---- texture-page entries and script texture values ----

uint32_t TPageEntryCount()
{
    // The TPAG reader checked the count and every entry against the package.
    if (g_TexturePageChunk == 0 || g_Package.view.Empty()) return 0;
    return g_Package.view.U32(g_TexturePageChunk);
}

// Returns a pointer straight into the package's bytes, so writing through it changes the package
// in memory. It becomes stale when the package moves.
TPageEntry* GetTPageEntry(uint32_t number)
{
    if (number >= TPageEntryCount()) return nullptr;
    // A count comes first, then one offset per entry: the offset of entry 2 sits 4 + 8 = 12 bytes
    // into the chunk. The ull constants keep the sum in 64 bits.
    const uint32_t offset = g_Package.view.U32(g_TexturePageChunk + 4ull + 4ull * number);
    if (!g_Package.view.Contains(offset, sizeof(TPageEntry))) return nullptr;
    return reinterpret_cast<TPageEntry*>(g_Package.view.Data() + offset);
}

// Entry handles keep 0x80000000 in their low word, which no texture index
// has, and the entry number plus one above it.
constexpr uint32_t kEntryHandleLow = 0x80000000u;

// Entry 0 becomes 0x0000000180000000 and entry 5 becomes 0x0000000680000000. The added one keeps
// the high word from being 0, which ResolveTextureValue refuses.
int64_t MakeEntryTextureValue(uint32_t entryNumber)
{
    return static_cast<int64_t>((uint64_t(entryNumber) + 1) << 32 | kEntryHandleLow);
}

int64_t EntryTextureValue(const TPageEntry* entry)
{
    if (!entry) return -1;
    // Entry numbers by address, made again when the package's entries moved.
    static std::unordered_map<const TPageEntry*, uint32_t> numbers;
    auto found = numbers.find(entry);
    // Looking the number up again proves that the cached address still belongs to that entry;
    // after the package moved, the old address fails here and the map is rebuilt.
    if (found == numbers.end() || GetTPageEntry(found->second) != entry) {
        numbers.clear();
        const uint32_t count = TPageEntryCount();
        for (uint32_t i = 0; i < count; ++i) {
            // emplace keeps the first number when two table positions point to the same entry.
            if (const TPageEntry* e = GetTPageEntry(i)) numbers.emplace(e, i);
        }
        found = numbers.find(entry);
        // The pointer is not one of the package's entries. Nothing is remembered about it, so each
        // such call goes through the whole table again.
        if (found == numbers.end()) return -1;
    }
    return MakeEntryTextureValue(found->second);
}

// Fills left, top, right and bottom as fractions of the texture, then the target offset in pixels,
// then the source size as a share of the untrimmed size. With a reciprocal of 1/256, a sourceX of
// 64 and targetWidth of 32 give 0.25 and 0.375; a sourceWidth of 48 out of 64 gives 0.75.
bool TPageEntryUVs(const TPageEntry* entry, double uvs[8])
{
    if (!entry || !Valid(entry->texture)) return false;
    const TPageEntry& e = *entry;
    // Called for its effect: making the device texture may change the page's reciprocals, which
    // are read right after.
    GetTextureApiObject(e.texture);
    const TexturePage& page = *s_pages[static_cast<size_t>(e.texture)];
    const double rw = page.recipWidth, rh = page.recipHeight;
    uvs[0] = e.sourceX * rw;
    uvs[1] = e.sourceY * rh;
    uvs[2] = (e.sourceX + e.targetWidth) * rw;
    uvs[3] = (e.sourceY + e.targetHeight) * rh;
    uvs[4] = e.targetX;
    uvs[5] = e.targetY;
    uvs[6] = e.untrimmedWidth ? double(e.sourceWidth) / e.untrimmedWidth : 0.0;
    uvs[7] = e.untrimmedHeight ? double(e.sourceHeight) / e.untrimmedHeight : 0.0;
    return true;
}

ResolvedTexture ResolveTextureValue(int64_t value)
{
    ResolvedTexture r;
    if (value == -1) return r;
    // The low word is tried as a table index first. An entry handle cannot be mistaken for one,
    // because 0x80000000 is negative as a signed number and fails Valid.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (Valid(low)) {
        r.index = low;
        return r;
    }
    const uint64_t bits = static_cast<uint64_t>(value);
    if (static_cast<uint32_t>(bits) == kEntryHandleLow && (bits >> 32) != 0) {
        // Undoes the added one. The entry is null when the number lies beyond the package's table.
        r.entry = GetTPageEntry(static_cast<uint32_t>((bits >> 32) - 1));
    }
    return r;
}

// The size of one texel in texture coordinates: 1/512 for a device side of 512. An entry handle is
// measured by the page it lies on, and 1 is the answer when there is no texture.
double TextureTexelSize(int64_t value, bool height)
{
    const ResolvedTexture r = ResolveTextureValue(value);
    const int32_t index = r.entry ? r.entry->texture : r.index;
    const DeviceTexture* t = GetTextureApiObject(index);
    if (!t) return 1.0;
    const int32_t side = height ? t->height : t->width;
    if (side > 0) return 1.0 / side;
    // A record whose image is decoded only when first drawn: the page's size.
    const TexturePage& page = *s_pages[static_cast<size_t>(index)];
    const float recip = height ? page.recipHeight : page.recipWidth;
    return recip > 0 ? recip : 1.0;
}

namespace {

bool ResolvePrimitiveTexture(int64_t value, PrimitiveTexture* out)
{
    const ResolvedTexture r = ResolveTextureValue(value);
    if (r.index >= 0) {
        *out = PrimitiveTexture{};
        // May be null when the image could not be made; the value still counts as resolved, and
        // the result is true.
        out->texture = GetTextureApiObject(r.index);
        out->index = r.index;
        return true;
    }
    if (!r.entry || !Valid(r.entry->texture)) return false;
    const TexturePage& page = *s_pages[static_cast<size_t>(r.entry->texture)];
    *out = PrimitiveTexture{};
    out->index = r.entry->texture;
    // Made first: a decoder may change the reciprocals of the page.
    out->texture = GetTextureApiObject(r.entry->texture);
    out->entry = true;
    out->sourceX = r.entry->sourceX;
    out->sourceY = r.entry->sourceY;
    out->targetWidth = r.entry->targetWidth;
    out->targetHeight = r.entry->targetHeight;
    // Turns the reciprocal back into the size that coordinates are fractions of, the padded one if
    // the device padded the page. A reciprocal of 0 gives 1, which avoids dividing by zero.
    out->textureWidth = page.recipWidth > 0 ? 1.0f / page.recipWidth : 1.0f;
    out->textureHeight = page.recipHeight > 0 ? 1.0f / page.recipHeight : 1.0f;
    return true;
}

// A plain texture index resolves without an entry, so it answers false here.
bool EntryUVs(int64_t value, double uvs[8]) { return TPageEntryUVs(ResolveTextureValue(value).entry, uvs); }

} // namespace

// The drawing code and the script functions reach this table through these two callbacks.
void Texture_InstallDrawing()
{
    Draw_SetTextureResolver(ResolvePrimitiveTexture);
    Texture_SetUVsLookup(EntryUVs);
}

// ---- texture groups and embedded images ----

namespace {

struct IdList {
    uint32_t count = 0;
    uint32_t first = 0;  // package offset of the first id
};

// Offset 0 stands for an absent list and gives a count of 0. Otherwise the whole array is checked
// here, so that callers can read the ids without checks of their own.
IdList ReadIdList(PackageView& view, uint32_t offset, const char* what)
{
    IdList list;
    if (offset == 0) return list;
    list.count = view.U32(offset);
    view.CheckArray(offset + 4ull, list.count, 4, what);
    list.first = offset + 4;
    return list;
}

void FreeGroups()
{
    for (TextureGroup& g : s_groups) MemoryManager::Free(g.textures);
    s_groups.clear();
}

} // namespace

bool ReadTextureGroups(PackageView& view, uint32_t offset, uint32_t length)
{
    if (length < 8) ThrowPackageError("chunk TGIN: too short");
    // Tested before FreeGroups, so a chunk with an unsupported first word leaves the groups
    // already read in place.
    if (view.U32(offset) > 1) return false;
    FreeGroups();
    const uint32_t count = view.U32(offset + 4ull);
    // Eight bytes are taken by the two leading words and four by each offset: a length of 28
    // allows 5 groups. The test for less than 8 above keeps the subtraction from wrapping.
    if (count > (length - 8) / 4) ThrowPackageError("chunk TGIN: count %u is larger than the chunk", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = view.U32(offset + 8ull + 4ull * i);
        // Six words: the name, then the offsets of the five lists.
        view.CheckArray(record, 6, 4, "texture group");
        TextureGroup g;
        g.name = view.Text(view.U32(record));
        const IdList textures = ReadIdList(view, view.U32(record + 4ull), "texture list");
        const IdList sprites = ReadIdList(view, view.U32(record + 8ull), "sprite list");
        const IdList skeletons = ReadIdList(view, view.U32(record + 12ull), "skeletal sprite list");
        const IdList fonts = ReadIdList(view, view.U32(record + 16ull), "font list");
        const IdList tilesets = ReadIdList(view, view.U32(record + 20ull), "tile set list");
        // Skeletal sprites add no atlas pages: this runner has no skeletons.
        g.packageTextureCount = g.textureCount = textures.count;
        // The texture ids are copied because RemapTextureGroupTextures rewrites them; the other
        // lists stay in the package and are kept as offsets. An empty list still gets room for one
        // id.
        g.textures = static_cast<int32_t*>(BR_ALLOC_NOCLEAR(4ull * (textures.count ? textures.count : 1)));
        for (uint32_t t = 0; t < textures.count; ++t) g.textures[t] = view.I32(textures.first + 4ull * t);
        g.spriteCount = sprites.count, g.sprites = sprites.first;
        g.skeletonCount = skeletons.count, g.skeletons = skeletons.first;
        g.fontCount = fonts.count, g.fonts = fonts.first;
        g.tilesetCount = tilesets.count, g.tilesets = tilesets.first;
        // The vector's copy shares the textures pointer and becomes its owner; g must not free it.
        s_groups.push_back(g);
    }
    return true;
}

// Swaps the package's page numbers for table indices: if page 2 was loaded as texture 7, a group's
// 2 becomes 7. Run it once per reading of the groups, after the textures exist, since a second
// pass would translate indices as if they were page numbers.
void RemapTextureGroupTextures()
{
    uint32_t pages = 0;
    const int32_t* ids = TextureIds(&pages);
    for (TextureGroup& g : s_groups) {
        for (uint32_t t = 0; t < g.packageTextureCount; ++t) {
            const int32_t page = g.textures[t];
            // A number outside the list of loaded pages is left as it is.
            if (page >= 0 && static_cast<uint32_t>(page) < pages) g.textures[t] = ids[page];
        }
    }
}

uint32_t TextureGroupCount() { return static_cast<uint32_t>(s_groups.size()); }
const TextureGroup* GetTextureGroup(uint32_t index) { return index < s_groups.size() ? &s_groups[index] : nullptr; }

const TextureGroup* FindTextureGroupByName(const char* name)
{
    if (!name) return nullptr;
    for (const TextureGroup& g : s_groups) {
        if (g.name && strcmp(g.name, name) == 0) return &g;
    }
    return nullptr;
}

// Compares table indices, so it gives right answers only after RemapTextureGroupTextures has run.
// The first group that lists the texture wins.
const TextureGroup* FindTextureGroupOfTexture(int32_t index)
{
    for (const TextureGroup& g : s_groups) {
        for (uint32_t t = 0; t < g.textureCount; ++t) {
            if (g.textures[t] == index) return &g;
        }
    }
    return nullptr;
}

bool ReadEmbeddedImages(PackageView& view, uint32_t offset, uint32_t length)
{
    if (length < 8) ThrowPackageError("chunk EMBI: too short");
    if (view.U32(offset) != 1) return false;
    s_images.clear();
    const uint32_t count = view.U32(offset + 4ull);
    // Each image takes two words, the offsets of its name and of its entry, so a length of 24
    // allows 2 images.
    if (count > (length - 8) / 8) ThrowPackageError("chunk EMBI: count %u is larger than the chunk", count);
    for (uint32_t i = 0; i < count; ++i) {
        EmbeddedImage image;
        image.name = view.Text(view.U32(offset + 8ull + 8ull * i));
        const uint32_t entry = view.U32(offset + 12ull + 8ull * i);
        // Offset 0 means the image has no entry, and the field keeps its default.
        if (entry != 0) {
            view.Check(entry, sizeof(TPageEntry), "embedded image entry");
            image.entry = reinterpret_cast<TPageEntry*>(view.Data() + entry);
        }
        s_images.push_back(image);
    }
    return true;
}

// With fragment set, text may occur anywhere in the name; otherwise the whole name must match,
// case included. The first match in package order is returned, and the pointer lasts until the
// images are read again or freed.
const EmbeddedImage* FindEmbeddedImage(const char* text, bool fragment)
{
    if (!text) return nullptr;
    for (const EmbeddedImage& image : s_images) {
        if (!image.name) continue;
        if (fragment ? strstr(image.name, text) != nullptr : strcmp(image.name, text) == 0) return &image;
    }
    return nullptr;
}

void FreeTextureGroupsAndImages()
{
    FreeGroups();
    s_images.clear();
}

void Texture_InstallReaders()
{
    RegisterChunkReader("TGIN", [](PackageView& view, uint32_t offset, uint32_t length) {
        // The result is dropped: the reader answers true even when ReadTextureGroups declines the
        // chunk's first word.
        ReadTextureGroups(view, offset, length);
        return true;
    });
    RegisterChunkReader("EMBI", [](PackageView& view, uint32_t offset, uint32_t length) {
        ReadEmbeddedImages(view, offset, length);
        return true;
    });
    TextureHooks hooks;
    hooks.create = [](const uint8_t* data, uint64_t available, bool flag) {
        return CreateTextureFromChunk(data, available, flag);
    };
    hooks.setScale = [](int32_t id, uint32_t scale) { SetTextureScaleValue(id, scale); };
    // The groups hold page numbers until this step, which needs the finished list of texture ids.
    hooks.finish = [] { RemapTextureGroupTextures(); };
    SetTextureHooks(hooks);
}

void Texture_SetDebugLevel(int32_t level) { s_textureDebugLevel = level; }
int32_t TextureDebugLevel() { return s_textureDebugLevel; }

namespace {
// grouped takes the group's name, id, width and height; ungrouped the last three.
void LogTextureLine(const DeviceTexture* t, const char* grouped, const char* ungrouped)
{
    // A texture without a table index cannot be named yet; OwnDeviceTexture repeats the unpacking
    // message once it has one.
    if (!t || t->tableIndex == -1) return;
    if (const TextureGroup* g = FindTextureGroupOfTexture(t->tableIndex)) {
        // Both formats must take their arguments in exactly this order. A group without a name
        // prints as empty text, because %s needs a real string.
        g_LogConsole.Output(grouped, g->name ? g->name : "", t->tableIndex, t->width, t->height);
    } else if (s_textureDebugLevel >= 2) {
        // Textures outside every group are logged only from level 2 on; grouped ones do not depend
        // on the level here.
        g_LogConsole.Output(ungrouped, t->tableIndex, t->width, t->height);
    }
}
} // namespace

void LogTextureUnpacked(const DeviceTexture* t)
{
    LogTextureLine(t, "Texture unpacked - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n",
                   "Texture unpacked - Group: None, Texture ID: %d, Width: %d, Height %d\n");
}

void LogTextureFlushed(const DeviceTexture* t)
{
    LogTextureLine(t, "Texture flushed - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n",
                   "Texture flushed - Group: None, Texture ID: %d, Width: %d, Height %d\n");
}
