// TBitmap: the in-memory device-independent bitmap (a BMP file image without
// its "BM" signature in one memory block) behind IBitmap, and BitmapLoader,
// decoded 32-bit pixels as a one-frame image source.
#pragma once
#include <cstdint>

class CStream;

// Pixel format codes; 7 also stands for any other bit count.
enum BitmapFormat : int32_t {
    kBitmap1Bit = 1,
    kBitmap4Bit = 2,
    kBitmap8Bit = 3,
    kBitmap15Bit = 4,
    kBitmap16Bit = 5,
    kBitmap24Bit = 6,
    kBitmap32Bit = 7,
};

// Where the pixels of a block made in memory start; also its header size.
constexpr uint32_t kDibHeaderSize = 52;

class IBitmap {
public:
    virtual ~IBitmap() = default;
    // Replaces the bitmap with the BMP file image at the stream's position;
    // anything else leaves it empty.
    virtual void LoadFromStream(CStream* stream) = 0;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() = 0;
    // The pixels (a cleared block is made when there is none); rowPointer
    // and rowSize are written when given.
    virtual uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* rowSize) = 0;
    virtual void Unlock() = 0;
    virtual void Assign(IBitmap* other) = 0;
    virtual void Free() = 0;
    virtual void* GetAttachment() = 0;
    // Adopts a 32-bit block made in memory (header, then pixels).
    virtual void Attach(uint8_t* block, uint32_t size) = 0;
};

class TBitmap final : public IBitmap {
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // Defined beside CStream (IO), the one stream it reads.
    void LoadFromStream(CStream* stream) override;
    // The same from a whole BMP file image in memory ("BM" first).
    void LoadFromMemory(const uint8_t* file, uint64_t size);
    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() override { return m_format; }
    uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* rowSize) override;
    void Unlock() override {}
    void Assign(IBitmap* other) override;
    void Free() override;
    void* GetAttachment() override { return m_attachment; }
    void Attach(uint8_t* block, uint32_t size) override;

    int32_t RowSize() const { return m_rowSize; }
    int32_t ChangeCount() const { return m_changeCount; }
    uint32_t BlockSize() const { return m_blockSize; }
    const uint8_t* Block() const { return m_block; }

private:
    void ComputeRowSize();
    void Changed() { ++m_changeCount; }

    uint8_t* m_block = nullptr;
    void* m_attachment = nullptr;  // never set in this build
    uint8_t* m_pixels = nullptr;   // first row, inside the block
    uint32_t m_blockSize = 0;
    int32_t m_format = kBitmap32Bit;
    int32_t m_width = 0, m_height = 0;
    int32_t m_rowSize = 0;
    int32_t m_changeCount = -1;
};
static_assert(sizeof(TBitmap) == 56, "the table pointer and nine fields");

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual int32_t Reserved() = 0;  // no meaning on this platform: 0
    virtual int32_t GetFrameCount() = 0;
    // A new bitmap the caller owns, or null past the frame count.
    virtual TBitmap* GetFrame(int32_t index) = 0;
};

class BitmapLoader final : public IBitmapLoader {
public:
    BitmapLoader() = default;
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;
    int32_t Reserved() override { return 0; }
    int32_t GetFrameCount() override { return m_frameCount; }
    TBitmap* GetFrame(int32_t index) override;

private:
    friend BitmapLoader* NewBitmapLoaderFromPixels(const uint8_t* pixels, int32_t width, int32_t height);
    uint8_t* m_block = nullptr;
    int32_t m_frameCount = 0;
};

TBitmap* NewTBitmap();
// width x height 32-bit pixels copied behind a 52-byte header; one frame.
BitmapLoader* NewBitmapLoaderFromPixels(const uint8_t* pixels, int32_t width, int32_t height);
