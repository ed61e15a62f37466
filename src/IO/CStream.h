// CStream: the growable in-memory binary stream. Little-endian integers, raw
// doubles, length-prefixed strings and sub-streams, zlib blocks and uppercase
// hexadecimal text. Every read is checked against the data: a read, seek or
// length that does not fit is refused and sets the stream's error flag.
#pragma once
#include <cstdint>

class CStream {
public:
    CStream() = default;
    explicit CStream(int64_t capacity) { Init(capacity); }
    ~CStream() { Free(); }
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    void Init(int64_t capacity);
    // Takes over a memory-manager buffer (freed by the stream unless foreign).
    void Wrap(void* data, int64_t size);
    void Free();

    uint8_t* GetBuffer() const { return m_data; }
    int64_t GetPosition() const { return m_position; }
    int64_t GetSize() const { return m_size; }
    bool IsForeign() const { return m_foreign; }
    void SetForeign(bool foreign) { m_foreign = foreign; }
    // Set by every refused read, seek or length; cleared only by ClearError.
    bool HasError() const { return m_error; }
    void ClearError() { m_error = false; }

    // False (position unchanged) outside 0..size.
    bool SetPosition(int64_t position);
    // origin 0 start, 1 current, 2 end; the new position, or -1 (unchanged)
    // when it would leave 0..size.
    int64_t Seek(int64_t offset, int origin);

    // Appends n bytes; n, or 0 when nothing was written.
    int64_t Write(const void* bytes, int64_t n);
    // Copies up to n bytes from the position; the count copied.
    int64_t Read(void* dest, int64_t n);

    int64_t WriteInteger(int32_t value);
    int64_t WriteInt64(int64_t value);
    int64_t WriteReal(double value);
    int64_t WriteBoolean(bool value);
    int64_t WriteString(const char* text);

    // A fixed-width read with fewer bytes left returns 0 (false) and leaves
    // the position.
    int32_t ReadInteger();
    int64_t ReadInt64();
    double ReadReal();
    bool ReadBoolean();
    // A memory-manager text the caller frees; null for length 0 and for a
    // length that is negative or runs past the data (an error).
    void ReadString(char** out);
    char* ReadString();
    // A new stream holding a copy of the next sub-stream; null (an error)
    // when the length is missing, negative or runs past the data.
    CStream* ReadStream();

    // n = 0: append the whole source. wrap: view n bytes of the source at its
    // position without copying. Else append up to n bytes from the position.
    int64_t CopyFrom(CStream* source, int64_t n, bool wrap);

    // Reads the file after its first skip bytes (save area, else bundle).
    bool LoadFromFile(const char* name, int64_t skip);

    // The first position bytes as hexadecimal text (memory manager); null for none.
    char* ConvertToHexString() const;
    void ConvertToHexString(char** out) const { *out = ConvertToHexString(); }
    void ConvertFromHexString(const char* text);

private:
    friend CStream* ZDecompressStream(CStream* stream);
    friend bool ZCompressStream(CStream* target, CStream* source);

    bool Grow(int64_t n);
    bool Has(int64_t n) const { return n >= 0 && m_position >= 0 && m_position <= m_size && n <= m_size - m_position; }
    bool Fail()
    {
        m_error = true;
        return false;
    }

    bool m_foreign = false;
    bool m_error = false;
    int64_t m_size = 0;
    int64_t m_position = 0;
    uint8_t* m_data = nullptr;
};

// Reads a compressed block (int32 length, one zlib stream) and returns a new
// stream with the inflated bytes at position 0, or null.
CStream* ZDecompressStream(CStream* stream);
// Appends the whole of source as a compressed block; source's position is kept.
bool ZCompressStream(CStream* target, CStream* source);
