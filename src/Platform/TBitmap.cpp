// TBitmap and BitmapLoader: BMP file images kept in one block, rows top to
// bottom and unpadded once loaded. A file's header is checked against its
// size before a row is touched: padded rows, top-down images and palettes
// are read from where the file has them, and nothing outside it.
#include "Platform/TBitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

// Offsets inside a block (the file without its 2-byte signature).
constexpr uint32_t kDataOffset = 8, kInfoSize = 12, kWidth = 16, kHeight = 20, kPlanes = 24, kBitCount = 26,
                   kColoursUsed = 44;

uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t U16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void Put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void Put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

int32_t FormatOfBitCount(uint32_t bits)
{
    switch (bits) {
    case 1: return kBitmap1Bit;
    case 4: return kBitmap4Bit;
    case 8: return kBitmap8Bit;
    case 15: return kBitmap15Bit;
    case 16: return kBitmap16Bit;
    case 24: return kBitmap24Bit;
    default: return kBitmap32Bit;
    }
}

int64_t RowSizeOf(int32_t format, int64_t width)
{
    switch (format) {
    case kBitmap1Bit: return width / 8;
    case kBitmap4Bit: return width / 2;
    case kBitmap8Bit: return width;
    case kBitmap15Bit:
    case kBitmap16Bit: return width * 2;
    case kBitmap24Bit: return width * 3;
    default: return width * 4;
    }
}

// A header for a 32-bit block made in memory.
void WriteMemoryHeader(uint8_t* block, int32_t width, int32_t height, uint16_t bits)
{
    Put32(block + kDataOffset, kDibHeaderSize);
    Put32(block + kInfoSize, 40);
    Put32(block + kWidth, static_cast<uint32_t>(width));
    Put32(block + kHeight, static_cast<uint32_t>(height));
    Put16(block + kPlanes, 1);
    Put16(block + kBitCount, bits);
}

} // namespace

TBitmap::~TBitmap() { MemoryManager::Free(m_block); }

void TBitmap::ComputeRowSize()
{
    const int64_t size = RowSizeOf(m_format, m_width);
    m_rowSize = size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : 0;
}

void TBitmap::SetWidth(int32_t width)
{
    m_width = width;
    Changed();
    ComputeRowSize();
}

void TBitmap::SetHeight(int32_t height)
{
    m_height = height;
    Changed();
    ComputeRowSize();
}

void TBitmap::SetFormat(int32_t format)
{
    m_format = format;
    Changed();
    ComputeRowSize();
}

void TBitmap::Free()
{
    MemoryManager::Free(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    Changed();
}

uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowPointer, int32_t* rowSize)
{
    if (!m_block) {
        const int64_t bytes = int64_t(m_rowSize) * (m_height > 0 ? m_height : 0) + kDibHeaderSize;
        m_block = static_cast<uint8_t*>(BR_ALLOC(static_cast<uint64_t>(bytes)));
        m_blockSize = static_cast<uint32_t>(bytes);
        WriteMemoryHeader(m_block, m_width, m_height, 32);
        m_pixels = m_block + kDibHeaderSize;
    }
    if (rowPointer) *rowPointer = m_pixels + int64_t(m_rowSize) * row;
    if (rowSize) *rowSize = m_rowSize;
    return m_pixels;
}

void TBitmap::Assign(IBitmap* other)
{
    Free();
    if (!other) return;
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    auto* from = dynamic_cast<TBitmap*>(other);
    if (from && from->m_block) {
        m_block = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(from->m_blockSize));
        memcpy(m_block, from->m_block, from->m_blockSize);
        m_blockSize = from->m_blockSize;
        // The pixels sit where they sit in the other block: a block read from
        // a file counts its data offset from the signature, one made in
        // memory from the block, so the header alone cannot say.
        m_pixels = m_block + (from->m_pixels - from->m_block);
        m_format = from->m_format;
    }
    ComputeRowSize();
    Changed();
}

void TBitmap::Attach(uint8_t* block, uint32_t size)
{
    Free();
    if (!block) return;
    const uint32_t offset = size >= kDibHeaderSize ? U32(block + kDataOffset) : 0;
    const int32_t width = size >= kDibHeaderSize ? static_cast<int32_t>(U32(block + kWidth)) : 0;
    const int32_t height = size >= kDibHeaderSize ? static_cast<int32_t>(U32(block + kHeight)) : 0;
    // A block whose header promises more pixels than it holds is not adopted.
    if (size < kDibHeaderSize || offset < kDibHeaderSize || offset > size || width < 0 || height < 0 ||
        int64_t(width) * height * 4 > int64_t(size) - offset) {
        MemoryManager::Free(block);
        return;
    }
    m_block = block;
    m_blockSize = size;
    m_pixels = block + offset;
    m_width = width;
    m_height = height;
    m_format = kBitmap32Bit;
    m_rowSize = width * 4;
}

void TBitmap::LoadFromMemory(const uint8_t* file, uint64_t size)
{
    Free();
    if (!file || size < 2 || U16(file) != 0x4D42) return;
    // The info header must be there, and the pixel rows as the file stores
    // them (each padded to four bytes) must end inside the file.
    if (size < 2 + kDibHeaderSize || size > UINT32_MAX) return;
    const uint8_t* h = file + 2;
    const uint32_t dataOffset = U32(h + kDataOffset);
    const int32_t width = static_cast<int32_t>(U32(h + kWidth));
    const int32_t rawHeight = static_cast<int32_t>(U32(h + kHeight));
    const uint32_t bits = U16(h + kBitCount);
    // A negative height marks rows stored top to bottom.
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || bits == 0 || bits > 32 || dataOffset < 2 + kDibHeaderSize || dataOffset > size) {
        return;
    }
    const int32_t format = FormatOfBitCount(bits);
    const int64_t rowSize = RowSizeOf(format, width);
    const int64_t fileStride = (int64_t(width) * bits + 31) / 32 * 4;
    // Divided, not multiplied: stride times height can pass 64 bits.
    if (rowSize > fileStride || fileStride > (int64_t(size) - dataOffset) / height) return;

    m_blockSize = static_cast<uint32_t>(size - 2);
    m_block = static_cast<uint8_t*>(BR_ALLOC(size));
    memcpy(m_block, h, m_blockSize);
    m_pixels = m_block + dataOffset - 2;
    m_width = width;
    m_height = static_cast<int32_t>(height);
    m_format = format;
    m_rowSize = static_cast<int32_t>(rowSize);

    // Drop the padding (rows move only towards the start), then turn the
    // image upright when the file stores it bottom to top.
    for (int64_t y = 1; y < height && rowSize != fileStride; ++y) {
        memmove(m_pixels + y * rowSize, m_pixels + y * fileStride, static_cast<size_t>(rowSize));
    }
    if (!topDown && rowSize > 0) {
        uint8_t* swap = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(rowSize)));
        for (int64_t i = 0; i < height - 1 - i; ++i) {
            uint8_t* a = m_pixels + i * rowSize;
            uint8_t* b = m_pixels + (height - 1 - i) * rowSize;
            memcpy(swap, a, static_cast<size_t>(rowSize));
            memcpy(a, b, static_cast<size_t>(rowSize));
            memcpy(b, swap, static_cast<size_t>(rowSize));
        }
        MemoryManager::Free(swap);
    }

    if (format == kBitmap8Bit) {
        // Through the palette after the info header (blue, green, red,
        // reserved entries) into opaque pixels of the same byte order as a
        // 32-bit file's; an index past the palette gives opaque black.
        const uint32_t infoSize = U32(m_block + kInfoSize);
        const uint64_t palette = 12ull + infoSize;
        const uint32_t used = U32(m_block + kColoursUsed);
        uint64_t entries = used == 0 || used > 256 ? 256 : used;
        const uint64_t pixelStart = static_cast<uint64_t>(m_pixels - m_block);
        if (palette > pixelStart) entries = 0;
        else if (entries > (pixelStart - palette) / 4) entries = (pixelStart - palette) / 4;
        const uint64_t bytes = uint64_t(width) * height * 4 + kDibHeaderSize;
        auto* block = static_cast<uint8_t*>(BR_ALLOC(bytes));
        memcpy(block, m_block, kDibHeaderSize);
        Put16(block + kBitCount, 32);
        Put32(block + kDataOffset, kDibHeaderSize);
        Put32(block + kHeight, static_cast<uint32_t>(height));
        uint8_t* out = block + kDibHeaderSize;
        for (int64_t p = 0; p < int64_t(width) * height; ++p, out += 4) {
            const uint8_t index = m_pixels[p];
            if (index < entries) memcpy(out, m_block + palette + 4ull * index, 3);
            out[3] = 0xFF;
        }
        MemoryManager::Free(m_block);
        m_block = block;
        m_pixels = block + kDibHeaderSize;
        m_blockSize = static_cast<uint32_t>(bytes);
        m_format = kBitmap32Bit;
        m_rowSize = width * 4;
    }
    Changed();
}

TBitmap* NewTBitmap() { return new TBitmap; }

BitmapLoader::~BitmapLoader() { MemoryManager::Free(m_block); }

TBitmap* BitmapLoader::GetFrame(int32_t index)
{
    if (index < 0 || index >= m_frameCount || !m_block) return nullptr;
    const int32_t width = static_cast<int32_t>(U32(m_block + kWidth));
    const int32_t height = static_cast<int32_t>(U32(m_block + kHeight));
    const uint64_t bytes = uint64_t(width) * height * 4 + kDibHeaderSize;
    auto* copy = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes));
    memcpy(copy, m_block, bytes);
    auto* bitmap = new TBitmap;
    bitmap->Attach(copy, static_cast<uint32_t>(bytes));
    return bitmap;
}

BitmapLoader* NewBitmapLoaderFromPixels(const uint8_t* pixels, int32_t width, int32_t height)
{
    auto* loader = new BitmapLoader;
    if (!pixels || width < 0 || height < 0) return loader;
    const uint64_t bytes = uint64_t(width) * height * 4;
    loader->m_block = static_cast<uint8_t*>(BR_ALLOC(bytes + kDibHeaderSize));
    WriteMemoryHeader(loader->m_block, width, height, 32);
    memcpy(loader->m_block + kDibHeaderSize, pixels, bytes);
    loader->m_frameCount = 1;
    return loader;
}
