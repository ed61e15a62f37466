// The misc built-in group: events, native libraries, debug output, GIF
// output, alarms, variables by name, the collector, the clipboard, dates and
// game speed. Slots whose body is not built yet hold stubs.
#include <cstring>

#include "Buffer/Gif_Output.h"
#include "Code/Code_Builtins.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Function/Desktop_Builtins.h"
#include "Code/Code_Value.h"
#include "Function/Function_Services.h"
#include "Function/Date_Builtins.h"
#include "Function/External_Builtins.h"
#include "Function/GameSpeed_Builtins.h"
#include "Function/Variable_Builtins.h"
#include "Javascript/JS_Support.h"
#include "Object/Object_Builtins.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {
// show_debug_message: a value's text on the log console; long texts in
// pieces of 1,023 bytes.
void F_ShowDebugMessage(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Declared outside the branch that fills it because text may point into its storage until the
    // last Output call. Moving it into the else block would leave text dangling.
    ValueTextBuffer made;
    // With no argument at all this empty string stays in place, and the call prints a bare line
    // end.
    const char* text = "";
    // A string argument is printed straight from the value's own buffer, with no conversion and
    // nothing to free here. Both pointers are tested because a value can have the string kind and
    // still carry no text; such a value takes the conversion path below instead.
    if (argc >= 1 && args[0].Kind() == VALUE_STRING && args[0].pRefString && args[0].pRefString->text) {
        text = args[0].pRefString->text;
    } else if (argc >= 1) {
        // Numbers, structs, arrays and the other kinds are turned into text here. The value is
        // only read, so the caller's argument keeps its kind.
        made.Write(&args[0]);
        text = made.Text();
    }
    // Counted in bytes, not characters, so a cut can fall inside a multi-byte UTF-8 character; its
    // halves then go out in two successive calls.
    size_t left = strlen(text);
    // The limit is 1024 while each step takes 1023, so the rest is never empty after a cut. A text
    // of 1024 bytes goes out whole below; one of 1025 bytes leaves as 1023 and then 2; one of 3000
    // leaves as 1023, 1023 and 954.
    while (left > 1024) {
        // The precision in the format must match the 1023 added to text and taken from left, or
        // bytes would be lost or printed twice. No line end is written here, so the pieces read as
        // one line.
        g_LogConsole.Output("%.1023s", text);
        text += 1023;
        left -= 1023;
    }
    // Prints the last piece, or the whole of a short text, and ends the line. The text is passed
    // as an argument and not as the format, so percent signs in a script's message print as they
    // are.
    g_LogConsole.Output("%s\n", text);
}

// Each row gives the script name, the handler, the declared argument count and, in some rows, the
// condition under which the row applies. Several variable_struct rows share a handler with their
// variable_instance twin, so a change to F_VariableInstanceGet shows up under both names. For such
// a shared callback MethodToFunctionIndex answers with the later-registered row. Built-in indices
// follow registration order, so a row put in the middle moves the ones after it.
const BuiltinBinding kMiscBuiltins[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
    {"external_define", F_ExternalDefine, -1, BuiltinWhen::NotSteam},
    {"external_call", F_ExternalCall, -1, BuiltinWhen::NotSteam},
    {"external_free", F_ExternalFree, 1, BuiltinWhen::NotSteam},
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_DesktopNoEffect, 0},
    {"show_debug_message", F_ShowDebugMessage, 1},
    {"show_debug_overlay", F_ShowDebugOverlay, 1},
    {"debug_event", F_DebugEvent, 1},
    {"debug_get_callstack", F_DebugGetCallstack, 0},
    {"gif_add_surface", F_GifAddSurface, 3, BuiltinWhen::Version2},
    {"gif_save", F_GifSave, 2, BuiltinWhen::Version2},
    {"gif_save_buffer", F_GifSaveBuffer, 1, BuiltinWhen::Version2},
    {"gif_open", F_GifOpen, -1, BuiltinWhen::Version2},
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_exists", F_VariableInstanceExists, 2},
    {"variable_struct_get", F_VariableInstanceGet, 2},
    {"variable_struct_set", F_VariableInstanceSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
    {"gc_collect", F_GcCollect, 0, BuiltinWhen::Version2},
    {"gc_enable", F_GcEnable, 1, BuiltinWhen::Version2},
    {"gc_is_enabled", F_GcIsEnabled, 0, BuiltinWhen::Version2},
    {"gc_get_stats", F_GcGetStats, 0, BuiltinWhen::Version2},
    {"gc_target_frame_time", F_GcTargetFrameTime, 1, BuiltinWhen::Version2},
    {"gc_get_target_frame_time", F_GcGetTargetFrameTime, 1, BuiltinWhen::Version2},
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateYearSpan, 2},
    {"date_month_span", F_DateMonthSpan, 2},
    {"date_week_span", F_DateWeekSpan, 2},
    {"date_day_span", F_DateDaySpan, 2},
    {"date_hour_span", F_DateHourSpan, 2},
    {"date_minute_span", F_DateMinuteSpan, 2},
    {"date_second_span", F_DateSecondSpan, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDatetimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    {"extension_get_string", F_ExtensionGetString, 2},
};
} // namespace

void RegisterMiscFunctions()
{
    // The table is private to this file, so its rows reach the scripts through this call alone.
    RegisterBuiltinTable(kMiscBuiltins);
}
