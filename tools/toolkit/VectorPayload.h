// Vector sprite data as the runner reads it from a sprite record (kind 1)
// or a ".brs" file: items with fill styles and tessellated parts, bitmap
// items, the timeline of display objects and run-length collision masks.
// Positions and bounds are in vector units (20 a pixel).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace toolkit {

// (x, y) -> (a x + b y + tx, c x + d y + ty).
struct VectorMatrix {
    float a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
};

struct VectorFill {
    uint32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap, others: no style
    uint32_t colour = 0xFF000000u;  // 0xAABBGGRR
    int32_t gradientKind = 0;       // 0 linear, 1 radial
    int32_t pageEntry = -1;         // gradients, format 8 and later
    VectorMatrix matrix;
    std::vector<std::pair<uint32_t, uint32_t>> stops;  // (ratio, colour)
    int32_t bitmapKind = 0;
    int32_t bitmapId = 0;
};

// Indices are written as given (they may name missing points for tests).
struct VectorPart {
    int32_t fill = -1, line = -1;
    std::vector<float> points;  // x, y pairs
    std::vector<uint32_t> edges, triangles;
    std::vector<float> linePoints;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillFringe;
    std::vector<float> fillOffsets;
    std::vector<uint32_t> lineFringe;
    std::vector<float> lineOffsets;
};

struct VectorSubshape {
    std::vector<VectorFill> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorPart> parts;
};

struct VectorItem {
    int32_t type = 1;  // 1 shape, 2 bitmap
    int32_t id = 0;
    float bounds[4]{};
    std::vector<VectorSubshape> subshapes;
    // Bitmaps: a texture-page entry index (format 8 and later), else the blocks.
    int32_t bitmapKind = 0, width = 0, height = 0;
    int32_t pageEntry = 0;
    std::vector<uint8_t> image, second, third;
};

struct VectorObject {
    bool present = true;
    int32_t item = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4]{256, 256, 256, 256};
    int32_t add[4]{};
    float bounds[4]{};
    VectorMatrix matrix;
};

struct VectorFrame {
    float bounds[4]{};
    std::vector<VectorObject> objects;
};

struct VectorData {
    // Written after a header word with bit 31 set; versionWord false writes
    // the old header, which means version 4.
    uint32_t version = 8;
    bool versionWord = true;
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItem> items;
    float bounds[4]{};  // xmin, xmax, ymin, ymax
    std::vector<VectorFrame> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run-length bytes
};

std::vector<uint8_t> VectorDataBytes(const VectorData& data);
std::vector<uint32_t> VectorDataWords(const VectorData& data);

// The two triangles of an axis-aligned rectangle (vector units) filled by
// style fill, with a one-point-per-corner fringe pointing outwards when
// fringe is set.
VectorPart VectorRectangle(float x, float y, float w, float h, int32_t fill, bool fringe = false);
// One frame showing one solid square of side pixels from (0, 0).
VectorData VectorSquare(int32_t side, uint32_t colour);
// One run-length mask of width x height from one byte a pixel (non-zero: solid).
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& pixels);

} // namespace toolkit
