// Typed access of the buffer object: construction, alignment, the typed
// write, read, peek and poke, seeking, resizing, the byte helpers and the
// half-precision conversion. Bulk operations live in IBuffer_Bulk.cpp.
#include "Buffer/IBuffer.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Platform/MemoryManager.h"

namespace Buffers {

namespace {

// Rounds p up to a multiple of alignment, which must be a power of two because ~(a - 1) works as a
// mask only then. The pointer moves by at most alignment - 1 bytes, which is why blocks are
// allocated with alignment spare bytes.
uint8_t* AlignUp(uint8_t* p, int32_t alignment)
{
    const uintptr_t a = static_cast<uintptr_t>(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// Clears all 64 bits before storing the 32-bit number, so the upper half of the payload holds no
// leftover from an earlier value.
void SetInt32(RValue* v, int32_t x)
{
    v->v64 = 0;
    v->v32 = x;
    v->flags = 0;
    v->kind = VALUE_INT32;
}

void SetInt64(RValue* v, int64_t x)
{
    v->v64 = x;
    v->flags = 0;
    v->kind = VALUE_INT64;
}

// Sets v (holding nothing that needs releasing) to a string of n bytes.
void SetBytesString(RValue* v, const uint8_t* bytes, int32_t n)
{
    v->pRefString = RefString::Create(reinterpret_cast<const char*>(bytes), n);
    v->flags = 0;
    v->kind = VALUE_STRING;
}

} // namespace

// Fixed-size types are converted into e.bytes, to which e.data points by default; text types
// redirect e.data to the value's own characters, so nothing is copied and the length is not
// limited by the 8-byte array.
bool Encode(int32_t type, RValue* value, Encoded& e, bool fillMode)
{
    // Shifting takes the lowest byte first, giving little-endian output on any host: 0x1234 in two
    // bytes becomes 34 12. Bits above n bytes are dropped, so -1 written as one byte is FF and 300
    // is 44.
    auto put = [&e](uint64_t bits, int n) {
        for (int i = 0; i < n; ++i) e.bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        e.n = n;
    };
    switch (type) {
    case kU8:
    case kS8: put(static_cast<uint32_t>(BRGetInt32(value, 0)), 1); return true;
    case kU16: put(fillMode ? static_cast<uint32_t>(BRGetInt32(value, 0)) : BRGetUint32(value, 0), 2); return true;
    case kS16: put(static_cast<uint32_t>(BRGetInt32(value, 0)), 2); return true;
    case kU32: put(fillMode ? static_cast<uint32_t>(BRGetInt32(value, 0)) : BRGetUint32(value, 0), 4); return true;
    case kS32: put(static_cast<uint32_t>(BRGetInt32(value, 0)), 4); return true;
    case kF16: put(FloatToHalf(static_cast<float>(BRGetReal(value, 0))), 2); return true;
    case kF32: {
        const float f = BRGetFloat(value, 0);
        uint32_t bits;
        memcpy(&bits, &f, 4);
        put(bits, 4);
        return true;
    }
    case kF64: {
        const double d = BRGetReal(value, 0);
        uint64_t bits;
        memcpy(&bits, &d, 8);
        put(bits, 8);
        return true;
    }
    case kBool: put(BRGetBool(value, 0) ? 1 : 0, 1); return true;
    case kU64: put(static_cast<uint64_t>(ValueToInt64(value)), 8); return true;
    case kString:
    case kText: {
        // A string value with no text behind it is refused here, before strlen would need a
        // pointer to follow.
        if (value->Kind() == VALUE_STRING && (!value->pRefString || !value->pRefString->text)) return false;
        const char* text = BRGetString(value, 0);
        e.data = reinterpret_cast<const uint8_t*>(text);
        // The length ends at the first zero byte, so anything after an embedded zero is not
        // written. kString counts one byte more to take the text's own terminator along: "abc"
        // gives 4 bytes as kString and 3 as kText.
        e.n = static_cast<int64_t>(strlen(text)) + (type == kString ? 1 : 0);
        return true;
    }
    default: return false;
    }
}

namespace {

// Builds the value of a fixed-size data type from its bytes.
void Decode(int32_t type, const uint8_t* b, RValue* out)
{
    // Reassembles the little-endian bytes that Encode lays out. n is at most 8, and is 0 for types
    // without a fixed size, which then end in the default case.
    uint64_t bits = 0;
    const int n = BufferTypeSize(type);
    for (int i = 0; i < n; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
    switch (type) {
    case kU8:
    case kBool: SetInt32(out, static_cast<int32_t>(bits)); break;
    // The narrowing cast brings back the sign: byte FF is 255 in bits but -1 as int8_t. kS16 below
    // works the same way.
    case kS8: SetInt32(out, static_cast<int8_t>(bits)); break;
    case kU16: SetInt32(out, static_cast<int32_t>(bits)); break;
    case kS16: SetInt32(out, static_cast<int16_t>(bits)); break;
    // Needs the 64-bit kind, since values from 2147483648 up do not fit an int32.
    case kU32: SetInt64(out, static_cast<int64_t>(bits)); break;
    case kS32: SetInt32(out, static_cast<int32_t>(static_cast<uint32_t>(bits))); break;
    case kF16: SetReal(out, HalfToFloat(static_cast<uint16_t>(bits))); break;
    case kF32: {
        const uint32_t w = static_cast<uint32_t>(bits);
        float f;
        memcpy(&f, &w, 4);
        SetReal(out, f);
        break;
    }
    case kF64: {
        double d;
        memcpy(&d, &bits, 8);
        SetReal(out, d);
        break;
    }
    case kU64: SetInt64(out, static_cast<int64_t>(bits)); break;
    default: SetReal(out, 0); break;
    }
}

// Brings q into 0..size - 1 (size > 0).
int64_t Modulo(int64_t q, int64_t size)
{
    // The remainder in C++ takes the sign of q, so negative results are shifted up by one period:
    // -1 with size 10 gives -1, then 9.
    q %= size;
    return q < 0 ? q + size : q;
}

} // namespace

// Gives the smallest power of two not below requested, limited to 1024: 3 becomes 4, 5000 becomes
// 1024, and zero or negative requests become 1. The masks in AlignUp and AlignPosition depend on
// this.
int32_t RoundAlignment(int32_t requested)
{
    int32_t a = 1;
    while (a < requested && a < 1024) a <<= 1;
    return a;
}

// Both text types and unknown types give 0, so a caller has to tell them apart by the type code
// and not by the size.
int32_t BufferTypeSize(int32_t dataType)
{
    static const int8_t kSizes[] = {1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
    return (dataType >= 1 && dataType <= 12) ? kSizes[dataType - 1] : 0;
}

uint16_t FloatToHalf(float value)
{
    uint32_t f;
    memcpy(&f, &value, 4);
    const uint32_t sign = (f >> 16) & 0x8000;
    const int32_t e = static_cast<int32_t>((f >> 23) & 0xFF);
    const uint32_t m = f & 0x7FFFFF;
    // Rounds the 23-bit mantissa to the 10 bits kept: bit 12 is the highest one dropped, and when
    // it is set one unit of the last kept bit (0x2000) is added. This may carry into bit 23, which
    // is handled below.
    const uint32_t r = m + ((f & 0x1000) ? 0x2000 : 0);
    if (e == 255 && (f & 0x400000)) return static_cast<uint16_t>(sign | 0x7E00);
    // Below exponent 113 the value is too small for a normal half, so the implicit leading 1 is
    // made explicit and shifted into the subnormal mantissa. For 2^-15, e is 112, the shift is 14
    // and the result is 0x200. Shifts of 25 or more give a signed zero.
    if (e < 113) {
        const int shift = 126 - e;
        return static_cast<uint16_t>(sign | (shift >= 25 ? 0 : ((r | 0x800000) >> shift)));
    }
    if (e <= 142) {
        // The rounding carried out of the mantissa, so the exponent goes up by one and the
        // mantissa becomes zero. At the top this yields infinity: 65520 has e = 142, and 142 - 111
        // = 31 is the half's infinity exponent.
        if (r & 0x800000) return static_cast<uint16_t>(sign | static_cast<uint32_t>(e - 111) << 10);
        // Changes the exponent bias from 127 to 15 by subtracting 112; 1.0 has e = 127 and becomes
        // 0x3C00.
        return static_cast<uint16_t>(sign | static_cast<uint32_t>(e - 112) << 10 | (r >> 13));
    }
    return static_cast<uint16_t>(sign | 0x7C00);
}

float HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    const uint32_t exp = (half >> 10) & 0x1F;
    uint32_t man = half & 0x3FF;
    uint32_t bits;
    if (exp == 31) {
        bits = sign | 0x7F800000 | (man << 13);
    } else if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float, so the mantissa is shifted left until its
            // leading 1 reaches bit 10, lowering the exponent each time. The smallest one, man =
            // 1, takes ten shifts and ends at e = 103, which is 2^-24.
            uint32_t e = 113;
            while (!(man & 0x400)) {
                man <<= 1;
                --e;
            }
            bits = sign | (e << 23) | ((man & 0x3FF) << 13);
        }
    } else {
        bits = sign | ((exp + 112) << 23) | (man << 13);
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

IBuffer::IBuffer() { SetReal(&m_Scratch, 0); }

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment)
{
    SetReal(&m_Scratch, 0);
    m_Alignment = RoundAlignment(alignment);
    m_Type = type;
    m_Size = size;
    // The extra alignment bytes leave room for AlignUp to move the start. m_pRawBlock keeps the
    // address to free, while m_pData is the one to read and write. The sum fits an int32 as long
    // as size is at most kMaxBufferSize.
    m_AllocatedLength = size + m_Alignment;
    m_pRawBlock = static_cast<uint8_t*>(
        MemoryManager::Alloc(static_cast<uint64_t>(m_AllocatedLength), kBufferSourceUnit, __LINE__, true));
    m_pData = AlignUp(m_pRawBlock, m_Alignment);
}

IBuffer::~IBuffer()
{
    // Borrowed memory from InitFromMemory stays with its owner; only an owned block is freed, and
    // through the raw pointer, since m_pData may lie further in.
    if (m_OwnsMemory && m_pRawBlock) MemoryManager::Free(m_pRawBlock);
    FreeValue(&m_Scratch);
    m_pRawBlock = nullptr;
    m_pData = nullptr;
    m_Size = m_AllocatedLength = m_UsedSize = 0;
}

void IBuffer::InitFromMemory(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns)
{
    // An owned block is released before the new one is adopted, so memory must not be the block
    // this buffer already owns.
    if (m_OwnsMemory && m_pRawBlock) MemoryManager::Free(m_pRawBlock);
    m_Alignment = RoundAlignment(alignment);
    m_Type = type;
    m_Size = size;
    m_AllocatedLength = size + m_Alignment;
    m_pRawBlock = static_cast<uint8_t*>(memory);
    // The given memory is used from its first byte, without AlignUp, because its contents start
    // there.
    m_pData = m_pRawBlock;
    m_OwnsMemory = owns;
    m_Position = 0;
    // Nothing counts as written yet; a caller whose memory already holds data has to raise the
    // used size afterwards, as LoadWhole does.
    m_UsedSize = 0;
    m_AlignmentPhase = 0;
}

// The grid runs over a wrap buffer as if its rounds were laid end to end, and m_AlignmentPhase
// remembers how far the current round's offset 0 is from a grid point. With size 10, alignment 4
// and position 9 the next grid point is 12, so the position becomes 2 and the phase 10 % 4 = 2.
// From position 3 the next stop is then 6, which is 16 in the unrolled count.
int64_t IBuffer::AlignPosition()
{
    const int64_t a = m_Alignment;
    int64_t p = ((m_Position + m_AlignmentPhase + a - 1) & ~(a - 1)) - m_AlignmentPhase;
    if (m_Type == kBufferWrap && m_Size > 0 && p >= m_Size) {
        const int64_t wraps = p / m_Size;
        // Only the phase modulo the alignment matters, so both factors are reduced first, which
        // also keeps the product small.
        m_AlignmentPhase = static_cast<int32_t>((m_AlignmentPhase + (wraps % a) * (m_Size % a)) % a);
        p -= wraps * m_Size;
    }
    m_Position = p;
    return p;
}

// Needs m_Size > 0, as it divides by it; Write and Read return earlier for an empty wrap buffer.
// The position ends inside the block, and the phase takes up the rounds passed just as in
// AlignPosition.
void IBuffer::AdvanceWrapped(int64_t n)
{
    m_Position += n;
    if (m_Position >= m_Size) {
        const int64_t wraps = m_Position / m_Size;
        m_AlignmentPhase =
            static_cast<int32_t>((m_AlignmentPhase + (wraps % m_Alignment) * (m_Size % m_Alignment)) % m_Alignment);
        m_Position -= wraps * m_Size;
    }
}

int32_t IBuffer::Write(int32_t dataType, RValue* value)
{
    // Aligning stores the new position at once, so a write refused further down still leaves the
    // position on the grid.
    const int64_t p = AlignPosition();
    // A wrap buffer of size 0 has no room at all.
    if (p >= m_Size && m_Type != kBufferGrow) return kBufferNoRoom;
    if (dataType < kU8 || dataType > kText) return kBufferBadType;
    Encoded e;
    if (!Encode(dataType, value, e, false)) return kBufferBadType;
    if (p + e.n > m_Size) {
        if (m_Type == kBufferGrow) {
            if (p + e.n > kMaxBufferSize) return kBufferNoRoom;
            // Doubling keeps the number of reallocations low over many small writes: size 64 with
            // p + e.n = 100 grows to 128. It starts from at least 1, since doubling 0 would never
            // end, and runs in 64 bits so that the cap is applied before narrowing.
            int64_t size = std::max<int64_t>(m_Size, 1);
            while (size < p + e.n) size *= 2;
            Resize(static_cast<int32_t>(std::min(size, kMaxBufferSize)));
        } else if (m_Type != kBufferWrap) {
            return kBufferNoRoom;
        }
    }
    if (m_Type == kBufferWrap) {
        // Copied byte by byte because a value may cross the end of the block and go on at offset
        // 0. Data longer than the block overwrites its own beginning.
        int64_t at = p;
        for (int64_t i = 0; i < e.n; ++i) {
            m_pData[at] = e.data[i];
            if (++at == m_Size) at = 0;
        }
        AdvanceWrapped(e.n);
    } else {
        memcpy(m_pData + p, e.data, static_cast<size_t>(e.n));
        // Uses the local p and not m_Position, because Resize can set the position back to 0.
        m_Position = p + e.n;
    }
    RaiseUsedSize(m_Position);
    return kBufferOk;
}

int32_t IBuffer::Read(int32_t dataType, RValue* out)
{
    SetReal(out, 0);
    const int64_t p = AlignPosition();
    if (p >= m_Size) {
        SetReal(out, kReadOutsideMarker);
        return kBufferBadType;
    }
    if (dataType == kString || dataType == kText) {
        // Text ends at a zero byte or at the end of the block, whichever comes first; it does not
        // continue at offset 0 even in a wrap buffer.
        const int32_t len = StrNLen(reinterpret_cast<const char*>(m_pData + p), static_cast<int32_t>(m_Size - p));
        SetBytesString(out, m_pData + p, len);
        // Steps over the terminator, for kText as well. If the text ran to the end of the block
        // without one, the position lands at m_Size + 1, which the next AlignPosition folds back
        // for a wrap buffer and the next read reports as outside for the others.
        m_Position = p + len + 1;
        return kBufferOk;
    }
    if (dataType < kU8 || dataType > kText) return kBufferBadType;
    const int32_t n = BufferTypeSize(dataType);
    uint8_t bytes[8];
    if (m_Type == kBufferWrap) {
        int64_t at = p;
        for (int32_t i = 0; i < n; ++i) {
            bytes[i] = m_pData[at];
            if (++at == m_Size) at = 0;
        }
        AdvanceWrapped(n);
    } else {
        // A value that would only partly fit is not read at all, and the position stays at its
        // aligned start.
        if (p + n > m_Size) {
            SetReal(out, kReadOutsideMarker);
            return kBufferBadType;
        }
        memcpy(bytes, m_pData + p, static_cast<size_t>(n));
        m_Position = p + n;
    }
    Decode(dataType, bytes, out);
    return kBufferOk;
}

// Works at the exact offset given, without alignment, and leaves the position and phase alone.
void IBuffer::Peek(int64_t offset, int32_t dataType, RValue* out)
{
    const int32_t n = BufferTypeSize(dataType);
    if (offset < 0) return;
    if (m_Type == kBufferWrap) {
        if (m_Size == 0) return;
        // Written as offset > m_Size - n below so that a huge offset cannot overflow a sum; a
        // value wider than the block makes the right side negative and is refused too. For text n
        // is 0, so only the start has to be in range.
        offset %= m_Size;
    } else if (offset > m_Size - n) {
        return;
    }
    if (dataType == kString || dataType == kText) {
        const int32_t len = StrNLen(reinterpret_cast<const char*>(m_pData + offset), static_cast<int32_t>(m_Size - offset));
        SetBytesString(out, m_pData + offset, len);
        return;
    }
    if (dataType < kU8 || dataType > kText) {
        SetReal(out, 0);
        return;
    }
    uint8_t bytes[8];
    // The modulo matters only for wrap buffers, where a value may cross the end; elsewhere the
    // range check has already kept offset + i below m_Size.
    for (int32_t i = 0; i < n; ++i) bytes[i] = m_pData[(offset + i) % m_Size];
    Decode(dataType, bytes, out);
}

// Like Peek, ignores alignment and does not move the position. Outside a wrap buffer the value is
// written whole or not at all, and the block does not grow.
void IBuffer::Poke(int64_t offset, int32_t dataType, RValue* value)
{
    if (offset < 0 || dataType < kU8 || dataType > kText) return;
    Encoded e;
    if (!Encode(dataType, value, e, false)) return;
    if (m_Type == kBufferWrap) {
        if (m_Size == 0) return;
        offset %= m_Size;
        int64_t at = offset;
        for (int64_t i = 0; i < e.n; ++i) {
            m_pData[at] = e.data[i];
            if (++at == m_Size) at = 0;
        }
    } else {
        if (offset > m_Size - e.n) return;
        memcpy(m_pData + offset, e.data, static_cast<size_t>(e.n));
    }
    // For a wrapped value the sum passes the size and RaiseUsedSize caps it: 4 bytes at offset 8
    // of 10 mark the whole block as used.
    RaiseUsedSize(offset + e.n);
}

int64_t IBuffer::Seek(int32_t base, int64_t offset)
{
    switch (base) {
    case kSeekStart:
        // There is no upper limit, so the position may lie past the end; a grow buffer then
        // enlarges at the next write, while a fixed one refuses it.
        m_Position = std::max<int64_t>(0, offset);
        m_AlignmentPhase = 0;
        break;
    case kSeekEnd:
        // The offset counts backwards from the end and is limited to 0..m_Size: 0 gives the end
        // itself, and anything above the size gives the start.
        m_Position = m_Size - std::min<int64_t>(m_Size, std::max<int64_t>(0, offset));
        m_AlignmentPhase = 0;
        break;
    case kSeekRelative: {
        int64_t q = m_Position + offset;
        if (m_Type == kBufferWrap && m_Size > 0) {
            const int64_t a = m_Alignment;
            if (q < 0) {
                // Rounds up to the number of whole periods needed to reach 0 or more. With size
                // 10, alignment 4 and q = -3 that is one, giving position 7. Each round back
                // should lower the phase by 10 % 4 = 2; step adds the complement instead, so the
                // phase stays non-negative.
                const int64_t wraps = (-q + m_Size - 1) / m_Size;
                const int64_t step = (a - m_Size % a) % a;
                m_AlignmentPhase = static_cast<int32_t>((m_AlignmentPhase + (wraps % a) * step) % a);
                q += wraps * m_Size;
            } else if (q >= m_Size) {
                const int64_t wraps = q / m_Size;
                m_AlignmentPhase = static_cast<int32_t>((m_AlignmentPhase + (wraps % a) * (m_Size % a)) % a);
                q -= wraps * m_Size;
            }
        } else if (m_Type == kBufferWrap) {
            q = 0;  // an empty wrap buffer has no period
        } else {
            q = std::max<int64_t>(0, q);
        }
        m_Position = q;
        break;
    }
    default: break;
    }
    return m_Position;
}

// Moves the contents to a new block, so pointers into m_pData taken earlier are no longer valid.
// The old block is freed only after the copy, and a borrowed one is left to its owner while the
// buffer owns the new one.
void IBuffer::Resize(int32_t newSize)
{
    const int32_t allocated = newSize + m_Alignment;
    auto* raw = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(allocated), kBufferSourceUnit, __LINE__, true));
    uint8_t* data = AlignUp(raw, m_Alignment);
    if (m_pData) memcpy(data, m_pData, static_cast<size_t>(std::min(m_Size, newSize)));
    if (m_OwnsMemory && m_pRawBlock) MemoryManager::Free(m_pRawBlock);
    m_pRawBlock = raw;
    m_pData = data;
    m_AllocatedLength = allocated;
    m_Size = newSize;
    m_OwnsMemory = true;
    // A position equal to the new size is reset as well, so code that grows the block and then
    // writes at m_Position must ask for a size above it.
    if (m_Position >= newSize) {
        m_Position = 0;
        m_AlignmentPhase = 0;
    }
    // Runs after the position is settled: bytes up to the position count as used, even if a seek
    // skipped them, and shrinking cuts the mark to the new size.
    m_UsedSize = static_cast<int32_t>(std::min<int64_t>(newSize, std::max<int64_t>(m_UsedSize, m_Position)));
}

// Copies at the current position without aligning it, and does not wrap: a wrap buffer reports no
// room when the bytes pass its end.
int32_t IBuffer::WriteRaw(int32_t dataType, const void* bytes, int32_t count)
{
    if (dataType != kU8) return kBufferNotBytes;
    if (count <= 0) return kBufferOk;
    const int64_t end = m_Position + count;
    if (end > m_Size) {
        if (m_Type != kBufferGrow || end > kMaxBufferSize) return kBufferNoRoom;
        // Takes double the size or the exact need, whichever is larger: size 16 with end 40 grows
        // to 40, not 32. Since count is positive, end lies above m_Position and Resize keeps the
        // position.
        Resize(static_cast<int32_t>(std::min(kMaxBufferSize, std::max<int64_t>(2 * int64_t{m_Size}, end))));
    }
    memcpy(m_pData + m_Position, bytes, static_cast<size_t>(count));
    m_Position = end;
    RaiseUsedSize(end);
    return kBufferOk;
}

int32_t IBuffer::WriteString(const char* text)
{
    FreeValue(&m_Scratch);
    InitValueString(&m_Scratch, text);
    // Write is virtual, so a Buffer_Fast refuses this with kBufferNotBytes, while a standard
    // buffer stores the text with its terminator.
    const int32_t result = Write(kString, &m_Scratch);
    FreeAndUndefine(&m_Scratch);
    return result;
}

char* IBuffer::ReadString()
{
    FreeValue(&m_Scratch);
    Read(kString, &m_Scratch);
    char* copy = nullptr;
    // After a failed read, or on a fast buffer, the scratch value holds a number and the result
    // stays null. The text is duplicated because the scratch string is released just below.
    if (m_Scratch.Kind() == VALUE_STRING && m_Scratch.pRefString && m_Scratch.pRefString->text)
        copy = StringDuplicate(m_Scratch.pRefString->text);
    FreeAndUndefine(&m_Scratch);
    return copy;
}

// Returns bytes, not elements, and may write fewer than asked: a fixed buffer of size 10 at
// position 8 takes 2 of 5 bytes.
int32_t IBuffer::WriteBytes(const void* bytes, int32_t elementSize, int32_t count)
{
    const int64_t n = int64_t{elementSize} * count;
    if (m_Position < 0) m_Position = 0;
    if (n <= 0) {
        RaiseUsedSize(m_Position);
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (m_Type == kBufferWrap) {
        if (m_Size < 1) return 0;
        m_Position = Modulo(m_Position, m_Size);
        int64_t done = 0;
        while (done < n) {
            const int64_t piece = std::min<int64_t>(n - done, m_Size - m_Position);
            memcpy(m_pData + m_Position, src + done, static_cast<size_t>(piece));
            done += piece;
            // Raised before the position wraps, so a piece that reaches the end counts up to the
            // full size and not to 0.
            RaiseUsedSize(m_Position + piece);
            m_Position = (m_Position + piece) % m_Size;
        }
        return static_cast<int32_t>(n);
    }
    int64_t len = n;
    if (m_Type == kBufferGrow) {
        if (m_Position + n > kMaxBufferSize) return 0;
        // Grows to exactly the bytes needed, without the doubling of Write. As n is at least 1
        // here, Resize keeps the position.
        if (m_Position + n > m_Size) Resize(static_cast<int32_t>(m_Position + n));
    } else {
        if (m_Size < 1 || m_Position >= m_Size) return 0;
        len = std::min<int64_t>(n, m_Size - m_Position);
    }
    memcpy(m_pData + m_Position, src, static_cast<size_t>(len));
    m_Position += len;
    RaiseUsedSize(m_Position);
    return static_cast<int32_t>(len);
}

// The limit is m_Size and not the used size, so bytes not yet written can be read too. A wrap
// buffer always delivers all n bytes, repeating its contents: 25 bytes from position 0 of a block
// of 10 go round twice and end at position 5.
int32_t IBuffer::ReadBytes(void* dest, int32_t elementSize, int32_t count)
{
    const int64_t n = int64_t{elementSize} * count;
    if (n <= 0) return 0;
    auto* out = static_cast<uint8_t*>(dest);
    if (m_Type == kBufferWrap) {
        if (m_Size < 1) return 0;
        m_Position = Modulo(m_Position, m_Size);
        int64_t done = 0;
        while (done < n) {
            const int64_t piece = std::min<int64_t>(n - done, m_Size - m_Position);
            memcpy(out + done, m_pData + m_Position, static_cast<size_t>(piece));
            done += piece;
            m_Position = (m_Position + piece) % m_Size;
        }
        return static_cast<int32_t>(n);
    }
    if (m_Position < 0) m_Position = 0;
    if (m_Position >= m_Size) return 0;
    const int64_t len = std::min<int64_t>(n, m_Size - m_Position);
    memcpy(out, m_pData + m_Position, static_cast<size_t>(len));
    m_Position += len;
    return static_cast<int32_t>(len);
}

// Checks against the fixed size and never grows or wraps, whatever the buffer type. The used size
// is raised before the position moves, and only the low 8 bits are kept, so 256 is stored as 0.
int32_t Buffer_Fast::Write(int32_t dataType, RValue* value)
{
    if (dataType != kU8) return kBufferNotBytes;
    if (m_Position >= m_Size) return kBufferNoRoom;
    if (m_Position >= m_UsedSize) m_UsedSize = static_cast<int32_t>(m_Position + 1);
    m_pData[m_Position++] = static_cast<uint8_t>(BRGetInt32(value, 0));
    return kBufferOk;
}

// Unlike the standard read, a failure leaves 0 in out and not kReadOutsideMarker, and the byte
// comes back as a real instead of an int32.
int32_t Buffer_Fast::Read(int32_t dataType, RValue* out)
{
    SetReal(out, 0);
    if (dataType != kU8) return kBufferNotBytes;
    if (m_Position >= m_Size) return kBufferNoRoom;
    SetReal(out, m_pData[m_Position++]);
    return kBufferOk;
}

void Buffer_Fast::Peek(int64_t offset, int32_t dataType, RValue* out)
{
    // Out is set to 0 even when the offset or type is refused, where the standard Peek leaves it
    // untouched for an offset outside the block.
    SetReal(out, 0);
    if (offset >= 0 && offset < m_Size && dataType == kU8) SetReal(out, m_pData[offset]);
}

void Buffer_Fast::Poke(int64_t offset, int32_t dataType, RValue* value)
{
    if (offset < 0 || offset >= m_Size || dataType != kU8) return;
    if (offset + 1 > m_UsedSize) m_UsedSize = static_cast<int32_t>(offset + 1);
    m_pData[offset] = static_cast<uint8_t>(BRGetInt32(value, 0));
}

} // namespace Buffers
