// Base64 (RFC 4648 alphabet), integer-to-text in radix 2..36 and trimmed
// text copies.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes ceil(n / 3) * 4 characters and a NUL to out.
void Base64Encode(const void* bytes, size_t n, char* out);
// Decodes until "=", a non-alphabet character or the end of the text; never
// writes outside out[0 .. size - 1]. With addNul a NUL follows when it fits.
void Base64Decode(const char* text, int size, void* out, bool addNul);
int Base64DecodedLength(const char* text);
// 0..63 for an alphabet character, -1 for any other.
int Base64CharValue(char c);

// Largest text IntToString writes: 32 binary digits, a sign and the NUL.
constexpr int kIntToStringBufferSize = 34;
// Writes value in the radix (digits above 9 lower-case); a radix outside
// 2..36 gives an empty text. Returns buffer.
char* IntToString(int32_t value, char* buffer, int radix);

// Replaces *variable (freed through the memory manager) with a copy of text
// trimmed of leading and trailing bytes below '!' as signed 8-bit values;
// a null text leaves the variable null.
void StringDupTrimmed(char** variable, const char* text);
