// Registration of the push-notification built-ins, every slot in id order;
// slots whose body is not built yet are stubs.
#include "Steam/Steam_Services.h"

#include "Code/Code_Function.h"
#include "Platform/Console.h"

namespace {
const BuiltinBinding kPushBuiltins[] = {
    {"push_local_notification", nullptr, 4},
    {"push_get_first_local_notification", nullptr, 1},
    {"push_get_next_local_notification", nullptr, 1},
    {"push_cancel_local_notification", nullptr, 1},
    {"push_get_application_badge_number", nullptr, 0},
    {"push_set_application_badge_number", nullptr, 1},
};
} // namespace

void RegisterPushFunctions()
{
    g_LoaderConsole.Output("InitPushFunctions...");
    RegisterBuiltinTable(kPushBuiltins);
}
