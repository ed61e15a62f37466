// GLSL programs: compiling and linking, the engine's attributes and
// uniforms, the uniform and sampler lists of user programs, lazy program
// switching at the batch flush, and the 28 built-in programs that stand in
// for fixed-function drawing.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Graphics/Graphics_Device.h"

namespace ogl {

struct ShaderSampler {
    std::string name;
    GLint location = -1;
    int32_t stage = 0;
};

struct ShaderUniform {
    std::string name;
    GLint location = -1;
    GLenum type = 0;
    int32_t components = 1, columns = 1, floatsPerElement = 1, arraySize = 1;
};

struct ShaderAttribute {
    GLint location = -1;
    int32_t usage = 4;       // 1 position, 2 colour, 3 normal, 4 texture coordinate
    int32_t usageIndex = 0;  // earlier names of the same usage
};

struct ShaderProgram {
    GLuint vertexShader = 0, fragmentShader = 0, program = 0;
    std::string vertexText, fragmentText;
    std::vector<ShaderSampler> samplers;  // by stage
    GLint inPosition = -1, inNormal = -1, inTextureCoord = -1, inColour = -1;
    std::vector<std::string> attributeNames;  // the asset's list, kept for re-linking
    std::vector<ShaderAttribute> attributes;
    // Engine uniforms.
    GLint matrices = -1, baseTexture = -1, lightingEnabled = -1, vsFogEnabled = -1, psFogEnabled = -1,
          fogStart = -1, rcpFogRange = -1, fogColour = -1, alphaTestEnabled = -1, alphaRefValue = -1;
    GLint ambient = -1, dirLightDir = -1, dirLightColour = -1, pointLightPosRange = -1, pointLightColour = -1;
    std::vector<ShaderUniform> uniforms;
    int64_t matrixVersion = -1;
};

// A program id (its index in the table) or -1; error gets the GL log of the
// failing step, fragmentFailed 1 when only the fragment shader failed.
int32_t CreateProgramFromSources(const char* vertexText, const char* fragmentText, std::string* error,
                                 int32_t* fragmentFailed, int32_t attributeCount = 0,
                                 const char* const* attributeNames = nullptr);
ShaderProgram* GetProgram(int32_t id);
int32_t ProgramCount();
// The built-in program of a group (0 colour, 1 textured, 2 unlit 36-byte,
// 3 lit 36-byte) and variant; -1 when not built.
int32_t BuiltinProgramId(int32_t group, int32_t variant);

// The program draws use (-1: the built-ins); UseProgram makes an id
// current at once (an unknown id: the built-ins).
int32_t ActiveProgram();

// Uniform uploads into a program by uniform-list index; false (nothing
// done) for an unknown program or an index outside its list. The program
// is bound for the upload.
bool SetUniformInts(int32_t program, int32_t u, int32_t n, const int32_t values[4]);
bool SetUniformFloats(int32_t program, int32_t u, int32_t n, const float values[4]);
bool SetUniformIntArray(int32_t program, int32_t u, int32_t count, const int32_t* values);
UniformUpload SetUniformFloatArray(int32_t program, int32_t u, int32_t count, const float* values);
bool SetUniformMatrices(int32_t program, int32_t u, int32_t count, const float* values);
int32_t GetUniformIndex(int32_t program, const char* name);
int32_t GetSamplerStage(int32_t program, const char* name);

} // namespace ogl
