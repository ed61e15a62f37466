// Bodies of the hash and base64 built-ins of the platform family: MD5 and
// SHA-1 of text (as UTF-8 or as the 16-bit form) and of files, answered as
// lower-case hexadecimal text. The 16-bit form the "unicode" hashes read is
// one unit per code point below 0x10000, else its low then its high 16 bits
// (not a surrogate pair), little-endian; it is made a block at a time.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

void F_Base64Encode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Base64Decode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Md5StringUnicode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Md5StringUtf8(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Md5File(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Sha1StringUnicode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Sha1StringUtf8(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_Sha1File(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
