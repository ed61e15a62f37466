// UTF-8 routines over NUL-terminated text: decoding, encoding, counting,
// comparing and searching by code point. Lead bytes decide sequence lengths;
// a sequence cut short by the terminator never makes a routine read past it.
#pragma once
#include <cstdint>

// Code point returned for a sequence that the terminator cuts short.
constexpr uint32_t kUtf8Truncated = 0xFFFD;

// Decodes the code point at the cursor and moves the cursor past it. When a
// NUL stands where a continuation byte should be, the cursor stops at that
// NUL and the result is kUtf8Truncated.
uint32_t Utf8DecodeNext(const char*& cursor);
uint32_t Utf8DecodeNext(char*& cursor);
// Writes 1 to 4 bytes; no check for surrogates or values above 0x10FFFF.
void Utf8EncodeNext(char*& cursor, uint32_t codePoint);
// Number of bytes Utf8EncodeNext writes for the code point.
int Utf8EncodedLength(uint32_t codePoint);

int Utf8Length(const char* text);
int Utf8CompareNoCase(const char* a, const char* b);
int Utf8CompareN(const char* a, const char* b, int n);
const char* Utf8FindSubstring(const char* text, const char* pattern);
// Last position holding c1 or c2 (single-byte characters only), or null.
const char* Utf8FindLastOf2(const char* text, char c1, char c2);
