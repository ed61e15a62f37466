// Registration of the vertex-format built-ins, every slot in id order; slots
// whose body is not built yet are stubs.
#include "Graphics/Graphics_Services.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kVertexFormatBuiltins[] = {
    {"vertex_format_begin", nullptr, 0},
    {"vertex_format_end", nullptr, 0},
    {"vertex_format_add_position", nullptr, 0},
    {"vertex_format_add_position_3d", nullptr, 0},
    {"vertex_format_add_normal", nullptr, 0},
    {"vertex_format_add_colour", nullptr, 0},
    {"vertex_format_add_color", nullptr, 0},
    {"vertex_format_add_textcoord", nullptr, 0},
    {"vertex_format_add_texcoord", nullptr, 0},
    {"vertex_format_add_custom", nullptr, 2},
    {"vertex_format_delete", nullptr, 1},
};
} // namespace

void RegisterVertexFormatFunctions() { RegisterBuiltinTable(kVertexFormatBuiltins); }
