// Vertex formats: ordered lists of typed elements that describe the vertices
// of user vertex buffers, built by the vertex_format_* built-ins and looked up
// by id by the vertex batch and the device's program selection.
#pragma once
#include <cstdint>
#include <vector>

// Ids carry this bit; any other format value is a fixed layout.
constexpr uint32_t kVertexFormatIdBit = 0x1000000;

enum VertexElementType : int32_t { kVfFloat1 = 1, kVfFloat2, kVfFloat3, kVfFloat4, kVfColour, kVfUByte4 };
enum VertexUsage : int32_t { kVuPosition = 1, kVuColour = 2, kVuNormal = 3, kVuTexCoord = 4 };

struct VertexElement {
    int32_t offset = 0, type = 0, usage = 0;
    uint32_t flagBit = 0;
};

// An element as GL reads it.
struct VertexAttribDesc {
    uint32_t glType = 0;  // GL_FLOAT or GL_UNSIGNED_BYTE
    int32_t count = 0;
    bool normalised = false;
    int32_t usageIndex = 0;  // earlier elements of the same usage
};

struct VertexFormat {
    uint32_t id = 0;
    std::vector<VertexElement> elements;
    uint32_t flags = 0;
    int32_t byteSize = 0;
    uint32_t usageMask = 0;  // bit u per usage u present
    std::vector<VertexAttribDesc> attribs;
    VertexFormat* next = nullptr;  // the bucket's chain
};

int32_t VertexElementSize(int32_t type);
VertexFormat* VertexFormat_Find(uint32_t id);
// The stride of a batch format: the format's size, the layout value itself,
// or 1 for an id nobody registered.
int32_t VertexFormat_Stride(int32_t format);
// Flushes the batch, then frees every format (shutdown).
void VertexFormat_FreeAll();

// The builder behind the built-ins. Each returns false, leaving everything as
// it was, where the built-in raises its error.
bool VertexFormat_Begin();
bool VertexFormat_IsOpen();
// false: no format open (*tooMany false) or 32 elements already (*tooMany true).
bool VertexFormat_Add(int32_t type, int32_t usage, bool* tooMany);
// Adds without the element limit (vertex_format_add_custom); false without
// an open format.
bool VertexFormat_AddCustom(int32_t type, int32_t usage);
// The new id; false when no format is open.
bool VertexFormat_End(uint32_t* id);
void VertexFormat_Delete(uint32_t id);
