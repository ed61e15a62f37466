// Registration of the 3D built-ins in the order that fixes their ids.
#include "Graphics/Graphics3D_Builtins.h"

#include "Code/Code_Function.h"
#include "Graphics/Draw_Builtins.h"
#include "Graphics/GpuState_Builtins.h"

namespace {
// Ties script names of the matrix, batch flush, GPU state and light built-ins to their C++ bodies.
// Each row holds the name, the body and a number, which for the light rows equals the count of
// arguments the body reads. Register3DFunctions hands over three tables in turn, with the
// GPU-state rows between the two tables kept here. Since position decides the id, a row added to
// one table shifts the rows after it, including those of the later tables.
const BuiltinBinding kMatrixBuiltins[] = {
    // matrices, batch flushes and the matrix stack
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
};

// The GPU-state rows come between these two (GpuState_Builtins.cpp).
const BuiltinBinding kLightBuiltins[] = {
    // lights
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_get", F_DrawLightGet, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
};
} // namespace

void Register3DFunctions()
{
    // Keep these three calls in this order, because swapping them would renumber the built-ins.
    RegisterBuiltinTable(kMatrixBuiltins);
    // The header declares this array without a size, so its length has to come from the separate
    // count.
    RegisterBuiltinTable(std::span<const BuiltinBinding>(kGpuStateBuiltins, kGpuStateBuiltinCount));
    RegisterBuiltinTable(kLightBuiltins);
}
