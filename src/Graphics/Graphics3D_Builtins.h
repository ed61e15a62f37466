// The 3D built-ins: script matrices and the matrix stack, batch flushes,
// single GPU states and their stack, and the light table.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

void Register3DFunctions();

#define MATRIX_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
// The matrix built-ins and the matrix stack (Matrix_Builtins.cpp).
MATRIX_BUILTIN(F_MatrixGet);
MATRIX_BUILTIN(F_MatrixSet);
MATRIX_BUILTIN(F_MatrixBuildIdentity);
MATRIX_BUILTIN(F_MatrixBuild);
MATRIX_BUILTIN(F_MatrixBuildLookAt);
MATRIX_BUILTIN(F_MatrixBuildProjectionOrtho);
MATRIX_BUILTIN(F_MatrixBuildProjectionPerspective);
MATRIX_BUILTIN(F_MatrixBuildProjectionPerspectiveFov);
MATRIX_BUILTIN(F_MatrixMultiply);
MATRIX_BUILTIN(F_MatrixTransformVertex);
MATRIX_BUILTIN(F_MatrixStackPush);
MATRIX_BUILTIN(F_MatrixStackPop);
MATRIX_BUILTIN(F_MatrixStackSet);
MATRIX_BUILTIN(F_MatrixStackClear);
MATRIX_BUILTIN(F_MatrixStackTop);
MATRIX_BUILTIN(F_MatrixStackIsEmpty);
#undef MATRIX_BUILTIN

// The light built-ins (Graphics_3D.cpp).
#define LIGHT_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
LIGHT_BUILTIN(F_DrawLightDefineAmbient);
LIGHT_BUILTIN(F_DrawLightDefineDirection);
LIGHT_BUILTIN(F_DrawLightDefinePoint);
LIGHT_BUILTIN(F_DrawLightEnable);
LIGHT_BUILTIN(F_DrawSetLighting);
LIGHT_BUILTIN(F_DrawLightGetAmbient);
LIGHT_BUILTIN(F_DrawLightGet);
LIGHT_BUILTIN(F_DrawGetLighting);
#undef LIGHT_BUILTIN
