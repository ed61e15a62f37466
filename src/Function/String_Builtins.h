// The value-conversion built-ins (real, bool, string, int64, ptr,
// string_format) and the UTF-8 text built-ins of the math group. Positions
// seen by scripts count characters from 1; texts are walked by lead byte and
// never past their terminator.
#pragma once
#include <cstdint>

// These functions share one signature: arguments are read from `args` up to `argc`, and the answer
// goes into `result`, which text built-ins fill with a new string value. The conversions look at
// the whole first value, while the text functions first read it as a string and then walk its
// characters. F_StringCopy, F_StringCharAt and F_StringOrdAt share one remembered seek position
// for long texts, so they belong on the main thread. The two object pointers matter to none of
// them; F_StringHashToNewline merely hands them to F_String.
struct RValue;
class BRObjectBase;

void F_Real(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Bool(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// A value that is already a string with text is shared, not copied; other values are written into
// a growing buffer that becomes the new string's text.
void F_String(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Int64(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Ptr(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The total counts the places before the point, so 3.14159 with total 5 and 2 decimals is printed
// in a field of 5 + 2 + 1 = 8. A string as first argument comes back unchanged.
void F_StringFormat(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Chr(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnsiChar(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Ord(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringLength(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringPos(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The start is the number of characters skipped: "a" in "abcabc" from 1 gives 4, and a negative
// start gives 0.
void F_StringPosExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringLastPos(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Here the start is itself tested: "abc" in "abcabc" from 6 is lowered to 6 - 3 + 1 = 4 and found
// there.
void F_StringLastPosExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringCopy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringCharAt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Gives -1 past the end, where F_StringCharAt gives an empty text.
void F_StringOrdAt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringByteLength(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringByteAt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringSetByteAt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringInsert(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringLower(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringUpper(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringRepeat(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringLetters(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringDigits(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringLettersDigits(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringReplace(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_StringReplaceAll(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Matches may overlap: "aa" occurs twice in "aaa".
void F_StringCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// A backslash stays in the output and protects only a hash right after it.
void F_StringHashToNewline(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Longest text a built-in here returns, in bytes; a longer result is a
// run-time error instead of an allocation that could end the process.
constexpr int64_t kMaxBuiltinText = 0x7FFFFFFE;
