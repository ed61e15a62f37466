// The shared matrix stack: its 51 slots and depth. The matrix built-ins that
// read and write it from scripts are Matrix_Builtins.cpp.
#include "Graphics/Graphics_MatrixStack.h"

#include <cstring>

#include "Support/Matrix.h"

namespace {
constexpr float kStackIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int32_t kStackTop = 50;

float s_stack[kStackTop + 1][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
int32_t s_top = 0;
} // namespace

bool MatrixStack_Full() { return s_top >= kStackTop; }

void MatrixStack_PushCopy()
{
    memcpy(s_stack[s_top + 1], s_stack[s_top], sizeof s_stack[0]);
    ++s_top;
}

void MatrixStack_PushMultiplied(const float m[16])
{
    MatrixMultiply(s_stack[s_top + 1], m, s_stack[s_top]);
    ++s_top;
}

void MatrixStack_Pop()
{
    if (s_top > 0) {
        --s_top;
        return;
    }
    memcpy(s_stack[0], kStackIdentity, sizeof kStackIdentity);
}

void MatrixStack_Clear()
{
    s_top = 0;
    memcpy(s_stack[0], kStackIdentity, sizeof kStackIdentity);
}

float* MatrixStack_Top() { return s_stack[s_top]; }

bool MatrixStack_IsEmpty() { return s_top == 0; }
