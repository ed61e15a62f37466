// Shader assets in process on the recording device: the "SHDR" chunk read,
// linked and looked up, damaged records refused, the selection and its
// commit against queued vertices, and the uniform and sampler built-ins
// with their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/VertexBatch.h"
#include "Room/Room_Draw.h"
#include "Platform/Console.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using valuetest::CallBuiltin;
using valuetest::Real;
using Bytes = std::vector<uint8_t>;

const char* const kVertex = "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\n"
                            "uniform mat4 qv_Matrices[5];\nvoid main() {}\n";
const char* const kFragment = "uniform sampler2D qv_BaseTexture;\nuniform sampler2D s_Mask;\nuniform vec3 u_Tint;\n"
                              "uniform int u_Mode;\nuniform vec4 u_Arr[4];\nuniform mat4 u_Bones[2];\nvoid main() {}\n";

toolkit::PackageBuilder::ShaderDef Def(const std::string& name, const std::string& vs, const std::string& fs)
{
    toolkit::PackageBuilder::ShaderDef d;
    d.name = name;
    d.vertex = vs;
    d.fragment = fs;
    d.esVertex = "es " + vs;
    return d;
}

// A package of four shaders: sh_tint (linked, with an attribute list), an
// empty slot, sh_broken (its fragment does not compile), sh_flat (no base
// texture sampler) and sh_none (no GLSL text for this back-end).
Bytes FourShaders()
{
    toolkit::PackageBuilder b;
    auto tint = Def("sh_tint", kVertex, kFragment);
    tint.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    b.AddShader(tint);
    b.AddEmptyShaderSlot();
    b.AddShader(Def("sh_broken", kVertex, "#error bad fragment\nvoid main() {}\n"));
    b.AddShader(Def("sh_flat", "uniform mat4 qv_Matrices[5];\n", "uniform float u_Fade;\n"));
    b.AddShader(Def("sh_none", "", ""));
    return b.Build();
}

BuiltinFunction Builtin(const char* name)
{
    if (FindBuiltinIndex(name) < 0) RegisterShaderFunctions();
    const char* found = nullptr;
    BuiltinFunction f = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(FindBuiltinIndex(name), &found, &f, &argc);
    return f;
}

RValue Call(const char* name, std::initializer_list<RValue> args) { return CallBuiltin(Builtin(name), args); }
double Number(const char* name, std::initializer_list<RValue> args) { return Call(name, args).val; }
std::string ErrorOf(const char* name, std::initializer_list<RValue> args)
{
    return valuetest::BuiltinErrorOf(Builtin(name), args);
}

RValue ArrayOf(int n)
{
    RValue v = valuetest::Arr(NewArray());
    for (int i = 0; i < n; ++i) {
        RValue e = Real(i + 1);
        ArraySetElement(&v, &e, nullptr, i);
    }
    return v;
}

class Shaders : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        Graphics_SetDevice(&device);
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        pkgtest::InstallTestRegistry();
        Shader_Install();
        device.calls.clear();
    }
    void TearDown() override
    {
        Shader_FreeAll();
        GraphicsShutdown();
        Graphics_SetDevice(nullptr);
        ValueLayerTest::TearDown();
    }
    // The package stays with the fixture: the assets point into it.
    void Load(Bytes package)
    {
        m_package = std::move(package);
        std::string log;
        ASSERT_TRUE(pkgtest::Load(m_package, &log)) << log;
        device.calls.clear();
    }
    // Queues a 3-vertex triangle list of the 16-byte layout.
    static void Triangle() { AllocVerts(4, nullptr, 16, 3); }
    std::vector<std::string> Calls(std::initializer_list<RecordedCall::Kind> kinds) const
    {
        std::vector<std::string> out;
        for (const RecordedCall& c : device.calls) {
            for (RecordedCall::Kind k : kinds) {
                if (c.kind == k) out.push_back(Describe(c));
            }
        }
        return out;
    }
    RecordingGraphicsDevice device;
    Bytes m_package;
};

TEST_F(Shaders, TheChunkIsReadLinkedWithItsAttributesAndLookedUp)
{
    m_package = FourShaders();
    std::string log;
    ASSERT_TRUE(pkgtest::Load(m_package, &log)) << log;

    // The empty slot takes no index.
    ASSERT_EQ(ShaderCount(), 4);
    EXPECT_STREQ(ShaderGetName(0), "sh_tint");
    EXPECT_STREQ(ShaderGetName(1), "sh_broken");
    EXPECT_STREQ(ShaderGetName(4), "<undefined>");
    EXPECT_EQ(ShaderFindByName("sh_flat"), 2);
    EXPECT_EQ(ShaderFindByName("SH_FLAT"), -1);

    const ShaderAsset* tint = ShaderGet(0);
    ASSERT_GE(tint->program, 0);
    EXPECT_STREQ(tint->texts[kGlslEsVertex], (std::string("es ") + kVertex).c_str());
    EXPECT_EQ(tint->texts[kGlslEsFragment], nullptr);
    EXPECT_EQ(device.programs[static_cast<size_t>(tint->program)].attributes,
              (std::vector<std::string>{"in_Position", "in_Colour", "in_TextureCoord"}));
    EXPECT_EQ(tint->baseTextureStage, 0);
    EXPECT_EQ(tint->uMatrices, 0);
    EXPECT_EQ(ShaderGet(2)->baseTextureStage, -1);

    EXPECT_EQ(ShaderGet(1)->program, -1);
    EXPECT_EQ(ShaderGet(1)->error, "#error bad fragment");
    EXPECT_TRUE(ShaderGet(1)->fragmentFailed);
    EXPECT_EQ(ShaderGet(3)->error, "Invalid shader");
    EXPECT_NE(log.find("Invalid shader (is it marked as incompatible type for this target?) \"sh_none\":\n"),
              std::string::npos)
        << log;

    const std::pair<int, double> compiled[] = {{0, 1}, {1, 0}, {2, 1}, {3, 0}};
    for (auto [index, expected] : compiled) EXPECT_EQ(Number("shader_is_compiled", {Real(index)}), expected) << index;
    EXPECT_EQ(ErrorOf("shader_is_compiled", {Real(4)}), "Illegal shader handle");
    EXPECT_EQ(ErrorOf("shader_get_name", {Real(-2)}), "Illegal shader index -2");
    EXPECT_EQ(ErrorOf("shader_get_uniform", {Real(9), valuetest::Str("u_Tint")}), "Illegal shader handle");
    EXPECT_EQ(Number("shader_get_uniform", {Real(0), valuetest::Str("u_Tint")}), 1);
    EXPECT_EQ(Number("shader_get_uniform", {Real(0), valuetest::Str("u_Missing")}), -1);
    EXPECT_EQ(Number("shader_get_uniform", {Real(1), valuetest::Str("u_Tint")}), -1);  // not linked
    EXPECT_EQ(Number("shader_get_sampler_index", {Real(0), valuetest::Str("s_Mask")}), 1);
    EXPECT_EQ(Number("shaders_are_supported", {}), 1);
}

// Offsets are checked against the chunk (records) and the package (texts,
// blobs); each failure names the chunk and loads nothing more.
TEST_F(Shaders, DamagedRecordsAreLoadErrorsNamingTheChunk)
{
    toolkit::PackageBuilder b;
    auto def = Def("sh", kVertex, kFragment);
    def.attributes = {"in_Position"};
    def.extensionVersion = 2;
    def.blobs = {{1, 2, 3}, {}, {}, {}, {9}, {8}};
    b.AddShader(def);
    m_package = b.Build();
    const Bytes good = m_package;
    const size_t data = pkgtest::ChunkData(good, "SHDR");
    const uint32_t chunkLength = pkgtest::Get(good, data - 4);
    const uint32_t record = pkgtest::Get(good, data + 4);
    const uint32_t ext = record + 48;  // after one attribute name
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"count past the chunk", data, chunkLength},
        {"record before the chunk", data + 4, 8},
        {"record at the chunk's end", data + 4, static_cast<uint32_t>(data) + chunkLength - 8},
        {"attribute count past the chunk", record + 40, 0x40000000},
        {"text past the package", record + 16, static_cast<uint32_t>(good.size()) + 4},
        {"attribute name past the package", record + 44, 0xFFFFFFF0u},
        {"blob size past the package", ext + 8, 0x7FFFFFFF},
        {"blob 6 past the package", ext + 44, static_cast<uint32_t>(good.size())},
    };
    Load(good);
    ASSERT_EQ(ShaderCount(), 1);
    EXPECT_EQ(ShaderGet(0)->blobSizes[0], 3u);
    ASSERT_NE(ShaderGet(0)->blobs[5], nullptr);
    EXPECT_EQ(*ShaderGet(0)->blobs[5], 8);
    for (const Case& c : cases) {
        Bytes bad = good;
        pkgtest::Put(bad, c.at, c.value);
        std::string log;
        EXPECT_FALSE(pkgtest::Load(bad, &log)) << c.name;
        EXPECT_NE(log.find("chunk SHDR"), std::string::npos) << c.name << ": " << log;
    }
    // A record listed twice, copied word for word to another place, or
    // written again with texts of its own, is one shader given twice.
    {
        toolkit::PackageBuilder two;
        for (const char* name : {"sh_a", "sh_b"}) {
            auto d = Def(name, kVertex, kFragment);
            d.attributes = {"in_Position", "in_Colour"};
            two.AddShader(d);
        }
        const Bytes pair = two.Build();
        const size_t at = pkgtest::ChunkData(pair, "SHDR");
        const uint32_t first = pkgtest::Get(pair, at + 4), second = pkgtest::Get(pair, at + 8);
        Bytes listed = pair;
        pkgtest::Put(listed, at + 8, first);
        Bytes copied = pair;
        const uint32_t words = 11 + pkgtest::Get(pair, first + 40);  // and the attribute names
        for (uint32_t w = 0; w < words; ++w) pkgtest::Put(copied, second + 4 * w, pkgtest::Get(pair, first + 4 * w));
        toolkit::PackageBuilder again;
        auto d = Def("sh_a", kVertex, kFragment);
        d.attributes = {"in_Position", "in_Colour"};
        again.AddShader(d);
        again.AddShader(d);
        Bytes rewritten = again.Build();
        const size_t table = pkgtest::ChunkData(rewritten, "SHDR");
        ASSERT_NE(pkgtest::Get(rewritten, pkgtest::Get(rewritten, table + 4)),
                  pkgtest::Get(rewritten, pkgtest::Get(rewritten, table + 8)))
            << "the names lie apart";
        for (const Bytes* bad : {&listed, &copied, &rewritten}) {
            std::string log;
            EXPECT_FALSE(pkgtest::Load(*bad, &log));
            EXPECT_NE(log.find("chunk SHDR: shader record 1 repeats record 0"), std::string::npos) << log;
        }
        Load(pair);  // two shaders of one source are two shaders
        EXPECT_EQ(ShaderCount(), 2);
    }
    // An extension block cut by the chunk's end.
    Bytes cut = good;
    pkgtest::Put(cut, data + 4, static_cast<uint32_t>(data) + chunkLength - 48);
    pkgtest::Put(cut, data + chunkLength - 48 + 4, 0x80000002u);
    std::string log;
    EXPECT_FALSE(pkgtest::Load(cut, &log));
    EXPECT_NE(log.find("chunk SHDR"), std::string::npos) << log;
}

// The attribute names may run up to the chunk's last word and not one word
// past it. The count is raised so that the names reach the chunk's end; the
// words it then takes in (the chunk's texts) are zeroed, names of no text.
TEST_F(Shaders, AttributeNamesMayEndAtTheChunksEndButNotOneWordPast)
{
    toolkit::PackageBuilder b;
    auto def = Def("sh", kVertex, kFragment);
    def.attributes = {"in_Position"};
    b.AddShader(def);
    Bytes package = b.Build();
    const size_t data = pkgtest::ChunkData(package, "SHDR");
    const size_t end = data + pkgtest::Get(package, data - 4);
    const size_t names = pkgtest::Get(package, data + 4) + 44;
    ASSERT_EQ((end - names) % 4, 0u);
    const uint32_t reaching = static_cast<uint32_t>((end - names) / 4);
    ASSERT_GT(reaching, 1u);
    std::fill(package.begin() + static_cast<long>(names + 4), package.begin() + static_cast<long>(end), 0);
    const struct {
        uint32_t count;
        bool loads;
    } cases[] = {{reaching, true}, {reaching + 1, false}};
    for (const auto& c : cases) {
        Bytes bad = package;
        pkgtest::Put(bad, names - 4, c.count);
        std::string log;
        EXPECT_EQ(pkgtest::Load(bad, &log), c.loads) << c.count << ": " << log;
        if (c.loads) {
            ASSERT_EQ(ShaderCount(), 1);
            EXPECT_EQ(ShaderGet(0)->attributes.size(), c.count);
        } else {
            EXPECT_NE(log.find("attribute names run past the chunk"), std::string::npos) << log;
        }
    }
}

TEST_F(Shaders, ASelectionCommitsAfterTheQueuedVerticesAndUploadsTheMatrices)
{
    Load(FourShaders());
    const int32_t tint = ShaderGet(0)->program, flat = ShaderGet(2)->program;
    using K = RecordedCall::Kind;

    Triangle();
    Call("shader_set", {Real(0)});
    EXPECT_EQ(Number("shader_current", {}), 0);
    // The queued triangle is drawn before the program changes; the matrices
    // go to the new program after it is current.
    EXPECT_EQ(Calls({K::DrawBatch, K::UseProgram, K::SetUniformMatrices}),
              (std::vector<std::string>{"DrawBatch(4, 3, 16, 16)", "UseProgram(" + std::to_string(tint) + ")",
                                        "SetUniformMatrices(" + std::to_string(tint) + ", 0, 5)"}));
    EXPECT_EQ(g_BaseTextureStage, 0);

    // The current shader again: nothing, not even a flush.
    Triangle();
    device.calls.clear();
    Call("shader_set", {Real(0)});
    EXPECT_TRUE(device.calls.empty());

    // Vertices reserved before the next selection are drawn with the first.
    Call("shader_set", {Real(2)});
    EXPECT_EQ(Calls({K::DrawBatch, K::UseProgram}),
              (std::vector<std::string>{"DrawBatch(4, 3, 16, 16)", "UseProgram(" + std::to_string(flat) + ")"}));
    // Without a base texture sampler the batch texture is bound nowhere.
    EXPECT_EQ(g_BaseTextureStage, -1);

    // A shader that did not link requests the built-in programs.
    device.calls.clear();
    Call("shader_set", {Real(1)});
    EXPECT_EQ(Calls({K::UseProgram}), (std::vector<std::string>{"UseProgram(-1)"}));

    Call("shader_set", {Real(0)});
    device.calls.clear();
    Call("shader_reset", {});
    // Going back to the built-ins takes effect at the next flush.
    EXPECT_TRUE(Calls({K::UseProgram}).empty());
    FlushBatch();
    EXPECT_EQ(Calls({K::UseProgram}), (std::vector<std::string>{"UseProgram(-1)"}));
    EXPECT_EQ(g_BaseTextureStage, 0);
    EXPECT_EQ(Number("shader_current", {}), -1);
    EXPECT_EQ(ErrorOf("shader_set", {Real(4)}), "Illegal shader handle");

    // Layers select through the same path.
    g_LayerShaderHooks.set(2);
    EXPECT_EQ(CurrentShader(), ShaderGet(2));
    g_LayerShaderHooks.reset();
    EXPECT_EQ(CurrentShader(), nullptr);
}

TEST_F(Shaders, UniformBuiltinsReachTheCurrentProgramWithTheirCounts)
{
    Load(FourShaders());
    const std::string p = std::to_string(ShaderGet(0)->program);
    using K = RecordedCall::Kind;
    const double tintU = 1, modeU = 2, arrU = 3, bonesU = 4;

    // Without a current shader the setters do nothing.
    Call("shader_set_uniform_f", {Real(tintU), Real(1), Real(2), Real(3)});
    EXPECT_TRUE(Calls({K::SetUniformFloats}).empty());

    Call("shader_set", {Real(0)});
    device.calls.clear();
    Call("shader_set_uniform_f", {Real(tintU), Real(0.5), Real(0.25), Real(1), Real(9)});  // vec3: three used
    Call("shader_set_uniform_i", {Real(modeU), Real(7.9)});
    Call("shader_set_uniform_f", {Real(99), Real(1)});  // a handle outside the list
    Call("shader_set_uniform_f", {Real(-1), Real(1)});
    Call("shader_set_uniform_f_array", {Real(arrU), ArrayOf(10)});
    Call("shader_set_uniform_matrix_array", {Real(bonesU), ArrayOf(20)});  // one whole matrix
    Call("shader_set_uniform_matrix", {Real(bonesU)});
    EXPECT_EQ(Calls({K::SetUniformFloats, K::SetUniformInts, K::SetUniformFloatArray, K::SetUniformMatrices}),
              (std::vector<std::string>{"SetUniformFloats(" + p + ", 1, 3)", "SetUniformInts(" + p + ", 2, 1)",
                                        "SetUniformFloatArray(" + p + ", 3, 10)",
                                        "SetUniformMatrices(" + p + ", 4, 1)", "SetUniformMatrices(" + p + ", 4, 1)"}));
    EXPECT_EQ(device.CallsOf(K::SetUniformFloats)[0]->values, (std::vector<float>{0.5f, 0.25f, 1}));
    EXPECT_EQ(device.CallsOf(K::SetUniformInts)[0]->values, (std::vector<float>{7}));
    EXPECT_EQ(device.CallsOf(K::SetUniformMatrices)[0]->values.size(), 16u);

    EXPECT_EQ(ErrorOf("shader_set_uniform_f_array", {Real(arrU), ArrayOf(17)}),
              "shader_set_uniform_f_array: Array too large for shader");
    EXPECT_EQ(ErrorOf("shader_set_uniform_i_array", {Real(modeU), Real(3)}), "Illegal argument type");
    EXPECT_EQ(ErrorOf("shader_set_uniform_f_array", {Real(arrU), ArrayOf(0)}), "Illegal array count");
    EXPECT_EQ(ErrorOf("shader_set_uniform_matrix_array", {Real(bonesU), ArrayOf(15)}), "Illegal array count");
    EXPECT_EQ(ErrorOf("shader_set_uniform_f_array", {Real(arrU)}), "Illegal argument type");
}

TEST_F(Shaders, TextureStagesOutsideTheDeviceBindNothing)
{
    Load(FourShaders());
    using K = RecordedCall::Kind;
    Call("texture_set_stage", {Real(1), Real(-1)});
    Call("texture_set_stage", {Real(8), Real(-1)});
    Call("texture_set_stage", {Real(-3), Real(-1)});
    EXPECT_EQ(Calls({K::SetTexture}), (std::vector<std::string>{"SetTexture(1, 0)"}));
}

TEST_F(Shaders, TheCornerIdSwitchMarksQuadCorners)
{
    BuiltinFunction corner = nullptr;
    const char* found = nullptr;
    int32_t argc = 0;
    if (FindBuiltinIndex("shader_enable_corner_id") < 0) RegisterGraphicsFunctions();
    GetBuiltinFunction(FindBuiltinIndex("shader_enable_corner_id"), &found, &corner, &argc);
    CallBuiltin(corner, {Real(1)});
    EXPECT_TRUE(CornerIdsEnabled());
    CallBuiltin(corner, {Real(0)});
    EXPECT_FALSE(CornerIdsEnabled());
}

} // namespace
