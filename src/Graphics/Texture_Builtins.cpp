// texture_global_scale, texture_get_uvs and the texel sizes.
#include "Graphics/Texture_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Texture.h"

namespace {
bool NoTextureEntries(int64_t, double*) { return false; }
TextureUVsLookup s_uvsLookup = NoTextureEntries;
} // namespace

void Texture_SetUVsLookup(TextureUVsLookup lookup) { s_uvsLookup = lookup ? lookup : NoTextureEntries; }

void F_TextureGlobalScale(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t scale = BRGetInt32(args, argc, 0);
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        // Returns only with errors suppressed; the value is stored even then.
        RaiseError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    }
    SetTextureGlobalScale(scale);
}

void F_TextureGetUVs(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) return RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
    // Entries are looked up by handle; a script number is never an address.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const int64_t value = static_cast<int64_t>(BRGetPtrOrInt(args, 0));
    if (value != -1) s_uvsLookup(value, uvs);
    SetResultArrayOfReals(&result, 8, uvs[0], uvs[1], uvs[2], uvs[3], uvs[4], uvs[5], uvs[6], uvs[7]);
}

namespace {
// A missing argument resolves to no texture.
double TexelSize(RValue* args, int32_t argc, bool height)
{
    return TextureTexelSize(argc >= 1 ? static_cast<int64_t>(BRGetPtrOrInt(args, 0)) : -1, height);
}
} // namespace

void F_TextureGetTexelWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, TexelSize(args, argc, false));
}

void F_TextureGetTexelHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, TexelSize(args, argc, true));
}
