// The texture built-ins of no other family: the global texture scale the
// image decoder reads, the UVs of a texture-page entry and the texel size
// of a texture (registered with the shader built-ins).
#pragma once
#include <cstdint>

#include "Graphics_API/PNG_Main.h"  // the global texture scale lives with the decoders

struct RValue;
class BRObjectBase;

// The eight UV reals of the texture-page entry a script value names; false
// when the value names no entry. Installed by the texture table.
using TextureUVsLookup = bool (*)(int64_t value, double uvs[8]);
void Texture_SetUVsLookup(TextureUVsLookup lookup);

void F_TextureGlobalScale(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TextureGetUVs(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TextureGetTexelWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TextureGetTexelHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// shader_enable_corner_id (Shader_Builtins.cpp): the corner ids of quad colours.
void F_ShaderEnableCornerId(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
