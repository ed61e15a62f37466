// Vertex formats: the builder, the registry (a fixed 128-bucket chained
// table keyed by id, with a one-entry cache of the last lookup) and the GL
// description made when a format is finished.
#include "Graphics/VertexFormat.h"

#include "Graphics/Graphics_Device.h"

namespace {

constexpr uint32_t kGLFloat = 0x1406;         // GL_FLOAT
constexpr uint32_t kGLUnsignedByte = 0x1401;  // GL_UNSIGNED_BYTE
constexpr int32_t kBuckets = 128;
constexpr int32_t kMaxNamedElements = 32;

struct Bucket {
    VertexFormat* head = nullptr;
    VertexFormat* tail = nullptr;
};
// An id's low seven bits pick its bucket, so 0x1000005 goes to bucket 5. Serials run upwards,
// which fills the buckets evenly: the 129th format is the first to share one.
Bucket s_table[kBuckets];
uint32_t s_serial = 0;
// The cache holds the last search's result, found or not.
uint32_t s_cacheId = 0;
VertexFormat* s_cache = nullptr;
bool s_cacheValid = false;

// The format under construction. This pointer owns it until VertexFormat_End hands it to the
// table, and a null here means that no format is open.
VertexFormat* s_open = nullptr;
uint32_t s_nextBit = 0;

// Appends to the open format, which the caller has checked for. The offset is the size so far, so
// a three-float position, a colour and a two-float texture coordinate land at 0, 12 and 16 and
// leave a size of 24.
void AddElement(int32_t type, int32_t usage)
{
    VertexElement e;
    e.offset = s_open->byteSize;
    e.type = type;
    e.usage = usage;
    e.flagBit = s_nextBit;
    s_open->elements.push_back(e);
    s_open->flags |= s_nextBit;
    s_open->byteSize = e.offset + VertexElementSize(type);
    // A usage outside 0 to 31 has no bit in the mask, and shifting by it would be undefined.
    if (usage >= 0 && usage < 32) s_open->usageMask |= 1u << usage;
    s_nextBit <<= 1;  // 0 after the 32nd element
}

} // namespace

// An unknown type takes no room, so the element after it would get the same offset.
int32_t VertexElementSize(int32_t type)
{
    switch (type) {
    case kVfFloat1: return 4;
    case kVfFloat2: return 8;
    case kVfFloat3: return 12;
    case kVfFloat4: return 16;
    case kVfColour:
    case kVfUByte4: return 4;
    default: return 0;
    }
}

VertexFormat* VertexFormat_Find(uint32_t id)
{
    if (s_cacheValid && s_cacheId == id) return s_cache;
    VertexFormat* found = nullptr;
    for (VertexFormat* f = s_table[id & (kBuckets - 1)].head; f; f = f->next) {
        if (f->id == id) {
            found = f;
            break;
        }
    }
    s_cacheId = id;
    s_cache = found;
    s_cacheValid = true;
    return found;
}

int32_t VertexFormat_Stride(int32_t format)
{
    if (!(static_cast<uint32_t>(format) & kVertexFormatIdBit)) return format;
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(format));
    return f ? f->byteSize : 1;
}

void VertexFormat_FreeAll()
{
    // Queued vertices name their format by id, and a draw whose id is no longer found draws
    // nothing, so they have to go out before the table is emptied.
    Device_BatchHooks().flush();
    for (Bucket& b : s_table) {
        while (b.head) {
            VertexFormat* next = b.head->next;
            delete b.head;
            b.head = next;
        }
        b.tail = nullptr;
    }
    s_cacheValid = false;
    s_cache = nullptr;
}

bool VertexFormat_Begin()
{
    if (s_open) return false;
    s_open = new VertexFormat;
    s_nextBit = 1;
    return true;
}

bool VertexFormat_IsOpen() { return s_open != nullptr; }

bool VertexFormat_Add(int32_t type, int32_t usage, bool* tooMany)
{
    *tooMany = false;
    if (!s_open) return false;
    if (s_nextBit == 0 || static_cast<int32_t>(s_open->elements.size()) >= kMaxNamedElements) {
        *tooMany = true;
        return false;
    }
    AddElement(type, usage);
    return true;
}

bool VertexFormat_AddCustom(int32_t type, int32_t usage)
{
    // Past 32 elements the flag bit is 0: the element still gets its offset and its place, but
    // adds nothing to the flags.
    if (!s_open) return false;
    AddElement(type, usage);
    return true;
}

bool VertexFormat_End(uint32_t* id)
{
    if (!s_open) return false;
    VertexFormat* f = s_open;
    s_open = nullptr;
    s_nextBit = 0;
    // The serial is not wound back by a deletion or by VertexFormat_FreeAll, so a stale id does
    // not come to name a newer format. The first id is 0x1000000.
    f->id = kVertexFormatIdBit | s_serial++;
    int32_t seen[32] = {};
    for (const VertexElement& e : f->elements) {
        VertexAttribDesc d;
        switch (e.type) {
        case kVfFloat1: d = {kGLFloat, 1, false}; break;
        case kVfFloat2: d = {kGLFloat, 2, false}; break;
        case kVfFloat3: d = {kGLFloat, 3, false}; break;
        case kVfFloat4: d = {kGLFloat, 4, false}; break;
        case kVfColour: d = {kGLUnsignedByte, 4, true}; break;
        case kVfUByte4: d = {kGLUnsignedByte, 4, false}; break;
        default: d = {kGLFloat, 4, false}; break;
        }
        // Numbers the elements of one usage in order, so two texture coordinates get 0 and 1. A
        // program's attributes are matched by usage and this number together.
        d.usageIndex = (e.usage >= 0 && e.usage < 32) ? seen[e.usage]++ : 0;
        f->attribs.push_back(d);
    }
    Bucket& b = s_table[f->id & (kBuckets - 1)];
    if (b.tail) b.tail->next = f;
    else b.head = f;
    b.tail = f;
    // A cached miss for this id would now be wrong.
    if (s_cacheValid && s_cacheId == f->id) s_cacheValid = false;
    *id = f->id;
    return true;
}

void VertexFormat_Delete(uint32_t id)
{
    Device_BatchHooks().flush();
    Bucket& b = s_table[id & (kBuckets - 1)];
    VertexFormat* prev = nullptr;
    for (VertexFormat* f = b.head; f; prev = f, f = f->next) {
        if (f->id != id) continue;
        if (prev) prev->next = f->next;
        else b.head = f->next;
        // When the tail goes, its predecessor becomes the tail; for a lone entry that is null,
        // which matches the head that was just emptied.
        if (b.tail == f) b.tail = prev;
        if (s_cacheValid && s_cache == f) s_cacheValid = false;
        delete f;
        return;
    }
}
