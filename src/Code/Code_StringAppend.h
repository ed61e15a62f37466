// Growing string records: joins of two texts, growth in place for joins onto
// a text only its caller holds (s = s + t into a local), and the error every
// growth past kMaxStringBytes raises.
#pragma once
#include <cstdint>

struct RefString;

// A new record holding a's text then b's (null or textless: empty). A sum
// past kMaxStringBytes raises "DoAdd :: string concatenation too long (N
// bytes)" and, when errors are suppressed, gives an empty record.
RefString* ConcatStrings(const RefString* a, const RefString* b);
// Raises "string too long (N bytes)": a text of that length was asked for.
// Returns when errors are suppressed.
void RaiseStringTooLong(int64_t bytes);

// Appends n bytes to the inline text of s, which its caller holds alone (no
// other holder can see the change): in place while its block has room, else
// into a new record with room for as much again, freeing s. Null, with s
// untouched, when that room cannot be had.
RefString* AppendToOwnedString(RefString* s, const char* bytes, int32_t n);
