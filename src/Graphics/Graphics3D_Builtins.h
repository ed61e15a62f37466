// The 3D built-ins: script matrices and the matrix stack, batch flushes,
// single GPU states and their stack, and the light table.
#pragma once
#include <cstdint>

// Declares the registration entry point and the script-callable bodies for matrices and lights,
// which share one signature so that a single table type can hold them. A body receives its
// arguments as args with their count in argc, and hands a value back through result. The light
// bodies work on the table g_Lights: the setters also pass the change on towards the device, while
// the getters read the table alone.
struct RValue;
class BRObjectBase;

// Adds the matrix, GPU-state and light rows in that fixed order.
void Register3DFunctions();

// The matrix built-ins and the matrix stack (Matrix_Builtins.cpp).
void F_MatrixGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixBuildIdentity(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixBuild(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixBuildLookAt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixBuildProjectionOrtho(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixBuildProjectionPerspective(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixBuildProjectionPerspectiveFov(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixMultiply(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixTransformVertex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixStackPush(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixStackPop(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixStackSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixStackClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixStackTop(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MatrixStackIsEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// The light built-ins (Graphics_3D.cpp).
void F_DrawLightDefineAmbient(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes index, x, y, z and colour; the vector is normalised, so only its direction counts.
void F_DrawLightDefineDirection(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes index, four position values and colour, and replaces a directional light held in the same
// slot.
void F_DrawLightDefinePoint(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Switches one slot on or off and leaves its definition alone.
void F_DrawLightEnable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Sets the overall lighting switch, which is separate from the per-light ones.
void F_DrawSetLighting(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawLightGetAmbient(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Returns seven reals: enabled, type, four vector values and colour.
void F_DrawLightGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawGetLighting(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
