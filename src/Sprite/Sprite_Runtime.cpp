// Sprites made and edited while the game runs: frames held as bitmaps with
// their own textures and entries, image files and bytes decoded into strips,
// surface rectangles, copies, merges, alpha from another sprite, and the
// collision masks built from the frames' pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

#include "Code/Code_Error.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics_API/JPEG_Main.h"
#include "Graphics_API/PNG_Main.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_NineSlice.h"

namespace {
// Keeps each run-time frame as a bitmap in memory and derives the rest from it: a texture, a page
// entry, the pointer in frames, the box and the masks. File loading runs from LoadImageFile
// through LoadImageData to LoadFromPixels, which cuts the strip. Methods that load, add or merge
// frames change bitmaps first, then call MakeTexturesAndEntries, ComputeBoundingBox and
// CreateCollisionMasks in that order. Those that replace a sprite call Free, so they save name and
// index around it. ReadBackFrames goes the other way and fills bitmaps from texture pages. Alpha
// is handled in the top byte of a pixel, unshifted.
constexpr uint32_t kAlphaMask = 0xFF000000u;

bool IsJpeg(const uint8_t* d, uint64_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }
bool IsGif(const uint8_t* d, uint64_t n) { return n >= 4 && std::memcmp(d, "GIF8", 4) == 0; }

// An entry covering a whole bitmap of a frame; sides a page entry cannot
// hold make no entry texture (drawing it then reports the failure).
TPageEntry WholeEntry(int32_t width, int32_t height, int32_t texture)
{
    // The zeroed entry leaves the source and target offsets at 0, so the frame starts at the
    // texture's corner with nothing trimmed.
    TPageEntry e{};
    // The sides are stored in 16 bits, so they are checked before the casts. A frame that does not
    // fit becomes a 1 x 1 entry with texture -1 instead of one with wrapped sides.
    const bool fits = width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
    const int16_t w = static_cast<int16_t>(fits ? width : 1), h = static_cast<int16_t>(fits ? height : 1);
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = w;
    e.sourceHeight = e.targetHeight = e.untrimmedHeight = h;
    e.texture = static_cast<int16_t>(fits ? texture : -1);
    return e;
}

// A fully transparent bitmap.
std::unique_ptr<CBitmap32> Blank(int32_t width, int32_t height)
{
    auto b = std::make_unique<CBitmap32>(width, height, 0u);
    int32_t bytes = 0;
    if (uint32_t* p = b->GetData(&bytes)) std::memset(p, 0, static_cast<size_t>(bytes));
    return b;
}

// A frame bitmap converted as run-time frames are: keeping the image's
// alpha, or opaque; the background (the bottom-left pixel's colour) removed
// when transparent, and smoothed only then.
std::unique_ptr<CBitmap32> Converted(TBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha)
{
    return std::make_unique<CBitmap32>(bitmap, transparent, transparent && smooth, keepAlpha);
}
} // namespace

// frames may point into ownedEntries, so the pointers are dropped before the entries they point
// at. When the sprite does not own its frames the list is left alone here.
void CSprite::FreeFrames()
{
    for (int32_t t : textures) FreeTexture(t);
    textures.clear();
    if (OwnsFrames()) frames.clear();
    ownedEntries.clear();
    bitmaps.clear();
}

// Rebuilds the texture and entry of every bitmap, not just of a changed one, so texture indices
// taken before the call are no longer valid. Call it after any change to bitmaps or their pixels.
void CSprite::MakeTexturesAndEntries()
{
    for (int32_t t : textures) FreeTexture(t);
    textures.clear();
    ownedEntries.clear();
    // Leaving before frames is cleared matters to CopyFrom: a copy that shares package frames has
    // no bitmaps of its own, and its list must survive this call.
    if (bitmaps.empty()) return;
    frames.clear();
    // Frames from bitmaps never use the package's packed masks again: those
    // were checked against the old size.
    packedMasks = nullptr;
    packedMaskCount = 0;
    textures.reserve(bitmaps.size());
    // frames will hold addresses of these entries, so the vector must not grow after the pointers
    // are taken. They are collected in a second loop, once it is full.
    ownedEntries.reserve(bitmaps.size());
    for (const auto& b : bitmaps) {
        int32_t bytes = 0;
        const uint32_t* pixels = b ? b->GetData(&bytes) : nullptr;
        int32_t texture = -1;
        // A missing or oversized bitmap still gets a slot, with texture -1, so textures,
        // ownedEntries and frames keep the same numbering as bitmaps.
        if (pixels && b->GetWidth() <= kMaxImageSide && b->GetHeight() <= kMaxImageSide) {
            texture = CreateTextureFromData(b->GetWidth(), b->GetHeight(), reinterpret_cast<const uint8_t*>(pixels),
                                            static_cast<uint64_t>(bytes));
            if (preload) TexturePreload(texture);
        }
        textures.push_back(texture);
        ownedEntries.push_back(WholeEntry(b ? b->GetWidth() : 0, b ? b->GetHeight() : 0, texture));
    }
    // The entries no longer move once the vector is filled.
    for (const TPageEntry& e : ownedEntries) frames.push_back(&e);
}

// Replaces the whole sprite with count frames cut from one strip. The caller keeps ownership of
// rgba. The old contents go even when the new pixels turn out unusable, in which case the result
// is false and the sprite has no frames.
bool CSprite::LoadFromPixels(const uint8_t* rgba, int32_t w, int32_t h, int32_t count, bool precise_,
                             bool transparent_, bool smooth_, int32_t xo, int32_t yo, bool keepAlpha)
{
    const char* keptName = name;
    const int32_t keptIndex = index;
    std::unique_ptr<BitmapLoader> loader(NewBitmapLoaderFromPixels(rgba, w, h));
    // The image is taken out of the loader before Free runs, and the loader and image are released
    // on each way out by their pointers.
    std::unique_ptr<TBitmap> image(loader ? loader->GetFrame(0) : nullptr);
    Free();
    name = keptName;
    index = keptIndex;
    transparent = transparent_;
    smooth = smooth_;
    if (!image) {
        g_LogConsole.Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    if (count < 1) count = 1;
    // Converted once, then cut into frames side by side.
    const CBitmap32 whole(image.get(), !keepAlpha && transparent, !keepAlpha && transparent && smooth, keepAlpha);
    if (!whole.IsValid()) return false;
    // A frame is at least one pixel wide: a script's count cannot ask for
    // more frames than the strip has columns.
    count = std::min(count, whole.GetWidth());
    // The division drops left-over columns on the right. A strip 100 wide with count 3 gives
    // frames 33 wide starting at 0, 33 and 66, and column 99 is not used. A count of 5000 on a
    // strip 64 wide has already become 64 frames of one pixel.
    width = std::max(1, whole.GetWidth() / count);
    height = whole.GetHeight();
    frameCount = count;
    for (int32_t i = 0; i < count; ++i) {
        auto frame = std::make_unique<CBitmap32>(whole, width * i, 0, width, height);
        // A strip narrower than its frame count leaves blank frames.
        if (!frame->IsValid()) frame = Blank(width, height);
        bitmaps.push_back(std::move(frame));
    }
    bboxMode = 0;
    // preload is read by MakeTexturesAndEntries, and precise by CreateCollisionMasks, so both are
    // set before those calls.
    preload = true;
    precise = precise_;
    xOrigin = xo;
    yOrigin = yo;
    MakeTexturesAndEntries();
    ComputeBoundingBox();
    CreateCollisionMasks();
    return true;
}

// Picks the decoder from the first bytes, not from a file name. The caller keeps data. False means
// nothing usable was decoded or the strip could not be made.
bool CSprite::LoadImageData(const uint8_t* data, uint64_t length, int32_t count, bool precise_, bool transparent_,
                            bool smooth_, int32_t xo, int32_t yo, bool keepAlpha)
{
    if (!data || length == 0) return false;
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (IsJpeg(data, length)) pixels = DecodeJpeg(data, length, &w, &h);
    else if (IsGif(data, length)) pixels = DecodeGif(data, length, &w, &h);
    // Once JPEG or GIF pixels exist their result is final, and a failure in LoadFromPixels does
    // not fall through to the PNG attempt. This buffer is released with BR_FREE, while the PNG
    // pixels below go through FreePngImage.
    if (pixels) {
        const bool ok = LoadFromPixels(pixels, w, h, count, precise_, transparent_, smooth_, xo, yo, keepAlpha);
        BR_FREE(pixels);
        return ok;
    }
    // Everything else, and JPEG or GIF data that did not decode, is tried as PNG.
    pixels = LoadPngFromMemory(data, length, &w, &h, false);
    bool ok = false;
    if (pixels && w > 0 && h > 0) ok = LoadFromPixels(pixels, w, h, count, precise_, transparent_, smooth_, xo, yo, keepAlpha);
    FreePngImage();
    return ok;
}

// Tries a skeleton first for a ".json" name in any letter case, then decodes the file's bytes as
// an image. For a skeleton the strip settings such as count, precise_ and smooth_ are not used,
// only the origin.
bool CSprite::LoadImageFile(const char* file, int32_t count, bool precise_, bool transparent_, bool smooth_,
                            int32_t xo, int32_t yo, bool keepAlpha)
{
    // A ".json" name is a skeleton with its ".atlas"; when that does not
    // read, the file is tried as an image.
    const size_t length = file ? strlen(file) : 0;
    if (length >= 5 && strcasecmp(file + length - 5, ".json") == 0) {
        auto loaded = std::make_unique<CSkeletonSprite>();
        // The skeleton is read into a separate object, so a failed read leaves the sprite
        // untouched for the image attempt.
        if (loaded->LoadFromFiles(file)) {
            const char* keptName = name;
            const int32_t keptIndex = index;
            Free();
            name = keptName;
            index = keptIndex;
            kind = static_cast<int32_t>(SpriteKind::Skeletal);
            frameCount = kSkeletalFrameCount;
            xOrigin = xo;
            yOrigin = yo;
            // The sprite takes ownership here. Until this release, the unique_ptr would delete the
            // skeleton.
            skeleton = loaded.release();
            RefreshGeometry();
            return true;
        }
    }
    int32_t size = 0;
    // The save area is asked before the bundle, so a file written by the game hides a bundled one
    // of the same name.
    char* data = ReadSaveFile(file, &size);
    if (!data) data = ReadBundleFile(file, &size);
    if (!data) return false;
    const bool ok = LoadImageData(reinterpret_cast<const uint8_t*>(data), static_cast<uint64_t>(size), count,
                                  precise_, transparent_, smooth_, xo, yo, keepAlpha);
    BR_FREE(data);
    return ok;
}

// Makes a one-frame sprite from the bitmap, which is read but not released here. With a null or
// unconvertible bitmap the sprite is left freed, with only its name and index kept.
void CSprite::CreateFromBitmap(TBitmap* bitmap, bool precise_, bool transparent_, bool smooth_, bool preload_,
                               int32_t xo, int32_t yo, bool keepAlpha)
{
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    if (!bitmap) return;
    auto frame = Converted(bitmap, transparent_, smooth_, keepAlpha);
    if (!frame->IsValid()) return;
    width = frame->GetWidth();
    height = frame->GetHeight();
    frameCount = 1;
    bitmaps.push_back(std::move(frame));
    bboxMode = 0;
    transparent = transparent_;
    smooth = smooth_;
    preload = preload_;
    precise = precise_;
    xOrigin = xo;
    yOrigin = yo;
    MakeTexturesAndEntries();
    ComputeBoundingBox();
    CreateCollisionMasks();
}

// Appends one frame. The two flags steer only the conversion of this bitmap: the sprite's own
// transparent and smooth fields stay as they are, and it is the sprite's field that decides
// whether masks are built.
void CSprite::AddFrameFromBitmap(TBitmap* bitmap, bool transparent_, bool smooth_, bool keepAlpha)
{
    if (!bitmap) return;
    auto frame = Converted(bitmap, transparent_, smooth_, keepAlpha);
    if (!frame->IsValid()) return;
    // Without existing bitmaps the sprite starts over and takes its size from this frame. Later
    // frames are resized to that size, because the masks and the box assume one width and height
    // for all frames.
    if (frameCount <= 0 || bitmaps.empty()) {
        width = frame->GetWidth();
        height = frame->GetHeight();
        frameCount = 0;
        bitmaps.clear();
    }
    frame->Resize(width, height);
    bitmaps.push_back(std::move(frame));
    frameCount = static_cast<int32_t>(bitmaps.size());
    MakeTexturesAndEntries();
    ComputeBoundingBox();
    CreateCollisionMasks();
}

// Appends copies of the source's frames, resized to this sprite. An empty destination takes the
// source's size, and an empty source adds nothing. Both checks come before any change, so an error
// leaves the sprite as it was.
void CSprite::Merge(const CSprite& source)
{
    const bool empty = frameCount <= 0;
    if (!empty && !HasBitmaps()) {
        RaiseError("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (source.frameCount > 0 && !source.HasBitmaps()) {
        RaiseError("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    if (&source == this) {
        // Appending a sprite to itself copies the frames first.
        const size_t n = bitmaps.size();
        for (size_t i = 0; i < n; ++i) bitmaps.push_back(std::make_unique<CBitmap32>(*bitmaps[i]));
    } else {
        if (empty) {
            width = source.width;
            height = source.height;
            bitmaps.clear();
        }
        for (const auto& b : source.bitmaps) {
            auto copy = std::make_unique<CBitmap32>(*b);
            copy->Resize(width, height);
            bitmaps.push_back(std::move(copy));
        }
    }
    frameCount = static_cast<int32_t>(bitmaps.size());
    MakeTexturesAndEntries();
    ComputeBoundingBox();
    CreateCollisionMasks();
}

// Replaces the alpha of each frame here with that of a source frame, then makes the textures again
// so that drawing shows it.
void CSprite::SetAlphaFromSprite(const CSprite& source)
{
    if (source.frameCount <= 0) return;
    if (!HasBitmaps()) {
        RaiseError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (!source.HasBitmaps()) {
        RaiseError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    const size_t n = source.bitmaps.size();
    // The source frames repeat when there are fewer of them: five frames here and two in the
    // source use source frames 0, 1, 0, 1, 0.
    for (size_t i = 0; i < bitmaps.size(); ++i) bitmaps[i]->SetAlphaFromBitmap(*source.bitmaps[i % n]);
    MakeTexturesAndEntries();
}

// Makes this sprite a copy of a bitmap sprite while keeping its own name and index. Bitmaps are
// duplicated, so editing one sprite leaves the other's pixels alone, but package frames are shared
// by pointer.
void CSprite::CopyFrom(const CSprite& source)
{
    // Copying onto itself is refused because the Free below would destroy the source before it is
    // read.
    if (source.kind != static_cast<int32_t>(SpriteKind::Bitmap) || &source == this) return;
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    width = source.width, height = source.height;
    bboxLeft = source.bboxLeft, bboxTop = source.bboxTop;
    bboxRight = source.bboxRight, bboxBottom = source.bboxBottom;
    transparent = source.transparent, smooth = source.smooth, preload = source.preload;
    bboxMode = source.bboxMode;
    precise = source.precise;
    rotatedBox = source.rotatedBox;
    xOrigin = source.xOrigin, yOrigin = source.yOrigin;
    frameCount = source.frameCount;
    cullRadius = source.cullRadius;
    playbackSpeed = source.playbackSpeed;
    playbackSpeedType = source.playbackSpeedType;
    if (source.PackageFrames()) {
        // Shared with the package, and so are its packed masks.
        frames = source.frames;
        packedMasks = source.packedMasks;
        packedMaskCount = source.packedMaskCount;
        separateMasks = source.separateMasks;
    }
    for (const auto& b : source.bitmaps) bitmaps.push_back(std::make_unique<CBitmap32>(*b));
    // With bitmaps this makes new textures and entries for the copy; with shared package frames
    // alone it returns early and keeps the list assigned above. The masks are likewise rebuilt
    // from bitmaps, not copied from the source.
    MakeTexturesAndEntries();
    CreateCollisionMasks();
    // The source's settings are read, and made from its package block when
    // needed, but not changed.
    if (CNineSliceData* slice = const_cast<CSprite&>(source).NineSlice()) SetNineSlice(CopyNineSlice(*slice));
    RefreshGeometry();
}

// Fills bitmaps from the texture pages so that a package sprite can be edited. It is all or
// nothing: frames collect in a local list, and any failure returns false with bitmaps unchanged.
// The textures and entries are not rebuilt here.
bool CSprite::ReadBackFrames()
{
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap) || frames.empty()) return false;
    GraphicsDevice* graphics = Graphics_CurrentDevice();
    if (!graphics) return false;
    std::vector<std::unique_ptr<CBitmap32>> read;
    for (const TPageEntry* e : frames) {
        const TexturePage* page = e ? GetTextureRecordIfValid(e->texture) : nullptr;
        DeviceTexture* device = page ? GetTextureApiObject(e->texture) : nullptr;
        if (!device) return false;
        const int32_t sx = e->sourceX, sy = e->sourceY, sw = e->sourceWidth, sh = e->sourceHeight;
        // The package gives the rectangle; it must lie on its page.
        if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx + sw > page->width || sy + sh > page->height) return false;
        std::vector<uint8_t> pixels(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
        if (!graphics->ReadTexturePixels(device, sx, sy, sw, sh, pixels.data())) return false;
        // The whole-number factor by which the page was shrunk, taken from the widths. A target
        // 200 wide stored as 100 pixels gives 2, so an untrimmed width of 240 makes a bitmap 120
        // wide and a target offset of 20 becomes 10. The lower limit of 1 keeps the divisions
        // below valid.
        const int32_t d = std::max(1, static_cast<int32_t>(static_cast<float>(e->targetWidth) / static_cast<float>(sw)));
        const int32_t fw = std::max(1, e->untrimmedWidth / d), fh = std::max(1, e->untrimmedHeight / d);
        auto frame = Blank(fw, fh);
        int32_t bytes = 0;
        uint32_t* out = frame->GetData(&bytes);
        if (!out) return false;
        const int32_t ox = e->targetX / d, oy = e->targetY / d;
        for (int32_t y = 0; y < sh; ++y) {
            for (int32_t x = 0; x < sw; ++x) {
                const int32_t fx = ox + x, fy = oy + y;
                // The divisions round down, so a trimmed rectangle can reach past the frame by a
                // pixel; those pixels are dropped.
                if (fx < 0 || fy < 0 || fx >= fw || fy >= fh) continue;
                std::memcpy(&out[static_cast<size_t>(fy) * fw + fx], &pixels[(static_cast<size_t>(y) * sw + x) * 4], 4);
            }
        }
        read.push_back(std::move(frame));
    }
    bitmaps = std::move(read);
    return true;
}

TBitmap* CSprite::FrameBitmap32(int32_t frame) const
{
    // A negative frame is refused before the cast to size_t, which would turn it into a huge
    // index.
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap) || frame < 0 || static_cast<size_t>(frame) >= bitmaps.size())
        return nullptr;
    return bitmaps[static_cast<size_t>(frame)]->ToTBitmap32();
}

// ---------------------------------------------------------------- masks

namespace {
// The alpha byte of a bitmap pixel, 0 outside the bitmap (read-back frames
// of a scaled page may be smaller than the sprite).
uint32_t AlphaAt(const CBitmap32& b, int32_t x, int32_t y)
{
    if (x >= b.GetWidth() || y >= b.GetHeight()) return 0;
    return b.Pixel(x, y) & kAlphaMask;
}
} // namespace

// Builds one mask per frame, a byte per pixel in rows of width, set wherever alpha is not 0. The
// old masks are freed first, even when the sprite then turns out to need none.
void CSprite::CreateCollisionMasks()
{
    FreeCollisionMasks();
    if (!precise || !transparent) return;
    if (frameCount <= 0 || kind != static_cast<int32_t>(SpriteKind::Bitmap) || bitmaps.empty()) return;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    masks.assign(bitmaps.size(), std::vector<uint8_t>(w * h));
    for (size_t f = 0; f < bitmaps.size(); ++f) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) masks[f][y * w + x] = AlphaAt(*bitmaps[f], x, y) != 0;
    }
    separateMasks = true;
    masksBuilt = true;
}

// Sets the box by mode and fills a mask for each frame by shape. Unlike CreateCollisionMasks it
// does not look at precise or transparent. A mode other than the three handled below leaves the
// box as it was.
void CSprite::SetCollisionMask(bool separate, int32_t mode, int32_t left, int32_t top, int32_t right, int32_t bottom,
                               int32_t shape, uint32_t tolerance)
{
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap)) return;
    FreeCollisionMasks();
    // The package's entries keep their packed masks, which come back on the next test.
    if (!HasBitmaps()) return;
    const int32_t count = static_cast<int32_t>(bitmaps.size());
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    bboxMode = mode;
    if (mode == static_cast<int32_t>(BBoxMode::FullImage)) {
        bboxLeft = bboxTop = 0, bboxRight = width - 1, bboxBottom = height - 1;
    } else if (mode == static_cast<int32_t>(BBoxMode::Manual)) {
        // Brings a script's box inside the frame: with a width of 32, -5 becomes 0 and 40 becomes
        // 31.
        auto clampTo = [](int32_t v, int32_t size) { return v < 0 ? 0 : v >= size ? size - 1 : v; };
        bboxLeft = clampTo(left, width), bboxRight = clampTo(right, width);
        bboxTop = clampTo(top, height), bboxBottom = clampTo(bottom, height);
    }
    // The tolerance is on the same unshifted scale as AlphaAt. To leave out alpha 128 and below it
    // must be 0x80000000, while 128 itself would exclude only alpha 0.
    auto solid = [&](const CBitmap32& b, int32_t x, int32_t y) { return AlphaAt(b, x, y) > tolerance; };
    if (mode == static_cast<int32_t>(BBoxMode::Automatic)) {
        // Two boxes are tracked at once: l, t, r, b over all frames with the tolerance, for
        // collisions, and fl, ft, fr, fb for one frame with any visible alpha, for drawing. The
        // extreme start values mean that no pixel was found.
        int32_t l = 0x7FFFFFFF, t = 0x7FFFFFFF, r = INT32_MIN, b = INT32_MIN;
        for (int32_t f = 0; f < count; ++f) {
            const CBitmap32& bm = *bitmaps[static_cast<size_t>(f)];
            int32_t fl = 0x7FFFFFFF, ft = 0x7FFFFFFF, fr = INT32_MIN, fb = INT32_MIN;
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    if (solid(bm, x, y)) {
                        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
                    }
                    if (AlphaAt(bm, x, y) != 0) {
                        fl = std::min(fl, x), ft = std::min(ft, y), fr = std::max(fr, x), fb = std::max(fb, y);
                    }
                }
            }
            // Own entries are trimmed to the pixels that show.
            if (static_cast<size_t>(f) < ownedEntries.size()) {
                // frames points at these entries, so changing them here changes what is drawn
                // without a new texture. Trimming by the tolerance instead would cut off faint
                // pixels.
                TPageEntry& e = ownedEntries[static_cast<size_t>(f)];
                if (fl == 0x7FFFFFFF) {
                    e.targetX = e.targetY = 0, e.targetWidth = e.targetHeight = 1;
                    e.sourceWidth = e.sourceHeight = 1;
                } else {
                    e.targetX = static_cast<int16_t>(fl), e.targetY = static_cast<int16_t>(ft);
                    // Both ends are inclusive, hence the 1: pixels from column 4 to 11 give a
                    // width of 8.
                    e.targetWidth = e.sourceWidth = static_cast<int16_t>(fr - fl + 1);
                    e.targetHeight = e.sourceHeight = static_cast<int16_t>(fb - ft + 1);
                    e.sourceX = static_cast<int16_t>(e.sourceX + fl), e.sourceY = static_cast<int16_t>(e.sourceY + ft);
                }
            }
        }
        if (l == 0x7FFFFFFF) l = t = r = b = 0;
        bboxLeft = l, bboxTop = t, bboxRight = r, bboxBottom = b;
    }
    // The fill stays inside the mask whatever box a script or record gave.
    const int32_t L = std::max(bboxLeft, 0), T = std::max(bboxTop, 0);
    const int32_t R = std::min(bboxRight, width - 1), B = std::min(bboxBottom, height - 1);
    // The sum is taken in 64 bits because a box may hold any 32-bit values.
    const int32_t cx = static_cast<int32_t>((int64_t{bboxLeft} + bboxRight) / 2);
    const int32_t cy = static_cast<int32_t>((int64_t{bboxTop} + bboxBottom) / 2);
    // The half pixel keeps the radius above 0 for a box one pixel wide and keeps the edge pixels
    // inside. For columns 0 to 8, cx is 4 and rx is 4.5, so column 0 gives dx of about -0.89,
    // which is below 1 in size.
    const double rx = cx - static_cast<double>(bboxLeft) + 0.5, ry = cy - static_cast<double>(bboxTop) + 0.5;
    masks.assign(static_cast<size_t>(count), std::vector<uint8_t>(w * h));
    for (int32_t f = 0; f < count; ++f) {
        std::vector<uint8_t>& m = masks[static_cast<size_t>(f)];
        const CBitmap32& bm = *bitmaps[static_cast<size_t>(f)];
        for (int32_t j = T; j <= B; ++j) {
            for (int32_t i = L; i <= R; ++i) {
                bool on = false;
                const double dx = (i - cx) / rx, dy = (j - cy) / ry;
                switch (static_cast<MaskShape>(shape)) {
                case MaskShape::Precise: on = false; break;
                case MaskShape::Rectangle: on = true; break;
                case MaskShape::Ellipse: on = dx * dx + dy * dy < 1; break;
                case MaskShape::Diamond: on = std::fabs(dx) + std::fabs(dy) < 1; break;
                }
                m[static_cast<size_t>(j) * w + i] = on;
            }
        }
        // The precise shape looks at every pixel, not only the box.
        if (shape == static_cast<int32_t>(MaskShape::Precise)) {
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) m[static_cast<size_t>(y) * w + x] = solid(bm, x, y);
        }
        if (!separate && f > 0) {
            for (size_t k = 0; k < m.size(); ++k) m[k] |= masks[0][k];
        }
    }
    separateMasks = separate;
    masksBuilt = true;
    // The radius and the geometry are refreshed last, once the box has its final values.
    ComputeCullRadius();
    RefreshGeometry();
}
