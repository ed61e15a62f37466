// UTF-8 over NUL-terminated text: decoding, encoding, counting, comparing and
// searching by code point, never reading past the terminator.
#include "Support/Utf8.h"

#include <cctype>

namespace {
// Reads and writes UTF-8 one code point at a time, and builds counting, comparison and substring
// search on that single decoding step. The lead byte alone decides how many bytes a sequence
// takes; continuation bytes are not validated, only checked for the terminator. Decoding moves the
// caller's cursor forward, so loops test for the end of the text before each call.
int SequenceLength(uint8_t lead)
{
    if (lead < 0x80) return 1;
    // Tested before the next line because four-byte leads also have bit 0x20 set.
    if ((lead & 0xF8) == 0xF0) return 4;
    if (lead & 0x20) return 3;
    return 2;
}

// Lower-cases through the C library only where it is defined for the value;
// the process stays in the C locale, so only ASCII letters change.
int LowerForCompare(uint32_t c)
{
    return c < 0x80 ? tolower(static_cast<int>(c)) : static_cast<int>(c);
}
} // namespace

uint32_t Utf8DecodeNext(const char*& cursor)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(cursor);
    // The cursor must not stand on the terminator: a NUL counts as a one-byte character and the
    // cursor would step past it.
    const uint8_t lead = p[0];
    const int length = SequenceLength(lead);
    if (length == 1) {
        cursor += 1;
        return lead;
    }
    for (int i = 1; i < length; ++i) {
        if (p[i] == 0) {
            // Leaves the cursor on the terminator rather than beyond it, so a loop that tests
            // *cursor ends there. The bytes E2 82 followed by NUL advance it by 2.
            cursor += i;
            return kUtf8Truncated;
        }
    }
    uint32_t c;
    switch (length) {
    case 4:
        c = (uint32_t(lead & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
            uint32_t(p[3] & 0x3F);
        break;
    case 3:
        // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which combine to 0x20AC.
        c = (uint32_t(lead & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | uint32_t(p[2] & 0x3F);
        break;
    default:
        c = (uint32_t(lead & 0x1F) << 6) | uint32_t(p[1] & 0x3F);
        break;
    }
    cursor += length;
    return c;
}

uint32_t Utf8DecodeNext(char*& cursor)
{
    const char* p = cursor;
    const uint32_t c = Utf8DecodeNext(p);
    // Adds the distance moved, so the writable pointer advances without casting away const.
    cursor += p - cursor;
    return c;
}

int Utf8EncodedLength(uint32_t c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// Needs room for up to four bytes and writes no terminator; the caller adds one if the text ends
// here.
void Utf8EncodeNext(char*& cursor, uint32_t c)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(cursor);
    switch (Utf8EncodedLength(c)) {
    case 1:
        p[0] = uint8_t(c);
        break;
    case 2:
        p[0] = uint8_t(0xC0 | (c >> 6));
        p[1] = uint8_t(0x80 | (c & 0x3F));
        break;
    case 3:
        p[0] = uint8_t(0xE0 | (c >> 12));
        p[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        p[2] = uint8_t(0x80 | (c & 0x3F));
        break;
    default:
        p[0] = uint8_t(0xF0 | ((c >> 18) & 0x07));
        p[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
        p[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        p[3] = uint8_t(0x80 | (c & 0x3F));
        break;
    }
    cursor = reinterpret_cast<char*>(p) + Utf8EncodedLength(c);
}

int Utf8Length(const char* text)
{
    if (!text) return 0;
    int count = 0;
    while (*text) {
        Utf8DecodeNext(text);
        ++count;
    }
    return count;
}

int Utf8CompareNoCase(const char* a, const char* b)
{
    if (!a) a = "";
    if (!b) b = "";
    for (;;) {
        const uint32_t ca = *a ? Utf8DecodeNext(a) : 0;
        const uint32_t cb = *b ? Utf8DecodeNext(b) : 0;
        // Case is ignored only when testing for equality. The result is the difference of the code
        // points as decoded, so "a" against "B" gives 97 - 66 = 31.
        if (ca == 0 || cb == 0 || LowerForCompare(ca) != LowerForCompare(cb))
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

int Utf8CompareN(const char* a, const char* b, int n)
{
    if (!a) a = "";
    if (!b) b = "";
    for (int i = 0; i < n; ++i) {
        const uint32_t ca = *a ? Utf8DecodeNext(a) : 0;
        const uint32_t cb = *b ? Utf8DecodeNext(b) : 0;
        // Stopping at a shared end returns 0 even if n is larger, and keeps the cursors from
        // passing the terminators.
        if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
    }
    return 0;
}

const char* Utf8FindSubstring(const char* text, const char* pattern)
{
    if (!text || !pattern) return nullptr;
    // Counted in code points, the unit Utf8CompareN expects. An empty pattern matches at the start
    // of any non-empty text, but empty text gives null for every pattern.
    const int patternLength = Utf8Length(pattern);
    while (*text) {
        if (Utf8CompareN(text, pattern, patternLength) == 0) return text;
        Utf8DecodeNext(text);
    }
    return nullptr;
}

const char* Utf8FindLastOf2(const char* text, char c1, char c2)
{
    if (!text) return nullptr;
    const char* p = text;
    while (*p) ++p;
    while (p > text) {
        --p;
        // Step back over continuation bytes to the lead byte.
        while (p > text && (static_cast<uint8_t>(*p) & 0xC0) == 0x80) --p;
        // Only the byte where a character starts is compared, so c1 and c2 should be ASCII. In
        // "a/b/c" with '/' this returns the second slash.
        if (*p == c1 || *p == c2) return p;
    }
    return nullptr;
}
