// Registration of the shader built-ins (shader selection, uniforms and
// texture stages), every slot in id order; slots whose body is not built yet
// are stubs.
#include "Graphics/Graphics_Services.h"

#include "Code/Code_Function.h"
#include "Graphics/Texture_Builtins.h"

namespace {
const BuiltinBinding kShaderBuiltins[] = {
    {"shader_set", nullptr, 1},
    {"shader_reset", nullptr, 1},
    {"shader_current", nullptr, 0},
    {"shader_get_name", nullptr, 1},
    {"shader_is_compiled", nullptr, 1},
    {"shader_get_uniform", nullptr, 2},
    {"shader_get_sampler_index", nullptr, 2},
    {"shader_set_uniform_i", nullptr, -1},
    {"shader_set_uniform_f", nullptr, -1},
    {"shader_set_uniform_i_array", nullptr, 2},
    {"shader_set_uniform_f_array", nullptr, 2},
    {"shader_set_uniform_matrix", nullptr, 1},
    {"shader_set_uniform_matrix_array", nullptr, 2},
    {"shaders_are_supported", nullptr, 0},
    {"texture_set_stage", nullptr, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};
} // namespace

void RegisterShaderFunctions() { RegisterBuiltinTable(kShaderBuiltins); }
