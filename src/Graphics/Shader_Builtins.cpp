// The shader built-ins: selection, uniforms and samplers of the current
// shader, texture stages and the texel sizes, registered in id order; and
// the corner-id switch of the graphics group.
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Texture_Builtins.h"
#include "Graphics/VertexBatch.h"

namespace {

// The asset a script handle names; raises message (and answers none) else.
ShaderAsset* ShaderArg(RValue* args, int32_t argc, const char* message)
{
    // Callers have to stop on a null return, as the error has been raised by then. The message
    // goes through "%s", so a percent sign in it is not taken as a format.
    ShaderAsset* a = ShaderGet(BRGetInt32(args, argc, 0));
    if (!a) RaiseError("%s", message);
    return a;
}

// The uniform built-ins reach the program that draws next.
int32_t ProgramForUniforms()
{
    // Vertices already queued were meant for the old uniform values, so they are drawn before any
    // value changes.
    FlushBatch();
    // A shader that was selected but not yet committed is committed now; otherwise the values
    // would go to the program of the previous shader.
    if (ShaderCommitPending()) CommitShader();
    const ShaderAsset* s = CurrentShader();
    // With no current shader the program is -1, and the callers pass that on to the device.
    return s ? s->program : -1;
}

// The array argument's elements, or none after the built-in's error.
RefDynamicArrayOfRValue* ArrayArg(RValue* args, int32_t argc, int32_t minimum)
{
    // The count is tested first because args[1] does not exist in a shorter call, and pArray is
    // looked at only once the kind is known.
    if (argc < 2 || args[1].Kind() != VALUE_ARRAY || !args[1].pArray) {
        RaiseError("Illegal argument type");
        return nullptr;
    }
    RefDynamicArrayOfRValue* a = args[1].pArray;
    // The minimum is 1 for arrays of numbers and 16 for matrices, so an array that passes holds at
    // least one whole item.
    if (a->m_length < minimum) {
        RaiseError("Illegal array count");
        return nullptr;
    }
    return a;
}

void F_ShaderSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t handle = BRGetInt32(args, argc, 0);
    ShaderAsset* a = nullptr;
    // -1 is a valid request for no shader: the lookup is skipped and Shader_Set receives null. Any
    // other handle has to name an existing asset.
    if (handle != -1) {
        a = ShaderGet(handle);
        if (!a) return RaiseError("Illegal shader handle");
    }
    Shader_Set(a);
}

void F_ShaderReset(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    (void)result;
    Shader_Reset();
}

void F_ShaderCurrent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Reports the script's selection, which may still be waiting to be committed, whereas
    // ProgramForUniforms works with the committed shader.
    const ShaderAsset* s = SelectedShader();
    SetReal(&result, s ? s->index : -1);
}

void F_ShaderGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = BRGetInt32(args, argc, 0);
    const ShaderAsset* a = ShaderGet(index);
    // Does the lookup itself instead of calling ShaderArg, because its message includes the index.
    if (!a) return RaiseError("Illegal shader index %d", index);
    SetValueString(&result, a->name);
}

void F_ShaderIsCompiled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (const ShaderAsset* a = ShaderArg(args, argc, "Illegal shader handle")) SetReal(&result, a->hasError ? 0 : 1);
}

void F_ShaderGetUniform(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const ShaderAsset* a = ShaderArg(args, argc, "Illegal shader handle");
    if (!a) return;
    // Asks the program of the named shader, so that shader need not be selected, and nothing is
    // flushed because no state changes.
    SetReal(&result, Graphics_CurrentDevice()->GetUniformIndex(a->program, BRGetString(args, argc, 1)));
}

void F_ShaderGetSamplerIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const ShaderAsset* a = ShaderArg(args, argc, "Illegal shader handle");
    if (!a) return;
    // The stage returned here is the number texture_set_stage takes as its first argument.
    SetReal(&result, Graphics_CurrentDevice()->GetSamplerStage(a->program, BRGetString(args, argc, 1)));
}

void F_ShaderSetUniformI(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // The number of components is worked out as argc - 1, so a call without even the uniform's
    // handle must stop here.
    if (argc < 1) return RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
    const int32_t program = ProgramForUniforms();
    int32_t v[4] = {};
    // Argument 0 is the uniform, so argument i goes to v[i - 1]. A call with the uniform, 5 and 6
    // has argc 3 and fills v with 5, 6, 0, 0 and a count of 2.
    for (int32_t i = 1; i < argc && i <= 4; ++i) v[i - 1] = BRGetInt32(args, argc, i);
    Graphics_CurrentDevice()->SetUniformInts(program, BRGetInt32(args, argc, 0), argc - 1, v);
}

void F_ShaderSetUniformF(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    if (argc < 1) return RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
    const int32_t program = ProgramForUniforms();
    float v[4] = {};
    // BRGetFloat is not given argc, so the loop's own bound is what keeps it within the arguments.
    for (int32_t i = 1; i < argc && i <= 4; ++i) v[i - 1] = BRGetFloat(args, i);
    Graphics_CurrentDevice()->SetUniformFloats(program, BRGetInt32(args, argc, 0), argc - 1, v);
}

void F_ShaderSetUniformIArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    RefDynamicArrayOfRValue* a = ArrayArg(args, argc, 1);
    if (!a) return;
    const int32_t u = BRGetInt32(args, argc, 0);
    // The device takes plain integers, so each script value is converted into a buffer of the same
    // length before the upload.
    std::vector<int32_t> values(static_cast<size_t>(a->m_length));
    for (int32_t i = 0; i < a->m_length; ++i) values[static_cast<size_t>(i)] = BRGetInt32(a->m_elements, i);
    const int32_t program = ProgramForUniforms();
    Graphics_CurrentDevice()->SetUniformIntArray(program, u, static_cast<int32_t>(values.size()), values.data());
}

void F_ShaderSetUniformFArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    RefDynamicArrayOfRValue* a = ArrayArg(args, argc, 1);
    if (!a) return;
    const int32_t u = BRGetInt32(args, argc, 0);
    // Four zeros behind the elements complete a partial last vector.
    std::vector<float> values(static_cast<size_t>(a->m_length) + 4, 0.0f);
    // The upload is told the script's own length, not the padded one. With 6 elements the buffer
    // holds 10 floats, and a second vector of four reads elements 4 and 5 followed by two zeros.
    for (int32_t i = 0; i < a->m_length; ++i) values[static_cast<size_t>(i)] = BRGetFloat(a->m_elements, i);
    const int32_t program = ProgramForUniforms();
    // Only TooLarge becomes a script error; other outcomes of the upload pass silently.
    if (Graphics_CurrentDevice()->SetUniformFloatArray(program, u, a->m_length, values.data()) ==
        UniformUpload::TooLarge) {
        RaiseError("shader_set_uniform_f_array: Array too large for shader");
    }
}

void F_ShaderSetUniformMatrix(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t u = BRGetInt32(args, argc, 0);
    const int32_t program = ProgramForUniforms();
    // Starts as identity because the result of GetMatrix is not checked: if the device writes
    // nothing, the uniform still gets a usable matrix.
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics_CurrentDevice()->GetMatrix(DeviceMatrix::World, world);
    Graphics_CurrentDevice()->SetUniformMatrices(program, u, 1, world);
}

void F_ShaderSetUniformMatrixArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    RefDynamicArrayOfRValue* a = ArrayArg(args, argc, 16);
    if (!a) return;
    const int32_t u = BRGetInt32(args, argc, 0);
    // Only whole matrices are sent: 35 elements give a count of 2, so 32 are read and the last 3
    // are ignored.
    const int32_t count = a->m_length / 16;
    std::vector<float> values(static_cast<size_t>(count) * 16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = BRGetFloat(a->m_elements, static_cast<int32_t>(i));
    const int32_t program = ProgramForUniforms();
    Graphics_CurrentDevice()->SetUniformMatrices(program, u, count, values.data());
}

void F_ShadersAreSupported(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 1); }

void F_TextureSetStage(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t stage = BRGetInt32(args, argc, 0);
    // A missing second argument counts as -1.
    const int64_t value = argc >= 2 ? static_cast<int64_t>(BRGetPtrOrInt(args, 1)) : -1;
    // Queued vertices must be drawn with the texture that is bound now, before the stage changes.
    FlushBatch();
    // A stage a script names outside the device's eight binds nothing.
    if (stage < 0 || stage >= 8) return;
    // The value resolves to a texture entry or to a plain texture index, and the entry is looked
    // at first. If it is neither, texture stays null and the call below clears the stage.
    const ResolvedTexture r = ResolveTextureValue(value);
    DeviceTexture* texture = nullptr;
    if (r.entry) {
        texture = GetTextureApiObject(r.entry->texture);
        if (!texture) return;  // an entry whose texture is gone binds nothing
    } else if (r.index >= 0) {
        // Unlike an entry, an index without a texture object does not return early: the null goes
        // on to SetTexture.
        texture = GetTextureApiObject(r.index);
    }
    Graphics_CurrentDevice()->SetTexture(stage, texture);
}

// The order of the rows decides the ids, so moving or inserting one shifts those after it. The
// last number is the argument count, with -1 for the two uniform setters that accept a varying
// number of values.
const BuiltinBinding kShaderBuiltins[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", F_ShaderSetUniformI, -1},
    {"shader_set_uniform_f", F_ShaderSetUniformF, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};
} // namespace

// Stands outside the unnamed namespace and is not in the table above, so it has to be registered
// elsewhere.
void F_ShaderEnableCornerId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    SetCornerIdsEnabled(BRGetBool(args, argc, 0));
}

void RegisterShaderFunctions() { RegisterBuiltinTable(kShaderBuiltins); }
