// The sprite object and the reader of its package record. Frames stay the
// package's texture-page entries and packed masks stay in the package, so
// every offset and count the record gives is checked before it is kept.
#include "Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Instance.h"
#include "Platform/Console.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Vector.h"

// Fills a sprite from its package record and keeps the values derived from it in step: the
// bounding box, the cull radius and the geometry copy that instances read. Loading first empties
// the sprite, then reads the fixed words, then the part that depends on the sprite's kind, and
// last the optional sequence and nine-slice data. Frame entries and packed masks are pointers into
// the package, so its bytes must stay in memory as long as the sprite uses them. Code that changes
// a field copied into the geometry must call RefreshGeometry afterwards, or instances go on using
// the old value.
void CSprite::FreeCollisionMasks()
{
    masks.clear();
    masks.shrink_to_fit();
    masksBuilt = false;
}

// Until other hooks are installed the defaults apply: read answers null, so a record with a
// sequence loads without one, and release does nothing.
SpriteSequenceHooks g_SpriteSequenceHooks;

// Runs in the constructor, the destructor and at the start of a load. The constructor's call
// relies on the member initialisers having set the owned pointers to null. Pointers are cleared
// after release, so a second call frees nothing twice.
void CSprite::Free()
{
    delete skeleton;
    skeleton = nullptr;
    delete vector;
    vector = nullptr;
    // The sequence belongs to the services behind the hooks, so it is let go through them and not
    // deleted.
    if (sequence) g_SpriteSequenceHooks.release(sequence);
    sequence = nullptr;
    FreeFrames();
    SetNineSlice(nullptr);
    packageNineSlice = nullptr;
    frames.clear();
    FreeCollisionMasks();
    frameCount = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    transparent = true;
    smooth = false;
    preload = true;
    bboxMode = 0;
    precise = true;
    width = height = 1;
    xOrigin = yOrigin = 0;
    name = nullptr;
    index = 0;
    kind = 0;
    // Comes last because it copies the fields reset above.
    RefreshGeometry();
}

void CSprite::RefreshGeometry()
{
    geometry.left = bboxLeft;
    geometry.top = bboxTop;
    geometry.right = bboxRight;
    geometry.bottom = bboxBottom;
    geometry.originX = xOrigin;
    geometry.originY = yOrigin;
    geometry.width = width;
    geometry.height = height;
    geometry.frames = frameCount;
    geometry.precise = precise;
    geometry.rotatedRect = rotatedBox;
    geometry.kind = kind;
    geometry.playbackSpeed = playbackSpeed;
    // Only type 1 counts per game step; other values are taken as frames per second.
    geometry.perGameFrame = playbackSpeedType == 1;
    geometry.sequenced = sequence != nullptr;
    // Other frames or speed may set a standing image index moving.
    NotePrepWake();
}

void CSprite::ComputeCullRadius()
{
    // Squares in integers, roots in float, each rounded up.
    const int64_t w = width, h = height, ox = xOrigin, oy = yOrigin;
    // Squared distances from the origin to the four corners; the largest gives a circle that holds
    // the unscaled sprite at any angle. A 64 x 48 sprite with origin (0, 0) gives 6400 and radius
    // 80; with origin (32, 24) all four give 1600 and the radius is 40. In 32 bits a side above
    // 46340 would overflow when squared.
    const int64_t squares[4] = {ox * ox + oy * oy, (w - ox) * (w - ox) + oy * oy, ox * ox + (h - oy) * (h - oy),
                                (w - ox) * (w - ox) + (h - oy) * (h - oy)};
    int32_t radius = 0;
    for (int64_t sq : squares) {
        const int32_t r = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<float>(sq))));
        if (r > radius) radius = r;
    }
    cullRadius = radius;
}

void CSprite::SetBBox(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Outside manual mode the call is dropped without a message, as the box is computed there.
    if (bboxMode != static_cast<int32_t>(BBoxMode::Manual)) return;
    bboxLeft = left;
    bboxTop = top;
    bboxRight = right;
    bboxBottom = bottom;
    RefreshGeometry();
}

namespace {
// The pixels with alpha of a package frame, read back from its page and
// widening box (left, top, right, bottom) in untrimmed-frame coordinates;
// false when the frame cannot be read.
bool WidenByOpaquePixels(const TPageEntry* e, int32_t box[4])
{
    const TexturePage* page = e ? GetTextureRecordIfValid(e->texture) : nullptr;
    DeviceTexture* device = page ? GetTextureApiObject(e->texture) : nullptr;
    GraphicsDevice* graphics = Graphics_CurrentDevice();
    // A null entry, an invalid texture and a missing device all end here, before the box is
    // touched.
    if (!device || !graphics) return false;
    // The rectangle must lie on its page: the package gives it, and its size
    // sizes the read.
    const int32_t sx = e->sourceX, sy = e->sourceY, sw = e->sourceWidth, sh = e->sourceHeight;
    if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx + sw > page->width || sy + sh > page->height) return false;
    // Four bytes a pixel, with alpha as the fourth. In a rectangle 10 wide, the alpha of pixel (2,
    // 1) is byte (10 + 2) * 4 + 3 = 51.
    std::vector<uint8_t> pixels(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
    if (!graphics->ReadTexturePixels(device, sx, sy, sw, sh, pixels.data())) return false;
    // Pages stored at a larger scale than the frame: d page pixels a frame pixel.
    const int32_t d = std::max(1, static_cast<int32_t>(static_cast<float>(e->targetWidth) / static_cast<float>(sw)));
    const int32_t frameW = e->untrimmedWidth / d, frameH = e->untrimmedHeight / d;
    const int32_t ox = e->targetX / d, oy = e->targetY / d;
    for (int32_t y = 0; y < sh; ++y) {
        for (int32_t x = 0; x < sw; ++x) {
            const int32_t fx = ox + x, fy = oy + y;
            if (pixels[(static_cast<size_t>(y) * sw + x) * 4 + 3] == 0 || fx < 0 || fy < 0 || fx >= frameW ||
                fy >= frameH) {
                continue;
            }
            box[0] = std::min(box[0], fx), box[1] = std::min(box[1], fy);
            box[2] = std::max(box[2], fx), box[3] = std::max(box[3], fy);
        }
    }
    // True means that the pixels were read, not that an opaque one was found: a fully transparent
    // frame leaves the box unchanged.
    return true;
}
} // namespace

void CSprite::SetBBoxMode(int32_t mode)
{
    // Choosing the current mode again does nothing, so it cannot be used to force a recomputation.
    if (mode < 0 || mode > 2 || mode == bboxMode) return;
    bboxMode = mode;
    ComputeBoundingBox();
}

void CSprite::ComputeBoundingBox()
{
    ComputeCullRadius();
    // The radius depends on size and origin and not on the box, so it is brought up to date even
    // when a manual box is kept.
    if (bboxMode == static_cast<int32_t>(BBoxMode::Manual)) return RefreshGeometry();
    if (bboxMode == static_cast<int32_t>(BBoxMode::FullImage) || !transparent) {
        bboxLeft = bboxTop = 0;
        // Box edges are inclusive, hence the minus one: a width of 32 gives a right edge of 31.
        bboxRight = width - 1;
        bboxBottom = height - 1;
    }
    if (frameCount < 1) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    }
    if (kind == static_cast<int32_t>(SpriteKind::Vector) && vector) {
        // Truncated as the vector reader truncates them.
        const float* b = vector->bounds;
        // Converting a float outside the int32 range is undefined, so such values become 0, and so
        // does NaN, which fails both comparisons. The bounds are ordered left, right, top, bottom,
        // unlike the box.
        auto whole = [](float f) { return f > -2147483648.0f && f < 2147483648.0f ? static_cast<int32_t>(f) : 0; };
        bboxLeft = whole(b[0]), bboxTop = whole(b[2]), bboxRight = whole(b[1]), bboxBottom = whole(b[3]);
        return RefreshGeometry();
    }
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap) || bboxMode == static_cast<int32_t>(BBoxMode::FullImage) ||
        frames.empty()) {
        return RefreshGeometry();
    }
    // Starts inside out so that the first opaque pixel sets all four sides. For a 32 x 32 sprite
    // it begins as 31, 31, 0, 0; pixel (5, 7) makes it 5, 7, 5, 7 and pixel (20, 3) then 5, 3, 20,
    // 7. The fields are written only once all frames are done.
    int32_t box[4] = {width - 1, height - 1, 0, 0};
    // Frames held in memory are preferred, which avoids reading textures back.
    if (HasBitmaps()) {
        for (const auto& b : bitmaps) {
            const OpaqueBounds o = b->GetOpaqueBounds();
            box[0] = std::min(box[0], o.left), box[1] = std::min(box[1], o.top);
            box[2] = std::max(box[2], o.right), box[3] = std::max(box[3], o.bottom);
        }
        bboxLeft = box[0], bboxTop = box[1], bboxRight = box[2], bboxBottom = box[3];
        return RefreshGeometry();
    }
    for (const TPageEntry* e : frames) {
        // A frame that cannot be read leaves the box as it was.
        if (!WidenByOpaquePixels(e, box)) return RefreshGeometry();
    }
    bboxLeft = box[0], bboxTop = box[1], bboxRight = box[2], bboxBottom = box[3];
    RefreshGeometry();
}

const uint8_t* CSprite::MaskOfFrame(int32_t frame) const
{
    if (!masksBuilt || masks.empty()) return nullptr;
    const int32_t count = static_cast<int32_t>(masks.size());
    // Wraps over the masks and not the frames, so one shared mask serves any frame. With 3 masks,
    // frame 7 uses mask 1 and frame -1 uses mask 2. The pointer is good only until the masks are
    // freed or rebuilt.
    int32_t i = frame % count;
    if (i < 0) i += count;
    return masks[static_cast<size_t>(i)].data();
}

namespace {
// Stands where a plain record has its frame count and says that a longer header follows.
constexpr uint32_t kExtendedForm = 0xFFFFFFFFu;

// The framed line becomes the last error, which the start-up's report of
// all failed payloads quotes.
void LogFailedSkeleton(const char* name)
{
    // The line quotes the last error, so it has to be built before that error is replaced by it.
    const std::string line = "Spine Error Detected: " + std::string(name ? name : "") + " - " + SkeletonLastError() + "\n";
    SetSkeletonLastError(line);
    SkeletonCountFailedLoad();
    const char* bar = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
    g_LogConsole.Output("%s%s", bar, bar);
    g_LogConsole.Output("%s", line.c_str());
    g_LogConsole.Output("%s%s", bar, bar);
}

// Bytes of the packed masks: count masks of height rows of ceil(width / 8).
uint64_t PackedMaskBytes(const PackageView& view, int32_t width, int32_t height, int32_t count)
{
    // Refused before the conversion to unsigned, which would turn a negative size into a huge one.
    if (width < 0 || height < 0) {
        ThrowPackageError("chunk %s: sprite with masks has a negative size %d x %d", view.Chunk(), width, height);
    }
    // Rows are padded to whole bytes: a width of 33 takes (33 + 7) / 8 = 5 bytes, so 2 masks of
    // height 10 take 100.
    return (static_cast<uint64_t>(width) + 7) / 8 * static_cast<uint64_t>(height) * static_cast<uint64_t>(count);
}
} // namespace

bool SpriteLoadRecord(CSprite* s, const PackageView& view, uint32_t rec, bool newFormat)
{
    // Leaves kind and frameCount at 0, which the plain form and the frame count test below depend
    // on.
    s->Free();
    // Words are counted from the start of the record. The 64-bit index keeps the offset sum from
    // wrapping at 32 bits.
    auto word = [&](uint64_t k) { return view.U32(rec + 4 * k); };
    auto sword = [&](uint64_t k) { return static_cast<int32_t>(word(k)); };

    s->width = sword(1);
    s->height = sword(2);
    // Stored left, right, bottom, top.
    s->bboxLeft = sword(3);
    s->bboxRight = sword(4);
    s->bboxBottom = sword(5);
    s->bboxTop = sword(6);
    s->transparent = word(7) != 0;
    s->smooth = word(8) != 0;
    s->preload = word(9) != 0;
    s->bboxMode = sword(10);
    // Values other than 1 and 2 leave both flags false.
    const uint32_t collisionKind = word(11);
    s->precise = collisionKind == 1;
    s->rotatedBox = collisionKind == 2;
    s->xOrigin = sword(12);
    s->yOrigin = sword(13);

    uint64_t p = 15;  // the next word of the record
    uint32_t sequence = 0, nineSlice = 0;
    // A plain record has no kind word, so it stays a bitmap sprite and its frame list starts at
    // word 15.
    if (word(14) != kExtendedForm) {
        s->frameCount = sword(14);
    } else {
        s->kind = sword(16);
        if (!newFormat) {
            p = 17;
        } else {
            const uint32_t version = word(15);
            s->playbackSpeed = view.F32(rec + 4ull * 17);
            s->playbackSpeedType = sword(18);
            if (version >= 2) sequence = word(19);
            if (version >= 3) nineSlice = word(20);
            // Each version adds one offset word to the header, so the kind's own data starts at
            // word 19, 20 or 21. A wrong start would misread everything after it.
            p = version <= 1 ? 19 : version == 2 ? 20 : 21;
        }
    }

    switch (static_cast<SpriteKind>(s->kind)) {
    case SpriteKind::Bitmap: {
        // The extended form has not set a count yet, so it is the next word: in version 3 that is
        // word 21, and the entries start at word 22.
        if (newFormat && s->frameCount == 0) s->frameCount = sword(p++);
        if (s->frameCount < 0) ThrowPackageError("chunk %s: sprite frame count %d", view.Chunk(), s->frameCount);
        // Checked before the reserve, so a damaged count cannot ask for more memory than the
        // package could fill.
        view.CheckArray(rec + 4 * p, static_cast<uint64_t>(s->frameCount), 4, "sprite frame list");
        s->frames.reserve(static_cast<size_t>(s->frameCount));
        for (int32_t f = 0; f < s->frameCount; ++f) {
            const uint32_t entry = word(p++);
            if (entry != 0) view.Check(entry, sizeof(TPageEntry), "sprite frame entry");
            // An offset of 0 is stored as null and not skipped, so positions in the list still
            // match frame numbers.
            s->frames.push_back(entry ? reinterpret_cast<const TPageEntry*>(view.Data() + entry) : nullptr);
        }
        const int32_t maskCount = sword(p++);
        if (maskCount >= 1) {
            view.Check(rec + 4 * p, PackedMaskBytes(view, s->width, s->height, maskCount), "sprite masks");
            s->packedMasks = view.Data() + rec + 4 * p;
            s->packedMaskCount = maskCount;
            // One mask for each frame, or else masks shared between frames: 8 frames with 1 mask
            // give false.
            s->separateMasks = maskCount == s->frameCount;
        } else {
            s->packedMasks = nullptr;
            s->packedMaskCount = 0;
        }
        s->ComputeCullRadius();
        break;
    }
    case SpriteKind::Vector: {
        const uint32_t version = word(p++);
        // Records from version 8 on carry a list of texture entries before the shape data; in
        // older ones the data follows the version word directly.
        if (version >= 8) {
            const uint32_t count = word(p++);
            view.CheckArray(rec + 4 * p, count, 4, "vector sprite frame list");
            for (uint32_t f = 0; f < count; ++f) {
                const uint32_t entry = word(p++);
                if (entry != 0) view.Check(entry, sizeof(TPageEntry), "sprite frame entry");
                s->frames.push_back(entry ? reinterpret_cast<const TPageEntry*>(view.Data() + entry) : nullptr);
            }
        }
        s->vectorLoaded = true;
        const uint64_t data = rec + 4 * p;
        // Has to precede the call below, where the remaining length is a subtraction that would
        // wrap if data lay past the end.
        view.Check(data, 4, "vector sprite data");
        VectorShapeLoad(s, view.Data() + data, view.Size() - data, &view, data, s->xOrigin, s->yOrigin);
        break;
    }
    case SpriteKind::Skeletal: {
        s->frameCount = kSkeletalFrameCount;
        s->skeleton = new CSkeletonSprite();
        s->skeleton->LoadFromPackage(view, rec + 4 * p);
        // A failed skeleton is logged and counted but does not stop the load; the sprite keeps the
        // object, and Free deletes it.
        if (!s->skeleton->IsLoaded()) LogFailedSkeleton(view.Text(word(0)));
        break;
    }
    default:
        break;
    }

    if (sequence != 0) {
        // The word at the offset comes before the sequence record.
        view.Check(sequence, 4, "sprite sequence");
        // The origin is passed through copies, so the record's own origin stands when no sequence
        // comes back. A sequence offset of 1000 is read from 1004.
        int32_t xo = s->xOrigin, yo = s->yOrigin;
        s->sequence = g_SpriteSequenceHooks.read(view, sequence + 4, &xo, &yo);
        if (s->sequence) {
            s->xOrigin = xo;
            s->yOrigin = yo;
        }
    }
    if (nineSlice != 0) {
        view.Check(nineSlice, 40, "sprite nine-slice");
        // Only the extent is checked here; the contents are not read yet.
        s->packageNineSlice = view.Data() + nineSlice;
    }
    // Last, so the geometry sees the final origin, frame count and sequence.
    s->RefreshGeometry();
    return true;
}
