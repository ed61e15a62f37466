// The sprite object: its record as the package gives it, its frames as
// texture-page entries, its collision masks and the precise collision tests
// against a sprite placed with position, origin, scale and angle.
#pragma once
#include <cstdint>
#include <vector>

#include "Object/Object_Motion.h"

class PackageView;
struct TPageEntry;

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
    // One entry per frame; the package's entries, used in place.
    std::vector<const TPageEntry*> frames;
    // The first packed 1-bit mask in the package, or null.
    const uint8_t* packedMasks = nullptr;
    const char* name = nullptr;  // the table's copy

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

    // The mask of a frame: frame modulo the mask count, wrapped; null when
    // no masks are built.
    const uint8_t* MaskOfFrame(int32_t frame) const;
};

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
