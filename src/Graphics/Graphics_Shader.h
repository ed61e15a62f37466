// The game's shader assets read from the package's "SHDR" chunk, linked into
// device programs, and the shader selection: what scripts and layers ask
// for and the commit that makes it current for the next draws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class PackageView;

// Texts of a shader record in package order: GLSL ES vertex and fragment,
// GLSL vertex and fragment (linked here), then two pairs for other back-ends.
enum ShaderText : int32_t { kGlslEsVertex, kGlslEsFragment, kGlslVertex, kGlslFragment, kShaderTextCount = 8 };

struct ShaderAsset {
    int32_t index = -1;
    const char* name = "";  // in the package
    int32_t type = 0;       // the language type, bit 31 cleared
    const char* texts[kShaderTextCount] = {};
    // Precompiled code for other back-ends: kept, not used.
    const uint8_t* blobs[6] = {};
    uint32_t blobSizes[4] = {};
    bool hasError = false;
    std::string error;
    bool fragmentFailed = false;
    std::vector<const char*> attributes;  // names in the package
    int32_t program = -1;
    int32_t baseTextureStage = -1;
    // Uniform indices of the engine's uniforms in the program; -1 absent.
    int32_t uMatrices = -1, uLightsDirection = -1, uLightsPosRange = -1, uLightsColour = -1, uAmbientColour = -1,
            uLightingEnabled = -1;
};

// The "SHDR" reader: replaces every asset. A record or a count that does not
// fit the chunk, or a text outside the package, is a load error naming it.
bool ShaderLoad(PackageView& view, uint32_t offset, uint32_t length);
// Links an asset's GLSL pair; false (program -1) when it does not link.
bool Shader_Load(ShaderAsset* asset);
void Shader_FreeAll();

int32_t ShaderCount();
ShaderAsset* ShaderGet(int32_t index);
bool ShaderExists(int32_t index);
int32_t ShaderFindByName(const char* name);
const char* ShaderGetName(int32_t index);

// Selection: a request for the next draws, committed by CommitShader.
void SelectShader(ShaderAsset* asset);
void CommitShader();
bool ShaderCommitPending();
ShaderAsset* CurrentShader();
ShaderAsset* SelectedShader();
// shader_set and shader_reset as scripts and layers use them: -1 none.
void Shader_Set(ShaderAsset* asset);
void Shader_Reset();

// Registers the chunk reader and gives layers their shader hooks.
void Shader_Install();
