// The vertex buffer built-ins, registered right after the buffer group, in
// the order that fixes their ids. Slots whose body is not built yet hold
// stubs.
#include "Buffer/Buffer_Services.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kVertexBuiltins[] = {
    {"vertex_create_buffer", nullptr, 0},
    {"vertex_create_buffer_ext", nullptr, 1},
    {"vertex_delete_buffer", nullptr, 1},
    {"vertex_begin", nullptr, 2},
    {"vertex_end", nullptr, 1},
    {"vertex_position", nullptr, 3},
    {"vertex_position_3d", nullptr, 4},
    {"vertex_colour", nullptr, 3},
    {"vertex_color", nullptr, 3},
    {"vertex_argb", nullptr, 2},
    {"vertex_texcoord", nullptr, 3},
    {"vertex_normal", nullptr, 4},
    {"vertex_float1", nullptr, 2},
    {"vertex_float2", nullptr, 3},
    {"vertex_float3", nullptr, 4},
    {"vertex_float4", nullptr, 5},
    {"vertex_ubyte4", nullptr, 5},
    {"vertex_submit", nullptr, 3},
    {"vertex_freeze", nullptr, 1},
    {"vertex_get_number", nullptr, 1},
    {"vertex_get_buffer_size", nullptr, 1},
    {"vertex_create_buffer_from_buffer", nullptr, 2},
    {"vertex_create_buffer_from_buffer_ext", nullptr, 4},
};
} // namespace

void RegisterVertexFunctions() { RegisterBuiltinTable(kVertexBuiltins); }
