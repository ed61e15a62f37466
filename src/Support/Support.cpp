// Small support routines: the growable printf-style text, path parts, "#" line
// breaks, powers of two and the microsecond sleep.
#include "Support/Support.h"

#include <cstdio>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Support/Linux/Timing.h"
#include "Support/Utf8.h"

namespace {
bool s_hashIsPlain = false;

// Copies n bytes and adds a terminator, so bytes need not end at n. Returns null when the
// allocation fails.
char* CopyBytes(const char* bytes, size_t n)
{
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n + 1));
    if (!copy) return nullptr;
    if (n) memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}
} // namespace

TextBuilder::~TextBuilder()
{
    BR_FREE(data);
}

// On a failed allocation the old buffer and capacity stay as they were, which is how AppendFormatV
// notices the failure. The new capacity must exceed length, as the terminator moves too.
void TextBuilder::Grow(uint32_t newCapacity)
{
    char* grown = static_cast<char*>(BR_ALLOC_NOCLEAR(newCapacity));
    if (!grown) return;
    if (data) memcpy(grown, data, length + 1);
    else grown[0] = '\0';
    BR_FREE(data);
    data = grown;
    capacity = newCapacity;
}

uint32_t TextBuilder::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const uint32_t result = AppendFormatV(format, args);
    va_end(args);
    return result;
}

uint32_t TextBuilder::AppendFormatV(const char* format, va_list args)
{
    const uint32_t formatLength = static_cast<uint32_t>(strlen(format));
    const uint32_t first = formatLength < 16 ? 16 : formatLength;
    // Capacity is tested for 0 first because the unsigned subtraction would wrap. An empty builder
    // given "%d" takes first = 16 and grows to 24.
    if (capacity == 0 || capacity - length - 1 < first) {
        uint32_t grown = (capacity ? capacity : first) * 3 / 2;
        const uint32_t wanted = (first + length) * 3 / 2;
        Grow(grown < wanted ? wanted : grown);
        // Gives up only when there is no buffer at all; with an old one, the loop still tries the
        // room that is left.
        if (!data) return length;
    }
    for (;;) {
        const uint32_t space = capacity - length - 1;
        va_list copy;
        // vsnprintf uses up its argument list, and a retry after growing needs it from the start.
        va_copy(copy, args);
        const int written = vsnprintf(data + length, space, format, copy);
        va_end(copy);
        if (written < 0) {
            // Nothing sensible to append, and growing would never end.
            data[length] = '\0';
            return length;
        }
        // The count excludes the terminator, so a result equal to space was cut short and must be
        // rendered again.
        if (static_cast<uint32_t>(written) < space) {
            length += static_cast<uint32_t>(written);
            data[length] = '\0';
            return length;
        }
        const uint32_t step = (formatLength < 32 ? 32 : formatLength) * 3 / 2;
        const uint32_t plain = (capacity ? capacity : step) * 3 / 2;
        const uint32_t wide = (step + capacity + length) * 3 / 2;
        const uint32_t before = capacity;
        Grow(plain < wide ? wide : plain);
        // Growing failed, so the partly written text is cut off at the old length.
        if (capacity == before) {
            data[length] = '\0';
            return length;
        }
    }
}

char* GetDirectoryPart(const char* path, bool keepSeparator)
{
    if (!path) return CopyBytes("", 0);
    const char* separator = Utf8FindLastOf2(path, '\\', '/');
    if (!separator) return CopyBytes("", 0);
    // For "dir/a.txt" the separator is at 3, giving "dir", or "dir/" when it is kept.
    const size_t n = static_cast<size_t>(separator - path) + (keepSeparator ? 1 : 0);
    return CopyBytes(path, n);
}

void SetHashIsPlainCharacter(bool plain)
{
    s_hashIsPlain = plain;
}

// Works in place because the write position never passes the read position.
int ConvertHashToNewline(char* text)
{
    if (!text) return 0;
    if (s_hashIsPlain) return Utf8Length(text);
    char* write = text;
    const char* read = text;
    int count = 0;
    while (*read) {
        const char* start = read;
        const uint32_t c = Utf8DecodeNext(read);
        const int consumed = static_cast<int>(read - start);
        if (c == '#') {
            // The backslash has already been written and counted, so the "#" replaces it and adds
            // nothing to the count: "a\#b" becomes "a#b" and returns 3.
            if (write > text && write[-1] == '\\') {
                write[-1] = '#';
                continue;
            }
            *write++ = '\n';
        } else if (Utf8EncodedLength(c) <= consumed) {
            Utf8EncodeNext(write, c);
        } else {
            // A cut-short sequence would grow when re-encoded: keep its bytes.
            memmove(write, start, consumed);
            write += consumed;
        }
        ++count;
    }
    *write = '\0';
    return count;
}

uint32_t NextPowerOfTwo(uint32_t n)
{
    // Above 2^31 the doubling would overflow to 0 and the loop would never end.
    if (n == 0 || n > 0x80000000u) return 0;
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void Support_Sleep(int64_t microseconds, bool precise)
{
    Timing_Sleep(microseconds, precise);
}
