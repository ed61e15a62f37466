// The 3D built-ins: script matrices and the matrix stack, batch flushes,
// single GPU states and their stack, and the light table.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

void Register3DFunctions();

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
