// Registration of the built-ins of other desktop and tablet platforms'
// features (tiles, app bars, sharing, settings charms), every slot in id
// order. On this desktop each says once per call that it is not supported
// and answers 0.
#include "Function/Function_Services.h"

#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"

namespace {
// Keeps scripts that call win8_ or uwp_ functions running on this desktop, where the calls have no
// effect. Two shared handlers stand behind the whole table: each writes its own line to the log
// console and stores real 0 in the result, without reading its arguments or the calling objects.
// The table ties every name to one of the two, and the registration function at the end hands it
// over in a single call. The handlers keep no state, so the order and number of script calls make
// no difference.
void F_Win8NotSupported(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // No flag remembers an earlier message, so a script that calls one of these in every frame
    // adds a line in every frame.
    g_LogConsole.Output("Windows8 functionality not supported\n");
    // A script that uses the answer still gets a number: win8_device_touchscreen_available gives
    // 0, which a test on it takes as no.
    SetReal(&result, 0);
}
// Differs from the handler above only in its message, so the log shows which family of functions
// the script called.
void F_UwpNotSupported(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("Windows UWP functionality not supported\n");
    SetReal(&result, 0);
}

// A row's place counts, since the rows stand in id order: a new name cannot simply go next to its
// relatives. The two families are not copies of each other either. The last number is 6 for
// win8_appbar_add_element but 7 for uwp_appbar_add_element, and some names exist in one family
// only.
const BuiltinBinding kUnsupportedPlatformBuiltins[] = {
    {"win8_livetile_tile_notification", F_Win8NotSupported, 4},
    {"win8_livetile_tile_clear", F_Win8NotSupported, 0},
    {"win8_livetile_badge_notification", F_Win8NotSupported, 1},
    {"win8_livetile_badge_clear", F_Win8NotSupported, 0},
    {"win8_livetile_queue_enable", F_Win8NotSupported, 1},
    {"win8_appbar_enable", F_Win8NotSupported, 1},
    {"win8_appbar_add_element", F_Win8NotSupported, 6},
    {"win8_appbar_remove_element", F_Win8NotSupported, 1},
    {"win8_share_image", F_Win8NotSupported, 3},
    {"win8_share_screenshot", F_Win8NotSupported, 2},
    {"win8_share_file", F_Win8NotSupported, 3},
    {"win8_share_url", F_Win8NotSupported, 3},
    {"win8_share_text", F_Win8NotSupported, 3},
    {"win8_settingscharm_add_entry", F_Win8NotSupported, 2},
    {"win8_settingscharm_add_html_entry", F_Win8NotSupported, 3},
    {"win8_settingscharm_add_xaml_entry", F_Win8NotSupported, 4},
    {"win8_settingscharm_set_xaml_property", F_Win8NotSupported, 4},
    {"win8_settingscharm_get_xaml_property", F_Win8NotSupported, 3},
    {"win8_settingscharm_remove_entry", F_Win8NotSupported, 1},
    {"win8_search_enable", F_Win8NotSupported, 1},
    {"win8_search_disable", F_Win8NotSupported, 0},
    {"win8_search_add_suggestions", F_Win8NotSupported, 1},
    {"win8_device_touchscreen_available", F_Win8NotSupported, 0},
    {"win8_secondarytile_pin", F_Win8NotSupported, 8},
    {"win8_secondarytile_delete", F_Win8NotSupported, 1},
    {"win8_secondarytile_badge_notification", F_Win8NotSupported, 2},
    {"win8_livetile_notification_begin", F_Win8NotSupported, 1},
    {"win8_livetile_notification_secondary_begin", F_Win8NotSupported, 2},
    {"win8_livetile_notification_expiry", F_Win8NotSupported, 1},
    {"win8_livetile_notification_tag", F_Win8NotSupported, 1},
    {"win8_livetile_notification_text_add", F_Win8NotSupported, 1},
    {"win8_livetile_notification_image_add", F_Win8NotSupported, 1},
    {"win8_livetile_notification_end", F_Win8NotSupported, 0},
    {"uwp_livetile_tile_clear", F_UwpNotSupported, 0},
    {"uwp_livetile_badge_notification", F_UwpNotSupported, 1},
    {"uwp_livetile_badge_clear", F_UwpNotSupported, 0},
    {"uwp_livetile_queue_enable", F_UwpNotSupported, 1},
    {"uwp_secondarytile_pin", F_UwpNotSupported, 8},
    {"uwp_secondarytile_delete", F_UwpNotSupported, 1},
    {"uwp_secondarytile_badge_notification", F_UwpNotSupported, 2},
    {"uwp_secondarytile_tile_clear", F_UwpNotSupported, 1},
    {"uwp_secondarytile_badge_clear", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_begin", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_secondary_begin", F_UwpNotSupported, 2},
    {"uwp_livetile_notification_expiry", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_tag", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_text_add", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_image_add", F_UwpNotSupported, 1},
    {"uwp_livetile_notification_end", F_UwpNotSupported, 0},
    {"uwp_livetile_notification_template_add", F_UwpNotSupported, 1},
    {"uwp_appbar_enable", F_UwpNotSupported, 1},
    {"uwp_appbar_add_element", F_UwpNotSupported, 7},
    {"uwp_appbar_remove_element", F_UwpNotSupported, 1},
    {"uwp_device_touchscreen_available", F_UwpNotSupported, 0},
};
} // namespace

// The table has static storage, so its rows and name strings outlive this call, whatever the
// registry keeps of them.
void RegisterUnsupportedPlatformFunctions() { RegisterBuiltinTable(kUnsupportedPlatformBuiltins); }
