// GLSL programs: compiling, linking, the engine's attributes and uniforms,
// lazy switching, and the built-in programs chosen by layout, fog, alpha test
// and light count. Matrices go up untransposed from row-major storage: GLSL
// reads them transposed, so matrix x vector there is the row-vector product.
#include "Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <cstring>

#include "Graphics/VertexFormat.h"
#include "Graphics_API/CommonOpenGL/GraphicsM.h"
#include "Platform/Console.h"

namespace ogl {

namespace {

// Owns the program records. A program's id is its index here, and entries are added at the end and
// not removed singly, so ids hold until Shader_FreeAllPrograms.
std::vector<ShaderProgram*> s_programs;
// Id of the user program chosen by Shader_SelectActive; -1 leaves the choice to the built-in
// programs.
int32_t s_active = -1;
// The program GL is believed to have bound, letting UseProgram skip repeated binds. 0 stands for
// none or unknown, so the next real program is bound for certain.
GLuint s_boundGL = 0;

// Groups: colour (16), textured (24), unlit 36, lit 36 (16 variants).
constexpr int32_t kGroupSizes[4] = {4, 4, 4, 16};
// Program ids by group and variant, -1 where a build failed. An entry means something only while
// s_builtBuilt of its group is true.
int32_t s_builtin[4][16];
bool s_builtBuilt[4] = {};

// Maps a light count of 0 to 8 to a code c whose variant has 1 << c light slots, the smallest that
// fits: 1 light gives code 0 and 1 slot, 3 lights give code 2 and 4 slots, 5 lights give code 3
// and 8 slots.
constexpr int32_t kLightCodeByCount[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

void UseProgram(GLuint name)
{
    if (name == s_boundGL) return;
    glUseProgram(name);
    s_boundGL = name;
}

// Fetches the info log of a shader or, with program set, of a program. The result is cut to the
// characters actually written, which drops the terminator.
std::string ReadLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // If the driver reports no usable length, the log is still asked for with a buffer of 1024
    // bytes.
    if (length <= 1) length = 1024;
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    if (program) glGetProgramInfoLog(object, length, &written, log.data());
    else glGetShaderInfoLog(object, length, &written, log.data());
    log.resize(static_cast<size_t>(written > 0 ? written : 0));
    return log;
}

// Returns the shader name, or 0 after logging the failure and deleting the object. error may be
// null; otherwise it receives the compiler log.
GLuint CompileShader(GLenum type, const std::string& text, std::string* error)
{
    const GLuint shader = glCreateShader(type);
    if (!shader) {
        if (error) *error = "Could not create GL shader object\n";
        g_LogConsole.Output("Copying error %s\n", "Could not create GL shader object\n");
        return 0;
    }
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    const std::string log = ReadLog(shader, false);
    g_LogConsole.Output("Error compiling shader:\n%s\n", log.c_str());
    g_LogConsole.Output("\n%s\n", text.c_str());
    if (error) *error = log;
    g_LogConsole.Output("Copying error %s\n", log.c_str());
    glDeleteShader(shader);
    return 0;
}

// Derives an attribute's usage from its name. in_Colour0 to in_Colour16 count as colours, also in
// the spelling in_Color; in_Colour17 and any unrecognised name fall through to texture coordinate.
int32_t UsageOf(const std::string& name)
{
    if (name == "in_Position") return kVuPosition;
    if (name == "in_Normal") return kVuNormal;
    if (name == "in_Colour" || name == "in_Color") return kVuColour;
    for (const char* stem : {"in_Colour", "in_Color"}) {
        const size_t n = strlen(stem);
        if (name.size() > n && name.compare(0, n, stem) == 0) {
            const std::string digits = name.substr(n);
            // The order of the tests protects std::stoi: it sees one or two characters, all
            // digits, so it can neither throw nor overflow.
            if (digits.size() <= 2 && digits.find_first_not_of("0123456789") == std::string::npos &&
                std::stoi(digits) <= 16)
                return kVuColour;
        }
    }
    return kVuTexCoord;
}

// Splits a GLSL type into components per column and columns: a vec3 is 3 and 1, a mat3 is 3 and 3.
// Types without a case, vec4 among them, count as 4 and 1.
void ComponentsOf(GLenum type, int32_t* components, int32_t* columns)
{
    *columns = 1;
    switch (type) {
    case GL_INT:
    case GL_FLOAT:
    case GL_BOOL: *components = 1; break;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: *components = 2; break;
    case GL_FLOAT_MAT2: *components = 2, *columns = 2; break;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: *components = 3; break;
    case GL_FLOAT_MAT3: *components = 3, *columns = 3; break;
    case GL_FLOAT_MAT4: *components = 4, *columns = 4; break;
    default: *components = 4; break;
    }
}

// Builds the GL objects from the texts and attribute names stored in p, then refills its
// locations, samplers, uniforms and attributes. It serves both first creation and rebuilding. On
// failure the partial objects stay in p, and the caller must pass it to DeleteGLObjects. It ends
// with no program bound.
bool CreateProgram(ShaderProgram* p, std::string* error, int32_t* fragmentFailed)
{
    *fragmentFailed = 0;
    p->vertexShader = CompileShader(GL_VERTEX_SHADER, p->vertexText, error);
    if (!p->vertexShader) return false;
    p->fragmentShader = CompileShader(GL_FRAGMENT_SHADER, p->fragmentText, error);
    if (!p->fragmentShader) {
        *fragmentFailed = 1;
        return false;
    }
    p->program = glCreateProgram();
    if (!p->program) {
        if (error) *error = "Could not create GL program object\n";
        return false;
    }
    glAttachShader(p->program, p->vertexShader);
    glAttachShader(p->program, p->fragmentShader);
    glLinkProgram(p->program);
    GLint ok = 0;
    glGetProgramiv(p->program, GL_LINK_STATUS, &ok);
    if (!ok) {
        const std::string log = ReadLog(p->program, true);
        g_LogConsole.Output("Error linking program:\n%s\n", log.c_str());
        if (error) *error = log;
        return false;
    }
    const GLuint prog = p->program;
    // A location is -1 when the linked program does not use the name, which is why the upload code
    // tests for >= 0 first.
    p->inPosition = glGetAttribLocation(prog, "in_Position");
    p->inNormal = glGetAttribLocation(prog, "in_Normal");
    p->inTextureCoord = glGetAttribLocation(prog, "in_TextureCoord");
    p->inColour = glGetAttribLocation(prog, "in_Colour");
    p->matrices = glGetUniformLocation(prog, "qv_Matrices");
    p->baseTexture = glGetUniformLocation(prog, "qv_BaseTexture");
    p->lightingEnabled = glGetUniformLocation(prog, "qv_LightingEnabled");
    p->vsFogEnabled = glGetUniformLocation(prog, "qv_VS_FogEnabled");
    p->psFogEnabled = glGetUniformLocation(prog, "qv_PS_FogEnabled");
    p->fogStart = glGetUniformLocation(prog, "qv_FogStart");
    p->rcpFogRange = glGetUniformLocation(prog, "qv_RcpFogRange");
    p->fogColour = glGetUniformLocation(prog, "qv_FogColour");
    p->alphaTestEnabled = glGetUniformLocation(prog, "qv_AlphaTestEnabled");
    p->alphaRefValue = glGetUniformLocation(prog, "qv_AlphaRefValue");
    p->ambient = glGetUniformLocation(prog, "u_LightEnv.ambientcol");
    // An array's name without an index gives the location of its first element, from which
    // UploadLights fills the whole array.
    p->dirLightDir = glGetUniformLocation(prog, "u_LightEnv.m_dirLights_dir");
    p->dirLightColour = glGetUniformLocation(prog, "u_LightEnv.m_dirLights_diffusecol");
    p->pointLightPosRange = glGetUniformLocation(prog, "u_LightEnv.m_pointLights_posrange");
    p->pointLightColour = glGetUniformLocation(prog, "u_LightEnv.m_pointLights_diffusecol");

    // glUniform1i acts on the bound program, so the program must be in use before the loop assigns
    // sampler stages.
    UseProgram(prog);
    p->samplers.clear();
    p->uniforms.clear();
    GLint count = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
    // Stage 0 is kept for qv_BaseTexture if the program uses it. With two further 2D samplers the
    // stages are 0, 1 and 2; without qv_BaseTexture those two get 0 and 1.
    int32_t nextStage = p->baseTexture >= 0 ? 1 : 0;
    std::vector<ShaderSampler> samplers;
    for (GLint i = 0; i < count; ++i) {
        char name[128];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(prog, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        std::string n(name, static_cast<size_t>(length));
        // Arrays are reported as "name[0]".
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
        const GLint location = glGetUniformLocation(prog, n.c_str());
        if (type == GL_SAMPLER_2D) {
            const int32_t stage = n == "qv_BaseTexture" ? 0 : nextStage++;
            glUniform1i(location, stage);
            samplers.push_back({n, location, stage});
        } else if (type == GL_SAMPLER_CUBE) {
            // Cube samplers get no entry in either list, so GetUniformIndex and GetSamplerStage
            // return -1 for them.
            continue;
        } else {
            ShaderUniform u;
            u.name = n;
            u.location = location;
            u.type = type;
            ComponentsOf(type, &u.components, &u.columns);
            u.floatsPerElement = u.components * u.columns;
            // GL reports 1 here for a uniform that is not an array, and the element count
            // otherwise.
            u.arraySize = size;
            p->uniforms.push_back(u);
        }
    }
    // Reorders the samplers so that the index in p->samplers equals the stage, whatever order GL
    // listed them in. The test in the loop keeps the write inside the vector.
    p->samplers.resize(samplers.size());
    for (const ShaderSampler& s : samplers) {
        if (s.stage < static_cast<int32_t>(p->samplers.size())) p->samplers[static_cast<size_t>(s.stage)] = s;
    }
    p->attributes.clear();
    // Counts how often each usage has occurred. For in_Position, in_TextureCoord and in_Tangent
    // the last two are both texture coordinates, with usage index 0 and 1, so the order of
    // attributeNames matters. An attribute the linker dropped has location -1 but still takes its
    // index.
    int32_t seen[16] = {};
    for (const std::string& name : p->attributeNames) {
        ShaderAttribute a;
        a.location = glGetAttribLocation(prog, name.c_str());
        a.usage = UsageOf(name);
        a.usageIndex = seen[a.usage]++;
        p->attributes.push_back(a);
    }
    // Goes to GL directly and resets the cache with it, so that both agree that nothing is bound.
    glUseProgram(0);
    s_boundGL = 0;
    return true;
}

// Zeroes the names after deletion. The record keeps its source texts, and program == 0 marks it as
// needing a rebuild in Shader_RestoreShaderManager.
void DeleteGLObjects(ShaderProgram* p)
{
    if (p->program) glDeleteProgram(p->program);
    if (p->vertexShader) glDeleteShader(p->vertexShader);
    if (p->fragmentShader) glDeleteShader(p->fragmentShader);
    p->program = p->vertexShader = p->fragmentShader = 0;
}

// --- The built-in sources ---

const char* const kVertexLibrary = R"(
#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5
uniform mat4 qv_Matrices[MATRICES_MAX];
uniform bool qv_LightingEnabled;
uniform bool qv_VS_FogEnabled;
uniform float qv_FogStart;
uniform float qv_RcpFogRange;
#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
#define MIRROR_WIN32_LIGHTING_EQUATION
struct LightEnv {
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;
float FogFactor(vec4 pos)
{
#ifdef USE_FOG
    return ((qv_Matrices[MATRIX_WORLD_VIEW] * pos).z - qv_FogStart) * qv_RcpFogRange;
#else
    return 0.0;
#endif
}
vec4 Lighting(vec4 colour, vec4 pos, vec3 normal)
{
    vec3 n = -normalize((qv_Matrices[MATRIX_WORLD] * vec4(normal, 0.0)).xyz);
    vec3 wpos = (qv_Matrices[MATRIX_WORLD] * pos).xyz;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; ++i)
        sum += max(0.0, dot(n, u_LightEnv.m_dirLights_dir[i].xyz)) * u_LightEnv.m_dirLights_diffusecol[i];
    for (int i = 0; i < MAX_VS_LIGHTS; ++i) {
        vec3 d = wpos - u_LightEnv.m_pointLights_posrange[i].xyz;
        float l = length(d);
        d /= l;
#ifdef MIRROR_WIN32_LIGHTING_EQUATION
        float atten = l < u_LightEnv.m_pointLights_posrange[i].w ? 1.0 : 0.0;
#else
        float atten = clamp(1.0 - l / u_LightEnv.m_pointLights_posrange[i].w, 0.0, 1.0);
#endif
        sum += max(0.0, dot(n, d)) * atten * u_LightEnv.m_pointLights_diffusecol[i];
    }
    sum *= colour;
    sum += u_LightEnv.ambientcol;
    sum = min(sum, vec4(1.0));
    sum.a = colour.a;
    return sum;
}
)";

// Shared by the built-in fragment shaders. Without the matching define, AlphaTest does nothing and
// Fog returns its input. An alpha equal to the reference is discarded too. The fog factor is
// clamped here, per pixel: 0 leaves the colour alone and 1 gives the full fog colour.
const char* const kFragmentLibrary = R"(
uniform sampler2D qv_BaseTexture;
uniform bool qv_PS_FogEnabled;
uniform vec4 qv_FogColour;
uniform bool qv_AlphaTestEnabled;
uniform float qv_AlphaRefValue;
void AlphaTest(vec4 c)
{
#ifdef USE_ALPHATEST
    if (c.a <= qv_AlphaRefValue) discard;
#endif
}
vec4 Fog(vec4 c, float f)
{
#ifdef USE_FOG
    c.rgb = mix(c.rgb, qv_FogColour.rgb, clamp(f, 0.0, 1.0));
#endif
    return c;
}
)";

// The vertex main of the two textured groups.
const char* const kTexturedVertexMain = R"(attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec4 v_Colour;
varying vec2 v_TexCoord;
varying float v_Fog;
void main()
{
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = qv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_Colour = in_Colour;
    v_TexCoord = in_TextureCoord;
    v_Fog = FogFactor(pos);
}
)";

// Vertex mains by group.
const char* const kVertexMains[4] = {
    R"(attribute vec3 in_Position;
attribute vec4 in_Colour;
varying vec4 v_Colour;
varying float v_Fog;
void main()
{
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = qv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_Colour = in_Colour;
    v_Fog = FogFactor(pos);
}
)",
    kTexturedVertexMain,
    kTexturedVertexMain,
    R"(attribute vec3 in_Position;
attribute vec3 in_Normal;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec4 v_Colour;
varying vec2 v_TexCoord;
varying float v_Fog;
void main()
{
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = qv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_Colour = Lighting(in_Colour, pos, in_Normal);
    v_TexCoord = in_TextureCoord;
    v_Fog = FogFactor(pos);
}
)",
};

// Used by group 0. It does not sample qv_BaseTexture, so these programs need no texture stage.
const char* const kFragmentColourMain = R"(varying vec4 v_Colour;
varying float v_Fog;
void main()
{
    vec4 c = v_Colour;
    AlphaTest(c);
    gl_FragColor = Fog(c, v_Fog);
}
)";

// The alpha test sees vertex alpha times texture alpha and comes before the fog, which changes
// colour but not alpha.
const char* const kFragmentTexturedMain = R"(varying vec4 v_Colour;
varying vec2 v_TexCoord;
varying float v_Fog;
void main()
{
    vec4 c = v_Colour * texture2D(qv_BaseTexture, v_TexCoord);
    AlphaTest(c);
    gl_FragColor = Fog(c, v_Fog);
}
)";

// Turns a variant number into defines: bit 0 is fog, bit 1 the alpha test and, in group 3, bits 2
// and 3 the light code. Variant 13 (binary 1101) has fog, no alpha test and 1 << 3 = 8 lights.
// Shader_GetProgramForFormat composes its numbers in the same way.
std::string Defines(int32_t group, int32_t v)
{
    std::string s;
    if (v & 1) s += "#define USE_FOG\n";
    if (v & 2) s += "#define USE_ALPHATEST\n";
    if (group == 3) s += "#define MAX_VS_LIGHTS " + std::to_string(1 << ((v >> 2) & 3)) + "\n";
    return s;
}

// Needs p to be bound. The 5 is MATRICES_MAX of the vertex library. The version is recorded even
// if the program has no qv_Matrices, so the check before a draw does not come back here until a
// matrix changes.
void UploadMatrices(ShaderProgram* p)
{
    if (p->matrices >= 0) glUniformMatrix4fv(p->matrices, 5, GL_FALSE, &g_Matrices[0][0]);
    p->matrixVersion = g_MatrixVersion;
}

// Sorts the enabled lights into a directional and a point list, each packed from slot 0, and
// uploads both. count is the number of slots per kind in the variant, at most 8. With lights 0 and
// 5 directional, light 2 a point light and count 4, slots 2 and 3 of the first list and 1 to 3 of
// the second are padded.
void UploadLights(const ShaderProgram* p, int32_t count)
{
    float dir[8][4], dirCol[8][4], pos[8][4], posCol[8][4];
    int32_t nd = 0, np = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (!(g_Lights.enabled & (1u << i))) continue;
        const bool point = g_Lights.kind[i] == 1;
        float(*vec)[4] = point ? pos : dir;
        float(*col)[4] = point ? posCol : dirCol;
        int32_t& n = point ? np : nd;
        // A light beyond the slots of its kind is left out; the other kind may still have room.
        if (n >= count) continue;
        vec[n][0] = g_Lights.vector[i][0];
        vec[n][1] = g_Lights.vector[i][1];
        vec[n][2] = g_Lights.vector[i][2];
        // Written for both kinds, but the shader reads w for point lights alone, as their range.
        vec[n][3] = g_Lights.range[i];
        memcpy(col[n], g_Lights.colour[i], sizeof col[n]);
        ++n;
    }
    // The shader sums over every slot, so spare ones need defined values; black makes them add
    // nothing.
    for (; nd < count; ++nd) {
        const float unused[4] = {0, 1, 0, 1}, none[4] = {0, 0, 0, 0};
        memcpy(dir[nd], unused, sizeof unused);
        memcpy(dirCol[nd], none, sizeof none);
    }
    for (; np < count; ++np) {
        const float unused[4] = {0, 1, 0, 1}, none[4] = {0, 0, 0, 0};
        memcpy(pos[np], unused, sizeof unused);
        memcpy(posCol[np], none, sizeof none);
    }
    if (p->ambient >= 0) glUniform4fv(p->ambient, 1, g_Lights.ambient);
    if (p->dirLightDir >= 0) glUniform4fv(p->dirLightDir, count, &dir[0][0]);
    if (p->dirLightColour >= 0) glUniform4fv(p->dirLightColour, count, &dirCol[0][0]);
    if (p->pointLightPosRange >= 0) glUniform4fv(p->pointLightPosRange, count, &pos[0][0]);
    if (p->pointLightColour >= 0) glUniform4fv(p->pointLightColour, count, &posCol[0][0]);
}

// The program's uniform, with the program bound for the upload.
const ShaderUniform* UniformAt(int32_t program, int32_t u)
{
    const ShaderProgram* p = GetProgram(program);
    // A record whose GL program is deleted or failed to rebuild has program 0; it is refused here,
    // so the caller uploads nothing.
    if (!p || !p->program || u < 0 || u >= static_cast<int32_t>(p->uniforms.size())) return nullptr;
    // Changes the binding as a side effect, which is why Shader_GetProgramForFormat binds its own
    // program again before a draw.
    UseProgram(p->program);
    return &p->uniforms[static_cast<size_t>(u)];
}

} // namespace

// Copies the texts and names into a new record, builds it and returns its id, or -1 for missing or
// empty sources and for a failed build. The copies are what allows a later rebuild. error and
// fragmentFailed may be null.
int32_t CreateProgramFromSources(const char* vertexText, const char* fragmentText, std::string* error,
                                 int32_t* fragmentFailed, int32_t attributeCount, const char* const* attributeNames)
{
    int32_t dummy = 0;
    if (!fragmentFailed) fragmentFailed = &dummy;
    *fragmentFailed = 0;
    if (!vertexText || !fragmentText || !*vertexText || !*fragmentText) return -1;
    auto* p = new ShaderProgram;
    p->vertexText = vertexText;
    p->fragmentText = fragmentText;
    // A null name still takes an entry, so entry i goes on describing attribute i of the caller.
    for (int32_t i = 0; i < attributeCount && attributeNames; ++i)
        p->attributeNames.emplace_back(attributeNames[i] ? attributeNames[i] : "");
    if (!CreateProgram(p, error, fragmentFailed)) {
        DeleteGLObjects(p);
        delete p;
        return -1;
    }
    s_programs.push_back(p);
    return static_cast<int32_t>(s_programs.size()) - 1;
}

// Null for an id out of range, -1 included. A record that is returned may still have program 0, so
// callers that need GL check that as well.
ShaderProgram* GetProgram(int32_t id)
{
    return id >= 0 && id < static_cast<int32_t>(s_programs.size()) ? s_programs[static_cast<size_t>(id)] : nullptr;
}
int32_t ProgramCount() { return static_cast<int32_t>(s_programs.size()); }

// Gives -1 for a group not yet built, a variant outside the group or a program that failed to
// build. GetProgram turns that into null.
int32_t BuiltinProgramId(int32_t group, int32_t variant)
{
    if (group < 0 || group > 3 || variant < 0 || variant >= kGroupSizes[group] || !s_builtBuilt[group]) return -1;
    return s_builtin[group][variant];
}

int32_t ActiveProgram() { return s_active; }

// Builds the 28 variants, skipping groups already done. A group counts as built even if some of
// its programs failed, so failures are not tried again on each call.
void Shader_BuildBuiltinPrograms()
{
    for (int32_t group = 0; group < 4; ++group) {
        if (s_builtBuilt[group]) continue;
        for (int32_t v = 0; v < kGroupSizes[group]; ++v) {
            const std::string defines = Defines(group, v);
            // GLSL wants #version ahead of everything but comments and blank space, and the
            // defines have to precede the library whose #ifdef lines test them.
            const std::string vs = "#version 120\n#define LOWPREC \n" + defines + kVertexLibrary + kVertexMains[group];
            const std::string fs = "#version 120\n#define HIGHPREC \n#define LOWPREC \n" + defines + kFragmentLibrary +
                                   (group == 0 ? kFragmentColourMain : kFragmentTexturedMain);
            std::string error;
            int32_t fragmentFailed = 0;
            s_builtin[group][v] = CreateProgramFromSources(vs.c_str(), fs.c_str(), &error, &fragmentFailed);
        }
        s_builtBuilt[group] = true;
    }
}

// Clears the flags alone. The ids in s_builtin are ignored until Shader_BuildBuiltinPrograms
// stores new ones.
void Shader_ForgetBuiltinPrograms()
{
    for (bool& b : s_builtBuilt) b = false;
}

// Unbinds first, because GL puts off deleting a program that is in use. The records and their ids
// survive, ready for Shader_RestoreShaderManager.
void Shader_DeleteAllGLPrograms()
{
    glUseProgram(0);
    s_boundGL = 0;
    for (ShaderProgram* p : s_programs) DeleteGLObjects(p);
}

// Frees the records without any GL call, so Shader_DeleteAllGLPrograms has to come first while the
// context lives. All ids become invalid, and the built-in groups are built again only after
// Shader_ForgetBuiltinPrograms.
void Shader_FreeAllPrograms()
{
    for (ShaderProgram* p : s_programs) delete p;
    s_programs.clear();
    s_active = -1;
}

// Rebuilds each record without a GL program in its old place, so ids held elsewhere stay valid. A
// record that fails keeps program 0; if it is the active one, drawing falls back to the built-in
// programs.
void Shader_RestoreShaderManager()
{
    for (ShaderProgram* p : s_programs) {
        if (p->program) continue;
        std::string error;
        int32_t fragmentFailed = 0;
        if (!CreateProgram(p, &error, &fragmentFailed)) DeleteGLObjects(p);
    }
    s_boundGL = 0;
    if (const ShaderProgram* p = GetProgram(s_active)) UseProgram(p->program);
}

// For use after code outside this cache has changed the bound program: the next UseProgram with a
// real program then reaches GL.
void Shader_ForgetBound() { s_boundGL = 0; }

// An id without a record selects the built-in programs. In that case nothing is bound here; the
// next Shader_GetProgramForFormat does it.
void Shader_SelectActive(int32_t id)
{
    const ShaderProgram* p = GetProgram(id);
    s_active = p ? id : -1;
    if (p) UseProgram(p->program);
}

// Uploads without comparing versions, unlike the check in Shader_GetProgramForFormat, and does
// nothing while no user program is active.
void Shader_UploadMatricesToUserProgram()
{
    ShaderProgram* p = GetProgram(s_active);
    if (!p || !p->program) return;
    UseProgram(p->program);
    UploadMatrices(p);
}

// Picks, binds and fills the program for a draw in the given vertex format. An active user program
// wins whatever the format; otherwise the format and render states select a built-in one. Returns
// false, with out untouched, if no program fits.
bool Shader_GetProgramForFormat(int32_t format, DrawProgram* out)
{
    const VertexFormat* vf = nullptr;
    uint32_t mask;
    if (static_cast<uint32_t>(format) & kVertexFormatIdBit) {
        vf = VertexFormat_Find(static_cast<uint32_t>(format));
        // An unknown format keeps mask 0, which matches no built-in group, but a user program can
        // still draw it.
        mask = 0;
        if (vf) {
            for (const VertexElement& e : vf->elements) {
                if (e.usage == kVuPosition) mask |= 1;
                else if (e.usage == kVuColour) mask |= 2;
                else if (e.usage == kVuNormal) mask |= 8;
                else if (e.usage == kVuTexCoord) mask |= 4;
            }
        }
    } else {
        // Bits are 1 position, 2 colour, 4 texture coordinate and 8 normal. Format 16 has position
        // and colour (3), 24 adds the texture coordinate (7), and other values count as the full
        // layout (15).
        mask = format == 16 ? 3 : format == 24 ? 7 : 15;
    }
    ShaderProgram* p = GetProgram(s_active);
    bool builtin = false;
    int32_t lights = 0;
    if (!p || !p->program) {
        const int32_t v = (g_Render.fog ? 1 : 0) + (g_Render.alphaTest ? 2 : 0);
        int32_t id = -1;
        if (mask == 15) {
            if (g_Render.lighting) {
                // The index is clamped to the table. A count of 5 gives code 3, so with fog alone
                // the variant is 4 * 3 + 1 = 13, with 8 light slots.
                const int32_t code = kLightCodeByCount[std::min<int32_t>(std::max(g_Lights.countIndex, 0), 8)];
                id = BuiltinProgramId(3, 4 * code + v);
                lights = 1 << code;
            } else {
                // The layout has normals, but with lighting off they are ignored; lights stays 0
                // and no light data goes up.
                id = BuiltinProgramId(2, v);
            }
        } else if (mask == 7) {
            // Masks other than 15, 7 and 3, such as position and texture coordinate without colour
            // (5), leave id at -1 and end in the false return below.
            id = BuiltinProgramId(1, v);
        } else if (mask == 3) {
            id = BuiltinProgramId(0, v);
        }
        p = GetProgram(id);
        if (!p || !p->program) return false;
        builtin = true;
    }
    // A uniform upload may have bound another program since.
    UseProgram(p->program);
    // A user program made current after the last matrix change has not
    // seen the matrices yet either.
    if (p->matrixVersion != g_MatrixVersion) UploadMatrices(p);
    if (g_Render.fog) {
        if (p->vsFogEnabled >= 0) glUniform1i(p->vsFogEnabled, 1);
        if (p->psFogEnabled >= 0) glUniform1i(p->psFogEnabled, 1);
        if (p->fogStart >= 0) glUniform1f(p->fogStart, g_Render.fogStart);
        const float range = g_Render.fogEnd - g_Render.fogStart;
        // The shader multiplies by this instead of dividing. Start 100 and end 300 give 0.005, so
        // a depth of 200 has a fog factor of 0.5. An empty or reversed range uses 1 and avoids a
        // division by zero.
        if (p->rcpFogRange >= 0) glUniform1f(p->rcpFogRange, range > 0 ? 1.0f / range : 1.0f);
        if (p->fogColour >= 0) glUniform4fv(p->fogColour, 1, g_Render.fogColour);
    }
    if (g_Render.alphaTest) {
        if (p->alphaTestEnabled >= 0) glUniform1i(p->alphaTestEnabled, 1);
        // The reference is kept on a 0 to 255 scale and the shader compares alpha from 0 to 1: 128
        // becomes about 0.502.
        if (p->alphaRefValue >= 0) glUniform1f(p->alphaRefValue, static_cast<float>(g_Render.alphaRef) * (1.0f / 255));
    }
    // lights equals MAX_VS_LIGHTS of the chosen variant, so the upload matches its arrays exactly.
    if (builtin && lights > 0) UploadLights(p, lights);
    out->program = p;
    out->samplerCount = static_cast<int32_t>(p->samplers.size());
    out->position = p->inPosition;
    out->colour = p->inColour;
    out->normal = p->inNormal;
    out->texcoord = p->inTextureCoord;
    return true;
}

// Flushes first, so draws already batched go out with the old value. False means that there is no
// such program or uniform.
bool SetUniformInts(int32_t program, int32_t u, int32_t n, const int32_t values[4])
{
    FlushBatch();
    const ShaderUniform* un = UniformAt(program, u);
    if (!un) return false;
    // Holds n between 1 and the uniform's components: 4 values for an ivec2 send 2. Entries of
    // values beyond k are not read.
    const int32_t k = std::max(1, std::min(n, un->components));
    GLint v[4] = {values[0], k > 1 ? values[1] : 0, k > 2 ? values[2] : 0, k > 3 ? values[3] : 0};
    switch (k) {
    case 1: glUniform1iv(un->location, 1, v); break;
    case 2: glUniform2iv(un->location, 1, v); break;
    case 3: glUniform3iv(un->location, 1, v); break;
    default: glUniform4iv(un->location, 1, v); break;
    }
    return true;
}

bool SetUniformFloats(int32_t program, int32_t u, int32_t n, const float values[4])
{
    const ShaderUniform* un = UniformAt(program, u);
    if (!un) return false;
    // The same limit as in SetUniformInts: at least one value and no more than the uniform has
    // components.
    const int32_t k = std::max(1, std::min(n, un->components));
    GLfloat v[4] = {values[0], k > 1 ? values[1] : 0, k > 2 ? values[2] : 0, k > 3 ? values[3] : 0};
    switch (k) {
    case 1: glUniform1fv(un->location, 1, v); break;
    case 2: glUniform2fv(un->location, 1, v); break;
    case 3: glUniform3fv(un->location, 1, v); break;
    default: glUniform4fv(un->location, 1, v); break;
    }
    return true;
}

namespace {
// count is in matrices, not floats. The column count alone selects the call, since ComponentsOf
// gives more than one column to square matrices only.
void UploadMatrixArray(const ShaderUniform* un, GLsizei count, const float* values)
{
    switch (un->columns) {
    case 2: glUniformMatrix2fv(un->location, count, GL_FALSE, values); break;
    case 3: glUniformMatrix3fv(un->location, count, GL_FALSE, values); break;
    default: glUniformMatrix4fv(un->location, count, GL_FALSE, values); break;
    }
}
// count is in elements, so values must hold count * components floats.
void UploadVectorArray(const ShaderUniform* un, GLsizei count, const float* values)
{
    switch (un->components) {
    case 1: glUniform1fv(un->location, count, values); break;
    case 2: glUniform2fv(un->location, count, values); break;
    case 3: glUniform3fv(un->location, count, values); break;
    default: glUniform4fv(un->location, count, values); break;
    }
}
// GL reads count elements whatever the array holds: never more than it has.
GLsizei Elements(const ShaderUniform* un, int32_t n) { return std::min<GLsizei>(n, std::max(un->arraySize, 1)); }
} // namespace

// count is in single integers. Incomplete elements at the end are dropped and surplus ones cut
// off: 7 integers for an ivec3[4] upload 2 elements and ignore the last integer. Too few for one
// element uploads nothing and still returns true.
bool SetUniformIntArray(int32_t program, int32_t u, int32_t count, const int32_t* values)
{
    if (count < 0 || (count > 0 && !values)) return false;
    FlushBatch();
    const ShaderUniform* un = UniformAt(program, u);
    if (!un) return false;
    if (un->columns < 2) {
        const GLsizei n = Elements(un, count / un->components);
        if (n == 0) return true;
        switch (un->components) {
        case 1: glUniform1iv(un->location, n, values); break;
        case 2: glUniform2iv(un->location, n, values); break;
        case 3: glUniform3iv(un->location, n, values); break;
        default: glUniform4iv(un->location, n, values); break;
        }
        return true;
    }
    const GLsizei n = Elements(un, count / un->floatsPerElement);
    if (n == 0) return true;
    // GL has no integer upload for matrices, so the values are converted to floats, just as many
    // as will be sent.
    std::vector<float> floats(values, values + static_cast<size_t>(n) * un->floatsPerElement);
    UploadMatrixArray(un, n, floats.data());
    return true;
}

// count is in single floats. Vector uniforms reject too much data with TooLarge and pad too little
// with zeros; matrix uniforms take whole matrices and cut off the rest. Ignored means bad
// arguments or no such uniform.
UniformUpload SetUniformFloatArray(int32_t program, int32_t u, int32_t count, const float* values)
{
    if (count < 0 || (count > 0 && !values)) return UniformUpload::Ignored;
    const ShaderUniform* un = UniformAt(program, u);
    if (!un) return UniformUpload::Ignored;
    if (un->columns >= 2) {
        // 20 floats for a mat3 array give 20 / 9 = 2 matrices, if the array has that many; the
        // last 2 floats are not used.
        const GLsizei n = Elements(un, count / un->floatsPerElement);
        if (n > 0) UploadMatrixArray(un, n, values);
        return UniformUpload::Done;
    }
    const int32_t room = un->components * un->arraySize;
    if (count > room) return UniformUpload::TooLarge;
    // An exact fit goes up straight from the caller's memory, without the padded copy made below.
    if (count == room) {
        UploadVectorArray(un, count / un->components, values);
        return UniformUpload::Done;
    }
    // Rounded up to whole elements, the missing components 0.
    const int32_t n = (count + un->components - 1) / un->components;
    if (n == 0) return UniformUpload::Done;
    std::vector<float> padded(static_cast<size_t>(n) * un->components, 0.0f);
    std::copy(values, values + count, padded.begin());
    UploadVectorArray(un, n, padded.data());
    return UniformUpload::Done;
}

// count is in matrices of 16 floats each, unlike the two array functions above. A count beyond the
// uniform's array size is cut to it.
bool SetUniformMatrices(int32_t program, int32_t u, int32_t count, const float* values)
{
    if (count <= 0 || !values) return false;
    FlushBatch();
    const ShaderUniform* un = UniformAt(program, u);
    if (!un || un->components != 4) return false;
    glUniformMatrix4fv(un->location, Elements(un, count), GL_FALSE, values);
    return true;
}

// Lets GL resolve the name and then looks for the location in the list, so "name" and "name[0]"
// find the same entry. Samplers are not in that list and give -1. The index is what the SetUniform
// functions take as u.
int32_t GetUniformIndex(int32_t program, const char* name)
{
    const ShaderProgram* p = GetProgram(program);
    if (!p || !p->program || !name) return -1;
    const GLint location = glGetUniformLocation(p->program, name);
    if (location < 0) return -1;
    for (size_t i = 0; i < p->uniforms.size(); ++i) {
        if (p->uniforms[i].location == location) return static_cast<int32_t>(i);
    }
    return -1;
}

// Searches the stored list without asking GL. Names are kept without "[0]", so an array sampler
// has to be asked for by its plain name.
int32_t GetSamplerStage(int32_t program, const char* name)
{
    const ShaderProgram* p = GetProgram(program);
    if (!p || !name) return -1;
    for (const ShaderSampler& s : p->samplers) {
        if (s.name == name) return s.stage;
    }
    return -1;
}

} // namespace ogl
