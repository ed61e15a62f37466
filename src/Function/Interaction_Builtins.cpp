// Registration of the interaction built-ins in the order that fixes their ids.
// The virtual-keyboard and gesture rows exist only in new-format packages.
#include "Function/Interaction_Builtins.h"

#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Font/Font_Text.h"
#include "Function/Desktop_Builtins.h"
#include "Function/Dialog_Builtins.h"
#include "Function/Input_Builtins.h"
#include "Object/Object_Gestures.h"
#include "Function/Splash_Builtins.h"
#include "Run/Highscore_Builtins.h"
#include "Run/Run_Highscore.h"

namespace {

// The table as ten rows between y1 and y2: names from x1, scores ending at
// x2, in the current font. The highscore table itself lives with the
// runner, below text drawing, so the body sits here.
void F_DrawHighscore(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // All four corners are read before anything is drawn, in the order x1, y1, x2, y2.
    const int32_t x1 = BRGetInt32(args, argc, 0), y1 = BRGetInt32(args, argc, 1);
    const int32_t x2 = BRGetInt32(args, argc, 2), y2 = BRGetInt32(args, argc, 3);
    // The difference is taken in 64 bits because y2 - y1 can exceed the int32 range; a tenth of it
    // fits again. For y1 100 and y2 300 a row is 20 high. The division drops the remainder, so y2
    // 295 gives 19 and the rows end a little before y2. With y2 above y1 the height is negative
    // and the rows run upward.
    const int32_t row = static_cast<int32_t>((int64_t{y2} - y1) / 10);
    // Places count from 1, and their number has to match the divisor used for the row height.
    for (int32_t place = 1; place <= 10; ++place) {
        // The first place sits exactly at y1 and the tenth at y1 + 9 * row, one row short of the
        // lower edge. With y1 100 and a row of 20 that is 280. The 64-bit arithmetic keeps the
        // product and the sum from overflowing before the conversion to float.
        const float y = static_cast<float>(int64_t{y1} + int64_t{place - 1} * row);
        const char* name = Highscore_GetName(place);
        // A place without a name is drawn as an empty string, so DrawText is not handed a null
        // pointer, and its score is still drawn.
        DrawText(static_cast<float>(x1), y, name ? name : "", -1, -1);
        // Kept in a named string because the pointer from c_str is used by two calls and must stay
        // valid through both.
        const std::string score = std::to_string(Highscore_GetValue(place));
        // The width is measured for each row, as scores differ in their number of digits.
        // Subtracting it from x2 lines up the right edges: with x2 400 and a width of 35 the text
        // starts at 365.
        const int32_t w = StringWidth(score.c_str(), -1);
        DrawText(static_cast<float>(int64_t{x2} - w), y, score.c_str(), -1, -1);
    }
}

// A row holds the script name, the body, the argument count and, where needed, a condition; rows
// without one take the default. As position fixes the id, inserting, removing or moving a row
// changes the ids of rows after it. One body may serve several names: the four filename dialogs
// share F_GetFilenameNone although they are listed with 2 or 4 arguments, and F_InputNoEffect
// stands behind the virtual keyboard rows and browser_input_capture. The gesture rows come in
// pairs, a setter with one argument and a getter with none, and every one of them carries the
// NewFormat condition.
const BuiltinBinding kInteractionBuiltins[] = {
    // keyboard and mouse
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"keyboard_virtual_show", F_InputNoEffect, 4, BuiltinWhen::NewFormat},
    {"keyboard_virtual_hide", F_InputNoEffect, 0, BuiltinWhen::NewFormat},
    {"keyboard_virtual_status", F_InputNoEffect, 0, BuiltinWhen::NewFormat},
    {"keyboard_virtual_height", F_InputNoEffect, 0, BuiltinWhen::NewFormat},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_DesktopNoEffect, 0},
    {"browser_input_capture", F_InputNoEffect, 1},
    // dialogs
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"get_string", F_GetString, 2},
    {"get_integer", F_GetInteger, 2},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_integer_async", F_GetIntegerAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"get_open_filename", F_GetFilenameNone, 2},
    {"get_save_filename", F_GetFilenameNone, 2},
    {"get_open_filename_ext", F_GetFilenameNone, 4},
    {"get_save_filename_ext", F_GetFilenameNone, 4},
    // splash, show and highscore
    {"splash_set_caption", F_SplashSetCaption, 1},
    {"splash_set_fullscreen", F_SplashSetFullscreen, 1},
    {"splash_set_size", F_SplashSetSize, 2},
    {"splash_set_adapt", F_SplashSetAdapt, 1},
    {"splash_set_border", F_SplashSetBorder, 1},
    {"splash_set_top", F_SplashSetTop, 1},
    {"splash_set_main", F_SplashSetMain, 1},
    {"splash_set_cursor", F_SplashSetCursor, 1},
    {"splash_set_interrupt", F_SplashSetInterrupt, 1},
    {"splash_set_stop_key", F_SplashSetStopKey, 1},
    {"splash_set_stop_mouse", F_SplashSetStopMouse, 1},
    {"splash_set_color", F_SplashSetColor, 1},
    {"splash_set_scale", F_SplashSetScale, 1},
    {"splash_show_video", F_SplashShowVideo, 2},
    {"splash_show_image", F_SplashShowImage, 2},
    {"splash_show_text", F_SplashShowText, 2},
    {"show_image", F_ShowImage, 3},
    {"show_video", F_ShowVideo, 3},
    {"show_text", F_ShowText, 4},
    {"highscore_clear", F_HighscoreClear, 0},
    {"highscore_add", F_HighscoreAdd, 2},
    {"highscore_value", F_HighscoreValue, 1},
    {"highscore_name", F_HighscoreName, 1},
    {"draw_highscore", F_DrawHighscore, 4},
    // touch gestures
    {"gesture_drag_time", F_GestureDragTime, 1, BuiltinWhen::NewFormat},
    {"gesture_drag_distance", F_GestureDragDistance, 1, BuiltinWhen::NewFormat},
    {"gesture_flick_speed", F_GestureFlickSpeed, 1, BuiltinWhen::NewFormat},
    {"gesture_double_tap_time", F_GestureDoubleTapTime, 1, BuiltinWhen::NewFormat},
    {"gesture_double_tap_distance", F_GestureDoubleTapDistance, 1, BuiltinWhen::NewFormat},
    {"gesture_pinch_distance", F_GesturePinchDistance, 1, BuiltinWhen::NewFormat},
    {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1, BuiltinWhen::NewFormat},
    {"gesture_pinch_angle_away", F_GesturePinchAngleAway, 1, BuiltinWhen::NewFormat},
    {"gesture_rotate_time", F_GestureRotateTime, 1, BuiltinWhen::NewFormat},
    {"gesture_rotate_angle", F_GestureRotateAngle, 1, BuiltinWhen::NewFormat},
    {"gesture_tap_count", F_GestureTapCount, 1, BuiltinWhen::NewFormat},
    {"gesture_get_drag_time", F_GestureGetDragTime, 0, BuiltinWhen::NewFormat},
    {"gesture_get_drag_distance", F_GestureGetDragDistance, 0, BuiltinWhen::NewFormat},
    {"gesture_get_flick_speed", F_GestureGetFlickSpeed, 0, BuiltinWhen::NewFormat},
    {"gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0, BuiltinWhen::NewFormat},
    {"gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0, BuiltinWhen::NewFormat},
    {"gesture_get_pinch_distance", F_GestureGetPinchDistance, 0, BuiltinWhen::NewFormat},
    {"gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0, BuiltinWhen::NewFormat},
    {"gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0, BuiltinWhen::NewFormat},
    {"gesture_get_rotate_time", F_GestureGetRotateTime, 0, BuiltinWhen::NewFormat},
    {"gesture_get_rotate_angle", F_GestureGetRotateAngle, 0, BuiltinWhen::NewFormat},
    {"gesture_get_tap_count", F_GestureGetTapCount, 0, BuiltinWhen::NewFormat},
};
} // namespace

// The array is passed without a separate count, so a new row needs no change here. It has static
// storage, so the names and function pointers in it stay valid for the whole run of the program.
void RegisterInteractionFunctions() { RegisterBuiltinTable(kInteractionBuiltins); }
