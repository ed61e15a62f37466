// CBitmap32's constructors, edits and stream forms. Sizes are checked
// before any block is made: a stream or a script never sizes one that
// ends the process.
#include "Graphics/Bitmap32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Graphics/Graphics_Device.h"
#include "IO/CStream.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {
// Keeps an image as one block of 32-bit words, makes it from a stream, a colour, a gradient,
// another bitmap or an IBitmap, and edits it in place. Each word has blue in the low byte, then
// green, red and alpha. Every way of filling a bitmap goes through Allocate, which drops the old
// block, checks the size and marks the bitmap valid. Refused input gives no error but leaves the
// bitmap without pixels, after which the edits return at once and the accessors give null.
constexpr int32_t kFormRaw = 800;
// The form number is the first integer of a stored bitmap and selects the layout to read, so
// changing either one makes existing data unreadable.
constexpr int32_t kFormCompressed = 540;
constexpr uint32_t kOpaqueAlpha = 0xFF000000u;
constexpr uint32_t kColourMask = 0x00FFFFFFu;
constexpr uint32_t kSmoothStep = 0x20000000u;

// Alpha is the top byte, so a word no larger than the colour mask has alpha 0, whatever its
// colour.
bool Transparent(uint32_t word) { return word <= kColourMask; }

// 0xBBGGRR as a word with blue in the low byte.
uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu); }

uint32_t Channel(uint32_t c, int shift) { return c >> shift & 0xFFu; }

// t x colour2 + (1 - t) x colour1 per channel, as a word (blue low).
uint32_t Blend(uint32_t c1, uint32_t c2, double t)
{
    uint32_t word = kOpaqueAlpha;
    for (const int shift : {0, 8, 16}) {
        const double v = t * Channel(c2, shift) + (1.0 - t) * Channel(c1, shift);
        // Rounds to the nearest value: halfway between 0 and 255 is 127.5, which becomes 128. The
        // clamp keeps a t outside 0 to 1 from spilling into the next channel.
        const auto byte = static_cast<uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
        // Red (shift 0 of the colour) is the word's third byte.
        word |= byte << (16 - shift);
    }
    return word;
}
} // namespace

CBitmap32::~CBitmap32() { Clear(); }

void CBitmap32::Clear()
{
    MemoryManager::Free(m_pixels);
    // Resetting the pointer keeps the destructor, or a second Clear, from freeing the same block
    // twice.
    m_pixels = nullptr;
    m_valid = false;
    m_width = m_height = m_byteLength = 0;
}

bool CBitmap32::Allocate(int32_t width, int32_t height)
{
    // The old pixels go even if the new size is then refused, so a caller that needs them must
    // copy them first, as Resize does.
    Clear();
    // Must come before the product below, which is worked out in 32 bits. A square of side 23170
    // still fits as 2147395600 bytes, while 23171 would overflow, so the side limit must not rise
    // past that.
    if (width <= 0 || height <= 0 || width > kMaxDeviceSide || height > kMaxDeviceSide) return false;
    m_byteLength = width * height * 4;
    m_pixels = static_cast<uint32_t*>(BR_ALLOC(static_cast<uint64_t>(m_byteLength)));
    m_width = width;
    m_height = height;
    m_valid = true;
    return true;
}

uint32_t* CBitmap32::GetData(int32_t* byteLength) const
{
    if (byteLength) *byteLength = m_valid ? m_byteLength : 0;
    // The bitmap keeps ownership: the pointer goes stale at the next Clear or Allocate and when
    // the bitmap is destroyed.
    return m_valid ? m_pixels : nullptr;
}

CBitmap32::CBitmap32(CStream* stream)
{
    if (!stream) return;
    const int32_t form = stream->ReadInteger();
    if (form == kFormRaw) {
        const int32_t w = stream->ReadInteger(), h = stream->ReadInteger(), n = stream->ReadInteger();
        // The stated length is checked against what is left in the stream before any memory is
        // taken.
        if (stream->HasError() || n < 0 || n > stream->GetSize() - stream->GetPosition()) return;
        if (!Allocate(w, h) || n < m_byteLength) {
            Clear();
            return;
        }
        stream->Read(m_pixels, m_byteLength);
        // The stated length may exceed what the size needs. For 2 by 2 pixels with n = 20, 16
        // bytes are read and 4 skipped, so whatever follows is read from the right place.
        stream->Seek(n - m_byteLength, 1);
    } else if (form == kFormCompressed) {
        // A 0 here is a stored empty bitmap, as WriteToStream writes for an invalid one, and
        // nothing follows it.
        if (stream->ReadInteger() == 0) return;
        const int32_t w = stream->ReadInteger(), h = stream->ReadInteger();
        if (stream->HasError() || !Allocate(w, h)) return;
        std::unique_ptr<CStream> pixels(ZDecompressStream(stream));
        // The size must match exactly, since the copy below takes m_byteLength bytes and would run
        // past the end of a shorter buffer.
        if (!pixels || pixels->GetSize() != m_byteLength) {
            Clear();
            return;
        }
        memcpy(m_pixels, pixels->GetBuffer(), static_cast<size_t>(m_byteLength));
    }
}

void CBitmap32::WriteToStream(CStream* stream, bool compressed) const
{
    if (!stream) return;
    // The raw form has no mark for an empty bitmap, so an invalid one is written in the compressed
    // form even when raw was asked for.
    if (!compressed && m_valid) {
        stream->WriteInteger(kFormRaw);
        stream->WriteInteger(m_width);
        stream->WriteInteger(m_height);
        stream->WriteInteger(m_byteLength);
        stream->Write(m_pixels, m_byteLength);
        return;
    }
    stream->WriteInteger(kFormCompressed);
    stream->WriteInteger(m_valid ? 1 : 0);
    if (!m_valid) return;
    stream->WriteInteger(m_width);
    stream->WriteInteger(m_height);
    CStream pixels;
    pixels.Write(m_pixels, m_byteLength);
    ZCompressStream(stream, &pixels);
}

CBitmap32::CBitmap32(const CBitmap32& other)
{
    if (other.m_valid && Allocate(other.m_width, other.m_height))
        memcpy(m_pixels, other.m_pixels, static_cast<size_t>(m_byteLength));
}

CBitmap32::CBitmap32(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The rectangle must lie wholly inside the source; it is not clipped. In a source 16 wide, x =
    // 10 takes a width of 6, but 7 leaves the new bitmap empty. The sums are 64-bit so that a huge
    // x cannot wrap round and pass.
    if (!source.m_valid || x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t{x} + width > source.m_width ||
        int64_t{y} + height > source.m_height || !Allocate(width, height))
        return;
    for (int32_t r = 0; r < height; ++r)
        memcpy(m_pixels + static_cast<int64_t>(r) * width, &source.m_pixels[int64_t{y + r} * source.m_width + x],
               static_cast<size_t>(width) * 4);
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour)
{
    // A zero or negative side becomes 1, while one over the limit still fails.
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    // The swap drops the colour's own top byte, so the fill is opaque: 0x112233 becomes
    // 0xFF332211.
    const uint32_t word = kOpaqueAlpha | SwapRedBlue(colour);
    std::fill(m_pixels, m_pixels + static_cast<int64_t>(m_width) * m_height, word);
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t c1, uint32_t c2, int32_t kind)
{
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    const int32_t w = m_width, h = m_height;
    const double half = std::min(w, h) / 2.0;
    auto at = [&](int32_t x, int32_t y) -> uint32_t& { return m_pixels[static_cast<int64_t>(y) * w + x]; };
    if (kind == 3) {
        // The corners outside the largest ellipse keep this colour.
        std::fill(m_pixels, m_pixels + static_cast<int64_t>(w) * h, Blend(c1, c2, 0));
        // Smaller ellipses paint over larger ones.
        for (int32_t i = 0; i < half; ++i) {
            // For 8 by 8 pixels half is 4, so t runs 0, 0.25, 0.5, 0.75 and the centre stops short
            // of c2.
            const uint32_t word = Blend(c1, c2, i / half);
            // i stays below half the shorter side, so neither radius reaches 0 and the divisions
            // below hold.
            const double rx = (w - 2.0 * i) / 2.0, ry = (h - 2.0 * i) / 2.0;
            for (int32_t y = i; y < h - i; ++y) {
                for (int32_t x = i; x < w - i; ++x) {
                    const double dx = (x - w / 2.0) / rx, dy = (y - h / 2.0) / ry;
                    if (dx * dx + dy * dy <= 1.0) at(x, y) = word;
                }
            }
        }
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double t;
            switch (kind) {
            case 0: t = static_cast<double>(x) / w; break;
            case 1: t = static_cast<double>(y) / h; break;
            // The distance to the nearest edge: 0 on the border, and in a 4 by 4 bitmap 1 / 2 =
            // 0.5 for the inner pixels.
            case 2: t = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y)) / half; break;
            case 4: t = std::min(x, w - 1 - x) / (w / 2.0); break;
            case 5: t = std::min(y, h - 1 - y) / (h / 2.0); break;
            // An unknown kind gives opaque black. The continue is needed because t has no value
            // here.
            default: at(x, y) = kOpaqueAlpha; continue;
            }
            at(x, y) = Blend(c1, c2, t);
        }
    }
}

CBitmap32::CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha)
{
    FromIBitmap(bitmap, removeBackground, smooth, keepAlpha);
}

void CBitmap32::FromIBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha)
{
    if (!bitmap) return;
    const int32_t format = bitmap->GetFormat();
    if (format != kBitmap24Bit && format != kBitmap32Bit) return;
    // Only the 32-bit format has a fourth byte to take alpha from. Refusals up to this line leave
    // the present pixels alone; from Allocate on they are gone.
    if (keepAlpha && format != kBitmap32Bit) return;
    if (!Allocate(bitmap->GetWidth(), bitmap->GetHeight())) return;
    const int32_t bytes = format == kBitmap24Bit ? 3 : 4;
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* row = nullptr;
        int32_t rowSize = 0;
        bitmap->Lock(y, &row, &rowSize);
        // One short or unavailable row discards the whole image, so no half-copied bitmap is left
        // marked valid.
        if (!row || rowSize < m_width * bytes) {
            bitmap->Unlock();
            return Clear();
        }
        uint32_t* out = m_pixels + static_cast<int64_t>(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            const uint8_t* p = row + static_cast<int64_t>(x) * bytes;
            const uint32_t alpha = keepAlpha ? uint32_t{p[3]} << 24 : kOpaqueAlpha;
            out[x] = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | alpha;
        }
    }
    bitmap->Unlock();
    // This must come before smoothing, which works outward from transparent pixels: without
    // keepAlpha, every pixel is opaque until the background is removed.
    if (removeBackground) RemoveBackground();
    if (smooth) SmoothEdges();
}

void CBitmap32::RemoveBackground()
{
    if (!m_valid) return;
    const int64_t count = static_cast<int64_t>(m_width) * m_height;
    // The first pixel of the last row names the background colour. Alpha is masked off here and in
    // the comparison, and matching pixels get the key back with alpha 0.
    const uint32_t key = m_pixels[static_cast<int64_t>(m_height - 1) * m_width] & kColourMask;
    for (int64_t i = 0; i < count; ++i)
        if ((m_pixels[i] & kColourMask) == key) m_pixels[i] = key;
    BleedIntoTransparent();
}

void CBitmap32::BleedIntoTransparent()
{
    if (!m_valid) return;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& p = m_pixels[static_cast<int64_t>(y) * w + x];
            if (!Transparent(p)) continue;
            // Left, right, above and below are tried in that order, and the first one that is not
            // transparent gives its colour.
            const uint32_t* candidates[4] = {
                x > 0 ? &p - 1 : nullptr, x < w - 1 ? &p + 1 : nullptr, y > 0 ? &p - w : nullptr,
                y < h - 1 ? &p + w : nullptr};
            for (const uint32_t* n : candidates) {
                if (n && !Transparent(*n)) {
                    // Alpha stays 0, so the pixel still counts as transparent and passes its new
                    // colour to no other. The colour therefore spreads one pixel deep, although
                    // the image is changed in place.
                    p = *n & kColourMask;
                    break;
                }
            }
        }
    }
}

void CBitmap32::SmoothEdges()
{
    if (!m_valid) return;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (m_pixels[static_cast<int64_t>(y) * w + x] >> 24 != 0) continue;
            // The window is cut off at the image's edges, so pixels beyond them do not count as
            // transparent.
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny) {
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx) {
                    uint32_t& n = m_pixels[static_cast<int64_t>(ny) * w + nx];
                    // Each transparent pixel takes 32 off the alpha of its neighbours, but only
                    // where at least 32 is left, so the subtraction never wraps. An opaque pixel
                    // with three transparent neighbours ends at 255 - 96 = 159, and with eight it
                    // stops at 31.
                    if (n > 0x1FFFFFFFu) n -= kSmoothStep;
                }
            }
        }
    }
}

void CBitmap32::SetAlphaFromBitmap(const CBitmap32& other)
{
    if (!m_valid || !other.m_valid) return;
    // Only the overlap changes; pixels outside the other bitmap keep their alpha.
    const int32_t w = std::min(m_width, other.m_width), h = std::min(m_height, other.m_height);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t o = other.m_pixels[static_cast<int64_t>(y) * other.m_width + x];
            const uint32_t average = (Channel(o, 0) + Channel(o, 8) + Channel(o, 16)) / 3;
            uint32_t& p = m_pixels[static_cast<int64_t>(y) * m_width + x];
            // The other image's brightness can lower alpha but not raise it: with alpha 200, a
            // grey of 90 gives 90 and white leaves 200.
            p = (p & kColourMask) | std::min(p >> 24, average) << 24;
        }
    }
}

void CBitmap32::Resize(int32_t width, int32_t height)
{
    if (!m_valid || (width == m_width && height == m_height)) return;
    // Allocate frees the present block, so the pixels are sampled from this copy. If the new size
    // is refused, the bitmap ends up empty.
    CBitmap32 old(*this);
    if (!old.m_valid || !Allocate(width, height)) return;
    for (int32_t y = 0; y < height; ++y) {
        const int64_t sy = int64_t{old.m_height} * y / height;
        for (int32_t x = 0; x < width; ++x) {
            // Takes the nearest source pixel without blending. From 4 to 2 pixels wide it reads
            // columns 0 and 2; from 4 to 8 it reads each column twice. As x < width, sx stays
            // inside the old row.
            const int64_t sx = int64_t{old.m_width} * x / width;
            m_pixels[static_cast<int64_t>(y) * width + x] = old.m_pixels[sy * old.m_width + sx];
        }
    }
}

OpaqueBounds CBitmap32::GetOpaqueBounds() const
{
    OpaqueBounds b;
    if (!m_valid || m_width <= 0 || m_height <= 0) return b;
    // Starts inside out so that the first opaque pixel sets all four sides, which are inclusive.
    // An 8 by 8 image with no such pixel returns 7, 7, 0, 0, with left greater than right.
    b = {m_width - 1, m_height - 1, 0, 0};
    for (int32_t y = 0; y < m_height; ++y) {
        for (int32_t x = 0; x < m_width; ++x) {
            if (Transparent(m_pixels[static_cast<int64_t>(y) * m_width + x])) continue;
            b.left = std::min(b.left, x), b.top = std::min(b.top, y);
            b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
        }
    }
    return b;
}

TBitmap* CBitmap32::ToTBitmap(int32_t bytesPerPixel) const
{
    if (!m_valid) return nullptr;
    // The caller owns the returned bitmap, and gets null if this one is invalid.
    auto* bitmap = new TBitmap();
    bitmap->SetFormat(bytesPerPixel == 3 ? kBitmap24Bit : kBitmap32Bit);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* row = nullptr;
        bitmap->Lock(y, &row, nullptr);
        const uint32_t* in = m_pixels + static_cast<int64_t>(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            // Shifting writes blue, green, red and then alpha whatever the machine's byte order;
            // with 3 bytes per pixel alpha is left out.
            for (int32_t k = 0; k < bytesPerPixel; ++k) row[x * bytesPerPixel + k] = static_cast<uint8_t>(in[x] >> (8 * k));
        }
    }
    bitmap->Unlock();
    return bitmap;
}

TBitmap* CBitmap32::ToTBitmap24() const { return ToTBitmap(3); }
TBitmap* CBitmap32::ToTBitmap32() const { return ToTBitmap(4); }
