// The process-wide WELL512a generator, seeded from a 32-bit seed through a
// linear congruential sequence. Seeded with 0 before the process entry;
// main thread only.
#pragma once
#include <cstdint>

uint32_t SeedRandom(uint32_t seed);
uint32_t RandomNext();
// RandomNext() * 2^-32 * max.
double RandomReal(double max);
// RandomNext() modulo |n|; 0 for n = 0.
uint32_t RandomInt(int32_t n);
// Seeds from a clock reading (microseconds since the clock origin plus the
// origin) and returns the seed used.
uint32_t SeedRandomFromClock(int64_t clockMicroseconds);

uint32_t RandomLastSeed();
// The 16 state words and the index, for tests and diagnostics.
const uint32_t* RandomStateWords();
uint32_t RandomStateIndex();
