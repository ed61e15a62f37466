// The buffer built-in group, in the order that fixes its ids: bindings that
// read their arguments, call the buffer table and the buffer object, and
// write the result. Slots whose body is not built yet hold stubs.
#include <cstring>
#include <vector>

#include "Buffer/Buffer_Async.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_Services.h"
#include "Buffer/Buffer_Surface.h"
#include "Buffer/Buffer_Vertex.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_SaveGameHooks.h"

namespace {


// The buffer named by argument i, or null after raising "Illegal Buffer Index %d".
Buffers::IBuffer* BufferArg(RValue* args, int32_t argc, int32_t i)
{
    const int32_t index = BRGetInt32(args, argc, i);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) RaiseError("Illegal Buffer Index %d", index);
    return b;
}

// The silent lookup of buffer_exists and the getters: no error for an
// argument of another kind or an index that names nothing.
Buffers::IBuffer* QuietBufferArg(RValue* args, int32_t argc)
{
    if (argc < 1) return nullptr;
    // The kind is tested before the conversion, so an undefined or pointer argument gives null
    // here without reaching BRGetInt32.
    switch (args[0].Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return GetBuffer(BRGetInt32(args, 0));
    default: return nullptr;
    }
}

// The result stays -1 until both range checks pass. The type is not checked here: CreateBuffer
// raises for an unknown one and returns -1 itself, so a script sees the same value for each
// refusal.
void F_BufferCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const int32_t size = BRGetInt32(args, argc, 0);
    const int32_t type = BRGetInt32(args, argc, 1);
    const int32_t alignment = BRGetInt32(args, argc, 2);
    // Sizes beyond the largest block cannot be represented with their
    // alignment reserve; they are refused like negative ones.
    if (size < 0 || size > Buffers::kMaxBufferSize) {
        RaiseError("buffer_create: Illegal size %d", size);
        return;
    }
    // Both ends are allowed: 1 and 1024 pass, 0 and 1025 are refused.
    if (alignment < 1 || alignment > 1024) {
        RaiseError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetReal(&result, CreateBuffer(size, type, alignment));
}

// An index that names nothing is ignored without an error, unlike in the bindings that go through
// BufferArg, so deleting the same buffer twice in a row is harmless to the script.
void F_BufferDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t index = BRGetInt32(args, argc, 0);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) return;
    // F_BufferLoadAsync raises this count for each queued load, and it drops when the load's event
    // map is built, its group is refused or the lists are reset. Until then the load still has to
    // fill the buffer, so the script may not delete it.
    if (b->m_InUseCount > 0) {
        RaiseError("Cannot delete buffer, it's in use by %d others", b->m_InUseCount);
        return;
    }
    // The slot is free after this, and slots are handed out lowest first, so a buffer created next
    // may well get the same index.
    DeleteBuffer(index);
}

// The script receives the status that Write returns, or -1 when the index or the value argument is
// missing or wrong.
void F_BufferWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t type = BRGetInt32(args, argc, 1);
    // The value is passed on by address, not through a getter that checks the count, so args[2]
    // must be known to exist before the call below.
    if (argc < 3) {
        BRGetReal(args, argc, 2);  // raises the missing-argument error
        return;
    }
    SetReal(&result, b->Write(type, &args[2]));
}

void F_BufferRead(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    // Reading into a local keeps the 0 set above as the result of a failed read; result is
    // replaced only when Read reports kBufferOk.
    RValue value;
    SetReal(&value, 0);
    if (b->Read(BRGetInt32(args, argc, 1), &value) == Buffers::kBufferOk) {
        result = value;
        return;
    }
    FreeValue(&value);
    if (value.Kind() == VALUE_REAL && value.val == Buffers::kReadOutsideMarker)
        RaiseError("Attempting to read from outside the buffer, returning 0");
}

// Unlike F_BufferWrite, this takes an explicit offset and drops the status, so a script gets
// undefined whether or not the value was stored.
void F_BufferPoke(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t offset = BRGetInt32(args, argc, 1);
    const int32_t type = BRGetInt32(args, argc, 2);
    // As in F_BufferWrite, the value goes on by address, so its presence is checked first; the
    // getter is called just for the error it raises, and its return value is unused.
    if (argc < 4) {
        BRGetReal(args, argc, 3);
        return;
    }
    b->Poke(offset, type, &args[3]);
}

void F_BufferPeek(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t offset = BRGetInt32(args, argc, 1);
    // Peek writes straight into result and its status is not looked at, so after a failure the
    // script gets whatever Peek left there, starting from undefined.
    b->Peek(offset, BRGetInt32(args, argc, 2), &result);
}

void F_BufferSeek(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t base = BRGetInt32(args, argc, 1);
    SetReal(&result, static_cast<double>(b->Seek(base, BRGetInt32(args, argc, 2))));
}

void F_BufferSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    // The 0 and -1 stand where buffer_save_ext passes the script's own offset and size. The
    // outcome of Save is not reported: the result is 0 either way.
    b->Save(BRGetString(args, argc, 1), 0, -1);
}

void F_BufferSaveExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const char* name = BRGetString(args, argc, 1);
    // C++ leaves open the order in which the arguments of one call are evaluated. Reading all but
    // the last into locals keeps the conversions in script order, a pattern the other bindings
    // here follow too.
    const int32_t offset = BRGetInt32(args, argc, 2);
    b->Save(name, offset, BRGetInt32(args, argc, 3));
}

void F_BufferLoad(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const char* name = BRGetString(args, argc, 0);
    // The buffer is built outside the table and gets a slot only once the file has loaded. A
    // failed load therefore uses up no index, and the object must be deleted here because nothing
    // else knows of it.
    auto* b = new Buffers::Buffer_Standard();
    if (!b->LoadWhole(name)) {
        delete b;
        g_LogConsole.Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    // From here the table owns the object, and DeleteBuffer is what frees it.
    SetReal(&result, AddBuffer(b));
}

void F_BufferLoadExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const char* name = BRGetString(args, argc, 1);
    // This is the call of buffer_load_partial with the source offset fixed at 0 and the count at
    // -1; the script's third argument takes the place of that function's fifth.
    b->Load(name, 0, -1, BRGetInt32(args, argc, 2));
}

void F_BufferLoadPartial(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const char* name = BRGetString(args, argc, 1);
    const int32_t srcOffset = BRGetInt32(args, argc, 2);
    const int32_t srcCount = BRGetInt32(args, argc, 3);
    b->Load(name, srcOffset, srcCount, BRGetInt32(args, argc, 4));
}

void F_BufferCopy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    // All five arguments are read before either lookup. The lookups use GetBuffer directly because
    // the two errors say which side was wrong, which BufferArg cannot do.
    const int32_t srcIndex = BRGetInt32(args, argc, 0);
    const int32_t srcOffset = BRGetInt32(args, argc, 1);
    const int32_t count = BRGetInt32(args, argc, 2);
    const int32_t dstIndex = BRGetInt32(args, argc, 3);
    const int32_t dstOffset = BRGetInt32(args, argc, 4);
    Buffers::IBuffer* src = GetBuffer(srcIndex);
    if (!src) {
        RaiseError("Illegal Source Buffer Index %d", srcIndex);
        return;
    }
    Buffers::IBuffer* dst = GetBuffer(dstIndex);
    if (!dst) {
        RaiseError("Illegal Destination Buffer Index %d", dstIndex);
        return;
    }
    // The test is on the buffer, not on the ranges: copying 16 bytes from offset 0 to offset 16
    // within buffer 3 is refused even though the two regions do not overlap.
    if (src == dst) {
        RaiseError("Source and Destination buffers can't be the same");
        return;
    }
    src->CopyTo(srcOffset, count, dst, dstOffset);
}

void F_BufferExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    result.v64 = 0;
    // The fields are filled by hand because SetReal would make the result a real; here the kind
    // must be VALUE_BOOL, with the truth held as 1.0 or 0.0 in val.
    result.val = QuietBufferArg(args, argc) ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// A missing buffer gives -1 without an error, so a script can probe an index; buffer_get_size and
// buffer_tell raise for the same index.
void F_BufferGetType(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Buffers::IBuffer* b = QuietBufferArg(args, argc);
    SetReal(&result, b ? b->m_Type : -1);
}

void F_BufferGetAlignment(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Buffers::IBuffer* b = QuietBufferArg(args, argc);
    SetReal(&result, b ? b->m_Alignment : -1);
}

void F_BufferFill(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t offset = BRGetInt32(args, argc, 1);
    const int32_t type = BRGetInt32(args, argc, 2);
    // The script order is offset, type, value, size, while Fill takes the count second. The size
    // is read before the argument count is tested, so a short call still goes through the getter,
    // and the return below keeps args[3] from being passed on.
    const int32_t count = BRGetInt32(args, argc, 4);
    if (argc < 5) return;
    b->Fill(offset, count, type, &args[3], -1, true);
}

void F_BufferGetSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // This is the full size, m_Size, not m_UsedSize, which is kept separately.
    if (Buffers::IBuffer* b = BufferArg(args, argc, 0)) SetReal(&result, b->m_Size);
}

void F_BufferTell(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (Buffers::IBuffer* b = BufferArg(args, argc, 0)) SetReal(&result, static_cast<double>(b->m_Position));
}

void F_BufferResize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    // The limits are those of buffer_create: 0 and kMaxBufferSize itself are accepted.
    const int32_t size = BRGetInt32(args, argc, 1);
    // A negative size must not reach the allocation.
    if (size < 0 || size > Buffers::kMaxBufferSize) {
        RaiseError("buffer_resize: Illegal size %d", size);
        return;
    }
    b->Resize(size);
}

// The digest and encoding built-ins: (index, offset, count).
template <void (Buffers::IBuffer::*Op)(RValue*, int32_t, int32_t)>
void F_BufferRegionText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The operation is a template argument, so each row of the table gets its own plain function
    // with the signature a binding needs, while the argument handling exists once.
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t offset = BRGetInt32(args, argc, 1);
    const int32_t count = BRGetInt32(args, argc, 2);
    (b->*Op)(&result, offset, count);
}

void F_BufferMd5(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    // The empty buffer is why this does not use F_BufferRegionText: it returns undefined before
    // offset and count are even read, instead of a digest of no bytes.
    if (!b || b->m_Size == 0) return;
    const int32_t offset = BRGetInt32(args, argc, 1);
    b->MD5(&result, offset, BRGetInt32(args, argc, 2));
}

void F_BufferBase64Decode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const char* text = BRGetString(args, argc, 0);
    auto* b = new Buffers::Buffer_Standard();
    // As in F_BufferLoad, the object joins the table only on success; text that fails to decode
    // leaves the result at -1 and raises nothing here.
    if (!b->Base64Decode(text, 0, -1)) {
        delete b;
        return;
    }
    SetReal(&result, AddBuffer(b));
}

void F_BufferBase64DecodeExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const char* text = BRGetString(args, argc, 1);
    // The return value is dropped, so the script gets undefined whether or not the text decoded.
    b->Base64Decode(text, BRGetInt32(args, argc, 2), -1);
}

void F_BufferSizeof(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The argument is a data type, not a buffer index, so no buffer needs to exist.
    SetReal(&result, Buffers::BufferTypeSize(BRGetInt32(args, argc, 0)));
}

void F_BufferGetAddress(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    // The pointer is borrowed. Handing it out does not raise m_InUseCount, so holding it does not
    // stop buffer_delete.
    result.ptr = b->m_pData;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void F_BufferSetUsedSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    Buffers::IBuffer* b = BufferArg(args, argc, 0);
    if (!b) return;
    const int32_t size = BRGetInt32(args, argc, 1);
    // Only negative sizes are refused here; 0 and above go on to RaiseUsedSize.
    if (size < 0) {
        RaiseError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    b->RaiseUsedSize(size);
}

// A new buffer of the source's type and alignment over a block from
// Compress or Decompress; a fast buffer takes a copy.
void StoreResultBlock(RValue& result, Buffers::IBuffer* source, uint8_t* block, int32_t length)
{
    // A null block means the operation gave nothing; result keeps the -1 its caller set.
    if (!block) return;
    const bool fast = source->m_Type == Buffers::kBufferFast;
    // Ownership depends on the type. For a fast source owns is false: CreateBufferFromMemory
    // writes the bytes into storage of its own, so the block is freed below. For other types owns
    // is true and the new buffer keeps the block, so freeing it here would leave that buffer
    // pointing at released memory.
    SetReal(&result, CreateBufferFromMemory(block, length, !fast, source->m_Type, source->m_Alignment));
    if (fast) MemoryManager::Free(block);
}

void F_BufferCompress(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const int32_t index = BRGetInt32(args, argc, 0);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    const int32_t offset = BRGetInt32(args, argc, 1);
    const int32_t count = BRGetInt32(args, argc, 2);
    int32_t length = 0;
    uint8_t* block = b->Compress(offset, count, &length);
    // The result is the index of a new buffer; the source stays in its own slot under its old
    // index.
    StoreResultBlock(result, b, block, length);
}

void F_BufferDecompress(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const int32_t index = BRGetInt32(args, argc, 0);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // No range is taken, unlike in F_BufferCompress: the call works on the buffer as a whole, and
    // length is filled in for the new buffer's size.
    uint8_t* block = b->Decompress(&length);
    StoreResultBlock(result, b, block, length);
}


// Since position fixes the id, inserting or moving a row shifts the ids of the rows after it. The
// number is the argument count: buffer_fill has 5 because its binding reads arguments 0 to 4.
const BuiltinBinding kBufferBuiltins[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMd5, 3},
    {"buffer_sha1", F_BufferRegionText<&Buffers::IBuffer::SHA1>, 3},
    {"buffer_crc32", F_BufferRegionText<&Buffers::IBuffer::CRC32>, 3},
    {"buffer_base64_encode", F_BufferRegionText<&Buffers::IBuffer::Base64Encode>, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};

// Saved games go into script buffers byte by byte through the typed access,
// so each buffer kind ends, grows or wraps as a script's writes would; a fast
// buffer, which takes no multi-byte values, receives nothing.
bool WriteSaveGameBytes(int32_t index, const uint8_t* bytes, size_t n)
{
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) return false;
    // This reports success although nothing is written; false is kept for an index that names no
    // buffer.
    if (b->m_Type == Buffers::kBufferFast) return true;
    RValue byte;
    for (size_t i = 0; i < n; ++i) {
        SetReal(&byte, bytes[i]);
        // The first refused byte ends the copy, and the function still returns true: if Write
        // refuses the eleventh of 16 bytes, the ten before it stay in the buffer and the caller is
        // not told.
        if (b->Write(Buffers::kU8, &byte) != Buffers::kBufferOk) break;
    }
    return true;
}

bool CopySaveGameBytes(int32_t index, std::vector<uint8_t>* bytes)
{
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) return false;
    // The copy covers all m_Size bytes, whatever the position or used size, and replaces what the
    // vector held; a buffer of size 0 leaves it empty.
    bytes->assign(b->m_pData, b->m_pData + b->m_Size);
    return true;
}

} // namespace

void RegisterBufferFunctions()
{
    RegisterBuiltinTable(kBufferBuiltins);
    // Both functions are local to this file, so this hand-over is how the saved-game code reaches
    // them. The order matters: the writer comes first, then the copier.
    SetSaveGameBufferAccess({WriteSaveGameBytes, CopySaveGameBytes});
}
