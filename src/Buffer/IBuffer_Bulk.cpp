// Bulk operations of the buffer object: saving and loading files, digests,
// base64, zlib compression and decompression, copying bytes in and filling a
// region with a repeated typed value.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "Buffer/IBuffer.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_StringAppend.h"
#include "Code/Code_Value.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Digest.h"
#include "Support/TextCodec.h"

namespace Buffers {

namespace {

struct Region {
    int64_t offset = 0;
    int64_t count = 0;
};

// The region of the bytes written so far, clipped to them.
Region UsedRegion(const IBuffer& b, int64_t offset, int64_t count)
{
    if (b.m_UsedSize <= 0) return {};
    offset = std::clamp<int64_t>(offset, 0, b.m_UsedSize - 1);
    if (count < 0) count = b.m_UsedSize;
    return {offset, std::min<int64_t>(count, b.m_UsedSize - offset)};
}

// The region of the whole block; a wrap buffer's region may run past its end
// and go on at offset 0 as often as the count asks. An empty block (even a
// wrap one, which has no period) gives an empty region.
Region SizeRegion(const IBuffer& b, int64_t offset, int64_t count)
{
    if (b.m_Size <= 0) return {};
    if (count < 0) count = b.m_Size;
    if (b.m_Type == kBufferWrap) {
        offset %= b.m_Size;
        if (offset < 0) offset += b.m_Size;
        return {offset, count};
    }
    offset = std::clamp<int64_t>(offset, 0, b.m_Size - 1);
    return {offset, std::min<int64_t>(count, b.m_Size - offset)};
}

// Calls feed(bytes, n) for the pieces of a size region in order.
template <typename Feed>
void ForEachPiece(const IBuffer& b, Region r, Feed feed)
{
    int64_t at = r.offset;
    int64_t left = r.count;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, b.m_Size - at);
        feed(b.m_pData + at, n);
        left -= n;
        at = 0;
    }
}

bool IsUrl(const char* name)
{
    return strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0;
}

int64_t g_InflateLimit = kMaxInflatedSize;

template <int kSize>
void Digest(DigestStream::Kind kind, const IBuffer& b, Region r, uint8_t digest[kSize])
{
    DigestStream stream(kind, static_cast<uint64_t>(r.count));
    ForEachPiece(b, r, [&stream](const uint8_t* p, int64_t n) { stream.Update(p, static_cast<size_t>(n)); });
    stream.Final(digest);
}

void SetHexText(RValue* out, const uint8_t* digest, int size)
{
    char text[41];
    DigestHex(digest, size, text);
    SetValueString(out, text);
}

bool GrowFlagFor(const IBuffer& dest) { return dest.m_Type == kBufferGrow || dest.m_Size == 0; }

} // namespace

int64_t SetInflateLimit(int64_t bytes)
{
    const int64_t previous = g_InflateLimit;
    g_InflateLimit = bytes;
    return previous;
}

int64_t CopyMemoryIntoBuffer(IBuffer* buffer, const uint8_t* src, int32_t len, int32_t srcOffset, int32_t count,
                             int32_t dstOffset, bool grow, bool dstWrap, bool srcWrap)
{
    if (!buffer || !src || len < 1) return -1;
    int64_t n = count < 0 ? len : count;
    int64_t s = srcOffset;
    bool sourceWraps = false;
    if (srcWrap) {
        s %= len;
        if (s < 0) s += len;
        sourceWraps = s + n > len;
    } else {
        s = std::clamp<int64_t>(s, 0, len - 1);
        n = std::min<int64_t>(n, len - s);
    }
    int64_t d = std::max<int32_t>(dstOffset, 0);
    bool piecewise = sourceWraps;
    if (grow && buffer->m_Type == kBufferGrow) {
        if (d + n > kMaxBufferSize) return -1;
        if (buffer->m_Size < d + n) buffer->Resize(static_cast<int32_t>(d + n));
    } else {
        if (buffer->m_Size < 1) return -1;
        const int64_t size = buffer->m_Size;
        if (dstWrap) {
            d %= size;
            piecewise = sourceWraps || d + n > size;
        } else {
            if (d >= size) return -1;
            n = std::min<int64_t>(n, size - d);
        }
    }
    const int64_t size = buffer->m_Size;
    if (!piecewise) {
        memcpy(buffer->m_pData + d, src + s, static_cast<size_t>(n));
        d += n;
        buffer->RaiseUsedSize(d);
        return d;
    }
    for (;;) {
        const int64_t piece = std::min({size - d, n, int64_t{len} - s});
        memcpy(buffer->m_pData + d, src + s, static_cast<size_t>(piece));
        d += piece;
        s += piece;
        buffer->RaiseUsedSize(d);
        d %= size;
        if (piece >= n) break;
        s %= len;
        n -= piece;
    }
    return d;
}

bool IBuffer::Save(const char* name, int32_t offset, int32_t count)
{
    const Region r = UsedRegion(*this, offset, count);
    return WriteSaveFile(name, m_pData + r.offset, r.count);
}

bool IBuffer::Load(const char* name, int32_t srcOffset, int32_t srcCount, int32_t dstOffset)
{
    if (!name || IsUrl(name)) return false;
    int32_t size = 0;
    char* bytes = nullptr;
    if (SaveFileExists(name))
        bytes = ReadSaveFile(name, &size);
    else if (BundleFileExists(name))
        bytes = ReadBundleFile(name, &size);
    if (!bytes) return false;
    CopyMemoryIntoBuffer(this, reinterpret_cast<const uint8_t*>(bytes), size, srcOffset, srcCount, dstOffset,
                         GrowFlagFor(*this), m_Type == kBufferWrap, false);
    MemoryManager::Free(bytes);
    return true;
}

bool IBuffer::LoadWhole(const char* name)
{
    if (!name || IsUrl(name)) return false;
    int32_t size = 0;
    char* bytes = nullptr;
    if (SaveFileExists(name))
        bytes = ReadSaveFile(name, &size);
    else if (BundleFileExists(name))
        bytes = ReadBundleFile(name, &size);
    if (!bytes) return false;
    // The block read is taken over as it is: a large file is then neither
    // zeroed in a second block nor copied into it.
    InitFromMemory(bytes, size, kBufferGrow, 1, true);
    RaiseUsedSize(size);
    return true;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t count)
{
    const Region r = UsedRegion(*this, offset, count);
    const uint64_t encoded = (static_cast<uint64_t>(std::max<int64_t>(r.count, 0)) + 2) / 3 * 4;
    if (encoded > static_cast<uint64_t>(kMaxStringBytes)) {
        RaiseStringTooLong(static_cast<int64_t>(encoded));
        return;
    }
    // Encoded straight into the string record: a large region is not copied again.
    RefString* const record = RefString::Allocate(static_cast<int32_t>(encoded));
    ::Base64Encode(m_pData + r.offset, static_cast<size_t>(std::max<int64_t>(r.count, 0)), record->text);
    FreeValue(out);
    out->pRefString = record;
    out->flags = 0;
    out->kind = VALUE_STRING;
}

bool IBuffer::Base64Decode(const char* text, int32_t dstOffset, int32_t count)
{
    if (!text) return false;
    const int len = Base64DecodedLength(text);
    if (len <= 0) return false;
    // The length counts every group, but decoding stops at the first "=" or
    // character outside the alphabet: the bytes it never reaches are zeros.
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(len), kBufferSourceUnit, __LINE__, true));
    ::Base64Decode(text, len, bytes, false);
    CopyMemoryIntoBuffer(this, bytes, len, 0, count, dstOffset, GrowFlagFor(*this), m_Type == kBufferWrap, false);
    MemoryManager::Free(bytes);
    return true;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t count)
{
    uint8_t digest[16];
    Digest<16>(DigestStream::kMd5, *this, SizeRegion(*this, offset, count), digest);
    SetHexText(out, digest, 16);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t count)
{
    uint8_t digest[20];
    Digest<20>(DigestStream::kSha1, *this, SizeRegion(*this, offset, count), digest);
    SetHexText(out, digest, 20);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t count)
{
    // zlib's crc32 is the same CRC, inverted before and after: inverting around
    // each call carries on our value, which has no final inversion.
    uint32_t crc = 0xFFFFFFFFu;
    ForEachPiece(*this, SizeRegion(*this, offset, count), [&crc](const uint8_t* p, int64_t n) {
        crc = ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, p, static_cast<size_t>(n)));
    });
    FreeValue(out);
    SetReal(out, crc);
}

void IBuffer::CopyTo(int32_t srcOffset, int32_t count, IBuffer* dest, int32_t destOffset)
{
    if (!dest || dest == this) return;
    CopyMemoryIntoBuffer(dest, m_pData, m_Size, srcOffset, count, destOffset, GrowFlagFor(*dest),
                         dest->m_Type == kBufferWrap, m_Type == kBufferWrap);
}

void IBuffer::Fill(int32_t offset, int32_t count, int32_t dataType, RValue* value, int32_t stride, bool zeroGaps)
{
    if (m_Size == 0 || dataType < kU8 || dataType > kText) return;
    Encoded value_;
    if (!Encode(dataType, value, value_, true)) return;
    const int64_t v = value_.n;
    const int64_t size = m_Size;
    const bool wrap = m_Type == kBufferWrap;
    int64_t n = count < 0 ? size : count;
    int64_t start = offset;
    if (wrap) {
        start %= size;
        if (start < 0) start += size;
    } else {
        if (start < 0 || start >= size) return;
        n = std::min(n, size - start);
    }
    const int64_t e = (stride > 0 && stride < v) ? stride : v;
    // An empty text would cover nothing and never finish.
    if (e <= 0) return;
    const int64_t end = start + n;  // may pass the size only for a wrap buffer
    if (wrap) {
        // A range longer than the block writes over itself. Elements sit every
        // period bytes from the first grid point, so the range repeats itself
        // in the block every lcm(period, size) bytes, and every size bytes
        // when gaps are zeroed too: starting at the last element that leaves
        // that stretch before the end writes the same bytes and used size.
        const int64_t a = m_Alignment;
        const int64_t period = stride >= 1 ? stride : (e + a - 1) / a * a;
        const int64_t first = stride >= 1 ? start : (start + a - 1) / a * a;
        const int64_t stretch = zeroGaps ? size : std::lcm(period, size);
        const int64_t latest = end - stretch - period;
        if (latest > first) {
            start = first + (latest - first) / period * period;
            n = end - start;
        }
    }

    // Writes len bytes (bytes, zeroes, or nothing when only the used size
    // moves) at at, wrapping at the size for a wrap buffer.
    enum class Put { Bytes, Zeroes, Nothing };
    auto put = [&](int64_t at, int64_t len, Put what) {
        if (wrap) at %= size;
        for (int64_t done = 0; done < len;) {
            const int64_t piece = wrap ? std::min(len - done, size - at) : len;
            if (what == Put::Bytes)
                memcpy(m_pData + at, value_.data + done, static_cast<size_t>(piece));
            else if (what == Put::Zeroes)
                memset(m_pData + at, 0, static_cast<size_t>(piece));
            RaiseUsedSize(at + piece);
            done += piece;
            at = wrap ? (at + piece) % size : at + piece;
        }
    };
    auto skip = [&](int64_t from, int64_t to) {
        if (to > from) put(from, to - from, zeroGaps ? Put::Zeroes : Put::Nothing);
    };

    int64_t pos = start;
    int64_t elementStart = start;
    bool writeNext = e <= n && (stride >= 1 || start % m_Alignment == 0);
    while (pos < end) {
        if (writeNext) {
            put(pos, e, Put::Bytes);
            elementStart = pos;
            pos += e;
            writeNext = false;
            continue;
        }
        int64_t next = stride < 1 ? (pos + m_Alignment - 1) / m_Alignment * m_Alignment : elementStart + stride;
        next = std::min(std::max(next, pos), end);
        skip(pos, next);
        pos = next;
        if (end - pos >= e) {
            writeNext = true;
        } else {
            skip(pos, end);
            break;
        }
    }
}

uint8_t* IBuffer::Compress(int32_t offset, int32_t count, int32_t* outLength)
{
    *outLength = 0;
    const Region r = UsedRegion(*this, offset, count);
    if (r.count <= 0) return nullptr;
    // The reserve of len + len / 100 + 12 is short of zlib's own bound for
    // small incompressible inputs; take whichever is larger.
    uLongf capacity = std::max<uLongf>(static_cast<uLongf>(r.count + r.count / 100 + 12),
                                       compressBound(static_cast<uLong>(r.count)));
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(capacity, kBufferSourceUnit, __LINE__, false));
    if (compress2(block, &capacity, m_pData + r.offset, static_cast<uLong>(r.count), Z_DEFAULT_COMPRESSION) != Z_OK ||
        capacity > static_cast<uLongf>(kMaxBufferSize)) {
        MemoryManager::Free(block);
        return nullptr;
    }
    *outLength = static_cast<int32_t>(capacity);
    return block;
}

uint8_t* IBuffer::Decompress(int32_t* outLength)
{
    *outLength = 0;
    if (m_UsedSize <= 0) return nullptr;
    z_stream stream{};
    stream.next_in = m_pData;
    stream.avail_in = static_cast<uInt>(m_UsedSize);
    int rc = inflateInit(&stream);
    if (rc != Z_OK) {
        g_LogConsole.Output("inflateInit failed with error:%d\n", rc);
        return nullptr;
    }
    // The output must fit a buffer. Growth doubles, so a stream that inflates
    // a thousandfold costs a few copies rather than one per fixed step.
    const int64_t limit = std::min(g_InflateLimit, kMaxBufferSize);
    int64_t capacity = std::min(m_UsedSize >= 8191 ? 2 * int64_t{m_UsedSize} : 8192, limit);
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(capacity), kBufferSourceUnit, __LINE__, false));
    int64_t total = 0;
    for (;;) {
        stream.next_out = block + total;
        stream.avail_out = static_cast<uInt>(capacity - total);
        rc = inflate(&stream, Z_NO_FLUSH);
        total = capacity - stream.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            g_LogConsole.Output("inflate failed with error:%d %s\n", rc, stream.msg ? stream.msg : "");
            break;
        }
        if (stream.avail_out == 0) {
            if (capacity >= limit) {
                rc = Z_MEM_ERROR;
                g_LogConsole.Output("inflate failed with error:%d %s\n", rc, "output too large");
                break;
            }
            capacity = std::min(2 * capacity, limit);
            block = static_cast<uint8_t*>(MemoryManager::ReAlloc(block, static_cast<uint64_t>(capacity), kBufferSourceUnit, __LINE__));
        }
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        MemoryManager::Free(block);
        return nullptr;
    }
    *outLength = static_cast<int32_t>(total);
    return block;
}

} // namespace Buffers
