// The scrambling of the texts in a skeletal sprite's payload, shared by the
// runner, which unscrambles at load, and the toolkit, which writes packages.
// It only keeps the texts from reading as plain text in the package: each
// byte is XORed with a position-keyed byte, so the same call undoes it.
#pragma once
#include <cstddef>
#include <cstdint>

inline void SkeletonScramble(uint8_t* text, size_t length)
{
    uint32_t key = 0x2F6B39A1u;
    for (size_t i = 0; i < length; ++i) {
        key = key * 1103515245u + 12345u;
        text[i] ^= static_cast<uint8_t>(key >> 16);
    }
}
