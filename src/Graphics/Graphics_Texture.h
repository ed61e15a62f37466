// The texture table: every image the runner draws from, addressed by a
// small index, with its device texture made on first use; the package's
// texture-page entries (TPAG, used in place), texture groups (TGIN) and
// embedded images (EMBI); and script texture values as handles into them.
#pragma once
#include <cstdint>

struct DeviceTexture;
class PackageView;

struct TexturePage {
    DeviceTexture* device = nullptr;  // made on first use; none once freed
    int16_t width = 0, height = 0;    // of the image the entry stands for
    float recipWidth = 0, recipHeight = 0;  // of the device texture's size
    uint8_t valid = 0;
};

// A texture-page entry as the package holds it: eleven little-endian i16.
#pragma pack(push, 1)
struct TPageEntry {
    int16_t sourceX, sourceY, sourceWidth, sourceHeight;
    int16_t targetX, targetY, targetWidth, targetHeight;
    int16_t untrimmedWidth, untrimmedHeight;
    int16_t texture;  // TXTR page number in the package, texture index once loaded
};
#pragma pack(pop)
static_assert(sizeof(TPageEntry) == 22, "the package's entry size");

// Creation: each returns the new texture index (the first free slot).
int32_t CreateTexture(int32_t width, int32_t height, bool renderTarget, uint32_t extraFlags, int32_t kind);
// byteSize == width x height x 4: raw RGBA rows; otherwise an encoded image.
int32_t CreateTextureFromData(int32_t width, int32_t height, const uint8_t* pixels, uint64_t byteSize);
// Every pixel the four bytes of rgba (in memory order); the pixels are made
// only with the device texture, when it is first asked for.
int32_t CreateTextureFilled(int32_t width, int32_t height, uint32_t rgba);
// A TXTR blob, used in place; length: the bytes it may occupy. flag: may be
// decoded at a reduced size under the texture scale.
int32_t CreateTextureFromChunk(const uint8_t* blob, uint64_t length, bool flag);
int32_t CreateTextureFromEncoded(const uint8_t* bytes, uint64_t size);
int32_t RegisterDeviceTexture(DeviceTexture* texture, int32_t width, int32_t height);
// White pixels with the bytes as alpha; -1 when the device refuses them.
int32_t CreateTextureFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha);

bool TextureExists(int32_t index);
TexturePage* GetTextureRecordIfValid(int32_t index);
// The one way drawers reach a device texture; makes it on first use. None
// for an invalid index or an image that cannot be decoded.
DeviceTexture* GetTextureApiObject(int32_t index);
float GetTextureUVWidth(int32_t index);
float GetTextureUVHeight(int32_t index);
// Entry-width x entry-height RGBA pixels into the entry.
void UploadTexturePixels(int32_t index, const uint8_t* pixels);
void FreeTexture(int32_t index);
void TexturePreload(int32_t index);
void TextureSetPriority(int32_t index, int32_t priority);
void BindTextureToStage(int32_t index);
void ClearTextureTable();
void FreeAllTextures();
// Releases device textures, keeping what makes them again; all false skips
// textures with the keep flag.
void FlushAllTextures(bool all);
// Slots in the table (free ones included).
int32_t TextureCount();
// The TXTR scale value of a texture (bit 4 of its flags set with it).
void SetTextureScaleValue(int32_t index, uint32_t scale);
uint32_t TextureFlags(int32_t index);
// Adds flag bits to a texture's flags; nothing for an index that is not in use.
void AddTextureFlags(int32_t index, uint32_t flags);
constexpr uint32_t kTextureFlagScaled = 0x10;
constexpr uint32_t kTextureFlagKeep = 0x100;

// Texture-page entries, by their number in the TPAG chunk; none outside it.
uint32_t TPageEntryCount();
TPageEntry* GetTPageEntry(uint32_t number);

// A script's texture value: a texture index, -1 for none, or a handle of a
// texture-page entry; never an address.
int64_t MakeEntryTextureValue(uint32_t entryNumber);
struct ResolvedTexture {
    int32_t index = -1;            // a valid texture index, or -1
    TPageEntry* entry = nullptr;   // the entry a handle names, or none
};
ResolvedTexture ResolveTextureValue(int64_t value);
// 1 / the width (or height) of the device texture a value resolves to,
// an entry's being its page's; 1.0 when it resolves to none.
double TextureTexelSize(int64_t value, bool height);
// The script value of one of the package's entries; -1 for none.
int64_t EntryTextureValue(const TPageEntry* entry);
// left u, top v, right u, bottom v, target x, target y and the source's
// share of the untrimmed width and height; false (uvs untouched) for an
// entry that is none or has no valid texture.
bool TPageEntryUVs(const TPageEntry* entry, double uvs[8]);

// Texture groups (TGIN) and embedded images (EMBI).
struct TextureGroup {
    const char* name = nullptr;
    uint32_t packageTextureCount = 0;  // leading entries of textures that were TXTR page numbers
    uint32_t textureCount = 0, spriteCount = 0, skeletonCount = 0, fontCount = 0, tilesetCount = 0;
    int32_t* textures = nullptr;  // owned
    uint32_t sprites = 0, skeletons = 0, fonts = 0, tilesets = 0;  // package offsets of the first ids
};
struct EmbeddedImage {
    const char* name = nullptr;
    TPageEntry* entry = nullptr;
};
// The chunk data at offset; false when its version makes the reader ignore
// it. Every offset is checked through the view (a PackageError otherwise).
bool ReadTextureGroups(PackageView& view, uint32_t offset, uint32_t length);
bool ReadEmbeddedImages(PackageView& view, uint32_t offset, uint32_t length);
void RemapTextureGroupTextures();
uint32_t TextureGroupCount();
const TextureGroup* GetTextureGroup(uint32_t index);
const TextureGroup* FindTextureGroupByName(const char* name);
const TextureGroup* FindTextureGroupOfTexture(int32_t index);
const EmbeddedImage* FindEmbeddedImage(const char* text, bool fragment);
void FreeTextureGroupsAndImages();

// How images are sized and decoded: installed by the decoders' area (the
// default decodes nothing, so every encoded texture is missing).
struct ImageDecoders {
    bool (*pngSize)(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height) =
        [](const uint8_t*, uint64_t, int32_t*, int32_t*) { return false; };
    // Memory-manager RGBA owned by the caller, or null.
    uint8_t* (*decode)(const uint8_t* data, uint64_t length, int32_t* width, int32_t* height, bool halve) =
        [](const uint8_t*, uint64_t, int32_t*, int32_t*, bool) -> uint8_t* { return nullptr; };
    // The extent of an encoded blob inside the bytes available to it.
    uint64_t (*blobLength)(const uint8_t* data, uint64_t available) = [](const uint8_t*, uint64_t a) { return a; };
};
void SetImageDecoders(const ImageDecoders& decoders);

// The package's texture chunks go to the readers above.
void Texture_InstallReaders();
// Script texture values of the primitive builder and texture_get_uvs are
// resolved through this table.
void Texture_InstallDrawing();

// The texture debug level texture_debug_messages sets (0 silent).
void Texture_SetDebugLevel(int32_t level);
int32_t TextureDebugLevel();
// The device calls these while the level is not 0, as a device texture's GL
// texture is made or released: a texture of a group is named with its
// group, one outside every group only from level 2 on.
void LogTextureUnpacked(const DeviceTexture* texture);
void LogTextureFlushed(const DeviceTexture* texture);
