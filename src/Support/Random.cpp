// The process-wide random generator (WELL512a) and its seeding.
#include "Support/Random.h"

namespace {
struct Well512 {
    uint32_t state[16];
    uint32_t index;
    uint32_t seed;
};

// Being constexpr, it serves both the constant initialiser below and SeedRandom at run time.
constexpr Well512 Seeded(uint32_t seed)
{
    Well512 g{};
    g.seed = seed;
    uint32_t x = seed;
    for (int i = 0; i < 16; ++i) {
        x = x * 214013u + 2531011u;
        // The shortened value is also what the next step multiplies, so each state word fits in 16
        // bits. Seed 0 gives 38, then 162.
        x >>= 16;
        g.state[i] = x;
    }
    g.index = 0;
    return g;
}

// Constant-initialised: an unseeded game starts from seed 0 whatever the
// order in which the units' globals are built.
constinit Well512 s_random = Seeded(0);
} // namespace

uint32_t SeedRandom(uint32_t seed)
{
    s_random = Seeded(seed);
    return seed;
}

// Each call rewrites the word at the index and the one before it, then leaves the index on the
// latter. The masks wrap positions within 0 to 15.
uint32_t RandomNext()
{
    uint32_t* s = s_random.state;
    uint32_t i = s_random.index;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    s[i] = a;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    // Adding 15 modulo 16 steps back by one, so 0 goes to 15.
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    s_random.index = i;
    return s[i];
}

double RandomReal(double max)
{
    return static_cast<double>(RandomNext()) * (1.0 / 4294967296.0) * max;
}

uint32_t RandomInt(int32_t n)
{
    // Returns before drawing, so a zero range does not advance the sequence.
    if (n == 0) return 0;
    // Negating as unsigned lets the lowest int32 give 2147483648 without overflow.
    const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return RandomNext() % range;
}

uint32_t SeedRandomFromClock(int64_t clockMicroseconds)
{
    const uint64_t t = static_cast<uint64_t>(clockMicroseconds);
    const uint32_t low = static_cast<uint32_t>(t);
    const uint32_t high = static_cast<uint32_t>(t >> 32);
    const uint32_t rotated = (low << 16) | (low >> 16);
    // A reading of 1 gives 1 ^ 65536 = 65537.
    return SeedRandom((high + low) ^ rotated);
}

uint32_t RandomLastSeed()
{
    return s_random.seed;
}

const uint32_t* RandomStateWords()
{
    return s_random.state;
}

uint32_t RandomStateIndex()
{
    return s_random.index;
}
