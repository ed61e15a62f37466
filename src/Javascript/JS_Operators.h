// Operators of script-object mode: typeof, instanceof, new, delete, the
// abstract and strict equalities and the relational comparison, and the
// comparison instruction's kinds 7 to 15 built from them.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

const char* JS_TypeOf(const RValue* value);
bool JS_StrictEquals(const RValue* a, const RValue* b);
int JS_AbstractEquals(RValue* result, const RValue* a, const RValue* b);
// x < y: a number 1 or 0, or undefined when either side is NaN.
int JS_RelationalCompare(RValue* result, const RValue* x, const RValue* y, bool leftFirst);
// Comparison kinds 7-15 of the set instruction on two values.
bool JS_CompareKind(int kind, const RValue* left, const RValue* right);

// Has-instance hook of function objects: 0, 1, or 2 (prototype not an object).
int FunctionHasInstance(BRObjectBase* function, RValue* value);

// value instanceof function: TypeErrors for a function that is not one.
bool JS_InstanceOf(RValue* value, const RValue* function);
// new on a function object (TypeErrors when it is none or cannot construct).
void JS_Construct(RValue* result, BRObjectBase* function, int32_t argc, RValue* args);

// The set instruction's handler for kinds 7-15 (installed in the seam table).
void* JS_DoSet(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
