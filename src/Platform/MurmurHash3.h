// MurmurHash3, x86 32-bit form: the hash of string keys in the runtime's own
// open-addressing maps.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t MurmurHash3_x86_32(const void* key, size_t length, uint32_t seed);
// Seed 0 over the text's bytes without its terminator.
uint32_t StringHash(const char* text);
