// The script-object semantics of the interpreter's arithmetic, bitwise,
// unary and conversion instructions (selected by bits 8-11 of the word):
// operands become values, the conversions of this mode apply, and the result
// is a full value.
#pragma once
#include <cstdint>

struct RValue;

void* JS_DoBinary(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* JS_DoUnary(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* JS_DoConv(uint32_t w, void* sp, const uint8_t* operand, void* ctx);

// A typed stack entry as a value: d, f, i and l reals, b a bool, s a string
// (the entry's reference), u undefined, v itself (a view); anything else unset.
RValue JS_StackOperand(uint32_t type, const uint8_t* p);
