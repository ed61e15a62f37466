// Registration of the built-ins of other desktop and tablet platforms'
// features (tiles, app bars, sharing, settings charms), every slot in id
// order; slots whose body is not built yet are stubs.
#include "Function/Function_Services.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kUnsupportedPlatformBuiltins[] = {
    {"win8_livetile_tile_notification", nullptr, 4},
    {"win8_livetile_tile_clear", nullptr, 0},
    {"win8_livetile_badge_notification", nullptr, 1},
    {"win8_livetile_badge_clear", nullptr, 0},
    {"win8_livetile_queue_enable", nullptr, 1},
    {"win8_appbar_enable", nullptr, 1},
    {"win8_appbar_add_element", nullptr, 6},
    {"win8_appbar_remove_element", nullptr, 1},
    {"win8_share_image", nullptr, 3},
    {"win8_share_screenshot", nullptr, 2},
    {"win8_share_file", nullptr, 3},
    {"win8_share_url", nullptr, 3},
    {"win8_share_text", nullptr, 3},
    {"win8_settingscharm_add_entry", nullptr, 2},
    {"win8_settingscharm_add_html_entry", nullptr, 3},
    {"win8_settingscharm_add_xaml_entry", nullptr, 4},
    {"win8_settingscharm_set_xaml_property", nullptr, 4},
    {"win8_settingscharm_get_xaml_property", nullptr, 3},
    {"win8_settingscharm_remove_entry", nullptr, 1},
    {"win8_search_enable", nullptr, 1},
    {"win8_search_disable", nullptr, 0},
    {"win8_search_add_suggestions", nullptr, 1},
    {"win8_device_touchscreen_available", nullptr, 0},
    {"win8_secondarytile_pin", nullptr, 8},
    {"win8_secondarytile_delete", nullptr, 1},
    {"win8_secondarytile_badge_notification", nullptr, 2},
    {"win8_livetile_notification_begin", nullptr, 1},
    {"win8_livetile_notification_secondary_begin", nullptr, 2},
    {"win8_livetile_notification_expiry", nullptr, 1},
    {"win8_livetile_notification_tag", nullptr, 1},
    {"win8_livetile_notification_text_add", nullptr, 1},
    {"win8_livetile_notification_image_add", nullptr, 1},
    {"win8_livetile_notification_end", nullptr, 0},
    {"uwp_livetile_tile_clear", nullptr, 0},
    {"uwp_livetile_badge_notification", nullptr, 1},
    {"uwp_livetile_badge_clear", nullptr, 0},
    {"uwp_livetile_queue_enable", nullptr, 1},
    {"uwp_secondarytile_pin", nullptr, 8},
    {"uwp_secondarytile_delete", nullptr, 1},
    {"uwp_secondarytile_badge_notification", nullptr, 2},
    {"uwp_secondarytile_tile_clear", nullptr, 1},
    {"uwp_secondarytile_badge_clear", nullptr, 1},
    {"uwp_livetile_notification_begin", nullptr, 1},
    {"uwp_livetile_notification_secondary_begin", nullptr, 2},
    {"uwp_livetile_notification_expiry", nullptr, 1},
    {"uwp_livetile_notification_tag", nullptr, 1},
    {"uwp_livetile_notification_text_add", nullptr, 1},
    {"uwp_livetile_notification_image_add", nullptr, 1},
    {"uwp_livetile_notification_end", nullptr, 0},
    {"uwp_livetile_notification_template_add", nullptr, 1},
    {"uwp_appbar_enable", nullptr, 1},
    {"uwp_appbar_add_element", nullptr, 7},
    {"uwp_appbar_remove_element", nullptr, 1},
    {"uwp_device_touchscreen_available", nullptr, 0},
};
} // namespace

void RegisterUnsupportedPlatformFunctions() { RegisterBuiltinTable(kUnsupportedPlatformBuiltins); }
