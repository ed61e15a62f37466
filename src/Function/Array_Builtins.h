// The kind predicates and the array built-ins of the math group. Arrays are
// changed in place; a sort works on a copy of the elements and writes it back
// only when it finished, so a failing or meddling comparator leaves the array
// whole.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define ARRAY_BUILTIN(fn) void fn(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
ARRAY_BUILTIN(F_IsBool);
ARRAY_BUILTIN(F_IsReal);
ARRAY_BUILTIN(F_IsNumeric);
ARRAY_BUILTIN(F_IsString);
ARRAY_BUILTIN(F_IsArray);
ARRAY_BUILTIN(F_IsUndefined);
ARRAY_BUILTIN(F_IsInt32);
ARRAY_BUILTIN(F_IsInt64);
ARRAY_BUILTIN(F_IsPtr);
ARRAY_BUILTIN(F_IsVec3);
ARRAY_BUILTIN(F_IsVec4);
ARRAY_BUILTIN(F_IsMatrix);
ARRAY_BUILTIN(F_IsStruct);
ARRAY_BUILTIN(F_IsMethod);
ARRAY_BUILTIN(F_IsNan);
ARRAY_BUILTIN(F_BrAsm);
ARRAY_BUILTIN(F_Method);
ARRAY_BUILTIN(F_MethodGetIndex);
ARRAY_BUILTIN(F_MethodGetSelf);
ARRAY_BUILTIN(F_IsInfinity);
ARRAY_BUILTIN(F_ArrayLength);
ARRAY_BUILTIN(F_ArrayLength2D);
ARRAY_BUILTIN(F_ArrayHeight2D);
ARRAY_BUILTIN(F_ArrayGet);
ARRAY_BUILTIN(F_ArraySet);
ARRAY_BUILTIN(F_ArraySetPre);
ARRAY_BUILTIN(F_ArraySetPost);
ARRAY_BUILTIN(F_ArrayGet2D);
ARRAY_BUILTIN(F_ArraySet2D);
ARRAY_BUILTIN(F_ArraySet2DPre);
ARRAY_BUILTIN(F_ArraySet2DPost);
ARRAY_BUILTIN(F_ArrayEquals);
ARRAY_BUILTIN(F_ArrayCreate);
ARRAY_BUILTIN(F_ArrayCopy);
ARRAY_BUILTIN(F_ArrayResize);
ARRAY_BUILTIN(F_ArrayPush);
ARRAY_BUILTIN(F_ArrayPop);
ARRAY_BUILTIN(F_ArrayInsert);
ARRAY_BUILTIN(F_ArrayDelete);
ARRAY_BUILTIN(F_ArraySort);
ARRAY_BUILTIN(F_ArraySetOwner);
#undef ARRAY_BUILTIN

// The function index a method value calls: 100000 + a script index, a
// built-in index, or -1.
int32_t MethodToFunctionIndex(const RValue* method);

// Longest array array_create, array_resize and array_insert make; a larger
// count is a run-time error instead of an allocation that ends the process.
constexpr int32_t kMaxArrayLength = 0x7FFFFFF;
