// The debugger protocol on the wire: the packet header's magic and size, the
// command numbers, the little-endian reply writer and the bounds-checked
// request reader that every command's reply is built with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Little-endian writes into a reply, with count placeholders patched later.
class DebugWriter {
public:
    std::vector<uint8_t> bytes;
    size_t Pos() const { return bytes.size(); }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void S32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    void Raw(const void* p, size_t n);
    void Patch32(size_t at, uint32_t v);
    // u32 length + 1, the text and its zero; null is written as "<null>".
    void String(const char* text);
    void String(const char* text, size_t length);
};

// Bounds-checked reads of a request: a read past the end yields 0 and marks
// the reader bad, and every later read yields 0 too.
class DebugReader {
public:
    DebugReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    uint32_t U32();
    int32_t S32() { return int32_t(U32()); }
    uint64_t U64();
    double F64();
    uint8_t U8();
    // A debugger string; false (and bad) when its length runs past the packet.
    bool String(std::string* out);
    // A count of entries of at least entryBytes each: never more than the
    // request still holds (a negative or huge count marks the reader bad).
    uint32_t Count(size_t entryBytes, bool isSigned);
    size_t Left() const { return m_bad ? 0 : m_n - m_at; }
    bool Bad() const { return m_bad; }
    size_t At() const { return m_at; }

private:
    bool Take(void* out, size_t n);
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
    bool m_bad = false;
};

constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugHeaderMark = 44;
constexpr size_t kDebugHeaderBytes = 16;

// Command numbers of the protocol.
enum DebugCommand : uint32_t {
    kDbgStatus = 1, kDbgGameData = 2, kDbgPause = 3, kDbgRun = 4, kDbgStep = 6, kDbgInstances = 7,
    kDbgStructs = 8, kDbgBreakpoints = 9, kDbgWatches = 10, kDbgState = 11, kDbgArrays = 12,
    kDbgDsPages = 13, kDbgRestart = 14, kDbgPing = 15, kDbgBuffers = 16, kDbgSetValue = 17,
    kDbgTexturePixels = 18, kDbgBatch = 19, kDbgQuit = 20, kDbgSideFile = 21,
};
