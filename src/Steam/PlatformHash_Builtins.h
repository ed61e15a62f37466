// Bodies of the hash and base64 built-ins of the platform family: MD5 and
// SHA-1 of text (as UTF-8 or as the 16-bit form) and of files, answered as
// lower-case hexadecimal text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class BRObjectBase;
struct RValue;

// The 16-bit form the "unicode" hashes read: one unit per code point below
// 0x10000, else its low then its high 16 bits (not a surrogate pair).
std::vector<uint16_t> Utf8ToUtf16(const char* text);

void F_Base64Encode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Base64Decode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Md5StringUnicode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Md5StringUtf8(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Md5File(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Sha1StringUnicode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Sha1StringUtf8(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Sha1File(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
