// The kind predicates of the math group (is_bool ... is_infinity): true or
// false from what kind of value the argument is.
#pragma once
#include <cstdint>

// Declares predicates that share one built-in signature: the answer, 1.0 or 0.0, goes into result,
// and args holds argc values, of which only the first is looked at.
struct RValue;
class BRObjectBase;

void F_IsBool(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsReal(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Wider than F_IsReal: int32, int64 and bool values pass too.
void F_IsNumeric(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsString(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsArray(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// A call without an argument also gives true.
void F_IsUndefined(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsInt32(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsInt64(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsPtr(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsVec3(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsVec4(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// True for a VALUE_VEC44 or for an array of 16 numbers.
void F_IsMatrix(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// An object of kind OBJECT_KIND_INSTANCE gives false.
void F_IsStruct(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsMethod(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// An argument that cannot be read as a number gives false here and in F_IsInfinity.
void F_IsNan(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IsInfinity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
