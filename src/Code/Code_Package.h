// The loaded game package as the code layer sees it: the image with one
// bounds-checked view through which every offset, length and count is read,
// and the tables that code units and the disassembler take from it (CODE
// entries, STRG strings, byte-code version).
#pragma once
#include <cstdint>

// A broken package: the message names the chunk. Thrown by the view and the
// chunk readers, caught where a load pass reports its failure.
struct PackageError {
    char message[512];
};
[[noreturn, gnu::format(printf, 1, 2)]] void ThrowPackageError(const char* format, ...);

class PackageView {
public:
    PackageView() = default;
    PackageView(uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}

    uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }
    bool Empty() const { return m_data == nullptr; }

    // The chunk whose data is being read; named by every error.
    const char* Chunk() const { return m_chunk; }
    void SetChunk(const char* tag);

    bool Contains(uint64_t offset, uint64_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }
    // Throws unless [offset, offset + length) lies inside the image; waits
    // for bytes of the range that are still being read in.
    void Check(uint64_t offset, uint64_t length, const char* what) const
    {
        if (!Contains(offset, length)) OutsideError(offset, length, what);
        if (offset + length > m_lateFrom) [[unlikely]] WaitLate(offset);
    }
    // [from, to) of the image is still being read in from the file.
    void SetLate(uint64_t from, uint64_t to)
    {
        m_lateFrom = from;
        m_lateTo = to;
    }
    void ClearLate() { SetLate(UINT64_MAX, UINT64_MAX); }
    uint64_t LateTo() const { return m_lateTo; }
    // Throws unless count records of recordSize bytes fit from offset on.
    void CheckArray(uint64_t offset, uint64_t count, uint64_t recordSize, const char* what) const;

    uint8_t U8(uint64_t offset) const;
    uint16_t U16(uint64_t offset) const;
    uint32_t U32(uint64_t offset) const;
    int32_t I32(uint64_t offset) const { return static_cast<int32_t>(U32(offset)); }
    float F32(uint64_t offset) const;
    void PutU32(uint64_t offset, uint32_t value);
    uint8_t* Ptr(uint64_t offset, uint64_t length) const;
    // The NUL-terminated text at offset; null for offset 0.
    const char* Text(uint32_t offset) const;

private:
    [[noreturn]] void OutsideError(uint64_t offset, uint64_t length, const char* what) const;
    void WaitLate(uint64_t offset) const;

    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_lateFrom = UINT64_MAX;
    uint64_t m_lateTo = UINT64_MAX;
    char m_chunk[5] = "FORM";
};

// The package image and the tables taken from it by the header pre-pass.
struct GamePackage {
    PackageView view;
    bool hasCode = false;
    uint32_t codeCount = 0;
    uint32_t codeTable = 0;  // package offset of the CODE entry offsets
    uint32_t stringCount = 0;
    uint32_t stringTable = 0;  // package offset of the STRG record offsets
    uint32_t codeChunkStart = 0;  // data of the CODE chunk: where byte code lives
    uint32_t codeChunkEnd = 0;
    int32_t bytecodeVersion = 0;
    bool newCodeFormat = false;  // byte-code version above 14
};
extern GamePackage g_Package;

// A package read from a file may bring its byte code in afterwards, piece by
// piece, so that the loader links each piece while it is still in the cache.
// The package reader installs the reader of that late part; by default the
// whole image is there. Makes sure the image holds every byte below offset;
// a file that comes up short is a PackageError naming CODE.
void Package_ReadThrough(uint64_t offset);
void Package_SetLateReader(bool (*readThrough)(uint64_t offset));

// Forget the tables of the previous package and take a new image.
void Package_SetImage(uint8_t* data, uint64_t size);
// True when p lies inside the package image (one past the end included).
bool IsInGameData(const void* p);
// Text of STRG string index; null when the index is outside the table.
const char* Package_String(int32_t index);
// Package offset of the CODE entry of code index i; 0 when there is none.
uint32_t Package_CodeEntry(uint32_t index);
