// Shader assets: the "SHDR" reader, linking through the graphics device, the
// lookups by index and name, and the selection with its commit, which
// flushes the batch, requests the program and uploads the engine uniforms.
#include "Graphics/Graphics_Shader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_3D.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/VertexBatch.h"
#include "Platform/Console.h"
#include "Room/Room_Draw.h"
#include "Run/Run_Package.h"

namespace {

// Owns the assets. ShaderLoad appends in order, so an asset's index is its position here and the
// raw pointers that ShaderGet hands out last until Shader_FreeAll.
std::vector<std::unique_ptr<ShaderAsset>> s_shaders;
ShaderAsset* s_current = nullptr;
ShaderAsset* s_selected = nullptr;
// Set while the selection differs from the committed shader. With A current, selecting B sets it,
// and selecting A again before a commit clears it, so no flush or upload is spent.
bool s_commitPending = false;

constexpr uint32_t kRecordWords = 11;  // name, type, eight texts, attribute count
constexpr uint32_t kExtensionFlag = 0x80000000u;

// The record at rec, which must lie inside the chunk [start, end).
void ReadRecord(PackageView& view, uint64_t rec, uint64_t start, uint64_t end, ShaderAsset* a)
{
    // The fixed part is 11 words, 44 bytes. rec is compared with end before the subtraction,
    // because the unsigned difference would wrap for a record past the end.
    if (rec < start || rec > end || end - rec < 4ull * kRecordWords) {
        ThrowPackageError("chunk SHDR: shader record at offset %llu lies outside the chunk",
                          static_cast<unsigned long long>(rec));
    }
    const char* name = view.Text(view.U32(rec));
    a->name = name ? name : "";
    const uint32_t type = view.U32(rec + 4);
    a->type = static_cast<int32_t>(type & ~kExtensionFlag);
    // A missing text stays null here, unlike the name, which becomes "". RecordKey relies on the
    // difference to tell an absent text from an empty one.
    for (int32_t i = 0; i < kShaderTextCount; ++i) a->texts[i] = view.Text(view.U32(rec + 8 + 4ull * i));
    const uint32_t n = view.U32(rec + 40);
    const uint64_t names = rec + 44;
    // Checked before the reserve, so a corrupt count cannot ask for a huge allocation. With 12
    // bytes left, 3 names pass and 4 throw.
    if (n > (end - names) / 4) {
        ThrowPackageError("chunk SHDR: shader \"%s\": %u attribute names run past the chunk", a->name, n);
    }
    a->attributes.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const char* attribute = view.Text(view.U32(names + 4ull * i));
        a->attributes.push_back(attribute ? attribute : "");
    }
    if (!(type & kExtensionFlag)) return;
    const uint64_t ext = names + 4ull * n;
    // The byte count is measured from the start of the extension block, not from the current read
    // position, so later calls include the version word.
    auto need = [&](uint64_t bytes) {
        if (ext > end || end - ext < bytes) {
            ThrowPackageError("chunk SHDR: shader \"%s\": the extension block runs past the chunk", a->name);
        }
    };
    need(4);
    const uint32_t version = view.U32(ext);
    if (version == 0) return;
    // Version 1 is the version word and four offset and size pairs: 4 + 4 * 8 = 36 bytes. Later
    // versions are read up to the word at 44, which ends at 48.
    need(version == 1 ? 36 : 48);
    for (int32_t i = 0; i < 4; ++i) {
        const uint32_t at = view.U32(ext + 4 + 8ull * i), size = view.U32(ext + 8 + 8ull * i);
        if (at == 0) continue;
        a->blobs[i] = view.Ptr(at, size);
        a->blobSizes[i] = size;
    }
    if (version != 1) {
        // The last two blobs have no size recorded in blobSizes, so the view is asked for a single
        // byte at their offset.
        for (int32_t i = 0; i < 2; ++i) {
            const uint32_t at = view.U32(ext + 36 + 8ull * i);
            if (at != 0) a->blobs[4 + i] = view.Ptr(at, 1);
        }
    }
}

void UploadEngineUniforms(const ShaderAsset& s)
{
    GraphicsDevice* device = Graphics_CurrentDevice();
    const int32_t p = s.program;
    // The matrix upload comes first and flushes, which makes the requested
    // program current; without it the flush is made here.
    FlushBatch();
    // A negative index means the linked program lacks that uniform, and its upload is skipped; the
    // same test guards each block below.
    if (s.uMatrices >= 0) {
        float m[5][16];
        for (int32_t i = 0; i < 5; ++i) {
            if (!device->GetMatrix(static_cast<DeviceMatrix>(i), m[i])) {
                static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                memcpy(m[i], kIdentity, sizeof kIdentity);
            }
        }
        device->SetUniformMatrices(p, s.uMatrices, 5, &m[0][0]);
    }
    if (s.uAmbientColour >= 0) {
        // The lowest byte becomes the first component and the highest the fourth: 0xFF0000FF
        // uploads as 1, 0, 0, 1.
        const uint32_t c = g_Lights.ambient;
        const float v[4] = {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
                            float(c >> 24) / 255.0f};
        device->SetUniformFloatArray(p, s.uAmbientColour, 4, v);
    }
    if (s.uLightsDirection >= 0) device->SetUniformFloatArray(p, s.uLightsDirection, 32, &g_Lights.direction[0][0]);
    if (s.uLightsColour >= 0) {
        // Colours are scaled by the light's enabled value in a copy, so a light with the value 0
        // uploads as zeros while g_Lights keeps its colour.
        float colours[kLightCount][4];
        for (int32_t i = 0; i < kLightCount; ++i) {
            for (int32_t k = 0; k < 4; ++k) colours[i][k] = g_Lights.colour[i][k] * g_Lights.enabled[i];
        }
        device->SetUniformFloatArray(p, s.uLightsColour, 32, &colours[0][0]);
    }
    if (s.uLightsPosRange >= 0) device->SetUniformFloatArray(p, s.uLightsPosRange, 32, &g_Lights.position[0][0]);
    if (s.uLightingEnabled >= 0) {
        const int32_t on[4] = {g_Lights.lightingEnabled ? 1 : 0, 0, 0, 0};
        device->SetUniformInts(p, s.uLightingEnabled, 1, on);
    }
}

// What makes two records the same shader: the name, type, texts and
// attribute names, each with its length (a missing text apart from "").
std::string RecordKey(const ShaderAsset& a)
{
    std::string key;
    auto add = [&key](const char* text) {
        // The length in front keeps neighbouring texts apart: "ab", "c" and "a", "bc" would
        // otherwise give the same key. UINT32_MAX stands for a null text. The precompiled blobs
        // are not part of the key, so records differing in those alone count as repeats.
        const uint32_t n = text ? static_cast<uint32_t>(strlen(text)) : UINT32_MAX;
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        if (text) key.append(text, n);
    };
    add(a.name);
    key.append(reinterpret_cast<const char*>(&a.type), sizeof a.type);
    for (const char* text : a.texts) add(text);
    for (const char* attribute : a.attributes) add(attribute);
    return key;
}

} // namespace

bool ShaderLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    Shader_FreeAll();
    if (length < 4) ThrowPackageError("chunk SHDR: too short (%u bytes)", length);
    const uint32_t count = view.U32(offset);
    // The count word itself takes 4 bytes, hence length - 4: a chunk of 12 bytes has room for two
    // offsets.
    if (count > (length - 4) / 4) ThrowPackageError("chunk SHDR: count %u is larger than the chunk", count);
    const uint64_t end = uint64_t{offset} + length;
    // Each record is its own shader: one listed again, or a copy of one
    // (same name, texts and attributes, wherever its texts lie), is refused,
    // since linking copies by the thousand would stall the start for nothing.
    std::unordered_map<std::string, uint32_t> records;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // An empty slot takes no index, so shader indices can fall behind table positions: for
        // offsets A, 0, B the shader B gets index 1.
        if (rec == 0) continue;
        auto asset = std::make_unique<ShaderAsset>();
        ReadRecord(view, rec, offset, end, asset.get());
        // The map keeps the table position i, not the shader index, so the error names both
        // records as they stand in the chunk.
        if (const auto [earlier, fresh] = records.emplace(RecordKey(*asset), i); !fresh) {
            ThrowPackageError("chunk SHDR: shader record %u repeats record %u", i, earlier->second);
        }
        asset->index = static_cast<int32_t>(s_shaders.size());
        s_shaders.push_back(std::move(asset));
    }
    // Linking waits until the whole chunk has been read, so a malformed record throws before
    // device programs are made. A shader that fails to link stays in the list with its error, and
    // the load still succeeds.
    for (const auto& a : s_shaders) {
        if (!Shader_Load(a.get()) && !a->hasError) {
            g_LogConsole.Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                a->name);
            a->hasError = true;
            a->error = "Invalid shader";
        }
    }
    return true;
}

bool Shader_Load(ShaderAsset* a)
{
    GraphicsDevice* device = Graphics_CurrentDevice();
    ProgramLinkResult link;
    a->program = device->CreateProgram(a->texts[kGlslVertex], a->texts[kGlslFragment],
                                       static_cast<int32_t>(a->attributes.size()), a->attributes.data(), &link);
    a->fragmentFailed = link.fragmentFailed;
    if (a->program < 0) {
        // Without a message from the device hasError is left alone, which is how ShaderLoad knows
        // to fill in its general error.
        if (!link.error.empty()) {
            a->hasError = true;
            a->error = link.error;
        }
        return false;
    }
    a->hasError = false;
    a->error.clear();
    // Stage and uniform indices are looked up once per link and kept, so a commit needs no lookups
    // by name.
    a->baseTextureStage = device->GetSamplerStage(a->program, "qv_BaseTexture");
    a->uMatrices = device->GetUniformIndex(a->program, "qv_Matrices");
    a->uLightsDirection = device->GetUniformIndex(a->program, "qv_Lights_Direction");
    a->uLightsPosRange = device->GetUniformIndex(a->program, "qv_Lights_PosRange");
    a->uLightsColour = device->GetUniformIndex(a->program, "qv_Lights_Colour");
    a->uAmbientColour = device->GetUniformIndex(a->program, "qv_AmbientColour");
    a->uLightingEnabled = device->GetUniformIndex(a->program, "qv_LightingEnabled");
    return true;
}

void Shader_FreeAll()
{
    // Draws after this use the built-in programs; the device keeps the
    // programs themselves until it shuts down.
    if (s_current || s_selected) {
        // Vertices already batched were meant for the old shader, so they are drawn before the
        // program request changes.
        FlushBatch();
        SetPendingProgram(-1);
        g_BaseTextureStage = 0;
    }
    // Both pointers refer to objects owned by s_shaders and must be cleared before it is.
    s_current = s_selected = nullptr;
    s_commitPending = false;
    s_shaders.clear();
}

int32_t ShaderCount() { return static_cast<int32_t>(s_shaders.size()); }

ShaderAsset* ShaderGet(int32_t index)
{
    return index >= 0 && index < ShaderCount() ? s_shaders[static_cast<size_t>(index)].get() : nullptr;
}

bool ShaderExists(int32_t index) { return ShaderGet(index) != nullptr; }

int32_t ShaderFindByName(const char* name)
{
    if (!name) return -1;
    for (const auto& a : s_shaders) {
        // Two different records may share a name; the one with the lowest index is found.
        if (strcmp(a->name, name) == 0) return a->index;
    }
    return -1;
}

const char* ShaderGetName(int32_t index)
{
    const ShaderAsset* a = ShaderGet(index);
    return a ? a->name : "<undefined>";
}

void SelectShader(ShaderAsset* asset)
{
    if (asset == s_selected) return;
    // Selecting touches no device state; it just records whether CommitShader has work to do.
    s_commitPending = asset != s_current;
    s_selected = asset;
}

void CommitShader()
{
    // Draws batched so far belong to the previous program and must go out before another is
    // requested.
    FlushBatch();
    s_commitPending = false;
    s_current = s_selected;
    SetPendingProgram(s_current ? s_current->program : -1);
    if (!s_current) {
        g_BaseTextureStage = 0;
        return;
    }
    g_BaseTextureStage = s_current->baseTextureStage;
    // Comes after SetPendingProgram, since the flush inside makes the requested program current
    // for the uploads.
    UploadEngineUniforms(*s_current);
}

bool ShaderCommitPending() { return s_commitPending; }
ShaderAsset* CurrentShader() { return s_current; }
ShaderAsset* SelectedShader() { return s_selected; }

void Shader_Set(ShaderAsset* asset)
{
    SelectShader(asset);
    if (s_commitPending) CommitShader();
}

void Shader_Reset()
{
    // Flushes even when no shader is selected, a case in which the commit below does not run.
    FlushBatch();
    SelectShader(nullptr);
    if (s_commitPending) CommitShader();
}

void Shader_Install()
{
    RegisterChunkReader("SHDR", ShaderLoad);
    // An index without a shader leaves the present selection as it is.
    g_LayerShaderHooks.set = [](int32_t index) {
        if (ShaderAsset* a = ShaderGet(index)) Shader_Set(a);
    };
    g_LayerShaderHooks.reset = Shader_Reset;
}
