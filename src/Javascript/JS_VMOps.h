// The script-object semantics of the interpreter's arithmetic, bitwise,
// unary and conversion instructions (selected by bits 8-11 of the word):
// operands become values, the conversions of this mode apply, and the result
// is a full value.
#pragma once
#include <cstdint>

void* JS_DoBinary(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* JS_DoUnary(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* JS_DoConv(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
