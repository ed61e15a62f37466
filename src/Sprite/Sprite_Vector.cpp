// Reading vector data (a sprite record's payload or a ".brs" file): items
// with their fill styles and tessellated parts, bitmap items decoded by
// kind, the timeline and the run-length collision masks. Every count is
// checked against the bytes left before anything is sized by it, and every
// index a draw follows is checked here, so drawing never leaves its arrays.
#include "Sprite/Sprite_Vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <zlib.h>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/JPEG_Main.h"
#include "Graphics_API/PNG_Main.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprite/Sprite_Class.h"

namespace vsprite::load {

// Masks of one sprite may not take more than this; a larger request is
// damage, not a picture.
constexpr uint64_t kMaxMaskBytes = 256ull << 20;
// Bitmap sides as every image decoder accepts them.
constexpr int32_t kMaxBitmapSide = kMaxImageSide;

// Turns a stream of vector data into a CVectorSprite and hands it to a sprite only after the whole
// stream has been read. VectorShapeLoad runs Load over a Reader, and Load takes items, timeline
// and masks in stream order, each helper consuming its own words. A failed check throws this
// error, which VectorShapeLoad catches, so damaged data leaves the sprite as it was.
// VectorSpriteLoadFile adds the file reading and a temporary sprite. The gradient functions at the
// end turn the stops, sorted during reading, into texels.
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A cursor over the vector data. With a package view every range is
// checked through it (its errors name the chunk); otherwise against length.
class Reader {
public:
    // data is borrowed and must outlive the reader and the pointers Bytes returns. base is where
    // data begins within the package view, so the view can check absolute positions.
    Reader(const uint8_t* data, uint64_t length, const PackageView* view, uint64_t base)
        : m_data(data), m_length(length), m_view(view), m_base(base)
    {
    }
    // Checks that bytes more can be read without moving the cursor. The view is asked first so
    // that its own error is the one reported.
    void Need(uint64_t bytes, const char* what)
    {
        if (m_view) m_view->Check(m_base + m_pos, bytes, what);
        // Written as a subtraction so that a huge request cannot wrap around. With length 100 and
        // the cursor at 96, a request for 8 fails because 96 is more than 92.
        if (bytes > m_length || m_pos > m_length - bytes) Fail(std::string(what) + " runs past the end of the data");
    }
    uint32_t U32(const char* what)
    {
        Need(4, what);
        uint32_t v;
        // Copied rather than read through a cast pointer, since the data need not be aligned for a
        // word.
        std::memcpy(&v, m_data + m_pos, 4);
        m_pos += 4;
        return v;
    }
    int32_t I32(const char* what) { return static_cast<int32_t>(U32(what)); }
    float F32(const char* what)
    {
        const uint32_t bits = U32(what);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A count of records of recordBytes each that must all fit in what is left.
    uint32_t Count(const char* what, uint64_t recordBytes)
    {
        const uint32_t n = U32(what);
        // The product is taken in 64 bits, so a large count cannot wrap to a small size. Only the
        // count itself is consumed; the records are still to be read.
        if (recordBytes > 0) Need(static_cast<uint64_t>(n) * recordBytes, what);
        return n;
    }
    // length bytes, the pointer into the data; the cursor moves past them padded to a word.
    const uint8_t* Bytes(uint64_t length, const char* what)
    {
        // Rounds up to a multiple of four, so 5 bytes move the cursor by 8. The padding must be
        // present too, even at the end of the data. A length so near the 64-bit limit that
        // rounding wraps is caught by the next test.
        const uint64_t padded = (length + 3) & ~3ull;
        if (length > padded) Fail(std::string(what) + " is too long");
        Need(padded, what);
        const uint8_t* p = m_data + m_pos;
        m_pos += padded;
        return p;
    }
    void Skip(uint64_t bytes, const char* what)
    {
        Need(bytes, what);
        m_pos += bytes;
    }
    // The stream holds the two rows one after the other, each ending in its translation. The
    // commas fix the order of the reads, which the cursor depends on.
    Affine Matrix(const char* what)
    {
        Affine m;
        m.a = F32(what), m.b = F32(what), m.tx = F32(what);
        m.c = F32(what), m.d = F32(what), m.ty = F32(what);
        return m;
    }
    [[noreturn]] static void Fail(const std::string& why) { throw DataError(why); }

private:
    const uint8_t* m_data;
    uint64_t m_length;
    const PackageView* m_view;
    uint64_t m_base;
    uint64_t m_pos = 0;
};

// The size is checked before the vector is made, so a damaged count fails instead of asking for a
// huge allocation.
std::vector<Point> ReadPoints(Reader& r, uint32_t n, const char* what)
{
    r.Need(static_cast<uint64_t>(n) * 8, what);
    std::vector<Point> v(n);
    for (Point& p : v) p.x = r.F32(what), p.y = r.F32(what);
    return v;
}

// count groups of per indices, each below limit.
std::vector<uint16_t> ReadIndices(Reader& r, uint32_t count, int per, size_t limit, const char* what)
{
    r.Need(static_cast<uint64_t>(count) * per * 4, what);
    std::vector<uint16_t> v(static_cast<size_t>(count) * per);
    for (uint16_t& i : v) {
        i = static_cast<uint16_t>(r.U32(what) & 0xFFFF);
        if (i >= limit) Reader::Fail(std::string(what) + " names a point the part does not have");
    }
    return v;
}

// Reads one part: all counts first, then the arrays in a fixed order. The reads must stay in this
// order, since nothing in the stream marks where an array begins.
Part ReadPart(Reader& r, int32_t version)
{
    Part p;
    r.U32("vector part");  // reserved
    p.fill = r.I32("vector part");
    p.line = r.I32("vector part");
    const uint32_t P = r.U32("vector part counts"), E = r.U32("vector part counts"), T = r.U32("vector part counts");
    const uint32_t LP = r.U32("vector part counts"), LT = r.U32("vector part counts");
    uint32_t FE = 0, FO = 0, LE = 0, LO = 0;
    // Fringe counts exist only from version 5 for fills and from version 6 for lines. In older
    // data they stay 0, so the later reads take nothing and the arrays are empty.
    if (version >= 5) FE = r.U32("vector part counts"), FO = r.U32("vector part counts");
    if (version >= 6) LE = r.U32("vector part counts"), LO = r.U32("vector part counts");
    p.points = ReadPoints(r, P, "vector fill points");
    p.edges = ReadIndices(r, E, 2, P, "vector edges");
    p.triangles = ReadIndices(r, T, 3, P, "vector fill triangles");
    p.linePoints = ReadPoints(r, LP, "vector line points");
    p.lineTriangles = ReadIndices(r, LT, 3, LP, "vector line triangles");
    // A fringe edge joins two points and their two offsets.
    p.fillFringe = ReadIndices(r, FE, 2, std::min(P, FO), "vector fill fringe");
    p.fillOffsets = ReadPoints(r, FO, "vector fill fringe offsets");
    p.lineFringe = ReadIndices(r, LE, 2, std::min(LP, LO), "vector line fringe");
    p.lineOffsets = ReadPoints(r, LO, "vector line fringe offsets");
    return p;
}

// Reads one style. before is the number of items already read, which are the only ones a bitmap
// fill can refer to. An unknown type takes just its type word and returns the default style.
FillStyle ReadFill(Reader& r, int32_t version, const std::vector<Item>& items, size_t before)
{
    FillStyle f;
    const uint32_t type = r.U32("vector fill style");
    switch (type) {
    case 1:
        f.type = FillType::Solid;
        f.colour = r.U32("vector fill style");
        break;
    case 2: {
        f.type = FillType::Gradient;
        Gradient& g = f.gradient;
        g.kind = r.I32("vector gradient");
        g.pageEntry = version >= 8 ? r.I32("vector gradient") : -1;
        g.matrix = r.Matrix("vector gradient");
        r.Skip(12, "vector gradient");
        const uint32_t n = r.Count("vector gradient stops", 8);
        g.stops.resize(n);
        for (GradientStop& s : g.stops) {
            // Ratios above 255 are lowered to 255 before they are narrowed to a byte; a plain cast
            // would turn 256 into 0.
            s.ratio = static_cast<uint8_t>(std::min<uint32_t>(r.U32("vector gradient stops"), 255));
            s.colour = r.U32("vector gradient stops");
        }
        // GradientColourAt walks the stops in rising order and relies on this sort. Being stable,
        // it keeps stops of equal ratio in stream order.
        std::stable_sort(g.stops.begin(), g.stops.end(),
                         [](const GradientStop& a, const GradientStop& b) { return a.ratio < b.ratio; });
        break;
    }
    case 3: {
        f.type = FillType::Bitmap;
        f.bitmapKind = r.I32("vector bitmap fill");
        const int32_t id = r.I32("vector bitmap fill");
        f.matrix = r.Matrix("vector bitmap fill");
        r.Skip(12, "vector bitmap fill");
        // The id is turned into a position in items once, so drawing needs no search. With
        // duplicate ids the first item wins, and with no match bitmapItem keeps its default.
        for (size_t i = 0; i < before; ++i) {
            if (items[i].id == id) {
                f.bitmapItem = static_cast<int32_t>(i);
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    return f;
}

void ReadShape(Reader& r, int32_t version, Item& item, const std::vector<Item>& items, size_t before)
{
    for (float& b : item.bounds) b = r.F32("vector shape");
    // The smallest subshape is its three counts.
    // Records grow as they are read: a count only bounds the bytes they need.
    const uint32_t S = r.Count("vector subshapes", 12);
    for (uint32_t k = 0; k < S; ++k) {
        // The reference stays valid for the whole pass, because subshapes grows only at the top of
        // the loop.
        Subshape& s = item.subshapes.emplace_back();
        const uint32_t FS = r.Count("vector fill styles", 4), LS = r.U32("vector subshape");
        const uint32_t PC = r.U32("vector subshape");
        for (uint32_t i = 0; i < FS; ++i) s.fills.push_back(ReadFill(r, version, items, before));
        // These counts were read without a check because fill styles of varying length come
        // between them and their data. Each is checked here, when the cursor has reached the data
        // it describes.
        r.Need(static_cast<uint64_t>(LS) * 4, "vector line styles");
        s.lineColours.resize(LS);
        for (uint32_t& c : s.lineColours) c = r.U32("vector line styles");
        // A part is at least its eight words.
        r.Need(static_cast<uint64_t>(PC) * 32, "vector parts");
        for (uint32_t i = 0; i < PC; ++i) s.parts.push_back(ReadPart(r, version));
        // Style indices are checked once here; -1 (or any negative) is none.
        for (Part& p : s.parts) {
            if (p.fill >= static_cast<int32_t>(FS) || p.line >= static_cast<int32_t>(LS)) {
                Reader::Fail("vector part names a style its subshape does not have");
            }
        }
    }
}

// Pixels of a bitmap block by kind; empty when it does not decode.
std::vector<uint8_t> DecodeBitmap(Item& item, const uint8_t* first, uint64_t l1, const uint8_t* second, uint64_t l2,
                                  const uint8_t* third, uint64_t l3, const uint8_t* tables, uint64_t tablesLength)
{
    std::vector<uint8_t> out;
    // Copies the pixels and leaves the decoder's buffer to the caller, which must free it in the
    // way that decoder needs.
    auto take = [&](uint8_t* pixels, int32_t w, int32_t h) {
        if (!pixels || w <= 0 || h <= 0) return false;
        out.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        item.width = w;
        item.height = h;
        return true;
    };
    int32_t w = 0, h = 0;
    switch (item.bitmapKind) {
    case 0:
    case 1:
    case 2: {
        std::vector<uint8_t> jpeg;
        if (item.bitmapKind == 0 && tablesLength > 0) {
            // The tables' end-of-image marker and the image's start marker
            // between them are left out, so one JPEG stream remains.
            uint64_t t = tablesLength;
            if (t >= 2 && tables[t - 2] == 0xFF && tables[t - 1] == 0xD9) t -= 2;
            // Example: tables ending in FF D9 lose those two bytes, and an image starting with FF
            // D8 loses those two, so the image's remaining data follows the tables directly.
            uint64_t skip = l1 >= 2 && first[0] == 0xFF && first[1] == 0xD8 ? 2 : 0;
            jpeg.assign(tables, tables + t);
            jpeg.insert(jpeg.end(), first + skip, first + l1);
        } else {
            jpeg.assign(first, first + l1);
        }
        if (jpeg.empty()) break;
        uint8_t* pixels = DecodeJpeg(jpeg.data(), jpeg.size(), &w, &h);
        const bool ok = take(pixels, w, h);
        if (pixels) BR_FREE(pixels);
        if (!ok || item.bitmapKind != 2) break;
        // One alpha byte a pixel, deflated.
        std::vector<uint8_t> alpha(static_cast<size_t>(w) * static_cast<size_t>(h));
        uLongf got = static_cast<uLongf>(alpha.size());
        // The alpha must unpack to exactly one byte per pixel. If it does not, the colour already
        // decoded is thrown away as well, so the bitmap counts as not decoded.
        if (uncompress(alpha.data(), &got, second, static_cast<uLong>(l2)) != Z_OK || got != alpha.size()) {
            out.clear();
            break;
        }
        for (size_t i = 0; i < alpha.size(); ++i) out[i * 4 + 3] = alpha[i];
        break;
    }
    case 3: {
        uint8_t* pixels = LoadPngFromMemory(first, l1, &w, &h, false);
        take(pixels, w, h);
        FreePngImage();
        break;
    }
    case 4: {
        uint8_t* pixels = DecodeGif(first, l1, &w, &h);
        take(pixels, w, h);
        if (pixels) BR_FREE(pixels);
        break;
    }
    case 5:
    case 8: {
        // Rows of indices are padded to four bytes, so an image 5 wide uses 8 bytes per row.
        const uint64_t row = (static_cast<uint64_t>(item.width) + 3) & ~3ull;
        if (item.width <= 0 || item.height <= 0 || row * static_cast<uint64_t>(item.height) > l1) break;
        // Palette entries are four bytes. An incomplete last entry is not counted, so the copy
        // below cannot read past the third block.
        const uint64_t paletteSize = l3 / 4;
        out.assign(static_cast<size_t>(item.width) * static_cast<size_t>(item.height) * 4, 0);
        for (int32_t y = 0; y < item.height; ++y) {
            for (int32_t x = 0; x < item.width; ++x) {
                const uint8_t index = first[static_cast<uint64_t>(y) * row + static_cast<uint64_t>(x)];
                if (index >= paletteSize) continue;  // outside the palette: clear
                std::memcpy(&out[(static_cast<size_t>(y) * item.width + x) * 4], third + 4 * index, 4);
            }
        }
        break;
    }
    case 6:
    case 7:
    case 9: {
        const uint64_t bytes = static_cast<uint64_t>(item.width) * static_cast<uint64_t>(item.height) * 4;
        // The sides are tested first: a negative side would make the product above meaningless,
        // and the short circuit keeps it from being used.
        if (item.width <= 0 || item.height <= 0 || bytes > l1) break;
        out.assign(first, first + bytes);
        break;
    }
    default:
        break;
    }
    return out;
}

// From version 8 a bitmap is only a page entry and carries no data here. Older versions hold three
// blocks in a row, described by three lengths.
void ReadBitmap(Reader& r, int32_t version, Item& item, const uint8_t* tables, uint64_t tablesLength)
{
    item.bitmapKind = r.I32("vector bitmap");
    item.width = r.I32("vector bitmap");
    item.height = r.I32("vector bitmap");
    if (item.width < 0 || item.height < 0 || item.width > kMaxBitmapSide || item.height > kMaxBitmapSide) {
        Reader::Fail("vector bitmap size outside 0.." + std::to_string(kMaxBitmapSide));
    }
    if (version >= 8) {
        item.pageEntry = r.I32("vector bitmap");
        return;
    }
    const uint32_t l1 = r.U32("vector bitmap"), l2 = r.U32("vector bitmap"), l3 = r.U32("vector bitmap");
    // Added in 64 bits because three 32-bit lengths can pass the 32-bit limit. The blocks are
    // padded once as a whole, so the second begins right after the first.
    const uint64_t total = static_cast<uint64_t>(l1) + l2 + l3;
    const uint8_t* block = r.Bytes(total, "vector bitmap data");
    item.pixels = DecodeBitmap(item, block, l1, block + l1, l2, block + l1 + l2, l3, tables, tablesLength);
    // A bitmap that does not decode is logged and kept empty, and the load goes on, so the
    // positions of later items do not shift.
    if (item.pixels.empty()) {
        g_LogConsole.Output("Vector sprite: bitmap %d (kind %d) did not decode\n", item.id, item.bitmapKind);
    }
}

// Points into the stream being read and owns nothing, so it is good only until Load returns.
struct MaskBlock {
    const uint8_t* data;
    uint32_t length;
};

// Each run byte b writes (b & 0x7F) + 1 bytes of b >> 7, never past the mask.
void BuildVectorMasks(CSprite* s, const std::vector<MaskBlock>& blocks)
{
    s->FreeCollisionMasks();
    const size_t size = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
    s->masks.assign(blocks.size(), std::vector<uint8_t>(size, 0));
    for (size_t m = 0; m < blocks.size(); ++m) {
        uint8_t* out = s->masks[m].data();
        size_t at = 0;
        for (uint32_t i = 0; i < blocks[m].length && at < size; ++i) {
            const uint8_t b = blocks[m].data[i];
            const size_t run = std::min<size_t>((b & 0x7Fu) + 1, size - at);
            std::memset(out + at, b >> 7, run);
            at += run;
        }
    }
    s->masksBuilt = true;
}

// Cuts towards zero: 12.9 gives 12 and -3.7 gives -3. The test is written so that NaN fails it
// too, and such values give 0, since converting a float that does not fit is undefined.
int32_t Truncate(float f)
{
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
    return static_cast<int32_t>(f);
}

// Reads into a new object and changes the sprite only in the second half, after the last check.
// The sprite's vectorLoaded flag on entry tells whether its settings came from a package record
// and should mostly be kept.
void Load(CSprite* s, Reader& r, int32_t xOrigin, int32_t yOrigin)
{
    auto data = std::make_unique<CVectorSprite>();
    const uint32_t header = r.U32("vector header");
    // The top bit says that a version word follows. 0x80000010 means a version word and then 16
    // bytes of tables; 0x00000010 means version 4 with the same 16 bytes.
    data->version = header & 0x80000000u ? r.I32("vector header") : 4;
    const uint64_t tablesLength = header & 0x7FFFFFFFu;
    const uint8_t* tables = tablesLength > 0 ? r.Bytes(tablesLength, "vector JPEG tables") : nullptr;

    // An item is at least its type and id.
    const uint32_t N = r.Count("vector items", 8);
    for (uint32_t i = 0; i < N; ++i) {
        Item item;
        item.rawType = r.I32("vector item");
        item.id = r.I32("vector item");
        if (item.rawType == static_cast<int32_t>(ItemType::Shape)) {
            item.type = ItemType::Shape;
            // Bitmap fills look back at the items read so far.
            ReadShape(r, data->version, item, data->items, i);
        } else if (item.rawType == static_cast<int32_t>(ItemType::Bitmap)) {
            item.type = ItemType::Bitmap;
            ReadBitmap(r, data->version, item, tables, tablesLength);
        } else {
            // An item of unknown type is still stored, with nothing read beyond its type and id,
            // so that positions in items match the stream.
            item.type = static_cast<ItemType>(0);
        }
        data->items.push_back(std::move(item));
    }

    r.U32("vector timeline");  // reserved
    // A frame is at least 20 bytes: its object count and four bounds.
    const uint32_t F = r.Count("vector frames", 20);
    for (float& b : data->bounds) b = r.F32("vector timeline") * kVectorScale;
    const uint32_t M = r.Count("vector masks", 4);
    const int32_t maskWidth = r.I32("vector timeline"), maskHeight = r.I32("vector timeline");
    data->frames.resize(F);
    for (Frame& f : data->frames) {
        const uint32_t C = r.U32("vector frame");
        for (float& b : f.bounds) b = r.F32("vector frame") * kVectorScale;
        const uint32_t count = C;
        // An object has a fixed size of 100 bytes, so the check covers all of them before the list
        // is sized.
        r.Need(static_cast<uint64_t>(count) * 100, "vector display objects");
        f.objects.resize(count);
        for (DisplayObject& o : f.objects) {
            o.present = r.U32("vector display object") != 0;
            o.item = r.I32("vector display object");
            o.depth = r.I32("vector display object");
            o.clipDepth = r.I32("vector display object");
            for (int32_t& m : o.multiply) m = r.I32("vector display object");
            for (int32_t& a : o.add) a = r.I32("vector display object");
            for (float& b : o.bounds) b = r.F32("vector display object") * kVectorScale;
            o.matrix = r.Matrix("vector display object");
            r.Skip(12, "vector display object");
        }
    }
    std::vector<MaskBlock> blocks(M);
    for (MaskBlock& b : blocks) {
        b.length = r.U32("vector mask");
        b.data = r.Bytes(b.length, "vector mask");
    }

    // Masks: a mask needs a size, and all of them must fit the budget.
    if (M > 0) {
        // Masks of 1024 x 1024 reach the limit exactly with 256 of them, which still passes; 257
        // are refused. This is tested before the sprite is changed.
        if (maskWidth <= 0 || maskHeight <= 0 ||
            static_cast<uint64_t>(maskWidth) * static_cast<uint64_t>(maskHeight) * M > kMaxMaskBytes) {
            Reader::Fail("vector mask size " + std::to_string(maskWidth) + " x " + std::to_string(maskHeight) +
                         " for " + std::to_string(M) + " masks is not usable");
        }
    }

    // Everything read: the sprite takes it over.
    const bool fromPackage = s->vectorLoaded;
    s->FreeCollisionMasks();
    // Everything the old vector data owned goes with it, including its textures through the
    // destructor.
    delete s->vector;
    s->vector = data.release();
    CVectorSprite* v = s->vector;
    s->kind = static_cast<int32_t>(SpriteKind::Vector);
    // With masks the sprite takes their size, because BuildVectorMasks sizes its buffers from the
    // sprite. Otherwise the right and bottom bounds serve; bounds are stored as left, right, top,
    // bottom.
    if (M > 0) {
        s->width = maskWidth;
        s->height = maskHeight;
    } else {
        s->width = Truncate(v->bounds[1]);
        s->height = Truncate(v->bounds[3]);
    }
    // A package record has its own precise setting, while for a file the presence of masks decides
    // it.
    if (!fromPackage) s->precise = M > 0;
    if (M > 0 && s->precise) {
        BuildVectorMasks(s, blocks);
        // Masks are per frame only when there are exactly as many as frames.
        s->separateMasks = M == F;
    }
    if (!fromPackage) {
        s->bboxMode = 0;
        s->preload = true;
    }
    // A package sprite that is not precise keeps the box and origin from its record. In the other
    // cases the bounds and the origin passed in replace them.
    if (!fromPackage || s->precise) {
        s->bboxLeft = Truncate(v->bounds[0]);
        s->bboxTop = Truncate(v->bounds[2]);
        s->bboxRight = Truncate(v->bounds[1]);
        s->bboxBottom = Truncate(v->bounds[3]);
        s->xOrigin = xOrigin;
        s->yOrigin = yOrigin;
    }
    s->frameCount = static_cast<int32_t>(std::min<uint32_t>(F, 0x7FFFFFFF));
    s->transparent = true;
    // The largest distance from the origin to a box corner, truncated.
    float radius = 0;
    // Uses the origin and box settled above. With origin (10, 10) and a box from (0, 0) to (40,
    // 30), the farthest corner is 30 and 20 away, about 36.06, so the radius is 36.
    const float ox = static_cast<float>(s->xOrigin), oy = static_cast<float>(s->yOrigin);
    for (int32_t cx : {s->bboxLeft, s->bboxRight}) {
        for (int32_t cy : {s->bboxTop, s->bboxBottom}) {
            const float dx = static_cast<float>(cx) - ox, dy = static_cast<float>(cy) - oy;
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
        }
    }
    s->cullRadius = Truncate(radius);
    v->maskWidth = maskWidth;
    v->maskHeight = maskHeight;
    s->RefreshGeometry();
}

} // namespace vsprite::load

void vsprite::Affine::ToMatrix(float out[16]) const
{
    // Lays the transform out so that x becomes a * x + b * y + tx and y becomes c * x + d * y +
    // ty, with the translation in elements 12 and 13. z is left unchanged.
    const float m[16] = {a, c, 0, 0, b, d, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
    std::memcpy(out, m, sizeof m);
}

void vsprite::OwnedTexture::Free()
{
    // An index can be given to another texture after this one is gone, so the record must still be
    // the remembered page before it is freed. Resetting both fields makes a second call harmless.
    if (index >= 0 && GetTextureRecordIfValid(index) == page) FreeTexture(index);
    index = -1;
    page = nullptr;
}

// Bitmap items and gradient fills can each hold a texture of their own, and both are released
// here. Plain member destruction is not relied on for it.
CVectorSprite::~CVectorSprite()
{
    for (vsprite::Item& item : items) {
        item.texture.Free();
        for (vsprite::Subshape& s : item.subshapes) {
            for (vsprite::FillStyle& f : s.fills) f.gradient.texture.Free();
        }
    }
}

// Returns false for missing input or damaged data. With a view the damage is raised as a package
// error naming the chunk and sprite; without one the reason goes to error, which may be null.
bool VectorShapeLoad(CSprite* sprite, const uint8_t* data, uint64_t length, const PackageView* view, uint64_t base,
                     int32_t xOrigin, int32_t yOrigin, std::string* error)
{
    if (!sprite || (!data && !view)) return false;
    vsprite::load::Reader r(data, length, view, base);
    try {
        vsprite::load::Load(sprite, r, xOrigin, yOrigin);
    } catch (const vsprite::load::DataError& e) {
        if (view) ThrowPackageError("chunk %s: vector sprite %s: %s", view->Chunk(), sprite->name ? sprite->name : "",
                                    e.what());
        if (error) *error = e.what();
        return false;
    }
    return true;
}

// Looks in the save area, then in the bundle. The sprite is replaced only after a successful load,
// so a missing or damaged file leaves it as it was.
bool VectorSpriteLoadFile(CSprite* sprite, const char* name, int32_t xOrigin, int32_t yOrigin)
{
    int32_t size = 0;
    char* bytes = ReadSaveFile(name, &size);
    if (!bytes) bytes = ReadBundleFile(name, &size);
    if (!bytes) return false;
    // The sprite is read fresh, as a file, keeping its place in the table.
    CSprite loaded;
    // Makes Load treat the data as a file, so that precise, the box, the origin and the other
    // settings are filled in rather than kept.
    loaded.vectorLoaded = false;
    std::string why;
    const bool ok = VectorShapeLoad(&loaded, reinterpret_cast<const uint8_t*>(bytes),
                                    static_cast<uint64_t>(std::max(size, 0)), nullptr, 0, xOrigin, yOrigin, &why);
    // The bytes can go now because the load has copied the pixels it needs and expanded the mask
    // runs. This comes before the test so that both outcomes free them.
    BR_FREE(bytes);
    if (!ok) {
        g_LogConsole.Output("Vector sprite %s did not load: %s\n", name, why.c_str());
        return false;
    }
    const char* keptName = sprite->name;
    const int32_t keptIndex = sprite->index;
    sprite->Free();
    sprite->name = keptName;
    sprite->index = keptIndex;
    // What the file load set, moved over.
    sprite->vector = loaded.vector;
    // Ownership has moved to sprite. Clearing the pointer keeps the temporary from holding the
    // same object when it goes out of scope.
    loaded.vector = nullptr;
    sprite->masks.swap(loaded.masks);
    sprite->masksBuilt = loaded.masksBuilt;
    sprite->separateMasks = loaded.separateMasks;
    sprite->kind = loaded.kind;
    sprite->vectorLoaded = false;
    sprite->width = loaded.width, sprite->height = loaded.height;
    sprite->bboxLeft = loaded.bboxLeft, sprite->bboxTop = loaded.bboxTop;
    sprite->bboxRight = loaded.bboxRight, sprite->bboxBottom = loaded.bboxBottom;
    sprite->xOrigin = loaded.xOrigin, sprite->yOrigin = loaded.yOrigin;
    sprite->precise = loaded.precise;
    sprite->bboxMode = loaded.bboxMode;
    sprite->preload = loaded.preload;
    sprite->transparent = loaded.transparent;
    sprite->frameCount = loaded.frameCount;
    sprite->cullRadius = loaded.cullRadius;
    sprite->RefreshGeometry();
    return true;
}

// Blends the two stops around position, channel by channel. The stops must be sorted by ratio, as
// ReadFill leaves them. No stops give 0, and positions outside the stops take the nearest end's
// colour.
uint32_t GradientColourAt(const vsprite::Gradient& g, int32_t position)
{
    if (g.stops.empty()) return 0;
    const int32_t p = std::clamp(position, 0, 255);
    if (p <= g.stops.front().ratio) return g.stops.front().colour;
    if (p > g.stops.back().ratio) return g.stops.back().colour;
    size_t i = 1;
    while (i < g.stops.size() && g.stops[i].ratio < p) ++i;
    const int32_t r0 = g.stops[i - 1].ratio, r1 = g.stops[i].ratio;
    // The weight runs from 0 to 256. Between stops at 0 and 255, position 128 gives 128 * 256 /
    // 255 = 128, and a channel going from 0 to 255 becomes 128 * 255 >> 8 = 127. At 256 the shift
    // returns the second stop exactly.
    const int32_t f = r1 == r0 ? 0 : (p - r0) * 256 / (r1 - r0);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t a = static_cast<int32_t>((g.stops[i - 1].colour >> shift) & 0xFF);
        const int32_t b = static_cast<int32_t>((g.stops[i].colour >> shift) & 0xFF);
        const int32_t c = ((f * b) >> 8) + ((a * (256 - f)) >> 8);
        out |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << shift;
    }
    return out;
}

// Makes four-byte texels for a gradient's texture: a row of 256 for a linear one, a 64 x 64 square
// for a radial one. Any other kind gives an empty result and a size of 0 x 0, which the caller
// must expect.
std::vector<uint8_t> GradientTexels(const vsprite::Gradient& g, int32_t* width, int32_t* height)
{
    std::vector<uint8_t> texels;
    auto put = [&](size_t at, uint32_t colour) { std::memcpy(&texels[at * 4], &colour, 4); };
    if (g.kind == static_cast<int32_t>(vsprite::GradientKind::Linear)) {
        *width = 256, *height = 1;
        texels.resize(256 * 4);
        for (int32_t x = 0; x < 256; ++x) put(static_cast<size_t>(x), GradientColourAt(g, x));
    } else if (g.kind == static_cast<int32_t>(vsprite::GradientKind::Radial)) {
        *width = *height = 64;
        texels.resize(64 * 64 * 4);
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                // The centre is texel (31, 31) and the last position lies 31 texels out. Texel
                // (62, 31) gives 255, while the corner (63, 63) comes to about 372, which
                // GradientColourAt limits to 255.
                const float dx = static_cast<float>(x - 31), dy = static_cast<float>(y - 31);
                const float d = std::sqrt(dx * dx + dy * dy);
                put(static_cast<size_t>(y * 64 + x), GradientColourAt(g, static_cast<int32_t>(d / 31.0f * 255.0f)));
            }
        }
    } else {
        *width = *height = 0;
    }
    return texels;
}

// Writes left, top, right, bottom, though the bounds are stored as left, right, top, bottom. They
// were scaled during loading and are only truncated here. A missing sprite, no vector data or a
// frame out of range gives four zeros.
void VectorFrameContentRect(const CSprite* s, int32_t frame, int32_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!s || !s->vector || frame < 0 || static_cast<size_t>(frame) >= s->vector->frames.size()) return;
    const float* b = s->vector->frames[static_cast<size_t>(frame)].bounds;
    out[0] = vsprite::load::Truncate(b[0]);
    out[1] = vsprite::load::Truncate(b[2]);
    out[2] = vsprite::load::Truncate(b[1]);
    out[3] = vsprite::load::Truncate(b[3]);
}
