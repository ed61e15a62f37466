// MD5 (RFC 1321) and SHA-1 (RFC 3174) digests. The string-key hash
// (MurmurHash3) lives in Platform/MurmurHash3.h.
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
