// Features of other platforms answer 0 on this desktop and say, once per
// call, which platform's feature was asked for.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Function/Builtin_Groups.h"
#include "support/ScratchArea.h"

namespace {

// Looks up each built-in by name in the table filled by RegisterBuiltinGroups, then calls it twice
// through its registered function pointer with the argument count found there. The result and the
// captured log are compared after both calls. FreeBuiltins runs before and after, so the test
// neither sees nor leaves table entries.
TEST(UnsupportedPlatform, EachCallAnswersZeroAndLogsItsPlatform)
{
    FreeBuiltins();
    RegisterBuiltinGroups(false);
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"win8_livetile_tile_notification", "Windows8 functionality not supported\n"},
        {"win8_livetile_notification_end", "Windows8 functionality not supported\n"},
        {"uwp_appbar_add_element", "Windows UWP functionality not supported\n"},
        {"uwp_device_touchscreen_available", "Windows UWP functionality not supported\n"},
    };
    for (const auto& c : cases) {
        const int32_t id = FindBuiltinIndex(c.name);
        ASSERT_GE(id, 0) << c.name;
        const char* name;
        BuiltinFunction f;
        int32_t argc;
        GetBuiltinFunction(id, &name, &f, &argc);
        RValue args[8];
        for (RValue& a : args) SetReal(&a, 3);
        LogCapture log;
        for (int call = 0; call < 2; ++call) {
            RValue r;
            // Starting from -1 proves that the call itself wrote the 0.
            SetReal(&r, -1);
            f(r, nullptr, nullptr, argc, args);
            EXPECT_EQ(r.Kind(), VALUE_REAL);
            EXPECT_EQ(r.val, 0) << c.name;
        }
        // Two calls must log the line twice, so a message given only on first use would fail.
        EXPECT_EQ(log.Text(), std::string(c.line) + c.line) << c.name;
    }
    FreeBuiltins();
}

} // namespace
