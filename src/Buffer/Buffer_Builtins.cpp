// The buffer built-in group, in the order that fixes its ids. Slots whose
// body is not built yet hold stubs.
#include "Buffer/Buffer_Services.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kBufferBuiltins[] = {
    {"buffer_create", nullptr, 3},
    {"buffer_delete", nullptr, 1},
    {"buffer_write", nullptr, 3},
    {"buffer_read", nullptr, 2},
    {"buffer_poke", nullptr, 4},
    {"buffer_peek", nullptr, 3},
    {"buffer_seek", nullptr, 3},
    {"buffer_save", nullptr, 2},
    {"buffer_save_ext", nullptr, 4},
    {"buffer_load", nullptr, 1},
    {"buffer_load_ext", nullptr, 3},
    {"buffer_load_partial", nullptr, 5},
    {"buffer_save_async", nullptr, 4},
    {"buffer_load_async", nullptr, 4},
    {"buffer_async_group_begin", nullptr, 1},
    {"buffer_async_group_end", nullptr, 0},
    {"buffer_async_group_option", nullptr, 2},
    {"buffer_copy", nullptr, 5},
    {"buffer_exists", nullptr, 1},
    {"buffer_get_type", nullptr, 1},
    {"buffer_get_alignment", nullptr, 1},
    {"buffer_fill", nullptr, 5},
    {"buffer_get_size", nullptr, 1},
    {"buffer_tell", nullptr, 1},
    {"buffer_resize", nullptr, 2},
    {"buffer_md5", nullptr, 3},
    {"buffer_sha1", nullptr, 3},
    {"buffer_crc32", nullptr, 3},
    {"buffer_base64_encode", nullptr, 3},
    {"buffer_base64_decode", nullptr, 1},
    {"buffer_base64_decode_ext", nullptr, 3},
    {"buffer_sizeof", nullptr, 1},
    {"buffer_get_address", nullptr, 1},
    {"buffer_get_surface", nullptr, 3},
    {"buffer_set_surface", nullptr, 3},
    {"buffer_set_used_size", nullptr, 2},
    {"buffer_create_from_vertex_buffer", nullptr, 3},
    {"buffer_create_from_vertex_buffer_ext", nullptr, 5},
    {"buffer_copy_from_vertex_buffer", nullptr, 5},
    {"buffer_compress", nullptr, 3},
    {"buffer_decompress", nullptr, 1},
};
} // namespace

void RegisterBufferFunctions() { RegisterBuiltinTable(kBufferBuiltins); }
