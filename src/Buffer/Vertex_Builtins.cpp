// The vertex buffer built-ins, registered right after the buffer group in
// the order that fixes their ids: creation, the validating and release-mode
// writers, submission and freezing, and the copies between vertex buffers
// and buffers in both directions.
#include <algorithm>
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_Services.h"
#include "Buffer/Buffer_Vertex.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/VertexFormat.h"
#include "Platform/Console.h"

namespace {

// A live buffer that is not frozen, or none.
VertexBuffer* Writable(int32_t index)
{
    // A frozen buffer gives the same null as a missing one, so callers report both cases with a
    // single message.
    VertexBuffer* vb = GetVertexBuffer(index);
    return vb && !vb->frozen ? vb : nullptr;
}

// --- Element encoders: the values of a writer's arguments 1.. into place ---

void PutFloats(uint8_t* at, RValue* args, int32_t n)
{
    // Argument 0 is the vertex buffer handle, so float i comes from argument i + 1 and lands at
    // byte 4 * i. memcpy is used because the target need not be aligned for a float.
    for (int32_t i = 0; i < n; ++i) {
        const float f = BRGetFloat(args, i + 1);
        memcpy(at + 4 * i, &f, 4);
    }
}

void PutColour(uint8_t* at, RValue* args)
{
    const uint32_t colour = BRGetUint32(args, 1) & 0xFFFFFF;
    const float f = BRGetFloat(args, 2) * 255.0f;
    // Written as !(f > 0) so that NaN ends up as 0 together with the negatives. The cast then sees
    // only values between 0 and 255, where a float to integer conversion is defined.
    const uint32_t alpha = !(f > 0) ? 0 : f >= 255 ? 255 : static_cast<uint32_t>(f);
    const uint32_t word = colour | alpha << 24;
    memcpy(at, &word, 4);
}

// Swaps the lowest byte with the third one and leaves the other two in place, which turns ARGB
// order into the order PutColour stores. For example 0x80FF0000 becomes 0x800000FF.
void PutArgb(uint8_t* at, RValue* args)
{
    const uint32_t v = BRGetUint32(args, 1);
    const uint32_t word = (v & 0xFF00FF00u) | (v & 0xFF) << 16 | (v >> 16 & 0xFF);
    memcpy(at, &word, 4);
}

void PutBytes(uint8_t* at, RValue* args)
{
    // Each value keeps only its low 8 bits and is not clamped: 255 stays 255, while 256 is stored
    // as 0.
    for (int32_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(BRGetUint32(args, i + 1));
}

// Selects the Put function that Encode calls. Writers sharing an encoding differ only in how many
// floats they take and which element they match.
enum class Encoding { Floats, Colour, Argb, Bytes };

// One row describes one built-in writer and drives both its validating and its release form, so
// the two cannot disagree about arguments or encoding.
struct Writer {
    const char* name;
    // Counts the buffer handle too, so a Floats row writes argc - 1 values.
    int32_t argc;
    int32_t usage;  // 0: matched by type only
    int32_t type;
    Encoding encoding;
    // Must equal what Encode really writes for the row: 4 * (argc - 1) for Floats and 4 for the
    // other encodings. The release form sizes its room check and its advance by this number.
    int32_t bytes;  // what the release form appends
};

// The rows are picked by position through WriterIndex, so their order must match that enum. The
// two spellings of colour have separate rows because the name is used for registration and in the
// warning text.
constexpr Writer kWriters[] = {
    {"vertex_position", 3, kVuPosition, kVfFloat2, Encoding::Floats, 8},
    {"vertex_position_3d", 4, kVuPosition, kVfFloat3, Encoding::Floats, 12},
    {"vertex_colour", 3, kVuColour, kVfColour, Encoding::Colour, 4},
    {"vertex_color", 3, kVuColour, kVfColour, Encoding::Colour, 4},
    {"vertex_argb", 2, kVuColour, kVfColour, Encoding::Argb, 4},
    {"vertex_texcoord", 3, kVuTexCoord, kVfFloat2, Encoding::Floats, 8},
    {"vertex_normal", 4, kVuNormal, kVfFloat3, Encoding::Floats, 12},
    {"vertex_float1", 2, 0, kVfFloat1, Encoding::Floats, 4},
    {"vertex_float2", 3, 0, kVfFloat2, Encoding::Floats, 8},
    {"vertex_float3", 4, 0, kVfFloat3, Encoding::Floats, 12},
    {"vertex_float4", 5, 0, kVfFloat4, Encoding::Floats, 16},
    {"vertex_ubyte4", 5, 0, kVfUByte4, Encoding::Bytes, 4},
};
// Row numbers of kWriters, counted from 0. A writer added or moved here needs the same change in
// the table, or a built-in would run with another writer's row.
enum WriterIndex { kPosition, kPosition3d, kColour, kColor, kArgb, kTexcoord, kNormal, kFloat1, kFloat2, kFloat3,
                   kFloat4, kUbyte4 };

// Does no checking of its own: the caller must already have made sure that the arguments exist and
// that the bytes fit at the target.
void Encode(const Writer& w, uint8_t* at, RValue* args)
{
    switch (w.encoding) {
    case Encoding::Floats: PutFloats(at, args, w.argc - 1); break;
    case Encoding::Colour: PutColour(at, args); break;
    case Encoding::Argb: PutArgb(at, args); break;
    case Encoding::Bytes: PutBytes(at, args); break;
    }
}

// One instance exists per row, since a built-in is not told which name it was called by. The call
// finds the first unwritten element that matches the row, marks it in writtenMask, and moves on to
// the next vertex once every element of the format is marked. Elements may therefore arrive in any
// order within a vertex.
template <int W>
void F_VertexWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const Writer& w = kWriters[W];
    SetReal(&result, 0);
    // The count must match exactly, which also guarantees that every argument Encode reads is
    // present.
    if (argc != w.argc) return RaiseError("VERTEX BUILDER: Illegal argument count");
    VertexBuffer* vb = Writable(BRGetInt32(args, 0));
    if (!vb) return RaiseError("VERTEX BUILDER: Illegal vertex buffer specified.");
    // buildFormat is -1 outside a vertex_begin and vertex_end pair.
    if (vb->buildFormat == -1) return RaiseError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(vb->buildFormat));
    // Room is made for a whole vertex, and only while none of its elements is written. With 48
    // bytes written, a 24 byte format and a capacity of 64, the 72 needed bytes make the buffer
    // grow. The sums are done in 64 bits so that they cannot wrap past the capacity test.
    if (f && vb->writtenMask == 0 && uint64_t{vb->capacity} < uint64_t{vb->writeOffset} + f->byteSize) {
        if (!VertexBuffer_Grow(vb, uint64_t{vb->writeOffset} + f->byteSize, static_cast<uint32_t>(f->byteSize))) {
            return RaiseError("VERTEX BUILDER: vertex buffer too large");
        }
    }
    if (!f) return RaiseError("VERTEX BUILDER: vertex format invalid\n\n");
    const VertexElement* element = nullptr;
    bool written = false;
    for (const VertexElement& e : f->elements) {
        // A row with usage 0 accepts any element of its type, so vertex_float2 can fill a position
        // or a texture coordinate.
        if (e.type != w.type || (w.usage != 0 && e.usage != w.usage)) continue;
        // Passing over written elements lets a format hold several alike: with two float2 texture
        // coordinates, the first vertex_texcoord call fills the first and the second call fills
        // the second. The flag records that a match existed, so that the error can tell a repeated
        // element from one the format lacks.
        if (vb->writtenMask & e.flagBit) {
            written = true;
            continue;
        }
        element = &e;
        break;
    }
    if (!element) {
        return RaiseError(written ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                                  : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    }
    // The vertex's room was made when it began; the element lies inside it.
    // A format whose elements outgrew 32 flag bits leaves bit 0 on the extra
    // ones; such a vertex can never complete and is never given more room.
    if (uint64_t{vb->writeOffset} + element->offset + VertexElementSize(element->type) > vb->capacity) {
        return RaiseError("VERTEX BUILDER: vertex buffer too large");
    }
    // The address has to be taken before the block that completes a vertex, because that block
    // moves writeOffset on to the next vertex while the value is still to be stored.
    uint8_t* at = vb->data + vb->writeOffset + element->offset;
    vb->writtenMask |= element->flagBit;
    // flagBit - 1 is the mask of all lower bits, that is, of the elements declared earlier. For
    // flag 4 the mask is 3; if only flag 1 was written before it, 5 & 3 is 1 and the warning is
    // printed. The value is stored all the same. Flag 1 has nothing before it and is left out, as
    // are the writers matched by type only.
    if (w.usage != 0 && element->flagBit > 1 && (vb->writtenMask & (element->flagBit - 1)) != element->flagBit - 1) {
        g_LogConsole.Output("warning - %s - vertex buffer is being filled out of order, should be filled in same order "
                            "as format declaration\n",
                            w.name);
    }
    // The vertex counts only when all its flags are set. Clearing the mask starts the next one and
    // also re-arms the room check at the top for the following call.
    if (vb->writtenMask == f->flags) {
        vb->writtenMask = 0;
        vb->writeOffset += static_cast<uint32_t>(f->byteSize);
        vb->vertexCount += 1;
    }
    Encode(w, at, args);
}

// Release mode: appends in declaration order without looking the element
// up. A handle that is not a buffer being built is passed over rather than
// trusted, and the room always covers the value written.
template <int W>
void F_VertexWriteRelease(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The place of a value comes from the running writeOffset alone, so the calls must follow the
    // declaration order and use writers of the declared sizes for the layout to match the format.
    const Writer& w = kWriters[W];
    if (argc < w.argc) return;
    VertexBuffer* vb = Writable(BRGetInt32(args, 0));
    // vertex_begin sets the record and vertex_end clears it, so a null here means that no build is
    // in progress.
    if (!vb || !vb->buildFormatRecord) return;
    const uint32_t stride = static_cast<uint32_t>(vb->buildFormatRecord->byteSize);
    // Takes the larger of the two sizes because the writer need not fit the format: vertex_float4
    // on a format of 4 bytes needs 16, not 4. The room is measured from the current offset, which
    // may lie inside a vertex, so at offset 8 with a stride of 24 it asks for 32.
    const uint64_t need = uint64_t{vb->writeOffset} + std::max<uint32_t>(stride, static_cast<uint32_t>(w.bytes));
    if (need > vb->capacity && !VertexBuffer_Grow(vb, need, stride)) return;
    Encode(w, vb->data + vb->writeOffset, args);
    vb->writeOffset += static_cast<uint32_t>(w.bytes);
    // Progress is counted in calls, not in bytes or flags: with a format of three elements every
    // third call completes a vertex.
    if (++vb->elementIndex >= static_cast<uint32_t>(vb->elementCount)) {
        vb->elementIndex = 0;
        vb->vertexCount += 1;
    }
}

void F_VertexCreateBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue*)
{
    // The result is set to -1 before anything can fail, so each early return leaves that value for
    // the script. Most built-ins below follow the same pattern.
    SetReal(&result, -1);
    if (argc != 0) return RaiseError("vertex_create_buffer: Illegal argument count");
    SetReal(&result, VertexBuffer_Create(kVertexBufferDefaultBytes));
}

void F_VertexCreateBufferExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // A missing argument counts as 0, which the creation below raises to kVertexBufferMinBytes.
    const uint32_t size = argc >= 1 ? BRGetUint32(args, 0) : 0;
    if (size > kVertexBufferMaxBytes) return RaiseError("vertex_create_buffer_ext: size too large");
    SetReal(&result, VertexBuffer_Create(std::max(size, kVertexBufferMinBytes)));
}

void F_VertexDeleteBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc != 1) return RaiseError("vertex_delete_buffer: Illegal argument count");
    const uint32_t index = BRGetUint32(args, 0);
    // Values above INT32_MAX are refused before the cast, which would otherwise turn them into
    // negative indices.
    if (index > INT32_MAX || !VertexBuffer_Delete(static_cast<int32_t>(index))) {
        return RaiseError("vertex_delete_buffer: Invalid vertex buffer specified");
    }
}

// Starts the contents over from byte 0 while keeping the allocated capacity. Both lookups come
// before the first assignment, so a failed call leaves an earlier build or finished contents as
// they were.
void F_VertexBegin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    VertexBuffer* vb = Writable(BRGetInt32(args, argc, 0));
    if (!vb) return RaiseError("Illegal vertex buffer specified");
    VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(BRGetInt32(args, argc, 1)));
    if (!f) return RaiseError("Illegal vertex format specified");
    vb->writtenMask = 0;
    vb->writeOffset = 0;
    vb->vertexCount = 0;
    vb->elementIndex = 0;
    // The format is kept twice: the validating writers look it up by id on each call, and the
    // release writers go straight through the record pointer. Both must be set together here.
    vb->buildFormat = static_cast<int32_t>(f->id);
    vb->elementCount = static_cast<int32_t>(f->elements.size());
    vb->buildFormatRecord = f;
}

void F_VertexEnd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    VertexBuffer* vb = Writable(BRGetInt32(args, argc, 0));
    if (!vb) return RaiseError("Illegal vertex buffer specified.");
    // A non-zero mask means that a vertex is partly written. The call then changes nothing, so the
    // build stays open and the missing elements can still be added.
    if (vb->writtenMask != 0) return RaiseError("Must finish writing vertex before end.");
    // The format must be handed over before buildFormat is cleared; in the opposite order the
    // contents would be recorded with format -1 and could not be submitted.
    vb->contentFormat = vb->buildFormat;
    vb->buildFormat = -1;
    vb->buildFormatRecord = nullptr;
}

void SubmitCore(VertexBuffer* vb, int32_t primitive, RValue* args)
{
    // Argument 2 may hold a pointer or an integer, so it is read in a way that accepts either and
    // is widened to 64 bits to keep a whole pointer.
    DeviceTexture* texture = VertexBuffer_Texture(static_cast<int64_t>(BRGetPtrOrInt(args, 2)));
    if (!VertexBuffer_Submit(vb, primitive, texture)) RaiseError("vertex_submit: vertex format invalid");
}

void F_VertexSubmit(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc != 3) return RaiseError("vertex_submit: Illegal argument count");
    // Looks the buffer up directly instead of through Writable, since frozen buffers must remain
    // drawable.
    VertexBuffer* vb = GetVertexBuffer(BRGetInt32(args, 0));
    if (!vb) return RaiseError("vertex_submit: Illegal vertex buffer specified.");
    if (vb->contentFormat == -1) return RaiseError("vertex_submit: Must finish with vertex_end() before submitting.");
    const int32_t primitive = BRGetInt32(args, 1);
    // The accepted range depends on the state of the buffer: primitive 6 passes for one that is
    // not frozen and is refused for a frozen one.
    if (primitive < 1 || primitive > (vb->frozen ? 5 : 6)) return RaiseError("vertex_submit: Primitive type error.");
    SubmitCore(vb, primitive, args);
}

// Without the checks and messages; what no submission could draw is passed over.
void F_VertexSubmitRelease(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc < 3) return;
    VertexBuffer* vb = GetVertexBuffer(BRGetInt32(args, 0));
    const int32_t primitive = BRGetInt32(args, 1);
    if (!vb || vb->contentFormat == -1 || primitive < 1 || primitive > (vb->frozen ? 5 : 6)) return;
    SubmitCore(vb, primitive, args);
}

void F_VertexFreeze(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc != 1) return RaiseError("vertex_freeze: Illegal argument count");
    // Writable turns away frozen buffers, so freezing twice raises the same error as a bad handle.
    VertexBuffer* vb = Writable(BRGetInt32(args, 0));
    if (!vb) return RaiseError("vertex_freeze: Illegal vertex buffer specified.");
    if (vb->buildFormat != -1) return RaiseError("vertex_freeze: must end the vertex builder first");
    VertexBuffer_Freeze(vb);
}

void F_VertexFreezeRelease(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc < 1) return;
    VertexBuffer* vb = Writable(BRGetInt32(args, 0));
    // Keeps the conditions of the validating form, an unfrozen buffer with no build open, but
    // ignores a call that fails them.
    if (vb && vb->buildFormat == -1) VertexBuffer_Freeze(vb);
}

void F_VertexGetNumber(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (argc != 1) return RaiseError("vertex_get_number: Illegal argument count");
    const VertexBuffer* vb = GetVertexBuffer(BRGetInt32(args, 0));
    if (!vb) return RaiseError("vertex_get_number: specified vertex buffer doesn't exists");
    // Counts completed vertices only. vertex_begin sets it to 0, so during a build this is the
    // number finished so far.
    SetReal(&result, vb->vertexCount);
}

void F_VertexGetBufferSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const VertexBuffer* vb = GetVertexBuffer(BRGetInt32(args, argc, 0));
    if (!vb) return RaiseError("Vertex Buffer index is out of range");
    // This is the allocated size, not the amount written, so it can be larger than vertex count
    // times stride.
    SetReal(&result, vb->capacity);
}

// The new vertex buffer of a creation from a buffer, with its fields set
// for contents of format f; none (raised) when it cannot be had.
VertexBuffer* NewFromBuffer(const char* prefix, uint32_t capacity, const VertexFormat* f, int32_t* index)
{
    *index = VertexBuffer_Create(capacity);
    // The index is looked up again to reach the record, and a failed creation shows up as null
    // here. A request for 0 bytes may have no data pointer, so only larger ones must have one.
    VertexBuffer* vb = Writable(*index);
    if (!vb || (capacity > 0 && !vb->data)) {
        RaiseError("%scould not create vertex buffer", prefix);
        return nullptr;
    }
    // Leaves the buffer as if vertex_end had just run: no build open and the contents tagged with
    // the format. writeOffset and vertexCount are left to the caller, which knows how much it
    // copies.
    vb->elementIndex = 0;
    vb->writtenMask = 0;
    vb->elementCount = static_cast<int32_t>(f->elements.size());
    vb->buildFormat = -1;
    vb->contentFormat = static_cast<int32_t>(f->id);
    vb->buildFormatRecord = nullptr;
    return vb;
}

void F_VertexCreateBufferFromBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    static constexpr const char* kPrefix = "vertex_create_buffer_from_buffer: ";
    if (argc != 2) return RaiseError("%sIllegal argument count", kPrefix);
    const Buffers::IBuffer* b = GetBuffer(BRGetInt32(args, 0));
    if (!b) return RaiseError("%sspecified buffer doesn't exists", kPrefix);
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(BRGetInt32(args, 1)));
    // Refusing a size of 0 or less here protects the division by byteSize further down.
    if (!f || f->byteSize <= 0) return RaiseError("%sspecified vertex format doesn't exist", kPrefix);
    // Limits the used size to the real one, so the copy cannot read past the source buffer.
    const uint32_t used = static_cast<uint32_t>(std::clamp(b->m_UsedSize, 0, b->m_Size));
    int32_t index = -1;
    VertexBuffer* vb = NewFromBuffer(kPrefix, std::max(used, kVertexBufferMinBytes), f, &index);
    if (!vb) return;
    if (used > 0) memcpy(vb->data, b->m_pData, used);
    vb->writeOffset = used;
    // The division drops a partial vertex at the end: 100 bytes at a stride of 24 give 4 vertices.
    // The remaining 4 bytes are still copied and included in writeOffset.
    vb->vertexCount = static_cast<int32_t>(used / static_cast<uint32_t>(f->byteSize));
    SetReal(&result, index);
}

void F_VertexCreateBufferFromBufferExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    static constexpr const char* kPrefix = "vertex_create_buffer_from_buffer_ext: ";
    if (argc != 4) return RaiseError("%sIllegal argument count", kPrefix);
    const Buffers::IBuffer* b = GetBuffer(BRGetInt32(args, 0));
    if (!b) return RaiseError("%sspecified buffer doesn't exists", kPrefix);
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(BRGetInt32(args, 1)));
    if (!f || f->byteSize <= 0) return RaiseError("%sspecified vertex format doesn't exist", kPrefix);
    int64_t offset = BRGetInt32(args, 2);
    const int32_t count = BRGetInt32(args, 3);
    // A count that no buffer could hold is refused before anything is made.
    const int64_t bytes = int64_t{count} * f->byteSize;
    // The sign is tested separately because the later cast to uint32_t would turn a negative
    // product into a huge capacity. The product itself is 64 bits wide: 200000000 vertices of 24
    // bytes make 4800000000, more than 32 bits hold.
    if (count < 0 || bytes > kVertexBufferMaxBytes) return RaiseError("%sIllegal vertex count", kPrefix);
    int32_t index = -1;
    VertexBuffer* vb = NewFromBuffer(kPrefix, static_cast<uint32_t>(bytes), f, &index);
    if (!vb) return;
    const int64_t size = b->m_Size;
    // With an empty source nothing is copied, and the test also keeps the modulo and the clamp
    // below away from a size of 0.
    if (size > 0 && bytes > 0) {
        if (b->m_Type == Buffers::kBufferWrap) {
            // The remainder keeps the sign of the offset, so a negative one is moved up by one
            // size: for 100 bytes, -10 becomes 90.
            offset %= size;
            if (offset < 0) offset += size;
            // Copies up to the end of the source, then continues from its start as often as
            // needed. Taking 64 bytes at offset 90 of 100 copies 10 bytes and then 54 from offset
            // 0.
            for (int64_t done = 0; done < bytes;) {
                const int64_t n = std::min(bytes - done, size - offset);
                memcpy(vb->data + done, b->m_pData + offset, static_cast<size_t>(n));
                done += n;
                offset = 0;
            }
        } else {
            // A source that does not wrap is read once. The offset is held to the last byte at
            // most, and the copy stops at the end: 64 bytes wanted at offset 90 of 100 copy just
            // 10.
            offset = std::clamp<int64_t>(offset, 0, size - 1);
            memcpy(vb->data, b->m_pData + offset, static_cast<size_t>(std::min(bytes, size - offset)));
        }
    }
    // Size and count are those asked for, even when the source supplied fewer bytes.
    vb->writeOffset = static_cast<uint32_t>(bytes);
    vb->vertexCount = count;
    SetReal(&result, index);
}

// --- The buffer built-ins over vertex buffers ---

// What the three copies share: the vertex buffer's checks in their order;
// its format and the bytes of its contents.
struct Source {
    // Filled in two steps: SourceOf sets this pointer, and FormatOf sets the other two members,
    // which must not be used before it has succeeded.
    const VertexBuffer* vb = nullptr;
    const VertexFormat* format = nullptr;
    uint32_t bytes = 0;  // of the vertex data, never past what it holds
};

bool SourceOf(RValue* args, int32_t argc, const char* prefix, const char* missing, const char* frozen,
              const char* empty, Source* out)
{
    out->vb = GetVertexBuffer(BRGetInt32(args, argc, 0));
    // The comma form raises the error and then yields false for the return. The wording is passed
    // in because the three callers phrase the same failures differently.
    if (!out->vb) return RaiseError("%s%s", prefix, missing), false;
    if (out->vb->frozen) return RaiseError("%s%s", prefix, frozen), false;
    // Contents without a format, as before the first vertex_end, are treated as empty too.
    if (out->vb->vertexCount <= 0 || out->vb->contentFormat == -1) return RaiseError("%s%s", prefix, empty), false;
    return true;
}

// Kept apart from SourceOf so that callers can check alignment or range in between, which decides
// the error a script sees when several arguments are wrong.
bool FormatOf(const char* prefix, Source* s)
{
    s->format = VertexFormat_Find(static_cast<uint32_t>(s->vb->contentFormat));
    if (!s->format || s->format->byteSize <= 0) return RaiseError("%svertex format is invalid.", prefix), false;
    int32_t stride = 0;
    s->bytes = VertexBuffer_ContentBytes(s->vb, &stride);
    return true;
}

// n vertices from first, cut to those the data holds; false after an error.
bool Range(const char* prefix, const Source& s, int32_t first, int32_t count, int32_t* n)
{
    if (count < 1) return RaiseError("%sSpecified number of verts invalid.", prefix), false;
    // With first inside the contents, the subtraction below yields at least 1. Of 100 vertices,
    // first 95 and count 10 give 5.
    if (first < 0 || first >= s.vb->vertexCount) {
        return RaiseError("%sSpecified start vertex out of range.", prefix), false;
    }
    *n = std::min(count, s.vb->vertexCount - first);
    return true;
}

int32_t NewBufferFrom(const char* errorPrefix, const Source& s, int32_t type, int32_t alignment, uint32_t from,
                      uint32_t bytes)
{
    // The new buffer gets the full size asked for, but only bytes that the vertex data holds are
    // copied: with 240 wanted from 0 and 200 held, 200 are copied. Comparing from first keeps the
    // unsigned subtraction from wrapping.
    const uint32_t have = from < s.bytes ? std::min(bytes, s.bytes - from) : 0;
    const int32_t index = CreateBuffer(static_cast<int32_t>(bytes), type, alignment);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("%sError occurred created buffer", errorPrefix);
        return -1;
    }
    if (have > 0) {
        // The source pointer is already moved forward by from, so the source offset passed is 0
        // and its size is just the bytes to copy.
        Buffers::CopyMemoryIntoBuffer(b, s.vb->data + from, static_cast<int32_t>(have), 0, static_cast<int32_t>(have),
                                      0, false, false, false);
    }
    return index;
}

} // namespace

void F_BufferCreateFromVertexBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    static constexpr const char* kPrefix = "buffer_create_from_vertex_buffer: ";
    Source s;
    if (!SourceOf(args, argc, kPrefix, "Specified vertex buffer doesn't exist.",
                  "Can't create buffer from frozen vertex buffer.", "Can't create buffer from empty vertex buffer.",
                  &s)) {
        return;
    }
    const int32_t type = BRGetInt32(args, argc, 1), alignment = BRGetInt32(args, argc, 2);
    if (alignment < 1 || alignment > 1024) return RaiseError("%sIllegal alignment size", kPrefix);
    if (!FormatOf(kPrefix, &s)) return;
    // Multiplied in 64 bits so that the size limit is tested on the true product before it is
    // narrowed.
    const int64_t bytes = int64_t{s.vb->vertexCount} * s.format->byteSize;
    if (bytes > Buffers::kMaxBufferSize) return RaiseError("%sError occurred created buffer", kPrefix);
    const int32_t index = NewBufferFrom(kPrefix, s, type, alignment, 0, static_cast<uint32_t>(bytes));
    // A negative index means that the error was already raised, and the result keeps its -1.
    if (index >= 0) SetReal(&result, index);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    static constexpr const char* kPrefix = "buffer_create_from_vertex_buffer_ext: ";
    Source s;
    if (!SourceOf(args, argc, kPrefix, "Specified vertex buffer doesn't exist.",
                  "Can't create buffer from frozen vertex buffer.", "Can't create buffer from empty vertex buffer.",
                  &s)) {
        return;
    }
    const int32_t type = BRGetInt32(args, argc, 1), alignment = BRGetInt32(args, argc, 2);
    if (alignment < 1 || alignment > 1024) return RaiseError("%sIllegal alignment size", kPrefix);
    int32_t n = 0;
    const int32_t first = BRGetInt32(args, argc, 3);
    // Runs before FormatOf because it needs only the vertex count; n may come out smaller than the
    // count passed in.
    if (!Range(kPrefix, s, first, BRGetInt32(args, argc, 4), &n)) return;
    if (!FormatOf(kPrefix, &s)) return;
    const int64_t stride = s.format->byteSize;
    if (int64_t{n} * stride > Buffers::kMaxBufferSize) {
        return RaiseError("buffer_create_from_vertex_buffer: Error occurred created buffer");
    }
    // The vertex range becomes a byte range: first 10 and n 5 at a stride of 24 start at byte 240
    // and cover 120 bytes.
    const int32_t index = NewBufferFrom("buffer_create_from_vertex_buffer: ", s, type, alignment,
                                        static_cast<uint32_t>(first * stride), static_cast<uint32_t>(n * stride));
    if (index >= 0) SetReal(&result, index);
}

void F_BufferCopyFromVertexBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    static constexpr const char* kPrefix = "buffer_copy_from_vertex_buffer: ";
    Source s;
    if (!SourceOf(args, argc, kPrefix, "Illegal Vertex Buffer Index", "Can't copy from frozen vertex buffer.",
                  "Can't copy from empty vertex buffer.", &s)) {
        return;
    }
    int32_t n = 0;
    const int32_t first = BRGetInt32(args, argc, 1);
    if (!Range(kPrefix, s, first, BRGetInt32(args, argc, 2), &n)) return;
    if (!FormatOf(kPrefix, &s)) return;
    Buffers::IBuffer* dest = GetBuffer(BRGetInt32(args, argc, 3));
    if (!dest) return RaiseError("%sIllegal Destination Buffer Index", kPrefix);
    const int32_t destOffset = BRGetInt32(args, argc, 4);
    const int64_t stride = s.format->byteSize;
    const int64_t from = first * stride;
    // Cuts the request to the bytes held after the start. If the start lies at or beyond them, the
    // result is 0 or less and the call ends without an error.
    const int64_t want = std::min<int64_t>(n * stride, int64_t{s.bytes} - from);
    if (want <= 0) return;
    // A destination of size 0 may grow whatever its type, since otherwise it could not take any
    // data.
    const bool grow = dest->m_Type == Buffers::kBufferGrow || dest->m_Size == 0;
    // Unlike NewBufferFrom, this passes the whole vertex data together with a start offset into
    // it.
    Buffers::CopyMemoryIntoBuffer(dest, s.vb->data, static_cast<int32_t>(s.bytes), static_cast<int32_t>(from),
                                  static_cast<int32_t>(want), destOffset, grow, dest->m_Type == Buffers::kBufferWrap,
                                  false);
}

namespace {
// Every writer starts out in its validating form. The last column is the argument count and must
// agree with the count its function checks.
const BuiltinBinding kVertexBuiltins[] = {
    {"vertex_create_buffer", F_VertexCreateBuffer, 0},
    {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
    {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
    {"vertex_begin", F_VertexBegin, 2},
    {"vertex_end", F_VertexEnd, 1},
    {"vertex_position", F_VertexWrite<kPosition>, 3},
    {"vertex_position_3d", F_VertexWrite<kPosition3d>, 4},
    {"vertex_colour", F_VertexWrite<kColour>, 3},
    {"vertex_color", F_VertexWrite<kColor>, 3},
    {"vertex_argb", F_VertexWrite<kArgb>, 2},
    {"vertex_texcoord", F_VertexWrite<kTexcoord>, 3},
    {"vertex_normal", F_VertexWrite<kNormal>, 4},
    {"vertex_float1", F_VertexWrite<kFloat1>, 2},
    {"vertex_float2", F_VertexWrite<kFloat2>, 3},
    {"vertex_float3", F_VertexWrite<kFloat3>, 4},
    {"vertex_float4", F_VertexWrite<kFloat4>, 5},
    {"vertex_ubyte4", F_VertexWrite<kUbyte4>, 5},
    {"vertex_submit", F_VertexSubmit, 3},
    {"vertex_freeze", F_VertexFreeze, 1},
    {"vertex_get_number", F_VertexGetNumber, 1},
    {"vertex_get_buffer_size", F_VertexGetBufferSize, 1},
    {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
};

// Pairs the two forms of a built-in under the name by which it is replaced.
struct WriterForms {
    const char* name;
    BuiltinFunction validating, release;
};
// Takes the name from the writer's own row, so both forms and the name come from the same index.
template <int W>
constexpr WriterForms Forms()
{
    return {kWriters[W].name, F_VertexWrite<W>, F_VertexWriteRelease<W>};
}
// Only the built-ins with two forms are listed; creation, vertex_begin and vertex_end behave the
// same in both modes. Each name also has to appear in kVertexBuiltins.
const WriterForms kSwitched[] = {
    Forms<kPosition>(), Forms<kPosition3d>(), Forms<kColour>(), Forms<kColor>(), Forms<kArgb>(),
    Forms<kTexcoord>(), Forms<kNormal>(),   Forms<kFloat1>(), Forms<kFloat2>(), Forms<kFloat3>(),
    Forms<kFloat4>(),   Forms<kUbyte4>(),   {"vertex_submit", F_VertexSubmit, F_VertexSubmitRelease},
    {"vertex_freeze", F_VertexFreeze, F_VertexFreezeRelease},
};
} // namespace

// Replaces the functions by name and works in both directions. It should not be called between
// vertex_begin and vertex_end: the validating form tracks a vertex through writtenMask and the
// release form through elementIndex and writeOffset, so neither can pick up a vertex the other
// left half written.
void SelectVertexWriters(bool validate)
{
    for (const WriterForms& f : kSwitched) ReplaceBuiltin(f.name, validate ? f.validating : f.release);
}

void RegisterVertexFunctions() { RegisterBuiltinTable(kVertexBuiltins); }
