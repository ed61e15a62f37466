// The buffer object: a block of bytes read and written as typed
// little-endian values at a moving, aligned position, with the behaviour at
// the end of the block chosen by the buffer type, plus its bulk operations
// (files, digests, base64, zlib, copy and fill).
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

// The interpreter's value-stream interface already owns the global name
// IBuffer, so the buffer classes live in this namespace.
namespace Buffers {

enum BufferType : int32_t {
    kBufferFixed = 0,
    kBufferGrow = 1,
    kBufferWrap = 2,
    kBufferFast = 3,
    kBufferVertex = 4,  // behaves like kBufferFixed
};

enum DataType : int32_t {
    kU8 = 1,
    kS8 = 2,
    kU16 = 3,
    kS16 = 4,
    kU32 = 5,
    kS32 = 6,
    kF16 = 7,
    kF32 = 8,
    kF64 = 9,
    kBool = 10,
    kString = 11,  // bytes and a terminating zero
    kU64 = 12,
    kText = 13,    // bytes without terminator
};

enum SeekBase : int32_t { kSeekStart = 0, kSeekRelative = 1, kSeekEnd = 2 };

// Result codes of the typed writes and reads.
constexpr int32_t kBufferOk = 0;
constexpr int32_t kBufferBadType = -1;   // unknown data type, no text, or nothing to read
constexpr int32_t kBufferNoRoom = -2;
constexpr int32_t kBufferNotBytes = -4;  // fast buffers and raw writes take buffer_u8 only
// What a failed standard read leaves in its out value.
constexpr double kReadOutsideMarker = -3.0;

// Source unit named for the buffers' blocks in the memory manager.
constexpr const char* kBufferSourceUnit = "Files/Buffer/IBuffer";

// Largest size a buffer may reach: size + alignment must fit the block length.
constexpr int64_t kMaxBufferSize = INT32_MAX - 1024;
// Largest output of one decompression by default: bounds a stream that
// inflates beyond any sensible size instead of exhausting the machine.
constexpr int64_t kMaxInflatedSize = int64_t{512} << 20;
// Sets the decompression limit (tests); returns the previous one.
int64_t SetInflateLimit(int64_t bytes);

int32_t RoundAlignment(int32_t requested);
int32_t BufferTypeSize(int32_t dataType);
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);

// A value converted to the bytes of a data type; data points into bytes, or
// at a string's text, valid while the value is.
struct Encoded {
    uint8_t bytes[8];
    const uint8_t* data = bytes;
    int64_t n = 0;
};
// False for an unknown data type or a string without text. In fill mode
// u16 and u32 values are read as signed integers.
bool Encode(int32_t dataType, RValue* value, Encoded& e, bool fillMode);

class IBuffer {
public:
    // Empty grow buffer, alignment 1: filled afterwards from a file or base64.
    IBuffer();
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Uses memory as the block without copying; frees it later only when owns.
    void InitFromMemory(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns);

    virtual int32_t Write(int32_t dataType, RValue* value);
    virtual int32_t WriteRaw(int32_t dataType, const void* bytes, int32_t count);
    // The out value is set in every case.
    virtual int32_t Read(int32_t dataType, RValue* out);
    virtual int64_t Seek(int32_t base, int64_t offset);
    // Out of range: out untouched.
    virtual void Peek(int64_t offset, int32_t dataType, RValue* out);
    virtual void Poke(int64_t offset, int32_t dataType, RValue* value);
    virtual bool Save(const char* name, int32_t offset, int32_t count);
    virtual bool Load(const char* name, int32_t srcOffset, int32_t srcCount, int32_t dstOffset);
    // The whole file (save area first, then bundle) as this buffer's memory,
    // a grow buffer of alignment 1 holding exactly the file; false when it
    // cannot be read. For a buffer that holds nothing yet.
    bool LoadWhole(const char* name);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t count);
    virtual bool Base64Decode(const char* text, int32_t dstOffset, int32_t count);
    virtual void MD5(RValue* out, int32_t offset, int32_t count);
    virtual void SHA1(RValue* out, int32_t offset, int32_t count);
    virtual void CRC32(RValue* out, int32_t offset, int32_t count);
    // newSize must not be negative; the caller checks.
    virtual void Resize(int32_t newSize);
    virtual void CopyTo(int32_t srcOffset, int32_t count, IBuffer* dest, int32_t destOffset);
    virtual void Fill(int32_t offset, int32_t count, int32_t dataType, RValue* value, int32_t stride, bool zeroGaps);
    // New memory-manager blocks, or null (logged for decompression).
    virtual uint8_t* Compress(int32_t offset, int32_t count, int32_t* outLength);
    virtual uint8_t* Decompress(int32_t* outLength);

    int32_t WriteString(const char* text);
    // A memory-manager copy of the text read, or null.
    char* ReadString();
    // Untyped byte access for file handles: no alignment, no type codes.
    int32_t WriteBytes(const void* bytes, int32_t elementSize, int32_t count);
    int32_t ReadBytes(void* dest, int32_t elementSize, int32_t count);

    // Raises the high-water mark to end, capped at the size.
    void RaiseUsedSize(int64_t end)
    {
        if (end > m_UsedSize) m_UsedSize = static_cast<int32_t>(end < m_Size ? end : m_Size);
    }

    uint8_t* m_pRawBlock = nullptr;
    int32_t m_AllocatedLength = 0;
    uint8_t* m_pData = nullptr;
    int32_t m_Size = 0;
    int32_t m_Alignment = 1;
    int32_t m_Type = kBufferGrow;
    // int64: a seek may put it anywhere in int32 range and alignment adds to it.
    int64_t m_Position = 0;
    int32_t m_UsedSize = 0;
    int32_t m_AlignmentPhase = 0;
    RValue m_Scratch{};
    bool m_OwnsMemory = true;
    int32_t m_InUseCount = 0;

protected:
    // Moves the position onto the (phase-shifted) alignment grid and, for a
    // wrap buffer, back into the block.
    int64_t AlignPosition();
    // Moves a wrap buffer's position on by n bytes, wrapping at the size.
    void AdvanceWrapped(int64_t n);
};

class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override = default;
};

// Byte-only typed access, no alignment; everything else as a fixed buffer.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override = default;
    int32_t Write(int32_t dataType, RValue* value) override;
    int32_t Read(int32_t dataType, RValue* out) override;
    void Peek(int64_t offset, int32_t dataType, RValue* out) override;
    void Poke(int64_t offset, int32_t dataType, RValue* value) override;
};

// Copies len bytes of src into buffer (see the algorithm in IBuffer.cpp);
// the offset after the last byte written, or -1.
int64_t CopyMemoryIntoBuffer(IBuffer* buffer, const uint8_t* src, int32_t len, int32_t srcOffset, int32_t count,
                             int32_t dstOffset, bool grow, bool dstWrap, bool srcWrap);

} // namespace Buffers
