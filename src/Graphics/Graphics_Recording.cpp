// The recording graphics device: a stand-in for tests that draws nothing and
// keeps what it was asked to do.
#include "Graphics/Graphics_Recording.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace {

// Builds a log entry with its integer arguments in order. The 64-bit type takes both signed and
// unsigned 32-bit values without narrowing, so colours and flags stay positive. The list length is
// not checked against the args array, so a new kind must fit its slots.
RecordedCall Call(RecordedCall::Kind kind, std::initializer_list<int64_t> args = {})
{
    RecordedCall c;
    c.kind = kind;
    size_t i = 0;
    for (int64_t a : args) c.args[i++] = a;
    return c;
}

} // namespace

// Gives one call as text for comparison in tests, for instance "SetTexture(0, 3)" for stage 0 and
// texture name 3. A kind without arguments is written as its bare name, with no parentheses. Data
// kept outside args, such as matrices, vertices and the clear depth, does not appear.
std::string Describe(const RecordedCall& call)
{
    using K = RecordedCall::Kind;
    struct Name {
        const char* text;
        int args;
    };
    // Indexed by the numeric value of the kind, so the rows must follow the enum's order. The
    // second value is how many args are printed.
    static const Name kNames[] = {
        {"Init", 3},          {"DeviceShutdown", 0},        {"DeviceBeginFrame", 0},  {"DeviceEndFrame", 1},
        {"SetDeviceViewport", 4}, {"ClearDevice", 3},        {"ApplyRenderState", 2},  {"ApplySamplerState", 3},
        {"SetMatrix", 1},     {"CreateTextureFromRGBA", 2}, {"FreeTextureRecord", 1}, {"SetTexture", 2},
        {"DrawBatch", 4},     {"SetRenderTarget", 2},       {"ReadScreenPixels", 4},  {"CreateDeviceTexture", 4},
        {"PushRenderTarget", 0}, {"PopRenderTarget", 0},     {"CreateTextureRecord", 3},
        {"SetAmbientLight", 1}, {"DefineDirectionalLight", 2}, {"DefinePointLight", 2}, {"EnableLight", 2},
        {"CreateProgram", 2}, {"UseProgram", 1}, {"SetUniformInts", 3}, {"SetUniformFloats", 3},
        {"SetUniformIntArray", 3}, {"SetUniformFloatArray", 3}, {"SetUniformMatrices", 3},
        {"CreateVertexBufferObject", 4}, {"UploadVertexBufferObject", 2}, {"DeleteVertexBufferObject", 1},
        {"DrawVertexBufferObject", 3},
    };
    // This catches a missing or surplus row, but not two rows in the wrong order.
    static_assert(std::size(kNames) == static_cast<size_t>(K::DrawVertexBufferObject) + 1, "one name per kind");
    const Name& n = kNames[static_cast<int>(call.kind)];
    std::string s = n.text;
    if (n.args == 0) return s;
    s += "(";
    for (int i = 0; i < n.args; ++i) s += (i ? ", " : "") + std::to_string(call.args[i]);
    return s + ")";
}

bool RecordingGraphicsDevice::Init(int32_t width, int32_t height, uint32_t flags)
{
    calls.push_back(Call(RecordedCall::Kind::Init, {width, height, flags}));
    created = true;
    return true;
}

// Only the two state flags are reset. The log, the textures and the programs stay, so a test can
// still inspect them after shutdown.
void RecordingGraphicsDevice::DeviceShutdown()
{
    calls.push_back(Call(RecordedCall::Kind::DeviceShutdown));
    created = false;
    inFrame = false;
}

void RecordingGraphicsDevice::DeviceBeginFrame()
{
    calls.push_back(Call(RecordedCall::Kind::DeviceBeginFrame));
    inFrame = true;
}

void RecordingGraphicsDevice::DeviceEndFrame(bool present)
{
    calls.push_back(Call(RecordedCall::Kind::DeviceEndFrame, {present}));
    inFrame = false;
}

void RecordingGraphicsDevice::SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    calls.push_back(Call(RecordedCall::Kind::SetDeviceViewport, {x, y, width, height}));
    viewport = {x, y, width, height};
}

void RecordingGraphicsDevice::ClearDevice(uint32_t colour, int32_t stencil, uint32_t flags, float depth)
{
    RecordedCall c = Call(RecordedCall::Kind::ClearDevice, {colour, stencil, flags});
    // Depth is a float and args holds integers, so it has a field of its own.
    c.depth = depth;
    calls.push_back(c);
}

void RecordingGraphicsDevice::ApplyRenderState(int32_t state, int32_t value)
{
    calls.push_back(Call(RecordedCall::Kind::ApplyRenderState, {state, value}));
    // Besides the log entry, the latest value for each state is kept, so a test can ask for the
    // current state without replaying the calls.
    renderStates[state] = value;
}

void RecordingGraphicsDevice::ApplySamplerState(int32_t stage, int32_t state, int32_t value)
{
    calls.push_back(Call(RecordedCall::Kind::ApplySamplerState, {stage, state, value}));
    samplerStates[{stage, state}] = value;
}

void RecordingGraphicsDevice::SetMatrix(DeviceMatrix which, const float matrix[16])
{
    RecordedCall c = Call(RecordedCall::Kind::SetMatrix, {static_cast<int32_t>(which)});
    memcpy(c.matrix.data(), matrix, sizeof c.matrix);
    calls.push_back(c);
    const auto index = static_cast<size_t>(which);
    // An index beyond the stored matrices is still logged with its sixteen floats, but it changes
    // nothing that GetMatrix returns.
    if (index < matrices.size()) matrices[index] = c.matrix;
}

// Returns what SetMatrix last stored. For an index out of range it returns false and leaves out
// untouched.
bool RecordingGraphicsDevice::GetMatrix(DeviceMatrix which, float out[16])
{
    const auto index = static_cast<size_t>(which);
    if (index >= matrices.size()) return false;
    memcpy(out, matrices[index].data(), sizeof matrices[index]);
    return true;
}

// The pixels are not kept; a null pointer or a side of 0 or less just means that no texture is
// made. The attempt is logged either way.
DeviceTexture* RecordingGraphicsDevice::CreateTextureFromRGBA(int32_t width, int32_t height, const uint8_t* rgba)
{
    RecordedCall c = Call(RecordedCall::Kind::CreateTextureFromRGBA, {width, height});
    if (width > 0 && height > 0 && rgba) {
        // The size is read before the new element is added, so names run 1, 2, 3 and so on, shared
        // with the other two texture creators. Name 0 is left to mean no texture in the log. The
        // pointer refers into m_made, which therefore must keep its elements in place as it grows.
        c.texture = &m_made.emplace_back(DeviceTexture{width, height, static_cast<uint32_t>(m_made.size() + 1)});
    }
    calls.push_back(c);
    return c.texture;
}

// The record stays in m_made. Names are thus not reused, and log entries that point at the texture
// remain readable after it has been freed.
void RecordingGraphicsDevice::FreeTextureRecord(DeviceTexture* texture)
{
    RecordedCall c = Call(RecordedCall::Kind::FreeTextureRecord, {texture ? texture->name : 0});
    c.texture = texture;
    calls.push_back(c);
}

void RecordingGraphicsDevice::SetTexture(int32_t stage, DeviceTexture* texture)
{
    RecordedCall c = Call(RecordedCall::Kind::SetTexture, {stage, texture ? texture->name : 0});
    c.texture = texture;
    calls.push_back(c);
    textures[stage] = texture;
}

void RecordingGraphicsDevice::DrawBatch(Primitive primitive, int32_t count, const void* data, int32_t format, int32_t stride)
{
    RecordedCall c = Call(RecordedCall::Kind::DrawBatch, {static_cast<int32_t>(primitive), count, format, stride});
    // The vertex bytes are copied, because the caller may reuse its buffer before the test looks
    // at the log. Four vertices with a stride of 24 give 96 bytes. Without usable data the call is
    // logged with no vertices.
    if (data && count > 0 && stride > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        c.vertices.assign(bytes, bytes + static_cast<size_t>(count) * static_cast<size_t>(stride));
    }
    calls.push_back(std::move(c));
}

DeviceTexture* RecordingGraphicsDevice::CreateDeviceTexture(int32_t width, int32_t height, int32_t value,
                                                            uint32_t flags, int32_t format)
{
    RecordedCall c = Call(RecordedCall::Kind::CreateDeviceTexture, {width, height, value, flags});
    // Sides of 0 are accepted here, unlike in CreateTextureFromRGBA; negative sides and those over
    // kMaxDeviceSide are logged but make no texture.
    if (width >= 0 && height >= 0 && width <= kMaxDeviceSide && height <= kMaxDeviceSide) {
        DeviceTexture t{width, height, static_cast<uint32_t>(m_made.size() + 1)};
        t.format = format;
        t.value = value;
        c.texture = &m_made.emplace_back(t);
    }
    calls.push_back(c);
    return c.texture;
}

DeviceTexture* RecordingGraphicsDevice::CreateTextureRecord(const uint8_t* blob, size_t size, int32_t format,
                                                            bool scalable)
{
    RecordedCall c = Call(RecordedCall::Kind::CreateTextureRecord, {static_cast<int64_t>(size), format, scalable});
    // The blob is not decoded, so the size stays 0 x 0. A texture is made even for a null blob,
    // with its stored size forced to 0, while the log shows the size that was passed.
    DeviceTexture t{0, 0, static_cast<uint32_t>(m_made.size() + 1)};
    // Only the pointer is stored, so the caller's bytes must last as long as anything reads them
    // through this texture.
    t.blob = blob;
    t.blobSize = blob ? size : 0;
    t.format = format;
    if (!scalable) t.flags |= kTexNoScale;
    c.texture = &m_made.emplace_back(t);
    calls.push_back(c);
    return c.texture;
}

// Saves the current target so that PopRenderTarget can bring it back. With 99 saved entries a
// further push is logged but refused, and the caller must then not pop for it.
bool RecordingGraphicsDevice::PushRenderTarget()
{
    calls.push_back(Call(RecordedCall::Kind::PushRenderTarget));
    if (targetStack.size() >= 99) return false;
    targetStack.push_back(renderTarget);
    return true;
}

bool RecordingGraphicsDevice::SetRenderTarget(int32_t slot, DeviceTexture* target)
{
    RecordedCall c = Call(RecordedCall::Kind::SetRenderTarget, {slot, target ? target->name : 0});
    c.texture = target;
    calls.push_back(c);
    // Slots 0 to 3 are valid. Only slot 0 is tracked as the current target, and a null there
    // returns true but leaves the tracked target as it was. Calls with a bad slot are logged
    // before they fail.
    if (slot < 0 || slot > 3) return false;
    if (slot == 0 && target) renderTarget = target;
    return true;
}

bool RecordingGraphicsDevice::PopRenderTarget()
{
    calls.push_back(Call(RecordedCall::Kind::PopRenderTarget));
    if (targetStack.empty()) return false;
    renderTarget = targetStack.back();  // the entry below, as it was pushed over
    targetStack.pop_back();
    return true;
}

void RecordingGraphicsDevice::SetAmbientLight(uint32_t colour)
{
    calls.push_back(Call(RecordedCall::Kind::SetAmbientLight, {colour}));
}

void RecordingGraphicsDevice::DefineDirectionalLight(int32_t index, uint32_t colour, float dx, float dy, float dz)
{
    RecordedCall c = Call(RecordedCall::Kind::DefineDirectionalLight, {index, colour});
    // The direction goes in the first three matrix floats, since args holds only integers. Tests
    // must read it there, because the text form shows just index and colour.
    c.matrix[0] = dx, c.matrix[1] = dy, c.matrix[2] = dz;
    calls.push_back(c);
}

void RecordingGraphicsDevice::DefinePointLight(int32_t index, uint32_t colour, float x, float y, float z, float range)
{
    RecordedCall c = Call(RecordedCall::Kind::DefinePointLight, {index, colour});
    // Position takes matrix floats 0 to 2 and the range takes float 3.
    c.matrix[0] = x, c.matrix[1] = y, c.matrix[2] = z, c.matrix[3] = range;
    calls.push_back(c);
}

void RecordingGraphicsDevice::EnableLight(int32_t index, bool enabled)
{
    calls.push_back(Call(RecordedCall::Kind::EnableLight, {index, enabled}));
}

// There is no screen to read, so this logs the request, leaves the output block alone and reports
// failure.
bool RecordingGraphicsDevice::ReadScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t*)
{
    calls.push_back(Call(RecordedCall::Kind::ReadScreenPixels, {x, y, width, height}));
    return false;
}

// Fills the block with a pattern computed from the coordinates, so a test can tell whether the
// right rectangle was asked for and whether rows were mixed up. This call is not logged.
bool RecordingGraphicsDevice::ReadSurfacePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t width,
                                                int32_t height, uint8_t* out)
{
    // The bounds are compared by subtraction, as x + width could overflow. On a texture 64 wide
    // with x at 60, a width of 4 passes and 5 is refused.
    if (!texture || !out || x < 0 || y < 0 || width <= 0 || height <= 0 || width > texture->width - x ||
        height > texture->height - y)
        return false;
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            uint8_t* p = out + (static_cast<size_t>(j) * width + i) * 4;
            // Red and green carry the surface coordinates modulo 256. With x 10 and y 20, the
            // third pixel of the first row is 12, 20, 0x5A, 0xFF, and a coordinate of 300 is
            // stored as 44.
            p[0] = static_cast<uint8_t>(x + i);
            p[1] = static_cast<uint8_t>(y + j);
            p[2] = 0x5A;
            p[3] = 0xFF;
        }
    }
    return true;
}

std::vector<std::string> RecordingGraphicsDevice::Describe() const
{
    std::vector<std::string> out;
    // The leading colons are needed because the member function of the same name hides the free
    // one.
    for (const RecordedCall& c : calls) out.push_back(::Describe(c));
    return out;
}

// The result points at entries of calls rather than copying them, so use it before the device
// records or drops anything.
std::vector<const RecordedCall*> RecordingGraphicsDevice::CallsOf(RecordedCall::Kind kind) const
{
    std::vector<const RecordedCall*> out;
    for (const RecordedCall& c : calls) {
        if (c.kind == kind) out.push_back(&c);
    }
    return out;
}

namespace {

// Takes the count from the last digit of the type name: vec3 gives 3, float gives 1. For mat4 it
// gives 4, the side of the matrix and not its 16 floats.
int32_t ComponentsOf(const std::string& type)
{
    if (type.size() > 1 && (type.back() == '2' || type.back() == '3' || type.back() == '4')) return type.back() - '0';
    return 1;
}

// "uniform <type> <name>[<n>];" declarations of a GLSL text, in order.
void ReadUniforms(const std::string& text, RecordingGraphicsDevice::Program& p, bool* hasBase)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, type, name;
        if (!(words >> word) || word != "uniform" || !(words >> type >> name)) continue;
        int32_t size = 1;
        const size_t semi = name.find(';');
        if (semi != std::string::npos) name.resize(semi);
        const size_t open = name.find('[');
        if (open != std::string::npos) {
            // atoi stops at the closing bracket. A size that is not a number reads as 0 and is
            // stored as 1 further down.
            size = atoi(name.c_str() + open + 1);
            name.resize(open);
        }
        // Samplers go in a list of their own, so they take no uniform index; their position in
        // that list is their stage.
        if (type == "sampler2D") {
            if (name == "qv_BaseTexture") *hasBase = true;
            p.samplers.push_back(name);
            continue;
        }
        // A uniform declared in both shader texts gets one index, and the first declaration
        // decides its type and size.
        bool known = false;
        for (const auto& u : p.uniforms) known = known || u.name == name;
        if (!known) p.uniforms.push_back({name, type, ComponentsOf(type), size > 0 ? size : 1});
    }
}

} // namespace

// Imitates compiling and linking without a GLSL compiler. Both texts must be non-empty, and a text
// containing "#error" counts as one that fails to compile. Success stores the program with its
// uniforms and samplers and returns its index; failure returns -1. The attempt is logged in both
// cases.
int32_t RecordingGraphicsDevice::CreateProgram(const char* vertexText, const char* fragmentText, int32_t attributeCount,
                                               const char* const* attributeNames, ProgramLinkResult* result)
{
    // The -1 holds the place of the id, which is filled in once the outcome is known.
    RecordedCall c = Call(RecordedCall::Kind::CreateProgram, {-1, attributeCount});
    Program p;
    p.vertexText = vertexText ? vertexText : "";
    p.fragmentText = fragmentText ? fragmentText : "";
    // A null name list leaves the attributes empty, though the log keeps the count that was
    // passed. A null entry becomes an empty name, so later attributes keep their positions.
    for (int32_t i = 0; i < attributeCount && attributeNames; ++i) {
        p.attributes.emplace_back(attributeNames[i] ? attributeNames[i] : "");
    }
    int32_t id = -1;
    if (!p.vertexText.empty() && !p.fragmentText.empty()) {
        const std::string* failing = nullptr;
        for (const std::string* text : {&p.vertexText, &p.fragmentText}) {
            // The vertex text is looked at first, so when both contain "#error" the vertex one is
            // reported.
            if (!failing && text->find("#error") != std::string::npos) failing = text;
        }
        if (failing) {
            if (result) {
                const size_t at = failing->find("#error");
                const size_t end = failing->find('\n', at);
                // The message runs from "#error" to the end of its line, or to the end of the text
                // when no newline follows.
                result->error = failing->substr(at, end == std::string::npos ? std::string::npos : end - at);
                result->fragmentFailed = failing == &p.fragmentText;
            }
        } else {
            bool hasBase = false;
            ReadUniforms(p.vertexText, p, &hasBase);
            ReadUniforms(p.fragmentText, p, &hasBase);
            // The base texture samples on stage 0, the others after it.
            if (hasBase) {
                // Erasing first leaves a single entry even if both texts declare it. Samplers a,
                // qv_BaseTexture, b end up as qv_BaseTexture, a, b on stages 0, 1 and 2.
                std::erase(p.samplers, std::string("qv_BaseTexture"));
                p.samplers.insert(p.samplers.begin(), "qv_BaseTexture");
            }
            // The id is the position in programs, so removing an entry would shift the ids that
            // callers hold.
            id = static_cast<int32_t>(programs.size());
            programs.push_back(std::move(p));
        }
    }
    c.args[0] = id;
    calls.push_back(std::move(c));
    return id;
}

void RecordingGraphicsDevice::UseProgram(int32_t id)
{
    calls.push_back(Call(RecordedCall::Kind::UseProgram, {id}));
    // An unknown id selects no program, stored as -1, while the log keeps the id as it was given.
    program = id >= 0 && id < static_cast<int32_t>(programs.size()) ? id : -1;
}

// The index is the declaration order found by ReadUniforms, and the SetUniform functions take it
// as u. An unknown program, a null name or a name not found gives -1, which those functions then
// turn down.
int32_t RecordingGraphicsDevice::GetUniformIndex(int32_t id, const char* name)
{
    if (id < 0 || id >= static_cast<int32_t>(programs.size()) || !name) return -1;
    const auto& list = programs[static_cast<size_t>(id)].uniforms;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

// Works like GetUniformIndex over the sampler list, where the position is the texture stage.
int32_t RecordingGraphicsDevice::GetSamplerStage(int32_t id, const char* name)
{
    if (id < 0 || id >= static_cast<int32_t>(programs.size()) || !name) return -1;
    const auto& list = programs[static_cast<size_t>(id)].samplers;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

namespace {
// Common check for the SetUniform functions: null for a program id or uniform index out of range,
// including the -1 of a failed lookup. The pointer refers into programs, so it must not be kept
// across CreateProgram.
const RecordingGraphicsDevice::Uniform* FindUniform(const std::vector<RecordingGraphicsDevice::Program>& programs,
                                                   int32_t id, int32_t u)
{
    if (id < 0 || id >= static_cast<int32_t>(programs.size())) return nullptr;
    const auto& list = programs[static_cast<size_t>(id)].uniforms;
    return u >= 0 && u < static_cast<int32_t>(list.size()) ? &list[static_cast<size_t>(u)] : nullptr;
}
} // namespace

bool RecordingGraphicsDevice::SetUniformInts(int32_t id, int32_t u, int32_t n, const int32_t values[4])
{
    const Uniform* un = FindUniform(programs, id, u);
    if (!un) return false;
    // The count is cut to what the uniform holds, but is at least 1: for a vec3, 4 becomes 3 and 0
    // becomes 1. The log shows the adjusted count.
    const int32_t k = std::max(1, std::min(n, un->components));
    RecordedCall c = Call(RecordedCall::Kind::SetUniformInts, {id, u, k});
    // Integers are logged in the float list that the other setters use, which is exact up to
    // 16777216.
    for (int32_t i = 0; i < k; ++i) c.values.push_back(static_cast<float>(values[i]));
    calls.push_back(std::move(c));
    return true;
}

bool RecordingGraphicsDevice::SetUniformFloats(int32_t id, int32_t u, int32_t n, const float values[4])
{
    const Uniform* un = FindUniform(programs, id, u);
    if (!un) return false;
    const int32_t k = std::max(1, std::min(n, un->components));
    RecordedCall c = Call(RecordedCall::Kind::SetUniformFloats, {id, u, k});
    c.values.assign(values, values + k);
    calls.push_back(std::move(c));
    return true;
}

bool RecordingGraphicsDevice::SetUniformIntArray(int32_t id, int32_t u, int32_t count, const int32_t* values)
{
    const Uniform* un = FindUniform(programs, id, u);
    // A count of 0 is accepted and logged with no values. The count is not compared with the
    // declared array size.
    if (!un || count < 0) return false;
    RecordedCall c = Call(RecordedCall::Kind::SetUniformIntArray, {id, u, count});
    for (int32_t i = 0; i < count; ++i) c.values.push_back(static_cast<float>(values[i]));
    calls.push_back(std::move(c));
    return true;
}

UniformUpload RecordingGraphicsDevice::SetUniformFloatArray(int32_t id, int32_t u, int32_t count, const float* values)
{
    const Uniform* un = FindUniform(programs, id, u);
    if (!un || count < 0) return UniformUpload::Ignored;
    // True for types whose name begins with "mat". They skip the size check below, since their
    // component count is a side and would give too low a limit.
    const bool matrix = un->type.rfind("mat", 0) == 0;
    // A vec4 array of 8 takes up to 32 floats; 33 gives TooLarge. Neither this refusal nor an
    // unknown uniform leaves a log entry.
    if (!matrix && count > un->components * un->arraySize) return UniformUpload::TooLarge;
    RecordedCall c = Call(RecordedCall::Kind::SetUniformFloatArray, {id, u, count});
    c.values.assign(values, values + count);
    calls.push_back(std::move(c));
    return UniformUpload::Done;
}

bool RecordingGraphicsDevice::SetUniformMatrices(int32_t id, int32_t u, int32_t count, const float* values)
{
    const Uniform* un = FindUniform(programs, id, u);
    // The component count must be 4, as it is for mat4; a mat3 is turned away. A count of 0 or
    // less is refused as well, and refused calls are not logged.
    if (!un || un->components != 4 || count <= 0) return false;
    RecordedCall c = Call(RecordedCall::Kind::SetUniformMatrices, {id, u, count});
    // Count is in matrices, not floats, so 2 matrices copy 32 values.
    c.values.assign(values, values + 16 * static_cast<size_t>(count));
    calls.push_back(std::move(c));
    return true;
}

bool RecordingGraphicsDevice::CreateVertexBufferObject(DeviceVertexBuffer* b, int32_t format, int32_t count,
                                                       uint32_t usage)
{
    calls.push_back(Call(RecordedCall::Kind::CreateVertexBufferObject, {format, count, usage, 0}));
    if (!b) return false;
    // These fields are filled in before the support check, so the caller's record describes the
    // buffer even when no object can be made.
    b->format = format;
    b->count = count;
    b->usage = usage;
    // Lets a test play a device without buffer objects: the request is logged and fails.
    if (!vertexBuffers) return false;
    // An object the record already has is released before its name is overwritten, since its entry
    // could not be found afterwards.
    DeleteVertexBufferObject(b);
    b->name = nextBufferObject++;
    // The lookup alone adds an empty entry, so HasVertexBufferObject is true even before the first
    // upload.
    bufferObjects[b->name];
    calls.back().args[3] = b->name;
    return true;
}

void RecordingGraphicsDevice::UploadVertexBufferObject(DeviceVertexBuffer* b, const void* data, size_t bytes)
{
    if (!b || !b->name) return;
    RecordedCall c = Call(RecordedCall::Kind::UploadVertexBufferObject, {b->name, static_cast<int64_t>(bytes)});
    const auto* p = static_cast<const uint8_t*>(data);
    c.vertices.assign(p, p + bytes);
    // An upload replaces the whole content. The bytes are kept twice: in the log as they were at
    // this moment, and here as the buffer's current content.
    bufferObjects[b->name] = c.vertices;
    b->uploadedBytes = bytes;
    calls.push_back(std::move(c));
}

bool RecordingGraphicsDevice::HasVertexBufferObject(const DeviceVertexBuffer* b) const
{
    // A non-zero name is not enough. A copy of the record can still hold the name of an object
    // deleted through another one, so the entry itself is looked up.
    return b && b->name && bufferObjects.count(b->name);
}

void RecordingGraphicsDevice::DeleteVertexBufferObject(DeviceVertexBuffer* b)
{
    if (!b || !b->name) return;
    // Logged before the name is cleared, because the entry needs it. The zero name then makes a
    // second delete do nothing and leave no entry.
    calls.push_back(Call(RecordedCall::Kind::DeleteVertexBufferObject, {b->name}));
    bufferObjects.erase(b->name);
    b->name = 0;
    b->uploadedBytes = 0;
}

void RecordingGraphicsDevice::DrawVertexBufferObject(Primitive primitive, int32_t count, DeviceVertexBuffer* b)
{
    // Empty draws and buffers without a live object are dropped unlogged, so a logged draw means
    // that the buffer existed at that point.
    if (count <= 0 || !HasVertexBufferObject(b)) return;
    calls.push_back(
        Call(RecordedCall::Kind::DrawVertexBufferObject, {static_cast<int32_t>(primitive), count, b->name}));
}
