// Method values of the math group: method(), method_get_index and
// method_get_self.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

void F_Method(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MethodGetIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MethodGetSelf(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// The function index a method value calls: 100000 + a script index, a
// built-in index, or -1.
int32_t MethodToFunctionIndex(const RValue* method);
