// The matrix stack scripts share: 51 slots of 4x4 matrices, the bottom one
// the identity until a script sets it; pushing copies or multiplies the top.
#pragma once
#include <cstdint>

bool MatrixStack_Full();
// Pushes a copy of the top, or m multiplied by the top. The caller checks
// that the stack is not full.
void MatrixStack_PushCopy();
void MatrixStack_PushMultiplied(const float m[16]);
// Drops the top; on an empty stack the bottom slot becomes the identity.
void MatrixStack_Pop();
// Empties the stack and makes the bottom slot the identity.
void MatrixStack_Clear();
// The top slot, which matrix_stack_set writes in place.
float* MatrixStack_Top();
bool MatrixStack_IsEmpty();
