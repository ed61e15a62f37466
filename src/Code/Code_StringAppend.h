// Growing a string record in place, for joins onto a text only its caller
// holds (s = s + t into a local).
#pragma once
#include <cstdint>

struct RefString;

// Appends n bytes to the inline text of s, which its caller holds alone (no
// other holder can see the change): in place while its block has room, else
// into a new record with room for as much again, freeing s. Null, with s
// untouched, when that room cannot be had.
RefString* AppendToOwnedString(RefString* s, const char* bytes, int32_t n);
