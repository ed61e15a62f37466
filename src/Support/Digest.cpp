// MD5 and SHA-1 digests.
#include "Support/Digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace {
// Valid for n from 1 to 31 only, as a shift by 32 is undefined. The rounds below use 1 to 30.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so it works at any alignment and on any byte order: 01 02 03 04 gives
// 0x04030201.
inline uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// SHA-1 reads its words highest byte first, the opposite of MD5: 01 02 03 04 gives 0x01020304.
inline uint32_t LoadBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// ---- MD5 ----


#define MD5_STEP(f, a, b, c, d, x, s, k) \
    a += f(b, c, d) + (x) + (k);         \
    a = Rotl(a, s) + b

// Equivalent forms of the round functions with fewer operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A bitwise choice: where z has a 1 the bit comes from x, elsewhere from y. MD5_F does the same
// with x choosing between y and z.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Mixes one 64-byte block into the state in 64 steps. The caller keeps the buffering and the
// length count.
void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The variables change roles from step to step, which saves moving their values. MD5_STEP
    // expands to two statements, so it cannot be the body of an unbraced if or loop. The first 16
    // steps take the words in order.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);
    // Second round: the word index starts at 1 and goes up by 5 modulo 16, as in 1, 6, 11, 0.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);
    // Third round: the index starts at 5 and goes up by 3 modulo 16, as in 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);
    // Fourth round: the index starts at 0 and goes up by 7 modulo 16, as in 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the state it started from, which chains each block to those
    // before it. Sums wrap at 32 bits by design.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 ----

// Fully unrolled with a 16-word rolling message schedule; the variables are
// renamed from round to round instead of shifted.
#define SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))
// For rounds 0 to 15, which use the message words as loaded. The function takes bits from c where
// b is 1 and from d where it is 0.
#define SHA1_R0(a, b, c, d, e, t) e += Rotl(a, 5) + ((b & (c ^ d)) ^ d) + 0x5A827999u + w[t], b = Rotl(b, 30)
// The same function once the schedule is needed. SHA1_W overwrites the word from 16 rounds back,
// so it must run exactly once per round and in order: round 16 combines w[13], w[8], w[2] and w[0]
// and stores into w[0].
#define SHA1_R1(a, b, c, d, e, t) e += Rotl(a, 5) + ((b & (c ^ d)) ^ d) + 0x5A827999u + SHA1_W(t), b = Rotl(b, 30)
#define SHA1_R2(a, b, c, d, e, t) e += Rotl(a, 5) + (b ^ c ^ d) + 0x6ED9EBA1u + SHA1_W(t), b = Rotl(b, 30)
// The function is a majority: each bit takes the value that at least two of b, c and d have.
#define SHA1_R3(a, b, c, d, e, t) e += Rotl(a, 5) + (((b | c) & d) | (b & c)) + 0x8F1BBCDCu + SHA1_W(t), b = Rotl(b, 30)
#define SHA1_R4(a, b, c, d, e, t) e += Rotl(a, 5) + (b ^ c ^ d) + 0xCA62C1D6u + SHA1_W(t), b = Rotl(b, 30)
// After five rounds the variables are back in their first roles, so these groups can follow one
// another directly.
#define SHA1_FIVE(R, t)          \
    R(a, b, c, d, e, t);         \
    R(e, a, b, c, d, t + 1);     \
    R(d, e, a, b, c, t + 2);     \
    R(c, d, e, a, b, t + 3);     \
    R(b, c, d, e, a, t + 4)

// Folds the full messageBlock into the hash and sets the index back to 0, so the caller can start
// filling the next block.
void Sha1ProcessBlock(Sha1Context* ctx)
{
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(ctx->messageBlock + 4 * t);
    uint32_t a = ctx->intermediateHash[0], b = ctx->intermediateHash[1], c = ctx->intermediateHash[2],
             d = ctx->intermediateHash[3], e = ctx->intermediateHash[4];
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    // Written out singly because the schedule starts at round 16, in the middle of a group of
    // five.
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R2, 20);
    SHA1_FIVE(SHA1_R2, 25);
    SHA1_FIVE(SHA1_R2, 30);
    SHA1_FIVE(SHA1_R2, 35);
    SHA1_FIVE(SHA1_R3, 40);
    SHA1_FIVE(SHA1_R3, 45);
    SHA1_FIVE(SHA1_R3, 50);
    SHA1_FIVE(SHA1_R3, 55);
    SHA1_FIVE(SHA1_R4, 60);
    SHA1_FIVE(SHA1_R4, 65);
    SHA1_FIVE(SHA1_R4, 70);
    SHA1_FIVE(SHA1_R4, 75);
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
    // With 55 message bytes the index is now 56 and the length still fits; with 56 it is 57, so
    // this block is filled up and the length goes into another.
    if (ctx->messageBlockIndex > 56) {
        while (ctx->messageBlockIndex < 64) ctx->messageBlock[ctx->messageBlockIndex++] = 0;
        Sha1ProcessBlock(ctx);
    }
    while (ctx->messageBlockIndex < 56) ctx->messageBlock[ctx->messageBlockIndex++] = 0;
    // The length in bits takes the last eight bytes, high word first and each word highest byte
    // first.
    for (int i = 0; i < 4; ++i) {
        ctx->messageBlock[56 + i] = uint8_t(ctx->lengthHigh >> (24 - 8 * i));
        ctx->messageBlock[60 + i] = uint8_t(ctx->lengthLow >> (24 - 8 * i));
    }
    Sha1ProcessBlock(ctx);
}
} // namespace

void Md5Init(Md5Context* context)
{
    // The count is the message length in bits, low word first.
    context->count[0] = context->count[1] = 0;
    // These starting values are fixed by MD5; any other value would give different digests.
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
    // Bits to bytes, then the position within a block: after 3 bytes the count is 24 and the index
    // 3. It has to be read before the count is raised.
    size_t index = (context->count[0] >> 3) & 0x3F;
    // Joined into 64 bits so that the carry reaches the high word.
    const uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(length) * 8;
    context->count[0] = uint32_t(bits);
    context->count[1] = uint32_t(bits >> 32);

    if (index) {
        const size_t fill = 64 - index;
        if (length < fill) {
            memcpy(context->buffer + index, in, length);
            return;
        }
        // Completes the waiting block first. With 60 bytes waiting and 10 new ones, 4 complete the
        // block and 6 are left for the next.
        memcpy(context->buffer + index, in, fill);
        Md5Transform(context->state, context->buffer);
        in += fill;
        length -= fill;
    }
    // Whole blocks are taken straight from the input without a copy. The buffer is empty at this
    // point, so the rest goes to its start.
    for (; length >= 64; in += 64, length -= 64) Md5Transform(context->state, in);
    if (length) memcpy(context->buffer, in, length);
}

// Pads through Md5Update, which changes the count and the state, so call it once and run Md5Init
// before reusing the context.
void Md5Final(Md5Context* context)
{
    uint8_t lengthBytes[8];
    // The length is saved before padding, because the padding itself raises the count. MD5 stores
    // it lowest byte first.
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = uint8_t(context->count[0] >> (8 * i));
        lengthBytes[4 + i] = uint8_t(context->count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    const size_t index = (context->count[0] >> 3) & 0x3F;
    // Brings the length to 56 modulo 64 and always adds at least one byte: index 3 pads 53, index
    // 55 pads 1, and index 56 pads 64.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    Md5Update(context, kPadding, padLength);
    // These eight bytes complete the block exactly, so the last transform runs inside this call.
    Md5Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) context->digest[4 * i + j] = uint8_t(context->state[i] >> (8 * j));
}

// Must run before the first Sha1Input, and again to reuse a context that has given its result or
// was marked corrupted.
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
    // Input after the result was taken cannot be added to a padded hash. The context is marked
    // corrupted, and Sha1Result then fails until a reset.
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
        // A sum smaller than before means the 64-bit count of bits has wrapped, and the length
        // could no longer be written correctly.
        if (after < before || take > (uint64_t(1) << 60)) {
            context->corrupted = true;
            return;
        }
        context->lengthLow = uint32_t(after);
        context->lengthHigh = uint32_t(after >> 32);
        // A block is processed as soon as it is full, so the index is below 64 between calls.
        // Padding relies on this when it writes its first byte.
        if (context->messageBlockIndex == 64) Sha1ProcessBlock(context);
        in += take;
        length -= take;
    }
}

// Padding happens on the first call only; later calls return the same digest. Returns false,
// leaving digest untouched, for a corrupted context.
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
    // Digest may be null when only the computation is wanted. Bytes come out highest first: byte 0
    // is the top byte of word 0, byte 4 that of word 1.
    if (digest)
        for (int i = 0; i < 20; ++i) digest[i] = uint8_t(context->intermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
    return true;
}

namespace {
// From this expected size on, libcrypto does the hashing; smaller inputs use the code above.
constexpr uint64_t kLibcryptoDigestBytes = 16 * 1024;
}

// The expected size only chooses the implementation. A wrong estimate does not change the digest,
// since any amount may be passed to Update.
DigestStream::DigestStream(Kind kind, uint64_t expectedBytes) : m_Kind(kind)
{
    if (expectedBytes >= kLibcryptoDigestBytes) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const EVP_MD* md = kind == kMd5 ? EVP_md5() : EVP_sha1();
        // Without a context or the digest, ours serves instead.
        if (context && md && EVP_DigestInit_ex(context, md, nullptr) == 1) m_Libcrypto = context;
        else EVP_MD_CTX_free(context);
    }
    // A non-null m_Libcrypto marks the choice for the stream's whole life; Update and Final test
    // it too.
    if (m_Libcrypto) return;
    if (kind == kMd5) Md5Init(&m_Md5);
    else Sha1Reset(&m_Sha1);
}

// EVP_MD_CTX_free accepts null, so streams using the built-in code need no test.
DigestStream::~DigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_Libcrypto)); }

void DigestStream::Update(const void* bytes, size_t length)
{
    if (length == 0) return;
    if (m_Libcrypto) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_Libcrypto), bytes, length);
    else if (m_Kind == kMd5) Md5Update(&m_Md5, bytes, length);
    else Sha1Input(&m_Sha1, bytes, length);
}

// Digest needs room for 16 bytes with MD5 or 20 with SHA-1, and that size is returned. Call it
// once, after the last Update.
int DigestStream::Final(uint8_t* digest)
{
    const int size = m_Kind == kMd5 ? 16 : 20;
    if (m_Libcrypto) {
        unsigned int length = 0;
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_Libcrypto), digest, &length);
    } else if (m_Kind == kMd5) {
        Md5Final(&m_Md5);
        memcpy(digest, m_Md5.digest, 16);
    } else {
        Sha1Result(&m_Sha1, digest);
    }
    return size;
}

// Out must hold two characters per byte and a terminator: 33 for MD5, 41 for SHA-1.
void DigestHex(const uint8_t* digest, int size, char* out)
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < size; ++i) {
        // High half first, so the text reads in byte order: 0xA3 becomes "a3".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[2 * size] = '\0';
}
