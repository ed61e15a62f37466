// Small support routines: the growable printf-style text, directory parts of
// paths, the legacy "#" line breaks, powers of two, the microsecond sleep and
// the platform's byte-order answer.
#pragma once
#include <cstdarg>
#include <cstdint>

struct TextBuilder {
    char* data = nullptr;  // memory manager block; data[length] is the terminator
    uint32_t capacity = 0;
    uint32_t length = 0;

    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder();

    // Appends formatted text and returns the new length. A format that the C
    // library cannot render leaves the text unchanged.
    uint32_t AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint32_t AppendFormatV(const char* format, va_list args);

private:
    void Grow(uint32_t newCapacity);
};

// New string (memory manager) with the part of the path before its last '/'
// or '\', the separator included when keepSeparator is set; empty when there
// is no separator or the part would be empty.
char* GetDirectoryPart(const char* path, bool keepSeparator);

// Rewrites "#" as a line feed ("\#" as a plain "#") in place unless the game
// uses the newer package format; returns the number of code points.
int ConvertHashToNewline(char* text);
// Set by the package header reader: true for the newer package format, where
// "#" is an ordinary character.
void SetHashIsPlainCharacter(bool plain);

// Smallest power of two not below n; 0 for 0 and for values above 2^31.
uint32_t NextPowerOfTwo(uint32_t n);

void Support_Sleep(int64_t microseconds, bool precise);

constexpr bool Platform_NeedsByteSwap() { return false; }
