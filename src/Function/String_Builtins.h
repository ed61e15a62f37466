// The value-conversion built-ins (real, bool, string, int64, ptr,
// string_format) and the UTF-8 text built-ins of the math group. Positions
// seen by scripts count characters from 1; texts are walked by lead byte and
// never past their terminator.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define STRING_BUILTIN(fn) void fn(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
STRING_BUILTIN(F_Real);
STRING_BUILTIN(F_Bool);
STRING_BUILTIN(F_String);
STRING_BUILTIN(F_Int64);
STRING_BUILTIN(F_Ptr);
STRING_BUILTIN(F_StringFormat);
STRING_BUILTIN(F_Chr);
STRING_BUILTIN(F_AnsiChar);
STRING_BUILTIN(F_Ord);
STRING_BUILTIN(F_StringLength);
STRING_BUILTIN(F_StringPos);
STRING_BUILTIN(F_StringPosExt);
STRING_BUILTIN(F_StringLastPos);
STRING_BUILTIN(F_StringLastPosExt);
STRING_BUILTIN(F_StringCopy);
STRING_BUILTIN(F_StringCharAt);
STRING_BUILTIN(F_StringOrdAt);
STRING_BUILTIN(F_StringByteLength);
STRING_BUILTIN(F_StringByteAt);
STRING_BUILTIN(F_StringSetByteAt);
STRING_BUILTIN(F_StringDelete);
STRING_BUILTIN(F_StringInsert);
STRING_BUILTIN(F_StringLower);
STRING_BUILTIN(F_StringUpper);
STRING_BUILTIN(F_StringRepeat);
STRING_BUILTIN(F_StringLetters);
STRING_BUILTIN(F_StringDigits);
STRING_BUILTIN(F_StringLettersDigits);
STRING_BUILTIN(F_StringReplace);
STRING_BUILTIN(F_StringReplaceAll);
STRING_BUILTIN(F_StringCount);
STRING_BUILTIN(F_StringHashToNewline);
#undef STRING_BUILTIN

// Longest text a built-in here returns, in bytes; a longer result is a
// run-time error instead of an allocation that could end the process.
constexpr int64_t kMaxBuiltinText = 0x7FFFFFFE;
