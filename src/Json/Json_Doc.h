// The reader's result: a read-only tree of one text, its nodes and decoded
// strings in an arena owned by the document. Strings without escapes point
// into the text read, which must outlive the document. The reference-counted
// values of Json.h and the script-value conversions are built from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Json/Json.h"

// The 8 or 4 bytes at p as one word.
inline uint64_t JsonWord8(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint32_t JsonWord4(const char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Whether the n bytes at a and at b are the same. Member names are short,
// and for them a library call costs more than the comparison: up to 16 bytes
// are compared as two overlapping words, never reading outside either text.
inline bool JsonSameBytes(const char* a, const char* b, uint32_t n)
{
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return JsonWord8(a) == JsonWord8(b) && JsonWord8(a + n - 8) == JsonWord8(b + n - 8);
    if (n >= 4) return JsonWord4(a) == JsonWord4(b) && JsonWord4(a + n - 4) == JsonWord4(b + n - 4);
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A value of the document. The null word reads as a null pointer (missing):
// the reader never makes the explicit null value.
struct JsonNode {
    JsonType type;
    uint32_t size;  // bytes of a string, elements of an array, members of an object
    union {
        int32_t boolean;
        int32_t integer;
        double real;
        const char* text;  // not zero-terminated; may hold zero bytes from escapes
        const JsonNode* items;  // array: the elements; object: name, value, name, value ...
    };
};
static_assert(sizeof(JsonNode) == 16, "a node is two words");

class JsonDoc {
public:
    JsonDoc();
    ~JsonDoc();
    JsonDoc(const JsonDoc&) = delete;
    JsonDoc& operator=(const JsonDoc&) = delete;

    // Reads the zero-terminated text (the reading of JsonParse). On success
    // Root() is the value; on failure the document is empty. A document read
    // again forgets its earlier value and reuses its memory.
    JsonError Read(const char* text);
    const JsonNode& Root() const { return root_; }
    // Whether a string of the document holds a zero byte (only an escape
    // makes one): until one does, every string's text ends at its size.
    bool ZeroInStrings() const { return zeroInStrings_; }

    // Arena storage for the reader: bytes aligned for nodes.
    void* Allocate(size_t bytes);
    void Reset();
    // Bytes the document holds for its next reading (arena and scratch).
    size_t HeldBytes() const;
    // Forgets the value and gives back every block the document holds.
    void Release();

private:
    // Memory-manager blocks, not cleared: every byte is written before it is read.
    struct Chunk {
        unsigned char* bytes;
        size_t size;
    };
    friend class JsonReader;

    std::vector<Chunk> chunks_;
    size_t current_ = 0;  // chunk being filled
    size_t used_ = 0;     // bytes used in it
    JsonNode root_{};
    bool zeroInStrings_ = false;
    // The reader's scratch, kept for the next reading.
    std::vector<JsonNode> values_;
    std::vector<char> text_;
    std::vector<uint32_t> seen_;  // a name's hash's high bits above its index
    std::vector<uint32_t> hashes_;
};
