// The sprite object: its record as the package gives it, its frames as
// texture-page entries, its collision masks and the precise collision tests
// against a sprite placed with position, origin, scale and angle.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/Bitmap32.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Object_Motion.h"

class CInstance;
class CNineSliceData;
class CSequence;
class CSkeletonSprite;
class CVectorSprite;
class PackageView;
class TBitmap;

// A sprite's own sequence is read and let go by the sequence services,
// which sit above this area and install these at start-up. read answers the
// sequence of the record at offset (or null) and its origin.
struct SpriteSequenceHooks {
    CSequence* (*read)(const PackageView& view, uint32_t offset, int32_t* xOrigin, int32_t* yOrigin) =
        [](const PackageView&, uint32_t, int32_t*, int32_t*) -> CSequence* { return nullptr; };
    void (*release)(CSequence* sequence) = [](CSequence*) {};
};
extern SpriteSequenceHooks g_SpriteSequenceHooks;

enum class SpriteKind : int32_t { Bitmap = 0, Vector = 1, Skeletal = 2 };
enum class BBoxMode : int32_t { Automatic = 0, FullImage = 1, Manual = 2 };
enum class MaskShape : int32_t { Precise = 0, Rectangle = 1, Ellipse = 2, Diamond = 3 };

// Frame count of a skeletal sprite: its frames come from its animations.
constexpr int32_t kSkeletalFrameCount = 0x7FFFFFFF;

class CSprite {
public:
    CSprite() { Free(); }
    virtual ~CSprite() { Free(); }
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Releases what the sprite holds and resets its record fields.
    void Free();
    void FreeCollisionMasks();

    // Collision masks, one byte a pixel (width x height), 1 = solid.
    std::vector<std::vector<uint8_t>> masks;
    // One entry per frame: the package's entries, used in place, or the
    // sprite's own entries (ownedEntries) for frames held as bitmaps.
    std::vector<const TPageEntry*> frames;
    // Frame images held in memory: sprites made or edited at run time, or a
    // package sprite's frames read back from its textures.
    std::vector<std::unique_ptr<CBitmap32>> bitmaps;
    // Made from bitmaps: one texture and one entry per frame, owned.
    std::vector<int32_t> textures;
    std::vector<TPageEntry> ownedEntries;
    // The first packed 1-bit mask in the package, or null.
    const uint8_t* packedMasks = nullptr;
    const char* name = nullptr;  // the table's copy
    // A skeletal sprite's atlas and skeleton data (owned), or null.
    CSkeletonSprite* skeleton = nullptr;
    // A vector sprite's items and timeline (owned), or null.
    CVectorSprite* vector = nullptr;

    int32_t bboxMode = 0;
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t cullRadius = 0;
    int32_t index = 0;
    int32_t packedMaskCount = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;  // 0: frames per second, 1: per game step
    int32_t kind = 0;               // SpriteKind
    bool vectorLoaded = false;
    bool precise = true;
    bool rotatedBox = false;
    bool masksBuilt = false;
    bool transparent = true, smooth = false, preload = true;
    bool separateMasks = true;

    // What instances read for their boxes and animation; kept in step with
    // the record by RefreshGeometry.
    SpriteGeometry geometry;
    void RefreshGeometry();
    void ComputeCullRadius();
    // Stored only while the box is set by hand (mode 2).
    void SetBBox(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // A mode in 0..2 other than the current one is stored and the box made
    // again; other values are ignored.
    void SetBBoxMode(int32_t mode);
    // The cull radius, then the box: the whole frame (mode 1, or an opaque
    // sprite) or the opaque pixels of every frame (mode 0); mode 2 keeps it.
    void ComputeBoundingBox();

    // The mask of a frame: frame modulo the mask count, wrapped; null when
    // no masks are built.
    const uint8_t* MaskOfFrame(int32_t frame) const;

    // ------------------------------------------------ run-time frames
    // (Sprite_Runtime.cpp). Editing works on frames held as bitmaps; a
    // package sprite has none until it is duplicated.
    bool HasBitmaps() const { return !bitmaps.empty(); }
    bool OwnsFrames() const { return !ownedEntries.empty(); }
    // The frames are the package's entries (shared, never freed here).
    bool PackageFrames() const { return !frames.empty() && ownedEntries.empty(); }
    // Image bytes told by their first bytes (JPEG, GIF, else PNG); false
    // when nothing decodes.
    bool LoadImageData(const uint8_t* data, uint64_t length, int32_t frameCount, bool precise, bool transparent,
                       bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    // A game file name, from the save area or else the bundle area.
    bool LoadImageFile(const char* name, int32_t frameCount, bool precise, bool transparent, bool smooth,
                       int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    bool LoadFromPixels(const uint8_t* rgba, int32_t width, int32_t height, int32_t frameCount, bool precise,
                        bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    void CreateFromBitmap(TBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload,
                          int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
    void AddFrameFromBitmap(TBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha);
    // These two may raise a script error and then change nothing.
    void Merge(const CSprite& source);
    void SetAlphaFromSprite(const CSprite& source);
    // A bitmap sprite copied onto this one; other kinds change nothing.
    void CopyFrom(const CSprite& source);
    // Rebuilds bitmaps from the frame entries' textures; false when a read fails.
    bool ReadBackFrames();
    // Textures and owned entries made again from the bitmaps.
    void MakeTexturesAndEntries();
    // Masks from the bitmaps' alpha (precise, transparent bitmap sprites).
    void CreateCollisionMasks();
    // sprite_collision_mask: tolerance arrives shifted left by 24.
    void SetCollisionMask(bool separate, int32_t mode, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         int32_t shape, uint32_t tolerance);
    // A 32-bit copy of a frame held as a bitmap; none otherwise.
    TBitmap* FrameBitmap32(int32_t frame) const;
    // Drops bitmaps, own textures and entries (the package's stay).
    void FreeFrames();

    // Nine-slice settings, or none. A sprite holding them keeps them alive
    // in the collector's root container; null detaches.
    CNineSliceData* nineSlice = nullptr;
    // The sequence that drives the frames of newer sprites, or null; kept
    // alive by the collector's root container until the sprite is freed.
    CSequence* sequence = nullptr;
    // The package's block (40 bytes, checked), made into an object on first
    // use: packages are read before the collector's root container exists.
    const uint8_t* packageNineSlice = nullptr;
    void SetNineSlice(CNineSliceData* slice);
    // The settings, made from the package's block when needed; none without.
    CNineSliceData* NineSlice();
    // The settings when enabled for a bitmap sprite, else none.
    CNineSliceData* ActiveNineSlice();

    // Drawing (Sprite_Draw.cpp). Frames wrap modulo the frame count; colours
    // are 0xBBGGRR, angles degrees, alpha 0..1. A frame the texture drawers
    // refuse logs "Error attempting to draw sprite ..." and is skipped.
    void Draw(uint32_t colour, float frame, float x, float y, float xScale, float yScale, float angle, float alpha);
    void DrawInstance(CInstance* inst);
    void DrawSimple(int32_t frame, float x, float y);
    void DrawInstanceSimple(CInstance* inst);
    // The sprite's top-left corner at (x, y), scaled to width x height.
    void DrawStretched(int32_t frame, uint32_t colour, float x, float y, float width, float height, float alpha);
    // A rectangle of the untrimmed frame with its top-left corner at (x, y).
    void DrawPart(int32_t frame, uint32_t colour, float left, float top, float width, float height, float x,
                  float y, float xScale, float yScale, float alpha);
    // Corners top-left, top-right, bottom-right, bottom-left.
    void DrawPos(int32_t frame, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, float alpha);
    void DrawGeneral(int32_t frame, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                     float width, float height, float x, float y, float xScale, float yScale, float angle,
                     float alpha);
    void DrawTiled(int32_t frame, bool htile, bool vtile, uint32_t colour, float x, float y, float xScale,
                   float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
    void DrawVectorTiled(int32_t frame, bool htile, bool vtile, uint32_t colour, float x, float y, float xScale,
                         float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);

private:
    const void* m_nineSliceContainer = nullptr;  // the container the hold was taken in
    // The entry of a wrapped frame index; none when the package gave none.
    const TPageEntry* FrameEntry(int32_t index) const;
    // The frame's items in order, clip masks through the stencil buffer
    // (Sprite_VectorDraw.cpp); nothing without vector data.
    void DrawVectorFrame(int32_t frame, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                         float xScale, float yScale, float angle, float alpha);
};

// Culling of sprite draws against the view: off while the current target
// asks for everything to be drawn. The flag belongs to the render target;
// whoever sets a target that must not cull sets it.
void Sprite_SetCullingDisabled(bool off);
bool Sprite_CullingDisabled();

// Reads one sprite record at offset; damage is a load error naming the chunk.
bool SpriteLoadRecord(CSprite* sprite, const PackageView& view, uint32_t offset, bool newFormat);

// ---------------------------------------------------------------- masks

void UnpackCollisionMasks(CSprite* sprite);

// Boxes are (left, top, right, bottom), inclusive; positions are integers.
struct IntBox {
    int32_t left, top, right, bottom;
};

bool PreciseCollisionSprite(CSprite* a, int32_t frameA, const IntBox& boxA, int32_t xA, int32_t yA, CSprite* b,
                            float xScaleA, float yScaleA, float angleA, float xScaleB, float yScaleB, float angleB,
                            int32_t frameB, const IntBox& boxB, int32_t xB, int32_t yB);
bool PreciseCollisionPoint(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, int32_t px, float xScale,
                           float yScale, float angle, int32_t py);
bool PreciseCollisionRectangle(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, const IntBox& rect,
                               float xScale, float yScale, float angle);
bool PreciseCollisionEllipse(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, const IntBox& rect,
                             float xScale, float yScale, float angle);
// The caller passes x1 <= x2.
bool PreciseCollisionLine(CSprite* s, int32_t frame, const IntBox& box, int32_t x, int32_t y, int32_t x1, float xScale,
                          float yScale, float angle, int32_t y1, int32_t x2, int32_t y2);
