// The camera and view built-ins. They are registered at runner initialisation,
// before the groups, so they hold the lowest function ids.
#include "Graphics/Graphics_Services.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kCameraBuiltins[] = {
    {"camera_create", nullptr, 0},
    {"camera_create_view", nullptr, 4},
    {"camera_destroy", nullptr, 1},
    {"camera_apply", nullptr, 1},
    {"camera_get_active", nullptr, 0},
    {"camera_get_default", nullptr, 0},
    {"camera_set_default", nullptr, 1},
    {"camera_set_view_mat", nullptr, 2},
    {"camera_set_proj_mat", nullptr, 2},
    {"camera_set_update_script", nullptr, 2},
    {"camera_set_begin_script", nullptr, 2},
    {"camera_set_end_script", nullptr, 2},
    {"camera_set_view_pos", nullptr, 3},
    {"camera_set_view_size", nullptr, 3},
    {"camera_set_view_speed", nullptr, 3},
    {"camera_set_view_border", nullptr, 3},
    {"camera_set_view_angle", nullptr, 2},
    {"camera_set_view_target", nullptr, 2},
    {"camera_get_view_mat", nullptr, 1},
    {"camera_get_proj_mat", nullptr, 1},
    {"camera_get_update_script", nullptr, 1},
    {"camera_get_begin_script", nullptr, 1},
    {"camera_get_end_script", nullptr, 1},
    {"camera_get_view_x", nullptr, 1},
    {"camera_get_view_y", nullptr, 1},
    {"camera_get_view_width", nullptr, 1},
    {"camera_get_view_height", nullptr, 1},
    {"camera_get_view_speed_x", nullptr, 1},
    {"camera_get_view_speed_y", nullptr, 1},
    {"camera_get_view_border_x", nullptr, 1},
    {"camera_get_view_border_y", nullptr, 1},
    {"camera_get_view_angle", nullptr, 1},
    {"camera_get_view_target", nullptr, 1},
    {"view_get_camera", nullptr, 1},
    {"view_get_visible", nullptr, 1},
    {"view_get_xport", nullptr, 1},
    {"view_get_yport", nullptr, 1},
    {"view_get_wport", nullptr, 1},
    {"view_get_hport", nullptr, 1},
    {"view_get_surface_id", nullptr, 1},
    {"view_set_camera", nullptr, 2},
    {"view_set_visible", nullptr, 2},
    {"view_set_xport", nullptr, 2},
    {"view_set_yport", nullptr, 2},
    {"view_set_wport", nullptr, 2},
    {"view_set_hport", nullptr, 2},
    {"view_set_surface_id", nullptr, 2},
};
} // namespace

void RegisterCameraFunctions() { RegisterBuiltinTable(kCameraBuiltins); }
