// The runner's CRC-32: one table built at compile time, so checksums and key
// hashes are right from the first call, before any start-up step ran.
#include "Base/Crc32.h"

#include <array>
#include <atomic>

namespace {
constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr uint32_t TableEntry(uint32_t i)
{
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
    return c;
}

// Built at compile time, so the checksum is right even before the start-up
// step that announces the table.
constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) table[i] = TableEntry(i);
    return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();
std::atomic<bool> s_tableBuilt{false};

uint32_t Update(uint32_t c, const uint8_t* p, int length)
{
    for (int i = 0; i < length; ++i) c = (c >> 8) ^ kTable[(c ^ p[i]) & 0xFF];
    return c;
}
} // namespace

void Crc32InitTable()
{
    s_tableBuilt.store(true, std::memory_order_release);
}

uint32_t Crc32BufferFrom(uint32_t start, const void* bytes, int length)
{
    if (!bytes || length < 1) return start;
    return Update(start, static_cast<const uint8_t*>(bytes), length);
}

uint32_t Crc32Buffer(const void* bytes, int length)
{
    return Crc32BufferFrom(0xFFFFFFFFu, bytes, length);
}

uint32_t Crc32StringFrom(uint32_t start, const char* text)
{
    if (!text) return start;
    uint32_t c = start;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) c = (c >> 8) ^ kTable[(c ^ *p) & 0xFF];
    return c;
}

uint32_t Crc32String(const char* text)
{
    return Crc32StringFrom(0xFFFFFFFFu, text);
}

uint32_t Crc32Uint32(uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return Update(0xFFFFFFFFu, bytes, 4);
}

uint32_t Crc32Uint64(uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    return Update(0xFFFFFFFFu, bytes, 8);
}

bool Crc32SelfTest()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = c & 1;
            c >>= 1;
            if (low) c ^= kPolynomial;
        }
        if (c != kTable[i]) return false;
    }
    return true;
}
