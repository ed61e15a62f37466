// The game group of built-ins: motion and motion planning, collision and
// instance queries, instance creation and activation, room and game requests,
// saving and loading, and the geometry tests.
#include "Room/Room_Services.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Room/Room_Requests.h"
#include "Runner/Runner_Builtins.h"

namespace {
void F_InstanceCreateDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = static_cast<float>(BRGetReal(args, argc, 0)), y = static_cast<float>(BRGetReal(args, argc, 1));
    const float depth = static_cast<float>(BRGetReal(args, argc, 2));
    const int32_t object = BRGetInt32(args, argc, 3);
    // Set first: a creation that raises an error leaves -1 behind.
    SetReal(&result, -1);
    if (CInstance* inst = InstanceCreateWithEvents(x, y, depth, object)) SetReal(&result, inst->i_id);
}

void F_InstanceDestroy(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (argc == 0) {
        InstanceDestroySelf(self);
        return;
    }
    const int32_t target = BRGetInt32(args, argc, 0);
    const bool events = argc < 2 || BRGetReal(args, argc, 1) != 0;
    InstanceDestroyTarget(target, events, self, other);
}

void F_RoomGoto(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RoomGoto(BRGetInt32(args, argc, 0));
}

void F_RoomGotoPrevious(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RoomGotoPrevious(); }
void F_RoomGotoNext(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RoomGotoNext(); }

// -1 for a room that does not exist or stands at that end of the order.
void F_RoomPrevious(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t room = BRGetInt32(args, argc, 0);
    SetReal(&result, !RoomExists(room) || room == RoomFirst() ? -1 : RoomPrevious(room));
}

void F_RoomNext(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t room = BRGetInt32(args, argc, 0);
    SetReal(&result, !RoomExists(room) || room == RoomLast() ? -1 : RoomNext(room));
}

void F_GameEnd(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { GameEnd(); }
void F_GameRestart(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { GameRestart(); }

const BuiltinBinding kGameBuiltins[] = {
    {"move_random", nullptr, 2},
    {"place_free", nullptr, 2},
    {"place_empty", nullptr, 2},
    {"place_meeting", nullptr, 3},
    {"place_snapped", nullptr, 2},
    {"move_snap", nullptr, 2},
    {"move_towards_point", nullptr, 3},
    {"move_contact_solid", nullptr, 2},
    {"move_contact_all", nullptr, 2},
    {"move_outside_solid", nullptr, 2},
    {"move_outside_all", nullptr, 2},
    {"move_bounce_solid", nullptr, 1},
    {"move_bounce_all", nullptr, 1},
    {"move_wrap", nullptr, 3},
    {"motion_set", nullptr, 2},
    {"motion_add", nullptr, 2},
    {"distance_to_point", nullptr, 2},
    {"distance_to_object", nullptr, 1},
    {"path_start", nullptr, 4},
    {"path_end", nullptr, 0},
    {"mp_linear_step", nullptr, 4},
    {"mp_linear_path", nullptr, 5},
    {"mp_linear_step_object", nullptr, 4},
    {"mp_linear_path_object", nullptr, 5},
    {"mp_potential_settings", nullptr, 4},
    {"mp_potential_step", nullptr, 4},
    {"mp_potential_path", nullptr, 6},
    {"mp_potential_step_object", nullptr, 4},
    {"mp_potential_path_object", nullptr, 6},
    {"mp_grid_create", nullptr, 6},
    {"mp_grid_destroy", nullptr, 1},
    {"mp_grid_clear_all", nullptr, 1},
    {"mp_grid_clear_cell", nullptr, 3},
    {"mp_grid_clear_rectangle", nullptr, 5},
    {"mp_grid_add_cell", nullptr, 3},
    {"mp_grid_get_cell", nullptr, 3},
    {"mp_grid_add_rectangle", nullptr, 5},
    {"mp_grid_add_instances", nullptr, 3},
    {"mp_grid_path", nullptr, 7},
    {"mp_grid_draw", nullptr, 1},
    {"mp_grid_to_ds_grid", nullptr, 1},
    {"collision_point", nullptr, 5},
    {"collision_point_list", nullptr, 7},
    {"collision_rectangle", nullptr, 7},
    {"collision_rectangle_list", nullptr, 9},
    {"collision_circle", nullptr, 6},
    {"collision_circle_list", nullptr, 8},
    {"collision_ellipse", nullptr, 7},
    {"collision_ellipse_list", nullptr, 9},
    {"collision_line", nullptr, 7},
    {"collision_line_list", nullptr, 9},
    {"instance_find", nullptr, 2},
    {"instance_exists", nullptr, 1},
    {"instance_number", nullptr, 1},
    {"instance_position", nullptr, 3},
    {"instance_position_list", nullptr, 4},
    {"instance_nearest", nullptr, 3},
    {"instance_furthest", nullptr, 3},
    {"instance_place", nullptr, 3},
    {"instance_place_list", nullptr, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", nullptr, 4},
    {"instance_copy", nullptr, 1},
    {"instance_change", nullptr, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", nullptr, 2},
    {"position_meeting", nullptr, 3},
    {"position_destroy", nullptr, 2},
    {"position_change", nullptr, 4},
    {"instance_id_get", nullptr, 1},
    {"instance_deactivate_all", nullptr, 1},
    {"instance_deactivate_object", nullptr, 1},
    {"instance_deactivate_region", nullptr, 6},
    {"instance_activate_all", nullptr, 0},
    {"instance_activate_object", nullptr, 1},
    {"instance_activate_region", nullptr, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", nullptr, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"transition_define", nullptr, 2},
    {"transition_exists", nullptr, 1},
    {"sleep", nullptr, 1},
    {"scheduler_resolution_set", nullptr, 1},
    {"scheduler_resolution_get", nullptr, 0},
    {"point_in_rectangle", nullptr, 6},
    {"point_in_triangle", nullptr, 8},
    {"point_in_circle", nullptr, 5},
    {"rectangle_in_rectangle", nullptr, 8},
    {"rectangle_in_triangle", nullptr, 10},
    {"rectangle_in_circle", nullptr, 7},
};
} // namespace

void RegisterGameFunctions() { RegisterBuiltinTable(kGameBuiltins); }
