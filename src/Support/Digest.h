// MD5 (RFC 1321) and SHA-1 (RFC 3174) digests, and a stream that picks
// libcrypto's for long input. The string-key hash (MurmurHash3) lives in
// Platform/MurmurHash3.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t count[2];  // bit count, low word first
    uint32_t state[4];
    uint8_t buffer[64];
    uint8_t digest[16];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* bytes, size_t length);
// Pads, then stores the 16-byte digest in context->digest.
void Md5Final(Md5Context* context);

struct Sha1Context {
    uint32_t intermediateHash[5];
    uint32_t lengthLow;  // message length in bits
    uint32_t lengthHigh;
    uint8_t messageBlock[64];
    int32_t messageBlockIndex;
    bool computed;
    bool corrupted;
};

void Sha1Reset(Sha1Context* context);
void Sha1Input(Sha1Context* context, const void* bytes, size_t length);
// False for a corrupted context. Otherwise finishes the digest (once) and,
// when digest is given, stores its 20 bytes there.
bool Sha1Result(Sha1Context* context, uint8_t* digest = nullptr);

// MD5 or SHA-1 of bytes fed in pieces. A stream expected to reach 16 KB goes
// through libcrypto, whose MD5 and SHA-1 (the latter on the processor's hash
// instructions) outrun ours on long input; shorter ones skip its context
// allocation and digest lookup, which cost more than hashing a few blocks.
class DigestStream {
public:
    enum Kind { kMd5, kSha1 };
    DigestStream(Kind kind, uint64_t expectedBytes);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void Update(const void* bytes, size_t length);
    // Writes the 16 (MD5) or 20 (SHA-1) digest bytes; returns their count.
    int Final(uint8_t* digest);

private:
    Kind m_Kind;
    void* m_Libcrypto = nullptr;  // EVP_MD_CTX, null when ours serves
    Md5Context m_Md5;
    Sha1Context m_Sha1;
};

// Lower-case hexadecimal text of size bytes and a NUL; out holds 2 * size + 1.
void DigestHex(const uint8_t* digest, int size, char* out);
