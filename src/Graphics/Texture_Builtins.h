// The two texture built-ins of no other family: the global texture scale
// the image decoder reads, and the UVs of a texture-page entry.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

// 1 unless a script set another power of two.
int32_t TextureGlobalScale();

// The eight UV reals of the texture-page entry a script value names; false
// when the value names no entry. Installed by the texture table.
using TextureUVsLookup = bool (*)(int64_t value, double uvs[8]);
void Texture_SetUVsLookup(TextureUVsLookup lookup);

void F_TextureGlobalScale(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TextureGetUVs(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
