// Base64, integer text in radix 2 to 36, and trimmed text copies.
#include "Support/TextCodec.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {
// Converts bytes to and from Base64, writes integers in a chosen radix and makes trimmed copies of
// text. The Base64 and integer functions write into buffers the caller supplies, while the trimmed
// copy is allocated through the memory manager and replaces the caller's old string. Decoding
// looks up each character with the same function that the length estimate uses on the last group.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The digits are mirrored around '0' at index 35, so that a remainder from -35 to 35 can index
// them without taking its absolute value.
const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
} // namespace

void Base64Encode(const void* bytes, size_t n, char* out)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    const size_t rest = n - i;
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    if (rest) {
        uint32_t group = uint32_t(in[i]) << 16;
        if (rest == 2) group |= uint32_t(in[i + 1]) << 8;
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
}

int Base64CharValue(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void Base64Decode(const char* text, int size, void* out, bool addNul)
{
    if (!text || !out) return;
    uint8_t* dst = static_cast<uint8_t*>(out);
    // Positions are indices; end is the last byte of the buffer (-1 when empty).
    const int64_t end = static_cast<int64_t>(size) - 1;
    int64_t pos = 0;
    int values[4];
    int j = 0;
    for (; *text; ++text) {
        const int v = Base64CharValue(*text);
        if (v < 0) break;  // "=" and every other non-alphabet character end the data
        values[j++] = v;
        if (j == 4) {
            const uint32_t group = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                                   (uint32_t(values[2]) << 6) | uint32_t(values[3]);
            // pos advances even when a byte does not fit, so the excess is dropped and the total
            // still counts it.
            for (int k = 0; k < 3; ++k, ++pos)
                if (pos <= end) dst[pos] = uint8_t(group >> (16 - 8 * k));
            j = 0;
        }
    }
    if (j > 0) {
        for (int k = j; k < 4; ++k) values[k] = 0;
        const uint32_t group = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                               (uint32_t(values[2]) << 6) | uint32_t(values[3]);
        // A partial group of j characters holds j - 1 whole bytes, so a single leftover character
        // yields none.
        for (int k = 0; k < j - 1; ++k, ++pos)
            if (addNul ? pos < end : pos <= end) dst[pos] = uint8_t(group >> (16 - 8 * k));
    }
    if (addNul && pos <= end) dst[pos] = 0;
}

int Base64DecodedLength(const char* text)
{
    if (!text || !*text) return 0;
    const int length = static_cast<int>(strlen(text));
    const int lastGroup = (length - 1) / 4;
    int count = 3 * lastGroup;
    // The first character of the last group completes no byte, and each valid one after it adds
    // one: "TWFuTQ==" gives 3 + 1 = 4. Earlier groups are counted as full without being inspected.
    for (int i = lastGroup * 4 + 1; i < length && Base64CharValue(text[i]) >= 0; ++i) ++count;
    return count;
}

char* IntToString(int32_t value, char* buffer, int radix)
{
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    char* p = buffer;
    int32_t v = value;
    do {
        // Working with signed remainders avoids negating the lowest int32_t, which would overflow.
        // For -255 in radix 16 both remainders are -15, index 20, 'f'; the buffer holds "ff-" and
        // is reversed to "-ff".
        const int32_t digit = v % radix;  // carries the sign of v
        *p++ = kDigits[35 + digit];
        v /= radix;
    } while (v != 0);
    if (value < 0) *p++ = '-';
    *p = '\0';
    for (char *a = buffer, *b = p - 1; a < b; ++a, --b) {
        const char t = *a;
        *a = *b;
        *b = t;
    }
    return buffer;
}

void StringDupTrimmed(char** variable, const char* text)
{
    // The old string is freed before text is read, so text must not point into it.
    BR_FREE(*variable);
    *variable = nullptr;
    if (!text) return;
    const char* first = text;
    while (*first && static_cast<int8_t>(*first) < '!') ++first;
    const char* last = first + strlen(first);
    while (last > first && static_cast<int8_t>(last[-1]) < '!') --last;
    // Text with nothing left after trimming still yields an allocated empty string, not null.
    const size_t n = static_cast<size_t>(last - first);
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n + 1));
    if (!copy) return;
    if (n) memcpy(copy, first, n);
    copy[n] = '\0';
    *variable = copy;
}
