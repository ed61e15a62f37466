/*
 * Serialises vector sprite data into little-endian bytes and words, and builds simple shapes and
 * mask runs to put in it. The byte writer goes through the data in one forward pass: tables,
 * items, frames, masks. Nothing is patched afterwards, so each count or size is written before
 * what it describes. The version decides which fields exist, and the same test must guard a
 * field's count and its data. The word form is a copy of the byte form, and the square builder
 * assembles a small complete description from a rectangle part.
 */
#include "toolkit/VectorPayload.h"

#include <cstring>

namespace toolkit {

namespace {
struct Out {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Block(const std::vector<uint8_t>& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void Pad()
    {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    // Written row by row, with the translation as the third value of each row.
    void Matrix(const VectorMatrix& m)
    {
        for (float f : {m.a, m.b, m.tx, m.c, m.d, m.ty}) F32(f);
    }
};
} // namespace

std::vector<uint8_t> VectorDataBytes(const VectorData& d)
{
    Out o;
    const uint32_t tables = static_cast<uint32_t>(d.jpegTables.size());
    // The top bit of the first word says that a version word follows, so the table size must fit
    // in the lower 31 bits. Without that word the data is laid out as version 4.
    if (d.versionWord) {
        o.U32(0x80000000u | tables);
        o.U32(d.version);
    } else {
        o.U32(tables);
    }
    const uint32_t v = d.versionWord ? d.version : 4;
    o.Block(d.jpegTables);
    o.Pad();
    o.U32(static_cast<uint32_t>(d.items.size()));
    for (const VectorItem& item : d.items) {
        o.I32(item.type);
        o.I32(item.id);
        if (item.type == 2) {
            o.I32(item.bitmapKind);
            o.I32(item.width);
            o.I32(item.height);
            // From version 8 a bitmap item refers to a page entry and carries no image bytes, so
            // the item ends here.
            if (v >= 8) {
                o.I32(item.pageEntry);
                continue;
            }
            o.U32(static_cast<uint32_t>(item.image.size()));
            o.U32(static_cast<uint32_t>(item.second.size()));
            o.U32(static_cast<uint32_t>(item.third.size()));
            o.Block(item.image);
            o.Block(item.second);
            o.Block(item.third);
            // The three blocks lie back to back and are padded once. Blocks of 3, 2 and 0 bytes
            // are followed by 3 zeros, while the sizes above stay exact.
            o.Pad();
            continue;
        }
        // An item that is neither a shape nor a bitmap consists of its type and id only.
        if (item.type != 1) continue;
        for (float b : item.bounds) o.F32(b);
        o.U32(static_cast<uint32_t>(item.subshapes.size()));
        for (const VectorSubshape& s : item.subshapes) {
            // All three counts come before the first fill, so the fills, line colours and parts
            // must follow in this order.
            o.U32(static_cast<uint32_t>(s.fills.size()));
            o.U32(static_cast<uint32_t>(s.lineColours.size()));
            o.U32(static_cast<uint32_t>(s.parts.size()));
            for (const VectorFill& f : s.fills) {
                o.U32(f.type);
                if (f.type == 1) {
                    o.U32(f.colour);
                } else if (f.type == 2) {
                    o.I32(f.gradientKind);
                    // Gradient fills have this word only from version 8 on; in older data the
                    // matrix follows the kind directly.
                    if (v >= 8) o.I32(f.pageEntry);
                    o.Matrix(f.matrix);
                    o.U32(0), o.U32(0), o.U32(0);
                    o.U32(static_cast<uint32_t>(f.stops.size()));
                    for (const auto& [ratio, colour] : f.stops) o.U32(ratio), o.U32(colour);
                } else if (f.type == 3) {
                    o.I32(f.bitmapKind);
                    o.I32(f.bitmapId);
                    o.Matrix(f.matrix);
                    o.U32(0), o.U32(0), o.U32(0);
                }
            }
            for (uint32_t c : s.lineColours) o.U32(c);
            for (const VectorPart& p : s.parts) {
                o.U32(0);
                o.I32(p.fill);
                o.I32(p.line);
                // Counts are in points, edges and triangles, not in array elements: a rectangle's
                // 8 floats, 8 edge indices and 6 triangle indices give 4, 4 and 2. The arrays are
                // written whole, so their lengths must be multiples of 2 or 3, or the data would
                // run past its count.
                o.U32(static_cast<uint32_t>(p.points.size() / 2));
                o.U32(static_cast<uint32_t>(p.edges.size() / 2));
                o.U32(static_cast<uint32_t>(p.triangles.size() / 3));
                o.U32(static_cast<uint32_t>(p.linePoints.size() / 2));
                o.U32(static_cast<uint32_t>(p.lineTriangles.size() / 3));
                // Version 5 adds the fill fringe and version 6 the line fringe. Their data below
                // follows the same tests, after the older arrays.
                if (v >= 5) {
                    o.U32(static_cast<uint32_t>(p.fillFringe.size() / 2));
                    o.U32(static_cast<uint32_t>(p.fillOffsets.size() / 2));
                }
                if (v >= 6) {
                    o.U32(static_cast<uint32_t>(p.lineFringe.size() / 2));
                    o.U32(static_cast<uint32_t>(p.lineOffsets.size() / 2));
                }
                for (float f : p.points) o.F32(f);
                for (uint32_t i : p.edges) o.U32(i);
                for (uint32_t i : p.triangles) o.U32(i);
                for (float f : p.linePoints) o.F32(f);
                for (uint32_t i : p.lineTriangles) o.U32(i);
                if (v >= 5) {
                    for (uint32_t i : p.fillFringe) o.U32(i);
                    for (float f : p.fillOffsets) o.F32(f);
                }
                if (v >= 6) {
                    for (uint32_t i : p.lineFringe) o.U32(i);
                    for (float f : p.lineOffsets) o.F32(f);
                }
            }
        }
    }
    o.U32(0);
    // Frame and mask counts share one header, though the mask data comes only after the last
    // frame.
    o.U32(static_cast<uint32_t>(d.frames.size()));
    for (float b : d.bounds) o.F32(b);
    o.U32(static_cast<uint32_t>(d.masks.size()));
    o.I32(d.maskWidth);
    o.I32(d.maskHeight);
    for (const VectorFrame& f : d.frames) {
        o.U32(static_cast<uint32_t>(f.objects.size()));
        for (float b : f.bounds) o.F32(b);
        for (const VectorObject& ob : f.objects) {
            o.U32(ob.present ? 1 : 0);
            o.I32(ob.item);
            o.I32(ob.depth);
            o.I32(ob.clipDepth);
            for (int32_t m : ob.multiply) o.I32(m);
            for (int32_t a : ob.add) o.I32(a);
            for (float b : ob.bounds) o.F32(b);
            o.Matrix(ob.matrix);
            o.U32(0), o.U32(0), o.U32(0);
        }
    }
    for (const std::vector<uint8_t>& m : d.masks) {
        // The size is that of the runs alone; the padding after each mask keeps the next size word
        // aligned.
        o.U32(static_cast<uint32_t>(m.size()));
        o.Block(m);
        o.Pad();
    }
    return o.bytes;
}

std::vector<uint32_t> VectorDataWords(const VectorData& data)
{
    const std::vector<uint8_t> bytes = VectorDataBytes(data);
    // The division drops nothing, because each run of raw blocks is followed by Pad and everything
    // else is written as whole words.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Corners are numbered round the rectangle from (x, y), and the two triangles share the diagonal
// from corner 0 to corner 2.
VectorPart VectorRectangle(float x, float y, float w, float h, int32_t fill, bool fringe)
{
    VectorPart p;
    p.fill = fill;
    p.points = {x, y, x + w, y, x + w, y + h, x, y + h};
    p.edges = {0, 1, 1, 2, 2, 3, 3, 0};
    p.triangles = {0, 1, 2, 0, 2, 3};
    if (fringe) {
        // The fringe uses the same corner pairs as the edges. The offsets hold one pair per corner
        // and point outwards for positive sizes, such as (-1, -1) at corner 0.
        p.fillFringe = p.edges;
        p.fillOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    }
    return p;
}

// The shape, the data and the frame get the same extent, at 20 units per step of side: a side of
// 16 gives 320. They must agree, so units is computed once.
VectorData VectorSquare(int32_t side, uint32_t colour)
{
    const float units = static_cast<float>(side) * 20;
    VectorData d;
    VectorItem square;
    square.id = 1;
    square.bounds[1] = square.bounds[3] = units;
    VectorSubshape s;
    VectorFill fill;
    fill.colour = colour;
    s.fills = {fill};
    s.parts = {VectorRectangle(0, 0, units, units, 0)};
    square.subshapes = {s};
    d.items = {square};
    d.bounds[1] = d.bounds[3] = units;
    VectorFrame f;
    f.bounds[1] = f.bounds[3] = units;
    f.objects = {VectorObject{}};
    d.frames = {f};
    return d;
}

// Packs pixels into one byte per run: the top bit is the pixel, the low seven bits the length less
// one. Any non-zero pixel counts as 1. A run stops at 128, the longest that fits, so 130 set
// pixels become 0xFF and 0x81. No pixels give no runs.
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < pixels.size();) {
        const uint8_t bit = pixels[i] ? 1 : 0;
        size_t n = 1;
        while (n < 128 && i + n < pixels.size() && (pixels[i + n] ? 1 : 0) == bit) ++n;
        runs.push_back(static_cast<uint8_t>(bit << 7 | (n - 1)));
        i += n;
    }
    return runs;
}

} // namespace toolkit
