// The growable in-memory binary stream; every read, seek and length is checked
// against the data, and one that does not fit sets the error flag.
#include "IO/CStream.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// A byte buffer with one cursor, holding numbers in little-endian order and strings behind a
// 4-byte length. Writers go through Write, which lets Grow enlarge the buffer; the typed readers
// check the remaining length before they move the cursor. m_size counts the whole buffer,
// including any grown tail, so after writing it is m_position that marks the end of the data.
// m_foreign marks a buffer borrowed from another stream, which is neither freed nor resized here.
// The zlib functions pack and unpack blocks that carry the same kind of length prefix.
constexpr int64_t kZlibPiece = 16384;

// Shifting instead of copying memory makes the stored order independent of the host: 0x12345678 in
// 4 bytes becomes 78 56 34 12.
void PutLE(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    // Each byte is widened before the shift, since the eighth byte moves up by 56 bits, too far
    // for an int.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// The terminating zero also gives -1, which is what stops the digit count in ConvertFromHexString.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Inflate gets zero-filled blocks; deflate initialises what it reads.
voidpf ZAllocCleared(voidpf, uInt items, uInt size)
{
    // Widened to 64 bits first, because the product of two uInt values can wrap in 32.
    return MemoryManager::Alloc(static_cast<uint64_t>(items) * size, __FILE__, __LINE__, true);
}

voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    return MemoryManager::Alloc(static_cast<uint64_t>(items) * size, __FILE__, __LINE__, false);
}

void ZFree(voidpf, voidpf p) { MemoryManager::Free(p); }

} // namespace

void CStream::Init(int64_t capacity)
{
    // Must run while m_foreign still has its old value, or a borrowed buffer would be released.
    // Free leaves a borrowed buffer's fields alone, so they are reset by hand below.
    Free();
    m_foreign = false;
    m_error = false;
    m_position = 0;
    m_size = 0;
    m_data = nullptr;
    if (capacity > 0) {
        m_data = static_cast<uint8_t*>(BR_ALLOC(static_cast<uint64_t>(capacity)));
        if (m_data) m_size = capacity;
    }
}

// m_foreign stays as it was: a stream that owned its buffer also owns the new block, which must
// then come from the memory manager. Passing the current buffer again only resets its size and the
// cursor.
void CStream::Wrap(void* data, int64_t size)
{
    if (!m_foreign && m_data && m_data != data) MemoryManager::Free(m_data);
    m_data = static_cast<uint8_t*>(data);
    m_size = data && size > 0 ? size : 0;
    m_position = 0;
}

void CStream::Free()
{
    if (m_foreign) return;
    if (m_data) MemoryManager::Free(m_data);
    m_data = nullptr;
    m_size = 0;
}

bool CStream::SetPosition(int64_t position)
{
    // A position equal to m_size is valid: it is the end, where the next write grows the buffer.
    if (position < 0 || position > m_size) return Fail();
    m_position = position;
    return true;
}

// Origins 0, 1 and 2 count from the start, the cursor and the end: with 10 bytes, offset -4 from
// origin 2 lands on 6. Another origin returns the current position without setting the error flag.
int64_t CStream::Seek(int64_t offset, int origin)
{
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_position; break;
    case 2: base = m_size; break;
    default: return m_position;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || !SetPosition(target)) {
        m_error = true;
        return -1;
    }
    return m_position;
}

// Makes room for n bytes after the cursor. With size 16, position 10 and n 10, 20 bytes are wanted
// but doubling gives 32; from size 0 doubling gives nothing and the wanted size is used.
bool CStream::Grow(int64_t n)
{
    if (m_position < 0 || m_position > m_size) return false;
    if (m_size - m_position >= n) return true;
    int64_t want;
    if (__builtin_add_overflow(m_position, n, &want)) return false;
    // Doubling keeps a run of small writes from reallocating each time; the clamp avoids signed
    // overflow.
    const int64_t doubled = m_size > INT64_MAX / 2 ? INT64_MAX : m_size * 2;
    const int64_t newSize = doubled > want ? doubled : want;
    uint8_t* grown;
    if (m_foreign) {
        // Never resize a buffer that belongs to someone else: move to our own.
        grown = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(newSize)));
        if (grown && m_size > 0) memcpy(grown, m_data, static_cast<size_t>(m_size));
    } else {
        grown = static_cast<uint8_t*>(BR_REALLOC(m_data, static_cast<uint64_t>(newSize)));
    }
    // m_data and m_size are not yet changed here, so a refused growth leaves both as they were.
    if (!grown) return false;
    // Clear the new tail so a read past the written bytes never sees old heap.
    memset(grown + m_size, 0, static_cast<size_t>(newSize - m_size));
    m_data = grown;
    m_size = newSize;
    m_foreign = false;
    return true;
}

// All or nothing: returns n or 0, never a partial count. The bytes must not lie in this stream's
// own buffer, because Grow may move it before the copy.
int64_t CStream::Write(const void* bytes, int64_t n)
{
    if (!bytes || n < 1 || !Grow(n)) return 0;
    memcpy(m_data + m_position, bytes, static_cast<size_t>(n));
    m_position += n;
    return n;
}

// Reads as much as is left and returns that count, without setting the error flag, unlike the
// typed readers.
int64_t CStream::Read(void* dest, int64_t n)
{
    if (!dest || n < 1 || !m_data || m_position < 0 || m_position >= m_size) return 0;
    const int64_t left = m_size - m_position;
    const int64_t count = n < left ? n : left;
    memcpy(dest, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return count;
}

int64_t CStream::WriteInteger(int32_t value)
{
    uint8_t b[4];
    PutLE(b, static_cast<uint32_t>(value), 4);
    return Write(b, 4);
}

int64_t CStream::WriteInt64(int64_t value)
{
    uint8_t b[8];
    PutLE(b, static_cast<uint64_t>(value), 8);
    return Write(b, 8);
}

int64_t CStream::WriteReal(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    uint8_t b[8];
    PutLE(b, bits, 8);
    return Write(b, 8);
}

int64_t CStream::WriteBoolean(bool value)
{
    // A boolean takes four bytes, and ReadBoolean accepts any nonzero value in them as true.
    const uint8_t b[4] = {static_cast<uint8_t>(value ? 1 : 0), 0, 0, 0};
    return Write(b, 4);
}

// Stores the length and then the characters without a terminator, so "abc" takes 7 bytes. Null is
// stored like an empty string and returns 4.
int64_t CStream::WriteString(const char* text)
{
    const size_t length = text ? strlen(text) : 0;
    if (length > INT32_MAX) return 0;
    const int64_t before = m_position;
    if (WriteInteger(static_cast<int32_t>(length)) != 4) return 0;
    if (length && Write(text, static_cast<int64_t>(length)) != static_cast<int64_t>(length)) {
        // Steps back over the length already written, so that the next write replaces it.
        m_position = before;
        return 0;
    }
    return 4 + static_cast<int64_t>(length);
}

// The cursor moves only once the length check has passed, so a failed read leaves it in place; the
// other number readers do the same.
int32_t CStream::ReadInteger()
{
    if (!m_data || !Has(4)) return Fail();
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(GetLE(m_data + m_position, 4)));
    m_position += 4;
    return v;
}

int64_t CStream::ReadInt64()
{
    if (!m_data || !Has(8)) return Fail();
    const int64_t v = static_cast<int64_t>(GetLE(m_data + m_position, 8));
    m_position += 8;
    return v;
}

double CStream::ReadReal()
{
    if (!m_data || !Has(8)) return Fail();
    const uint64_t bits = GetLE(m_data + m_position, 8);
    m_position += 8;
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

bool CStream::ReadBoolean()
{
    if (!m_data || !Has(4)) return Fail();
    const bool v = GetLE(m_data + m_position, 4) != 0;
    m_position += 4;
    return v;
}

char* CStream::ReadString()
{
    const int64_t start = m_position;
    if (!m_data || !Has(4)) return Fail(), nullptr;
    const int32_t length = ReadInteger();
    // An empty string gives null with no error, and the cursor stays past its length.
    if (length == 0) return nullptr;
    if (length < 0 || !Has(length)) {
        m_position = start;
        return Fail(), nullptr;
    }
    // The extra byte is the terminator, which relies on the block being handed out cleared.
    char* text = static_cast<char*>(BR_ALLOC(static_cast<uint64_t>(length) + 1));
    if (!text) {
        m_position = start;
        return nullptr;
    }
    memcpy(text, m_data + m_position, static_cast<size_t>(length));
    m_position += length;
    return text;
}

void CStream::ReadString(char** out)
{
    if (out) *out = ReadString();
}

// Copies a length-prefixed block into a new stream that the caller must delete. Length 0 gives an
// empty stream, not null; on failure the cursor returns to the prefix.
CStream* CStream::ReadStream()
{
    const int64_t start = m_position;
    if (!m_data || !Has(4)) return Fail(), nullptr;
    const int32_t length = ReadInteger();
    if (length < 0 || !Has(length)) {
        m_position = start;
        return Fail(), nullptr;
    }
    CStream* sub = new CStream(length);
    if (length > 0) {
        // A size other than the requested one means the new stream did not get its buffer.
        if (sub->GetSize() != length) {
            delete sub;
            m_position = start;
            return nullptr;
        }
        memcpy(sub->m_data, m_data + m_position, static_cast<size_t>(length));
        m_position += length;
    }
    return sub;
}

// Has three modes. n of 0 copies the whole source, wherever its cursor is, and leaves that cursor
// at the end; wrap borrows n bytes in place; otherwise up to n bytes are copied from the source's
// cursor. The self check matters because growing would move the bytes being read.
int64_t CStream::CopyFrom(CStream* source, int64_t n, bool wrap)
{
    if (!source || source == this) return 0;
    if (n == 0) {
        const int64_t count = source->m_data && source->m_size >= 1 ? source->m_size : 0;
        if (count > 0 && Write(source->m_data, count) != count) return 0;
        source->m_position = source->m_size;
        return count;
    }
    if (n < 0 || !source->m_data || source->m_position < 0 || source->m_position > source->m_size) return 0;
    if (wrap) {
        // A borrowed range has to exist in full, while the copy below shortens n to what is left.
        if (!source->Has(n)) {
            source->m_error = true;
            return Fail(), 0;
        }
        if (!m_foreign && m_data) MemoryManager::Free(m_data);
        m_foreign = true;
        // Points into the source's memory, so the source's buffer must neither move nor be freed
        // while this view is in use.
        m_data = source->m_data + source->m_position;
        // The cursor is put at the end, as after a write; whoever wants to read the view has to
        // rewind it first.
        m_size = m_position = n;
        source->m_position += n;
        return n;
    }
    const int64_t left = source->m_size - source->m_position;
    const int64_t count = n < left ? n : left;
    if (count <= 0) return 0;
    if (Write(source->m_data + source->m_position, count) != count) return 0;
    source->m_position += count;
    return count;
}

bool CStream::LoadFromFile(const char* name, int64_t skip)
{
    Free();
    // Free skips a borrowed buffer, so the pointer is dropped here in any case.
    m_data = nullptr;
    m_size = 0;
    int32_t length = 0;
    // A save file hides a bundled file of the same name.
    char* file = SaveFileExists(name) ? ReadSaveFile(name, &length) : ReadBundleFile(name, &length);
    if (!file) return false;
    if (skip < 0 || skip > length) {
        MemoryManager::Free(file);
        return Fail();
    }
    // A skip equal to the length succeeds and leaves an empty stream.
    const int64_t size = length - skip;
    if (size > 0) {
        m_data = static_cast<uint8_t*>(BR_ALLOC(static_cast<uint64_t>(size)));
        if (!m_data) {
            MemoryManager::Free(file);
            return false;
        }
        memcpy(m_data, file + skip, static_cast<size_t>(size));
        m_size = size;
    }
    // The new buffer is ours whatever the stream wrapped before.
    m_foreign = false;
    MemoryManager::Free(file);
    return true;
}

char* CStream::ConvertToHexString() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Only the bytes before the cursor are converted, so a freshly written stream gives its data
    // without the grown tail, and one at position 0 gives null.
    const int64_t count = m_position <= m_size ? m_position : m_size;
    if (count < 1 || !m_data) return nullptr;
    char* text = static_cast<char*>(BR_ALLOC(static_cast<uint64_t>(count) * 2 + 1));
    if (!text) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[m_data[i] >> 4];
        text[2 * i + 1] = kDigits[m_data[i] & 15];
    }
    return text;
}

void CStream::ConvertFromHexString(const char* text)
{
    if (!text || !text[0]) return;
    // Counting stops at the first pair that is not two hex digits, so "ABC" gives one byte. The
    // second character is looked at only after the first proved a digit, which keeps the scan
    // inside the terminator.
    int64_t pairs = 0;
    while (HexValue(text[2 * pairs]) >= 0 && HexValue(text[2 * pairs + 1]) >= 0) ++pairs;
    uint8_t* bytes = nullptr;
    if (pairs > 0) {
        bytes = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(pairs)));
        if (!bytes) return;
        for (int64_t i = 0; i < pairs; ++i) {
            bytes[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
        }
    }
    // The old buffer goes only after the new bytes are ready, so a failed allocation leaves the
    // stream intact.
    Free();
    m_foreign = false;
    m_data = bytes;
    m_size = pairs;
    m_position = 0;
}

CStream* ZDecompressStream(CStream* stream)
{
    if (!stream) return nullptr;
    const int64_t start = stream->m_position;
    if (!stream->m_data || !stream->Has(4)) {
        stream->m_error = true;
        return nullptr;
    }
    const int32_t n = stream->ReadInteger();
    if (n == 0) return nullptr;
    if (n < 0 || !stream->Has(n)) {
        stream->m_position = start;
        stream->m_error = true;
        return nullptr;
    }
    CStream input;
    // Borrowing saves a copy of the packed data. It also moves the caller's cursor past the block,
    // even if inflating fails later.
    input.CopyFrom(stream, n, true);
    input.m_position = 0;
    g_LoaderConsole.Output("ZDecompressStream %d\n", n);

    z_stream z{};
    z.zalloc = ZAllocCleared;
    z.zfree = ZFree;
    if (inflateInit(&z) != Z_OK) return nullptr;
    CStream* result = new CStream();
    uint8_t out[kZlibPiece];
    int ret = Z_OK;
    bool ok = true;
    int64_t fed = 0;
    do {
        const int64_t piece = n - fed < kZlibPiece ? n - fed : kZlibPiece;
        // The input ran out before the end of the zlib stream; ret is then not Z_STREAM_END and
        // the result is discarded below.
        if (piece == 0) break;
        z.next_in = input.m_data + fed;
        z.avail_in = static_cast<uInt>(piece);
        fed += piece;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            ret = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR is left out on purpose of the loop: it only means no progress, as when
            // the previous call filled the output exactly, and the next piece can continue.
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const int64_t have = static_cast<int64_t>(sizeof out - z.avail_out);
            if (have > 0 && result->Write(out, have) != have) {
                ok = false;
                break;
            }
        } while (z.avail_out == 0 && ret != Z_STREAM_END);
    } while (ok && ret != Z_STREAM_END);
    inflateEnd(&z);
    if (!ok || ret != Z_STREAM_END) {
        delete result;
        return nullptr;
    }
    g_LoaderConsole.Output("Done ZDecompressStream\n");
    // The data ends at the last inflated byte, not at the grown capacity.
    result->m_size = result->m_position;
    result->m_position = 0;
    return result;
}

bool ZCompressStream(CStream* target, CStream* source)
{
    if (!target || !source) return false;
    const int64_t saved = source->m_position;
    // The whole buffer is packed, not just the part before the cursor.
    const int64_t size = source->m_data && source->m_size > 0 ? source->m_size : 0;
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    // The length goes before the data but is known only after packing, so the output is collected
    // here and target stays untouched until deflate is done.
    CStream packed;
    uint8_t out[kZlibPiece];
    bool ok = true;
    int64_t fed = 0;
    int flush;
    do {
        const int64_t piece = size - fed < kZlibPiece ? size - fed : kZlibPiece;
        z.next_in = piece > 0 ? source->m_data + fed : nullptr;
        z.avail_in = static_cast<uInt>(piece);
        fed += piece;
        // The last piece must carry Z_FINISH: 20000 bytes go in as 16384 without it and 3616 with
        // it. An empty source makes one pass that writes a valid empty zlib stream.
        flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            if (deflate(&z, flush) == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const int64_t have = static_cast<int64_t>(sizeof out - z.avail_out);
            if (have > 0 && packed.Write(out, have) != have) {
                ok = false;
                break;
            }
        } while (z.avail_out == 0);
    } while (ok && flush != Z_FINISH);
    deflateEnd(&z);
    source->m_position = saved;
    // The length prefix is a signed 32-bit value, so a larger result cannot be stored.
    if (!ok || packed.m_position > INT32_MAX) return false;
    const int64_t length = packed.m_position;
    if (target->WriteInteger(static_cast<int32_t>(length)) != 4) return false;
    return target->Write(packed.m_data, length) == length;
}
