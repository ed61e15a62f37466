// CBitmap32: the runner's plain 32-bit image in memory (one word per pixel,
// alpha in the top byte, rows from the top) that sprites and backgrounds
// build and edit before their pixels become textures, with its two stream
// forms and the conversions to and from the decoders' bitmaps.
#pragma once
#include <cstdint>

class CStream;
class IBitmap;
class TBitmap;

struct OpaqueBounds {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class CBitmap32 {
public:
    CBitmap32() = default;
    virtual ~CBitmap32();
    // Form 800 (raw words) or 540 (zlib block); anything else, or data that
    // does not hold what its header claims, gives an invalid bitmap.
    explicit CBitmap32(CStream* stream);
    CBitmap32(const CBitmap32& other);
    CBitmap32& operator=(const CBitmap32&) = delete;
    // The rectangle of source; invalid unless it lies wholly inside.
    CBitmap32(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height);
    // colour 0xBBGGRR; sides below 1 become 1.
    CBitmap32(int32_t width, int32_t height, uint32_t colour);
    // kind 0 horizontal, 1 vertical, 2 rectangle, 3 ellipse, 4 and 5 double.
    CBitmap32(int32_t width, int32_t height, uint32_t colour1, uint32_t colour2, int32_t kind);
    // From a decoded 24- or 32-bit bitmap; keepAlpha keeps a 32-bit
    // source's alpha (and refuses other formats).
    CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The byte length and the pixels; 0 and none while invalid.
    uint32_t* GetData(int32_t* byteLength) const;
    uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[static_cast<int64_t>(y) * m_width + x]; }

    void Clear();
    void RemoveBackground();
    // Transparent pixels take the colour of an opaque neighbour, so that
    // filtering at the edge pulls in no foreign colour.
    void BleedIntoTransparent();
    void SmoothEdges();
    void SetAlphaFromBitmap(const CBitmap32& other);
    // Nearest neighbour.
    void Resize(int32_t width, int32_t height);
    OpaqueBounds GetOpaqueBounds() const;
    // New bitmaps the caller owns; none while invalid.
    TBitmap* ToTBitmap24() const;
    TBitmap* ToTBitmap32() const;
    // compressed: form 540, else form 800.
    void WriteToStream(CStream* stream, bool compressed) const;

private:
    bool Allocate(int32_t width, int32_t height);
    void FromIBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
    TBitmap* ToTBitmap(int32_t bytesPerPixel) const;

    bool m_valid = false;
    int32_t m_width = 0, m_height = 0;
    int32_t m_byteLength = 0;
    uint32_t* m_pixels = nullptr;
};
