// Named constants looked up as text at run time: the built-in table, the
// game's option constants and those of extensions, newest first.
#include "Code/Code_Constant.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Code/Code_GCThread.h"
#include "Code/VM_Format.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/TextCodec.h"

namespace {
// Constants live in two parallel arrays, the name at slot i belonging to the value at slot i, with
// s_count slots in use. Additions go to the end and no code here removes or reorders single
// entries, so a slot's index is its registration order. Lookups walk from the end, which lets a
// later constant hide an earlier one of the same name while both keep their slots. FreeConstants
// is the only way back to the empty state, and it must leave all three variables reset together.
char** s_names = nullptr;
// The block can move whenever a constant is added, so a pointer into it, such as FindConstant
// returns, holds good only until the next addition or FreeConstants.
RValue* s_values = nullptr;
// Counts finished entries only: AddConstant raises it after both the name and the value of the new
// slot are in place.
int32_t s_count = 0;
// Gives the index of the asset with that name, where a negative number means there is none. While
// this is null, name resolution goes straight to the constants.
int32_t (*s_findAsset)(const char*) = nullptr;
// Called at the end of RegisterBuiltinConstants with its majorVersionAbove1 argument; null means
// there is nothing further to add.
void (*s_registerOSConstants)(bool) = nullptr;

// Group 1: only with a major version above 1; 2: only without; 3: not in Steam mode.
struct BuiltinConstant {
    // Points at a string literal. AddConstant makes a heap copy, so FreeConstants can release each
    // registered name the same way, wherever it came from.
    const char* name;
    // A double holds every integer in the table exactly, including the largest colour, 16777215.
    double value;
    // 0 means no condition: RegisterBuiltinConstants tests only for 1, 2 and 3, so any other
    // number is registered in every configuration.
    int group;
};
// Colours keep red in the lowest byte, then green, then blue: c_red is 255, c_blue is 255 * 65536
// = 16711680, and c_orange is 64 * 65536 + 160 * 256 + 255 = 4235519. The value of pi is the
// single-precision one widened to double, so it differs from the double constant from the eighth
// significant digit on. Some names, such as audio_mono, stand here twice with the same value; each
// entry takes a slot of its own, and lookups stop at the later one.
const BuiltinConstant kBuiltinConstants[] = {
    {"self", vm::ScopeNumber(vm::Scope::Self), 0},
    {"other", vm::ScopeNumber(vm::Scope::Other), 0},
    {"all", vm::ScopeNumber(vm::Scope::All), 0},
    {"noone", vm::ScopeNumber(vm::Scope::Noone), 0},
    {"global", vm::ScopeNumber(vm::Scope::Global), 0},
    {"local", vm::ScopeNumber(vm::Scope::Local), 0},
    {"true", 1, 0},
    {"false", 0, 0},
    {"pi", 3.1415927410125732, 0},
    {"pr_pointlist", 1, 0},
    {"pr_linelist", 2, 0},
    {"pr_linestrip", 3, 0},
    {"pr_trianglelist", 4, 0},
    {"pr_trianglestrip", 5, 0},
    {"pr_trianglefan", 6, 0},
    {"c_aqua", 16776960, 0},
    {"c_black", 0, 0},
    {"c_blue", 16711680, 0},
    {"c_dkgray", 4210752, 0},
    {"c_fuchsia", 16711935, 0},
    {"c_gray", 8421504, 0},
    {"c_green", 32768, 0},
    {"c_lime", 65280, 0},
    {"c_ltgray", 12632256, 0},
    {"c_maroon", 128, 0},
    {"c_navy", 8388608, 0},
    {"c_olive", 32896, 0},
    {"c_purple", 8388736, 0},
    {"c_red", 255, 0},
    {"c_silver", 12632256, 0},
    {"c_teal", 8421376, 0},
    {"c_white", 16777215, 0},
    {"c_yellow", 65535, 0},
    {"c_orange", 4235519, 0},
    {"bm_normal", 0, 0},
    {"bm_add", 1, 0},
    {"bm_max", 2, 0},
    {"bm_subtract", 3, 0},
    {"bm_zero", 1, 0},
    {"bm_one", 2, 0},
    {"bm_src_color", 3, 0},
    {"bm_src_colour", 3, 0},
    {"bm_inv_src_color", 4, 0},
    {"bm_inv_src_colour", 4, 0},
    {"bm_src_alpha", 5, 0},
    {"bm_inv_src_alpha", 6, 0},
    {"bm_dest_alpha", 7, 0},
    {"bm_inv_dest_alpha", 8, 0},
    {"bm_dest_color", 9, 0},
    {"bm_dest_colour", 9, 0},
    {"bm_inv_dest_colour", 10, 0},
    {"bm_src_alpha_sat", 11, 0},
    {"tf_point", 0, 1},
    {"tf_linear", 1, 1},
    {"tf_anisotropic", 2, 1},
    {"mip_off", 0, 1},
    {"mip_on", 1, 1},
    {"mip_markedonly", 2, 1},
    {"audio_falloff_none", 0, 0},
    {"audio_falloff_inverse_distance", 1, 0},
    {"audio_falloff_inverse_distance_clamped", 2, 0},
    {"audio_falloff_linear_distance", 3, 0},
    {"audio_falloff_linear_distance_clamped", 4, 0},
    {"audio_falloff_exponent_distance", 5, 0},
    {"audio_falloff_exponent_distance_clamped", 6, 0},
    {"audio_old_system", 0, 0},
    {"audio_new_system", 1, 0},
    {"audio_mono", 0, 0},
    {"audio_stereo", 1, 0},
    {"audio_3d", 2, 0},
    {"fa_left", 0, 0},
    {"fa_center", 1, 0},
    {"fa_right", 2, 0},
    {"fa_top", 0, 0},
    {"fa_middle", 1, 0},
    {"fa_bottom", 2, 0},
    {"mb_any", -1, 0},
    {"mb_none", 0, 0},
    {"mb_left", 1, 0},
    {"mb_right", 2, 0},
    {"mb_middle", 3, 0},
    {"vk_nokey", 0, 0},
    {"vk_anykey", 1, 0},
    {"vk_enter", 13, 0},
    {"vk_return", 13, 0},
    {"vk_shift", 16, 0},
    {"vk_control", 17, 0},
    {"vk_alt", 18, 0},
    {"vk_escape", 27, 0},
    {"vk_space", 32, 0},
    {"vk_backspace", 8, 0},
    {"vk_tab", 9, 0},
    {"vk_pause", 19, 0},
    {"vk_printscreen", 44, 0},
    {"vk_left", 37, 0},
    {"vk_right", 39, 0},
    {"vk_up", 38, 0},
    {"vk_down", 40, 0},
    {"vk_home", 36, 0},
    {"vk_end", 35, 0},
    {"vk_delete", 46, 0},
    {"vk_insert", 45, 0},
    {"vk_pageup", 33, 0},
    {"vk_pagedown", 34, 0},
    {"vk_f1", 112, 0},
    {"vk_f2", 113, 0},
    {"vk_f3", 114, 0},
    {"vk_f4", 115, 0},
    {"vk_f5", 116, 0},
    {"vk_f6", 117, 0},
    {"vk_f7", 118, 0},
    {"vk_f8", 119, 0},
    {"vk_f9", 120, 0},
    {"vk_f10", 121, 0},
    {"vk_f11", 128, 0},
    {"vk_f12", 129, 0},
    {"vk_numpad0", 96, 0},
    {"vk_numpad1", 97, 0},
    {"vk_numpad2", 98, 0},
    {"vk_numpad3", 99, 0},
    {"vk_numpad4", 100, 0},
    {"vk_numpad5", 101, 0},
    {"vk_numpad6", 102, 0},
    {"vk_numpad7", 103, 0},
    {"vk_numpad8", 104, 0},
    {"vk_numpad9", 105, 0},
    {"vk_divide", 111, 0},
    {"vk_multiply", 106, 0},
    {"vk_subtract", 109, 0},
    {"vk_add", 107, 0},
    {"vk_decimal", 110, 0},
    {"vk_lshift", 160, 0},
    {"vk_lcontrol", 162, 0},
    {"vk_lalt", 164, 0},
    {"vk_rshift", 161, 0},
    {"vk_rcontrol", 163, 0},
    {"vk_ralt", 165, 0},
    {"gp_face1", 32769, 0},
    {"gp_face2", 32770, 0},
    {"gp_face3", 32771, 0},
    {"gp_face4", 32772, 0},
    {"gp_shoulderl", 32773, 0},
    {"gp_shoulderr", 32774, 0},
    {"gp_shoulderlb", 32775, 0},
    {"gp_shoulderrb", 32776, 0},
    {"gp_select", 32777, 0},
    {"gp_start", 32778, 0},
    {"gp_stickl", 32779, 0},
    {"gp_stickr", 32780, 0},
    {"gp_padu", 32781, 0},
    {"gp_padd", 32782, 0},
    {"gp_padl", 32783, 0},
    {"gp_padr", 32784, 0},
    {"gp_axislh", 32785, 0},
    {"gp_axislv", 32786, 0},
    {"gp_axisrh", 32787, 0},
    {"gp_axisrv", 32788, 0},
    {"gp_axis_acceleration_x", 32789, 0},
    {"gp_axis_acceleration_y", 32790, 0},
    {"gp_axis_acceleration_z", 32791, 0},
    {"gp_axis_angular_velocity_x", 32792, 0},
    {"gp_axis_angular_velocity_y", 32793, 0},
    {"gp_axis_angular_velocity_z", 32794, 0},
    {"gp_axis_orientation_x", 32795, 0},
    {"gp_axis_orientation_y", 32796, 0},
    {"gp_axis_orientation_z", 32797, 0},
    {"gp_axis_orientation_w", 32798, 0},
    {"ev_create", 0, 0},
    {"ev_destroy", 1, 0},
    {"ev_clean_up", 12, 0},
    {"ev_step", 3, 0},
    {"ev_alarm", 2, 0},
    {"ev_keyboard", 5, 0},
    {"ev_mouse", 6, 0},
    {"ev_collision", 4, 0},
    {"ev_other", 7, 0},
    {"ev_draw", 8, 0},
    {"ev_keypress", 9, 0},
    {"ev_keyrelease", 10, 0},
    {"ev_trigger", 11, 0},
    {"ev_cleanup", 12, 1},
    {"ev_gesture", 13, 1},
    {"ev_pre_create", 14, 1},
    {"ev_left_button", 0, 0},
    {"ev_right_button", 1, 0},
    {"ev_middle_button", 2, 0},
    {"ev_no_button", 3, 0},
    {"ev_left_press", 4, 0},
    {"ev_right_press", 5, 0},
    {"ev_middle_press", 6, 0},
    {"ev_left_release", 7, 0},
    {"ev_right_release", 8, 0},
    {"ev_middle_release", 9, 0},
    {"ev_mouse_enter", 10, 0},
    {"ev_mouse_leave", 11, 0},
    {"ev_global_press", 12, 0},
    {"ev_global_release", 13, 0},
    {"ev_joystick1_left", 16, 0},
    {"ev_joystick1_right", 17, 0},
    {"ev_joystick1_up", 18, 0},
    {"ev_joystick1_down", 19, 0},
    {"ev_joystick1_button1", 21, 0},
    {"ev_joystick1_button2", 22, 0},
    {"ev_joystick1_button3", 23, 0},
    {"ev_joystick1_button4", 24, 0},
    {"ev_joystick1_button5", 25, 0},
    {"ev_joystick1_button6", 26, 0},
    {"ev_joystick1_button7", 27, 0},
    {"ev_joystick1_button8", 28, 0},
    {"ev_joystick2_left", 31, 0},
    {"ev_joystick2_right", 32, 0},
    {"ev_joystick2_up", 33, 0},
    {"ev_joystick2_down", 34, 0},
    {"ev_joystick2_button1", 36, 0},
    {"ev_joystick2_button2", 37, 0},
    {"ev_joystick2_button3", 38, 0},
    {"ev_joystick2_button4", 39, 0},
    {"ev_joystick2_button5", 40, 0},
    {"ev_joystick2_button6", 41, 0},
    {"ev_joystick2_button7", 42, 0},
    {"ev_joystick2_button8", 43, 0},
    {"ev_global_left_button", 50, 0},
    {"ev_global_right_button", 51, 0},
    {"ev_global_middle_button", 52, 0},
    {"ev_global_left_press", 53, 0},
    {"ev_global_right_press", 54, 0},
    {"ev_global_middle_press", 55, 0},
    {"ev_global_left_release", 56, 0},
    {"ev_global_right_release", 57, 0},
    {"ev_global_middle_release", 58, 0},
    {"ev_mouse_wheel_up", 60, 0},
    {"ev_mouse_wheel_down", 61, 0},
    {"ev_outside", 0, 0},
    {"ev_boundary", 1, 0},
    {"ev_game_start", 2, 0},
    {"ev_game_end", 3, 0},
    {"ev_room_start", 4, 0},
    {"ev_room_end", 5, 0},
    {"ev_no_more_lives", 6, 0},
    {"ev_animation_end", 7, 0},
    {"ev_end_of_path", 8, 0},
    {"ev_no_more_health", 9, 0},
    {"ev_user0", 10, 0},
    {"ev_user1", 11, 0},
    {"ev_user2", 12, 0},
    {"ev_user3", 13, 0},
    {"ev_user4", 14, 0},
    {"ev_user5", 15, 0},
    {"ev_user6", 16, 0},
    {"ev_user7", 17, 0},
    {"ev_user8", 18, 0},
    {"ev_user9", 19, 0},
    {"ev_user10", 20, 0},
    {"ev_user11", 21, 0},
    {"ev_user12", 22, 0},
    {"ev_user13", 23, 0},
    {"ev_user14", 24, 0},
    {"ev_user15", 25, 0},
    {"ev_close_button", 30, 0},
    {"ev_outside_view0", 40, 0},
    {"ev_outside_view1", 41, 0},
    {"ev_outside_view2", 42, 0},
    {"ev_outside_view3", 43, 0},
    {"ev_outside_view4", 44, 0},
    {"ev_outside_view5", 45, 0},
    {"ev_outside_view6", 46, 0},
    {"ev_outside_view7", 47, 0},
    {"ev_boundary_view0", 50, 0},
    {"ev_boundary_view1", 51, 0},
    {"ev_boundary_view2", 52, 0},
    {"ev_boundary_view3", 53, 0},
    {"ev_boundary_view4", 54, 0},
    {"ev_boundary_view5", 55, 0},
    {"ev_boundary_view6", 56, 0},
    {"ev_boundary_view7", 57, 0},
    {"ev_animation_update", 58, 0},
    {"ev_animation_event", 59, 0},
    {"ev_web_image_load", 60, 0},
    {"ev_web_sound_load", 61, 0},
    {"ev_web_async", 62, 0},
    {"ev_dialog_async", 63, 0},
    {"ev_web_iap", 66, 0},
    {"ev_web_cloud", 67, 0},
    {"ev_web_networking", 68, 0},
    {"ev_web_steam", 69, 0},
    {"ev_social", 70, 0},
    {"ev_push_notification", 71, 0},
    {"ev_async_save_load", 72, 0},
    {"ev_audio_recording", 73, 0},
    {"ev_audio_playback", 74, 0},
    {"ev_system_event", 75, 0},
    {"ev_broadcast_message", 76, 0},
    {"ev_step_normal", 0, 0},
    {"ev_step_begin", 1, 0},
    {"ev_step_end", 2, 0},
    {"ev_gesture_tap", 0, 1},
    {"ev_gesture_double_tap", 1, 1},
    {"ev_gesture_drag_start", 2, 1},
    {"ev_gesture_dragging", 3, 1},
    {"ev_gesture_drag_end", 4, 1},
    {"ev_gesture_flick", 5, 1},
    {"ev_gesture_pinch_start", 6, 1},
    {"ev_gesture_pinch_in", 7, 1},
    {"ev_gesture_pinch_out", 8, 1},
    {"ev_gesture_pinch_end", 9, 1},
    {"ev_gesture_rotate_start", 10, 1},
    {"ev_gesture_rotating", 11, 1},
    {"ev_gesture_rotate_end", 12, 1},
    {"ev_global_gesture_tap", 64, 1},
    {"ev_global_gesture_double_tap", 65, 1},
    {"ev_global_gesture_drag_start", 66, 1},
    {"ev_global_gesture_dragging", 67, 1},
    {"ev_global_gesture_drag_end", 68, 1},
    {"ev_global_gesture_flick", 69, 1},
    {"ev_global_gesture_pinch_start", 70, 1},
    {"ev_global_gesture_pinch_in", 71, 1},
    {"ev_global_gesture_pinch_out", 72, 1},
    {"ev_global_gesture_pinch_end", 73, 1},
    {"ev_global_gesture_rotate_start", 74, 1},
    {"ev_global_gesture_rotating", 75, 1},
    {"ev_global_gesture_rotate_end", 76, 1},
    {"ev_async", 62, 0},
    {"ev_dialog", 63, 0},
    {"ev_gui", 64, 0},
    {"ev_iap", 66, 0},
    {"ev_cloud", 67, 0},
    {"ev_networking", 68, 0},
    {"ev_steam", 69, 0},
    {"ev_social", 70, 0},
    {"ev_push_notification", 71, 0},
    {"ev_save_load", 72, 0},
    {"ev_audio_recording", 73, 0},
    {"ev_audio_playback", 74, 0},
    {"ev_system_event", 75, 0},
    {"ty_real", 0, 0},
    {"ty_string", 1, 0},
    {"dll_cdecl", 0, 3},
    {"dll_stdcall", 1, 3},
    {"fa_readonly", 1, 0},
    {"fa_hidden", 2, 0},
    {"fa_sysfile", 4, 0},
    {"fa_volumeid", 8, 0},
    {"fa_directory", 16, 0},
    {"fa_archive", 32, 0},
    {"cr_default", 0, 0},
    {"cr_none", -1, 0},
    {"cr_arrow", -2, 0},
    {"cr_cross", -3, 0},
    {"cr_beam", -4, 0},
    {"cr_size_nesw", -6, 0},
    {"cr_size_ns", -7, 0},
    {"cr_size_nwse", -8, 0},
    {"cr_size_we", -9, 0},
    {"cr_uparrow", -10, 0},
    {"cr_hourglass", -11, 0},
    {"cr_drag", -12, 0},
    {"cr_nodrop", -13, 0},
    {"cr_hsplit", -14, 0},
    {"cr_vsplit", -15, 0},
    {"cr_multidrag", -16, 0},
    {"cr_sqlwait", -17, 0},
    {"cr_no", -18, 0},
    {"cr_appstart", -19, 0},
    {"cr_help", -20, 0},
    {"cr_handpoint", -21, 0},
    {"cr_size_all", -22, 0},
    {"pt_shape_pixel", 0, 0},
    {"pt_shape_disk", 1, 0},
    {"pt_shape_square", 2, 0},
    {"pt_shape_line", 3, 0},
    {"pt_shape_star", 4, 0},
    {"pt_shape_circle", 5, 0},
    {"pt_shape_ring", 6, 0},
    {"pt_shape_sphere", 7, 0},
    {"pt_shape_flare", 8, 0},
    {"pt_shape_spark", 9, 0},
    {"pt_shape_explosion", 10, 0},
    {"pt_shape_cloud", 11, 0},
    {"pt_shape_smoke", 12, 0},
    {"pt_shape_snow", 13, 0},
    {"ps_distr_linear", 0, 0},
    {"ps_distr_gaussian", 1, 0},
    {"ps_distr_invgaussian", 2, 0},
    {"ps_shape_rectangle", 0, 0},
    {"ps_shape_ellipse", 1, 0},
    {"ps_shape_diamond", 2, 0},
    {"ps_shape_line", 3, 0},
    {"ps_force_constant", 0, 0},
    {"ps_force_linear", 1, 0},
    {"ps_force_quadratic", 2, 0},
    {"ps_deflect_vertical", 0, 0},
    {"ps_deflect_horizontal", 1, 0},
    {"ps_change_all", 0, 0},
    {"ps_change_shape", 1, 0},
    {"ps_change_motion", 2, 0},
    {"ef_explosion", 0, 0},
    {"ef_ring", 1, 0},
    {"ef_ellipse", 2, 0},
    {"ef_firework", 3, 0},
    {"ef_smoke", 4, 0},
    {"ef_smokeup", 5, 0},
    {"ef_star", 6, 0},
    {"ef_spark", 7, 0},
    {"ef_flare", 8, 0},
    {"ef_cloud", 9, 0},
    {"ef_rain", 10, 0},
    {"ef_snow", 11, 0},
    {"display_landscape", 0, 0},
    {"display_portrait", 1, 0},
    {"display_landscape_flipped", 2, 0},
    {"display_portrait_flipped", 3, 0},
    {"os_unknown", -1, 0},
    {"os_win32", 0, 0},
    {"os_windows", 0, 0},
    {"os_macosx", 1, 0},
    {"os_psp", 2, 2},
    {"os_ios", 3, 0},
    {"os_android", 4, 0},
    {"os_symbian", 5, 0},
    {"os_linux", 6, 0},
    {"os_winphone", 7, 0},
    {"os_tizen", 8, 0},
    {"os_win8native", 9, 0},
    {"os_wiiu", 10, 0},
    {"os_3ds", 11, 0},
    {"os_psvita", 12, 0},
    {"os_bb10", 13, 0},
    {"os_ps4", 14, 0},
    {"os_xboxone", 15, 0},
    {"os_ps3", 16, 0},
    {"os_xbox360", 17, 0},
    {"os_uwp", 18, 0},
    {"os_tvos", 20, 0},
    {"phy_joint_anchor_1_x", 0, 0},
    {"phy_joint_anchor_1_y", 1, 0},
    {"phy_joint_anchor_2_x", 2, 0},
    {"phy_joint_anchor_2_y", 3, 0},
    {"phy_joint_reaction_force_x", 4, 0},
    {"phy_joint_reaction_force_y", 5, 0},
    {"phy_joint_reaction_torque", 6, 0},
    {"phy_joint_angle", 8, 0},
    {"phy_joint_motor_speed", 7, 0},
    {"phy_joint_motor_torque", 9, 0},
    {"phy_joint_max_motor_torque", 10, 0},
    {"phy_joint_translation", 11, 0},
    {"phy_joint_speed", 12, 0},
    {"phy_joint_motor_force", 13, 0},
    {"phy_joint_max_motor_force", 14, 0},
    {"phy_joint_length_1", 15, 0},
    {"phy_joint_length_2", 16, 0},
    {"phy_joint_damping_ratio", 17, 0},
    {"phy_joint_frequency", 18, 0},
    {"phy_debug_render_shapes", 1, 0},
    {"phy_debug_render_joints", 2, 0},
    {"phy_debug_render_coms", 4, 0},
    {"phy_debug_render_aabb", 8, 0},
    {"phy_debug_render_obb", 16, 0},
    {"phy_debug_render_core_shapes", 32, 0},
    {"phy_debug_render_collision_pairs", 64, 0},
    {"audio_falloff_none", 0, 0},
    {"audio_falloff_inverse_distance", 1, 0},
    {"audio_falloff_inverse_distance_clamped", 2, 0},
    {"audio_falloff_linear_distance", 3, 0},
    {"audio_falloff_linear_distance_clamped", 4, 0},
    {"audio_falloff_exponent_distance", 5, 0},
    {"audio_falloff_exponent_distance_clamped", 6, 0},
    {"audio_old_system", 0, 0},
    {"audio_new_system", 1, 0},
    {"audio_mono", 0, 0},
    {"audio_stereo", 1, 0},
    {"audio_3d", 2, 0},
    {"matrix_view", 0, 0},
    {"matrix_projection", 1, 0},
    {"matrix_world", 2, 0},
    {"ov_friends", 0, 0},
    {"ov_community", 1, 0},
    {"ov_players", 2, 0},
    {"ov_settings", 3, 0},
    {"ov_gamegroup", 4, 0},
    {"ov_achievements", 5, 0},
    {"lb_sort_none", 0, 0},
    {"lb_sort_ascending", 1, 0},
    {"lb_sort_descending", 2, 0},
    {"lb_disp_none", 0, 0},
    {"lb_disp_numeric", 1, 0},
    {"lb_disp_time_sec", 2, 0},
    {"lb_disp_time_ms", 3, 0},
    {"ugc_result_success", 1, 0},
    {"ugc_filetype_community", 0, 0},
    {"ugc_filetype_microtrans", 1, 0},
    {"ugc_visibility_public", 0, 0},
    {"ugc_visibility_friends_only", 1, 0},
    {"ugc_visibility_private", 2, 0},
    {"ugc_query_RankedByVote", 0, 0},
    {"ugc_query_RankedByPublicationDate", 1, 0},
    {"ugc_query_AcceptedForGameRankedByAcceptanceDate", 2, 0},
    {"ugc_query_RankedByTrend", 3, 0},
    {"ugc_query_FavoritedByFriendsRankedByPublicationDate", 4, 0},
    {"ugc_query_CreatedByFriendsRankedByPublicationDate", 5, 0},
    {"ugc_query_RankedByNumTimesReported", 6, 0},
    {"ugc_query_CreatedByFollowedUsersRankedByPublicationDate", 7, 0},
    {"ugc_query_NotYetRated", 8, 0},
    {"ugc_query_RankedByTotalVotesAsc", 9, 0},
    {"ugc_query_RankedByVotesUp", 10, 0},
    {"ugc_query_RankedByTextSearch", 11, 0},
    {"ugc_sortorder_CreationOrderDesc", 0, 0},
    {"ugc_sortorder_CreationOrderAsc", 1, 0},
    {"ugc_sortorder_TitleAsc", 2, 0},
    {"ugc_sortorder_LastUpdatedDesc", 3, 0},
    {"ugc_sortorder_SubscriptionDateDesc", 4, 0},
    {"ugc_sortorder_VoteScoreDesc", 5, 0},
    {"ugc_sortorder_ForModeration", 6, 0},
    {"ugc_list_Published", 0, 0},
    {"ugc_list_VotedOn", 1, 0},
    {"ugc_list_VotedUp", 2, 0},
    {"ugc_list_VotedDown", 3, 0},
    {"ugc_list_WillVoteLater", 4, 0},
    {"ugc_list_Favorited", 5, 0},
    {"ugc_list_Subscribed", 6, 0},
    {"ugc_list_UsedOrPlayed", 7, 0},
    {"ugc_list_Followed", 8, 0},
    {"ugc_match_Items", 0, 0},
    {"ugc_match_Items_Mtx", 1, 0},
    {"ugc_match_Items_ReadyToUse", 2, 0},
    {"ugc_match_Collections", 3, 0},
    {"ugc_match_Artwork", 4, 0},
    {"ugc_match_Videos", 5, 0},
    {"ugc_match_Screenshots", 6, 0},
    {"ugc_match_AllGuides", 7, 0},
    {"ugc_match_WebGuides", 8, 0},
    {"ugc_match_IntegratedGuides", 9, 0},
    {"ugc_match_UsableInGame", 10, 0},
    {"ugc_match_ControllerBindings", 11, 0},
    {"timezone_local", 0, 0},
    {"timezone_utc", 1, 0},
    {"buffer_fixed", 0, 0},
    {"buffer_grow", 1, 0},
    {"buffer_wrap", 2, 0},
    {"buffer_fast", 3, 0},
    {"buffer_vbuffer", 4, 0},
    {"buffer_u8", 1, 0},
    {"buffer_s8", 2, 0},
    {"buffer_u16", 3, 0},
    {"buffer_s16", 4, 0},
    {"buffer_u32", 5, 0},
    {"buffer_s32", 6, 0},
    {"buffer_f16", 7, 0},
    {"buffer_f32", 8, 0},
    {"buffer_f64", 9, 0},
    {"buffer_bool", 10, 0},
    {"buffer_string", 11, 0},
    {"buffer_u64", 12, 0},
    {"buffer_text", 13, 0},
    {"buffer_seek_start", 0, 0},
    {"buffer_seek_relative", 1, 0},
    {"buffer_seek_end", 2, 0},
};
} // namespace

// Passing null switches asset lookup off again. The function is read at each
// ResolveAssetOrConstant call, so a change takes effect from the next lookup.
void SetAssetFindByName(int32_t (*find)(const char*)) { s_findAsset = find; }
// Must be set before RegisterBuiltinConstants runs, since the hook is called only from there;
// setting it later adds nothing until the next registration.
void SetOSConstantsRegistration(void (*registerOSConstants)(bool)) { s_registerOSConstants = registerOSConstants; }

// Appends without looking for an existing entry of the same name: a duplicate takes a new slot and
// wins in later lookups. The name must not be null and is copied, so the caller keeps its own
// buffer. The value must not point into s_values, because growing that block may move it before
// the value is read.
void AddConstant(const char* name, const RValue* value)
{
    // Both arrays grow by exactly one slot per addition.
    s_names = static_cast<char**>(MemoryManager::ReAlloc(s_names, sizeof(char*) * size_t(s_count + 1),
                                                         "Files/Code/Code_Constant.cpp", 74));
    // Reallocation carries the existing values over as plain bytes, with no reference counts
    // touched. That is sound because the old block is given up in the same step, so each reference
    // still has one holder.
    s_values = static_cast<RValue*>(MemoryManager::ReAlloc(s_values, sizeof(RValue) * size_t(s_count + 1),
                                                           "Files/Code/Code_Constant.cpp", 75));
    // The length includes the terminating zero, so "pi" takes 3 bytes and the copy below fills the
    // whole uncleared block.
    const size_t n = strlen(name) + 1;
    s_names[s_count] = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(s_names[s_count], name, n);
    RValue* slot = &s_values[s_count];
    // The slot is fresh memory and not yet a value. Making it undefined first gives the assignment
    // a well-formed value to replace, rather than whatever bits the block held.
    SetUndefined(slot);
    // The null entry goes on the root stack for the length of the assignment, and the pop below
    // takes off exactly that one. An exit added between the two would leave the stack one entry
    // too deep.
    PushGCRoot(nullptr);
    AssignValue(slot, value);
    PopGCRoots(1);
    // Comes last, so the lookups, which stop at s_count, cannot reach a slot whose name or value
    // is still being set up.
    ++s_count;
}

// A number holds no reference, so the local value needs no release after the call, unlike the
// string in AddConstantString.
void AddConstantReal(const char* name, double value)
{
    RValue v;
    SetReal(&v, value);
    AddConstant(name, &v);
}

// Builds a temporary string value, lets AddConstant store it, then gives up its own hold on it.
// What remains belongs to the table until FreeConstants.
void AddConstantString(const char* name, const char* text)
{
    RValue v;
    // The three fields are filled by hand, and the kind word is what makes the rest of the code
    // treat the pointer as a string, so all of them must be set before the value is passed on.
    v.pRefString = RefString::Create(text);
    v.flags = 0;
    v.kind = VALUE_STRING;
    AddConstant(name, &v);
    // Drops the reference this function got from creating the string; the one in the table is
    // separate and is released by FreeConstants. Without this line the string would outlive the
    // table.
    FreeValue(&v);
}

// Ignores ASCII case, unlike ResolveAssetOrConstant: "TRUE" finds the built-in "true" here, but
// does not match it there. The result points at the stored value itself, so writing through it
// changes the constant, and it must not be kept across an AddConstant or FreeConstants call.
// Assets are not consulted.
RValue* FindConstant(const char* name)
{
    // With three constants the order is 2, 1, 0, so the most recent match is returned. With an
    // empty table the index starts at -1 and the loop is skipped.
    for (int32_t i = s_count - 1; i >= 0; --i) {
        if (strcasecmp(s_names[i], name) == 0) return &s_values[i];
    }
    return nullptr;
}

// Tries assets first and constants second, so an asset hides a constant of the same name. The
// caller gets its own value rather than a pointer into the table, so it stays usable when the
// table grows.
bool ResolveAssetOrConstant(const char* name, RValue* result)
{
    // Set up front so that a failed lookup leaves -1. Only the return value tells failure apart
    // from a constant that is itself -1, such as mb_any or cr_none.
    SetReal(result, -1.0);
    if (s_findAsset) {
        const int32_t index = s_findAsset(name);
        // Index 0 is a valid asset, so the test is for a negative index and not for zero. A
        // negative one falls through to the constants.
        if (index >= 0) {
            SetReal(result, index);
            return true;
        }
    }
    for (int32_t i = s_count - 1; i >= 0; --i) {
        // An exact match, case included, so two constants that differ only in case stay distinct
        // here, while FindConstant would return the newer of them for either spelling.
        if (strcmp(s_names[i], name) == 0) {
            AssignValue(result, &s_values[i]);
            return true;
        }
    }
    return false;
}

// Accepts a letter or underscore followed by letters, digits and underscores: "x2" and "_" pass,
// "2x" and "a-b" do not. No length limit is applied and surrounding blanks are not trimmed, so "
// x" fails; ValidateMacroConstant trims before it calls this.
bool IsValidConstantName(const char* text)
{
    if (!text) return false;
    // Explicit ranges make the answer independent of the locale. Bytes outside ASCII match none of
    // them, so a name with an accented letter in UTF-8 is refused.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    // Also turns away the empty string, whose first character is the terminating zero, so the loop
    // below can start at the second character without reading past the end.
    if (!letter(text[0])) return false;
    for (const char* p = text + 1; *p; ++p) {
        if (!letter(*p) && !(*p >= '0' && *p <= '9')) return false;
    }
    return true;
}

// More than a check: a name that passes is registered as a constant with value 0. Because the
// newest entry wins, a macro named c_red would from then on read as 0 instead of an earlier
// registered 255, until a further constant of that name is added.
bool ValidateMacroConstant(const char* text)
{
    char* trimmed = nullptr;
    // Works on a trimmed copy, so the caller's text is left alone and blanks around the name
    // neither fail the check nor end up in the table.
    StringDupTrimmed(&trimmed, text);
    // A null copy counts as invalid and is reported below as an empty name.
    bool ok = trimmed && IsValidConstantName(trimmed);
    if (ok) {
        AddConstantReal(trimmed, 0.0);
    } else {
        char message[1024];
        // A very long name is cut to fit the buffer, with the terminating zero kept; only the
        // message is shortened.
        snprintf(message, sizeof message, "Constant name %s  is not valid.", trimmed ? trimmed : "");
        g_LogConsole.Output("ShowMessage: %s\n", message);
    }
    // Freed on both paths. The table is unaffected, as AddConstant stored its own copy of the
    // name.
    MemoryManager::Free(trimmed);
    return ok;
}

// Stops at the first bad name without undoing the earlier ones: for "A", "2b", "C" it registers A,
// reports 2b, leaves C unexamined and returns false. A count of zero or less returns true.
bool Code_Constant_Prepare(const char* const* names, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        if (!ValidateMacroConstant(names[i])) return false;
    }
    return true;
}

// Appends to whatever is already registered, so constants added before this call are hidden by
// built-ins of the same name, and those added after it hide the built-ins. A second call without
// FreeConstants in between stores the table again.
void RegisterBuiltinConstants(bool majorVersionAbove1, bool steamMode)
{
    for (const BuiltinConstant& c : kBuiltinConstants) {
        // Groups 1 and 2 exclude each other. With a major version above 1, tf_point is added and
        // os_psp is left out; otherwise it is the other way round. In Steam mode dll_cdecl and
        // dll_stdcall are dropped whatever the version.
        if (c.group == 1 && !majorVersionAbove1) continue;
        if (c.group == 2 && majorVersionAbove1) continue;
        if (c.group == 3 && steamMode) continue;
        AddConstantReal(c.name, c.value);
    }
    // Runs after the table, so a constant the hook adds takes precedence over a built-in of the
    // same name.
    if (s_registerOSConstants) s_registerOSConstants(majorVersionAbove1);
}

// Empties the table but keeps both installed hooks, so RegisterBuiltinConstants can fill it again
// without further setup. Pointers obtained from FindConstant, ConstantName or ConstantValue are
// dead afterwards.
void FreeConstants()
{
    for (int32_t i = 0; i < s_count; ++i) {
        MemoryManager::Free(s_names[i]);
        // Releases what the value holds, such as the string stored by AddConstantString. This must
        // happen while the block still exists, since freeing s_values alone would leave those
        // references counted.
        FreeAndUndefine(&s_values[i]);
    }
    MemoryManager::Free(s_names);
    MemoryManager::Free(s_values);
    // With null pointers and a zero count the next AddConstant starts from an empty table, and a
    // second FreeConstants finds no entries to release. Left as they were, the pointers would hand
    // freed blocks to the reallocation.
    s_names = nullptr;
    s_values = nullptr;
    s_count = 0;
}

// Counts slots, not distinct names, so duplicates and hidden entries are included.
int32_t ConstantCount() { return s_count; }
// Indexes run from the oldest entry to the newest, the opposite of the lookup order. The name at i
// may therefore be hidden by a later slot, and looking it up can give another value than
// ConstantValue(i). An index outside the table gives null.
const char* ConstantName(int32_t i) { return i >= 0 && i < s_count ? s_names[i] : nullptr; }
// Reads the slot directly, so it also reaches values hidden by a later duplicate. The pointer is
// const but still points into the movable block, so copy the value before adding constants.
const RValue* ConstantValue(int32_t i) { return i >= 0 && i < s_count ? &s_values[i] : nullptr; }
