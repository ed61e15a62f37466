#include "Support/Digest.h"

#include <cstring>

namespace {
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t LoadBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// ---- MD5 ----

constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

#define MD5_STEP(f, a, b, c, d, x, s, k) \
    a += f(b, c, d) + (x) + (k);         \
    a = Rotl(a, s) + b

#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    const uint32_t* k = kMd5Sine;

    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, x[i + 0], 7, k[i + 0]);
        MD5_STEP(MD5_F, d, a, b, c, x[i + 1], 12, k[i + 1]);
        MD5_STEP(MD5_F, c, d, a, b, x[i + 2], 17, k[i + 2]);
        MD5_STEP(MD5_F, b, c, d, a, x[i + 3], 22, k[i + 3]);
    }
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_G, a, b, c, d, x[(5 * (i + 16) + 1) & 15], 5, k[16 + i]);
        MD5_STEP(MD5_G, d, a, b, c, x[(5 * (i + 17) + 1) & 15], 9, k[17 + i]);
        MD5_STEP(MD5_G, c, d, a, b, x[(5 * (i + 18) + 1) & 15], 14, k[18 + i]);
        MD5_STEP(MD5_G, b, c, d, a, x[(5 * (i + 19) + 1) & 15], 20, k[19 + i]);
    }
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_H, a, b, c, d, x[(3 * (i + 32) + 5) & 15], 4, k[32 + i]);
        MD5_STEP(MD5_H, d, a, b, c, x[(3 * (i + 33) + 5) & 15], 11, k[33 + i]);
        MD5_STEP(MD5_H, c, d, a, b, x[(3 * (i + 34) + 5) & 15], 16, k[34 + i]);
        MD5_STEP(MD5_H, b, c, d, a, x[(3 * (i + 35) + 5) & 15], 23, k[35 + i]);
    }
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_I, a, b, c, d, x[(7 * (i + 48)) & 15], 6, k[48 + i]);
        MD5_STEP(MD5_I, d, a, b, c, x[(7 * (i + 49)) & 15], 10, k[49 + i]);
        MD5_STEP(MD5_I, c, d, a, b, x[(7 * (i + 50)) & 15], 15, k[50 + i]);
        MD5_STEP(MD5_I, b, c, d, a, x[(7 * (i + 51)) & 15], 21, k[51 + i]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 ----

void Sha1ProcessBlock(Sha1Context* ctx)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(ctx->messageBlock + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = ctx->intermediateHash[0], b = ctx->intermediateHash[1], c = ctx->intermediateHash[2],
             d = ctx->intermediateHash[3], e = ctx->intermediateHash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->intermediateHash[0] += a;
    ctx->intermediateHash[1] += b;
    ctx->intermediateHash[2] += c;
    ctx->intermediateHash[3] += d;
    ctx->intermediateHash[4] += e;
    ctx->messageBlockIndex = 0;
}

void Sha1PadMessage(Sha1Context* ctx)
{
    // An extra block is needed when the length no longer fits after the 0x80.
    ctx->messageBlock[ctx->messageBlockIndex++] = 0x80;
    if (ctx->messageBlockIndex > 56) {
        while (ctx->messageBlockIndex < 64) ctx->messageBlock[ctx->messageBlockIndex++] = 0;
        Sha1ProcessBlock(ctx);
    }
    while (ctx->messageBlockIndex < 56) ctx->messageBlock[ctx->messageBlockIndex++] = 0;
    for (int i = 0; i < 4; ++i) {
        ctx->messageBlock[56 + i] = uint8_t(ctx->lengthHigh >> (24 - 8 * i));
        ctx->messageBlock[60 + i] = uint8_t(ctx->lengthLow >> (24 - 8 * i));
    }
    Sha1ProcessBlock(ctx);
}
} // namespace

void Md5Init(Md5Context* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    memset(context->buffer, 0, sizeof context->buffer);
    memset(context->digest, 0, sizeof context->digest);
}

void Md5Update(Md5Context* context, const void* bytes, size_t length)
{
    if (!bytes || length == 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t index = (context->count[0] >> 3) & 0x3F;
    const uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(length) * 8;
    context->count[0] = uint32_t(bits);
    context->count[1] = uint32_t(bits >> 32);

    if (index) {
        const size_t fill = 64 - index;
        if (length < fill) {
            memcpy(context->buffer + index, in, length);
            return;
        }
        memcpy(context->buffer + index, in, fill);
        Md5Transform(context->state, context->buffer);
        in += fill;
        length -= fill;
    }
    for (; length >= 64; in += 64, length -= 64) Md5Transform(context->state, in);
    if (length) memcpy(context->buffer, in, length);
}

void Md5Final(Md5Context* context)
{
    uint8_t lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = uint8_t(context->count[0] >> (8 * i));
        lengthBytes[4 + i] = uint8_t(context->count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    const size_t index = (context->count[0] >> 3) & 0x3F;
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    Md5Update(context, kPadding, padLength);
    Md5Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) context->digest[4 * i + j] = uint8_t(context->state[i] >> (8 * j));
}

void Sha1Reset(Sha1Context* context)
{
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->messageBlockIndex = 0;
    context->intermediateHash[0] = 0x67452301;
    context->intermediateHash[1] = 0xEFCDAB89;
    context->intermediateHash[2] = 0x98BADCFE;
    context->intermediateHash[3] = 0x10325476;
    context->intermediateHash[4] = 0xC3D2E1F0;
    memset(context->messageBlock, 0, sizeof context->messageBlock);
    context->computed = false;
    context->corrupted = false;
}

void Sha1Input(Sha1Context* context, const void* bytes, size_t length)
{
    if (length == 0 || !bytes) return;
    if (context->computed || context->corrupted) {
        context->corrupted = true;
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const size_t room = size_t(64 - context->messageBlockIndex);
        const size_t take = length < room ? length : room;
        memcpy(context->messageBlock + context->messageBlockIndex, in, take);
        context->messageBlockIndex += int32_t(take);
        const uint64_t before = uint64_t(context->lengthHigh) << 32 | context->lengthLow;
        const uint64_t after = before + uint64_t(take) * 8;
        if (after < before || take > (uint64_t(1) << 60)) {
            context->corrupted = true;
            return;
        }
        context->lengthLow = uint32_t(after);
        context->lengthHigh = uint32_t(after >> 32);
        if (context->messageBlockIndex == 64) Sha1ProcessBlock(context);
        in += take;
        length -= take;
    }
}

bool Sha1Result(Sha1Context* context, uint8_t* digest)
{
    if (context->corrupted) return false;
    if (!context->computed) {
        Sha1PadMessage(context);
        memset(context->messageBlock, 0, sizeof context->messageBlock);
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = true;
    }
    if (digest)
        for (int i = 0; i < 20; ++i) digest[i] = uint8_t(context->intermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
    return true;
}
