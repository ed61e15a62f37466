// The gamepad built-ins on the pad table, called in-process: absent and
// present pads, the range checks, mappings by script and the options that
// no back-end here declares.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Function_Services.h"
#include "IO/GamePad.h"
#include "IO/Gamepad_Device.h"
#include "support/ScratchArea.h"

using namespace valuetest;

namespace {

// Runs the built-ins without a game: the table of built-ins is filled with the gamepad functions
// alone, and each test looks them up by name.
class GamepadBuiltins : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // Emptied before registering, so entries left by other tests can't be found in place of
        // these.
        FreeBuiltins();
        // Swallows what registration prints; it ends with this function, so the tests still see
        // their own log.
        LogCapture quiet;
        RegisterGamepadFunctions();
    }
    void TearDown() override
    {
        // The pads are shared by the whole process. Without this, the connected pad or the
        // mappings of one test would show up in the next.
        GamepadShutdown();
        FreeBuiltins();
        ValueLayerTest::TearDown();
    }
    static BuiltinFunction Fn(const char* name)
    {
        // The lookup fills in a name and an argument count as well; only the function is used.
        const char* n;
        BuiltinFunction f = nullptr;
        int32_t argc;
        GetBuiltinFunction(FindBuiltinIndex(name), &n, &f, &argc);
        return f;
    }
    static double Number(const char* name, std::initializer_list<RValue> args)
    {
        RValue r = CallBuiltin(Fn(name), args);
        // Accepts a real or a bool. A result of another kind becomes -999, which no test expects,
        // so it fails instead of passing as 0.
        const double d = r.Kind() == VALUE_REAL || r.Kind() == VALUE_BOOL ? r.val : -999;
        FreeValue(&r);
        return d;
    }
    static std::string Text(const char* name, std::initializer_list<RValue> args)
    {
        RValue r = CallBuiltin(Fn(name), args);
        // The text is copied out before the value is freed.
        const std::string s = r.Kind() == VALUE_STRING ? r.pRefString->text : "<not a string>";
        FreeValue(&r);
        return s;
    }
};

TEST_F(GamepadBuiltins, AbsentPadsAnswerTheirDefaults)
{
    EXPECT_EQ(Number("gamepad_is_supported", {}), 1);
    // The count is that of the slots, not of the pads plugged in.
    EXPECT_EQ(Number("gamepad_get_device_count", {}), 32);
    EXPECT_EQ(Number("gamepad_is_connected", {Real(0)}), 0);
    EXPECT_EQ(Number("gamepad_button_count", {Real(0)}), 0);
    // An index out of range isn't an error here: the description is empty, while mapping and guid
    // answer with a text that differs from the one for an empty slot.
    EXPECT_EQ(Text("gamepad_get_description", {Real(99)}), "");
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(99)}), "device index out of range");
    EXPECT_EQ(Text("gamepad_get_guid", {Real(-1)}), "device index out of range");
    EXPECT_EQ(Text("gamepad_get_guid", {Real(0)}), "none");
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(0)}), "no mapping");
    // The pad is checked before the value.
    EXPECT_EQ(BuiltinErrorOf(Fn("gamepad_set_button_threshold"), {Real(99), Real(2)}), "");
    EXPECT_EQ(BuiltinErrorOf(Fn("gamepad_set_button_threshold"), {Real(0), Real(2)}),
              "Button threshold is outside the accepted range");
    EXPECT_EQ(BuiltinErrorOf(Fn("gamepad_set_axis_deadzone"), {Real(0), Real(-0.1)}),
              "Axis dead zone is outside the accepted range");
    // The setting is kept in the slot although no pad is connected.
    EXPECT_EQ(Number("gamepad_set_axis_deadzone", {Real(0), Real(0.25)}), 0);
    EXPECT_EQ(Number("gamepad_get_axis_deadzone", {Real(0)}), 0.25);
}

TEST_F(GamepadBuiltins, ConstantsSelectTheStandardLayout)
{
    // Stands in for a back-end: the slot is sized, marked connected and fed values by hand.
    GamePad* pad = GamePad_Get(2);
    // The counts must match the arrays given to UpdateValues below, 17 buttons and 4 axes.
    pad->Resize(17, 4);
    pad->connected = true;
    float buttons[17] = {};
    buttons[8] = 1;  // the element named "guide"
    float axes[4] = {0, 0, 0, -0.75f};
    pad->UpdateValues(buttons, axes, nullptr);
    EXPECT_EQ(Number("gamepad_button_check", {Real(2), Real(32777)}), 1);  // gp_select
    // The button was up before the single update, so it counts as newly pressed too.
    EXPECT_EQ(Number("gamepad_button_check_pressed", {Real(2), Real(32777)}), 1);
    EXPECT_EQ(Number("gamepad_button_check", {Real(2), Real(32769)}), 0);
    EXPECT_EQ(Number("gamepad_axis_value", {Real(2), Real(32788)}), -0.75);  // gp_axisrv
    // Reads the axis that gives -0.75 through gp_axisrv, but answers 0.75. The button query on the
    // next line does the same.
    EXPECT_EQ(Number("gamepad_axis_value", {Real(2), Real(3 | 0x8000)}), 0.75);
    EXPECT_EQ(Number("gamepad_button_value", {Real(2), Real(0x1000 | 0x2000 | 3)}), 0.75);
}

TEST_F(GamepadBuiltins, MappingsByScript)
{
    LogCapture log;
    EXPECT_EQ(Number("gamepad_set_color", {Real(1), Real(255)}), 0);
    CallBuiltin(Fn("gamepad_test_mapping"), {Real(1), Str("guid,Pad,a:b3,leftx:a1")});
    // The platform is inserted after the name and a comma closes the string, so the text isn't
    // returned exactly as it was given.
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(1)}), "guid,Pad,platform:linux,a:b3,leftx:a1,");
    CallBuiltin(Fn("gamepad_remove_mapping"), {Real(1)});
    EXPECT_EQ(Text("gamepad_get_mapping", {Real(1)}), "no mapping");
    CallBuiltin(Fn("gamepad_add_hardware_mapping_from_string"), {Str("only,one")});
    // Compared as a whole, so the calls before it must have logged nothing.
    EXPECT_EQ(log.Text(), "Unable to parse mapping string - only,one\n");
    CallBuiltin(Fn("gamepad_add_hardware_mapping_from_string"), {Str("abcd,Newest,b:b1")});
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the newest mapping is listed first, whatever follows it.
    EXPECT_EQ(Text("gamepad_get_hardware_mappings", {}).rfind("abcd,Newest,platform:linux,b:b1,\n", 0), 0u);
    EXPECT_EQ(Number("gamepad_add_hardware_mapping_from_file", {Str("missing.txt")}), 0);
    // Leaves only the two option messages for the comparison at the end.
    log.Clear();
    RValue set = CallBuiltin(Fn("gamepad_set_option"), {Real(1), Str("rumble"), Real(1)});
    // The kind is checked directly, since Number would take a real 0 as well.
    EXPECT_EQ(set.Kind(), VALUE_BOOL);
    EXPECT_EQ(set.val, 0);
    RValue got = CallBuiltin(Fn("gamepad_get_option"), {Real(1), Str("rumble")});
    EXPECT_EQ(got.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(log.Text(), "Failed to set option 'rumble' for gamepad 1.\nCould not get option 'rumble' for gamepad 1.\n");
}

} // namespace
