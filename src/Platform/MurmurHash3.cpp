// MurmurHash3 (x86, 32-bit): the hash of text keys in the runtime's maps.
#include "Platform/MurmurHash3.h"

#include <cstring>

namespace {
// r must lie in 1..31, since 0 would shift right by 32, which is undefined.
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
// Multiplying carries bits only upwards; the xor-shifts bring high bits back down, so low result
// bits depend on the whole word.
inline uint32_t FinalMix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}
} // namespace

uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed)
{
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const size_t nblocks = length / 4;
    uint32_t h1 = seed;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1;
        memcpy(&k1, data + i * 4, 4);  // little-endian host
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }
    // Length 7 gives one block, then case 3 gathers bytes 4..6 into k1, lowest first.
    const uint8_t* tail = data + nblocks * 4;
    uint32_t k1 = 0;
    switch (length & 3) {
    case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }
    // Zero tail bytes leave h1 unchanged, so only the length separates "a" from "a\0".
    h1 ^= static_cast<uint32_t>(length);
    return FinalMix(h1);
}

uint32_t StringHash(const char* text)
{
    // Null hashes like empty text, to 0.
    return MurmurHash3_x86_32(text, text ? strlen(text) : 0, 0);
}
