// Vector sprites: the tessellated shapes, bitmaps, gradients and timeline of
// a vector sprite as the package's record or a ".brs" file holds them, their
// collision masks and box, and the item draw that turns one placed item into
// triangles in the vertex batch. The frame draw is Sprite_VectorDraw.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSprite;
class PackageView;

namespace vsprite {

// 20 vector units make one pixel.
constexpr float kVectorScale = 0.05f;
// Points of one part the draw transforms at most (its fixed buffers' size).
constexpr int32_t kMaxPartPoints = 65536;

// (x, y) -> (a x + b y + tx, c x + d y + ty), stored a, b, tx, c, d, ty.
struct Affine {
    float a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
    // The 4x4 row-vector form: rows (a, c, 0, 0), (b, d, 0, 0), (0, 0, 1, 0), (tx, ty, 0, 1).
    void ToMatrix(float out[16]) const;
};

enum class ItemType : int32_t { Shape = 1, Bitmap = 2 };
enum class FillType : int32_t { None = 0, Solid = 1, Gradient = 2, Bitmap = 3 };
enum class GradientKind : int32_t { Linear = 0, Radial = 1 };

struct GradientStop {
    uint8_t ratio;
    uint32_t colour;  // 0xAABBGGRR
};

// A texture made on first draw and freed with its owner; the page it was
// made as guards against freeing another texture after the table was reset.
struct OwnedTexture {
    int32_t index = -1;
    const void* page = nullptr;
    void Free();
};

struct Gradient {
    int32_t kind = 0;
    int32_t pageEntry = -1;  // into the sprite's frame list (format 8 and later)
    Affine matrix;
    std::vector<GradientStop> stops;  // sorted by ratio
    OwnedTexture texture;
};

struct FillStyle {
    FillType type = FillType::None;
    uint32_t colour = 0;
    Gradient gradient;
    int32_t bitmapKind = 0;   // 0, 2 repeat; 1, 3 clamp
    int32_t bitmapItem = -1;  // index of the bitmap item, -1 for none
    Affine matrix;            // bitmap fills
};

struct Point {
    float x, y;
};

// Indices are checked against their points at load.
struct Part {
    int32_t fill = -1, line = -1;
    std::vector<Point> points;
    std::vector<uint16_t> edges;      // kept, never drawn
    std::vector<uint16_t> triangles;  // three a triangle
    std::vector<Point> linePoints;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillFringe;  // two an edge
    std::vector<Point> fillOffsets;    // one per fill point
    std::vector<uint16_t> lineFringe;
    std::vector<Point> lineOffsets;
};

struct Subshape {
    std::vector<FillStyle> fills;
    std::vector<uint32_t> lineColours;
    std::vector<Part> parts;
};

struct Item {
    ItemType type = ItemType::Shape;  // any other type is kept as an empty record
    int32_t rawType = 0;
    int32_t id = 0;
    // Shapes.
    float bounds[4]{};
    std::vector<Subshape> subshapes;
    // Bitmaps: decoded pixels wait for the first draw to become a texture.
    int32_t bitmapKind = 0;
    int32_t width = 0, height = 0;
    int32_t pageEntry = -1;
    std::vector<uint8_t> pixels;  // width x height RGBA
    OwnedTexture texture;
};

struct DisplayObject {
    bool present = false;
    int32_t item = 0, depth = 0, clipDepth = 0;
    int32_t multiply[4]{256, 256, 256, 256};  // r, g, b, a; 256 leaves a component
    int32_t add[4]{};
    float bounds[4]{};
    Affine matrix;
};

struct Frame {
    float bounds[4]{};  // xmin, xmax, ymin, ymax in pixels
    std::vector<DisplayObject> objects;
};

} // namespace vsprite

// What a vector sprite owns: its items (with their textures) and timeline.
class CVectorSprite {
public:
    int32_t version = 4;
    std::vector<vsprite::Item> items;
    float bounds[4]{};  // xmin, xmax, ymin, ymax in pixels
    std::vector<vsprite::Frame> frames;
    int32_t maskWidth = 0, maskHeight = 0;

    CVectorSprite() = default;
    ~CVectorSprite();
    CVectorSprite(const CVectorSprite&) = delete;
    CVectorSprite& operator=(const CVectorSprite&) = delete;
};

// Reads vector data into the sprite, which becomes a vector sprite. With a
// view, data is at offset base of the package and every read is checked
// through the view; a damaged record is a load error naming the chunk.
// Without one, data holds length bytes (a file) and damage gives false.
bool VectorShapeLoad(CSprite* sprite, const uint8_t* data, uint64_t length, const PackageView* view, uint64_t base,
                     int32_t xOrigin, int32_t yOrigin, std::string* error = nullptr);
// A ".brs" file from the save area, else the bundle area.
bool VectorSpriteLoadFile(CSprite* sprite, const char* name, int32_t xOrigin, int32_t yOrigin);

// Position clamped to 0..255.
uint32_t GradientColourAt(const vsprite::Gradient& gradient, int32_t position);
// 256 x 1 (linear) or 64 x 64 (radial) RGBA texels; empty for another kind.
std::vector<uint8_t> GradientTexels(const vsprite::Gradient& gradient, int32_t* width, int32_t* height);

// The item draw. colourA is (r, g, b, a) and colourB (r, g, b, 0), 0..255.
void DrawVectorItem(const CSprite* sprite, const vsprite::DisplayObject& object, const float world[16],
                    const float gradientMatrix[16], const int32_t colourA[4], const int32_t colourB[4],
                    bool antiAlias);

// A frame's bounds truncated to integers (left, top, right, bottom); all
// zero for a frame outside the timeline.
void VectorFrameContentRect(const CSprite* sprite, int32_t frame, int32_t out[4]);
